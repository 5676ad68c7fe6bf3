/*
 * Formats diagnostics printf-style: the variadic functions hand the caller's status back, so a
 * failure is reported and returned in one statement, and both C entry points share one file-open
 * message.
 */
#include "report.h"

#include <cstdarg>
#include <cstdlib>

#include "hdf_utils.h"

namespace hdfu {

int report(site at, std::FILE *stream, int status, const char *fmt, ...)
{
    std::fprintf(stream, "-E- %s line %d: ", at.file, at.line);
    std::va_list args;
    va_start(args, fmt);
    std::vfprintf(stream, fmt, args);
    va_end(args);
    return status;
}

int report_or_give(site at, char *why, std::size_t why_size, int status, const char *fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    // A buffer of size zero counts as none, so the reason is printed rather than lost.
    if (why != nullptr && why_size > 0) {
        std::vsnprintf(why, why_size, fmt, args);
    } else {
        std::fprintf(stderr, "-E- %s line %d: ", at.file, at.line);
        std::vfprintf(stderr, fmt, args);
        // Unlike report(), this ends the line itself, so `fmt` needs no newline.
        std::fputc('\n', stderr);
    }
    va_end(args);
    return status;
}

int report_open_failure(const char *prefix, const char *filename, const char *src_file, int line)
{
    // The result is fprintf's character count, negative on a write error, not a status.
    return std::fprintf(stderr, msg::cannot_open, prefix, src_file, line, filename);
}

} // namespace hdfu

extern "C" {

int fopen_warn(const char *filename, const char *src_file, int line)
{
    return hdfu::report_open_failure("-W-", filename, src_file, line);
}

void fopen_err(const char *filename, const char *src_file, int line)
{
    hdfu::report_open_failure("-E-", filename, src_file, line);
    std::exit(1);
}

} // extern "C"
