// hdfutil: inspect HDF4 files from the shell.
//
// Exit status: 0 success; 1 a named dataset, attribute, object or Vdata is
// not in the file; 2 a usage error, or a file that cannot be opened or read
// as HDF4; 3 the output could not be written; 4 convert wrote its output
// without some objects of the file. Every failure is one line on
// standard error naming what failed and the file. Text output comes from
// the library's own printers and value texts; --json output is built whole
// before anything is written, so a failure never leaves half a document.
//
// Several files (more than one path, a directory with -r, --files-from or
// --shard): each is read in one of -j worker processes, and the exit
// status is the worst of the files' statuses, a worker that crashed or ran
// past --timeout counting as 2; a bad -j, --timeout or --shard is a usage
// error before any file is read, and a failed write of the output is 3 at
// once. One FILE keeps the one-file form: the same output and status as
// without batch support.
//
// This file wires the command line: which positional arguments are files
// and which the command's own, then the command table; batch.cpp runs the
// command on its files and status.cpp maps failures to exit statuses. Each
// command lives in a source of its own and is listed in `commands`.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <CLI/CLI.hpp>

#include "batch.h"
#include "command.h"
#include "files.h"
#include "messages.h"
#include "output.h"
#include "status.h"

namespace {

using namespace hdfutil;

// Every command by name. A run binds the options of the command it names
// only, twice (the probe and the parse): binding every command's would
// make some 300 CLI11 options each time, on the heap of every run. Without
// a known command named (--help, a mistyped one), every command is bound
// once, for the list and the message; --version, which CLI11 answers
// before it looks at anything else on the command line, binds none.
struct known_command {
    const char *name;
    command (*make)();
};

const std::vector<known_command> &commands()
{
    static const std::vector<known_command> table = {
        {"ls", ls_command},       {"attrs", attrs_command}, {"dump", dump_command}, {"desc", desc_command},
        {"meta", meta_command},   {"vdata", vdata_command}, {"stats", stats_command}, {"tree", tree_command},
        {"annot", annot_command}, {"eos", eos_command},     {"geo", geo_command},   {"refs", refs_command},
        {"convert", convert_command},
#ifdef HDFUTIL_HAVE_PNG
        {"png", png_command},
#endif
    };
    return table;
}

// The command the command line names: its first word that is no option
// (hdfutil itself takes none with a value), when a command has that name
// and hdfutil's own help is not asked for before it.
std::string named_command(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-h" || word == "--help")
            return std::string();
        if (!word.empty() && word[0] == '-')
            continue;
        for (const known_command &k : commands())
            if (word == k.name)
                return word;
        return std::string();
    }
    return std::string();
}

// hdfutil's version as --version prints it.
constexpr const char version_line[] = "hdfutil " HDFUTIL_VERSION;

// --version given where hdfutil's own options go, no command named.
bool version_asked(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--version" || word.rfind("--version=", 0) == 0)
            return true;
    }
    return false;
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

// One line on standard error, after whatever output came before it.
int fail(int status, const std::string &message, bool flush_output = true)
{
    say_error(message, flush_output);
    return status;
}

// The command line of one parse. Each command binds its options anew, so a
// second parse starts from nothing the first one left.
struct command_line {
    std::unique_ptr<CLI::App> app;
    std::vector<std::string> files;
    batch_options batch;
    struct entry {
        CLI::App *sub;
        command cmd;
        CLI::Option *file; // null when every file comes from --files-from
        std::function<int(const std::string &)> run;
    };
    std::vector<entry> entries;
};

constexpr int every_positional = -1;

// `files` FILE arguments for the command `name` (every_positional: all the
// positional arguments, which the first parse counts), one for the others;
// no command at all when `bind` is false.
std::unique_ptr<command_line> build(const std::string &name, int files, bool bind = true)
{
    auto c = std::make_unique<command_line>();
    c->app = std::make_unique<CLI::App>(
        "Inspect HDF4 files: datasets, attributes, values, Vdata, the file description "
        "and HDF-EOS metadata.",
        "hdfutil");
    CLI::App &app = *c->app;
    app.set_version_flag("--version", version_line);
    app.require_subcommand(1, 1);
    app.footer("Several files: give them before the command's own arguments (hdfutil dump a.hdf "
               "b.hdf DATASET), or as directories with -r, or in a list with --files-from. "
               "Exit status: 0 success, 1 a named dataset, attribute, object or Vdata is not "
               "found or a dataset's calibration is unusable, 2 a usage error or a file that cannot be read as HDF4, 3 the output "
               "could not be written, 4 converted in part; with several files, the worst of theirs.");
    for (const known_command &k : commands()) {
        if (!bind || (!name.empty() && name != k.name))
            continue;
        const command cmd = k.make();
        if (std::string(cmd.name) != k.name)
            throw std::logic_error(std::string("command table: ") + k.name + " makes " + cmd.name);
        CLI::App *sub = app.add_subcommand(cmd.name, cmd.summary);
        const int wanted = name.empty() || name == cmd.name ? files : 1;
        CLI::Option *file = nullptr;
        if (wanted != 0) {
            file = sub->add_option("FILE", c->files,
                                   "HDF4 file; several before the command's own arguments, or "
                                   "directories with -r");
            if (wanted == every_positional)
                file->expected(0, -1)->allow_extra_args(true);
            else
                file->expected(wanted)->allow_extra_args(false)->required();
        }
        auto run = cmd.bind(*sub);
        bind_batch_options(*sub, c->batch);
        if (wanted == every_positional)
            for (CLI::Option *o : sub->get_options())
                if (o != file && o->get_positional()) {
                    o->required(false);
                    // CLI11 refuses a second unlimited positional that is not
                    // required (the probe's FILE is one): a command's own list
                    // (refs DATASET...) is bounded instead, and still counted
                    // as a list below.
                    if (o->get_items_expected_max() >= CLI::detail::expected_max_vector_size)
                        o->expected(0, CLI::detail::expected_max_vector_size - 1);
                }
        c->entries.push_back({sub, cmd, file, run});
    }
    return c;
}

// With a command's own list of arguments (dump A B, refs DATASET...),
// the files are the leading arguments that are HDF4 files (directories
// too with -r), at least `least` and at most `most`: a dataset's name is
// rarely an HDF4 file beside the user.
int leading_inputs(const std::vector<std::string> &args, int most, int least, bool recursive)
{
    int n = 0;
    while (n < most && n < static_cast<int>(args.size()) &&
           (hdf4_signature(args[static_cast<std::size_t>(n)]) == signature::hdf4 ||
            (recursive && is_directory(args[static_cast<std::size_t>(n)]))))
        ++n;
    return std::max(n, least);
}

// How many of the positional arguments are files. A command's own
// positional arguments (DATASET, NAME, OBJECT) are the last ones; one that
// an option given excludes (meta --list or --table: no OBJECT) takes none.
// At least one is a file, unless --files-from gives them.
//
// When the probe's parse went through and the command takes no positional
// argument of its own (ls FILE...), the parse of exactly that many files
// would bind the same values: the probe is handed back in `parsed` and
// stands for it, one parser built instead of two.
int files_given(int argc, char **argv, std::string &name, std::unique_ptr<command_line> &parsed)
{
    const std::string named = named_command(argc, argv);
    if (named.empty() && version_asked(argc, argv))
        return 1; // the version, whatever else is given
    auto probe = build(named, every_positional);
    bool clean = true;
    try {
        probe->app->parse(argc, argv);
    } catch (const CLI::ParseError &) {
        // Counted all the same: CLI11 checks after reading every argument.
        clean = false;
    }
    for (const auto &e : probe->entries) {
        if (!e.sub->parsed())
            continue;
        name = e.sub->get_name();
        const int given = static_cast<int>(e.file->count());
        const int least = probe->batch.files_from.empty() ? 1 : 0;
        int own = 0;
        bool list = false, positional = false;
        for (const CLI::Option *o : e.sub->get_options()) {
            if (o == e.file || !o->get_positional())
                continue;
            positional = true;
            const auto excluded_by = o->get_excludes();
            if (std::any_of(excluded_by.begin(), excluded_by.end(),
                            [](const CLI::Option *x) { return x->count() > 0; }))
                continue;
            if (o->get_items_expected_max() > 1)
                list = true;
            else
                own += std::max(1, o->get_items_expected_min());
        }
        if (list)
            return leading_inputs(e.file->results(), given - own, least, probe->batch.recursive);
        if (clean && !positional && given >= 1) {
            parsed = std::move(probe);
            return given;
        }
        return std::max(given - std::min(own, std::max(0, given - least)), least);
    }
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    hold_stdout_slot();
    // `hdfutil --version` alone, the form scripts and packagers run, is
    // answered before any parser is built: CLI11 builds one and throws its
    // answer through an exception, the first throw of the run, which makes
    // the unwinder read the program's tables. Every other form goes through
    // the parse below.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        try {
            put(std::string(version_line) + "\n");
            finish_output();
        } catch (const output_error &e) {
            return fail(exit_output, e.what(), false);
        }
        return 0;
    }
    remember_command_line(argc, argv);
    std::string name;
    std::unique_ptr<command_line> probe;
    const int files = files_given(argc, argv, name, probe);
    const bool parsed = probe != nullptr;
    auto c = parsed ? std::move(probe) : build(name, files, !name.empty() || !version_asked(argc, argv));
    CLI::App &app = *c->app;

    try {
        if (!parsed)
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
        for (const auto &e : c->entries)
            if (e.sub->parsed()) {
                if (e.cmd.whole)
                    if (std::optional<int> status = e.cmd.whole(c->files, c->batch))
                        return *status;
                return run_command(e.cmd, *e.sub, c->files, c->batch, e.run);
            }
        return exit_usage;
    } catch (const output_error &e) {
        return fail(exit_output, e.what(), false);
    } catch (const usage_error &e) {
        return fail(exit_usage, std::string(e.what()) + " (try hdfutil --help)");
    } catch (const std::exception &e) {
        return fail(exit_usage, e.what());
    }
}
