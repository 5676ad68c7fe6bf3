// hdfutil: inspect HDF4 files from the shell.
//
// Exit status: 0 success; 1 a named dataset, attribute, object or Vdata is
// not in the file; 2 a usage error, or a file that cannot be opened or read
// as HDF4; 3 the output could not be written. Every failure is one line on
// standard error naming what failed and the file. Text output comes from
// the library's own printers and value texts; --json output is built whole
// before anything is written, so a failure never leaves half a document.
//
// This file wires the command line and maps failures to exit statuses;
// each command lives in a source of its own and is listed in `commands`.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "command.h"
#include "text.h"

namespace {

using namespace hdfutil;

const std::vector<command> &commands()
{
    static const std::vector<command> table = {
        ls_command(),   attrs_command(), dump_command(), desc_command(), meta_command(),
        vdata_command(), stats_command(),
#ifdef HDFUTIL_HAVE_PNG
        png_command(),
#endif
    };
    return table;
}

// With standard output closed, the first file opened would take descriptor
// 1, and output would be written into it; a read-only placeholder keeps the
// slot, so every write fails and is reported.
void hold_stdout_slot()
{
    while (fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF) {
        int fd = open("/dev/null", O_RDONLY);
        if (fd < 0 || fd > STDOUT_FILENO) {
            if (fd >= 0)
                close(fd);
            return;
        }
    }
}

// The word typed where a command was expected, when it names none.
std::optional<std::string> unknown_command(CLI::App &app, int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (!word.empty() && word[0] == '-')
            continue;
        for (const CLI::App *sub : app.get_subcommands({}))
            if (sub->get_name() == word)
                return std::nullopt;
        return word;
    }
    return std::nullopt;
}

std::string command_names(CLI::App &app)
{
    std::string names;
    for (const CLI::App *sub : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

// The C++ layer names the file as it was given; in a message it is shown
// like every name hdfutil writes itself.
std::string with_file_shown(std::string message, const std::string &file)
{
    const std::string as_shown = shown(file);
    if (file.empty() || as_shown == file)
        return message;
    for (std::size_t at = 0; (at = message.find(file, at)) != std::string::npos;
         at += as_shown.size())
        message.replace(at, file.size(), as_shown);
    return message;
}

// One line on standard error, after whatever output came before it.
int fail(int status, const std::string &message, bool flush_output = true)
{
    if (flush_output)
        std::fflush(stdout);
    std::fprintf(stderr, "hdfutil: %s\n", hdfutil::one_line(message).c_str());
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    hold_stdout_slot();
    CLI::App app{"Inspect HDF4 files: datasets, attributes, values, Vdata, the file description "
                 "and HDF-EOS metadata.",
                 "hdfutil"};
    app.set_version_flag("--version", "hdfutil " HDFUTIL_VERSION);
    app.require_subcommand(1, 1);
    app.footer("Exit status: 0 success, 1 a named dataset, attribute, object or Vdata is not "
               "found or a dataset's calibration is unusable, 2 a usage error or a file that cannot be read as HDF4, 3 the output "
               "could not be written.");

    std::string file;
    std::vector<std::pair<CLI::App *, std::function<int(const std::string &)>>> runners;
    for (const command &c : commands()) {
        CLI::App *sub = app.add_subcommand(c.name, c.summary);
        sub->add_option("FILE", file, "HDF4 file")->required();
        runners.emplace_back(sub, c.bind(*sub));
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) { // --help, --version
            int status = app.exit(e);
            try {
                finish_output();
            } catch (const output_error &oe) {
                return fail(exit_output, oe.what(), false);
            }
            return status;
        }
        if (auto typed = unknown_command(app, argc, argv))
            return fail(exit_usage, "unknown command \"" + *typed + "\"; the commands are " +
                                        command_names(app) + " (try hdfutil --help)");
        return fail(exit_usage, std::string(e.what()) + " (try hdfutil --help)");
    }

    try {
        int status = exit_usage;
        for (const auto &[sub, run] : runners)
            if (sub->parsed())
                status = run(file);
        finish_output();
        return status;
    } catch (const output_error &e) {
        return fail(exit_output, e.what(), false);
    } catch (const hu::error &e) {
        const bool unusable = e.not_found() || e.why() == hu::error::reason::bad_calibration;
        return fail(unusable ? exit_not_found : exit_usage, with_file_shown(e.what(), file));
    } catch (const usage_error &e) {
        return fail(exit_usage, std::string(e.what()) + " (try hdfutil --help)");
    } catch (const std::exception &e) {
        return fail(exit_usage, shown(file) + ": " + e.what());
    }
}
