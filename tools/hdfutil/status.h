// Exit statuses, the errors that map to them, and how the run on one file
// ends: main.cpp, the one-file form and every batch worker map failures to
// statuses here, so a file fails the same way alone or among many.
#ifndef HDFUTIL_STATUS_H
#define HDFUTIL_STATUS_H

#include <functional>
#include <stdexcept>
#include <string>

namespace hdfutil {

// Exit statuses (the man page and --help list them).
constexpr int exit_not_found = 1; // a named dataset, attribute, object or Vdata is not there,
                                  // or a dataset's calibration attributes are unusable
constexpr int exit_usage = 2;     // a usage error, or a file that cannot be read as HDF4
constexpr int exit_output = 3;    // the output could not be written
constexpr int exit_partial = 4;   // the output was written without some objects of the file
                                  // (convert: listed in it and on standard error)

// A request the command line made that the file cannot answer as asked.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Standard output failed (a full disk, /dev/full, a closed descriptor, a
// reader gone): the run stops and says so instead of claiming success.
struct output_error : std::runtime_error {
    explicit output_error(int err);
    // A file the command writes itself (png's picture), with the reason.
    explicit output_error(const std::string &message) : std::runtime_error(message) {}
};

// How the run on one file ended: the exit status, and for a failure its kind
// (as --json names it) and the line for standard error without the
// "hdfutil: " that begins it (empty when the command has written its own).
struct outcome {
    int status = 0;
    const char *kind = nullptr; // "open", "not_found", "usage", "output"
    std::string message;
    bool output_failed = false; // standard output itself is what failed
};

// The command on one file, its output finished, what it throws mapped to
// the documented statuses.
outcome run_guarded(const std::function<int(const std::string &file)> &run, const std::string &file);

// The outcome's line on standard error, after whatever output came before it.
void report(const outcome &o);

} // namespace hdfutil

#endif
