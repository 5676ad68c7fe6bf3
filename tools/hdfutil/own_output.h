// The file a command writes of its own for each input (refs' manifest,
// png's picture), named and checked in one place.
#ifndef HDFUTIL_OWN_OUTPUT_H
#define HDFUTIL_OWN_OUTPUT_H

#include <string>

namespace hdfutil {

// The output for input `file` that the -o text `out` names (output_path,
// with `extension` for a directory). Refused, as a usage error, when it is
// `file` itself ("-o OUT " + `itself`) or another HDF4 file, which the
// `what` written whole over it would replace. An empty `out` (standard
// output) stays empty.
std::string own_output(const std::string &out, const std::string &file, const std::string &extension,
                       const std::string &what, const std::string &itself);

} // namespace hdfutil

#endif
