// hdfutil run as a separate process, as a user or a script meets it: its
// output, exit status and standard error.
#ifndef HDFUTIL_TEST_RUN_H
#define HDFUTIL_TEST_RUN_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace clitest {

// Where the child's standard output goes.
enum class sink {
    file,   // a file, read back afterwards
    full,   // /dev/full: every write fails with ENOSPC
    closed, // descriptor 1 closed
    pipe,   // a pipe the test reads `pipe_bytes` from and then closes
    merged, // standard error's file (2>&1): `err` holds both, in the order written
};

struct run_options {
    sink out = sink::file;
    std::size_t pipe_bytes = 0;
    // Cap the child's memory well below what an unbounded buffer would take,
    // so a buffer sized from a file's claims fails instead of swapping.
    bool cap_memory = false;
    // HDF4 leaks its own tables when it fails to open a damaged file; a
    // sanitizer build would add that report to standard error.
    bool quiet_hdf4_leaks = false;
    // When not 0, the largest file the child may write (RLIMIT_FSIZE, with
    // SIGXFSZ ignored, so a write past it fails with EFBIG as on a full
    // quota).
    std::size_t max_file_bytes = 0;
    // A library to preload into the child, and variables to set in its
    // environment (for that library).
    std::string preload;
    std::vector<std::pair<std::string, std::string>> env;
};

struct run_result {
    int status = -1; // exit status, or 128 + signal
    std::string out, err;
};

run_result hdfutil(const std::vector<std::string> &args, run_options opt = {});

// The same with only `quiet_hdf4_leaks` chosen, for a run on a damaged file.
run_result hdfutil(const std::vector<std::string> &args, bool quiet_hdf4_leaks);

// A run's JSON output; the run must have succeeded.
nlohmann::json parsed(const run_result &r);

// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string &text);

} // namespace clitest

#endif
