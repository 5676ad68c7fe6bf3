/*
 * Sends the program's results to stdout through stdio and turns a failed write, flush or close
 * into an output_error built from errno. finish_output must come last, because it closes stdout.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command.h"
#include "text.h"

namespace hdfutil {

// strerror(0) would describe success, so a zero err gets generic wording.
output_error::output_error(int err)
    : std::runtime_error(std::string("cannot write the output: ") +
                         (err ? std::strerror(err) : "write error"))
{
}

void check_output()
{
    if (std::ferror(stdout))
        throw output_error(errno);
}

void put(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw output_error(errno);
}

void print_json(const json &doc) { put(doc.dump(2) + "\n"); }

void finish_output()
{
    // Buffered text may first fail here.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw output_error(errno);
    if (std::fclose(stdout) != 0)
        throw output_error(errno);
}

void warn(const std::string &message)
{
    std::fprintf(stderr, "hdfutil: warning: %s\n", one_line(message).c_str());
}

} // namespace hdfutil
