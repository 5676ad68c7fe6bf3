// Physical values: the rule a dataset's attributes name, the masks, the
// refusals of bad calibration attributes, and physical reads and statistics,
// on files written here with raw HDF4 (and CreateSDS) and on the real
// products, against values computed in the test itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "hdf_utils.h"
#include "support.h"
#include "truth.h"

namespace {

using support::hdf_fail;

// One attribute as raw HDF4 writes it.
struct attr {
    // Held as a bare pointer, so the string must outlive the attr. The tests pass literals and the
    // HDFU_ATTR_ names, which live as long as the program.
    const char *name;
    int32 number_type;
    // Counts values of number_type, not bytes, as SDsetattr wants it: a valid_range of two int16
    // has count 2 but four bytes.
    int32 count;
    std::vector<unsigned char> bytes;
};

// T sets the bytes and nt the type code written to the file, and nothing here checks that they
// agree. A caller must pair them, as f64 and i16 do, because SDsetattr takes count values of the
// size nt implies from the buffer.
template <class T> attr num(const char *name, int32 nt, std::initializer_list<T> v)
{
    return {name, nt, static_cast<int32>(v.size()), support::bytes_of<T>(v)};
}
attr f64(const char *name, std::initializer_list<double> v) { return num<double>(name, DFNT_FLOAT64, v); }
attr i16(const char *name, std::initializer_list<int16> v) { return num<int16>(name, DFNT_INT16, v); }
// The length leaves out the terminating zero, so "0.01" becomes four char8 values. This is how the
// tests make a number that was written as text, which the inquiry has to refuse.
attr text(const char *name, const char *value)
{
    return {name, DFNT_CHAR8, static_cast<int32>(std::strlen(value)),
            std::vector<unsigned char>(value, value + std::strlen(value))};
}

// A file of its own, with datasets written by raw HDF4.
struct cal_file {
    // Members are initialised in declaration order, so dir must stay before path, which is built
    // from it. On destruction the body of ~cal_file runs first, so the file is closed before dir's
    // own destructor runs.
    support::temp_dir dir;
    std::string path = dir.file("cal.hdf");
    int32 sd = hdf_fail;
    // Dataset identifiers stay open after dataset() returns, because the tests go on to read
    // through them. The destructor ends these accesses before SDend closes the file they belong
    // to.
    std::vector<int32> held;

    // The file stays open for writing for the whole life of the object, so the tests built on it
    // read through the same handle that wrote the data. Files that are closed and opened again for
    // reading are made separately further down.
    cal_file() { sd = SDstart(path.c_str(), DFACC_CREATE); }
    ~cal_file()
    {
        for (int32 id : held)
            SDendaccess(id);
        SDend(sd);
    }
    // The owner may be a file identifier, giving a global attribute, or a dataset identifier. It
    // is static so that tests which write their own files can use it without a cal_file. A failed
    // ASSERT leaves this function alone: the failure is recorded, but the caller carries on.
    static void set(int32 owner, const attr &a)
    {
        ASSERT_EQ(SDsetattr(owner, a.name, a.number_type, a.count, const_cast<unsigned char *>(a.bytes.data())), 0)
            << a.name;
    }
    void global(const attr &a) { set(sd, a); }
    // A dataset holding `values` (its bytes in the stored type), with `attrs`.
    int32 dataset(const char *name, int32 nt, std::vector<int32> dims, const void *values,
                  const std::vector<attr> &attrs)
    {
        int32 sds = SDcreate(sd, name, nt, static_cast<int32>(dims.size()), dims.data());
        // EXPECT and not ASSERT, because a fatal gtest assertion can stand only in a function
        // returning void, and this one returns the identifier.
        EXPECT_NE(sds, hdf_fail) << name;
        // A start of zeros with dims as the edge writes the whole dataset in one call, so `values`
        // must hold the product of dims in elements of type nt.
        std::vector<int32> start(dims.size(), 0);
        EXPECT_EQ(SDwritedata(sds, start.data(), nullptr, dims.data(), const_cast<void *>(values)), 0) << name;
        for (const attr &a : attrs)
            set(sds, a);
        held.push_back(sds);
        return sds;
    }
    int32 int16_dataset(const char *name, const std::vector<int16> &v, const std::vector<attr> &attrs)
    {
        // The number of values becomes the one dimension, so v must not be empty: HDF4 takes a
        // dimension of 0 as SD_UNLIMITED.
        return dataset(name, DFNT_INT16, {static_cast<int32>(v.size())}, v.data(), attrs);
    }
};

std::vector<double> read_physical(int32 sds, const hdfu_calibration &cal, std::vector<int32> start,
                                  std::vector<int32> edge, long long *masked = nullptr)
{
    // The product is taken in 64 bits, since int32 edges multiplied together could overflow an
    // int32.
    std::int64_t n = 1;
    for (int32 e : edge)
        n *= e;
    // The output starts as -12345, a value that none of the expected results has. An element the
    // reader leaves unwritten then shows up as a wrong number instead of passing for a plausible
    // 0.
    std::vector<double> out(static_cast<std::size_t>(n), -12345.0);
    // The masked pointer is handed on as it is, so a caller that leaves it out also tests that the
    // reader accepts a null count.
    EXPECT_EQ(hdfu_sds_read_physical(sds, &cal, start.data(), edge.data(), out.data(), masked), 0);
    return out;
}

// ---- rules -------------------------------------------------------------

TEST(Calibration, RuleIsChosenFromTheAttributesInOrderOrForced)
{
    // The stored 0 shows the offset by itself: with scale 0.5 and offset 10 it reads as -5 under
    // rule hdf4 and as 10 under rule cf. The negative and the large value then check the scale on
    // both sides of zero.
    const std::vector<int16> stored = {-2, 0, 10, 1000};
    struct rule_case {
        const char *label;
        std::vector<attr> attrs;
        bool cf_file;
        int32 forced;
        int32 rule;
        // The same pair means different things by rule. Slope and cf give scale x stored + offset,
        // while hdf4 gives scale x (stored - offset). For stored 10 with 0.5 and 10 that is 15
        // under cf and 0 under hdf4.
        double scale, offset;
        std::vector<double> physical; // of `stored`
    };
    // Under HDFU_RULE_AUTO a slope wins over scale_factor, and scale_factor or add_offset alone is
    // enough for hdf4, the absent one counting as 1 or 0. The same attributes mean cf when the
    // file's conventions say so. A forced rule overrides both choices, and forced none does not
    // even look at a scale_factor written as text.
    const std::vector<rule_case> cases = {
        {"no attributes", {}, false, HDFU_RULE_AUTO, HDFU_RULE_NONE, 1, 0, {-2, 0, 10, 1000}},
        {"slope and intercept", {f64("slope", {0.5}), f64("intercept", {3})}, false, HDFU_RULE_AUTO,
         HDFU_RULE_SLOPE, 0.5, 3, {2, 3, 8, 503}},
        {"scale_factor and add_offset",
         {f64("scale_factor", {0.5}), f64("add_offset", {10})}, false, HDFU_RULE_AUTO, HDFU_RULE_HDF4, 0.5, 10,
         {-6, -5, 0, 495}},
        {"scale_factor alone", {f64("scale_factor", {2})}, false, HDFU_RULE_AUTO, HDFU_RULE_HDF4, 2, 0,
         {-4, 0, 20, 2000}},
        {"add_offset alone", {f64("add_offset", {1})}, false, HDFU_RULE_AUTO, HDFU_RULE_HDF4, 1, 1,
         {-3, -1, 9, 999}},
        {"CF file", {f64("scale_factor", {0.5}), f64("add_offset", {10})}, true, HDFU_RULE_AUTO, HDFU_RULE_CF,
         0.5, 10, {9, 10, 15, 510}},
        {"slope before scale_factor",
         {f64("scale_factor", {0.5}), f64("add_offset", {10}), f64("slope", {2}), f64("intercept", {1})}, false,
         HDFU_RULE_AUTO, HDFU_RULE_SLOPE, 2, 1, {-3, 1, 21, 2001}},
        {"float32 scale", {num<float>("scale_factor", DFNT_FLOAT32, {0.25f})}, false, HDFU_RULE_AUTO,
         HDFU_RULE_HDF4, 0.25, 0, {-0.5, 0, 2.5, 250}},
        {"forced none", {f64("scale_factor", {0.5})}, false, HDFU_RULE_NONE, HDFU_RULE_NONE, 1, 0,
         {-2, 0, 10, 1000}},
        {"forced none reads no calibration attribute", {text("scale_factor", "0.5"), text("calibrated_nt", "5")},
         false, HDFU_RULE_NONE, HDFU_RULE_NONE, 1, 0, {-2, 0, 10, 1000}},
        {"forced cf in a plain file", {f64("scale_factor", {0.5}), f64("add_offset", {10})}, false, HDFU_RULE_CF,
         HDFU_RULE_CF, 0.5, 10, {9, 10, 15, 510}},
        {"forced hdf4 in a CF file", {f64("scale_factor", {0.5}), f64("add_offset", {10})}, true, HDFU_RULE_HDF4,
         HDFU_RULE_HDF4, 0.5, 10, {-6, -5, 0, 495}},
        {"forced hdf4 over slope", {f64("slope", {2}), f64("scale_factor", {3})}, false, HDFU_RULE_HDF4,
         HDFU_RULE_HDF4, 3, 0, {-6, 0, 30, 3000}},
        {"forced hdf4 accepts a zero scale", {f64("scale_factor", {0}), f64("add_offset", {1e-4})}, false,
         HDFU_RULE_HDF4, HDFU_RULE_HDF4, 0, 1e-4, {0, 0, 0, 0}},
    };
    for (const rule_case &c : cases) {
        SCOPED_TRACE(c.label);
        // A new file for each case keeps one case's attributes, and above all its global
        // conventions, from deciding the rule of the next.
        cal_file f;
        if (c.cf_file)
            f.global(text(HDFU_ATTR_CONVENTIONS, "CF-1.6"));
        int32 sds = f.int16_dataset("v", stored, c.attrs);
        hdfu_calibration cal;
        ASSERT_EQ(hdfu_sds_calibration(f.sd, sds, c.forced, &cal), 0) << cal.problem;
        EXPECT_EQ(cal.rule, c.rule);
        EXPECT_EQ(cal.number_type, DFNT_INT16);
        // Exact comparison is sound here: float64 attributes come back bit for bit, and the one
        // float32 scale, 0.25, has an exact binary form.
        EXPECT_EQ(cal.scale, c.scale);
        EXPECT_EQ(cal.offset, c.offset);
        // Starts at -1 so that the expected 0 proves the reader wrote the count.
        long long masked = -1;
        std::vector<double> got = read_physical(sds, cal, {0}, {4}, &masked);
        EXPECT_EQ(masked, 0);
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.physical[i], 1e-12) << "value " << i;
    }
}

TEST(Calibration, ConventionsNameCfOnlyAsAToken)
{
    struct conventions_case {
        const char *text;
        bool cf;
    };
    // CF counts where it begins a name in a list split by commas or blanks, so "COARDS,CF-1.0"
    // qualifies without a space. "ACF" contains the letters but does not start with them, and a
    // plain substring search would get it wrong.
    for (const conventions_case &c : std::vector<conventions_case>{{"CF-1.6", true},
                                                                   {"COARDS, CF-1.0", true},
                                                                   {"COARDS,CF-1.0", true},
                                                                   {"HDF-EOS", false},
                                                                   {"ACF", false}}) {
        cal_file f;
        f.global(text(HDFU_ATTR_CONVENTIONS, c.text));
        // The scale_factor has to be there: without a calibration attribute the automatic rule
        // would be none whatever the conventions say, and the cases could not be told apart.
        int32 sds = f.int16_dataset("v", {1}, {f64("scale_factor", {2})});
        hdfu_calibration cal;
        ASSERT_EQ(hdfu_sds_calibration(f.sd, sds, HDFU_RULE_AUTO, &cal), 0) << c.text;
        EXPECT_EQ(cal.rule, c.cf ? HDFU_RULE_CF : HDFU_RULE_HDF4) << c.text;
    }
}

TEST(Calibration, RuleNamesAndUnknownRulesAndNullArguments)
{
    EXPECT_STREQ(hdfu_rule_name(HDFU_RULE_NONE), "none");
    EXPECT_STREQ(hdfu_rule_name(HDFU_RULE_SLOPE), "slope");
    EXPECT_STREQ(hdfu_rule_name(HDFU_RULE_HDF4), "hdf4");
    EXPECT_STREQ(hdfu_rule_name(HDFU_RULE_CF), "cf");
    // HDFU_RULE_AUTO is a request to choose, not a rule that a calibration can end up with, so it
    // has no name, just like the out-of-range 4.
    EXPECT_EQ(hdfu_rule_name(HDFU_RULE_AUTO), nullptr);
    EXPECT_EQ(hdfu_rule_name(4), nullptr);

    cal_file f;
    int32 sds = f.int16_dataset("v", {1, 2}, {});
    hdfu_calibration cal;
    EXPECT_EQ(hdfu_sds_calibration(f.sd, sds, 7, &cal), -1);
    EXPECT_EQ(hdfu_sds_calibration(f.sd, sds, HDFU_RULE_AUTO, nullptr), -1);
    EXPECT_EQ(hdfu_sds_calibration(f.sd, hdf_fail, HDFU_RULE_AUTO, &cal), -1);

    // The calls below need a good calibration, so that each refusal can come from nothing but the
    // one argument that is wrong.
    ASSERT_EQ(hdfu_sds_calibration(f.sd, sds, HDFU_RULE_AUTO, &cal), 0);
    const int32 start[1] = {0}, edge[1] = {2};
    double out[2];
    hdfu_stats stats;
    EXPECT_EQ(hdfu_sds_read_physical(sds, nullptr, start, edge, out, nullptr), -1);
    EXPECT_EQ(hdfu_sds_read_physical(sds, &cal, nullptr, edge, out, nullptr), -1);
    EXPECT_EQ(hdfu_sds_read_physical(sds, &cal, start, nullptr, out, nullptr), -1);
    EXPECT_EQ(hdfu_sds_read_physical(sds, &cal, start, edge, nullptr, nullptr), -1);
    EXPECT_EQ(hdfu_sds_stats(sds, &cal, start, edge, nullptr), -1);
    // A calibration of another dataset's type is not applied.
    hdfu_calibration other = cal;
    // A copy that differs from the accepted calibration in the number type alone, which pins the
    // refusal to that field. Masks and scale belong to the stored type they were read for.
    other.number_type = DFNT_FLOAT32;
    EXPECT_EQ(hdfu_sds_read_physical(sds, &other, start, edge, out, nullptr), -1);
    EXPECT_EQ(hdfu_sds_stats(sds, &other, start, edge, &stats), -1);
    // HDF4's own bound on the slab stands.
    const int32 beyond[1] = {3};
    // The dataset and `out` both hold two values while the edge asks for three, so the call must
    // fail before it writes a third.
    EXPECT_EQ(hdfu_sds_read_physical(sds, &cal, start, beyond, out, nullptr), -1);
}

// ---- masks ---------------------------------------------------------------

TEST(Calibration, MasksAreTestedOnStoredValuesAndCounted)
{
    // The values sit on and next to the bounds used below: 99, 100 and 101 around a maximum of
    // 100, -5 just under a minimum of 0 or -4.5, and 32767 as the largest int16.
    const std::vector<int16> stored = {-9999, -5, 0, 7, 50, 99, 100, 101, 32767};
    struct mask_case {
        const char *label;
        std::vector<attr> attrs;
        // Runs parallel to `stored`: a 1 at position i means that stored[i] has to read as NaN.
        std::vector<bool> masked;
        // Compared with cal.problem even though the inquiry succeeds. A range that cannot be
        // applied is no error: the status stays 0 and the text says what was left out. Cases
        // without such a range expect an empty text.
        const char *set_aside = ""; // the range attributes not applied, and why
    };
    // A valid_range takes precedence over valid_min and valid_max, and does so even when it is
    // reversed: with 0, -1 beside a valid_min of 50, nothing is masked. Fractional bounds on
    // integers must round inwards. Rounding -4.5 down to -5 would let -5 through, and rounding
    // 99.5 up to 100 would let 100 through.
    const std::vector<mask_case> cases = {
        {"fill value", {i16("_FillValue", {-9999})}, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"missing_value", {i16("missing_value", {7})}, {0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"missing_value of another type", {f64("missing_value", {7})}, {0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"valid_range", {i16("valid_range", {0, 100})}, {1, 1, 0, 0, 0, 0, 0, 1, 1}},
        {"valid_min", {i16("valid_min", {0})}, {1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"valid_max", {i16("valid_max", {100})}, {0, 0, 0, 0, 0, 0, 0, 1, 1}},
        // A flag field's range of one value.
        {"equal valid_range bounds", {i16("valid_range", {7, 7})}, {1, 1, 1, 0, 1, 1, 1, 1, 1}},
        // Integer data: a fractional bound admits no value beyond it.
        {"fractional valid_min, the value below it", {f64("valid_min", {-4.5})}, {1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"fractional valid_max", {f64("valid_max", {99.5})}, {0, 0, 0, 0, 0, 0, 1, 1, 1}},
        // MODIS's bit-flag fields: a reversed range is no range.
        {"reversed valid_range", {i16("valid_range", {0, -1}), i16("_FillValue", {-9999})},
         {1, 0, 0, 0, 0, 0, 0, 0, 0}, "valid_range 0, -1 is reversed: it masks nothing"},
        {"reversed valid_range before valid_min", {i16("valid_range", {0, -1}), i16("valid_min", {50})},
         {0, 0, 0, 0, 0, 0, 0, 0, 0}, "valid_range 0, -1 is reversed: it masks nothing"},
        {"valid_min above valid_max", {i16("valid_min", {10}), i16("valid_max", {3})}, {0, 0, 0, 0, 0, 0, 0, 0, 0},
         "valid_min 10 is above valid_max 3: they mask nothing"},
        {"valid_range not a range", {f64("valid_range", {std::nan(""), 5})}, {0, 0, 0, 0, 0, 0, 0, 0, 0},
         "valid_range nan, 5 is not a range: it masks nothing"},
        {"valid_range before valid_min and valid_max",
         {i16("valid_range", {-10, 200}), i16("valid_min", {50}), i16("valid_max", {60})},
         {1, 0, 0, 0, 0, 0, 0, 0, 1}},
        // Limits in the stored domain: scale_factor does not move them.
        {"all, scaled",
         {i16("_FillValue", {-9999}), i16("missing_value", {32767}), i16("valid_range", {0, 100}),
          f64("scale_factor", {0.01}), f64("add_offset", {-100})},
         {1, 1, 0, 0, 0, 0, 0, 1, 1}},
    };
    for (const mask_case &c : cases) {
        SCOPED_TRACE(c.label);
        cal_file f;
        int32 sds = f.int16_dataset("v", stored, c.attrs);
        hdfu_calibration cal;
        ASSERT_EQ(hdfu_sds_calibration(f.sd, sds, HDFU_RULE_AUTO, &cal), 0) << cal.problem;
        EXPECT_STREQ(cal.problem, c.set_aside);
        long long masked = -1;
        // The reader signals a masked element twice, as NaN in the output and in the count, and
        // the loop below checks the two against the same flags.
        std::vector<double> got = read_physical(sds, cal, {0}, {static_cast<int32>(stored.size())}, &masked);
        long long want = 0;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            want += c.masked[i];
            EXPECT_EQ(std::isnan(got[i]), c.masked[i]) << "value " << i << " (" << stored[i] << ")";
            // This is the hdf4 formula, which also fits rule none with scale 1 and offset 0; no
            // case here selects slope or cf. In the scaled case stored 101 would read as 2.01,
            // well inside 0 to 100, so its mask shows that the limits are held against stored
            // values.
            if (!c.masked[i])
                EXPECT_NEAR(got[i], cal.scale * (stored[i] - cal.offset), 1e-9) << "value " << i;
        }
        EXPECT_EQ(masked, want);
    }
}

TEST(Calibration, InquiryReportsMasksAndCalibratedType)
{
    cal_file f;
    // The missing_value may be of another type than the data, here float64 on int16, while a
    // _FillValue may not. The value of calibrated_nt is itself a number type code, kept in an
    // int32 attribute.
    int32 sds = f.int16_dataset("v", {1},
                                {i16("_FillValue", {-1}), f64("missing_value", {-2}), i16("valid_range", {0, 9}),
                                 num<int32>("calibrated_nt", DFNT_INT32, {DFNT_FLOAT32})});
    hdfu_calibration cal;
    ASSERT_EQ(hdfu_sds_calibration(f.sd, sds, HDFU_RULE_AUTO, &cal), 0) << cal.problem;
    EXPECT_EQ(cal.has_fill, 1);
    EXPECT_EQ(cal.fill, -1);
    EXPECT_EQ(cal.has_missing, 1);
    EXPECT_EQ(cal.missing, -2);
    // A valid_range has no field of its own: its two values are reported as valid_min and
    // valid_max, the same fields the separate attributes fill.
    EXPECT_EQ(cal.has_valid_min, 1);
    EXPECT_EQ(cal.valid_min, 0);
    EXPECT_EQ(cal.has_valid_max, 1);
    EXPECT_EQ(cal.valid_max, 9);
    EXPECT_EQ(cal.calibrated_nt, DFNT_FLOAT32);
    EXPECT_STREQ(cal.problem, "");
}

TEST(Calibration, StoredNanIsMaskedInFloatData)
{
    cal_file f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One NaN and one fill value, so the expected count of 2 needs two different tests. A NaN
    // equals nothing, not even itself, and so cannot be found by comparing with the fill value.
    const float v[4] = {1.5f, nan, -999.0f, 2.5f};
    int32 sds = f.dataset("v", DFNT_FLOAT32, {4}, v, {num<float>("_FillValue", DFNT_FLOAT32, {-999.0f})});
    hdfu_calibration cal;
    ASSERT_EQ(hdfu_sds_calibration(f.sd, sds, HDFU_RULE_AUTO, &cal), 0);
    long long masked = -1;
    std::vector<double> got = read_physical(sds, cal, {0}, {4}, &masked);
    EXPECT_EQ(masked, 2);
    // With no scale attribute the rule is none, and 1.5 is exact in float and double, so the value
    // must pass through unchanged.
    EXPECT_EQ(got[0], 1.5);
    EXPECT_TRUE(std::isnan(got[1]));
    EXPECT_TRUE(std::isnan(got[2]));
    EXPECT_EQ(got[3], 2.5);
}

// ---- bad input -------------------------------------------------------------

TEST(Calibration, BadAttributesAreRefusedWithTheReason)
{
    struct bad_case {
        const char *label;
        int32 number_type; // of the dataset
        std::vector<attr> attrs;
        int32 forced;
        // The complete text, since callers show it to explain a refusal: it names the attribute,
        // its value or type, and for an unusable number the way to read the data anyway.
        const char *problem;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Forcing a rule lifts the refusal of an unusable number such as a zero scale, but not of an
    // attribute with the wrong type or count: a text scale fails both ways. The masks are read
    // under rule none too, so two fill values are refused there. A rule forced without its
    // attributes, and char8 data, fail as well.
    const std::vector<bad_case> cases = {
        {"zero scale", DFNT_INT16, {f64("scale_factor", {0}), f64("add_offset", {1e-4})}, HDFU_RULE_AUTO,
         "scale_factor is 0, which would make every value the same (force a rule to read it anyway)"},
        {"zero slope", DFNT_INT16, {f64("slope", {0})}, HDFU_RULE_AUTO,
         "slope is 0, which would make every value the same (force a rule to read it anyway)"},
        {"infinite scale", DFNT_INT16, {f64("scale_factor", {inf})}, HDFU_RULE_AUTO,
         "scale_factor is inf, which would make every value the same (force a rule to read it anyway)"},
        {"offset not a number", DFNT_INT16, {f64("scale_factor", {1}), f64("add_offset", {nan})}, HDFU_RULE_AUTO,
         "add_offset is nan, not a finite number (force a rule to read it anyway)"},
        {"text scale", DFNT_INT16, {text("scale_factor", "0.01")}, HDFU_RULE_AUTO,
         "scale_factor is text (char8), not a number"},
        {"text scale, rule forced", DFNT_INT16, {text("scale_factor", "0.01")}, HDFU_RULE_HDF4,
         "scale_factor is text (char8), not a number"},
        {"two scales", DFNT_INT16, {f64("scale_factor", {1, 2})}, HDFU_RULE_AUTO,
         "scale_factor has 2 values where 1 is expected"},
        {"two intercepts", DFNT_INT16, {f64("slope", {1}), f64("intercept", {1, 2})}, HDFU_RULE_AUTO,
         "intercept has 2 values where 1 is expected"},
        {"valid_range of one value", DFNT_INT16, {i16("valid_range", {5})}, HDFU_RULE_AUTO,
         "valid_range has 1 values where 2 are expected"},
        {"text valid_max", DFNT_INT16, {text("valid_max", "10")}, HDFU_RULE_AUTO,
         "valid_max is text (char8), not a number"},
        {"fill of another type", DFNT_INT16, {f64("_FillValue", {-9999})}, HDFU_RULE_AUTO,
         "_FillValue is float64 but the data are int16"},
        {"two fill values", DFNT_INT16, {i16("_FillValue", {1, 2})}, HDFU_RULE_NONE,
         "_FillValue has 2 values where 1 is expected"},
        {"forced rule without its attributes", DFNT_INT16, {f64("scale_factor", {2})}, HDFU_RULE_SLOPE,
         "rule slope needs the slope or intercept attribute, and the dataset has neither"},
        {"char8 data", DFNT_CHAR8, {}, HDFU_RULE_AUTO, "the data are char8 text, which has no physical values"},
        {"char8 data, rule forced", DFNT_CHAR8, {}, HDFU_RULE_NONE,
         "the data are char8 text, which has no physical values"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.label);
        cal_file f;
        // Eight zero bytes are more than the single int16 or char8 value that the cases write. The
        // contents do not matter, as the inquiry is judged by the types and attributes.
        const unsigned char zeros[8] = {};
        int32 sds = f.dataset("v", c.number_type, {1}, zeros, c.attrs);
        hdfu_calibration cal;
        EXPECT_EQ(hdfu_sds_calibration(f.sd, sds, c.forced, &cal), HDFU_BAD_CALIBRATION);
        EXPECT_STREQ(cal.problem, c.problem);
    }
}

// ---- every stored type, blocks, slabs --------------------------------------

// The valid range [2.5, 11] holds both its bounds' values as valid: 11,
// equal to valid_max, in every type, and of an integer type no value below
// 2.5 (2 is masked).
template <class T> void check_type(int32 number_type)
{
    SCOPED_TRACE(support::format("number type %d", static_cast<int>(number_type)));
    cal_file f;
    // With scale 0.5 and offset 1 the first three values give 1, 3 and 5. Then come the fill value
    // 100 and three values outside the range: 0, 2 and 12. Each number fits an int8, so one table
    // serves the integer and the floating types alike.
    std::vector<T> stored = {T(3), T(7), T(11), T(100), T(0), T(2), T(12)};
    const T fill = T(100);
    // The fill value is written under the dataset's own number type, byte order flag included,
    // because a _FillValue of another type is refused.
    int32 sds = f.dataset("v", number_type, {7}, stored.data(),
                          {{HDFU_ATTR_FILL_VALUE, number_type, 1, support::bytes_of<T>({fill})},
                           f64("scale_factor", {0.5}), f64("add_offset", {1}), f64("valid_range", {2.5, 11})});
    hdfu_calibration cal;
    ASSERT_EQ(hdfu_sds_calibration(f.sd, sds, HDFU_RULE_AUTO, &cal), 0) << cal.problem;
    EXPECT_EQ(cal.rule, HDFU_RULE_HDF4);
    EXPECT_EQ(cal.fill, 100);
    const int32 start[1] = {0}, edge[1] = {7};
    double out[7];
    float out32[7];
    long long masked = -1;
    ASSERT_EQ(hdfu_sds_read_physical(sds, &cal, start, edge, out, &masked), 0);
    // The value 100 is both the fill value and above the valid maximum, yet it counts once: 100,
    // 0, 2 and 12 make four.
    EXPECT_EQ(masked, 4);
    ASSERT_EQ(hdfu_sds_read_physical_float(sds, &cal, start, edge, out32, &masked), 0);
    EXPECT_EQ(masked, 4);
    hdfu_stats st;
    ASSERT_EQ(hdfu_sds_stats(sds, &cal, start, edge, &st), 0);
    // Statistics go over the same seven values and must leave out the same four, so the extremes
    // come from stored 3 and 11: 0.5 x 2 = 1 and 0.5 x 10 = 5.
    EXPECT_EQ(st.valid, 3);
    EXPECT_EQ(st.min, 1);
    EXPECT_EQ(st.max, 5);
    const double want[7] = {1, 3, 5, NAN, NAN, NAN, NAN};
    for (int i = 0; i < 7; ++i) {
        // NaN has to be asked for with isnan, as EXPECT_EQ on two NaNs fails. Both the double and
        // the float output are held to it.
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(out[i]) && std::isnan(out32[i])) << "value " << i;
            continue;
        }
        EXPECT_EQ(out[i], want[i]) << "value " << i;
        EXPECT_EQ(out32[i], static_cast<float>(want[i])) << "value " << i;
    }
}

TEST(Calibration, EveryNumericStoredTypeIncludingLittleEndianCodes)
{
    // DFNT_UCHAR8 counts as numeric and is calibrated like DFNT_UINT8, unlike DFNT_CHAR8, which is
    // refused as text.
    check_type<std::uint8_t>(DFNT_UCHAR8);
    check_type<std::uint8_t>(DFNT_UINT8);
    check_type<std::int8_t>(DFNT_INT8);
    check_type<std::int16_t>(DFNT_INT16);
    check_type<std::uint16_t>(DFNT_UINT16);
    check_type<std::int32_t>(DFNT_INT32);
    check_type<std::uint32_t>(DFNT_UINT32);
    check_type<float>(DFNT_FLOAT32);
    check_type<double>(DFNT_FLOAT64);
    // DFNT_LITEND changes the byte order in the file, not in memory: SDwritedata still takes
    // native values. The same C++ type therefore serves with and without the flag, and the results
    // must not differ.
    check_type<std::int16_t>(DFNT_LITEND | DFNT_INT16);
    check_type<std::uint32_t>(DFNT_LITEND | DFNT_UINT32);
    check_type<float>(DFNT_LITEND | DFNT_FLOAT32);
    check_type<double>(DFNT_LITEND | DFNT_FLOAT64);
}

// The physical values computed here from a raw SDreaddata of the slab.
std::vector<double> expected_slab(int32 sds, const std::vector<int32> &start, const std::vector<int32> &edge,
                                  double scale, double offset, int16 fill, long long *masked)
{
    std::int64_t n = 1;
    for (int32 e : edge)
        n *= e;
    // The raw values come through HDF4 itself and the arithmetic is redone below, so the expected
    // slab shares none of the library's masking, scaling or block handling.
    std::vector<int16> raw(static_cast<std::size_t>(n));
    EXPECT_EQ(SDreaddata(sds, const_cast<int32 *>(start.data()), nullptr, const_cast<int32 *>(edge.data()),
                         raw.data()),
              0);
    std::vector<double> out;
    *masked = 0;
    for (int16 v : raw) {
        *masked += v == fill;
        // The fill test is made on the stored value before scaling. With the scale 0.25 and offset
        // 7 used by the caller, the results are exact in a double, which is why the caller can
        // compare them with ==.
        out.push_back(v == fill ? NAN : scale * (v - offset));
    }
    return out;
}

TEST(Calibration, SlabsLargerThanABlockStreamInRowMajorOrder)
{
    // 3 x 5 x 150001 int16: 4.5 MB, several blocks; one row of the last
    // dimension alone is larger than a block in the 1-D case.
    cal_file f;
    // A row of 150001 int16 takes 300002 bytes, an awkward length that keeps row ends and block
    // ends from falling together.
    const std::vector<int32> dims = {3, 5, 150001};
    std::vector<int16> v(3 * 5 * 150001);
    // Fill values stand at multiples of 1000, but the ramp from -15000 upwards passes through -1
    // as well, whenever i % 30011 is 14999. The masked count is therefore taken from the raw data
    // and not worked out from the step.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16>(i % 1000 == 0 ? -1 : static_cast<int>(i % 30011) - 15000);
    int32 sds = f.dataset("cube", DFNT_INT16, dims, v.data(),
                          {i16("_FillValue", {-1}), f64("scale_factor", {0.25}), f64("add_offset", {7})});
    std::vector<int16> line(1200000);
    // A period of 7 puts fill values at shifting positions within a block, so a block that starts
    // at the wrong element would misplace the NaNs.
    for (std::size_t i = 0; i < line.size(); ++i)
        line[i] = static_cast<int16>(i % 7 == 0 ? -1 : i % 5000);
    int32 sds_line = f.dataset("line", DFNT_INT16, {1200000}, line.data(),
                               {i16("_FillValue", {-1}), f64("scale_factor", {0.25}), f64("add_offset", {7})});
    struct slab_case {
        const char *label;
        int32 sds;
        std::vector<int32> start, edge;
    };
    // The slabs differ in how they lie in the file. The inner slab skips both ends of its rows,
    // one column takes 15 single values a whole row apart, and part of the line leaves out its
    // first and last element, so that the reading starts off any round position.
    for (const slab_case &c : std::vector<slab_case>{
             {"whole cube", sds, {0, 0, 0}, dims},
             {"inner slab", sds, {1, 2, 99}, {2, 2, 140000}},
             {"one column", sds, {0, 0, 77}, {3, 5, 1}},
             {"whole line", sds_line, {0}, {1200000}},
             {"part of the line", sds_line, {1}, {1199998}},
         }) {
        SCOPED_TRACE(c.label);
        hdfu_calibration cal;
        ASSERT_EQ(hdfu_sds_calibration(f.sd, c.sds, HDFU_RULE_AUTO, &cal), 0);
        long long want_masked = 0;
        std::vector<double> want = expected_slab(c.sds, c.start, c.edge, 0.25, 7, -1, &want_masked);
        long long masked = -1;
        std::vector<double> got = read_physical(c.sds, cal, c.start, c.edge, &masked);
        EXPECT_EQ(masked, want_masked);
        // The postfix increment is reached just for elements that differ, so the first difference
        // is printed in full and the others are merely counted. A broken read of two million
        // values then gives one message instead of two million.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (!(got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i]))) && wrong++ == 0)
                ADD_FAILURE() << "first difference at " << i << ": " << got[i] << " for " << want[i];
        EXPECT_EQ(wrong, 0u);

        // Statistics of the same slab, computed here in two passes.
        hdfu_stats st;
        ASSERT_EQ(hdfu_sds_stats(c.sds, &cal, c.start.data(), c.edge.data(), &st), 0);
        double sum = 0, lo = INFINITY, hi = -INFINITY;
        long long valid = 0;
        for (double x : want)
            if (!std::isnan(x)) {
                sum += x;
                lo = std::min(lo, x);
                hi = std::max(hi, x);
                ++valid;
            }
        // The mean must be complete before the second loop can sum the squared deviations from it.
        // Dividing by the number of valid values gives the population deviation, not the sample
        // one.
        const double mean = sum / static_cast<double>(valid);
        double ss = 0;
        for (double x : want)
            if (!std::isnan(x))
                ss += (x - mean) * (x - mean);
        EXPECT_EQ(st.count, static_cast<long long>(want.size()));
        EXPECT_EQ(st.valid, valid);
        EXPECT_EQ(st.masked, want_masked);
        // The extremes are compared exactly, as each is one stored value mapped by an exact 0.25.
        // The mean and deviation below get a tolerance, because the order in which the terms are
        // added affects their last digits.
        EXPECT_EQ(st.min, lo);
        EXPECT_EQ(st.max, hi);
        // The tolerance is relative, with a small absolute part that keeps it above zero should
        // the mean itself be close to 0.
        EXPECT_NEAR(st.mean, mean, 1e-9 * std::abs(mean) + 1e-12);
        EXPECT_NEAR(st.std, std::sqrt(ss / static_cast<double>(valid)), 1e-9 * std::sqrt(ss / valid));
    }
}

// The statistics are taken of the stored values and mapped: a negative
// scale swaps the extremes, and the deviation keeps its sign.
TEST(Calibration, StatisticsFollowTheSignOfTheScale)
{
    cal_file f;
    const int16 v[5] = {1, 5, -3, 9, 9};
    int32 sds = f.dataset("flipped", DFNT_INT16, {5}, v,
                          {i16("_FillValue", {9}), f64("scale_factor", {-2}), f64("add_offset", {1})});
    hdfu_calibration cal;
    ASSERT_EQ(hdfu_sds_calibration(f.sd, sds, HDFU_RULE_AUTO, &cal), 0);
    hdfu_stats st;
    const int32 start[1] = {0}, edge[1] = {5};
    ASSERT_EQ(hdfu_sds_stats(sds, &cal, start, edge, &st), 0);
    // physical -2 x (stored - 1): 0, -8, 8 and two fill values
    EXPECT_EQ(st.valid, 3);
    EXPECT_EQ(st.masked, 2);
    // The lowest physical value comes from the highest valid stored one: -2 x (5 - 1) = -8. The
    // maximum comes from stored -3: -2 x (-3 - 1) = 8. Mapping without swapping would report a
    // minimum above the maximum.
    EXPECT_EQ(st.min, -8);
    EXPECT_EQ(st.max, 8);
    EXPECT_EQ(st.mean, 0);
    // The mean is 0, so the squared deviations are 0, 64 and 64, and their sum of 128 is divided
    // by the three valid values. Scaling the stored deviation by -2 instead of by its size would
    // give a negative result.
    EXPECT_DOUBLE_EQ(st.std, std::sqrt(128.0 / 3));
}

TEST(Calibration, StatisticsOfNoValidValuesAreNan)
{
    cal_file f;
    int32 sds = f.int16_dataset("v", {-1, -1, -1}, {i16("_FillValue", {-1})});
    hdfu_calibration cal;
    ASSERT_EQ(hdfu_sds_calibration(f.sd, sds, HDFU_RULE_AUTO, &cal), 0);
    // An edge of 0 makes an empty slab. The call has to succeed and report a count of 0, unlike a
    // slab that reaches beyond the dataset, which is an error.
    const int32 start[1] = {0}, edge[1] = {3}, none[1] = {0};
    hdfu_stats st;
    ASSERT_EQ(hdfu_sds_stats(sds, &cal, start, edge, &st), 0);
    // The count covers the whole slab, masked values included, so count = valid + masked holds
    // here as 3 = 0 + 3.
    EXPECT_EQ(st.count, 3);
    EXPECT_EQ(st.valid, 0);
    EXPECT_EQ(st.masked, 3);
    EXPECT_TRUE(std::isnan(st.min) && std::isnan(st.max) && std::isnan(st.mean) && std::isnan(st.std));
    // The same struct is used again while it still holds a count of 3, so the 0 checked next shows
    // that the call rewrote it.
    ASSERT_EQ(hdfu_sds_stats(sds, &cal, start, none, &st), 0);
    EXPECT_EQ(st.count, 0);
}

TEST(Calibration, CreateSdsSlopeAndInterceptReadBackToThePhysicalValuesWritten)
{
    cal_file f;
    // sst = 0.01 x stored + 273.15, stored int16 in 0..5000.
    ASSERT_EQ(CreateSDS(f.sd, "sst", "sea surface temperature", nullptr, "K", 0, 5000, 0.01f, 273.15f,
                        DFNT_INT16, 2, 2, 3, 0, "y", "x", nullptr),
              0);
    const double physical[6] = {273.15, 280.0, 290.5, 300.25, 310.0, 323.15};
    int16 stored[6];
    // Inverts the slope and intercept to get the stored integer: 280.0 gives (280 - 273.15) / 0.01
    // = 685. Rounding is needed because float32 constants can put the quotient just below the
    // whole number, where a plain cast would drop it to 684.
    for (int i = 0; i < 6; ++i)
        stored[i] = static_cast<int16>(std::lround((physical[i] - 273.15f) / 0.01f));
    // Replaces the 5000 computed from 323.15, the last valid value, with the first one past it.
    // The sixth physical value is therefore left out of the comparison below and checked as NaN.
    stored[5] = 5001; // outside valid_range
    ASSERT_EQ(sd_writedata(f.sd, "sst", stored, 0, 0, 0, 2, 3, 0), 0);
    support::raw_sds sds(f.sd, "sst");
    hdfu_calibration cal;
    ASSERT_EQ(hdfu_sds_calibration(f.sd, sds.id, HDFU_RULE_AUTO, &cal), 0) << cal.problem;
    EXPECT_EQ(cal.rule, HDFU_RULE_SLOPE);
    // The attributes hold float32 values, and 0.01f widened to double is not the double 0.01. The
    // expected value has to go through float in the same way for an exact match.
    EXPECT_EQ(cal.scale, static_cast<double>(0.01f));
    EXPECT_EQ(cal.offset, static_cast<double>(273.15f));
    long long masked = -1;
    std::vector<double> got = read_physical(sds.id, cal, {0, 0}, {2, 3}, &masked);
    EXPECT_EQ(masked, 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(got[i], physical[i], 1e-4) << "value " << i; // float32 slope and intercept
    EXPECT_TRUE(std::isnan(got[5]));
}

// ---- real products ---------------------------------------------------------

struct sample {
    int32 sd = hdf_fail;
    // Opens the product for reading alone. The tests declare their raw_sds after the sample, so it
    // is destroyed first, before SDend closes the file.
    explicit sample(const std::string &name) { sd = SDstart((support::sample_dir() + "/" + name).c_str(), DFACC_READ); }
    ~sample() { SDend(sd); }
};

const char mod04[] = "MOD04_L2.A2015021.0020.051.NRT.hdf";

// Expected numbers below were computed with pyhdf and numpy from the same
// files: mask = fill | outside valid_range (or valid_min/valid_max),
// physical = scale_factor * (stored - add_offset), then count, min, max,
// mean and the population std (numpy's default) of the unmasked values.
TEST(CalibrationSamples, AvhrrNdviLiesBetweenMinusOneAndOne)
{
    // Must come before the file is opened, so that a run without the sample files skips the test
    // instead of failing on SDstart.
    SKIP_WITHOUT_SAMPLES();
    sample f("avhrr.hdf");
    support::raw_sds sds(f.sd, "Data-Set-2");
    hdfu_calibration cal;
    ASSERT_EQ(hdfu_sds_calibration(f.sd, sds.id, HDFU_RULE_AUTO, &cal), 0) << cal.problem;
    EXPECT_EQ(cal.rule, HDFU_RULE_HDF4);
    EXPECT_EQ(cal.scale, 0.008);
    EXPECT_EQ(cal.offset, 128);
    EXPECT_EQ(cal.calibrated_nt, DFNT_UINT8);
    // These limits are what puts the physical values between -1 and 1: 0.008 x (3 - 128) = -1 and
    // 0.008 x (253 - 128) = 1. The loop below would fail if stored values outside them were let
    // through.
    EXPECT_EQ(cal.valid_min, 3);
    EXPECT_EQ(cal.valid_max, 253);
    long long masked = -1;
    std::vector<double> v = read_physical(sds.id, cal, {0, 0}, {180, 360}, &masked);
    EXPECT_EQ(masked, 49115);
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!std::isnan(v[i]))
            ASSERT_TRUE(v[i] >= -1 && v[i] <= 1) << "value " << i << " is " << v[i];
    hdfu_stats st;
    const int32 start[2] = {0, 0}, edge[2] = {180, 360};
    ASSERT_EQ(hdfu_sds_stats(sds.id, &cal, start, edge, &st), 0);
    // The slab is the whole 180 x 360 grid, 64800 values, and the statistics must agree with the
    // masked count of the read, which leaves 15685.
    EXPECT_EQ(st.valid, 64800 - 49115);
    EXPECT_NEAR(st.min, -0.192, 1e-12);
    EXPECT_NEAR(st.max, 0.68800000000000006, 1e-12);
    EXPECT_NEAR(st.mean, 0.24510041440867075, 1e-12);
    EXPECT_NEAR(st.std, 0.20196059337930169, 1e-12);
}

TEST(CalibrationSamples, Mod04OpticalDepthAgainstTheTruthSlabsAndNumpy)
{
    SKIP_WITHOUT_SAMPLES();
    const nlohmann::json truth = support::truth_of(support::sample_dir() + "/" + mod04);
    sample f(mod04);
    support::raw_sds sds(f.sd, "Optical_Depth_Land_And_Ocean");
    hdfu_calibration cal;
    ASSERT_EQ(hdfu_sds_calibration(f.sd, sds.id, HDFU_RULE_AUTO, &cal), 0) << cal.problem;
    EXPECT_EQ(cal.rule, HDFU_RULE_HDF4);
    // This is the float32 value nearest 0.001, widened to double. Expecting a plain 0.001 would
    // fail the exact comparison.
    EXPECT_EQ(cal.scale, 0.0010000000474974513);
    EXPECT_EQ(cal.fill, -9999);
    for (const auto &d : truth["datasets"]) {
        if (d["name"] != "Optical_Depth_Land_And_Ocean")
            continue;
        for (const char *which : {"corner", "middle"}) {
            const auto &slab = d["data"][which];
            std::vector<double> got = read_physical(sds.id, cal, slab["start"].get<std::vector<int32>>(),
                                                    slab["count"].get<std::vector<int32>>());
            // The truth lists a slab's values flat in row-major order, so one running index pairs
            // them with the output.
            std::size_t i = 0;
            for (const auto &stored : slab["values"]) {
                const int v = stored.get<int>();
                // The fill value and the limits -100 and 5000 are spelled out and not taken from
                // cal, so that a mask read wrongly cannot confirm itself.
                if (v == -9999 || v < -100 || v > 5000)
                    EXPECT_TRUE(std::isnan(got[i])) << which << " value " << i;
                else
                    EXPECT_DOUBLE_EQ(got[i], cal.scale * v) << which << " value " << i;
                ++i;
            }
        }
    }
    // Valid values from numpy (the truth slabs hold only fill values).
    std::vector<double> one = read_physical(sds.id, cal, {65, 64}, {1, 1});
    // The stored value is 374, times the float32 scale. These two single reads cover the scaling,
    // which the truth slabs cannot do here.
    EXPECT_DOUBLE_EQ(one[0], 0.3740000177640468);
    one = read_physical(sds.id, cal, {66, 63}, {1, 1});
    EXPECT_DOUBLE_EQ(one[0], 0.26600001263432205);
    hdfu_stats st;
    const int32 start[2] = {0, 0}, edge[2] = {203, 135};
    ASSERT_EQ(hdfu_sds_stats(sds.id, &cal, start, edge, &st), 0);
    // The slab is the whole 203 x 135 dataset, and 27405 - 22791 leaves 4614 valid values behind
    // the statistics below.
    EXPECT_EQ(st.count, 27405);
    EXPECT_EQ(st.masked, 22791);
    EXPECT_DOUBLE_EQ(st.min, 0.022000001044943929);
    EXPECT_DOUBLE_EQ(st.max, 1.3510000641690567);
    EXPECT_NEAR(st.mean, 0.1827134893893046, 1e-12);
    EXPECT_NEAR(st.std, 0.10729673403560713, 1e-12);
}

TEST(CalibrationSamples, Mod04ZeroScaleIsRefusedUnlessARuleIsForced)
{
    SKIP_WITHOUT_SAMPLES();
    sample f(mod04);
    support::raw_sds sds(f.sd, "Error_Path_Radiance_Land");
    hdfu_calibration cal;
    EXPECT_EQ(hdfu_sds_calibration(f.sd, sds.id, HDFU_RULE_AUTO, &cal), HDFU_BAD_CALIBRATION);
    EXPECT_STREQ(cal.problem,
                 "scale_factor is 0, which would make every value the same (force a rule to read it anyway)");
    // The same dataset is accepted once the rule is named: the zero scale is then reported as it
    // stands, along with the offset, which is the float32 nearest 0.0001.
    ASSERT_EQ(hdfu_sds_calibration(f.sd, sds.id, HDFU_RULE_HDF4, &cal), 0);
    EXPECT_EQ(cal.scale, 0);
    EXPECT_EQ(cal.offset, 9.999999747378752e-05);
}

// Every dataset of the MODIS, NSCAT and AVHRR samples whose truth lists
// scale_factor: the inquiry gives the truth's values, or refuses what the
// truth shows to be unusable (a zero scale); a reversed valid_range (the
// int8 [0, -1] of MOD04's and MOD05's quality fields) masks nothing.
TEST(CalibrationSamples, InquiryAgreesWithTheTruthAttributes)
{
    SKIP_WITHOUT_SAMPLES();
    for (const char *name : {mod04, "MOD05_L2.A2019336.2315.061.2019337071952.hdf", "test_modis.hdf",
                             "S2000415.HDF", "avhrr.hdf"}) {
        const nlohmann::json truth = support::truth_of(support::sample_dir() + "/" + name);
        sample f(name);
        int checked = 0;
        for (const auto &d : truth["datasets"]) {
            // Indexed by name because the truth keeps attributes as a list, and the checks below
            // ask whether one is present before they use its value.
            std::map<std::string, nlohmann::json> attrs;
            for (const auto &a : d["attributes"])
                attrs[a["name"]] = a;
            // Char8 datasets are skipped because they are refused as text whatever their
            // attributes say, so the scale would have no bearing on the outcome.
            if (!attrs.count("scale_factor") || d["type"] == "DFNT_CHAR8")
                continue;
            SCOPED_TRACE(std::string(name) + " " + d["name"].get<std::string>());
            support::raw_sds sds(f.sd, d["name"].get<std::string>().c_str());
            hdfu_calibration cal;
            const int status = hdfu_sds_calibration(f.sd, sds.id, HDFU_RULE_AUTO, &cal);
            const double scale = attrs["scale_factor"]["value"][0];
            const bool reversed = attrs.count("valid_range") &&
                                  attrs["valid_range"]["value"][0] > attrs["valid_range"]["value"][1];
            // Counted before the zero scale branch, so a dataset that is rightly refused also
            // counts as checked.
            ++checked;
            if (scale == 0) {
                EXPECT_EQ(status, HDFU_BAD_CALIBRATION);
                continue;
            }
            ASSERT_EQ(status, 0) << cal.problem;
            // A reversed range masks nothing, and says so.
            if (attrs.count("valid_range"))
                EXPECT_EQ(cal.has_valid_min, reversed ? 0 : 1);
            // Tested in both directions: the note must be there when the truth shows a reversed
            // range, and must be absent otherwise.
            EXPECT_EQ(std::string(cal.problem).find("is reversed: it masks nothing") != std::string::npos, reversed)
                << cal.problem;
            EXPECT_EQ(cal.rule, HDFU_RULE_HDF4);
            EXPECT_EQ(cal.scale, scale);
            EXPECT_EQ(cal.offset, attrs.count("add_offset") ? attrs["add_offset"]["value"][0].get<double>() : 0.0);
            EXPECT_EQ(cal.has_fill, attrs.count("_FillValue") ? 1 : 0);
            if (cal.has_fill)
                EXPECT_EQ(cal.fill, attrs["_FillValue"]["value"][0].get<double>());
            if (attrs.count("valid_range") && !reversed) {
                EXPECT_EQ(cal.valid_min, attrs["valid_range"]["value"][0].get<double>());
                EXPECT_EQ(cal.valid_max, attrs["valid_range"]["value"][1].get<double>());
            }
        }
        // Guards against passing without having tested anything, as would happen if the truth of a
        // file listed no dataset with a scale_factor.
        EXPECT_GT(checked, 0) << name;
    }
}

} // namespace

// ---- files HDF4 holds for reading only -----------------------------------------
// Large reads of 8- and 16-bit contiguous datasets of such a file take the
// stored bytes from the file itself; every other file and layout goes
// through HDF4. Each case compares with HDF4's own read of the same slab.

// The physical values and masked count of a raw SDreaddata of the slab
// under rule hdf4 with a fill value and a valid range; and the exact
// moments of the valid stored values.
struct raw_slab {
    std::vector<double> physical;
    long long masked = 0, valid = 0;
    long double sum = 0, sq = 0; // exact: integers below 2^64
    // Starting at the infinities lets the first valid value replace both. They remain as they are
    // if the whole slab is masked.
    double lo = INFINITY, hi = -INFINITY;
};

template <class T>
raw_slab raw_read(int32 sds, std::vector<int32> start, std::vector<int32> edge, double scale, double offset,
                  double fill, double vmin, double vmax)
{
    std::int64_t n = 1;
    for (int32 e : edge)
        n *= e;
    std::vector<T> raw(static_cast<std::size_t>(n));
    EXPECT_EQ(SDreaddata(sds, start.data(), nullptr, edge.data(), raw.data()), 0);
    raw_slab r;
    for (T v : raw) {
        // A double holds the 8- and 16-bit values used here exactly, so comparing with the fill
        // value and the limits involves no rounding.
        const double x = static_cast<double>(v);
        if (x == fill || x < vmin || x > vmax) {
            ++r.masked;
            r.physical.push_back(NAN);
            continue;
        }
        // For integers the subtraction of a whole offset is exact, and one rounding remains, in
        // the multiplication. That lets the callers demand equality with ==.
        r.physical.push_back((x - offset) * scale);
        ++r.valid;
        r.sum += x;
        // The largest square, 65535 x 65535, is about 4.3e9. Over the 900006 values of the whole
        // dataset the sum stays below 3.9e15, under 2^53, so it is exact even where long double is
        // no wider than double.
        r.sq += x * x;
        r.lo = std::min(r.lo, x);
        r.hi = std::max(r.hi, x);
    }
    return r;
}

template <class T> std::vector<T> spread_values(std::size_t n)
{
    std::vector<T> v(n);
    std::uint32_t x = 12345;
    for (auto &e : v) {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined, so the same sequence comes
        // out on each run and platform. The shift then drops the low bits, which vary least in a
        // generator of this kind.
        x = x * 1103515245u + 12345u;
        e = static_cast<T>(x >> 11);
    }
    // The extremes of the type, whose squares and sums test the lanes' bounds.
    for (std::size_t i = 0; i < n; i += 1001) {
        // Minimum and maximum stand side by side. As the step of 1001 is odd, the pairs wander
        // through the positions of a power-of-two vector or block instead of hitting the same one
        // each time.
        v[i] = std::numeric_limits<T>::min();
        if (i + 1 < n)
            v[i + 1] = std::numeric_limits<T>::max();
    }
    return v;
}

template <class T> void check_read_only(int32 number_type)
{
    SCOPED_TRACE(support::format("number type %d", static_cast<int>(number_type)));
    support::temp_dir dir;
    const std::string path = dir.file("ro.hdf");
    // Rows longer than a 256 KiB block: blocks end inside rows.
    const std::vector<int32> dims = {3, 2, 150001};
    const std::vector<T> stored = spread_values<T>(3 * 2 * 150001);
    // The fill value is taken from the data itself, so at least one element is masked by it
    // whatever type is being tested.
    const T fill = stored[5];
    // The lower limit masks the planted minima of the type. The upper limit is the type's own
    // maximum, which excludes nothing, and so no valid_max attribute is written to the file.
    const double lo = std::is_signed_v<T> ? -100 : 3, hi = static_cast<double>(std::numeric_limits<T>::max());
    {
        const int32 w = SDstart(path.c_str(), DFACC_CREATE);
        const int32 sds = SDcreate(w, "v", number_type, 3, const_cast<int32 *>(dims.data()));
        const int32 start[3] = {0, 0, 0};
        ASSERT_EQ(SDwritedata(sds, const_cast<int32 *>(start), nullptr, const_cast<int32 *>(dims.data()),
                              const_cast<T *>(stored.data())),
                  0);
        for (const attr &a : {attr{HDFU_ATTR_FILL_VALUE, number_type, 1, support::bytes_of<T>({fill})},
                              f64("scale_factor", {0.01}), f64("add_offset", {-3}), f64("valid_min", {lo})})
            cal_file::set(sds, a);
        SDendaccess(sds);
        // The file must be closed before it is opened again below: that brings the data to disk,
        // and the second SDstart can then hold it for reading only.
        ASSERT_EQ(SDend(w), 0);
    }
    // DFACC_READ is the point of the test, as a file still open for writing would be read by the
    // other route.
    const int32 sd = SDstart(path.c_str(), DFACC_READ);
    ASSERT_NE(sd, hdf_fail);
    const int32 sds = SDselect(sd, 0);
    hdfu_calibration cal;
    ASSERT_EQ(hdfu_sds_calibration(sd, sds, HDFU_RULE_AUTO, &cal), 0) << cal.problem;
    struct slab_case {
        const char *label;
        std::vector<int32> start, edge;
    };
    // The slabs vary how much of the file lies in one run. Two whole planes are contiguous, part
    // of one row starts at element 3, the inner slab takes one row from each of two planes, and
    // the column takes six single values.
    for (const slab_case &c : std::vector<slab_case>{
             {"whole", {0, 0, 0}, dims},
             {"whole planes from the second", {1, 0, 0}, {2, 2, 150001}},
             {"part of one row", {2, 1, 3}, {1, 1, 149990}},
             {"inner slab", {1, 1, 99}, {2, 1, 140000}},
             {"one column", {0, 0, 77}, {3, 2, 1}},
         }) {
        SCOPED_TRACE(c.label);
        const raw_slab want = raw_read<T>(sds, c.start, c.edge, 0.01, -3, static_cast<double>(fill), lo, hi);
        long long masked = -1;
        const std::vector<double> got = read_physical(sds, cal, c.start, c.edge, &masked);
        EXPECT_EQ(masked, want.masked);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (!(got[i] == want.physical[i] || (std::isnan(got[i]) && std::isnan(want.physical[i]))) &&
                wrong++ == 0)
                ADD_FAILURE() << "first difference at " << i << ": " << got[i] << " for " << want.physical[i];
        EXPECT_EQ(wrong, 0u);
        std::vector<float> got32(got.size());
        ASSERT_EQ(hdfu_sds_read_physical_float(sds, &cal, c.start.data(), c.edge.data(), got32.data(), &masked), 0);
        EXPECT_EQ(masked, want.masked);
        // The float output has to equal the double result rounded once to float. Arithmetic
        // carried out in float from the start could differ in the last bit.
        for (std::size_t i = 0; i < got.size(); ++i)
            if (!(got32[i] == static_cast<float>(got[i]) || (std::isnan(got32[i]) && std::isnan(got[i])))) {
                ADD_FAILURE() << "float32 differs at " << i;
                break;
            }

        hdfu_stats st;
        ASSERT_EQ(hdfu_sds_stats(sds, &cal, c.start.data(), c.edge.data(), &st), 0);
        EXPECT_EQ(st.masked, want.masked);
        EXPECT_EQ(st.valid, want.valid);
        const long double n = static_cast<long double>(want.valid);
        const long double mean = want.sum / n;
        // Uses the mean of the squares less the square of the mean. The sums are exact, so
        // rounding enters just in these last steps, and long double keeps it small where it is
        // wider than double.
        const double stored_std = static_cast<double>(std::sqrt(want.sq / n - mean * mean));
        // An offset of -3 turns into + 3. The scale is positive, so the lowest stored value gives
        // the lowest physical one, and the result must match exactly.
        EXPECT_EQ(st.min, (want.lo + 3) * 0.01);
        EXPECT_EQ(st.max, (want.hi + 3) * 0.01);
        EXPECT_NEAR(st.mean, (static_cast<double>(mean) + 3) * 0.01, 1e-12 * std::abs(st.mean));
        EXPECT_NEAR(st.std, 0.01 * stored_std, 1e-9 * st.std);
    }
    SDendaccess(sds);
    SDend(sd);
}

TEST(Calibration, ReadOnlyFilesReadAsHdf4ReadsThemForEverySmallIntegerType)
{
    check_read_only<std::int16_t>(DFNT_INT16);
    check_read_only<std::uint16_t>(DFNT_UINT16);
    // The plain codes store 16-bit values with the high byte first and the DFNT_LITEND ones with
    // the low byte first, so a reader that takes bytes straight from the file must swap for one of
    // them. The 8-bit types below have no byte order.
    check_read_only<std::int16_t>(DFNT_LITEND | DFNT_INT16);
    check_read_only<std::uint16_t>(DFNT_LITEND | DFNT_UINT16);
    check_read_only<std::int8_t>(DFNT_INT8);
    check_read_only<std::uint8_t>(DFNT_UINT8);
}

// The layouts whose stored bytes are not one run of the file, files open
// for writing (whose last values may sit in HDF4's stdio buffer), and a file
// whose name now leads to another one of the same layout, renamed over it
// after it was opened, all read as HDF4 reads them.
TEST(Calibration, OtherLayoutsAndFilesOpenForWritingReadAsHdf4ReadsThem)
{
    constexpr int32 rows = 300, cols = 600; // 360 KB of int16
    std::vector<int16> stored(rows * cols);
    // The ramp runs from -15000 to 14999 and meets -1 now and then as well, so masked values are
    // counted in the comparison loop. The top of the ramp gives the maximum checked at the end.
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<int16>(i % 4099 == 0 ? -1 : static_cast<int>(i * 7 % 30000) - 15000);
    // The cases that write change the last element of `stored`. It is kept here and put back at
    // the end of each pass, so that the next case writes the original data.
    const int16 first_last = stored.back();
    enum class layout { chunked, deflated, external, appended, open_for_writing, second_open_for_writing, renamed_over };
    struct layout_case {
        const char *label;
        layout kind;
    };
    for (const layout_case &c : std::vector<layout_case>{
             {"chunked", layout::chunked},
             {"deflated", layout::deflated},
             {"external", layout::external},
             {"unlimited, appended in four writes", layout::appended},
             {"open for writing", layout::open_for_writing},
             {"opened again for reading while open for writing", layout::second_open_for_writing},
             {"another file renamed over it once open", layout::renamed_over},
         }) {
        SCOPED_TRACE(c.label);
        support::temp_dir dir;
        const std::string path = dir.file("layout.hdf");
        // The file of this layout holding `values`.
        auto write_file = [&](const std::string &to, const std::vector<int16> &values) {
            const int32 w = SDstart(to.c_str(), DFACC_CREATE);
            // With an unlimited first dimension the dataset starts without rows and grows by 75
            // with each of the four writes.
            int32 dims[2] = {c.kind == layout::appended ? static_cast<int32>(SD_UNLIMITED) : rows, cols};
            const int32 sds = SDcreate(w, "v", DFNT_INT16, 2, dims);
            ASSERT_NE(sds, hdf_fail);
            if (c.kind == layout::chunked) {
                HDF_CHUNK_DEF chunk{};
                // Chunks of 64 x 128 do not divide 300 x 600 evenly, so the last chunk in both
                // directions is partly filled: 44 rows and 88 columns.
                chunk.chunk_lengths[0] = 64;
                chunk.chunk_lengths[1] = 128;
                ASSERT_EQ(SDsetchunk(sds, chunk, HDF_CHUNK), 0);
            } else if (c.kind == layout::deflated) {
                comp_info ci{};
                ci.deflate.level = 6;
                ASSERT_EQ(SDsetcompress(sds, COMP_CODE_DEFLATE, &ci), 0);
            } else if (c.kind == layout::external) {
                // The values go to a second file and the HDF file keeps the description, so an
                // offset into the HDF file would not lead to the data.
                ASSERT_EQ(SDsetexternalfile(sds, dir.file("values.dat").c_str(), 0), 0);
            }
            // A compressed contiguous dataset is written whole or not at all.
            const int32 parts = c.kind == layout::deflated ? 1 : 4;
            for (int32 part = 0; part < parts; ++part) {
                // The start row is part x 300 / 4, giving 0, 75, 150 and 225, and the source
                // pointer moves on by the same rows times 600 columns. This needs the number of
                // parts to divide the rows without remainder.
                int32 start[2] = {part * rows / parts, 0}, edge[2] = {rows / parts, cols};
                ASSERT_EQ(SDwritedata(sds, start, nullptr, edge, const_cast<int16 *>(values.data()) + part * rows / parts * cols), 0);
            }
            for (const attr &a : {i16("_FillValue", {-1}), f64("scale_factor", {0.5}), f64("add_offset", {2})})
                cal_file::set(sds, a);
            SDendaccess(sds);
            ASSERT_EQ(SDend(w), 0);
        };
        write_file(path, stored);
        // Stay at hdf_fail in the cases without a writer, which is how the clean-up at the end
        // knows whether there is a second handle to close.
        int32 writer = hdf_fail, written = hdf_fail;
        const bool writing = c.kind == layout::open_for_writing || c.kind == layout::second_open_for_writing;
        if (writing) {
            writer = SDstart(path.c_str(), DFACC_WRITE);
            written = SDselect(writer, 0);
        }
        const bool same = c.kind == layout::open_for_writing;
        // In one writing case the reads go through the writer's own identifiers. In the other a
        // second, read-only handle is opened on the same path while the writer is still open, and
        // it too must see the writer's late change.
        const int32 sd = same ? writer : SDstart(path.c_str(), DFACC_READ);
        const int32 id = same ? written : SDselect(sd, 0);
        ASSERT_NE(id, hdf_fail);
        hdfu_calibration cal;
        ASSERT_EQ(hdfu_sds_calibration(sd, id, HDFU_RULE_AUTO, &cal), 0) << cal.problem;
        if (c.kind == layout::renamed_over) {
            // Written as the first, each value 7 more: the same bytes at the
            // same offsets but for the values.
            const std::string newer = dir.file("newer.hdf");
            std::vector<int16> more(stored.size());
            for (std::size_t i = 0; i < stored.size(); ++i)
                more[i] = static_cast<int16>(stored[i] + 7);
            write_file(newer, more);
            // Renamed after the first file was opened and its calibration taken. The open handle
            // still belongs to the first file, so the expected values stay those of `stored`;
            // opening the path again would reach the newer one.
            ASSERT_EQ(std::rename(newer.c_str(), path.c_str()), 0);
        }
        if (writing) {
            // A last value changed after the inquiry (whose reads flush
            // HDF4's buffer), in a write too small to leave that buffer.
            int32 start[2] = {rows - 1, cols - 1}, edge[2] = {1, 1};
            int16 last = 1234;
            ASSERT_EQ(SDwritedata(written, start, nullptr, edge, &last), 0);
            // The expected data follow the late write, so a reader that missed it would fail at
            // the last element.
            stored.back() = last;
        }
        long long masked = -1;
        const std::vector<double> got = read_physical(id, cal, {0, 0}, {rows, cols}, &masked);
        long long want_masked = 0;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            const bool fill = stored[i] == -1;
            want_masked += fill;
            const double want = fill ? NAN : (stored[i] - 2) * 0.5;
            if (!(got[i] == want || (fill && std::isnan(got[i]))) && wrong++ == 0)
                ADD_FAILURE() << "first difference at " << i << ": " << got[i] << " for " << want;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(masked, want_masked);
        hdfu_stats st;
        const int32 start[2] = {0, 0}, edge[2] = {rows, cols};
        ASSERT_EQ(hdfu_sds_stats(id, &cal, start, edge, &st), 0);
        EXPECT_EQ(st.masked, want_masked);
        // The late 1234 lies below the top of the ramp, so the maximum is (14999 - 2) x 0.5 =
        // 7498.5 in the writing cases as well.
        EXPECT_EQ(st.max, (14999 - 2) * 0.5);
        SDendaccess(id);
        SDend(sd);
        // When the reads went through the writer's own handle, id and sd were the writer's
        // identifiers and have just been closed, so they must not be closed a second time.
        if (!same && writer != hdf_fail) {
            SDendaccess(written);
            SDend(writer);
        }
        stored.back() = first_last;
    }
}

// Outputs larger than the last-level cache are written with streaming
// stores, from the first aligned value on: an output that starts unaligned
// must come out the same.
TEST(Calibration, OutputsLargerThanTheCacheReadAsHdf4ReadsThem)
{
    support::temp_dir dir;
    const std::string path = dir.file("large.hdf");
    // Both dimensions are one more than a power of two, so the number of values is odd and the
    // output cannot end on a whole vector.
    const int32 dims[2] = {4097, 2049}; // 8.4 million values: 67 MB as double, 34 MB as float
    const std::size_t n = std::size_t{4097} * 2049;
    const std::vector<int16> stored = spread_values<int16>(n);
    {
        const int32 w = SDstart(path.c_str(), DFACC_CREATE);
        const int32 sds = SDcreate(w, "v", DFNT_INT16, 2, const_cast<int32 *>(dims));
        const int32 start[2] = {0, 0};
        ASSERT_EQ(SDwritedata(sds, const_cast<int32 *>(start), nullptr, const_cast<int32 *>(dims),
                              const_cast<int16 *>(stored.data())),
                  0);
        // The range from -20000 to 30000 masks both planted extremes of int16, so NaNs are mixed
        // in with ordinary values all through the output.
        for (const attr &a : {i16("_FillValue", {stored[3]}), i16("valid_range", {-20000, 30000}),
                              f64("scale_factor", {0.001}), f64("add_offset", {5})})
            cal_file::set(sds, a);
        SDendaccess(sds);
        ASSERT_EQ(SDend(w), 0);
    }
    const int32 sd = SDstart(path.c_str(), DFACC_READ);
    const int32 sds = SDselect(sd, 0);
    hdfu_calibration cal;
    ASSERT_EQ(hdfu_sds_calibration(sd, sds, HDFU_RULE_AUTO, &cal), 0) << cal.problem;
    long long want_masked = 0;
    // Works out the expected value on demand from `stored`, which saves holding a third large
    // array. The offset 5.0 makes the arithmetic double, as in the library's result.
    auto want = [&](std::size_t i) {
        const int16 v = stored[i];
        return v == stored[3] || v < -20000 || v > 30000 ? NAN : (v - 5.0) * 0.001;
    };
    for (std::size_t i = 0; i < n; ++i)
        want_masked += std::isnan(want(i));
    const int32 start[2] = {0, 0};
    // A skew of 1 moves the start by 8 bytes for double and by 4 for float, which breaks the
    // alignment that wider vector stores need.
    for (std::size_t skew : {0, 1}) {
        SCOPED_TRACE(support::format("output %zu values past an aligned address", skew));
        // The four spare elements leave room for the shifted output, which ends at index n when
        // the skew is 1.
        std::vector<double> out(n + 4);
        std::vector<float> out32(n + 4);
        long long masked = -1, masked32 = -1;
        ASSERT_EQ(hdfu_sds_read_physical(sds, &cal, start, dims, out.data() + skew, &masked), 0);
        ASSERT_EQ(hdfu_sds_read_physical_float(sds, &cal, start, dims, out32.data() + skew, &masked32), 0);
        EXPECT_EQ(masked, want_masked);
        EXPECT_EQ(masked32, want_masked);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double w = want(i), got = out[skew + i];
            const float got32 = out32[skew + i];
            // One test covers both outputs: where a value is masked both must be NaN, and
            // elsewhere the float must be the expected double rounded to float.
            const bool ok = std::isnan(w) ? std::isnan(got) && std::isnan(got32)
                                          : got == w && got32 == static_cast<float>(w);
            if (!ok && wrong++ == 0)
                ADD_FAILURE() << "first difference at " << i << ": " << got << ", " << got32 << " for " << w;
        }
        EXPECT_EQ(wrong, 0u);
    }
    SDendaccess(sds);
    SDend(sd);
}

// A calibration kept past the end of its file, used on an access of another
// file that has the same identifiers, reads that other file's values.
TEST(Calibration, IdentifiersReusedForAnotherFileReadThatFile)
{
    support::temp_dir dir;
    const int32 dims[2] = {400, 400}; // 320 KB of int16
    std::vector<std::string> paths;
    // The two files have the same shape, type and attributes and differ in their values alone, so
    // nothing but the values can show which file was read.
    for (int16 base : {100, 200}) {
        paths.push_back(dir.file(support::format("f%d.hdf", base)));
        std::vector<int16> v(400 * 400);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<int16>(base + static_cast<int>(i % 50));
        const int32 w = SDstart(paths.back().c_str(), DFACC_CREATE);
        const int32 sds = SDcreate(w, "v", DFNT_INT16, 2, const_cast<int32 *>(dims));
        const int32 start[2] = {0, 0};
        ASSERT_EQ(SDwritedata(sds, const_cast<int32 *>(start), nullptr, const_cast<int32 *>(dims), v.data()), 0);
        // With a scale of 2 and no offset the physical value is twice the stored one: 200 for the
        // first element of the first file and 400 for that of the second.
        cal_file::set(sds, f64("scale_factor", {2}));
        SDendaccess(sds);
        ASSERT_EQ(SDend(w), 0);
    }
    int32 sd = SDstart(paths[0].c_str(), DFACC_READ);
    int32 sds = SDselect(sd, 0);
    hdfu_calibration cal;
    ASSERT_EQ(hdfu_sds_calibration(sd, sds, HDFU_RULE_AUTO, &cal), 0);
    // This read uses the calibration on the first file before it is closed, so whatever a read may
    // keep for later use has been set up by then.
    EXPECT_EQ(read_physical(sds, cal, {0, 0}, {400, 400})[0], 200);
    // The first file must be fully closed before the second is opened, since that is what lets
    // HDF4 hand out the same identifiers again.
    SDendaccess(sds);
    SDend(sd);
    sd = SDstart(paths[1].c_str(), DFACC_READ);
    sds = SDselect(sd, 0);
    // Deliberately made without a new inquiry: the calibration still comes from the first file.
    // The type and scale are equal, so it is accepted, but the values have to come from the file
    // that is open now.
    const std::vector<double> got = read_physical(sds, cal, {0, 0}, {400, 400});
    EXPECT_EQ(got[0], 400);
    // The last index is 159999, and 159999 % 50 = 49, so the stored value is 249 and the physical
    // one 498. The first file would give 298.
    EXPECT_EQ(got.back(), 2 * (200 + (400 * 400 - 1) % 50));
    SDendaccess(sds);
    SDend(sd);
}
