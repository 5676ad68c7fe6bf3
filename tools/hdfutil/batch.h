// Many files in one command: every command's function for one file, run on
// each input in one of the worker processes, the outputs printed whole in
// input order. Nothing here knows a particular command: what a batch does
// differently for one is said by the fields of its `command` (command.h),
// and what a command prints for one file is what it prints for that file
// in a batch. The pieces: inputs.h finds and spools the inputs, workers.h
// runs and collects the workers, status.h maps failures to exit statuses.
#ifndef HDFUTIL_BATCH_H
#define HDFUTIL_BATCH_H

#include <functional>
#include <string>
#include <vector>

#include "command.h"

namespace hdfutil {

using runner = std::function<int(const std::string &file)>;

// The options every command takes for its inputs and workers; each
// subcommand binds them to the one struct (only one subcommand is parsed).
struct batch_options {
    bool recursive = false;
    std::vector<std::string> files_from;
    std::string jobs, timeout, shard; // checked before anything is read
    bool no_progress = false;
};
void bind_batch_options(CLI::App &sub, batch_options &o);

// Runs the command `cmd`, parsed as the subcommand `sub`, on its inputs and
// returns the exit status. One FILE (no directory with -r, no --files-from, no --shard) is
// the one-file form: read in this process, output as it always was, or in
// a worker of its own under --timeout. Anything else is the batch form:
// every input in a worker, outputs in input order, a summary line.
// Throws usage_error for a bad -j, --timeout or --shard, before any file is
// read, and output_error when standard output fails.
int run_command(const command &cmd, const CLI::App &sub, const std::vector<std::string> &paths,
                const batch_options &o, const runner &run);

} // namespace hdfutil

#endif
