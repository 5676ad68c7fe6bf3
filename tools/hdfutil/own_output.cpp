/*
 * Turns an -o text into the path of one input's output and checks it before the caller gets it.
 */
#include "own_output.h"

#include "command.h"
#include "files.h"
#include "status.h"

namespace hdfutil {

std::string own_output(const std::string &out, const std::string &file, const std::string &extension,
                       const std::string &what, const std::string &itself)
{
    if (out.empty())
        return out;
    const std::string path = output_path(out, file, extension);
    // Tested first, so an output that is its own input gets the message ending in `itself`.
    if (same_file(path, file))
        throw usage_error("-o " + shown(path) + " " + itself);
    refuse_replacing_hdf4(path, what);
    return path;
}

} // namespace hdfutil
