/*
 * Turns a library name and a routine name into an address to call, through dlopen and dlsym; a
 * failure of either is thrown as a usage_error in the caller's wording. The handle load_component
 * returns is the one component_routine searches, and nothing here closes it.
 */
#include "components.h"

#include <dlfcn.h>

#include <hdf_utils.h>

#include "status.h"

namespace hdfutil {

void *load_component(const char *soname, const std::string &what, const std::string &remedy)
{
    void *library = nullptr;
    Dl_info core;
    // dladdr gives the path of the loaded object that holds hdf_typename; its directory is tried
    // first.
    if (dladdr(reinterpret_cast<void *>(&hdf_typename), &core) != 0 && core.dli_fname != nullptr) {
        const std::string beside = core.dli_fname;
        const std::size_t slash = beside.rfind('/');
        if (slash != std::string::npos)
            library = dlopen((beside.substr(0, slash + 1) + soname).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (library == nullptr)
        library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror describes the latest failure, here the search by bare soname.
        const char *why = dlerror();
        throw usage_error(what + " cannot be loaded: " + (why ? why : std::string(soname) + " not found") + " (" +
                          remedy + ")");
    }
    return library;
}

void *component_routine(void *library, const char *name, const std::string &what, const std::string &why)
{
    void *routine = dlsym(library, name);
    if (routine == nullptr)
        throw usage_error(what + " has no " + name + ": " + why);
    return routine;
}

} // namespace hdfutil
