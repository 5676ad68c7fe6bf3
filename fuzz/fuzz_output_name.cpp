// The -o names of the commands that write a file of their own for each
// input (png, refs): a template with "{}" and "{/}", or a directory. Input:
// the -o text, a NUL, the input's path, a NUL, the extension.
#include <cstddef>
#include <cstdint>
#include <string>

#include "command.h"
#include "files.h"
#include "output_names.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::string part(const std::string &text, std::size_t &at)
{
    if (at > text.size())
        return "";
    const std::size_t end = std::min(text.find('\0', at), text.size());
    std::string p = text.substr(at, end - at);
    at = end + 1;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::size_t at = 0;
    const std::string out = part(text, at), file = part(text, at), extension = part(text, at);

    const std::string path = hdfutil::output_path(out, file, extension);
    const bool each = hdfutil::names_each_file(out);
    const std::string base = hdfutil::base_name(file);
    check(base.find('/') == std::string::npos && file.size() >= base.size() &&
          file.compare(file.size() - base.size(), base.size(), base) == 0);
    if (!out.empty() && out.back() == '/') {
        check(each && path == out + base + extension);
    } else if (out.find('{') == std::string::npos && !hdfutil::is_directory(out)) {
        // One name for every input: the batch refuses it for several.
        check(!each && path == out);
    } else if (!each) {
        check(path == out);
    }
    // A template only ever adds the input's path or name.
    if (each && out.back() != '/' && !hdfutil::is_directory(out))
        check(path.size() <= out.size() * (file.size() + 1));
    return 0;
}
