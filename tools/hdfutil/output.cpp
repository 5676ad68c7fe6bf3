/*
 * Writes to standard output through stdio and turns a failed write into output_error, while
 * messages go to standard error unchecked. A put() that returns may only have filled stdio's
 * buffer, so finish_output() has to come last to learn whether the text went out.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "messages.h"
#include "output.h"
#include "status.h"
#include "text.h"

namespace hdfutil {

// An err of 0 gives "write error", since a stream's error flag can outlast errno.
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

void print_json(const nlohmann::json &doc) { put(doc.dump(2) + "\n"); }

namespace {
bool stdout_kept = false;
}

void keep_stdout_open() { stdout_kept = true; }

void finish_output()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw output_error(errno);
    if (!stdout_kept && std::fclose(stdout) != 0)
        throw output_error(errno);
}

std::string error_line(const std::string &message)
{
    return std::string(message_prefix) + one_line(message) + "\n";
}

void say_error(const std::string &message, bool flush_output)
{
    // Buffered output goes first, so the message follows it where both streams share a terminal.
    if (flush_output)
        std::fflush(stdout);
    std::fputs(error_line(message).c_str(), stderr);
}

void warn(const std::string &message)
{
    std::fputs((std::string(warning_prefix) + one_line(message) + "\n").c_str(), stderr);
}

} // namespace hdfutil
