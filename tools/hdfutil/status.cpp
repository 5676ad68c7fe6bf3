/*
 * Runs a command on one file and turns its return value or exception into an outcome, which report
 * later prints if it has a message. Output is finished inside the guarded part, so a write failure
 * that shows only then still becomes the exit status.
 */
#include "status.h"

#include <hdf_utils/error.hpp>

#include "files.h"
#include "messages.h"
#include "output.h"

namespace hdfutil {

namespace hu = hdf_utils;

namespace {

const char *kind_of_status(int status)
{
    switch (status) {
    case 0: return nullptr;
    case exit_not_found: return "not_found";
    case exit_output: return "output";
    case exit_partial: return "partial";
    default: return "open";
    }
}

// The C++ layer names the file as it was given; in a message it is shown
// like every name hdfutil writes itself.
std::string with_file_shown(std::string message, const std::string &file)
{
    const std::string as_shown = shown(file);
    if (file.empty() || as_shown == file)
        return message;
    // The search resumes after the inserted text, which may contain the file name itself and would
    // otherwise be replaced without end. An empty name, which matches everywhere, has already
    // returned.
    for (std::size_t at = 0; (at = message.find(file, at)) != std::string::npos;
         at += as_shown.size())
        message.replace(at, file.size(), as_shown);
    return message;
}

} // namespace

outcome run_guarded(const std::function<int(const std::string &file)> &run, const std::string &file)
{
    // The handler for std::exception must stay last: output_error and usage_error derive from it
    // and would lose their own status or kind.
    try {
        outcome o;
        o.status = run(file);
        finish_output();
        o.kind = kind_of_status(o.status);
        return o;
    } catch (const output_error &e) {
        return {exit_output, "output", e.what(), true};
    } catch (const hu::error &e) {
        const bool unusable = e.not_found() || e.why() == hu::error::reason::bad_calibration;
        const char *kind = unusable                                      ? "not_found"
                           : e.why() == hu::error::reason::bad_request ? "usage"
                                                                        : "open";
        return {unusable ? exit_not_found : exit_usage, kind, with_file_shown(e.what(), file)};
    } catch (const usage_error &e) {
        return {exit_usage, "usage", std::string(e.what()) + " (try hdfutil --help)"};
    } catch (const std::exception &e) {
        return {exit_usage, "open", shown(file) + ": " + e.what()};
    }
}

void report(const outcome &o)
{
    if (!o.message.empty())
        say_error(o.message, !o.output_failed);
}

} // namespace hdfutil
