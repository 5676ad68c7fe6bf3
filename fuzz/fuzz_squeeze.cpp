// The batch's JSON Lines squeezer on any bytes: a worker's --json document
// put on one line by dropping the whitespace between tokens. Nothing but
// that whitespace is dropped, and a valid document comes out on one line
// as the same document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "parsers.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

int in_fd = -1, out_fd = -1;

bool blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    in_fd = memfd_create("worker", 0);
    out_fd = memfd_create("squeezed", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check(ftruncate(in_fd, 0) == 0 && pwrite(in_fd, data, size, 0) == ssize_t(size));
    check(ftruncate(out_fd, 0) == 0 && lseek(out_fd, 0, SEEK_SET) == 0);
    hdfutil::squeeze_json(in_fd, out_fd);
    std::string out(size, '\0');
    const ssize_t n = pread(out_fd, out.data(), out.size() + 1, 0);
    check(n >= 0 && std::size_t(n) <= size);
    out.resize(std::size_t(n));

    // The output is the input less some of its blanks.
    const std::string in(reinterpret_cast<const char *>(data), size);
    std::size_t j = 0;
    for (char c : in) {
        if (j < out.size() && out[j] == c)
            ++j;
        else
            check(blank(c));
    }
    check(j == out.size());

    // (nlohmann takes a NUL for the end of the text.)
    if (in.find('\0') == std::string::npos && nlohmann::json::accept(in)) {
        check(out.find('\n') == std::string::npos);
        check(nlohmann::json::accept(out) && nlohmann::json::parse(out) == nlohmann::json::parse(in));
    }
    return 0;
}
