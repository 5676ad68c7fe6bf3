// hdfutil dump: rows of the last dimension, slabs checked before reading,
// bounded blocks, physical values and their rule, and the sample slabs
// against their truth files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "run.h"
#include "support.h"
#include "truth.h"

using nlohmann::json;
using namespace clitest;

// Runs hdfutil dump, and in places stats and attrs, on HDF4 files and checks exit status, standard
// output and standard error. Most tests build their files in a temporary directory or take them
// from fixtures, so the expected numbers follow from the values written. A file must be closed
// through the library before the command reads it. make_swath serves the selection tests,
// add_times and utc_text the date test. Tests that need the sample files, python3 with numpy or
// the system's leap second list skip when these are absent.
TEST_F(Hdfutil, DumpPrintsRowsOfTheLastDimension)
{
    // Each case gives the arguments after the file name and the lines expected. Without --count, a
    // stride takes as many indices as fit: stride 2 over the 3 columns of temp reads columns 0 and
    // 2, so 1.5 and 3. In the last case stride 3 is larger than the dimension, yet a count of 1
    // never takes the step, so index 0 is read in each plane, giving 2 and 6.
    struct {
        std::vector<std::string> args;
        std::vector<std::string> rows;
    } cases[] = {
        {{"temp"}, {"1.5 -2.25 3", "4 5 6.125"}},
        {{"temp", "--start", "1,1", "--count", "1,2"}, {"5 6.125"}},
        {{"temp", "--start", "0,2"}, {"3", "6.125"}},
        {{"my data"}, {"7 -8 9 10"}},
        {{"cube"}, {"0 1", "2 3", "", "4 5", "6 7"}}, // a blank line between planes
        {{"t\xC3\xA9mp", "--start", "2"}, {"3 255"}},
        // Every stride-th index, from the start, as far as the count goes.
        {{"temp", "--stride", "1,2"}, {"1.5 3", "4 6.125"}},
        {{"temp", "--start", "0,1", "--stride", "1,2"}, {"-2.25", "5"}},
        {{"temp", "--stride", "2,1"}, {"1.5 -2.25 3"}},
        {{"t\xC3\xA9mp", "--start", "1", "--stride", "2"}, {"2 255"}},
        {{"cube", "--stride", "1,2,2"}, {"0", "", "4"}},
        {{"cube", "--start", "0,1,0", "--count", "2,1,1", "--stride", "1,1,3"}, {"2", "", "6"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"dump", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = hdfutil(args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(lines(r.out), c.rows) << c.args[0] << " " << c.args.size();
    }
}

TEST(HdfutilSamples, DumpAgreesWithTheTruthSlabs)
{
    SKIP_WITHOUT_SAMPLES();
    for (const std::string &path : support::truth_samples()) {
        json truth = support::truth_of(path);
        for (const json &ds : truth["datasets"]) {
            std::string name = ds["name"];
            // Names that repeat in a file (Example6) are reached by the first.
            if (ds["index"] != 0 && name == truth["datasets"][0]["name"])
                continue;
            // Each dataset is checked at two slabs whose start, count and values come from the
            // truth file. The two arrays are turned into the comma lists the options take, so [0,
            // 2] becomes 0,2.
            for (const char *slab : {"corner", "middle"}) {
                const json &s = ds["data"][slab];
                std::string start, count;
                for (std::size_t i = 0; i < s["start"].size(); ++i) {
                    start += (i ? "," : "") + std::to_string(s["start"][i].get<int>());
                    count += (i ? "," : "") + std::to_string(s["count"][i].get<int>());
                }
                run_result r = hdfutil({"dump", path, name, "--start", start, "--count", count});
                std::string what = path + " " + name + " " + slab;
                ASSERT_EQ(r.status, 0) << what << ": " << r.err;
                // Splitting at white space drops rows and blank lines, so this compares only the
                // values and their order. The layout is checked apart, by the number of lines
                // below.
                json got = json::array();
                std::istringstream in(r.out);
                for (std::string v; in >> v;)
                    got.push_back(std::stod(v));
                expect_numbers(got, s["values"], what);
                // One line per row, a blank line between planes.
                std::size_t planes = 1;
                // Writing i + 2 < size rather than i < size - 2 keeps the unsigned arithmetic from
                // wrapping at rank 1. For ranks 1 and 2 the loop does not run and planes stays 1.
                for (std::size_t i = 0; i + 2 < s["count"].size(); ++i)
                    planes *= s["count"][i].get<std::size_t>();
                // Rows are the values divided by the last count, and planes are parted by planes -
                // 1 blank lines. A count of 2,3,4 has 24 values, so 6 rows in 2 planes and 7
                // lines.
                EXPECT_EQ(lines(r.out).size(),
                          s["values"].size() / s["count"].back().get<std::size_t>() + planes - 1)
                    << what;
            }
        }
    }
}

TEST(HdfutilDump, TheWholeRequestIsCheckedBeforeAnythingIsRead)
{
    support::temp_dir dir;
    std::string file = make_datasets(dir);
    const std::string grid = "of dataset \"grid\" of " + file;
    // The dataset grid is 30000 x 100. With a stride, the case 0 + (2 - 1) x 30000 gives index
    // 30000, one past the last row, and 50 + (6 - 1) x 10 gives column 100, one past the last
    // column. The full messages are spelled out where the wording must carry the user's own
    // numbers; elsewhere a fragment is enough to tell the reason.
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
        // The last index read, start + (count - 1) x stride, must lie inside.
        {{"--count", "2,1", "--stride", "30000,1"},
         "--start 0 --count 2 --stride 30000 lies beyond dimension 0 (size 30000) " + grid},
        {{"--start", "0,50", "--count", "1,6", "--stride", "1,10"},
         "--start 50 --count 6 --stride 10 lies beyond dimension 1 (size 100) " + grid},
        {{"--count", "1,1", "--stride", "1,4294967296"}, "item 2 (4294967296) is too large"},
        {{"--stride", "0,1"}, "--stride 0,1: item 1 is 0; a stride is at least 1"},
        {{"--stride", "1,-1"}, "item 2 (-1) is negative"},
        {{"--stride", "2"}, "has rank 2: --start and --count need 2 numbers each, and so does --stride"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"dump", file, "grid"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run_result r = hdfutil(args, {sink::file, 0, true});
        std::string what = "dump grid";
        for (const auto &o : c.options)
            what += " " + o;
        // Status 2 marks a request that is refused as asked, whether it is badly written or out of
        // range.
        expect_failure(r, 2, c.says, what);
        // Empty output is what proves the check came first: a command that found the bad row only
        // on reaching it would have printed the rows before it.
        EXPECT_TRUE(r.out.empty()) << what << " wrote " << line_count(r.out) << " lines";
    }
    // A request of 2^31 x 2^31 values is refused by the dimensions, without
    // first taking a buffer for it.
    run_result r = hdfutil({"dump", file, "huge", "--count", "2147483648,2147483648"},
                           {sink::file, 0, true});
    // 2^31 x 2^31 is 2^62 values, and at 4 bytes each that is 2^64, which wraps to 0 in a 64-bit
    // size. The dimension check therefore has to come before any arithmetic on the size of the
    // slab.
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
    // The captured text can stop in the middle of a number, so it is cut at the last blank and
    // only complete values are parsed.
    std::istringstream values(huge.out.substr(0, huge.out.rfind(' ')));
    std::size_t n = 0;
    // The loop compares parsed numbers, not text, and stops at the first that differs, with its
    // position in the message.
    for (std::string v; values >> v; ++n)
        ASSERT_EQ(std::stod(v), 0.5) << "value " << n << ": " << v;
    // At 4 characters for "0.5 " a row of 2^30 values takes 4 GiB of text, so no newline can have
    // appeared in the part read. Output that waited for a complete row would never have got this
    // far.
    EXPECT_EQ(line_count(huge.out), 0u) << "a row of 2^30 values is not yet complete";
    // Status 3 is the failure to write, distinct from 1 and 2, which the other tests see for
    // missing data and bad requests.
    expect_failure(huge, 3, "cannot write the output: Broken pipe", "dump huge");

    // Rows longer than a block, and planes longer than a block, read with an
    // offset in every dimension: every value in order, one line per row.
    struct {
        // start and count are the option texts, and first and shape repeat them as numbers for the
        // index arithmetic below. dims is the size of the whole dataset, needed because an index
        // counts the values outside the slab too. The four must be changed together.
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
        // A row is the last dimension of the slab, and the number of rows is the product of the
        // others. For 2,600,1000 that is 1200 rows of 1000 values.
        const std::int64_t row = c.shape.back();
        std::int64_t rows = 1;
        for (std::size_t i = 0; i + 1 < c.shape.size(); ++i)
            rows *= c.shape[i];
        // A blank line parts the planes of a rank-3 slab.
        const std::int64_t plane_rows = c.shape.size() >= 3 ? c.shape[c.shape.size() - 2] : rows;
        // For 1200 rows in planes of 600 this expects 1200 + 1200 / 600 - 1 = 1201 lines, the
        // extra one being the blank line. At rank 2 plane_rows equals rows, so the added term is
        // 0.
        ASSERT_EQ(line_count(r.out), static_cast<std::size_t>(rows + rows / plane_rows - 1)) << what;
        // Row-major index of each value, from its position in the slab.
        std::istringstream in(r.out);
        std::string line;
        // l counts rows of values, not lines of text. The blank line before a new plane is read
        // and checked inside the same pass, so it does not advance l.
        for (std::int64_t l = 0; std::getline(in, line); ++l) {
            if (l > 0 && l % plane_rows == 0) {
                ASSERT_EQ(line, "") << what << ": after row " << l;
                ASSERT_TRUE(std::getline(in, line)) << what;
            }
            std::vector<std::int64_t> at(c.shape.size());
            // The row number is split into one index per leading dimension, the last of them
            // changing fastest, and each is moved by the slab's start. For start 1,10,3 and shape
            // 1,590,997, row 5 gives 10 + 5 % 590 = 15 and then 1 + 0 % 1 = 1. The counter i is
            // signed so that the countdown can end below 0.
            for (std::int64_t rest = l, i = static_cast<std::int64_t>(c.shape.size()) - 2; i >= 0;
                 --i) {
                at[static_cast<std::size_t>(i)] = c.first[static_cast<std::size_t>(i)] +
                                                  rest % c.shape[static_cast<std::size_t>(i)];
                rest /= c.shape[static_cast<std::size_t>(i)];
            }
            at.back() = c.first.back();
            std::int64_t index = 0;
            // Folds the indices with the dataset's own dimensions, not the slab's. Continuing the
            // example, 1,15,3 in 2 x 600 x 1000 gives (1 x 600 + 15) x 1000 + 3 = 615003 as the
            // first value of that row.
            for (std::size_t i = 0; i < at.size(); ++i)
                index = index * c.dims[i] + at[i];
            std::istringstream vals(line);
            std::int64_t k = 0;
            // The check relies on the datasets holding their own row-major index as the value, so
            // the k-th number on the line must be index + k. A block read twice, skipped or put at
            // the wrong offset shows up as a wrong number.
            for (double v; vals >> v; ++k)
                if (v != static_cast<double>(index + k))
                    GTEST_FAIL() << what << ": line " << l << " value " << k << " is " << v
                           << ", not " << index + k;
            // The loop above judges only the numbers that are there; this catches a line that ends
            // early or runs on.
            ASSERT_EQ(k, row) << what << ": line " << l;
        }
    }
}

TEST(HdfutilPhysical, DumpPhysicalPrintsTheRuleThenValuesWithMaskedAsUnderscore)
{
    fixture f;
    struct dump_case {
        std::vector<std::string> args;
        std::string out;
    };
    // Under the hdf4 rule a value is scale x (stored - offset): stored 0 gives 0.5 x (0 - 2) = -1
    // and stored 8 gives 3. Under cf it is stored x scale + offset, so the same two give 2 and 6.
    // The stored -9999 is the fill and 9 lies above valid_max 8, so both print as an underscore
    // under each rule, and under none too, where the other values stay as stored.
    const std::string hdf4_line = "# rule hdf4 scale 0.5 offset 2 fill -9999 valid_min 0 valid_max 8\n";
    for (const dump_case &c : std::vector<dump_case>{
             {{"dump", f.path, "counts", "--physical"}, hdf4_line + "_ -1 1\n3 _ 0\n"},
             {{"dump", f.path, "counts", "--physical", "--start", "1,1", "--count", "1,2"}, hdf4_line + "_ 0\n"},
             {{"dump", f.path, "counts", "--rule", "cf"},
              "# rule cf scale 0.5 offset 2 fill -9999 valid_min 0 valid_max 8\n_ 2 4\n6 _ 3\n"},
             {{"dump", f.path, "counts", "--rule", "none"},
              "# rule none fill -9999 valid_min 0 valid_max 8\n_ 0 4\n8 _ 2\n"},
             {{"dump", f.path, "zero", "--rule", "hdf4"}, "# rule hdf4 scale 0 offset 0\n0 0 0\n0 0 0\n"},
             // Without --physical, the stored values as before.
             {{"dump", f.path, "counts"}, "-9999 0 4\n8 9 2\n"},
         }) {
        clitest::run_result r = hdfutil(c.args);
        EXPECT_EQ(r.status, 0) << c.args[3] << ": " << r.err;
        // The whole output is compared, so the rule line has to come first and appear once, and it
        // must be absent when neither --physical nor --rule is given.
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
}

// The rule line shows each number in the type it is stored as: float32
// attributes and masks as float32 texts (0.01, -999.9), never widened to
// float64 (0.009999999776482582, -999.9000244140625); so do the extremes of
// stored values in stats.
TEST(HdfutilPhysical, TheRuleLineShowsNumbersInTheirStoredType)
{
    support::temp_dir dir;
    const std::string path = dir.file("float32.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    int32 dims[2] = {2, 3}, start[2] = {0, 0};
    // Only -999.9 is masked: it is the fill and also lies below the valid range of -100.7 to
    // 100.3. The other five values pass, which fixes the extremes checked at the end as -0.3 and
    // 7.
    float32 v[6] = {-999.9f, 0.1f, 2.25f, 3.5f, -0.3f, 7.0f};
    float32 scale = 0.01f, offset = 0.1f, fill = -999.9f, range[2] = {-100.7f, 100.3f};
    int32 sds = SDcreate(sd, "temps", DFNT_FLOAT32, 2, dims);
    EXPECT_EQ(SDwritedata(sds, start, nullptr, dims, v), 0);
    EXPECT_EQ(SDsetattr(sds, "scale_factor", DFNT_FLOAT32, 1, &scale), 0);
    EXPECT_EQ(SDsetattr(sds, "add_offset", DFNT_FLOAT32, 1, &offset), 0);
    EXPECT_EQ(SDsetattr(sds, "_FillValue", DFNT_FLOAT32, 1, &fill), 0);
    EXPECT_EQ(SDsetattr(sds, "valid_range", DFNT_FLOAT32, 2, range), 0);
    SDendaccess(sds);
    SDend(sd);

    // The part of the rule line that is the same for the commands below. The two numbers of
    // valid_range appear as valid_min and valid_max.
    const std::string masks = " fill -999.9 valid_min -100.7 valid_max 100.3";
    // The commands differ in the rule they name. attrs shows the hdf4 rule without being asked for
    // physical values, while stats works on stored values by default and says so, under the rule
    // none and without the leading hash sign.
    for (const auto &[args, first] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"dump", path, "temps", "--physical"}, "# rule hdf4 scale 0.01 offset 0.1" + masks},
             {{"dump", path, "temps", "--rule", "none"}, "# rule none" + masks},
             {{"attrs", path, "temps"}, "# rule hdf4 scale 0.01 offset 0.1" + masks},
             {{"stats", path, "temps"}, "rule none" + masks + " (stored values)"},
         }) {
        clitest::run_result r = hdfutil(args);
        ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
        const std::vector<std::string> l = clitest::lines(r.out);
        // std::find compares whole lines, so a number printed with more digits, or a missing
        // field, fails the test.
        EXPECT_NE(std::find(l.begin(), l.end(), first), l.end()) << args[0] << "\n" << r.out;
    }
    const std::vector<std::string> stats = clitest::lines(hdfutil({"stats", path, "temps"}).out);
    // The fill value -999.9 would be the minimum if masking were not applied to stored values as
    // well.
    EXPECT_NE(std::find(stats.begin(), stats.end(), "min -0.3"), stats.end());
    EXPECT_NE(std::find(stats.begin(), stats.end(), "max 7"), stats.end());
}

TEST(HdfutilPhysical, DumpJsonNestsTheValuesAndNamesTheRule)
{
    fixture plain;
    // The JSON values are nested as the dimensions are, two rows of three here, with null where
    // the text form has an underscore. masked counts both kinds of masking, the fill value and the
    // 9 above the valid maximum.
    json doc = quiet_parsed(hdfutil({"dump", "--json", "--physical", plain.path, "counts"}));
    EXPECT_EQ(doc["rule"], "hdf4");
    EXPECT_EQ(doc["physical"], true);
    EXPECT_EQ(doc["masked"], 2);
    EXPECT_EQ(doc["calibration"]["scale"], 0.5);
    EXPECT_EQ(doc["calibration"]["fill"], -9999.0);
    EXPECT_EQ(doc["values"], json::parse("[[null, -1.0, 1.0], [3.0, null, 0.0]]"));

    // The command forces no rule here either, yet the answer is cf, so the choice follows from the
    // file itself. The slab of two rows and one column keeps its nesting, [[2.0], [null]], and is
    // not flattened.
    fixture cf(true);
    doc = quiet_parsed(hdfutil({"dump", "--json", "--physical", cf.path, "counts", "--start", "0,1", "--count", "2,1"}));
    EXPECT_EQ(doc["rule"], "cf");
    EXPECT_EQ(doc["values"], json::parse("[[2.0], [null]]")); // 0 x 0.5 + 2; 9 is above valid_range

    // Without --physical the fill value and the 9 come out as the numbers stored, not as null, and
    // the rule key is left out altogether.
    doc = quiet_parsed(hdfutil({"dump", "--json", plain.path, "counts"}));
    EXPECT_EQ(doc["physical"], false);
    EXPECT_FALSE(doc.contains("rule"));
    EXPECT_EQ(doc["values"], json::parse("[[-9999, 0, 4], [8, 9, 2]]"));
}

TEST(HdfutilPhysical, UnusableCalibrationIsOneLineOnStandardErrorAndExitOne)
{
    fixture f;
    // The messages are compared in full, newline included, so a second line on standard error or a
    // change of wording fails the cases below.
    const std::string zero = "hdfutil: dataset \"zero\" of " + f.path +
                             ": scale_factor is 0, which would make every value the same (force a rule to read "
                             "it anyway)\n";
    const std::string words = "hdfutil: dataset \"words\" of " + f.path +
                              ": the data are char8 text, which has no physical values\n";
    struct refused_case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // The text and JSON forms must fail alike, with nothing on standard output, so that a reader
    // of the JSON never meets half a document. The char8 dataset words is refused by stats even
    // without --physical, whereas zero is refused only when physical values are asked for without
    // a forced rule.
    for (const refused_case &c : std::vector<refused_case>{
             {{"dump", f.path, "zero", "--physical"}, 1, zero},
             {{"dump", "--json", "--physical", f.path, "zero"}, 1, zero},
             {{"stats", "--physical", f.path, "zero"}, 1, zero},
             {{"stats", "--json", "--physical", f.path, "zero"}, 1, zero},
             {{"stats", f.path, "words"}, 1, words},
             {{"dump", f.path, "words", "--physical"}, 1, words},
         }) {
        clitest::run_result r = hdfutil(c.args);
        std::string label;
        for (const std::string &a : c.args)
            label += a + " ";
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(r.err, c.err) << label;
    }
    // Rule names are matched with their case. A wrong name is a mistake in the request, so the
    // status is 2, not the 1 of data that cannot be converted.
    clitest::run_result r = hdfutil({"stats", f.path, "counts", "--rule", "HDF4"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--rule"), std::string::npos) << r.err;
}

namespace {

// Datasets as a swath product files them: two of "Optical_Depth_*" in
// mod04/Data Fields, "Latitude" in mod04/Geolocation Fields and again in
// "extra", and rank-1 "flags" and "odd[1]" in no Vgroup. Each [2,2] dataset holds
// 10 x its index + 0 .. 3.
std::string make_swath(const support::temp_dir &dir)
{
    // Works in two passes over the same file: the SD interface writes the datasets, then the file
    // is opened again to add the Vgroups that refer to them. The path is returned once everything
    // is closed.
    const std::string path = dir.file("swath.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    // The order here fixes the index of each dataset, 0 to 3, with flags and odd[1] following as 4
    // and 5. The tests name datasets by these numbers, as in #1 and #3, so a new entry belongs
    // after them. The two Latitude entries share a name on purpose and differ in long_name.
    struct {
        const char *name, *long_name, *units;
    } made[] = {{"Optical_Depth_Land", "AOT at 0.55 micron for land", "none"},
                {"Optical_Depth_Ocean", "AOT at 0.55 micron for ocean", "none"},
                {"Latitude", "Geodetic Latitude", "degrees_north"},
                {"Latitude", "Geodetic Latitude (extra)", "degrees_north"}};
    std::vector<int32> refs;
    int32 dims[2] = {2, 2}, start[2] = {0, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        int32 sds = SDcreate(sd, made[i].name, DFNT_INT16, 2, dims);
        int16 v[4];
        // The values tell which dataset was read: index 3 holds 30, 31, 32 and 33, so its mean is
        // 31.5.
        for (int k = 0; k < 4; ++k)
            v[k] = static_cast<int16>(10 * i + k);
        EXPECT_EQ(SDwritedata(sds, start, nullptr, dims, v), 0);
        text_attr(sds, "long_name", made[i].long_name);
        text_attr(sds, "units", made[i].units);
        // The reference number is what a Vgroup stores to point at a dataset. It has to be taken
        // while the dataset identifier is still open, so before SDendaccess.
        refs.push_back(SDidtoref(sds));
        SDendaccess(sds);
    }
    int32 three[1] = {3}, at[1] = {0};
    int32 flags = SDcreate(sd, "flags", DFNT_UINT8, 1, three);
    uint8 fv[3] = {1, 2, 4};
    EXPECT_EQ(SDwritedata(flags, at, nullptr, three, fv), 0);
    SDendaccess(flags);
    int32 odd = SDcreate(sd, "odd[1]", DFNT_UINT8, 1, three);
    EXPECT_EQ(SDwritedata(odd, at, nullptr, three, fv), 0);
    SDendaccess(odd);
    // SDend writes out what is pending. It has to come before the Hopen below, which opens the
    // same file for writing.
    EXPECT_EQ(SDend(sd), 0);

    int32 fid = Hopen(path.c_str(), DFACC_RDWR, 0);
    Vstart(fid);
    // Vattach with -1 and "w" makes a new Vgroup. The identifier returned stays attached until the
    // loop further down detaches it.
    auto group = [&](const char *name) {
        int32 vg = Vattach(fid, -1, "w");
        Vsetname(vg, name);
        return vg;
    };
    int32 top = group("mod04"), data = group("Data Fields"), geo = group("Geolocation Fields"), extra = group("extra");
    // Nests the two field groups under mod04, giving paths such as mod04/Data
    // Fields/Optical_Depth_Land. extra is inserted nowhere and so stays at the top level, one step
    // above its dataset.
    Vinsert(top, data);
    Vinsert(top, geo);
    Vaddtagref(data, DFTAG_NDG, refs[0]);
    Vaddtagref(data, DFTAG_NDG, refs[1]);
    Vaddtagref(geo, DFTAG_NDG, refs[2]);
    Vaddtagref(extra, DFTAG_NDG, refs[3]);
    // The groups are detached before Vend, and Vend comes before Hclose, the order the library
    // needs for the groups to be written.
    for (int32 vg : {top, data, geo, extra})
        Vdetach(vg);
    Vend(fid);
    EXPECT_EQ(Hclose(fid), 0);
    return path;
}

} // namespace

// Several DATASET arguments, patterns of names and of Vgroup paths, and
// --where: each dataset chosen once, in the order asked, under a line
// naming it (with its #N where the name repeats).
TEST(HdfutilSelection, PatternsPathsAndAttributeTestsChooseTheDatasets)
{
    support::temp_dir dir;
    const std::string file = make_swath(dir);
    struct {
        std::vector<std::string> args;
        std::vector<std::string> headings; // the "# dataset" lines, in order
    } cases[] = {
        {{"Optical_Depth_Ocean", "flags"}, {"Optical_Depth_Ocean", "flags"}},
        {{"Optical_Depth_*"}, {"Optical_Depth_Land", "Optical_Depth_Ocean"}},
        {{"*_Ocean", "Optical_Depth_?cean", "#1"}, {"Optical_Depth_Ocean"}}, // each once
        {{"mod04/Data Fields/*"}, {"Optical_Depth_Land", "Optical_Depth_Ocean"}},
        {{"mod04/*/Lat*"}, {"Latitude #2"}},
        {{"*/Latitude"}, {"Latitude #3"}}, // a slash in the pattern: * stops at one
        {{"[LO]*"}, {"Optical_Depth_Land", "Optical_Depth_Ocean", "Latitude #2", "Latitude #3"}},
        {{"--where", "long_name~LATITUDE"}, {"Latitude #2", "Latitude #3"}},
        {{"--where", "long_name~latitude", "--where", "long_name~extra"}, {"Latitude #3"}},
        {{"--where", "units=none"}, {"Optical_Depth_Land", "Optical_Depth_Ocean"}},
        {{"*", "--where", "units"}, {"Optical_Depth_Land", "Optical_Depth_Ocean", "Latitude #2", "Latitude #3"}},
        {{"flags", "Optical*", "--where", "long_name~ocean"}, {"Optical_Depth_Ocean"}},
        {{"odd[1]", "odd*"}, {"odd[1]"}}, // a name the file holds is no pattern
    };
    // A heading is expected even where one dataset is left, because a pattern, a list or --where
    // was used. A single plain name, as in the first test, prints its rows without one.
    for (const auto &c : cases) {
        std::vector<std::string> args = {"dump", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = hdfutil(args);
        std::string what = "dump";
        for (const auto &a : c.args)
            what += " " + a;
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        std::vector<std::string> headings;
        // The prefix is 10 characters long, so substr(10) leaves the name and, where the name
        // repeats, its number.
        for (const std::string &l : lines(r.out))
            if (l.rfind("# dataset ", 0) == 0)
                headings.push_back(l.substr(10));
        EXPECT_EQ(headings, c.headings) << what;
    }

    // The values under each heading, a blank line between datasets; the
    // JSON lists each dataset's entry, with its index where its name repeats.
    run_result r = hdfutil({"dump", file, "Optical_Depth_Land", "#3", "flags"});
    EXPECT_EQ(r.out, "# dataset Optical_Depth_Land\n0 1\n2 3\n\n# dataset Latitude #3\n30 31\n32 33\n\n"
                     "# dataset flags\n1 2 4\n");
    json doc = parsed(hdfutil({"stats", "--json", file, "Lat*"}));
    ASSERT_EQ(doc["datasets"].size(), 2u);
    EXPECT_EQ(doc["file"], file);
    EXPECT_EQ(doc["datasets"][1]["dataset"], "Latitude");
    EXPECT_EQ(doc["datasets"][1]["index"], 3);
    EXPECT_EQ(doc["datasets"][1]["mean"], 31.5);
    doc = parsed(hdfutil({"dump", "--json", file, "Optical_Depth_Ocean", "flags"}));
    ASSERT_EQ(doc["datasets"].size(), 2u);
    EXPECT_EQ(doc["datasets"][0]["values"], json::parse("[[10, 11], [12, 13]]"));
    EXPECT_FALSE(doc["datasets"][0].contains("index"));
    EXPECT_EQ(doc["datasets"][1]["dataset"], "flags");
    EXPECT_EQ(doc["datasets"][1]["count"], json::parse("[3]"));
}

TEST(HdfutilSelection, WhatChoosesNothingOrCannotBeReadAllIsRefusedBeforeAnyOutput)
{
    support::temp_dir dir;
    const std::string file = make_swath(dir);
    struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"dump", file, "Nope*"}, 1, "no dataset of " + file + " matches the pattern \"Nope*\""},
        {{"stats", file, "flags", "mod04/*"}, 1, "matches the pattern \"mod04/*\""}, // * stops at a slash
        {{"dump", file, "Opt*", "--where", "units=K"}, 1, "matches the pattern \"Opt*\" --where units=K"},
        {{"dump", file, "--where", "no_such_attribute"}, 1, "no dataset of " + file + " passes --where"},
        {{"dump", file, "flags", "absent"}, 1, "dataset \"absent\" not found in " + file},
        {{"dump", file, ""}, 2, "an empty DATASET names no dataset"},
        {{"stats", file, "flags", ""}, 2, "an empty DATASET names no dataset"},
        {{"dump", file}, 2, "name a DATASET (NAME, #N, VGROUP/.../NAME or a pattern), or choose them with --where"},
        {{"dump", file, "--where", "=degrees"}, 2, "--where =degrees: name an attribute first"},
        // The slab of each is checked before the first is written.
        {{"dump", file, "Optical_Depth_Land", "flags", "--start", "0,0"}, 2, "dataset \"flags\" of " + file + " has rank 1"},
        {{"stats", file, "Optical*", "flags", "--per", "1"}, 2, "--per 1: dataset \"flags\" of " + file + " has rank 1"},
    };
    for (const auto &c : cases) {
        run_result r = hdfutil(c.args);
        std::string what;
        for (const auto &a : c.args)
            what += " " + a;
        expect_failure(r, c.status, c.says, what);
        // In several cases a dataset listed earlier is readable, so its rows would show here if
        // the datasets were checked and written one at a time.
        EXPECT_EQ(r.out, "") << what;
    }
}

// A command that takes a list of datasets still takes several files before
// it: the leading arguments that are HDF4 files are the files.
TEST(HdfutilSelection, LeadingHdf4FilesAreFilesAndTheRestDatasets)
{
    support::temp_dir dir;
    const std::string file = make_swath(dir);
    const std::string copy = dir.file("copy.hdf");
    std::filesystem::copy_file(file, copy);
    // Two files and two datasets stand side by side with nothing to part them. The whole list of
    // datasets applies to each file in turn, under a line naming the file.
    run_result r = hdfutil({"dump", file, copy, "flags", "Optical_Depth_Land"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> heads;
    // Keeps the file lines and dataset lines in one list, so their order against each other is
    // checked, not just their presence.
    for (const std::string &l : lines(r.out))
        if (l.rfind("==> ", 0) == 0 || l.rfind("# dataset ", 0) == 0)
            heads.push_back(l);
    EXPECT_EQ(heads, (std::vector<std::string>{"==> " + file + " <==", "# dataset flags", "# dataset Optical_Depth_Land",
                                               "==> " + copy + " <==", "# dataset flags",
                                               "# dataset Optical_Depth_Land"}));
    // A missing file after the first is a dataset's name, as before.
    expect_failure(hdfutil({"dump", file, dir.file("absent.hdf"), "flags"}), 1,
                   "dataset \"" + dir.file("absent.hdf") + "\" not found in " + file, "dump absent.hdf");
}

// dump --csv and --npy as Python's csv module and numpy read them back:
// every value with its indices (or a row of them), the stored type in its
// stored byte order, physical values as float64 with masked ones empty or NaN.
TEST(HdfutilExport, CsvAndNpyReadBackInPython)
{
    support::temp_dir dir;
    const std::string file = make_fixture(dir);
    fixture physical;
    // A little-endian int16 beside HDF4's big-endian default.
    const std::string little = dir.file("little.hdf");
    {
        int32 sd = SDstart(little.c_str(), DFACC_CREATE);
        int32 dims[1] = {3}, start[1] = {0};
        int16 v[3] = {-2, 300, 7};
        int32 sds = SDcreate(sd, "le", DFNT_LITEND | DFNT_INT16, 1, dims);
        EXPECT_EQ(SDwritedata(sds, start, nullptr, dims, v), 0);
        SDendaccess(sds);
        ASSERT_EQ(SDend(sd), 0);
    }
    // out is the name of the file to read back. Where the arguments end in --npy, the loop below
    // adds the path, since the temporary directory is not known in the table.
    struct made {
        std::string out;
        std::vector<std::string> args;
    } runs[] = {
        {"temp.csv", {"dump", "--csv", file, "temp"}},
        {"cube.csv", {"dump", "--csv", "--wide", file, "cube", "--stride", "1,1,1", "--start", "1,0,0"}},
        {"rows.csv", {"dump", "--csv", "--wide", file, "temp", "--stride", "1,2"}},
        {"counts.csv", {"dump", "--csv", "--physical", physical.path, "counts", "--count", "1,3"}},
        {"temp.npy", {"dump", file, "temp", "--npy"}},
        {"cube.npy", {"dump", file, "cube", "--stride", "1,2,1", "--npy"}},
        {"counts.npy", {"dump", "--physical", physical.path, "counts", "--npy"}},
        {"words.npy", {"dump", physical.path, "words", "--npy"}},
        {"le.npy", {"dump", little, "le", "--npy"}},
    };
    std::vector<std::string> paths;
    for (const made &m : runs) {
        const std::string out = dir.file(m.out);
        std::vector<std::string> args = m.args;
        if (args.back() == "--npy")
            args.push_back(out);
        run_result r = hdfutil(args);
        ASSERT_EQ(r.status, 0) << m.out << ": " << r.err;
        // CSV goes to standard output and is saved here by the test, while for --npy the command
        // writes the file itself and reports its path on the first line. Either way the file
        // exists before the Python script runs.
        if (m.out.size() > 4 && m.out.substr(m.out.size() - 4) == ".csv")
            support::write_bytes(out, r.out);
        else
            EXPECT_EQ(r.out.rfind("wrote " + out + "\n", 0), 0u) << r.out;
        paths.push_back(out);
    }
    const std::string text = support::python_output("tests/cli/export_read.py", paths);
    // The files are read in a single run of the script after they have all been made, so without
    // Python the commands have still been run and their status checked. The refusals further down
    // are then skipped as well.
    if (text.empty())
        GTEST_SKIP() << "no python3 with numpy";
    const json got = json::parse(text);
    // The script's answer is keyed by the full path of each file, so the short names are expanded
    // the same way as when the files were written.
    auto rows = [&](const std::string &name) { return got[dir.file(name)]["rows"]; };
    // fakeDim0 and fakeDim1 are the names the SD library gives to dimensions that were never
    // named. The default form has one line per value, with its indices before it.
    EXPECT_EQ(rows("temp.csv"), json::parse(R"([["fakeDim0", "fakeDim1", "temp"],
        ["0", "0", "1.5"], ["0", "1", "-2.25"], ["0", "2", "3"], ["1", "0", "4"], ["1", "1", "5"], ["1", "2", "6.125"]])"));
    // The wide form turns the last dimension into columns and leaves the others as index columns.
    // With --start 1,0,0 the first index column holds 1, the index in the dataset, not 0, the
    // position in the slab.
    EXPECT_EQ(rows("cube.csv")[0].size(), 4u); // two dimensions, then cube[0] and cube[1]
    EXPECT_EQ(rows("cube.csv")[0][2], "cube[0]");
    EXPECT_EQ(rows("cube.csv")[1], json::parse(R"(["1", "0", "4", "5"])"));
    EXPECT_EQ(rows("cube.csv")[2], json::parse(R"(["1", "1", "6", "7"])"));
    // The column headings keep the dataset's own indices under a stride: stride 2 yields temp[0]
    // and temp[2], not 0 and 1.
    EXPECT_EQ(rows("rows.csv"), json::parse(R"([["fakeDim0", "temp[0]", "temp[2]"], ["0", "1.5", "3"], ["1", "4", "6.125"]])"));
    // The first row of counts is stored as -9999, 0 and 4. The fill becomes an empty field, and
    // the hdf4 rule makes the others -1 and 1.
    EXPECT_EQ(rows("counts.csv"), json::parse(R"([["fakeDim0", "fakeDim1", "counts"], ["0", "0", ""], ["0", "1", "-1"], ["0", "2", "1"]])"));

    const json &t = got[dir.file("temp.npy")];
    // In numpy's notation > is big-endian and < little-endian. Stored values keep the byte order
    // of the file, so temp is >f4 while the dataset made with DFNT_LITEND further down is <i2.
    EXPECT_EQ(t["dtype"], ">f4");
    EXPECT_EQ(t["shape"], json::parse("[2, 3]"));
    EXPECT_EQ(t["values"], json::parse("[1.5, -2.25, 3.0, 4.0, 5.0, 6.125]"));
    const json &c = got[dir.file("cube.npy")];
    EXPECT_EQ(c["dtype"], ">i4");
    // Stride 2 over a dimension of size 2 reaches index 0 only, but that dimension stays in the
    // shape with length 1. The values are the first row of each plane, 0 1 and 4 5.
    EXPECT_EQ(c["shape"], json::parse("[2, 1, 2]"));
    EXPECT_EQ(c["values"], json::parse("[0, 1, 4, 5]"));
    const json &p = got[dir.file("counts.npy")];
    // Physical values are computed, so they have no stored type to keep and are written as
    // float64. The two masked ones arrive as null.
    EXPECT_EQ(p["dtype"], "<f8");
    EXPECT_EQ(p["values"], json::parse("[null, -1.0, 1.0, 3.0, null, 0.0]"));
    // Single bytes have no byte order, which numpy marks with a bar.
    EXPECT_EQ(got[dir.file("words.npy")]["dtype"], "|S1");
    EXPECT_EQ(got[dir.file("words.npy")]["values"], json::parse(R"(["a", "b", "c", "d"])"));
    EXPECT_EQ(got[dir.file("le.npy")]["dtype"], "<i2");
    EXPECT_EQ(got[dir.file("le.npy")]["values"], json::parse("[-2, 300, 7]"));

    // What cannot be written as asked is refused before anything is.
    const std::string kept = dir.file("kept.npy");
    // A file with known content stands at the output path of two refused runs, one that names two
    // datasets and one whose slab is out of range. If either opened its output before checking,
    // the content compared at the end would be gone.
    support::write_bytes(kept, "kept");
    // The second case gives the HDF4 input itself as the output path, where a write would destroy
    // the data being read. The others are combinations of options that are refused as bad
    // requests, with status 2.
    struct refused {
        std::vector<std::string> args;
        std::string says;
    } bad[] = {
        {{"dump", file, "temp", "--npy", dir.path()}, "--npy " + dir.path() + " is a directory"},
        {{"dump", file, "temp", "--npy", file}, "is an HDF4 file, which the .npy file would replace"},
        {{"dump", file, "temp", "cube", "--npy", kept}, "--npy writes one dataset"},
        {{"dump", file, "t*", "--csv"}, "--csv writes one dataset"},
        {{"dump", file, "temp", "--wide"}, "--wide requires --csv"},
        {{"dump", file, "temp", "--csv", "--json"}, "--json excludes --csv"},
        {{"dump", file, "temp", "--count", "3,1", "--npy", kept}, "lies beyond dimension 0"},
    };
    for (const refused &b : bad) {
        std::string what;
        for (const auto &a : b.args)
            what += " " + a;
        expect_failure(hdfutil(b.args), 2, b.says, what);
    }
    EXPECT_EQ(support::read_file(kept), "kept");
}

namespace {

// One dataset of float64 values with a units attribute (and a long name
// and fill value when given).
void add_times(const std::string &path, const char *name, const std::vector<double> &v, const std::string &units,
               const std::string &long_name = "")
{
    // DFACC_CREATE would wipe an existing file, so only the first call for a path uses it and
    // later calls add a dataset to what is there.
    int32 sd = SDstart(path.c_str(), access(path.c_str(), F_OK) == 0 ? DFACC_WRITE : DFACC_CREATE);
    // An ASSERT returns from this helper only, not from the test that called it, and needs a
    // function that returns void.
    ASSERT_NE(sd, -1);
    int32 dims[1] = {static_cast<int32>(v.size())}, start[1] = {0};
    int32 sds = SDcreate(sd, name, DFNT_FLOAT64, 1, dims);
    // SDwritedata takes a pointer to data that is not const, even though it only reads them.
    EXPECT_EQ(SDwritedata(sds, start, nullptr, dims, const_cast<double *>(v.data())), 0);
    text_attr(sds, "units", units);
    if (!long_name.empty())
        text_attr(sds, "long_name", long_name);
    // The fill value is set on each dataset made here, not on request, so an element of -999
    // prints as masked in whichever dataset it stands.
    double fill = -999;
    SDsetattr(sds, "_FillValue", DFNT_FLOAT64, 1, &fill);
    SDendaccess(sds);
    SDend(sd);
}

// Formats Unix seconds as a UTC date. Unix time has no number for a leap second, so gmtime_r never
// yields it; the caller passes the text of the seconds instead. For the last second of a June day,
// 60.5 gives 23:59:60.5 in the same minute.
std::string utc_text(std::int64_t unix_seconds, const char *seconds = nullptr)
{
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:", &tm);
    return std::string(buf) + (seconds ? std::string(seconds) : support::format("%02d", tm.tm_sec)) + "Z";
}

} // namespace

// dump --dates: MODIS's TAI seconds since 1993 through every leap second
// of the system's own IERS list (tzdata's leap-seconds.list, read here),
// CF units in other units and zones, masked values, and the JSON that
// carries the numbers beside their dates.
TEST(HdfutilDates, TimesAreDatesInUtcWithTheLeapSecondsOfTai)
{
    std::ifstream list("/usr/share/zoneinfo/leap-seconds.list");
    if (!list)
        GTEST_SKIP() << "no /usr/share/zoneinfo/leap-seconds.list (Debian's tzdata)";
    support::temp_dir dir;
    const std::string path = dir.file("times.hdf");
    // Each leap second since 1993: the second before it, the second itself
    // and the one after, as TAI seconds since 1993-01-01T00:00:00Z.
    std::vector<double> tai = {0, -999};
    // want runs parallel to tai, one text for each number, and the two must grow together. The
    // first pair is the epoch itself, the second the fill value that add_times sets.
    std::vector<std::string> want = {"1993-01-01T00:00:00Z", "_"};
    // The TAI - UTC offset in force up to the entry being read. It is taken from the line before,
    // because a leap second is inserted under the old offset.
    int before = 0;
    for (std::string line; std::getline(list, line);) {
        long long ntp = 0;
        int offset = 0;
        // Data lines hold an NTP time in seconds and the TAI - UTC offset that starts then.
        // Comments, empty lines and lines without both numbers are passed over.
        if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%lld %d", &ntp, &offset) != 2)
            continue;
        const std::int64_t from = ntp - 2208988800LL; // 1900 to 1970
        // 725846400 is 1993-01-01T00:00:00Z in Unix time. Earlier entries add no cases but still
        // update before, so it is 27 when the first entry after the epoch is reached.
        if (from > 725846400) {
            // TAI - UTC was 27 at the epoch, so before - 27 is the number of leap seconds already
            // counted. For the entry of 1 July 1993, 181 days on, last is 181 x 86400 - 1 + 0 =
            // 15638399, which is 23:59:59. Adding 1.5 lands inside the leap second, at 23:59:60.5,
            // and adding 2 lands on midnight.
            const double last = static_cast<double>(from - 1 - 725846400 + (before - 27));
            tai.insert(tai.end(), {last + 0.25, last + 1.5, last + 2});
            want.insert(want.end(), {utc_text(from - 1, "59.25"), utc_text(from - 1, "60.5"), utc_text(from)});
        }
        before = offset;
    }
    // Ten leap seconds were inserted from 1993 to 2017, with three cases each after the two fixed
    // ones. This stops the test from passing on a list that was not parsed.
    ASSERT_GE(tai.size(), 2u + 3 * 10) << "leap seconds since 1993";
    // The units are written loosely, with single-digit month and day and a trailing 0, and the
    // command must still print the clean form of the epoch. TAI is named in the long name only,
    // which is what sets this dataset apart from plain below.
    add_times(path, "Scan_Start_Time", tai, "Seconds since 1993-1-1 00:00:00.0 0", "TAI Time at Start of Scan");
    add_times(path, "days", {0, 1.5, 366, -1}, "days since 2000-01-01");
    // 06:00 in a zone six hours ahead is midnight UTC, so 0 minutes is 1970-01-01T00:00:00Z and 90
    // minutes is 01:30.
    add_times(path, "zoned", {0, 90}, "minutes since 1970-01-01T06:00:00+06:00");
    add_times(path, "plain", {1e8}, "seconds since 1993-01-01 00:00:00"); // no TAI named: plain arithmetic
    add_times(path, "temp", {1}, "K");
    add_times(path, "odd", {1}, "seconds since yesterday");

    run_result r = hdfutil({"dump", "--dates", path, "Scan_Start_Time"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = lines(r.out);
    // A rank-1 dataset is a single row, so the output is one line naming the time scale and one
    // line with the dates.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "# seconds since 1993-01-01T00:00:00Z, TAI (leap seconds counted)");
    std::istringstream row(got[1]);
    // A date that is missing leaves d empty and so fails against its expected text.
    for (const std::string &w : want) {
        std::string d;
        row >> d;
        EXPECT_EQ(d, w);
    }
    // dates holds the whole output row as one string, compared with the second line after the
    // heading. For days, 366 reaches 2001-01-01 because 2000 is a leap year, and -1 goes back
    // before the epoch. plain adds its 100000000 seconds to the epoch with no leap seconds.
    const struct {
        const char *dataset;
        std::vector<std::string> dates;
    } cf[] = {
        {"days", {"2000-01-01T00:00:00Z 2000-01-02T12:00:00Z 2001-01-01T00:00:00Z 1999-12-31T00:00:00Z"}},
        {"zoned", {"1970-01-01T00:00:00Z 1970-01-01T01:30:00Z"}},
        {"plain", {utc_text(725846400 + 100000000)}},
    };
    for (const auto &c : cf) {
        run_result t = hdfutil({"dump", "--dates", path, c.dataset});
        ASSERT_EQ(t.status, 0) << c.dataset << ": " << t.err;
        EXPECT_EQ(lines(t.out).at(1), c.dates[0]) << c.dataset;
    }
    // The first two elements are the epoch and the fill value. The masked one has to be null in
    // both arrays, so that values and dates stay in step.
    json doc = parsed(hdfutil({"dump", "--json", "--dates", path, "Scan_Start_Time", "--count", "2"}));
    EXPECT_EQ(doc["values"], json::parse("[0.0, null]"));
    EXPECT_EQ(doc["dates"], json::parse(R"(["1993-01-01T00:00:00Z", null])"));
    EXPECT_EQ(doc["time"]["scale"], "TAI");
    EXPECT_EQ(parsed(hdfutil({"dump", "--json", "--dates", path, "days"}))["time"]["scale"], "UTC");

    // Units that are no time at all and units that look like a time but have no readable epoch
    // give different messages, both with status 2, since dates were asked for where none can be
    // given.
    expect_failure(hdfutil({"dump", "--dates", path, "temp"}), 2,
                   "--dates: dataset \"temp\" of " + path + " has units \"K\", not a time", "temp");
    expect_failure(hdfutil({"dump", "--dates", path, "odd"}), 2,
                   "dataset \"odd\" of " + path + ": its units \"seconds since yesterday\" give no date", "odd");
    expect_failure(hdfutil({"dump", "--dates", "--csv", path, "days"}), 2, "excludes", "--dates --csv");
}
