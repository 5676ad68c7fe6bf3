// hdfutil refs --combine: the manifests of an archive as one reference set.
// The daily grids are written here with raw HDF4 calls; what the combined
// manifest says is checked here, and what xarray and Dask's distributed
// scheduler read through it, in a process that never loads HDF4, is
// checked against each file's own `dump --physical` and `stats --physical`
// by tests/refs/check_combine.py.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "run.h"
#include "support.h"

using nlohmann::json;
using clitest::run_result;

namespace {

namespace fs = std::filesystem;

// Comes from the build as a macro. An empty value means no suitable interpreter was found, which
// is what SKIP_WITHOUT_PYTHON tests for.
const std::string python = HDFU_PYTHON3;
const std::string check_combine = HDF_UTILS_SOURCE_DIR "/tests/refs/check_combine.py";

// Forwards to the shared runner with its default options. A test that needs other options, such as
// a full output sink, calls clitest::hdfutil itself.
run_result hdfutil(const std::vector<std::string> &args) { return clitest::hdfutil(args); }

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// One daily grid: int16 values, a fill value, HDF4's calibration and
// deflate, an attribute that differs by day and one that does not, and
// (with a date) the inventory metadata HDF-EOS writes.
struct day {
    // Drives the stored values, the place of the fill value, granule_number, LocalGranuleID and
    // the date, so days with different numbers differ in all of these, and two default days hold
    // the same content.
    int number = 1;
    int32 rows = 6, cols = 8;
    // Used for int16 only, where it is the factor handed to SDsetcal.
    float64 scale = 0.01;
    // DFNT_INT16 takes the fill, deflate and calibration path in write_day. Any other value is
    // written from a float32 buffer, so DFNT_FLOAT32 is the one alternative that fits.
    int32 type = DFNT_INT16;
    // When false, CoreMetadata.0 is left out, and the combined coordinate is expected to be the
    // file names instead of times.
    bool dated = true;
    bool extra_array = false;
};

// This is a printf format: its one %s takes the part of the date after "2021-", and write_day
// expands it into a 1024-byte buffer. A literal percent sign added here would have to be doubled.
const char *inventory = "GROUP                  = INVENTORYMETADATA\n"
                        "  GROUPTYPE            = MASTERGROUP\n"
                        "  GROUP                  = RANGEDATETIME\n"
                        "    OBJECT                 = RANGEBEGINNINGDATE\n"
                        "      NUM_VAL              = 1\n"
                        "      VALUE                = \"2021-%s\"\n"
                        "    END_OBJECT             = RANGEBEGINNINGDATE\n"
                        "    OBJECT                 = RANGEBEGINNINGTIME\n"
                        "      NUM_VAL              = 1\n"
                        "      VALUE                = \"06:15:30.500000\"\n"
                        "    END_OBJECT             = RANGEBEGINNINGTIME\n"
                        "  END_GROUP              = RANGEDATETIME\n"
                        "END_GROUP              = INVENTORYMETADATA\n"
                        "END\n";

// The date of day n of 2021, as the metadata writes it (day of year from the 10th on).
std::string date_of(int n)
{
    // The result follows "2021-", so day 5 becomes 2021-01-05 and day 12 becomes 2021-012. A run
    // of thirty days therefore puts both spellings through the date parsing.
    char text[16];
    if (n < 10)
        std::snprintf(text, sizeof text, "01-%02d", n);
    else
        std::snprintf(text, sizeof text, "%03d", n);
    return text;
}

// The same instant as numpy writes it.
std::string iso_of(int n)
{
    char text[40];
    // January's 31 days are taken off for later ones: 31 gives 01-31 and 32 gives 02-01. This
    // holds up to day 59, the end of February 2021.
    std::snprintf(text, sizeof text, "2021-%02d-%02dT06:15:30.500", n <= 31 ? 1 : 2, n <= 31 ? n : n - 31);
    return text;
}

// Returns void because ASSERT_NE needs that. A failed ASSERT_NE leaves only this function, not the
// test that called it.
void write_day(const std::string &path, const day &d)
{
    const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, support::hdf_fail) << path;
    // Serves both as the shape of the dataset and as the edge lengths of the write, so the whole
    // grid goes out in one call.
    int32 dims[2] = {d.rows, d.cols};
    const int32 s = SDcreate(sd, "sst", d.type, 2, dims);
    ASSERT_NE(s, support::hdf_fail);
    int16 fill = -999;
    std::vector<int16> v(static_cast<std::size_t>(d.rows * d.cols));
    // Each day's grid is the same ramp shifted by 10, so a chunk taken from the wrong day shows at
    // once. Element 7 of day 3 is 2000 + 30 + 7 = 2037, which the default calibration reads as
    // 0.01 * (2037 - 100) = 19.37.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16>(2000 + 10 * d.number + static_cast<int>(i));
    // The modulo keeps the index inside the grid for a day number beyond its size. In a 6 by 8
    // grid day 30 has its fill at element 30, which is row 3, column 6.
    v[static_cast<std::size_t>(d.number) % v.size()] = fill; // a fill value in a place of its own each day
    if (d.type == DFNT_INT16) {
        EXPECT_EQ(SDsetfillvalue(s, &fill), SUCCEED);
        // Compression is set before SDwritedata so that the values are stored deflated. The
        // combined array's zlib compressor is checked against this.
        comp_info c{};
        c.deflate.level = 6;
        EXPECT_EQ(SDsetcompress(s, COMP_CODE_DEFLATE, &c), SUCCEED);
        // HDF4 reads a stored value as scale * (stored - offset), while CF uses scale_factor *
        // stored + add_offset. With scale 0.01 and offset 100 the CF add_offset is -0.01 * 100 =
        // -1.0, the number the thirty-day test expects.
        EXPECT_EQ(SDsetcal(s, d.scale, 0, 100, 0, DFNT_INT16), SUCCEED);
        int32 start[2] = {0, 0};
        EXPECT_EQ(SDwritedata(s, start, nullptr, dims, v.data()), SUCCEED);
    } else {
        // The same numbers as floats, with no fill value, compression or calibration set, so the
        // -999 is an ordinary value here.
        std::vector<float32> f(v.begin(), v.end());
        int32 start[2] = {0, 0};
        EXPECT_EQ(SDwritedata(s, start, nullptr, dims, f.data()), SUCCEED);
    }
    // Differs by day, so combining has to turn it into a variable, while units below is the same
    // each day and has to stay an attribute.
    int32 number = d.number;
    EXPECT_EQ(SDsetattr(s, "granule_number", DFNT_INT32, 1, &number), SUCCEED);
    EXPECT_EQ(SDsetattr(s, "units", DFNT_CHAR8, 1, const_cast<char *>("K")), SUCCEED);
    // Access to a dataset has to end before SDend closes the file.
    SDendaccess(s);
    if (d.extra_array) {
        int32 one[1] = {3};
        const int32 e = SDcreate(sd, "extra", DFNT_INT32, 1, one);
        int32 values[3] = {1, 2, 3}, start[1] = {0};
        EXPECT_EQ(SDwritedata(e, start, nullptr, one, values), SUCCEED);
        SDendaccess(e);
    }
    if (d.dated) {
        char odl[1024];
        std::snprintf(odl, sizeof odl, inventory, date_of(d.number).c_str());
        // The length is strlen, so the terminating null is not stored as part of the text.
        EXPECT_EQ(SDsetattr(sd, "CoreMetadata.0", DFNT_CHAR8, static_cast<int32>(std::strlen(odl)), odl), SUCCEED);
    }
    const std::string id = "G" + std::to_string(d.number);
    EXPECT_EQ(SDsetattr(sd, "LocalGranuleID", DFNT_CHAR8, static_cast<int32>(id.size()), id.c_str()), SUCCEED);
    EXPECT_EQ(SDsetattr(sd, "ProductVersion", DFNT_CHAR8, 3, "6.1"), SUCCEED);
    // Closing writes out what the library still holds, so hdfutil, a separate process, can read
    // the file once write_day returns.
    EXPECT_EQ(SDend(sd), SUCCEED);
}

struct manifest {
    json refs;
    // Zarr metadata sits in the manifest as JSON text inside a JSON string, hence the second
    // parse. A missing key throws, which fails the test. Chunk entries are arrays with the url
    // first, and tests read those straight from refs.
    json meta(const std::string &key) const { return json::parse(refs.at(key).get<std::string>()); }
};

manifest load(const std::string &path) { return {json::parse(support::read_file(path)).at("refs")}; }

// Quotes one word for the shell that popen starts. The text must not contain a single quote
// itself.
std::string q(const std::string &s) { return "'" + s + "'"; }

// One array check_combine.py checks: VAR along DIM, the files it holds in
// order, and what the coordinate must be (--dates ... or --names ...).
struct checked_array {
    std::string var, dim;
    // The order matters: file i is compared with index i along dim.
    std::vector<std::string> files;
    // Goes into the command unquoted, so that the shell splits it into an option and its several
    // values.
    std::string coordinate;
};

// check_combine.py on `manifest_path`, in one process for all `arrays`,
// each file's values and statistics written by hdfutil beside it; gives
// its output, "" on failure (with the reason in the test's failure).
std::string read_back(const std::string &manifest_path, const std::vector<checked_array> &arrays,
                      const std::string &more = "")
{
    // Each file's values and statistics from one batch run each (JSON Lines, in input order).
    std::string args;
    // Numbers the arrays so that their scratch files do not overwrite each other:
    // days.json.0.list, then days.json.0.3.dump.json for the fourth file of the first array.
    int n = 0;
    for (const checked_array &a : arrays) {
        std::string list, dumps, stats;
        for (const std::string &f : a.files)
            list += f + "\n";
        const std::string list_path = manifest_path + "." + std::to_string(n) + ".list";
        support::write_bytes(list_path, list);
        for (const char *command : {"dump", "stats"}) {
            // Both commands read the same list, and records come back in input order even with two
            // jobs, so record i belongs to file i.
            run_result r = hdfutil({command, "--physical", "--json", "--files-from", list_path, "sst", "-j", "2"});
            EXPECT_EQ(r.status, 0) << r.err;
            const std::vector<std::string> records = clitest::lines(r.out);
            // Not fatal: the loop below runs over the records that did arrive, so a short batch
            // cannot index past the end.
            EXPECT_EQ(records.size(), a.files.size()) << command;
            for (std::size_t i = 0; i < records.size(); ++i) {
                const std::string path = manifest_path + "." + std::to_string(n) + "." + std::to_string(i) + "." +
                                         command + ".json";
                // Only the "result" member is passed on; the rest of the batch record is dropped.
                support::write_bytes(path, json::parse(records[i]).at("result").dump());
                (std::string(command) == "dump" ? dumps : stats) += " " + q(path);
            }
        }
        ++n;
        args += " --array " + q(a.var) + " " + q(a.dim) + " --dumps" + dumps + " --stats" + stats + " " + a.coordinate;
    }
    // Standard error is joined to standard output so that a Python traceback ends up in the
    // failure message.
    const std::string cmd = python + " " + q(check_combine) + " " + q(manifest_path) + args + " " + more + " 2>&1";
    std::string out;
    std::FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    // Reads to end of file before pclose, so the script cannot block on a full pipe. When popen
    // failed the loop does not run at all.
    for (std::size_t got; p && (got = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, got);
    // The -1 of a failed popen does not count as a normal exit below, so it is reported like a
    // failing script.
    const int status = p ? pclose(p) : -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

// A macro because GTEST_SKIP returns from the function it is expanded in, which has to be the test
// body itself. The do-while makes it a single statement.
#define SKIP_WITHOUT_PYTHON()                                                                        \
    do {                                                                                             \
        if (python.empty())                                                                          \
            GTEST_SKIP() << "Debian's python3 (with zarr, fsspec, xarray, dask) was not found";       \
    } while (0)

class Combine : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so the file names of one test do not meet those of
    // another.
    support::temp_dir dir;

    // Files a.hdf, b.hdf, ... under dir/NAME, one per day given.
    std::vector<std::string> archive(const std::string &name, const std::vector<day> &days)
    {
        fs::create_directories(dir.file(name));
        std::vector<std::string> out;
        for (std::size_t i = 0; i < days.size(); ++i) {
            // Letters follow the order of the days, so name order and day order agree, which
            // matters when a test passes the directory with -r instead of the files. One letter
            // per file limits an archive to 26 days.
            out.push_back(dir.file(name + "/" + std::string(1, static_cast<char>('a' + i)) + ".hdf"));
            write_day(out.back(), days[i]);
        }
        return out;
    }
};

} // namespace

TEST_F(Combine, ThirtyDaysAreOneArrayEqualToEachFileAndDaskAveragesThem)
{
    SKIP_WITHOUT_PYTHON();
    fs::create_directories(dir.file("archive"));
    // The manifest goes beside the archive, not into it, so the relative urls have to climb with
    // "../".
    fs::create_directories(dir.file("out"));
    std::vector<std::string> files;
    std::string dates, ids;
    for (int n = 1; n <= 30; ++n) {
        char name[32];
        // Two digits make name order equal date order: day02 sorts before day10.
        std::snprintf(name, sizeof name, "archive/day%02d.hdf", n);
        files.push_back(dir.file(name));
        day d;
        d.number = n;
        write_day(files.back(), d);
        dates += " " + iso_of(n);
        ids += (n > 1 ? "," : "") + std::string("G") + std::to_string(n);
    }
    const std::string out = dir.file("out/days.json");
    run_result r = hdfutil({"refs", "--combine", "time", "-r", dir.file("archive"), "-o", out, "-j", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared whole, so an unexpected warning on standard error fails the test too.
    EXPECT_EQ(r.err, "hdfutil: 30 files: 30 combined, 0 failed\n");

    const manifest m = load(out);
    const json zarray = m.meta("sst/.zarray");
    EXPECT_EQ(zarray.at("shape"), json({30, 6, 8}));
    // Each file is one chunk of length 1 along time, so the first number of a chunk key is the
    // file's position.
    EXPECT_EQ(zarray.at("chunks"), json({1, 6, 8}));
    EXPECT_EQ(zarray.at("compressor").at("id"), "zlib");
    EXPECT_EQ(zarray.at("fill_value"), -999);
    // Each file's chunk at its index, its url relative to the manifest.
    EXPECT_EQ(m.refs.at("sst/0.0.0")[0], "../archive/day01.hdf");
    EXPECT_EQ(m.refs.at("sst/29.0.0")[0], "../archive/day30.hdf");
    // Thirty files take indexes 0 to 29, so an entry at 30 would mean one was counted twice.
    EXPECT_FALSE(m.refs.contains("sst/30.0.0"));
    // What agrees stays the array's or the group's attribute, the
    // calibration once in its CF form; what differs is a variable over time.
    const json attrs = m.meta("sst/.zattrs");
    EXPECT_EQ(attrs.at("_ARRAY_DIMENSIONS").at(0), "time");
    EXPECT_EQ(attrs.at("units"), "K");
    EXPECT_DOUBLE_EQ(attrs.at("scale_factor").get<double>(), 0.01);
    EXPECT_DOUBLE_EQ(attrs.at("add_offset").get<double>(), -1.0);
    EXPECT_FALSE(attrs.contains("granule_number"));
    // The variable is named after the array and the attribute, and has time as its only dimension:
    // one number per file.
    EXPECT_EQ(m.meta("sst.granule_number/.zattrs").at("_ARRAY_DIMENSIONS"), json::array({"time"}));
    const json root = m.meta(".zattrs");
    EXPECT_EQ(root.at("ProductVersion"), "6.1");
    EXPECT_FALSE(root.contains("LocalGranuleID"));
    EXPECT_EQ(m.meta("time/.zattrs").at("units"), "microseconds since 1970-01-01 00:00:00");

    std::string numbers;
    for (int n = 1; n <= 30; ++n)
        numbers += (n > 1 ? "," : "") + std::to_string(n);
    const std::string report = read_back(out, {{"sst", "time", files, "--dates" + dates}},
                                         "--attribute LocalGranuleID=" + ids + " --attribute sst.granule_number=" + numbers);
    // Shows that the averaging ran on Dask's scheduler with two workers, not merely that the
    // script ended well.
    EXPECT_TRUE(has(report, "\"workers\": 2")) << report;

    // With --url-prefix the urls are the prefix and the path below the directory given.
    r = hdfutil({"refs", "--combine", "-r", dir.file("archive"), "-o", out, "--url-prefix", "s3://bucket/days"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(load(out).refs.at("sst/4.0.0")[0], "s3://bucket/days/day05.hdf");
    EXPECT_EQ(load(out).meta("sst/.zattrs").at("_ARRAY_DIMENSIONS").at(0), "granule");
}

TEST_F(Combine, AFileWhoseArraysDifferIsRefusedNamingTheFirstDifference)
{
    // Each of these departs from a default day in one field, so the reported difference can only
    // be that one.
    day other_shape, other_scale, other_type, more_arrays;
    other_shape.rows = 5;
    other_scale.scale = 0.02;
    other_type.type = DFNT_FLOAT32;
    more_arrays.extra_array = true;
    // In said, %s stands for the path of the first file, which sets what the others are compared
    // with. It is filled in once the archive exists.
    const struct {
        const char *what;
        day odd;
        std::string said;
    } cases[] = {
        {"shape", other_shape, "its array \"sst\" has shape [5,8] where %s's has [6,8]"},
        {"calibration", other_scale, "its array \"sst\" has scale_factor 0.02 where %s's has 0.01"},
        {"type", other_type, "its array \"sst\" has dtype \">f4\" where %s's has \">i2\""},
        {"arrays", more_arrays, "its array \"extra\" is not in %s"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The odd file is in the middle, so the test also sees that the files after it close up:
        // c.hdf must be at index 1, not 2.
        const std::vector<std::string> f = archive(c.what, {day{}, c.odd, day{}});
        const std::string out = dir.file(std::string(c.what) + ".json");
        run_result r = hdfutil({"refs", "--combine", f[0], f[1], f[2], "-o", out});
        // Status 2 says that some input failed. The manifest of the remaining two is still
        // written, as the checks below show.
        EXPECT_EQ(r.status, 2) << r.err;
        char said[512];
        std::snprintf(said, sizeof said, c.said.c_str(), f[0].c_str());
        EXPECT_TRUE(has(r.err, "hdfutil: " + f[1] + ": not combined: " + said)) << r.err;
        EXPECT_TRUE(has(r.err, "3 files: 2 combined, 1 failed")) << r.err;
        const manifest m = load(out);
        EXPECT_EQ(m.meta("sst/.zarray").at("shape").at(0), 2);
        EXPECT_EQ(m.refs.at("sst/1.0.0")[0], std::string(c.what) + "/c.hdf");
    }
    // A file that lacks an array the first has.
    const std::vector<std::string> f = archive("fewer", {more_arrays, day{}});
    // The reverse of the "arrays" case: here the first file has the additional array and the
    // second lacks it.
    run_result r = hdfutil({"refs", "--combine", f[0], f[1], "-o", dir.file("fewer.json")});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, f[1] + ": not combined: it has no array \"extra\", which " + f[0] + " has")) << r.err;
}

TEST_F(Combine, GroupByShapeGivesAnArrayPerShapeAlongItsOwnDimension)
{
    SKIP_WITHOUT_PYTHON();
    day small, plain1, plain2;
    small.rows = 5;
    small.number = 2;
    // All three days also carry different numbers or shapes, so the names are the only coordinate
    // left to check.
    plain1.dated = plain2.dated = small.dated = false; // no inventory: the coordinate is the file name
    plain2.number = 3;
    const std::vector<std::string> f = archive("mixed", {plain1, small, plain2});
    const std::string out = dir.file("mixed.json");
    run_result r = hdfutil({"refs", "--combine", "-r", dir.file("mixed"), "--group-by-shape", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const manifest m = load(out);
    EXPECT_EQ(m.meta("sst/.zarray").at("shape"), json({2, 6, 8}));
    // The first file's shape keeps the plain name, and the other shape gets its size as a suffix.
    EXPECT_EQ(m.meta("sst_5x8/.zarray").at("shape"), json({1, 5, 8}));
    // The grid dimensions need the suffix as well: xarray allows one length per dimension name in
    // a dataset, and the first dimension is 6 in one array and 5 in the other.
    EXPECT_EQ(m.meta("sst_5x8/.zattrs").at("_ARRAY_DIMENSIONS"),
              json({"granule_sst_5x8", "fakeDim0_5x8", "fakeDim1_5x8"}));
    EXPECT_EQ(m.refs.at("sst_5x8/0.0.0")[0], "mixed/b.hdf");
    // The files split by shape: a.hdf and c.hdf are 6 by 8 and b.hdf is 5 by 8, each group
    // numbered from 0 along its own dimension.
    EXPECT_FALSE(read_back(out, {{"sst", "granule_sst", {f[0], f[2]}, "--names a.hdf c.hdf"},
                                 {"sst_5x8", "granule_sst_5x8", {f[1]}, "--names b.hdf"}})
                     .empty());
}

TEST_F(Combine, BadInputsAreEachNamedAndTheOthersCombined)
{
    // Both files are written from the same day, so the duplicate warning expected below for f[0]
    // has to come from its path, not its content.
    const std::vector<std::string> f = archive("good", {day{}, day{}});
    const std::string text = dir.file("notes.hdf");
    support::write_bytes(text, "not HDF4 at all\n");
    // A damaged copy of a sample that makes Debian's HDF4 crash in SDstart,
    // when the samples are here and it still does.
    std::string crash;
    if (!support::sample_dir().empty()) {
        std::string bytes = support::read_file(support::sample_dir() + "/Example6.hdf");
        // Guards the index below in case the sample is shorter.
        if (bytes.size() > 2082) {
            bytes[2082] = static_cast<char>(bytes[2082] ^ 0x29);
            crash = dir.file("crash.hdf");
            support::write_bytes(crash, bytes);
            // Tried with ls first: where the damaged copy does not crash the library, the empty
            // path drops the case from the arguments and from the expected counts.
            if (!has(hdfutil({"ls", "-a", crash}).err, "HDF4 crashed while reading"))
                crash.clear();
        }
    }
    std::vector<std::string> args = {"refs", "--combine", f[0], text, f[0], f[1]};
    if (!crash.empty())
        args.insert(args.begin() + 3, crash);
    const std::string out = dir.file("out.json");
    args.insert(args.end(), {"-o", out, "-j", "2"});
    run_result r = hdfutil(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(has(r.err, "hdfutil: " + text + " is not an HDF4 file\n")) << r.err;
    EXPECT_TRUE(has(r.err, "hdfutil: warning: " + f[0] + " was given before: read once\n")) << r.err;
    if (!crash.empty())
        EXPECT_TRUE(has(r.err, "hdfutil: " + crash + ": HDF4 crashed while reading (SIG")) << r.err;
    else
        std::printf("combine: no sample copy crashes this HDF4; the crash case is left out\n");
    // The failed count is the text file plus the crash copy if used. The repeated f[0] counts
    // neither as combined nor as failed.
    EXPECT_TRUE(has(r.err, "files: 2 combined, " + std::to_string(crash.empty() ? 1 : 2) + " failed")) << r.err;
    const manifest m = load(out);
    EXPECT_EQ(m.meta("sst/.zarray").at("shape").at(0), 2);
    // The second mention of f[0] takes no index, so b.hdf comes directly after a.hdf.
    EXPECT_EQ(m.refs.at("sst/1.0.0")[0], "good/b.hdf");

    // A DIM that names a file is the first file, along the default dimension.
    r = hdfutil({"refs", "--combine", f[0], f[1], "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(load(out).meta("sst/.zarray").at("shape").at(0), 2);

    // An output that cannot be written is status 3, on standard output too.
    r = hdfutil({"refs", "--combine", f[0], f[1], "-o", dir.file("missing/out.json")});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.err, "cannot write " + dir.file("missing/out.json"))) << r.err;
    clitest::run_options full;
    // With no -o the manifest goes to standard output, which this sink makes fail.
    full.out = clitest::sink::full;
    r = clitest::hdfutil({"refs", "--combine", f[0], f[1]}, full);
    EXPECT_EQ(r.status, 3) << r.err;

    // Nothing to combine: said, and nothing written.
    support::write_bytes(dir.file("empty.list"), "");
    // The args follow "refs --combine", so "granule" in them is the dimension name given
    // explicitly.
    const struct {
        std::vector<std::string> args;
        std::string said;
    } none[] = {
        {{"--files-from", dir.file("empty.list")}, "hdfutil: no files to combine: give them, a directory with -r or "
                                                   "a list with --files-from (try hdfutil --help)\n"},
        {{"granule", text}, "hdfutil: no file could be combined, and " + dir.file("none.json") + " is not written"},
        {{"granule", f[0], "-o", dir.file("good") + "/"}, "is a directory: --combine writes one manifest, give its file name"},
        {{"granule", f[0], "--shard", "1/2"}, "--shard with --combine: a combination takes every input"},
    };
    for (const auto &c : none) {
        std::vector<std::string> a = {"refs", "--combine"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        // The directory case brings its own -o. The others get none.json, whose absence afterwards
        // shows that nothing was written.
        if (std::find(a.begin(), a.end(), "-o") == a.end())
            a.insert(a.end(), {"-o", dir.file("none.json")});
        r = hdfutil(a);
        EXPECT_EQ(r.status, 2) << c.said;
        EXPECT_TRUE(has(r.err, c.said)) << r.err;
        EXPECT_FALSE(fs::exists(dir.file("none.json"))) << c.said;
    }
}
