// hdfutil's physical values as a user meets them: dump --physical,
// dump --json, stats, forced rules and refused calibrations, on a fixture
// written here with raw HDF4 and on the real products against values
// computed independently (pyhdf and numpy).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "run.h"
#include "support.h"

using nlohmann::json;

namespace {

// Hands the arguments to clitest::hdfutil and returns its result, whose status, out and err the
// tests check apart from one another.
clitest::run_result hdfutil(const std::vector<std::string> &args) { return clitest::hdfutil(args); }

// A run's JSON output, with nothing on standard error.
json quiet_parsed(const clitest::run_result &r)
{
    // A non-fatal check, because gtest's ASSERT macros only work in functions that return void.
    // Parsing therefore goes on after unexpected error text, and the caller's own checks still
    // run.
    EXPECT_EQ(r.err, "");
    return clitest::parsed(r);
}

// "counts" int16 [2, 3] = {-9999, 0, 4; 8, 9, 2} with scale_factor 0.5,
// add_offset 2, _FillValue -9999, valid_range 0..8; "zero" with
// scale_factor 0; "words" char8. A file Conventions attribute when cf.
struct fixture {
    // Must stay declared before path: members are initialised in declaration order, and path is
    // built by calling dir.file.
    support::temp_dir dir;
    std::string path = dir.file("physical.hdf");
    // Creates the datasets in the order counts, zero, words. The ls --json test finds them by
    // index 0, 1 and 2, so a new dataset belongs after these.
    explicit fixture(bool cf = false)
    {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        int32 dims[2] = {2, 3}, start[2] = {0, 0};
        // Two of the six values are masked in "counts", each for its own reason: -9999 is the fill
        // value and 9 lies above the range's upper end, 8. "zero" is written from the same array
        // but gets no fill value or range, so nothing in it is masked.
        int16 v[6] = {-9999, 0, 4, 8, 9, 2};
        // Scale and offset are chosen so that the two rules give different numbers. Under hdf4,
        // 0.5 * (4 - 2) is 1; under cf, 4 * 0.5 + 2 is 4.
        double scale = 0.5, offset = 2, zero = 0;
        int16 fill = -9999, range[2] = {0, 8};
        int32 sds = SDcreate(sd, "counts", DFNT_INT16, 2, dims);
        EXPECT_EQ(SDwritedata(sds, start, nullptr, dims, v), 0);
        EXPECT_EQ(SDsetattr(sds, "scale_factor", DFNT_FLOAT64, 1, &scale), 0);
        EXPECT_EQ(SDsetattr(sds, "add_offset", DFNT_FLOAT64, 1, &offset), 0);
        EXPECT_EQ(SDsetattr(sds, "_FillValue", DFNT_INT16, 1, &fill), 0);
        EXPECT_EQ(SDsetattr(sds, "valid_range", DFNT_INT16, 2, range), 0);
        SDendaccess(sds);
        sds = SDcreate(sd, "zero", DFNT_INT16, 2, dims);
        EXPECT_EQ(SDwritedata(sds, start, nullptr, dims, v), 0);
        EXPECT_EQ(SDsetattr(sds, "scale_factor", DFNT_FLOAT64, 1, &zero), 0);
        SDendaccess(sds);
        int32 len[1] = {4}, at[1] = {0};
        sds = SDcreate(sd, "words", DFNT_CHAR8, 1, len);
        // The length of 4 leaves out the literal's closing NUL. The cast is there because
        // SDwritedata takes a pointer to non-const data, though it only reads from it.
        EXPECT_EQ(SDwritedata(sds, at, nullptr, len, const_cast<char *>("abcd")), 0);
        SDendaccess(sds);
        if (cf)
            EXPECT_EQ(SDsetattr(sd, "Conventions", DFNT_CHAR8, 6, const_cast<char *>("CF-1.6")), 0);
        // Closing the file writes out what the library still holds, so this has to come before
        // hdfutil is run on path.
        SDend(sd);
    }
};

// Each case compares the whole of standard output, so the rule line, the spacing and the row
// breaks are all fixed here.
TEST(HdfutilPhysical, DumpPhysicalPrintsTheRuleThenValuesWithMaskedAsUnderscore)
{
    fixture f;
    struct dump_case {
        std::vector<std::string> args;
        std::string out;
    };
    // Shared by the full dump and the slab dump: the rule line describes the dataset and does not
    // change with --start and --count.
    const std::string hdf4_line = "# rule hdf4 scale 0.5 offset 2 fill -9999 valid_min 0 valid_max 8\n";
    // The slab from 1,1 with count 1,2 holds the stored 9 and 2, hence "_ 0". Naming a rule gives
    // physical values without --physical. Rule none leaves the numbers unscaled but still masks.
    // Forcing hdf4 on "zero" computes 0 * (v - 0), so even -9999 prints as 0, and the missing
    // add_offset is shown as 0.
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
    // The first value equals the fill value and also lies below the range, so it is masked. The
    // other five remain, with -0.3 the smallest and 7 the largest.
    float32 v[6] = {-999.9f, 0.1f, 2.25f, 3.5f, -0.3f, 7.0f};
    // Apart from the fill value's -999.9 these are also short decimals without an exact binary
    // form, so widening any of them to float64 would show up as extra digits in the text.
    float32 scale = 0.01f, offset = 0.1f, fill = -999.9f, range[2] = {-100.7f, 100.3f};
    int32 sds = SDcreate(sd, "temps", DFNT_FLOAT32, 2, dims);
    EXPECT_EQ(SDwritedata(sds, start, nullptr, dims, v), 0);
    EXPECT_EQ(SDsetattr(sds, "scale_factor", DFNT_FLOAT32, 1, &scale), 0);
    EXPECT_EQ(SDsetattr(sds, "add_offset", DFNT_FLOAT32, 1, &offset), 0);
    EXPECT_EQ(SDsetattr(sds, "_FillValue", DFNT_FLOAT32, 1, &fill), 0);
    EXPECT_EQ(SDsetattr(sds, "valid_range", DFNT_FLOAT32, 2, range), 0);
    SDendaccess(sds);
    SDend(sd);

    const std::string masks = " fill -999.9 valid_min -100.7 valid_max 100.3";
    // The expected text has to match one whole output line, at any position, because attrs prints
    // the attributes before its rule line. Plain stats works on stored values, so it names rule
    // none and adds the "(stored values)" mark, yet it still lists the masks.
    for (const auto &[args, first] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"dump", path, "temps", "--physical"}, "# rule hdf4 scale 0.01 offset 0.1" + masks},
             {{"dump", path, "temps", "--rule", "none"}, "# rule none" + masks},
             {{"attrs", path, "temps"}, "# rule hdf4 scale 0.01 offset 0.1" + masks},
             {{"stats", path, "temps"}, "rule none" + masks + " (stored values)"},
         }) {
        clitest::run_result r = hdfutil(args);
        // Fatal, so that a failed command ends the test here and its output is not searched for a
        // line it cannot have.
        ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
        const std::vector<std::string> l = clitest::lines(r.out);
        EXPECT_NE(std::find(l.begin(), l.end(), first), l.end()) << args[0] << "\n" << r.out;
    }
    const std::vector<std::string> stats = clitest::lines(hdfutil({"stats", path, "temps"}).out);
    // The minimum is -0.3 and not -999.9 because masked values are left out. Widened to float64 it
    // would read -0.30000001192092896.
    EXPECT_NE(std::find(stats.begin(), stats.end(), "min -0.3"), stats.end());
    EXPECT_NE(std::find(stats.begin(), stats.end(), "max 7"), stats.end());
}

TEST(HdfutilPhysical, DumpJsonNestsTheValuesAndNamesTheRule)
{
    fixture plain;
    json doc = quiet_parsed(hdfutil({"dump", "--json", "--physical", plain.path, "counts"}));
    EXPECT_EQ(doc["rule"], "hdf4");
    EXPECT_EQ(doc["physical"], true);
    // The stored -9999 and 9.
    EXPECT_EQ(doc["masked"], 2);
    EXPECT_EQ(doc["calibration"]["scale"], 0.5);
    // nlohmann compares integers and floating-point numbers by value, so this check passes whether
    // the document holds -9999 or -9999.0.
    EXPECT_EQ(doc["calibration"]["fill"], -9999.0);
    // A masked value is null in JSON, where the text output has an underscore, so the rows keep
    // their length and each value its position.
    EXPECT_EQ(doc["values"], json::parse("[[null, -1.0, 1.0], [3.0, null, 0.0]]"));

    fixture cf(true);
    // The slab is column 1 of both rows, the stored 0 and 9. The result stays nested as two rows
    // of one value and is not flattened.
    doc = quiet_parsed(hdfutil({"dump", "--json", "--physical", cf.path, "counts", "--start", "0,1", "--count", "2,1"}));
    EXPECT_EQ(doc["rule"], "cf");
    EXPECT_EQ(doc["values"], json::parse("[[2.0], [null]]")); // 0 x 0.5 + 2; 9 is above valid_range

    doc = quiet_parsed(hdfutil({"dump", "--json", plain.path, "counts"}));
    EXPECT_EQ(doc["physical"], false);
    // Uses contains because operator[] on a non-const json object would insert the missing key
    // with a null value.
    EXPECT_FALSE(doc.contains("rule"));
    EXPECT_EQ(doc["values"], json::parse("[[-9999, 0, 4], [8, 9, 2]]"));
}

TEST(HdfutilPhysical, StatsOfStoredAndPhysicalValues)
{
    fixture f;
    // Valid stored values 0, 4, 8, 2: physical -1, 1, 3, 0.
    json doc = quiet_parsed(hdfutil({"stats", "--json", "--physical", f.path, "counts"}));
    EXPECT_EQ(doc["file"], f.path); // as every command's document has it
    // Counts masked values too: 4 valid and 2 masked make 6.
    EXPECT_EQ(doc["count"], 6);
    EXPECT_EQ(doc["valid"], 4);
    EXPECT_EQ(doc["masked"], 2);
    EXPECT_EQ(doc["min"], -1.0);
    EXPECT_EQ(doc["max"], 3.0);
    // (-1 + 1 + 3 + 0) / 4; the masked values enter neither the sum nor the divisor.
    EXPECT_EQ(doc["mean"], 0.75);
    // The population form, divided by 4 and not by 3. The terms are the distances of -1, 1, 3 and
    // 0 from the mean 0.75. The comparison allows a few units in the last place, since the order
    // of the additions can change the final bits.
    EXPECT_DOUBLE_EQ(doc["std"].get<double>(), std::sqrt((1.75 * 1.75 + 0.25 * 0.25 + 2.25 * 2.25 + 0.75 * 0.75) / 4));
    EXPECT_EQ(doc["rule"], "hdf4");
    EXPECT_EQ(doc["physical"], true);

    // Without --physical the numbers are not scaled but fill and range still mask, so four values
    // remain and their mean is (0 + 4 + 8 + 2) / 4 = 3.5.
    doc = quiet_parsed(hdfutil({"stats", "--json", f.path, "counts"}));
    EXPECT_EQ(doc["rule"], "none");
    EXPECT_EQ(doc["physical"], false);
    EXPECT_EQ(doc["valid"], 4);
    EXPECT_EQ(doc["mean"], 3.5);

    clitest::run_result r = hdfutil({"stats", f.path, "counts", "--physical"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The text after the last "std " is copied from the output itself. Everything before it is
    // compared exactly, but the digits of the deviation are not; the JSON check above covers
    // those.
    EXPECT_EQ(r.out, "rule hdf4 scale 0.5 offset 2 fill -9999 valid_min 0 valid_max 8\n"
                     "count 6\nvalid 4\nmasked 2\nmin -1\nmax 3\nmean 0.75\nstd " +
                         std::string(r.out.substr(r.out.rfind("std ") + 4)));
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')).find("(stored values)"), std::string::npos);

    // A forced rule is applied even with a scale of 0. "zero" has no fill value or range, so all
    // six values count as valid and each becomes 0.
    doc = quiet_parsed(hdfutil({"stats", "--json", "--rule", "hdf4", f.path, "zero"}));
    EXPECT_EQ(doc["valid"], 6);
    EXPECT_EQ(doc["max"], 0.0);
}

TEST(HdfutilPhysical, UnusableCalibrationIsOneLineOnStandardErrorAndExitOne)
{
    fixture f;
    const std::string zero = "hdfutil: dataset \"zero\" of " + f.path +
                             ": scale_factor is 0, which would make every value the same (force a rule to read "
                             "it anyway)\n";
    // Text is refused by stats even without --physical, as it has no numbers to summarise; dump
    // refuses it here only when physical values are asked for.
    const std::string words = "hdfutil: dataset \"words\" of " + f.path +
                              ": the data are char8 text, which has no physical values\n";
    struct refused_case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Text and JSON runs must give the same message, so a refusal does not depend on the output
    // format.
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
        // Nothing may reach standard output before the refusal, so a reader of the JSON never gets
        // half a document.
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(r.err, c.err) << label;
    }
    // Rule names are case-sensitive. A bad option value exits with 2, whereas data that cannot be
    // calibrated exits with 1.
    clitest::run_result r = hdfutil({"stats", f.path, "counts", "--rule", "HDF4"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--rule"), std::string::npos) << r.err;
}

// MODIS's quality fields: int8 bit flags with valid_range 0, -1, which is
// no range. Every command that reads values reads them, masking only the
// fill value, and says once that the range masks nothing; --rule none too.
TEST(HdfutilPhysical, AReversedValidRangeMasksNothingAndIsSaidOnce)
{
    support::temp_dir dir;
    const std::string path = dir.file("qa.hdf");
    {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        int32 dims[2] = {2, 3}, start[2] = {0, 0};
        // Only the leading 0 is masked, as the fill value. If the range were applied as it stands,
        // no value could be both at least 0 and at most -1, and everything would be masked.
        int8 v[6] = {0, 16, -1, 119, -128, 23}, range[2] = {0, -1}, fill = 0;
        double one = 1, zero = 0;
        int32 sds = SDcreate(sd, "Cloud_Mask_QA", DFNT_INT8, 2, dims);
        EXPECT_EQ(SDwritedata(sds, start, nullptr, dims, v), 0);
        EXPECT_EQ(SDsetattr(sds, "valid_range", DFNT_INT8, 2, range), 0);
        EXPECT_EQ(SDsetattr(sds, "_FillValue", DFNT_INT8, 1, &fill), 0);
        EXPECT_EQ(SDsetattr(sds, "scale_factor", DFNT_FLOAT64, 1, &one), 0);
        EXPECT_EQ(SDsetattr(sds, "add_offset", DFNT_FLOAT64, 1, &zero), 0);
        SDendaccess(sds);
        ASSERT_EQ(SDend(sd), 0);
    }
    const std::string warning = "hdfutil: warning: dataset \"Cloud_Mask_QA\" of " + path +
                                ": valid_range 0, -1 is reversed: it masks nothing\n";
    // The five values left sum to 16 - 1 + 119 - 128 + 23 = 29, and 29 / 5 is 5.8. Scale 1 and
    // offset 0 change nothing, so one text serves the stored, hdf4 and none runs. It stops at "std
    // ", leaving the digits unchecked.
    const std::string stats = "count 6\nvalid 5\nmasked 1\nmin -128\nmax 119\nmean 5.8\nstd ";
    struct qa_case {
        std::vector<std::string> args;
        std::string out; // the beginning of standard output
    };
    // None of the rule lines lists valid_min or valid_max, because a reversed range is not in
    // force. The JSON case compares just the opening of the document; its point is that the
    // warning goes to standard error and leaves standard output as JSON.
    for (const qa_case &c : std::vector<qa_case>{
             {{"stats", path, "Cloud_Mask_QA"}, "rule none fill 0 (stored values)\n" + stats},
             {{"stats", path, "Cloud_Mask_QA", "--physical"}, "rule hdf4 scale 1 offset 0 fill 0\n" + stats},
             {{"stats", path, "Cloud_Mask_QA", "--rule", "none"}, "rule none fill 0\n" + stats},
             {{"dump", path, "Cloud_Mask_QA", "--physical"}, "# rule hdf4 scale 1 offset 0 fill 0\n_ 16 -1\n119 -128 23\n"},
             {{"dump", path, "Cloud_Mask_QA", "--rule", "none", "--json"}, "{\n  \"calibration\""},
         }) {
        std::string label;
        for (const std::string &a : c.args)
            label += a + " ";
        clitest::run_result r = hdfutil(c.args);
        EXPECT_EQ(r.status, 0) << label << r.err;
        // Compared as a whole, so a warning printed twice would fail as well as a missing one.
        EXPECT_EQ(r.err, warning) << label;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << label;
    }
    // The stored values need no calibration: no warning.
    clitest::run_result r = hdfutil({"dump", path, "Cloud_Mask_QA"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "0 16 -1\n119 -128 23\n");
}

// Expected numbers from pyhdf and numpy: mask = fill | outside valid_range
// (valid_min/valid_max for avhrr), physical = scale_factor * (stored -
// add_offset), population std.
TEST(HdfutilPhysicalSamples, Mod04StatsAndAvhrrDumpAgreeWithNumpy)
{
    SKIP_WITHOUT_SAMPLES();
    const std::string mod04 = support::sample_dir() + "/MOD04_L2.A2015021.0020.051.NRT.hdf";
    json doc = quiet_parsed(hdfutil({"stats", "--json", "--physical", mod04, "Optical_Depth_Land_And_Ocean"}));
    EXPECT_EQ(doc["rule"], "hdf4");
    EXPECT_EQ(doc["count"], 27405);
    EXPECT_EQ(doc["masked"], 22791);
    EXPECT_DOUBLE_EQ(doc["min"].get<double>(), 0.022000001044943929);
    EXPECT_DOUBLE_EQ(doc["max"].get<double>(), 1.3510000641690567);
    // Mean and deviation come from long sums whose last bits depend on the order of addition, so
    // they get a tolerance; the minimum and maximum are single converted values and are held to a
    // few units in the last place.
    EXPECT_NEAR(doc["mean"].get<double>(), 0.1827134893893046, 1e-12);
    EXPECT_NEAR(doc["std"].get<double>(), 0.10729673403560713, 1e-12);

    // A quality field, valid_range 0, -1: only its 16 fill values masked.
    clitest::run_result qa = hdfutil({"stats", "--json", "--physical", mod04, "Cloud_Mask_QA"});
    ASSERT_EQ(qa.status, 0) << qa.err;
    EXPECT_NE(qa.err.find("valid_range 0, -1 is reversed: it masks nothing"), std::string::npos) << qa.err;
    doc = clitest::parsed(qa);
    EXPECT_EQ(doc["count"], 27405);
    EXPECT_EQ(doc["masked"], 16);
    EXPECT_EQ(doc["min"], 16.0);
    EXPECT_EQ(doc["max"], 119.0);
    EXPECT_NEAR(doc["mean"].get<double>(), 24.65343751140969, 1e-12);
    EXPECT_NEAR(doc["std"].get<double>(), 17.986427421589383, 1e-12);

    doc = quiet_parsed(hdfutil({"dump", "--json", "--physical", mod04, "Optical_Depth_Land_And_Ocean", "--start", "66,62",
                          "--count", "1,2"}));
    EXPECT_EQ(doc["values"][0][0].get<double>(), 0.2340000111144036);
    EXPECT_EQ(doc["values"][0][1].get<double>(), 0.26600001263432205);

    doc = quiet_parsed(hdfutil({"dump", "--json", "--physical", support::sample_dir() + "/avhrr.hdf", "Data-Set-2"}));
    EXPECT_EQ(doc["rule"], "hdf4");
    EXPECT_EQ(doc["masked"], 49115);
    std::size_t valid = 0;
    for (const json &row : doc["values"])
        for (const json &v : row)
            if (!v.is_null()) {
                ++valid;
                // Fatal, so a wrong scaling stops at the first bad value and does not report
                // thousands of them.
                ASSERT_TRUE(v.get<double>() >= -1 && v.get<double>() <= 1) << v;
            }
    // Counts the non-null values independently of the reported "masked": 64800 - 49115 leaves
    // 15685.
    EXPECT_EQ(valid, 64800u - 49115u);
}

} // namespace

namespace {

// Every dataset of `ls --json` carries the calibration that applies, or
// why none can; `attrs` of a dataset ends with the same as one line.
TEST(HdfutilPhysical, LsJsonAndAttrsShowEachDatasetsCalibration)
{
    for (bool cf : {false, true}) {
        fixture f(cf);
        const std::string rule = cf ? "cf" : "hdf4";
        // Copied into a json object on purpose: operator[] returns a reference into the parsed
        // temporary, which is gone at the end of this statement.
        json sets = quiet_parsed(hdfutil({"ls", "--json", f.path}))["datasets"];
        ASSERT_EQ(sets.size(), 3u);
        const json &counts = sets[0]["calibration"];
        EXPECT_EQ(counts["rule"], rule);
        EXPECT_EQ(counts["scale"], 0.5);
        EXPECT_EQ(counts["offset"], 2.0);
        EXPECT_EQ(counts["fill"], -9999.0);
        EXPECT_EQ(counts["valid_max"], 8.0);
        EXPECT_EQ(counts["stored_type"], "int16");
        // An unusable calibration is reported as an "error" text inside the dataset's entry, and
        // the listing as a whole still succeeds without anything on standard error.
        EXPECT_NE(sets[1]["calibration"]["error"].get<std::string>().find("scale_factor"), std::string::npos)
            << sets[1]["calibration"];
        EXPECT_NE(sets[2]["calibration"]["error"].get<std::string>().find("char8"), std::string::npos)
            << sets[2]["calibration"];

        clitest::run_result text = hdfutil({"attrs", f.path, "counts"});
        ASSERT_EQ(text.status, 0) << text.err;
        // Both rules show the same numbers because they read the same attributes; they differ in
        // the formula, so only the name in this line changes.
        const std::string last = "# rule " + rule + " scale 0.5 offset 2 fill -9999 valid_min 0 valid_max 8\n";
        // Guards the subtraction below, which is unsigned and would wrap around if the output were
        // shorter than the expected line.
        ASSERT_GE(text.out.size(), last.size());
        EXPECT_EQ(text.out.substr(text.out.size() - last.size()), last) << text.out;
        EXPECT_EQ(quiet_parsed(hdfutil({"attrs", "--json", f.path, "counts"}))["calibration"]["rule"], rule);
    }
    fixture f;
    // dump --physical and stats --physical fail on this dataset, but attrs only reports the
    // problem in its closing line and exits with 0.
    clitest::run_result zero = hdfutil({"attrs", f.path, "zero"});
    EXPECT_EQ(zero.status, 0) << "the attributes themselves are readable";
    EXPECT_NE(zero.out.find("# calibration unusable: "), std::string::npos) << zero.out;
    clitest::run_result file = hdfutil({"attrs", f.path});
    EXPECT_EQ(file.out.find("# "), std::string::npos) << "file attributes have no calibration";
}

} // namespace
