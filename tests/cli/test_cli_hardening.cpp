// hdfutil against hostile input and broken output: crafted and byte-edited
// HDF4 files, requests that do not fit the data, paths that are no stored
// file, names that would break a message line, and standard output that
// fails. Each fixture is written here with raw HDF4 and, where a header has
// to lie, edited byte by byte afterwards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "run.h"
#include "support.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using namespace clitest;

// Counts newlines, so text after the last newline is not a line. The streaming test relies on this
// when it expects 0 lines from an unfinished row.
std::size_t line_count(const std::string &text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A failure as the tool promises it: the status, one line on standard error
// beginning "hdfutil: " and saying `says`, and nothing of the C++ runtime.
void expect_failure(const run_result &r, int status, const std::string &says,
                    const std::string &what)
{
    EXPECT_EQ(r.status, status) << what << ": " << r.err;
    // Searching backwards from position 0 can only match at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(r.err.rfind("hdfutil: ", 0), 0u) << what << ": " << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(line_count(r.err), 1u) << what << ": " << r.err;
    // These fragments would show that an exception or library text leaked into the message in
    // place of the tool's own words.
    for (const char *runtime : {"bad_alloc", "vector::", "type_error", "-E-"})
        EXPECT_EQ(r.err.find(runtime), std::string::npos) << what << ": " << r.err;
}

// ---- fixtures --------------------------------------------------------------

void text_attr(int32 id, const std::string &name, const std::string &text)
{
    // The length leaves out a terminating NUL, so the attribute holds just the characters given. A
    // failed assertion returns from this helper only; the calling test goes on.
    ASSERT_EQ(SDsetattr(id, name.c_str(), DFNT_CHAR8, static_cast<int32>(text.size()),
                        text.data()),
              0);
}

// Datasets: "grid" int16 [30000,100] of known values in its first rows,
// "huge" float32 [2^30,2^30] never written (its values are the fill value),
// and two float64 datasets whose rows or planes exceed one read block.
std::string make_datasets(const support::temp_dir &dir)
{
    // The helper returns a value, and GoogleTest's ASSERT macros need a void function, so its
    // checks are EXPECTs.
    std::string path = dir.file("datasets.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    EXPECT_NE(sd, support::hdf_fail);
    auto create = [&](const char *name, int32 type, std::vector<int32> dims) {
        int32 id = SDcreate(sd, name, type, static_cast<int32>(dims.size()), dims.data());
        EXPECT_NE(id, support::hdf_fail) << name;
        return id;
    };
    // Writes from the origin without a stride and then ends access to the dataset, so an id passed
    // in here must not be used again.
    auto write = [](int32 id, std::vector<int32> count, void *data) {
        std::vector<int32> start(count.size(), 0);
        EXPECT_EQ(SDwritedata(id, start.data(), nullptr, count.data(), data), 0);
        SDendaccess(id);
    };

    int32 grid = create("grid", DFNT_INT16, {30000, 100});
    // 300 values fill three rows of 100; the remaining rows of the dataset are never written.
    std::vector<int16> rows(300);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int16>(i);
    write(grid, {3, 100}, rows.data());

    // 2^30 in each dimension fits an int32, while the product, 2^60 values, can be neither stored
    // nor buffered. Nothing is written, so the file stays small.
    int32 huge = create("huge", DFNT_FLOAT32, {1 << 30, 1 << 30});
    // 0.5 has an exact binary form and a short decimal one, so the values read back can be
    // compared without a tolerance.
    float32 fill = 0.5f;
    SDsetfillvalue(huge, &fill);
    SDendaccess(huge);

    // 2 rows of 524,291 doubles: one row is more than a 4 MiB block.
    std::vector<float64> wide(2 * 524291);
    // Each value equals its own row-major index, so a reader that skips, repeats or reorders a
    // block shows up at the first wrong number. 524,291 doubles are 4,194,328 bytes, three doubles
    // more than 4 MiB.
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<float64>(i);
    write(create("wide", DFNT_FLOAT64, {2, 524291}), {2, 524291}, wide.data());

    // 2 planes of 600 x 1000 doubles: a plane is more than a block, a row not.
    std::vector<float64> planes(2 * 600 * 1000);
    // The numbering continues across planes. A plane takes 4,800,000 bytes and a row 8,000, so
    // blocks have to be cut between the rows of a plane.
    for (std::size_t i = 0; i < planes.size(); ++i)
        planes[i] = static_cast<float64>(i);
    write(create("planes", DFNT_FLOAT64, {2, 600, 1000}), {2, 600, 1000}, planes.data());
    SDend(sd);
    return path;
}

// A Vdata "table" of 100,000 records {int32 id, int32 vec[4]}: 2 MB, more
// than one read block.
constexpr int32 table_records = 100000;

// Writes the Vdata and a file description into one file, so the same fixture serves the vdata and
// desc commands. The number of records can be lowered where size does not matter.
std::string make_vdata_file(const std::string &path, int32 records = table_records)
{
    int32 file = Hopen(path.c_str(), DFACC_CREATE, 0);
    EXPECT_NE(file, support::hdf_fail);
    Vstart(file);
    // A reference of -1 creates a new Vdata. Its fields must be defined, and then chosen with
    // VSsetfields, before records can be written.
    int32 vd = VSattach(file, -1, "w");
    VSsetname(vd, "table");
    VSfdefine(vd, "id", DFNT_INT32, 1);
    VSfdefine(vd, "vec", DFNT_INT32, 4);
    VSsetfields(vd, "id,vec");
    // The records lie one after another, five integers each: record 3 is 30, then 31, 32, 33, 34.
    // A printed value thus tells both its record and its place in it.
    std::vector<int32> values;
    for (int32 r = 0; r < records; ++r)
        for (int32 k = 0; k < 5; ++k)
            values.push_back(r * 10 + k);
    EXPECT_EQ(VSwrite(vd, reinterpret_cast<uint8 *>(values.data()), records, FULL_INTERLACE),
              records);
    // The order matters: the Vdata is detached before the Vdata interface is ended, and the file
    // is closed last.
    VSdetach(vd);
    Vend(file);
    const char *desc = "a description";
    DFANaddfds(file, const_cast<char *>(desc), static_cast<int32>(std::strlen(desc)));
    Hclose(file);
    return path;
}

} // namespace

// ---- output errors --------------------------------------------------------

TEST(HdfutilOutput, AFailedWriteExitsThreeWithOneLine)
{
    support::temp_dir dir;
    // Three records are enough, because the sinks are meant to fail even for very short output.
    std::string vdata = make_vdata_file(dir.file("table.hdf"), 3);
    std::string sets = dir.file("sets.hdf");
    int32 sd = SDstart(sets.c_str(), DFACC_CREATE);
    int32 d[1] = {3}, s[1] = {0};
    int32 id = SDcreate(sd, "v", DFNT_INT32, 1, d);
    int32 v[3] = {1, 2, 3};
    SDwritedata(id, s, nullptr, d, v);
    // The attribute and the metadata object give attrs and meta something to print; without output
    // there would be no write to fail.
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
    };
    // A full device accepts the open and fails when data is written; a closed output fails because
    // there is no descriptor to write to. Both must lead to the same status and message, for
    // --help as well.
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

// ---- dump ------------------------------------------------------------------

TEST(HdfutilDump, TheWholeRequestIsCheckedBeforeAnythingIsRead)
{
    support::temp_dir dir;
    std::string file = make_datasets(dir);
    const std::string grid = "of dataset \"grid\" of " + file;
    // Each message has to quote the numbers as the user typed them and to count items from 1,
    // while dimensions are counted from 0. A start of 29999 with a count of 2 ends at 30001, one
    // past the size of 30000.
    struct {
        std::vector<std::string> options;
        std::string says;
    } cases[] = {
        // One row past the end is refused whole, in the user's numbers.
        {{"--count", "30001,100"}, "--start 0 --count 30001 lies beyond dimension 0 (size 30000) " + grid},
        {{"--start", "29999,0", "--count", "2,100"},
         "--start 29999 --count 2 lies beyond dimension 0 (size 30000) " + grid},
        {{"--start", "0,100", "--count", "1,1"}, "--start 100 --count 1 lies beyond dimension 1 (size 100) " + grid},
        {{"--start", "30001,0"}, "--start 30001 lies beyond dimension 0 (size 30000) " + grid},
        {{"--count", "-1,100"}, "--count -1,100: item 1 (-1) is negative"},
        {{"--count", "1,-100"}, "--count 1,-100: item 2 (-100) is negative"},
        {{"--start", "0,-1"}, "--start 0,-1: item 2 (-1) is negative"},
        {{"--start", "0,,0"}, "--start 0,,0: item 2 is empty"},
        {{"--start", "0,0,"}, "item 3 is empty"},
        {{"--start", ""}, "item 1 is empty"},
        {{"--count", "1,2x"}, "item 2 (2x) is not a whole number"},
        {{"--count", "1,99999999999999999999"}, "item 2 (99999999999999999999) is too large"},
        {{"--start", "1,1", "--start", "2,2"}, "--start"},
        {{"--count", "1,1", "--count", "1,1"}, "--count"},
        {{"--start", "0"}, "has rank 2"},
        {{"--start", "0,0,0"}, "has rank 2"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"dump", file, "grid"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The run is capped in memory, so a request that was buffered before it was checked would
        // fail with a different message.
        run_result r = hdfutil(args, {sink::file, 0, true});
        std::string what = "dump grid";
        for (const auto &o : c.options)
            what += " " + o;
        expect_failure(r, 2, c.says, what);
        // Empty output shows that the refusal came before the first row and not after printing the
        // part that fits.
        EXPECT_TRUE(r.out.empty()) << what << " wrote " << line_count(r.out) << " lines";
    }
    // A request of 2^31 x 2^31 values is refused by the dimensions, without
    // first taking a buffer for it.
    run_result r = hdfutil({"dump", file, "huge", "--count", "2147483648,2147483648"},
                           {sink::file, 0, true});
    // The size named is 2^30. The requested 2^31 does not fit a signed 32-bit integer, so the
    // message also shows that the number was not wrapped on its way to the check.
    expect_failure(r, 2, "lies beyond dimension 0 (size 1073741824) of dataset \"huge\"",
                   "dump huge 2^31 x 2^31");
    EXPECT_TRUE(r.out.empty());
}

TEST(HdfutilDump, ValuesStreamThroughBoundedBlocks)
{
    support::temp_dir dir;
    std::string file = make_datasets(dir);

    // 2^60 values: the first megabyte of text arrives under a 1 GiB memory
    // cap, and the reader going away is an output error.
    run_result huge = hdfutil({"dump", file, "huge"}, {sink::pipe, 1u << 20, true});
    ASSERT_GE(huge.out.size(), 1u << 20) << huge.err;
    std::istringstream values(huge.out.substr(0, huge.out.rfind(' ')));
    std::size_t n = 0;
    for (std::string v; values >> v; ++n)
        ASSERT_EQ(std::stod(v), 0.5) << "value " << n << ": " << v;
    EXPECT_EQ(line_count(huge.out), 0u) << "a row of 2^30 values is not yet complete";
    expect_failure(huge, 3, "cannot write the output: Broken pipe", "dump huge");

    // Rows longer than a block, and planes longer than a block, read with an
    // offset in every dimension: every value in order, one line per row.
    struct {
        std::string name, start, count;
        std::vector<std::int64_t> dims, first, shape;
    } cases[] = {
        {"wide", "0,0", "2,524291", {2, 524291}, {0, 0}, {2, 524291}},
        {"wide", "1,5", "1,524286", {2, 524291}, {1, 5}, {1, 524286}},
        {"planes", "1,10,3", "1,590,997", {2, 600, 1000}, {1, 10, 3}, {1, 590, 997}},
        {"planes", "0,0,0", "2,600,1000", {2, 600, 1000}, {0, 0, 0}, {2, 600, 1000}},
    };
    for (const auto &c : cases) {
        std::string what = "dump " + c.name + " --start " + c.start + " --count " + c.count;
        run_result r = hdfutil({"dump", file, c.name, "--start", c.start, "--count", c.count},
                               {sink::file, 0, true});
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        const std::int64_t row = c.shape.back();
        std::int64_t rows = 1;
        for (std::size_t i = 0; i + 1 < c.shape.size(); ++i)
            rows *= c.shape[i];
        // A blank line parts the planes of a rank-3 slab.
        const std::int64_t plane_rows = c.shape.size() >= 3 ? c.shape[c.shape.size() - 2] : rows;
        ASSERT_EQ(line_count(r.out), static_cast<std::size_t>(rows + rows / plane_rows - 1)) << what;
        // Row-major index of each value, from its position in the slab.
        std::istringstream in(r.out);
        std::string line;
        for (std::int64_t l = 0; std::getline(in, line); ++l) {
            if (l > 0 && l % plane_rows == 0) {
                ASSERT_EQ(line, "") << what << ": after row " << l;
                ASSERT_TRUE(std::getline(in, line)) << what;
            }
            std::vector<std::int64_t> at(c.shape.size());
            for (std::int64_t rest = l, i = static_cast<std::int64_t>(c.shape.size()) - 2; i >= 0;
                 --i) {
                at[static_cast<std::size_t>(i)] = c.first[static_cast<std::size_t>(i)] +
                                                  rest % c.shape[static_cast<std::size_t>(i)];
                rest /= c.shape[static_cast<std::size_t>(i)];
            }
            at.back() = c.first.back();
            std::int64_t index = 0;
            for (std::size_t i = 0; i < at.size(); ++i)
                index = index * c.dims[i] + at[i];
            std::istringstream vals(line);
            std::int64_t k = 0;
            for (double v; vals >> v; ++k)
                if (v != static_cast<double>(index + k))
                    GTEST_FAIL() << what << ": line " << l << " value " << k << " is " << v
                           << ", not " << index + k;
            ASSERT_EQ(k, row) << what << ": line " << l;
        }
    }
}

// ---- vdata -------------------------------------------------------------------

TEST(HdfutilVdata, AHeaderWhoseClaimsDisagreeIsRefused)
{
    support::temp_dir dir;
    // The edited copies all start from this one valid file, so the changed size is the only thing
    // that can cause the refusal.
    std::string good = make_vdata_file(dir.file("table.hdf"), 3);
    // The first field ("id", one int32) claims 1 byte a record; VSread would
    // still write 4 bytes per record.
    std::string small = support::edited_vdata(good, dir.file("small_isize.hdf"), [](std::string &b, std::size_t vh) {
        // The header lists a 2-byte type for each field and then a 2-byte size for each field.
        // Skipping 2 * fields bytes from the types therefore lands on the size of the first field.
        std::size_t fields = support::get_be(b, vh + support::vh_fields, 2);
        support::set_be(b, vh + support::vh_types + 2 * fields, 2, 1);
    });
    // The second field ("vec", 4 x int32) claims 4 bytes a record, not 16.
    std::string vec = support::edited_vdata(good, dir.file("vec_isize.hdf"), [](std::string &b, std::size_t vh) {
        std::size_t fields = support::get_be(b, vh + support::vh_fields, 2);
        // Another 2 bytes on is the size of the second field.
        support::set_be(b, vh + support::vh_types + 2 * fields + 2, 2, 4);
    });
    // The second case asks only for "vec" while the damage is in "id": the whole header has to be
    // consistent, not just the chosen fields.
    struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"vdata", small, "table"}, "field \"id\" claims 1 bytes a record, but 1 values of int32 take 4, in Vdata \"table\" of " + small},
        {{"vdata", "--json", small, "table", "--fields", "vec"}, "field \"id\" claims 1 bytes"},
        {{"vdata", vec, "table"}, "field \"vec\" claims 4 bytes a record, but 4 values of int32 take 16"},
        {{"vdata", vec, "table", "--fields", "vec", "--count", "1"}, "field \"vec\" claims 4 bytes"},
    };
    for (const auto &c : cases)
        expect_failure(hdfutil(c.args), 2, c.says, c.args[1] + " " + c.args.back());
}

TEST(HdfutilVdata, RecordsStreamInBoundedBlocks)
{
    support::temp_dir dir;
    std::string file = make_vdata_file(dir.file("table.hdf"));

    // Capped in memory, with every record requested.
    run_result all = hdfutil({"vdata", file, "table"}, {sink::file, 0, true});
    ASSERT_EQ(all.status, 0) << all.err;
    std::istringstream in(all.out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "id\tvec");
    int32 r = 0;
    for (; std::getline(in, line); ++r) {
        // A field of order 1 prints as a bare number, one of higher order as a bracketed list,
        // with a tab between fields.
        std::string want = support::format("%d\t[%d, %d, %d, %d]", r * 10, r * 10 + 1,
                                           r * 10 + 2, r * 10 + 3, r * 10 + 4);
        ASSERT_EQ(line, want) << "record " << r;
    }
    // The loop ends where the output does, so only this count reveals missing records at the end.
    EXPECT_EQ(r, table_records);

    json part = json::parse(hdfutil({"vdata", "--json", file, "table", "--fields", "vec", "--start",
                                     "65530", "--count", "10"})
                                .out);
    ASSERT_EQ(part["records"].size(), 10u);
    // The last of ten records from 65530 is 65539, whose vec starts at 65539 * 10 + 1. The outer
    // brackets are the record, the inner ones its only selected field.
    EXPECT_EQ(part["records"][9], json::parse("[[655391, 655392, 655393, 655394]]"));

    // A header claiming 2^31 - 1 records: read a block at a time, under a
    // memory cap, until HDF4 has no more to give.
    std::string claims = support::edited_vdata(file, dir.file("claims.hdf"), [](std::string &b, std::size_t vh) {
        // At 20 bytes a record the claim amounts to about 43 GB, far beyond the cap, so a buffer
        // sized from the header could not be had.
        support::set_be(b, vh + support::vh_records, 4, 0x7fffffff);
    });
    run_result big = hdfutil({"vdata", claims, "table"}, {sink::file, 0, true});
    // Only the error is checked: records read before the failure may already have been printed, so
    // standard output need not be empty.
    expect_failure(big, 2, "cannot read records", "2^31 - 1 records");
}

TEST(HdfutilVdata, RangeEdgesAndFieldLists)
{
    support::temp_dir dir;
    std::string file = make_vdata_file(dir.file("table.hdf"), 3);

    // A start equal to the number of records is an empty range and no error: the heading line is
    // still printed. A start of 4, in the table below, is refused.
    run_result end = hdfutil({"vdata", file, "table", "--start", "3"});
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.out, "id\tvec\n");
    json doc = json::parse(hdfutil({"vdata", "--json", file, "table", "--start", "3"}).out);
    EXPECT_EQ(doc["records"], json::array());

    // A stray comma yields an empty field name, which is looked up like any other and not found,
    // hence status 1. Ranges that cannot be met and repeated options are usage errors with status
    // 2.
    struct {
        std::vector<std::string> options;
        int status;
        std::string says;
    } cases[] = {
        {{"--fields", "id,"}, 1, "field \"\" not found in Vdata \"table\" of " + file},
        {{"--fields", ",id"}, 1, "field \"\" not found"},
        {{"--start", "4"}, 2, "lie beyond the 3 records"},
        {{"--start", "-1"}, 2, "--start -1 is negative"},
        {{"--count", "-2"}, 2, "--count -2 is negative"},
        {{"--start", "1", "--start", "2"}, 2, "--start"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"vdata", file, "table"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run_result r = hdfutil(args);
        expect_failure(r, c.status, c.says, c.options[0] + " " + c.options.back());
        EXPECT_TRUE(r.out.empty()) << c.options[0];
    }
}

// ---- input ---------------------------------------------------------------------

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
    // Binding creates the socket's entry in the file system. Nothing listens on it, as the tool
    // should look at the kind of file and not connect.
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    // A /proc file claims to be a regular file, so its type alone does not give it away and the
    // file system it lives on has to be recognised.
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
            // vdata needs the name of a table; without one it would stop at the missing argument
            // and never look at the path.
            if (std::string(sub) == "vdata")
                args.push_back("table");
            run_result r = hdfutil(args);
            expect_failure(r, 2, "cannot open " + c.path + ": " + c.says,
                           std::string(sub) + " " + c.path);
        }
    // The FIFO and the socket stay open until every command has run against them.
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
    // The odd file is a byte-for-byte copy of a valid one, so whatever goes wrong below is due to
    // its name.
    support::write_bytes(odd, bytes);
    // The expected form is quoted, with the newline, the escape character, the quote and the
    // backslash each written as an escape. In the table, a newline in a field name is expected as
    // \x0A instead.
    std::string shown = "\"" + dir.path() + "/a\\nb\\x1B[31m\\\"q\\\\.hdf\"";
    struct {
        std::vector<std::string> args;
        int status;
        // A message ends up matching only if the whole name stays inside one pair of quotes; for
        // the missing file the closing quote is therefore cut off and put back after the suffix.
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
        // The one successful case shows that an odd name does not prevent a file from being
        // opened; its output is not examined.
        if (c.status == 0) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        expect_failure(r, c.status, c.says, c.args[0] + " " + c.args.back());
        // A raw escape character in a message could change the colours or the state of the user's
        // terminal.
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    }

    // A file name that is not UTF-8 reaches JSON escaped like any text.
    std::string latin1 = dir.file("caf\xE9.hdf");
    support::write_bytes(latin1, bytes);
    run_result r = hdfutil({"vdata", "--json", latin1, "table"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A lone E9 byte is not valid UTF-8, and the JSON library refuses to write such a string. The
    // value therefore holds a backslash, an x and two hex digits as ordinary characters.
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
    // Command names must match in full and in case: "LS" and "dumpp" are as unknown as a made-up
    // word.
    for (const std::string typed : {"frobnicate", "LS", "dumpp"}) {
        run_result r = hdfutil({typed, "x.hdf"});
        expect_failure(r, 2, "unknown command \"" + typed + "\"", typed);
        // The names are matched as one run, so changing their order or putting a new command
        // between them breaks this line.
        EXPECT_NE(r.err.find("ls, attrs, dump, desc, meta, vdata"), std::string::npos) << r.err;
    }
}

// ---- desc and meta ---------------------------------------------------------------

TEST(HdfutilDesc, AnUnreadableDescriptionIsAReadFailure)
{
    support::temp_dir dir;
    std::string good = make_vdata_file(dir.file("table.hdf"), 3);
    std::string b = support::read_file(good);
    // The description's element now points past the end of the file.
    support::descriptor fd = support::only(b, DFTAG_FD);
    // A descriptor holds tag, reference, offset and length in 2, 2, 4 and 4 bytes, so + 4 is the
    // offset. The length stays as it was.
    support::set_be(b, fd.at + 4, 4, static_cast<unsigned>(b.size() + 100000));
    std::string cut = dir.file("cut.hdf");
    support::write_bytes(cut, b);
    expect_failure(hdfutil({"desc", cut}), 2, "cannot read the file description of " + cut,
                   "desc past the end");

    std::string none = dir.file("none.hdf");
    int32 sd = SDstart(none.c_str(), DFACC_CREATE);
    SDend(sd);
    // A file without a description is a plain "not found" with status 1, kept apart from a
    // description that exists but cannot be read.
    expect_failure(hdfutil({"desc", none}), 1, "no file description in " + none, "desc none");
}

TEST(HdfutilMeta, SplitMetadataWithAMissingPartIsJoinedWithAWarning)
{
    support::temp_dir dir;
    // The text is cut in the middle of objects: FIRST opens in part 0 and closes in part 1, and so
    // on. A lost part thus leaves unbalanced lines on both sides of the gap, which the parser has
    // to get through.
    const std::string parts[] = {
        "GROUP = INVENTORYMETADATA\n  OBJECT = FIRST\n    VALUE = \"one\"\n",
        "  END_OBJECT = FIRST\n  OBJECT = SECOND\n    VALUE = \"two\"\n",
        "  END_OBJECT = SECOND\n  OBJECT = THIRD\n    VALUE = \"three\"\n",
        "  END_OBJECT = THIRD\n  OBJECT = FOURTH\n    VALUE = \"four\"\n"
        "  END_OBJECT = FOURTH\nEND_GROUP = INVENTORYMETADATA\nEND\n",
    };
    // Only parts below the highest one held can be known to be missing: late.hdf has parts 1 and
    // 2, and the warning names part 0 but says nothing of part 3.
    struct {
        std::string file;
        std::vector<int> held;
        std::string object, value, missing;
    } cases[] = {
        {"gap.hdf", {0, 1, 3}, "FOURTH", "four", "no CoreMetadata.2 in "},
        {"gap.hdf", {0, 1, 3}, "FIRST", "one", "no CoreMetadata.2 in "},
        {"late.hdf", {1, 2}, "THIRD", "three", "no CoreMetadata.0 in "},
        {"holes.hdf", {1, 3}, "FOURTH", "four", "no CoreMetadata.0, CoreMetadata.2 in "},
    };
    for (const auto &c : cases) {
        std::string path = dir.file(c.file);
        // gap.hdf serves two cases and is written by the first of them only.
        if (access(path.c_str(), F_OK) != 0) {
            int32 sd = SDstart(path.c_str(), DFACC_CREATE);
            for (int p : c.held)
                text_attr(sd, "CoreMetadata." + std::to_string(p), parts[p]);
            SDend(sd);
        }
        std::string what = c.file + " " + c.object;
        run_result r = hdfutil({"meta", path, c.object});
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.value + "\n") << what;
        // The warning must begin with exactly the missing parts followed by the path, so naming
        // one part too many fails as well.
        EXPECT_EQ(r.err.rfind("hdfutil: warning: " + c.missing + path, 0), 0u) << what << ": " << r.err;
        EXPECT_EQ(line_count(r.err), 1u) << what << ": " << r.err;

        // The split attribute is asked for by its common name, without a part number.
        run_result list = hdfutil({"meta", "--list", "--json", path, "--attr", "CoreMetadata"});
        ASSERT_EQ(list.status, 0) << what << ": " << list.err;
        EXPECT_NE(list.err.find(c.missing), std::string::npos) << what;
        EXPECT_FALSE(json::parse(list.out)["attributes"][0]["objects"].empty()) << what;
    }
    // Parts without a gap join silently, as before.
    std::string whole = dir.file("whole.hdf");
    int32 sd = SDstart(whole.c_str(), DFACC_CREATE);
    for (int p = 0; p < 4; ++p)
        text_attr(sd, "CoreMetadata." + std::to_string(p), parts[p]);
    SDend(sd);
    run_result r = hdfutil({"meta", whole, "THIRD"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "three\n");
    EXPECT_TRUE(r.err.empty()) << r.err;
}

// A damaged file's dataset of rank 34 is named on standard error with its
// rank, and the listing goes on with the rest of the file; the run ends
// with the usage status, in text and in JSON.
TEST(HdfutilLs, ARankBeyondHdf4sArraysIsNamedAndTheRestIsListed)
{
    support::temp_dir dir;
    std::string file = dir.file("deep.hdf");
    // The refused dataset is written first and a sound one added after it, so a listing that
    // stopped at the damage would lose "after".
    ASSERT_TRUE(support::add_rank_beyond_max(file, "deep", 2));
    {
        int32 sd = SDstart(file.c_str(), DFACC_RDWR);
        int32 dims[1] = {3};
        int32 sds = SDcreate(sd, "after", DFNT_INT16, 1, dims);
        ASSERT_NE(sds, -1);
        SDendaccess(sds);
        SDend(sd);
    }
    // Text and JSON treat the refused dataset differently: the text leaves it out and names it
    // only on standard error, while the JSON keeps an entry with the reason.
    run_result text = hdfutil({"ls", file});
    EXPECT_EQ(text.status, 2);
    // The dataset lines come first, as ever; the refused dataset has no
    // line there nor in the sections after them.
    EXPECT_EQ(text.out.substr(0, text.out.find("\n\n") + 1), "    after                      int16 [3]\n");
    EXPECT_EQ(text.out.find("deep"), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("rank 34"), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("\"deep\""), std::string::npos) << text.err;
    EXPECT_EQ(line_count(text.err), 1u) << text.err;

    run_result doc = hdfutil({"ls", "--json", file});
    EXPECT_EQ(doc.status, 2);
    json sets = json::parse(doc.out)["datasets"];
    // Both datasets are counted, and the refused one keeps its place ahead of the sound one.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]["name"], "deep");
    EXPECT_NE(sets[0]["error"].get<std::string>().find("rank 34"), std::string::npos);
    EXPECT_EQ(sets[1]["dims"], json::array({3}));
}
