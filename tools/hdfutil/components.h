// The optional components of hdf_utils (HDF-EOS2, conversion) are loaded
// by the first command that asks for one, not when hdfutil starts: linked,
// each and the libraries behind it (HDF-EOS2 and GCTP; netCDF-C and HDF5)
// would cost every run their relocations and resident pages.
#ifndef HDFUTIL_COMPONENTS_H
#define HDFUTIL_COMPONENTS_H

#include <string>

namespace hdfutil {

// The component of this soname beside the libhdf_utils this hdfutil runs
// with (in the build tree and when installed), else by the usual search.
// The first is needed where dlopen is not the system's: a sanitizer's
// interceptor searches without the executable's run path. Throws
// usage_error naming `what` and saying `remedy` when it cannot be loaded.
void *load_component(const char *soname, const std::string &what, const std::string &remedy);

// The routine `name` of a loaded component; throws usage_error "WHAT has no
// NAME: WHY" when it lacks it (a component of another build).
void *component_routine(void *library, const char *name, const std::string &what, const std::string &why);

template <class F>
void resolve(void *library, const char *name, F *&to, const std::string &what, const std::string &why)
{
    to = reinterpret_cast<F *>(component_routine(library, name, what, why));
}

} // namespace hdfutil

#endif
