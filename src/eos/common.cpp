// Pieces the HDF-EOS2 component's sources share.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "eos_internal.h"

namespace hdfu::eos {

inquiry_room::inquiry_room(std::size_t structure_bytes)
    : text(structure_bytes + 1, '\0'), a(structure_bytes / 2 + 2, 0), b(structure_bytes / 2 + 2, 0)
{
}

holdings::holdings(const char *path) : sd_(SDstart(path, DFACC_READ)), path_(path) {}

holdings::~holdings()
{
    if (file_ != -1) {
        Vend(file_);
        Hclose(file_);
    }
    if (sd_ != -1)
        SDend(sd_);
}

bool holdings::dataset(const std::string &name, std::vector<int32> *sizes) const
{
    int32 index = sd_ == -1 ? -1 : SDnametoindex(sd_, name.c_str());
    if (index == -1)
        return false;
    int32 sds = SDselect(sd_, index);
    if (sds == -1)
        return false;
    hdfu_sds_info info;
    int r = hdfu_sds_getinfo(sds, &info);
    SDendaccess(sds);
    if (r != 0)
        return false;
    sizes->assign(info.dims, info.dims + info.rank);
    return true;
}

bool holdings::vdata(const std::string &name) const
{
    if (file_ == -1 && (file_ = Hopen(path_.c_str(), DFACC_READ, 0)) != -1)
        Vstart(file_);
    return file_ != -1 && VSfind(file_, name.c_str()) != 0;
}

bool holdings::fill(const std::string &name, int32 type, double *out) const
{
    int32 index = sd_ == -1 ? -1 : SDnametoindex(sd_, name.c_str());
    int32 sds = index == -1 ? -1 : SDselect(sd_, index);
    if (sds == -1)
        return false;
    hdfu_sds_info info;
    alignas(8) unsigned char value[value_room];
    bool ok = hdfu_sds_getinfo(sds, &info) == 0 && info.number_type == type && DFKNTsize(type) > 0 &&
              static_cast<std::size_t>(DFKNTsize(type)) <= value_room && SDgetfillvalue(sds, value) == 0 &&
              as_double(type, value, out);
    SDendaccess(sds);
    return ok;
}

std::vector<std::string> split_names(const char *list, int32 count)
{
    std::vector<std::string> out;
    if (list == nullptr || count <= 0)
        return out;
    const char *p = list;
    while (static_cast<int32>(out.size()) < count) {
        const char *comma = std::strchr(p, ',');
        out.emplace_back(p, comma ? static_cast<std::size_t>(comma - p) : std::strlen(p));
        if (comma == nullptr)
            break;
        p = comma + 1;
    }
    return out;
}

bool as_double(int32 number_type, const void *p, double *out)
{
    switch (number_type & ~(DFNT_NATIVE | DFNT_LITEND)) {
    case DFNT_CHAR8: *out = *static_cast<const char *>(p); return true;
    case DFNT_UCHAR8:
    case DFNT_UINT8: *out = *static_cast<const uint8 *>(p); return true;
    case DFNT_INT8: *out = *static_cast<const int8 *>(p); return true;
    case DFNT_INT16: { int16 v; std::memcpy(&v, p, sizeof v); *out = v; return true; }
    case DFNT_UINT16: { uint16 v; std::memcpy(&v, p, sizeof v); *out = v; return true; }
    case DFNT_INT32: { int32 v; std::memcpy(&v, p, sizeof v); *out = v; return true; }
    case DFNT_UINT32: { uint32 v; std::memcpy(&v, p, sizeof v); *out = v; return true; }
    case DFNT_FLOAT32: { float32 v; std::memcpy(&v, p, sizeof v); *out = v; return true; }
    case DFNT_FLOAT64: { float64 v; std::memcpy(&v, p, sizeof v); *out = v; return true; }
    default: return false;
    }
}

int give(int status, char *why, std::size_t why_size, const std::string &reason)
{
    if (why != nullptr && why_size > 0) {
        std::size_t n = std::min(reason.size(), why_size - 1);
        std::memcpy(why, reason.data(), n);
        why[n] = '\0';
    }
    return status;
}

const char *projection_name(int32 code)
{
    // The codes of HdfEosDef.h, in its order.
    static const char *const names[] = {
        "GCTP_GEO",    "GCTP_UTM",    "GCTP_SPCS",   "GCTP_ALBERS", "GCTP_LAMCC",  "GCTP_MERCAT",
        "GCTP_PS",     "GCTP_POLYC",  "GCTP_EQUIDC", "GCTP_TM",     "GCTP_STEREO", "GCTP_LAMAZ",
        "GCTP_AZMEQD", "GCTP_GNOMON", "GCTP_ORTHO",  "GCTP_GVNSP",  "GCTP_SNSOID", "GCTP_EQRECT",
        "GCTP_MILLER", "GCTP_VGRINT", "GCTP_HOM",    "GCTP_ROBIN",  "GCTP_SOM",    "GCTP_ALASKA",
        "GCTP_GOOD",   "GCTP_MOLL",   "GCTP_IMOLL",  "GCTP_HAMMER", "GCTP_WAGIV",  "GCTP_WAGVII",
        "GCTP_OBLEQA", "GCTP_ISINUS1"};
    if (code >= 0 && code < static_cast<int32>(sizeof names / sizeof names[0]))
        return names[code];
    switch (code) {
    case GCTP_CEA: return "GCTP_CEA";
    case GCTP_BCEA: return "GCTP_BCEA";
    case GCTP_ISINUS: return "GCTP_ISINUS";
    default: return nullptr;
    }
}

} // namespace hdfu::eos
