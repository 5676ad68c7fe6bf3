// The command table: what every subcommand gives the program, and what a
// batch of many files does differently for it. Each command includes the
// topic headers it needs besides: status.h (exit statuses, errors),
// messages.h, output.h, files.h, text.h, physical.h, positions.h,
// output_names.h.
#ifndef HDFUTIL_COMMAND_H
#define HDFUTIL_COMMAND_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output_names.h"

namespace CLI {
class App;
}

namespace hdfutil {

struct batch_options;

// One subcommand: its name, its summary, and `bind`, which adds the
// command's own arguments and options to its CLI11 subcommand (FILE is
// added before it) and gives back the function that runs the command on
// one file. A command is made anew for each command line: `bind` and the
// batch fields below share the options it parses to.
struct command {
    const char *name;
    const char *summary;
    std::function<std::function<int(const std::string &file)>(CLI::App &)> bind;

    // A command whose text output is one record per file (a CSV row): once
    // the options are parsed, this gives the header line (no newline), or
    // the empty text when they ask for no records. The header is written
    // once, before the first file's record, and a batch then adds no line
    // naming each file.
    std::function<std::string()> record_header = {};
    // A command that writes a file of its own for each input (refs'
    // manifest, png's picture). With several files an -o that names one
    // file for all is then refused before any is read, and so is a file
    // whose output another input's already takes (two day1/a.hdf and
    // day2/a.hdf into one directory): the first keeps it.
    std::optional<file_per_input> output = {};
    // A command whose options can ask it to read every input as one (refs
    // --combine): given the files and the batch options once they are
    // parsed, this runs it and gives the exit status, or gives nothing
    // when they do not ask, and the command runs on each file as usual.
    std::function<std::optional<int>(const std::vector<std::string> &files, const batch_options &)> whole = {};
};

command ls_command();
command attrs_command();
command dump_command();
command desc_command();
command meta_command();
command vdata_command();
command stats_command();
command tree_command();
command annot_command();
command refs_command();
// Without the conversion component it says how to get it.
command convert_command();
// The command line, for the history a converted file records.
void remember_command_line(int argc, char **argv);
// The HDF-EOS2 component's commands; without it they say how to get it.
command eos_command();
command geo_command();
#if HDFUTIL_WITH_EOS
// Loads the component (eos_library.cpp), or throws a usage error saying
// why it cannot be; its routines then load it themselves when first called.
void load_eos();
#endif
#ifdef HDFUTIL_HAVE_PNG
command png_command();
#endif

} // namespace hdfutil

#endif
