// The routines the C++ layer of the HDF-EOS2 component (hdf_utils/eos.hpp)
// calls are defined here and resolved once from the component, loaded by
// the first command that asks for it (eos, geo, dump --geo, png --geo): see
// components.h.

#include <string>

#include <hdf_utils.h>
#include <hdf_utils_eos.h>

#include "command.h"
#include "components.h"
#include "status.h"

namespace hdfutil {

namespace {

struct eos_routines {
    decltype(&hdfu_eos_describe) describe = nullptr;
    decltype(&hdfu_eos_free) free = nullptr;
    decltype(&hdfu_eos_geolocate) geolocate = nullptr;
    decltype(&hdfu_eos_grid_crs) grid_crs = nullptr;
    decltype(&hdfu_eos_crs_free) crs_free = nullptr;
    decltype(&hdfu_eos_geolocate_scans) geolocate_scans = nullptr;
};

const eos_routines &routines()
{
    // A failed load throws, and the next call tries again.
    static const eos_routines loaded = [] {
        void *library = load_component(HDFUTIL_EOS_SONAME, "the HDF-EOS2 component",
                                       "install libhdf_utils_eos beside libhdf_utils, or build with HDF-EOS2");
        const std::string what = "the HDF-EOS2 component " HDFUTIL_EOS_SONAME;
        const std::string why = "it is not the one this hdfutil was built with (install them together)";
        eos_routines r;
        resolve(library, "hdfu_eos_describe", r.describe, what, why);
        resolve(library, "hdfu_eos_free", r.free, what, why);
        resolve(library, "hdfu_eos_geolocate", r.geolocate, what, why);
        resolve(library, "hdfu_eos_grid_crs", r.grid_crs, what, why);
        resolve(library, "hdfu_eos_crs_free", r.crs_free, what, why);
        resolve(library, "hdfu_eos_geolocate_scans", r.geolocate_scans, what, why);
        return r;
    }();
    return loaded;
}

} // namespace

void load_eos() { routines(); }

} // namespace hdfutil

// Not exported: the executable's dynamic symbol table lists only what a
// library it links refers to, so the component's own calls bind to itself.
extern "C" {

int hdfu_eos_describe(const char *path, hdfu_eos_file **out, char *why, size_t why_size)
{
    return hdfutil::routines().describe(path, out, why, why_size);
}

void hdfu_eos_free(hdfu_eos_file *file)
{
    // Only a description the loaded library made is ever freed.
    hdfutil::routines().free(file);
}

int hdfu_eos_geolocate(const char *path, const char *object, const char *field, int32 rank, const int32 *start,
                       const int32 *count, double *lat, double *lon, char *why, size_t why_size)
{
    return hdfutil::routines().geolocate(path, object, field, rank, start, count, lat, lon, why, why_size);
}

int hdfu_eos_grid_crs(int32 projection, int32 zone, int32 sphere, const double *parameters, hdfu_eos_crs **out,
                      char *why, size_t why_size)
{
    return hdfutil::routines().grid_crs(projection, zone, sphere, parameters, out, why, why_size);
}

void hdfu_eos_crs_free(hdfu_eos_crs *crs)
{
    hdfutil::routines().crs_free(crs);
}

int hdfu_eos_geolocate_scans(const char *path, const char *object, const char *field, int32 rank,
                             const int32 *start, const int32 *count, int32 scan_rows, double *lat, double *lon,
                             char *why, size_t why_size)
{
    return hdfutil::routines().geolocate_scans(path, object, field, rank, start, count, scan_rows, lat, lon, why,
                                               why_size);
}
}
