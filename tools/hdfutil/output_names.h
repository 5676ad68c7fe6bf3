// The names of the files a command writes for each input (refs' manifest,
// png's picture), made from its -o text.
#ifndef HDFUTIL_OUTPUT_NAMES_H
#define HDFUTIL_OUTPUT_NAMES_H

#include <string>

namespace hdfutil {

// The name for FILE's output from the -o text `out`: a directory (existing,
// or ending in "/") takes FILE's name and `extension`; in any other text
// "{}" stands for FILE as given and "{/}" for its name without the directory.
std::string output_path(const std::string &out, const std::string &file, const std::string &extension);
// Whether such an -o text names a file of its own for each input.
bool names_each_file(const std::string &out);
// An -o text ending in "/" names a directory, made here (one level) when
// it does not exist yet; throws output_error when it cannot be.
void make_output_directory(const std::string &out);

// What a command that writes such a file says of it: `out` is where its -o
// text is parsed to (empty: standard output), `what` names what it writes.
struct file_per_input {
    const std::string *out;
    std::string extension, what;
};

} // namespace hdfutil

#endif
