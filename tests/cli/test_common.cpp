// What every hdfutil command shares: exit statuses and one-line failures,
// how input files are recognised and refused, failing output, names and
// values escaped on their way to a terminal or JSON, objects chosen by name,
// index or Vgroup path, and values shown exactly whatever their type.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fixtures.h"
#include "run.h"
#include "support.h"

using nlohmann::json;
using namespace clitest;
namespace fs = std::filesystem;

TEST_F(Hdfutil, FailuresExitWithTheirStatusAndOneLine)
{
    std::string empty = dir.file("empty.hdf"), text = dir.file("notes.txt"),
                cut = dir.file("truncated.hdf");
    std::ofstream(empty).close();
    std::ofstream(text) << "this is not HDF\n";
    std::string bytes = support::read_file(file);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
    struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"ls", dir.file("missing.hdf")}, 2, "cannot open " + dir.file("missing.hdf") +
                                                 ": No such file or directory"},
        {{"ls", dir.path()}, 2, "is a directory"},
        {{"attrs", empty}, 2, empty + " is empty, not an HDF4 file"},
        {{"ls", "--json", text}, 2, text + " is not an HDF4 file"},
        {{"dump", file, "no such data"}, 1, "dataset \"no such data\" not found in " + file},
        {{"attrs", file, "t\xC3\xA9mpx"}, 1, "dataset \"t\xC3\xA9mpx\" not found"},
        {{"dump", file, "temp", "--start", "1,2", "--count", "2,1"}, 2,
         "lies beyond dimension 0 (size 2) of dataset \"temp\" of " + file},
        {{"dump", file, "temp", "--start", "0"}, 2, "has rank 2"},
        {{"meta", file, "NOSUCHOBJECT"}, 1, "object \"NOSUCHOBJECT\" not found in CoreMetadata of "},
        {{"meta", "--json", file, "MEASUREDPARAMETERCONTAINER"}, 1, "has no VALUE of its own"},
        {{"meta", file, "X", "--attr", "ArchiveMetadata"}, 1,
         "attribute \"ArchiveMetadata\" not found in " + file},
        {{"vdata", "--json", file, "nothere"}, 1, "Vdata \"nothere\" not found in " + file},
        {{"vdata", file, "table", "--fields", "id,zz"}, 1, "field \"zz\" not found"},
        // A trailing comma names the empty field, which no Vdata holds.
        {{"vdata", file, "table", "--fields", "id,"}, 1, "field \"\" not found in Vdata \"table\""},
        {{"vdata", file, "table", "--start", "2", "--count", "5"}, 2, "lie beyond the 3 records"},
        {{"desc", dir.file("missing.hdf")}, 2, "No such file or directory"},
        {{}, 2, "try hdfutil --help"},
        {{"ls"}, 2, "FILE is required"},
        {{"frobnicate", file}, 2, "try hdfutil --help"},
        {{"ls", "--bogus", file}, 2, "--bogus"},
        {{"meta", file}, 2, "meta needs an OBJECT name, or --list"},
    };
    for (const auto &c : cases) {
        std::string name = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
        run_result r = hdfutil(c.args);
        EXPECT_EQ(r.status, c.status) << name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("hdfutil: ", 0), 0u) << name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name << ": " << r.err;
        EXPECT_EQ(r.err.find("-E-"), std::string::npos) << name << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << name << " wrote: " << r.out;
    }
    // A truncated HDF4 file may still open; whatever it yields, the run ends
    // with a status of ours and never with a signal.
    for (const char *sub : {"ls", "attrs", "desc"}) {
        std::vector<std::string> args = {sub, cut};
        if (std::string(sub) == "ls")
            args.insert(args.begin() + 1, "-a");
        run_result r = hdfutil(args, true);
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << sub << ": " << r.status;
        if (r.status != 0)
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << sub << ": " << r.err;
    }
}

TEST(HdfutilInfo, HelpAndVersionSucceed)
{
    run_result help = hdfutil({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *sub : {"ls", "attrs", "dump", "desc", "meta", "vdata"})
        EXPECT_NE(help.out.find(sub), std::string::npos) << sub;
    run_result sub = hdfutil({"dump", "--help"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_NE(sub.out.find("--start"), std::string::npos) << sub.out;
    run_result version = hdfutil({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("hdfutil ", 0), 0u) << version.out;
    // --version wins over whatever else hdfutil's own options are given,
    // a command named among them or not.
    const std::vector<std::vector<std::string>> also = {
        {"--version", "bogus"}, {"bogus", "--version"}, {"--help", "--version"},
        {"--version", "ls", "x.hdf"}, {"--version", "--bogus"}};
    for (const auto &args : also) {
        const run_result r = hdfutil(args);
        EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        EXPECT_EQ(r.out, version.out) << args[0] << " " << args[1];
        EXPECT_EQ(r.err, "") << args[0] << " " << args[1];
    }
}

// The optional components and what stands behind them (HDF-EOS2, GCTP and
// PROJ; netCDF-C and HDF5), and libpng, are loaded by the commands that
// use them, never linked: linked, every run, --version included, paid for
// their relocations (netCDF-C and HDF5 alone made it eight times the
// instructions).
TEST(HdfutilInfo, OptionalComponentsAreNotLinked)
{
    std::FILE *p = popen("readelf -d '" HDFUTIL_PATH "' 2>/dev/null", "r");
    ASSERT_NE(p, nullptr);
    std::string dynamic;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        dynamic.append(buf, n);
    if (pclose(p) != 0 || dynamic.empty())
        GTEST_SKIP() << "readelf (binutils) cannot read " HDFUTIL_PATH;
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
    for (const char *lib : {"libhdf_utils_eos", "libhdf_utils_convert", "libnetcdf", "libhdf5", "libhdfeos",
                            "libGctp", "libgctp", "libproj", "libpng"})
        EXPECT_EQ(dynamic.find(std::string("[") + lib), std::string::npos) << lib << " is linked:\n" << dynamic;
}

TEST(HdfutilOutput, AFailedWriteExitsThreeWithOneLine)
{
    support::temp_dir dir;
    std::string vdata = make_vdata_file(dir.file("table.hdf"), 3);
    std::string sets = dir.file("sets.hdf");
    int32 sd = SDstart(sets.c_str(), DFACC_CREATE);
    int32 d[1] = {3}, s[1] = {0};
    int32 id = SDcreate(sd, "v", DFNT_INT32, 1, d);
    int32 v[3] = {1, 2, 3};
    SDwritedata(id, s, nullptr, d, v);
    text_attr(id, "units", "m");
    SDendaccess(id);
    text_attr(sd, "coremetadata", "OBJECT = X\n  VALUE = 1\nEND_OBJECT = X\nEND\n");
    SDend(sd);

    const std::vector<std::vector<std::string>> commands = {
        {"ls", "-a", sets},
        {"ls", "--json", sets},
        {"attrs", sets, "v"},
        {"dump", sets, "v"},
        {"meta", sets, "X"},
        {"meta", "--list", "--json", sets},
        {"desc", vdata},
        {"vdata", vdata, "table"},
        {"vdata", "--json", vdata, "table"},
        {"--help"},
        {"--version"},
    };
    for (sink where : {sink::full, sink::closed})
        for (const auto &args : commands) {
            std::string what = (where == sink::full ? "/dev/full: " : "closed: ") + args[0] +
                               " " + args.back();
            expect_failure(hdfutil(args, {where}), 3, "cannot write the output: ", what);
        }
}

// A file the tool writes whole (png's picture, refs' manifest) never puts
// a regular file in place of what -o names when that is no regular file:
// a device or a FIFO is written in place (a full one fails with 3), and a
// symbolic link is followed, its target replaced and the link kept. Device
// nodes are made in the scratch directory, never the system's /dev.
TEST(HdfutilOutput, ANodeOrALinkGivenToMinusOIsWrittenThroughNeverReplaced)
{
    support::temp_dir dir;
    const std::string hdf = dir.file("grid.hdf");
    {
        int32 sd = SDstart(hdf.c_str(), DFACC_CREATE);
        int32 d[2] = {8, 8}, s[2] = {0, 0};
        int32 id = SDcreate(sd, "grid", DFNT_INT16, 2, d);
        std::vector<int16> v(64);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<int16>(i);
        SDwritedata(id, s, nullptr, d, v.data());
        SDendaccess(id);
        SDend(sd);
    }
    struct command {
        const char *name;
        std::vector<std::string> args; // -o NODE follows
        std::string starts;            // what the file written begins with
    } commands[] = {
        {"png", {"png", hdf, "grid"}, "\x89PNG"},
        {"refs", {"refs", hdf}, "{"},
    };
    auto is_kind = [](const std::string &path, mode_t kind) {
        struct stat st{};
        return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
    };
    fs::create_directory(dir.file("real"));
    for (const command &c : commands) {
        SCOPED_TRACE(c.name);
        auto run_on = [&](const std::string &node) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-o", node});
            return hdfutil(args);
        };
        // Devices: /dev/full and /dev/null, as their numbers make them.
        const struct {
            const char *name;
            unsigned minor;
            int status;
            std::string says;
        } devices[] = {{"full", 7, 3, "No space left on device"}, {"null", 3, 0, ""}};
        for (const auto &d : devices) {
            const std::string node = dir.file(d.name);
            fs::remove(node);
            if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, d.minor)) != 0) {
                std::printf("skipped: -o a device (mknod needs root: %s)\n", std::strerror(errno));
                continue;
            }
            const run_result r = run_on(node);
            if (d.status != 0)
                expect_failure(r, d.status, "cannot write " + node + ": " + d.says, d.name);
            else
                EXPECT_EQ(r.status, 0) << d.name << ": " << r.err;
            EXPECT_TRUE(is_kind(node, S_IFCHR)) << d.name << " was replaced";
        }
        // A FIFO, read by another process while the tool writes into it.
        const std::string fifo = dir.file("fifo");
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string read_back;
        std::thread reader([&] { read_back = support::read_file(fifo); });
        const run_result r = run_on(fifo);
        // A reader still waiting (the tool failed before its open) is let go.
        const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (release >= 0)
            close(release);
        reader.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_back.rfind(c.starts, 0), 0u) << read_back.substr(0, 16);
        EXPECT_TRUE(is_kind(fifo, S_IFIFO));
        // Links, to a file and to nothing yet: the target gets the file.
        for (bool exists : {true, false}) {
            const std::string link = dir.file("link"), target = dir.file("real/target");
            fs::remove(link);
            fs::remove(target);
            if (exists)
                support::write_bytes(target, "previous");
            fs::create_symlink(target, link);
            const run_result l = run_on(link);
            EXPECT_EQ(l.status, 0) << l.err;
            EXPECT_TRUE(is_kind(link, S_IFLNK)) << "the link was replaced";
            EXPECT_EQ(fs::read_symlink(link), target);
            EXPECT_EQ(support::read_file(target).rfind(c.starts, 0), 0u) << (exists ? "over a file" : "a new file");
            for (const auto &e : fs::directory_iterator(dir.file("real")))
                EXPECT_EQ(e.path().filename(), "target") << "left behind";
        }
    }
}

TEST(HdfutilInput, WhatIsNoRegularFileIsRefusedByWhatItIs)
{
    support::temp_dir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open here, so that a tool that opens the FIFO does not wait for
    // a writer but goes on and says the wrong thing.
    int held = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(held, 0);

    std::string socket_path = dir.file("sock");
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    struct {
        std::string path, says;
    } cases[] = {
        {fifo, "is a FIFO"},
        {"/dev/zero", "is a character device"},
        {"/dev/null", "is a character device"},
        {socket_path, "is a socket"},
        {"/proc/self/status", "is a file of the /proc filesystem"},
        {dir.path(), "is a directory"},
    };
    for (const auto &c : cases)
        for (const char *sub : {"ls", "desc", "vdata"}) {
            std::vector<std::string> args = {sub, c.path};
            if (std::string(sub) == "vdata")
                args.push_back("table");
            run_result r = hdfutil(args);
            expect_failure(r, 2, "cannot open " + c.path + ": " + c.says,
                           std::string(sub) + " " + c.path);
        }
    close(held);
    close(sock);
}

// A file the disk cannot read is said to be unreadable, with the system's
// reason, not "not an HDF4 file": its signature unreadable, or its table
// of contents (the bytes right after the signature, read when HDF4 opens
// it). The failing disk is a preloaded library (eio_preload.c).
TEST(HdfutilInput, AnUnreadableFileIsSaidToBeUnreadableWithTheReason)
{
    support::temp_dir dir;
    const std::string path = make_vdata_file(dir.file("table.hdf"), 3);
    const std::string reason = std::strerror(EIO);
    struct {
        const char *from; // the first byte that cannot be read
        std::string says;
    } cases[] = {
        {"0", "cannot read " + path + " (its signature): " + reason},
        {"4", "cannot read " + path + " (its table of contents): " + reason},
    };
    for (const auto &c : cases)
        for (const char *sub : {"ls", "desc", "vdata", "attrs"}) {
            std::vector<std::string> args = {sub, path};
            if (std::string(sub) == "vdata")
                args.push_back("table");
            run_options o;
            o.preload = EIO_PRELOAD;
            o.env = {{"HDFU_TEST_EIO_FILE", path}, {"HDFU_TEST_EIO_FROM", c.from}};
            o.quiet_hdf4_leaks = true;
            run_result r = hdfutil(args, o);
            expect_failure(r, 2, c.says, std::string(sub) + " from byte " + c.from);
        }
    // Read whole, the same file is listed.
    EXPECT_EQ(hdfutil({"ls", path}).status, 0);
}

TEST(HdfutilInput, NamesStayOnOneLineAndAnyFileNameIsJson)
{
    support::temp_dir dir;
    std::string base = make_vdata_file(dir.file("table.hdf"), 3);
    std::string bytes = support::read_file(base);

    // A name with a newline, an escape sequence, a quote and a backslash.
    std::string odd = dir.file("a\nb\x1b[31m\"q\\.hdf");
    support::write_bytes(odd, bytes);
    std::string shown = "\"" + dir.path() + "/a\\nb\\x1B[31m\\\"q\\\\.hdf\"";
    struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"ls", odd + ".missing"}, 2, "cannot open " + shown.substr(0, shown.size() - 1) + ".missing\": No such file"},
        {{"vdata", odd, "nothere"}, 1, "Vdata \"nothere\" not found in " + shown},
        {{"dump", odd, "x"}, 1, "dataset \"x\" not found in " + shown},
        {{"vdata", odd, "table", "--fields", "x\ny"}, 1, "field \"x\\x0Ay\" not found in Vdata \"table\" of " + shown},
        {{"vdata", odd, "table", "--start", "9"}, 2, "records of Vdata \"table\" of " + shown},
        {{"desc", odd}, 0, ""},
    };
    for (const auto &c : cases) {
        run_result r = hdfutil(c.args);
        if (c.status == 0) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        expect_failure(r, c.status, c.says, c.args[0] + " " + c.args.back());
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    }

    // A file name that is not UTF-8 reaches JSON escaped like any text.
    std::string latin1 = dir.file("caf\xE9.hdf");
    support::write_bytes(latin1, bytes);
    run_result r = hdfutil({"vdata", "--json", latin1, "table"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["file"], dir.path() + "/caf\\xE9.hdf");
}

// What a file stores reaches a terminal only as visible text: names with
// an escape sequence, a carriage return, a line feed, a backslash or a byte
// that is not UTF-8 are quoted and escaped wherever text output shows them
// (the dataset lines of ls, the attribute lines of ls -a and attrs, the
// Vdata header), values are escaped on their line, and a plain name keeps
// the library's columns byte for byte.
TEST(HdfutilInput, StoredNamesAndValuesReachTheTerminalEscaped)
{
    support::temp_dir dir;
    const std::string path = dir.file("names.hdf");
    const struct {
        std::string stored, shown;
    } names[] = {
        {"plain", "plain"},
        {"esc\x1b[2Jx", R"("esc\x1B[2Jx")"},
        {"cr\rlf\nz", R"("cr\rlf\nz")"},
        {"back\\slash", R"("back\\slash")"},
        {"caf\xE9", R"("caf\xE9")"},
    };
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, support::hdf_fail);
    text_attr(sd, "forged\x1b[1A", "line one\nline two\r\x1b[31mred");
    for (const auto &n : names) {
        int32 dims[1] = {2};
        int32 id = SDcreate(sd, n.stored.c_str(), DFNT_INT16, 1, dims);
        ASSERT_NE(id, support::hdf_fail) << n.shown;
        text_attr(id, n.stored, "v");
        SDendaccess(id);
    }
    SDend(sd);
    int32 file = Hopen(path.c_str(), DFACC_WRITE, 0);
    Vstart(file);
    int32 vd = VSattach(file, -1, "w");
    VSsetname(vd, "table");
    VSfdefine(vd, "f\x1b[Kx", DFNT_INT32, 1);
    VSsetfields(vd, "f\x1b[Kx");
    int32 one = 7;
    VSwrite(vd, reinterpret_cast<uint8 *>(&one), 1, FULL_INTERLACE);
    VSdetach(vd);
    Vend(file);
    Hclose(file);

    auto clean_out = [](const std::vector<std::string> &args) {
        run_result r = hdfutil(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "") << args[0];
        return r.out;
    };
    // Only printable text and line ends, as valid UTF-8.
    auto visible = [](const std::string &out, const std::string &what) {
        for (unsigned char c : out)
            ASSERT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F && c < 0x80)) << what << ": byte " << int(c);
    };
    std::vector<std::string> ls = lines(clean_out({"ls", path}));
    ASSERT_GE(ls.size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(ls[i], support::format("%4s%-22s%10s [2]", "", names[i].shown.c_str(), "int16")) << names[i].shown;

    const std::string all = clean_out({"ls", "-a", path});
    visible(all, "ls -a");
    EXPECT_NE(all.find(support::format("%8s%-22s  %10s [26]", "", R"("forged\x1B[1A")", "char8")), std::string::npos)
        << all;
    EXPECT_NE(all.find(support::format("%8s%-22s  %10s [1] = v", "", R"("back\\slash")", "char8")), std::string::npos)
        << all;

    const std::string file_attrs = clean_out({"attrs", path});
    visible(file_attrs, "attrs");
    EXPECT_EQ(file_attrs, R"("forged\x1B[1A"        = "line one\x0Aline two\x0D\x1B[31mred")" "\n");
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const std::string out = clean_out({"attrs", path, "#" + std::to_string(i)});
        visible(out, "attrs #" + std::to_string(i));
        EXPECT_EQ(lines(out).front(), support::format("%-22s = \"v\"", names[i].shown.c_str())) << names[i].shown;
    }

    const std::string records = clean_out({"vdata", path, "table"});
    visible(records, "vdata");
    EXPECT_EQ(records, "\"f\\x1B[Kx\"\n7\n");
}

TEST(HdfutilInput, AnUnknownCommandIsNamedWithTheCommands)
{
    for (const std::string typed : {"frobnicate", "LS", "dumpp"}) {
        run_result r = hdfutil({typed, "x.hdf"});
        expect_failure(r, 2, "unknown command \"" + typed + "\"", typed);
        EXPECT_NE(r.err.find("ls, attrs, dump, desc, meta, vdata"), std::string::npos) << r.err;
    }
}

// Every command that takes a dataset or Vdata takes the same three forms,
// resolved in one place; the values tell which object was reached.
TEST_F(HdfutilObjects, EveryCommandTakesNameIndexAndVgroupPath)
{
    struct name_case {
        std::vector<std::string> args;
        std::string want; // the output, or the start of it
    };
    const std::vector<name_case> cases = {
        {{"dump", file, "Temperature"}, "1 2\n"},
        {{"attrs", file, "Temperature"}, "# rule none"},
        {{"stats", file, "Temperature"}, "rule none (stored values)\ncount 2\nvalid 2\nmasked 0\nmin 1\nmax 2\n"},
        {{"dump", file, "#7"}, "3 4\n"},
        {{"dump", file, "SPGrid/Temperature"}, "3 4\n"},
        {{"dump", file, "NPGrid/Temperature"}, "1 2\n"},
        {{"dump", file, "Outer/NPGrid/Data Fields/Temperature"}, "1 2\n"},
        {{"stats", file, "SPGrid/Temperature"}, "rule none (stored values)\ncount 2\nvalid 2\nmasked 0\nmin 3\nmax 4\n"},
        {{"stats", file, "#6"}, "rule none (stored values)\ncount 2\nvalid 2\nmasked 0\nmin 1\nmax 2\n"},
        {{"attrs", file, "#3"}, "_FillValue"},
        {{"vdata", file, "SPGrid/LevelWritten"}, "Level\n20\n"},
        {{"vdata", file, "NPGrid/LevelWritten"}, "Level\n10\n"},
        {{"vdata", file, "LevelWritten"}, "Level\n10\n"},
        {{"annot", file, "#0"}, "label: temp label\ndescription: temp described at length\n"},
        {{"annot", file, "NPGrid", "--kind", "vgroup"}, "description: the north grid\n"},
        {{"refs", file, "Temperature"}, "{"},
    };
    for (const auto &c : cases) {
        run_result r = hdfutil(c.args);
        std::string what;
        for (const auto &a : c.args)
            what += a + " ";
        ASSERT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.out.substr(0, c.want.size()), c.want) << what;
        // A name that two datasets hold takes the first and says how to
        // name the other; every other way of naming is quiet.
        EXPECT_EQ(r.err, c.args[2] == "Temperature"
                             ? "hdfutil: warning: \"Temperature\" names 2 datasets of " + file +
                                   "; this is the first, #6 (Outer/NPGrid/Data Fields/Temperature); name the others "
                                   "as #7 (SPGrid/Temperature)\n"
                             : "")
            << what;
    }
    // png takes a dataset by the same rule and says so as well, before it
    // finds that this one (rank 1) has no picture.
    if (hdfutil({"png", "--help"}).status == 0) {
        run_result r = hdfutil({"png", file, "Temperature", "-o", file + ".png"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err.rfind("hdfutil: warning: \"Temperature\" names 2 datasets of " + file, 0), 0u) << r.err;
    }
    // #N of a Vdata counts every Vdata in file order, as ls shows it.
    json doc = parsed(hdfutil({"ls", "--json", file}));
    int second = -1;
    for (const json &v : doc["vdata"])
        if (v["name"] == "LevelWritten")
            second = v["index"];
    run_result r = hdfutil({"vdata", "--json", file, "#" + std::to_string(second)});
    EXPECT_EQ(parsed(r)["records"], json::array({json::array({20})}));

    const std::vector<std::vector<std::string>> missing = {
        {"dump", file, "#8"}, {"dump", file, "SPGrid/temp"}, {"stats", file, "Nowhere/Temperature"},
        {"vdata", file, "SPGrid/loner"}, {"attrs", file, "#99"}, {"annot", file, "nothing"}};
    for (const auto &args : missing) {
        run_result m = hdfutil(args);
        EXPECT_EQ(m.status, 1) << args[2] << ": " << m.err;
        EXPECT_NE(m.err.find("not found"), std::string::npos) << m.err;
    }
}

TEST(HdfutilMessages, MissingDecoderAndMissingExternalFileSayWhatIsMissing)
{
    support::temp_dir dir;
    const std::string file = dir.file("objects.hdf");
    support::write_objects_file(file, /*remove_external=*/false);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_NE(std::string(cwd), dir.path()) << "the command must run from another directory";
    {
        // Beside the HDF4 file, run from another directory: found there,
        // in ls and in vdata.
        run_result r = hdfutil({"vdata", file, "ext"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "v\n5\n6\n7\n8\n");
        r = hdfutil({"ls", file});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    {
        // HDFEXTDIR still comes first: a copy there of other values is read.
        support::temp_dir other;
        const unsigned char big_endian[16] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4};
        std::FILE *f = std::fopen(other.file("ext.dat").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(big_endian, 1, sizeof big_endian, f), sizeof big_endian);
        std::fclose(f);
        setenv("HDFEXTDIR", other.path().c_str(), 1);
        run_result r = hdfutil({"vdata", file, "ext"});
        unsetenv("HDFEXTDIR");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "v\n1\n2\n3\n4\n");
    }
    std::remove(dir.file("ext.dat").c_str());
    run_result r = hdfutil({"vdata", file, "ext"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("external file \"ext.dat\", which is missing (looked for as " + dir.path() + "/ext.dat, " +
                         std::string(cwd) + "/ext.dat"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("HDFEXTDIR"), std::string::npos) << r.err;

    uint32 config = 0;
    if (HCget_config_info(COMP_CODE_SZIP, &config) == 0 && (config & COMP_DECODER_ENABLED))
        GTEST_SKIP() << "this HDF4 has the SZIP decoder";
    // A deflated dataset whose header is made to name SZIP (the coder's
    // code follows the special tag, version, length, ref and model).
    const std::string sz = dir.file("szip.hdf");
    {
        int32 sd = SDstart(sz.c_str(), DFACC_CREATE);
        int32 dims[1] = {4};
        int32 sds = SDcreate(sd, "squeezed", DFNT_INT32, 1, dims);
        comp_info c{};
        c.deflate.level = 6;
        SDsetcompress(sds, COMP_CODE_DEFLATE, &c);
        int32 start[1] = {0}, v[4] = {1, 2, 3, 4};
        SDwritedata(sds, start, nullptr, dims, v);
        SDendaccess(sds);
        SDend(sd);
    }
    std::string bytes = support::read_file(sz);
    for (const auto &d : support::descriptors(bytes))
        if (d.tag == (DFTAG_SD | 0x4000))
            support::set_be(bytes, d.offset + 12, 2, COMP_CODE_SZIP);
    support::write_bytes(sz, bytes);
    for (const char *cmd : {"dump", "stats"}) {
        run_result s = hdfutil({cmd, sz, "squeezed"});
        EXPECT_EQ(s.status, 2) << cmd;
        EXPECT_NE(s.err.find("compressed with SZIP, and this HDF4 library was built without the SZIP decoder"),
                  std::string::npos)
            << cmd << ": " << s.err;
    }
    json doc = parsed(hdfutil({"ls", "--json", sz}));
    EXPECT_EQ(doc["datasets"][0]["storage"]["compression"]["method"], "szip");
    EXPECT_EQ(doc["datasets"][0]["storage"]["compression"]["decoder_present"], false);
}

TEST(HdfutilValues, FlaggedNumberTypesAreNamedAndTheirValuesShown)
{
    values_file f;
    auto sds_line = [](const char *name, const char *type, const char *dims) {
        return support::format("%4s%-22s%10s [%s]", "", name, type, dims);
    };
    std::vector<std::string> ls = lines(clean_out({"ls", "-a", f.path}));
    ASSERT_GE(ls.size(), 4u);
    EXPECT_EQ(ls[1], sds_line("le_int8", "int8 (little-endian)", "3"));
    EXPECT_EQ(ls[2], support::format("%8s%-22s  %10s [2]", "", "le_att", "int32 (little-endian)"));
    EXPECT_EQ(ls[3], sds_line("le_float32", "float32 (little-endian)", "2"));
    // HDF4 stores a native code as the machine's own order.
    EXPECT_EQ(ls[4], sds_line("native_int16", "int16 (little-endian)", "2"));

    EXPECT_EQ(clean_out({"dump", f.path, "le_int8"}), "-1 0 127\n");
    EXPECT_EQ(clean_out({"dump", f.path, "le_float32"}), "0.0045366883 1.1754944e-38\n");
    EXPECT_EQ(clean_out({"dump", f.path, "native_int16"}), "-300 7\n");
    EXPECT_EQ(clean_out({"attrs", f.path, "le_int8"}),
              "le_att                 = [1, -2]\n# rule none\n");
    EXPECT_EQ(clean_out({"vdata", f.path, "table"}), "code\tname\tf\n[-2, 300]\t\"a\\0b\"\t0.1\n");

    json doc = json::parse(clean_out({"ls", "--json", f.path}));
    EXPECT_EQ(doc["datasets"][0]["type"], "int8 (little-endian)");
    EXPECT_EQ(doc["datasets"][0]["type_code"], DFNT_LINT8);
    doc = json::parse(clean_out({"dump", "--json", f.path, "le_int8"}));
    EXPECT_EQ(doc["values"], json({-1, 0, 127}));
    doc = json::parse(clean_out({"vdata", "--json", f.path, "table"}));
    EXPECT_EQ(doc["fields"][0]["type"], "int16 (little-endian)");
    EXPECT_EQ(doc["records"][0][0], json({-2, 300}));
}

TEST(HdfutilValues, FloatsAreTheShortestTextThatReadsBackTheSame)
{
    values_file f;
    EXPECT_EQ(clean_out({"dump", f.path, "floats"}),
              "1.7800604005220194e-307 2.2250738585072014e-308 -2.2250738585072014e-308 -0 nan inf "
              "-inf 1e+300\n");
    EXPECT_EQ(clean_out({"dump", f.path, "floats32"}), "1.1754944e-38 -0 0.0045366883\n");
    std::vector<std::string> attrs = lines(clean_out({"attrs", f.path, "floats"}));
    ASSERT_GE(attrs.size(), 2u);
    EXPECT_EQ(attrs[0], "tiny                   = 1.7800604005220194e-307");
    EXPECT_EQ(attrs[1], "small                  = [1.1754944e-38, -0, 0.0045366883]");
    std::vector<std::string> ls = lines(clean_out({"ls", "-a", f.path}));
    EXPECT_NE(std::find(ls.begin(), ls.end(),
                        support::format("%8s%-22s  %10s [1] = 1.7800604005220194e-307", "", "tiny", "float64")),
              ls.end());
}

TEST(HdfutilValues, EveryStoredCharByteIsShown)
{
    values_file f;
    std::vector<std::string> attrs = lines(clean_out({"attrs", f.path, "floats"}));
    ASSERT_GE(attrs.size(), 6u);
    EXPECT_EQ(attrs[2], "label                  = \"latitude\\0d\"");
    EXPECT_EQ(attrs[3], "bytes                  = \"\\0\\x01\\xFF\\x7F\\x80\"");
    EXPECT_EQ(attrs[4], "padded                 = \"ab\" + 2 NUL") << "trailing NUL padding counted";
    EXPECT_EQ(attrs[5], "one                    = \"\\x01\"");
    std::vector<std::string> ls = lines(clean_out({"ls", "-a", f.path}));
    EXPECT_NE(std::find(ls.begin(), ls.end(),
                        support::format("%8s%-22s  %10s [1] = \\x01", "", "one", "char8")),
              ls.end());
    // A char8 dataset's rows are texts; the UTF-8 letter stays a letter.
    EXPECT_EQ(clean_out({"dump", f.path, "text"}), "\"ab\\0c\"\n\"\\x01\xC3\xA9z\"\n");
    // In JSON each row is one text, every byte kept, a byte that is not
    // UTF-8 escaped as in every other text of the JSON output.
    const struct {
        std::vector<std::string> slab;
        json values;
    } rows[] = {
        {{}, json({std::string("ab\0c", 4), "\x01\xC3\xA9z"})},
        {{"--start", "1,1", "--count", "1,2"}, json::array({"\xC3\xA9"})},
        {{"--start", "1,1", "--count", "1,1"}, json::array({{{"text", "\\xC3"}, {"hex", "c3"}}})},
        {{"--count", "2,0"}, json({"", ""})},
    };
    for (const auto &r : rows) {
        std::vector<std::string> args{"dump", "--json", f.path, "text"};
        args.insert(args.end(), r.slab.begin(), r.slab.end());
        const json doc = json::parse(clean_out(args));
        EXPECT_EQ(doc["values"], r.values) << doc.dump();
    }

    // A row longer than one piece of output, a letter across the seam.
    const std::string row = std::string((64u << 10) - 1, 'a') + "\xC3\xA9";
    std::string path = f.dir.file("long.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    sds(sd, "row", DFNT_CHAR8, {static_cast<int32>(row.size())}, row.data());
    SDend(sd);
    EXPECT_EQ(clean_out({"dump", path, "row"}), "\"" + row + "\"\n");
    EXPECT_EQ(json::parse(clean_out({"dump", "--json", path, "row"}))["values"], row) << "rank 1: one text";
}
