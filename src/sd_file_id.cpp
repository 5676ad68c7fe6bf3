// The file identifier behind an SD interface identifier. HDF4 hands it out
// to none of its public calls, so its record of the open file is read
// here, in a source of its own: that header needs the XDR declarations
// (libtirpc) and brings netCDF's names, which no other source should see.
#include "hdf_utils.h"
#include "inquiry.h"

#include <local_nc.h>

#include <cstring>
#include <string>

// Defined in HDF4's SD interface beside the calls that take an SD
// identifier, and exported, but declared in none of its headers.
extern "C" NC *SDIhandle_from_id(int32 id, intn type);

int hdfu_sd_file_id(int32 sd_id, int32 *file_id)
{
    if (file_id == nullptr)
        return FAIL;
    *file_id = FAIL;
    if (SDidtype(sd_id) != SD_ID)
        return FAIL;
    const NC *handle = SDIhandle_from_id(sd_id, CDFTYPE);
    // A netCDF or CDF file SDstart reads has no HDF4 file behind it.
    if (handle == nullptr || handle->file_type != HDF_FILE || handle->hdf_file == FAIL)
        return FAIL;
    // The record's layout is HDF4's own and may change between its
    // releases: the identifier is handed out only when HDF4 itself confirms
    // that it names an open file of the same name as the SD interface's.
    std::string sd_name;
    if (!hdfu::filename_of(sd_id, &sd_name))
        return FAIL;
    char *name = nullptr;
    intn access = 0, attach = 0;
    if (Hfidinquire(handle->hdf_file, &name, &access, &attach) == FAIL || name == nullptr || sd_name != name)
        return FAIL;
    *file_id = handle->hdf_file;
    return 0;
}

int hdfu::dfsd_scale_offset(int32 sds_id, int32 *offset)
{
    if (SDidtype(sds_id) != SDS_ID)
        return 0;
    NC *handle = SDIhandle_from_id(sds_id, SDSTYPE);
    if (handle == nullptr || handle->file_type != HDF_FILE || handle->vars == nullptr)
        return 0;
    // The variable's index is the identifier's low 16 bits (HDF4's own
    // lookup); it is taken only when its name and rank are the dataset's.
    const unsigned index = static_cast<unsigned>(sds_id) & 0xffffu;
    if (index >= handle->vars->count)
        return 0;
    const NC_var *var = NC_hlookupvar(handle, static_cast<int>(index));
    if (var == nullptr || var->data_tag != DFTAG_SDS || var->name == nullptr || var->assoc == nullptr)
        return 0;
    char name[name_room] = "";
    int32 rank = 0, nt = 0, natts = 0;
    if (bounded_getinfo(sds_id, name, &rank, nullptr, &nt, &natts) == FAIL)
        return FAIL;
    if (std::string(var->name->values, var->name->count) != name || var->assoc->count != static_cast<unsigned>(rank))
        return 0;
    *offset = var->data_offset;
    return 1;
}
