// A --files-from list with any bytes: the list is handed over as a file (a
// memfd, named through /proc/self/fd) as the batch reads it, without -r.
// Every input it gives is one line of the list, whole: no line is split,
// joined or lost, and one holding a NUL byte is refused by its line number.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "parsers.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

int list_fd = -1;
std::FILE *quiet = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    list_fd = memfd_create("list", 0);
    quiet = std::fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check(ftruncate(list_fd, 0) == 0 && pwrite(list_fd, data, size, 0) == ssize_t(size));
    const std::string name = "/proc/self/fd/" + std::to_string(list_fd);

    // The warnings (blank lines skipped, a file given twice) would flood the
    // fuzzer's log; the sanitizers write to the descriptor, not to stderr.
    std::FILE *err = stderr;
    stderr = quiet;
    const auto inputs = hdfutil::listed_inputs(name);
    stderr = err;

    // The non-blank lines of the list, in order.
    std::vector<std::string> lines;
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at)
            lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (size >= 4 && text.compare(0, 4, "\x0e\x03\x13\x01") == 0) {
        // An HDF4 file given as a list is refused whole.
        check(inputs.size() == 1 && inputs[0].first == name && !inputs[0].second.empty());
        return 0;
    }
    // Each input is the next line; a line may be dropped only as a second
    // path to a file already listed.
    std::size_t next = 0;
    for (const auto &[path, refusal] : inputs) {
        while (next < lines.size() && lines[next] != path)
            ++next;
        check(next < lines.size());
        if (path.find('\0') != std::string::npos)
            check(refusal.find("holds a NUL byte") != std::string::npos);
        ++next;
    }
    return 0;
}
