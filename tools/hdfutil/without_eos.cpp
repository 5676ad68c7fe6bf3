/*
 * Throws a usage error with install hints, worded for the whole program when option is null and
 * for the named option otherwise.
 */
#include "without_eos.h"

#include <string>

#include "command.h"
#include "status.h"

namespace hdfutil {

void refuse_without_eos(const char *option)
{
    const std::string how = "(install libhdfeos-dev and libgctp-dev and build again)";
    if (option == nullptr)
        throw usage_error("this hdfutil was built without HDF-EOS2 " + how);
    throw usage_error(std::string(option) + " needs an hdfutil built with HDF-EOS2 " + how);
}

} // namespace hdfutil
