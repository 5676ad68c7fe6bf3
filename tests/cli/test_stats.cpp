// hdfutil stats: statistics of stored and physical values, masks, and the
// samples against numpy.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixtures.h"
#include "run.h"
#include "support.h"

using nlohmann::json;
using namespace clitest;

// The fill value and the 9 above valid_max are masked in both runs, so valid stays 4 whether or
// not the values are converted. Physical is 0.5 * (stored - 2), for example 8 gives 3.
TEST(HdfutilPhysical, StatsOfStoredAndPhysicalValues)
{
    fixture f;
    // Valid stored values 0, 4, 8, 2: physical -1, 1, 3, 0.
    json doc = quiet_parsed(hdfutil({"stats", "--json", "--physical", f.path, "counts"}));
    EXPECT_EQ(doc["file"], f.path); // as every command's document has it
    EXPECT_EQ(doc["count"], 6);
    EXPECT_EQ(doc["valid"], 4);
    EXPECT_EQ(doc["masked"], 2);
    EXPECT_EQ(doc["min"], -1.0);
    EXPECT_EQ(doc["max"], 3.0);
    EXPECT_EQ(doc["mean"], 0.75);
    // The squares are the distances of -1, 1, 3 and 0 from the mean 0.75. Dividing by 4, not 3,
    // makes this the population std.
    EXPECT_DOUBLE_EQ(doc["std"].get<double>(), std::sqrt((1.75 * 1.75 + 0.25 * 0.25 + 2.25 * 2.25 + 0.75 * 0.75) / 4));
    EXPECT_EQ(doc["rule"], "hdf4");
    EXPECT_EQ(doc["physical"], true);

    doc = quiet_parsed(hdfutil({"stats", "--json", f.path, "counts"}));
    EXPECT_EQ(doc["rule"], "none");
    EXPECT_EQ(doc["physical"], false);
    EXPECT_EQ(doc["valid"], 4);
    // The stored values average (0 + 4 + 8 + 2) / 4 = 3.5; the masked two are left out here as
    // well.
    EXPECT_EQ(doc["mean"], 3.5);

    clitest::run_result r = hdfutil({"stats", f.path, "counts", "--physical"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The digits after "std " are copied from the output itself, so this pins every line and the
    // format but not the value of std, which the JSON run above has checked.
    EXPECT_EQ(r.out, "rule hdf4 scale 0.5 offset 2 fill -9999 valid_min 0 valid_max 8\n"
                     "count 6\nvalid 4\nmasked 2\nmin -1\nmax 3\nmean 0.75\nstd " +
                         std::string(r.out.substr(r.out.rfind("std ") + 4)));
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')).find("(stored values)"), std::string::npos);

    doc = quiet_parsed(hdfutil({"stats", "--json", "--rule", "hdf4", f.path, "zero"}));
    EXPECT_EQ(doc["valid"], 6);
    EXPECT_EQ(doc["max"], 0.0);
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
        // No number is both at least 0 and at most -1, so a range applied literally would mask all
        // six values. With just the fill value 0 masked, 16, -1, 119, -128 and 23 remain: their
        // sum is 29 and their mean 29 / 5 = 5.8.
        int8 v[6] = {0, 16, -1, 119, -128, 23}, range[2] = {0, -1}, fill = 0;
        double one = 1, zero = 0;
        int32 sds = SDcreate(sd, "Cloud_Mask_QA", DFNT_INT8, 2, dims);
        EXPECT_EQ(SDwritedata(sds, start, nullptr, dims, v), 0);
        EXPECT_EQ(SDsetattr(sds, "valid_range", DFNT_INT8, 2, range), 0);
        EXPECT_EQ(SDsetattr(sds, "_FillValue", DFNT_INT8, 1, &fill), 0);
        // Scale 1 and offset 0 leave physical values equal to stored ones, so the same statistics
        // serve the runs with and without --physical below.
        EXPECT_EQ(SDsetattr(sds, "scale_factor", DFNT_FLOAT64, 1, &one), 0);
        EXPECT_EQ(SDsetattr(sds, "add_offset", DFNT_FLOAT64, 1, &zero), 0);
        SDendaccess(sds);
        // The file has to be closed before hdfutil opens it by its path, hence the inner block and
        // the ASSERT: no later check means anything if the file was not written out.
        ASSERT_EQ(SDend(sd), 0);
    }
    const std::string warning = "hdfutil: warning: dataset \"Cloud_Mask_QA\" of " + path +
                                ": valid_range 0, -1 is reversed: it masks nothing\n";
    // The text stops before the digits of std, since the cases compare just the beginning of the
    // output.
    const std::string stats = "count 6\nvalid 5\nmasked 1\nmin -128\nmax 119\nmean 5.8\nstd ";
    struct qa_case {
        std::vector<std::string> args;
        std::string out; // the beginning of standard output
    };
    // The first line tells the runs apart: "(stored values)" appears when no rule was asked for,
    // and not when --rule none was given. In the physical dump the masked value prints as _. The
    // JSON dump is checked for its opening alone, which shows that the warning did not get into
    // standard output.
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
        // Comparing the whole of standard error, not searching in it, is what proves that the
        // warning comes exactly once.
        EXPECT_EQ(r.err, warning) << label;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << label;
    }
    // The stored values need no calibration: no warning.
    clitest::run_result r = hdfutil({"dump", path, "Cloud_Mask_QA"});
    EXPECT_EQ(r.err, "");
    // Nothing is masked here, so the fill value prints as 0 where the physical dump has _.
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
    // Minimum and maximum are single converted values and must agree to a few last digits. Mean
    // and std are sums over 4614 values, whose rounding depends on the order of adding, so they
    // get a tolerance.
    EXPECT_DOUBLE_EQ(doc["min"].get<double>(), 0.022000001044943929);
    EXPECT_DOUBLE_EQ(doc["max"].get<double>(), 1.3510000641690567);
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
    // Indices into "values" count from the start of the slab: [0][0] is the dataset's element
    // 66,62 and [0][1] is 66,63.
    EXPECT_EQ(doc["values"][0][0].get<double>(), 0.2340000111144036);
    EXPECT_EQ(doc["values"][0][1].get<double>(), 0.26600001263432205);

    doc = quiet_parsed(hdfutil({"dump", "--json", "--physical", support::sample_dir() + "/avhrr.hdf", "Data-Set-2"}));
    EXPECT_EQ(doc["rule"], "hdf4");
    EXPECT_EQ(doc["masked"], 49115);
    // Masked elements are null in the JSON, so counting the others checks the values against the
    // reported "masked": 64800 - 49115 = 15685. The ASSERT ends the test at the first value out of
    // range instead of reporting thousands.
    std::size_t valid = 0;
    for (const json &row : doc["values"])
        for (const json &v : row)
            if (!v.is_null()) {
                ++valid;
                ASSERT_TRUE(v.get<double>() >= -1 && v.get<double>() <= 1) << v;
            }
    EXPECT_EQ(valid, 64800u - 49115u);
}

// A slab, every stride-th value, and one row per index of a dimension: the
// statistics of exactly those values (counts [[fill, 0, 4], [8, 9, 2]],
// valid 0 to 8).
TEST(HdfutilStats, SlabsStridesAndRowsPerIndex)
{
    fixture f;
    struct expected {
        long long count, valid;
        double min, max, mean;
        std::vector<double> valid_values; // for the population std
    };
    // Masked is derived as count - valid, so a table row cannot contradict itself. The std is
    // worked out from the listed valid values: 0, 4, 2 with mean 2 give sqrt(8 / 3).
    auto check = [](const json &got, const expected &e, const std::string &what) {
        EXPECT_EQ(got["count"], e.count) << what;
        EXPECT_EQ(got["valid"], e.valid) << what;
        EXPECT_EQ(got["masked"], e.count - e.valid) << what;
        EXPECT_EQ(got["min"], e.min) << what;
        EXPECT_EQ(got["max"], e.max) << what;
        EXPECT_DOUBLE_EQ(got["mean"].get<double>(), e.mean) << what;
        double ss = 0;
        for (double v : e.valid_values)
            ss += (v - e.mean) * (v - e.mean);
        EXPECT_NEAR(got["std"].get<double>(), std::sqrt(ss / e.valid_values.size()), 1e-12) << what;
    };
    // Count is the number of values taken along a dimension, not the span they cover. The first
    // row picks 0, 4, 9, 2 and loses the 9. Stride 1,2 picks columns 0 and 2: fill, 4, 8, 2, with
    // mean 14 / 3. Started at column 1, the same stride has no room for a second column and leaves
    // 0 and 9, one of them valid.
    struct whole_case {
        std::vector<std::string> options;
        expected e;
    } wholes[] = {
        {{"--start", "0,1", "--count", "2,2"}, {4, 3, 0, 4, 2, {0, 4, 2}}},
        {{"--stride", "1,2"}, {4, 3, 2, 8, 14.0 / 3, {4, 8, 2}}},
        {{"--start", "0,1", "--stride", "1,2"}, {2, 1, 0, 0, 0, {0}}},
        {{"--start", "1,0", "--count", "1,2", "--stride", "1,2"}, {2, 2, 2, 8, 5, {8, 2}}},
    };
    for (const auto &c : wholes) {
        std::vector<std::string> args = {"stats", "--json", f.path, "counts"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string what;
        for (const auto &o : c.options)
            what += " " + o;
        json doc = quiet_parsed(hdfutil(args));
        check(doc, c.e, what);
        EXPECT_TRUE(doc.contains("slab")) << what;
    }
    // --per: each index of the dimension within the slab, by its index in
    // the dataset; the dimension by number or by name.
    json doc = quiet_parsed(hdfutil({"stats", "--json", f.path, "counts", "--per", "1", "--start", "0,1"}));
    ASSERT_EQ(doc["rows"].size(), 2u);
    EXPECT_EQ(doc["per"]["dimension"], 1);
    EXPECT_EQ(doc["rows"][0]["index"], 1);
    check(doc["rows"][0], {2, 1, 0, 0, 0, {0}}, "column 1");
    check(doc["rows"][1], {2, 2, 2, 4, 3, {4, 2}}, "column 2");
    EXPECT_EQ(doc["per"]["name"], "fakeDim1"); // HDF4's name for a dimension given none
    clitest::run_result r = hdfutil({"stats", f.path, "counts", "--per", "fakeDim0", "--physical"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Row 0 has fill, 0, 4, so its physical values are -1 and 1: mean 0, std 1. Row 1 has 8, 9, 2,
    // so 3 and 0: mean 1.5, std 1.5.
    EXPECT_EQ(r.out, "rule hdf4 scale 0.5 offset 2 fill -9999 valid_min 0 valid_max 8\n"
                     "index count valid masked min max mean std\n"
                     "0 3 2 1 -1 1 0 1\n"
                     "1 3 2 1 0 3 1.5 1.5\n");

    const std::string of = "dataset \"counts\" of " + f.path;
    struct refused {
        std::vector<std::string> options;
        std::string says;
    } bad[] = {
        {{"--per", "2"}, "--per 2: " + of + " has rank 2, its dimensions are 0 to 1"},
        {{"--per", "-1"}, "--per -1: " + of + " has no dimension of that name"},
        {{"--per", "band"}, "--per band: " + of + " has no dimension of that name"},
        {{"--stride", "1,0"}, "--stride 1,0: item 2 is 0; a stride is at least 1"},
        {{"--count", "1,2", "--stride", "1,3"}, "--start 0 --count 2 --stride 3 lies beyond dimension 1 (size 3) of " + of},
        {{"--start", "3,0"}, "--start 3 lies beyond dimension 0 (size 2) of " + of},
    };
    for (const auto &c : bad) {
        std::vector<std::string> args = {"stats", f.path, "counts"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        expect_failure(hdfutil(args), 2, c.says, c.options[0] + " " + c.options[1]);
    }
}

// MOD04's reflectances, one row per band, and a strided sample, against
// pyhdf and numpy.
TEST(HdfutilStatsSamples, Mod04PerBandAndStridedAgreeWithNumpy)
{
    SKIP_WITHOUT_SAMPLES();
    const std::string mod04 = support::sample_dir() + "/MOD04_L2.A2015021.0020.051.NRT.hdf";
    const std::string name = "Mean_Reflectance_Land_All";
    // The last two arguments must match the --per 0 and --stride 2,7,3 given to hdfutil below, or
    // the two sides describe different values.
    const std::string text = support::python_output("tests/cli/stats_expect.py", {mod04, name, "0", "2,7,3"});
    if (text.empty())
        GTEST_SKIP() << "no python3 with pyhdf and numpy";
    const json want = json::parse(text);
    // Counts must match exactly. The tolerance 1e-9 * (1 + |expected|) is relative for large
    // numbers yet does not shrink to nothing near zero.
    auto check = [](const json &got, const json &e, const std::string &what) {
        for (const char *k : {"count", "valid", "masked"})
            EXPECT_EQ(got[k], e[k]) << what << " " << k;
        for (const char *k : {"min", "max", "mean", "std"})
            EXPECT_NEAR(got[k].get<double>(), e[k].get<double>(), 1e-9 * (1 + std::fabs(e[k].get<double>())))
                << what << " " << k;
    };
    json doc = quiet_parsed(hdfutil({"stats", "--json", "--physical", mod04, name, "--per", "0"}));
    // An ASSERT, because the loop indexes the rows of doc by the size of want.
    ASSERT_EQ(doc["rows"].size(), want["rows"].size());
    for (std::size_t i = 0; i < want["rows"].size(); ++i)
        check(doc["rows"][i], want["rows"][i], "band " + std::to_string(i));
    doc = quiet_parsed(hdfutil({"stats", "--json", "--physical", mod04, name, "--stride", "2,7,3"}));
    check(doc, want["strided"], "stride 2,7,3");
}

// HDFUTIL_PHYSICAL=1 makes physical values the default of dump and stats
// (char8 text stays as stored); --stored turns it off for one call, and
// png --stored draws the stored values.
TEST(HdfutilPhysical, TheEnvironmentMakesPhysicalValuesTheDefault)
{
    fixture f;
    const std::string png = f.dir.file("counts.png");
    struct env_case {
        const char *env;
        std::vector<std::string> args;
        std::string rule; // of the JSON document, or the first line of text
        bool physical;
    } cases[] = {
        {"1", {"stats", "--json", f.path, "counts"}, "hdf4", true},
        {"yes", {"dump", "--json", f.path, "counts"}, "hdf4", true},
        {"1", {"stats", "--json", f.path, "counts", "--stored"}, "none", false},
        {"1", {"stats", "--json", f.path, "counts", "--rule", "cf"}, "cf", true},
        {"0", {"stats", "--json", f.path, "counts"}, "none", false},
        {"", {"stats", "--json", f.path, "counts"}, "none", false},
        {"1", {"dump", f.path, "counts"}, "# rule hdf4 scale 0.5 offset 2 fill -9999 valid_min 0 valid_max 8", true},
        {"1", {"dump", f.path, "counts", "--stored"}, "-9999 0 4", false},
        {"1", {"dump", f.path, "words"}, "\"abcd\"", false}, // text has no physical values
        {"1", {"png", f.path, "counts", "-o", png, "--json"}, "hdf4", true},
        {"1", {"png", f.path, "counts", "-o", png, "--json", "--stored"}, "none", false},
    };
    for (const env_case &c : cases) {
        std::string what = std::string("HDFUTIL_PHYSICAL=") + c.env;
        for (const auto &a : c.args)
            what += " " + a;
        clitest::run_options opt;
        opt.env = {{"HDFUTIL_PHYSICAL", c.env}};
        clitest::run_result r = hdfutil(c.args, opt);
        // An ASSERT, so that the output of a failed run is never parsed.
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        // Output that begins with a brace is taken for JSON, so one table serves both formats. The
        // dump of words begins with a quote and is compared as text.
        if (r.out.rfind("{", 0) == 0) {
            const json doc = json::parse(r.out);
            EXPECT_EQ(doc["rule"], c.rule) << what;
            // For png the rule alone tells physical from stored; its "physical" entry is not
            // compared.
            if (c.args[0] != "png")
                EXPECT_EQ(doc["physical"], c.physical) << what;
        } else {
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.rule) << what;
        }
    }
    clitest::run_options maybe;
    maybe.env = {{"HDFUTIL_PHYSICAL", "maybe"}};
    // A value that is neither on nor off is refused rather than taken for one of them, so a typing
    // error cannot silently change which values are read.
    expect_failure(hdfutil({"stats", f.path, "counts"}, maybe), 2,
                   "HDFUTIL_PHYSICAL=maybe: give 1 for physical values by default, or 0 for stored ones", "maybe");
    // The two options contradict each other, and neither wins by its position: the call is
    // refused.
    expect_failure(hdfutil({"stats", f.path, "counts", "--stored", "--physical"}), 2, "excludes", "--stored --physical");
}
