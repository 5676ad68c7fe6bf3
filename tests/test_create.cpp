// Dataset creation with options (hdfu_create_sds, hdfu_create_check): each
// storage, fill and calibration option read back with raw HDF4 calls and by
// pyhdf, and every bad value refused before the file is touched.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hdf_utils.h"
#include "support.h"

namespace {

using support::hdf_fail;
using json = nlohmann::json;

// pyhdf's description, or null when pyhdf is not there.
json pyhdf_describe(const std::string &path)
{
    // Empty text becomes a null json, which the tests take as a reason to skip. Text that does not
    // parse becomes a discarded value instead, since exceptions are off; that is not null, so it
    // goes on to fail the checks rather than skip them.
    const std::string text = support::pyhdf_describe(path);
    return text.empty() ? json() : json::parse(text, nullptr, false);
}

// Fills the buffer with a pattern that depends only on the number type and the index, so the
// writing side and the checking sides each call it again instead of sharing data. Any type but
// DFNT_FLOAT32 is laid out as int16, so a case of another type needs a branch here and in
// as_doubles.
int32 values_of(int32 nt, int32 n, std::vector<unsigned char> &bytes)
{
    // Values an N-bit field of 12 bits keeps: -1000 .. 999.
    bytes.resize(static_cast<std::size_t>(n) * (nt == DFNT_FLOAT32 ? 4 : 2));
    // For int16, element 0 is -1000, element 1 is -963, and element 47, the last of a 6 by 8
    // dataset, is 739. Floats go up in quarters from -3.0, which binary holds exactly, so the
    // tests can compare without a tolerance.
    for (int32 i = 0; i < n; ++i) {
        if (nt == DFNT_FLOAT32) {
            float v = 0.25f * static_cast<float>(i) - 3.0f;
            std::memcpy(&bytes[i * 4u], &v, 4);
        } else {
            int16 v = static_cast<int16>(i * 37 % 2000 - 1000);
            std::memcpy(&bytes[i * 2u], &v, 2);
        }
    }
    return n;
}

// Turns the raw bytes of values_of into the doubles that pyhdf's JSON numbers are compared with.
// Both int16 and float32 widen to double without loss, so plain equality holds.
std::vector<double> as_doubles(int32 nt, const std::vector<unsigned char> &bytes)
{
    std::vector<double> out;
    // The conditional is evaluated before the addition: the step is 4 bytes for float32 and 2 for
    // int16, and must match the element size values_of used.
    for (std::size_t at = 0; at < bytes.size(); at += nt == DFNT_FLOAT32 ? 4 : 2) {
        if (nt == DFNT_FLOAT32) {
            float v;
            std::memcpy(&v, &bytes[at], 4);
            out.push_back(v);
        } else {
            int16 v;
            std::memcpy(&v, &bytes[at], 2);
            out.push_back(v);
        }
    }
    return out;
}

// One dataset of the round trip: the options to create it with and what the raw HDF4 calls must
// then report. The name is the dataset's name in the file and its key in pyhdf's JSON, so it has
// to be unique in the table.
struct storage_case {
    const char *name;
    int32 number_type;
    // Applied to a zeroed options struct, so it sets just the fields its case is about.
    std::function<void(hdfu_create_options &)> set;
    comp_coder_t coder;     // what SDgetcompinfo reports
    int param;              // deflate level or skipping size; N-bit: bit length
    int32 chunk_flags;      // what SDgetchunkinfo reports
    // Stays empty for a dataset that is not chunked, and the comparison of chunk lengths is then
    // skipped.
    std::vector<int32> chunk;
};

std::vector<storage_case> storage_cases()
{
    // On the 6 by 8 dataset, chunks of 4 by 3 make a grid of 2 by 3: the last row of chunks holds
    // 2 of its 4 rows, the last column 2 of its 3 columns.
    auto chunks = [](hdfu_create_options &o) {
        o.chunked = 1;
        o.chunk[0] = 4;
        o.chunk[1] = 3; // edge chunks are partial
    };
    // Keeps bits 11 down to 0 of each int16. Sign extension is needed for the negative values:
    // -1000 is 0xC18 in 12 bits, and with the upper bits left zero it would read back as 3096.
    auto nbit = [](hdfu_create_options &o) {
        o.compression = HDFU_COMPRESS_NBIT;
        o.nbit_start_bit = 11;
        o.nbit_bit_len = 12;
        o.nbit_sign_ext = 1;
    };
    // Compression without chunking still expects HDF_NONE, because the flags describe chunking;
    // the coder shows it instead. With chunking, deflate and skipping Huffman add HDF_COMP while
    // N-bit adds HDF_NBIT. The skphuff cases set no skipping size, and the 2 they expect is the
    // byte size of int16.
    return {
        {"plain", DFNT_INT16, [](hdfu_create_options &) {}, COMP_CODE_NONE, 0, HDF_NONE, {}},
        {"deflate6", DFNT_INT16, [](hdfu_create_options &o) { o.compression = HDFU_COMPRESS_DEFLATE, o.deflate_level = 6; },
         COMP_CODE_DEFLATE, 6, HDF_NONE, {}},
        {"deflate1_chunked", DFNT_INT16,
         [&](hdfu_create_options &o) { o.compression = HDFU_COMPRESS_DEFLATE, o.deflate_level = 1, chunks(o); },
         COMP_CODE_DEFLATE, 1, HDF_CHUNK | HDF_COMP, {4, 3}},
        {"deflate9_chunked_float", DFNT_FLOAT32,
         [&](hdfu_create_options &o) { o.compression = HDFU_COMPRESS_DEFLATE, o.deflate_level = 9, chunks(o); },
         COMP_CODE_DEFLATE, 9, HDF_CHUNK | HDF_COMP, {4, 3}},
        {"chunked", DFNT_INT16, chunks, COMP_CODE_NONE, 0, HDF_CHUNK, {4, 3}},
        {"skphuff", DFNT_INT16, [](hdfu_create_options &o) { o.compression = HDFU_COMPRESS_SKPHUFF; },
         COMP_CODE_SKPHUFF, 2, HDF_NONE, {}},
        {"skphuff_chunked", DFNT_INT16,
         [&](hdfu_create_options &o) { o.compression = HDFU_COMPRESS_SKPHUFF, chunks(o); }, COMP_CODE_SKPHUFF, 2,
         HDF_CHUNK | HDF_COMP, {4, 3}},
        {"nbit", DFNT_INT16, nbit, COMP_CODE_NBIT, 12, HDF_NONE, {}},
        {"nbit_chunked", DFNT_INT16, [&](hdfu_create_options &o) { nbit(o), chunks(o); }, COMP_CODE_NBIT, 12,
         HDF_CHUNK | HDF_NBIT, {4, 3}},
    };
}

// Shared by the writing and the reading half; the 4 by 3 chunks must stay within these sizes, as a
// chunk longer than its dimension is refused.
constexpr int32 rows = 6, cols = 8;

} // namespace

// Writes all cases into one file, closes it, then checks each dataset twice from the reopened
// file: through raw HDF4 calls for coder, chunking and bytes, and through pyhdf as an independent
// reader.
TEST(CreateOptions, EachStorageRoundTripsThroughRawHdf4AndPyhdf)
{
    support::temp_dir dir;
    const std::string path = dir.file("storage.hdf");
    const int32 dims[2] = {rows, cols};
    std::vector<storage_case> cases = storage_cases();
    {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        ASSERT_NE(sd, hdf_fail);
        for (const storage_case &c : cases) {
            // A fresh zeroed struct for each case keeps one case's options from leaking into the
            // next.
            hdfu_create_options o{};
            c.set(o);
            int32 sds = hdf_fail;
            ASSERT_EQ(hdfu_create_sds(sd, c.name, c.number_type, 2, dims, &o, &sds), 0) << c.name;
            std::vector<unsigned char> data;
            values_of(c.number_type, rows * cols, data);
            int32 start[2] = {0, 0}, edge[2] = {rows, cols};
            EXPECT_EQ(SDwritedata(sds, start, nullptr, edge, data.data()), 0) << c.name;
            // The access ends before SDend closes the file, so that the data and its description
            // are complete on disk for the second half.
            EXPECT_EQ(SDendaccess(sds), 0) << c.name;
        }
        ASSERT_EQ(SDend(sd), 0);
    }

    int32 sd = SDstart(path.c_str(), DFACC_READ);
    ASSERT_NE(sd, hdf_fail);
    for (const storage_case &c : cases) {
        SCOPED_TRACE(c.name);
        support::raw_sds sds(sd, c.name);
        ASSERT_NE(sds.id, hdf_fail);
        // Starts as an invalid code, so a call that succeeds without setting the coder cannot
        // match any case.
        comp_coder_t coder = COMP_CODE_INVALID;
        comp_info info;
        std::memset(&info, 0, sizeof info);
        ASSERT_EQ(SDgetcompinfo(sds.id, &coder, &info), 0);
        EXPECT_EQ(coder, c.coder);
        // comp_info is a union, so a member means something only for its own coder; hence a
        // separate check for each.
        if (c.coder == COMP_CODE_DEFLATE)
            EXPECT_EQ(info.deflate.level, c.param);
        if (c.coder == COMP_CODE_SKPHUFF)
            EXPECT_EQ(info.skphuff.skp_size, c.param);
        if (c.coder == COMP_CODE_NBIT)
            EXPECT_EQ(info.nbit.bit_len, c.param);
        HDF_CHUNK_DEF def;
        // No case expects -1, so flags left unset would show up as a mismatch.
        int32 flags = -1;
        ASSERT_EQ(SDgetchunkinfo(sds.id, &def, &flags), 0);
        EXPECT_EQ(flags, c.chunk_flags);
        // HDF_CHUNK_DEF is a union whose variants all begin with the chunk lengths, so this member
        // can be read whether or not the chunks are compressed. The first two entries count, as
        // the datasets have rank 2.
        if (!c.chunk.empty())
            EXPECT_EQ(std::vector<int32>(def.chunk_lengths, def.chunk_lengths + 2), c.chunk);
        std::vector<unsigned char> want, got;
        values_of(c.number_type, rows * cols, want);
        // SDreaddata fills a buffer the caller has sized, so it must hold all 48 elements. No
        // generated int16 is 0 within those 48, so unread integers would differ from what is
        // wanted.
        got.assign(want.size(), 0);
        int32 start[2] = {0, 0}, edge[2] = {rows, cols};
        ASSERT_EQ(SDreaddata(sds.id, start, nullptr, edge, got.data()), 0);
        EXPECT_EQ(got, want) << "values";
    }
    // Closed before pyhdf opens the same path. The raw checks have run by now, so a machine
    // without pyhdf loses just the part below.
    SDend(sd);

    json seen = pyhdf_describe(path);
    if (seen.is_null())
        GTEST_SKIP() << "Debian's python3 with pyhdf not found";
    ASSERT_TRUE(seen.is_object());
    for (const storage_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " as pyhdf reads it");
        ASSERT_TRUE(seen.contains(c.name));
        const json &d = seen[c.name];
        std::vector<unsigned char> want;
        values_of(c.number_type, rows * cols, want);
        EXPECT_EQ(d["values"].get<std::vector<double>>(), as_doubles(c.number_type, want));
        EXPECT_EQ(d["shape"], json({rows, cols}));
        // An uncompressed dataset may be described by null or by a list holding code 0; both are
        // accepted.
        if (c.coder == COMP_CODE_NONE) {
            EXPECT_TRUE(d["compress"].is_null() || d["compress"] == json::array({0})) << d["compress"];
        } else {
            ASSERT_TRUE(d["compress"].is_array());
            EXPECT_EQ(d["compress"][0], static_cast<int>(c.coder));
            // For N-bit, pyhdf's answer is checked for the coder alone; the bit length was
            // compared through SDgetcompinfo above.
            if (c.coder != COMP_CODE_NBIT)
                EXPECT_EQ(d["compress"][1], c.param);
        }
    }
}

// Creates three datasets that between them cover a valid range, separate limits and fill values in
// three number types, then reads them back after closing the file. The raw calls check "bt"; pyhdf
// checks all three.
TEST(CreateOptions, FillValueCalibrationAndAttributesLandAsGiven)
{
    support::temp_dir dir;
    const std::string path = dir.file("attrs.hdf");
    const char *const names[] = {"scan", "pixel"};
    {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        ASSERT_NE(sd, hdf_fail);
        hdfu_create_options o{};
        o.compression = HDFU_COMPRESS_DEFLATE;
        o.deflate_level = 6;
        o.chunked = 1;
        o.chunk[0] = 2;
        o.chunk[1] = 2;
        o.has_fill_value = 1;
        o.fill_value = -999;
        o.has_calibration = 1;
        o.scale_factor = 0.01;
        o.scale_factor_err = 0.001;
        o.add_offset = 100;
        o.add_offset_err = 0.5;
        o.calibrated_type = DFNT_FLOAT32;
        // The range flag stores both limits in a single attribute of two values, unlike the
        // separate minimum and maximum flags used for "t" below.
        o.valid = HDFU_VALID_RANGE;
        o.valid_min = -500;
        o.valid_max = 1500;
        o.long_name = "brightness";
        o.units = "K";
        o.standard_name = "toa_brightness_temperature";
        o.dim_names = names;
        const int32 dims[2] = {5, 4};
        int32 sds = hdf_fail;
        ASSERT_EQ(hdfu_create_sds(sd, "bt", DFNT_INT16, 2, dims, &o, &sds), 0);
        // Writes 2 of the 5 rows, elements 0 to 7 of 20. The other 12 are left alone so that
        // reading them shows the fill value, including in chunks that were never written.
        int16 two_rows[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        int32 start[2] = {0, 0}, edge[2] = {2, 4};
        EXPECT_EQ(SDwritedata(sds, start, nullptr, edge, two_rows), 0);
        SDendaccess(sds);

        hdfu_create_options m{};
        m.valid = HDFU_VALID_MIN | HDFU_VALID_MAX;
        m.valid_min = -2.5;
        m.valid_max = 40;
        m.has_fill_value = 1;
        m.fill_value = NAN; // a float type takes a NaN fill value
        const int32 one[1] = {3};
        // With a null last argument no access is handed back, so there is nothing to end here
        // before SDend.
        ASSERT_EQ(hdfu_create_sds(sd, "t", DFNT_FLOAT32, 1, one, &m, nullptr), 0);
        // The struct is reused, and valid_min still holds -2.5, which uint8 could not store.
        // Creation must succeed anyway, because the flag for the minimum is now off and the
        // leftover is not to be checked or written.
        m.valid = HDFU_VALID_MAX;
        m.valid_max = 250;
        m.fill_value = 255;
        ASSERT_EQ(hdfu_create_sds(sd, "q", DFNT_UINT8, 1, one, &m, nullptr), 0);
        ASSERT_EQ(SDend(sd), 0);
    }

    int32 sd = SDstart(path.c_str(), DFACC_READ);
    ASSERT_NE(sd, hdf_fail);
    {
        support::raw_sds bt(sd, "bt");
        int16 fill = 0;
        ASSERT_EQ(SDgetfillvalue(bt.id, &fill), 0);
        EXPECT_EQ(fill, -999);
        float64 cal, cal_err, off, off_err;
        int32 cal_nt = 0;
        ASSERT_EQ(SDgetcal(bt.id, &cal, &cal_err, &off, &off_err, &cal_nt), 0);
        // SDgetcal hands back factor, factor error, offset and offset error in that order. They
        // are stored as float64, so the literals come back exactly.
        EXPECT_EQ(std::vector<double>({cal, cal_err, off, off_err}), std::vector<double>({0.01, 0.001, 100, 0.5}));
        EXPECT_EQ(cal_nt, DFNT_FLOAT32);
        int16 all[20];
        int32 start[2] = {0, 0}, edge[2] = {5, 4};
        ASSERT_EQ(SDreaddata(bt.id, start, nullptr, edge, all), 0);
        EXPECT_EQ(all[7], 8);
        for (int i = 8; i < 20; ++i)
            EXPECT_EQ(all[i], -999) << "unwritten element " << i << " reads the fill value";
        // Two int16 elements, because the range is stored in the dataset's own number type and
        // SDreadattr copies it unconverted.
        int16 range[2] = {};
        int32 at = SDfindattr(bt.id, HDFU_ATTR_VALID_RANGE);
        ASSERT_NE(at, hdf_fail);
        ASSERT_EQ(SDreadattr(bt.id, at, range), 0);
        EXPECT_EQ(range[0], -500);
        EXPECT_EQ(range[1], 1500);
        for (int i = 0; i < 2; ++i) {
            char name[HDFU_NAME_SIZE] = "";
            int32 size, nt, natts;
            SDdiminfo(SDgetdimid(bt.id, i), name, &size, &nt, &natts);
            EXPECT_STREQ(name, names[i]);
        }
    }
    SDend(sd);

    json seen = pyhdf_describe(path);
    if (seen.is_null())
        GTEST_SKIP() << "Debian's python3 with pyhdf not found";
    const json &bt = seen["bt"];
    EXPECT_EQ(bt["fill"], -999);
    EXPECT_EQ(bt["cal"], json({0.01, 0.001, 100.0, 0.5, DFNT_FLOAT32}));
    // The explicit length counts the terminating NUL: 10 letters plus 1 make 11. The stored
    // attributes include that byte, so comparing with a plain literal would fail. The same goes
    // for the 2 and 27 below.
    EXPECT_EQ(bt["attrs"][HDFU_ATTR_LONG_NAME], std::string("brightness", 11));
    EXPECT_EQ(bt["attrs"][HDFU_ATTR_UNITS], std::string("K", 2));
    EXPECT_EQ(bt["attrs"][HDFU_ATTR_STANDARD_NAME], std::string("toa_brightness_temperature", 27));
    EXPECT_EQ(bt["attrs"][HDFU_ATTR_VALID_RANGE], json({-500, 1500}));
    EXPECT_EQ(bt["attrs"][HDFU_ATTR_FILL_VALUE], -999);
    EXPECT_EQ(bt["attrs"][HDFU_ATTR_SCALE_FACTOR], 0.01);
    EXPECT_EQ(bt["attrs"][HDFU_ATTR_ADD_OFFSET], 100.0);
    EXPECT_EQ(bt["dims"], json({"scan", "pixel"}));
    EXPECT_EQ(bt["values"][7], 8);
    // The values form a flat list by rows, so 19 is the last column of row 4, which was never
    // written.
    EXPECT_EQ(bt["values"][19], -999);
    EXPECT_EQ(bt["compress"][1], 6);
    const json &t = seen["t"];
    EXPECT_EQ(t["attrs"][HDFU_ATTR_VALID_MIN], -2.5);
    EXPECT_EQ(t["attrs"][HDFU_ATTR_VALID_MAX], 40.0);
    // JSON has no NaN number, so the description carries it as text.
    EXPECT_EQ(t["fill"], "nan");
    EXPECT_FALSE(t["attrs"].contains(HDFU_ATTR_VALID_RANGE));
    const json &q = seen["q"];
    EXPECT_EQ(q["attrs"][HDFU_ATTR_VALID_MAX], 250);
    EXPECT_FALSE(q["attrs"].contains(HDFU_ATTR_VALID_MIN));
    EXPECT_EQ(q["fill"], 255);
    // Nothing was written to "q", so all three elements read as its fill value.
    EXPECT_EQ(q["values"], json({255, 255, 255}));
}

// HDF4 keeps the fill mode per open file, not per dataset, so creating one dataset can change how
// later ones behave. The cases pin down which mode the file is left in.
TEST(CreateOptions, FillModeIsTheFilesAndKeepLeavesIt)
{
    support::temp_dir dir;
    int32 sd = SDstart(dir.file("mode.hdf").c_str(), DFACC_CREATE);
    ASSERT_NE(sd, hdf_fail);
    const int32 dims[1] = {4};
    // The first two cases start from the opposite mode, so the change is visible; the two keep
    // cases try both modes, so neither can pass by matching a default.
    struct {
        const char *name;
        int32 mode;
        intn before; // the file's mode set by the test first
        intn after;  // the file's mode the creation leaves
    } cases[] = {
        {"off", HDFU_FILL_OFF, SD_FILL, SD_NOFILL},
        {"on", HDFU_FILL_ON, SD_NOFILL, SD_FILL},
        {"keep_off", HDFU_FILL_KEEP, SD_NOFILL, SD_NOFILL},
        {"keep_on", HDFU_FILL_KEEP, SD_FILL, SD_FILL},
    };
    for (const auto &c : cases) {
        SDsetfillmode(sd, c.before);
        hdfu_create_options o{};
        o.fill_mode = c.mode;
        ASSERT_EQ(hdfu_create_sds(sd, c.name, DFNT_INT32, 1, dims, &o, nullptr), 0) << c.name;
        // Setting the mode doubles as the way to read it, and leaves SD_FILL behind. That is why
        // each round sets its own starting mode first.
        EXPECT_EQ(SDsetfillmode(sd, SD_FILL), c.after) << c.name; // answers the mode it replaces
    }
    SDend(sd);
}

// Covers both uses of the last argument: a pointer receives an open access that the caller must
// end, while null leaves no access to end. SDend succeeding afterwards confirms it.
TEST(CreateOptions, TheAccessIsHandedOverOrEnded)
{
    support::temp_dir dir;
    int32 sd = SDstart(dir.file("access.hdf").c_str(), DFACC_CREATE);
    ASSERT_NE(sd, hdf_fail);
    const int32 dims[2] = {SD_UNLIMITED, 3};
    int32 sds = hdf_fail;
    ASSERT_EQ(hdfu_create_sds(sd, "grow", DFNT_INT32, 2, dims, nullptr, &sds), 0);
    int32 row[3] = {1, 2, 3};
    // Row 4 is written while the dataset is still empty, so the unlimited dimension grows to rows
    // 0 to 4, the 5 expected below.
    int32 start[2] = {4, 0}, edge[2] = {1, 3};
    EXPECT_EQ(SDwritedata(sds, start, nullptr, edge, row), 0) << "the handed access writes";
    EXPECT_EQ(SDisrecord(sds), TRUE);
    hdfu_sds_info info;
    ASSERT_EQ(hdfu_sds_getinfo(sds, &info), 0);
    EXPECT_EQ(info.dims[0], 5);
    EXPECT_EQ(info.natts, 0) << "no option, no attribute";
    EXPECT_EQ(SDendaccess(sds), 0);

    const int32 fixed[1] = {2};
    ASSERT_EQ(hdfu_create_sds(sd, "ended", DFNT_INT8, 1, fixed, nullptr, nullptr), 0);
    int32 nds = 0, natts = 0;
    SDfileinfo(sd, &nds, &natts);
    EXPECT_EQ(nds, 2);
    EXPECT_EQ(SDend(sd), 0) << "no access left open";
}

namespace {

// One request that must be refused, with the exact wording of the reason. The name just labels a
// failure; the dataset itself is called "bad" in each case.
struct bad_case {
    const char *name;
    int32 number_type;
    std::vector<int32> dims;
    std::function<void(hdfu_create_options &)> set;
    std::string reason;
};

// Builds requests that are each wrong in one respect, so the reason compared can come from one
// rule alone. The lambdas copy the helpers by value because the returned functions are called
// after this one has ended.
std::vector<bad_case> bad_cases()
{
    using O = hdfu_create_options;
    auto deflate = [](O &o, int level) { o.compression = HDFU_COMPRESS_DEFLATE, o.deflate_level = level; };
    auto chunk2 = [](O &o, int32 a, int32 b) { o.chunked = 1, o.chunk[0] = a, o.chunk[1] = b; };
    auto fill = [](O &o, double v) { o.has_fill_value = 1, o.fill_value = v; };
    // A calibration that is acceptable as it stands; a case calls this first and then spoils a
    // single field.
    auto cal = [](O &o) {
        o.has_calibration = 1, o.scale_factor = 1, o.calibrated_type = DFNT_FLOAT32;
    };
    const std::vector<int32> d = {10, 20};
    // The limits worked out: 1000 by 1000 in chunks of 2 by 2 is 500 times 500, or 250000 chunks.
    // An N-bit field runs downwards from its start bit, so 5 bits from bit 3 would end at bit -1,
    // and bit 16 lies above int16's top bit 15. 40000 exceeds int16's 32767, and 1e39 exceeds
    // float32's largest value, about 3.4e38.
    return {
        {"deflate level 0", DFNT_INT16, d, [=](O &o) { deflate(o, 0); }, "deflate level 0 is outside 1..9"},
        {"deflate level 10", DFNT_INT16, d, [=](O &o) { deflate(o, 10); }, "deflate level 10 is outside 1..9"},
        {"compression code", DFNT_INT16, d, [](O &o) { o.compression = 9; }, "compression 9 is not one of HDFU_COMPRESS_*"},
        {"chunk beyond its dimension", DFNT_INT16, d, [=](O &o) { chunk2(o, 10, 21); },
         "chunk length 21 in dimension 1 is outside 1..20"},
        {"chunk of 0", DFNT_INT16, d, [=](O &o) { chunk2(o, 0, 5); }, "chunk length 0 in dimension 0 is outside 1..10"},
        {"chunk with an unlimited dimension", DFNT_INT16, {SD_UNLIMITED, 20}, [=](O &o) { chunk2(o, 5, 5); },
         "HDF4 chunks and compresses only datasets of fixed size, and dimension 0 is unlimited"},
        {"deflate with an unlimited dimension", DFNT_INT16, {SD_UNLIMITED, 20}, [=](O &o) { deflate(o, 6); },
         "HDF4 chunks and compresses only datasets of fixed size, and dimension 0 is unlimited"},
        {"more chunks than HDF4 numbers", DFNT_INT8, {1000, 1000}, [=](O &o) { chunk2(o, 2, 2); },
         "250000 chunks are more than the 65535 HDF4 can number in one file"},
        {"N-bit on floats", DFNT_FLOAT32, d, [](O &o) { o.compression = HDFU_COMPRESS_NBIT, o.nbit_bit_len = 8, o.nbit_start_bit = 7; },
         "N-bit compression takes integer types, not float32"},
        {"N-bit field past the top bit", DFNT_INT16, d,
         [](O &o) { o.compression = HDFU_COMPRESS_NBIT, o.nbit_start_bit = 16, o.nbit_bit_len = 4; },
         "an N-bit field of 4 bits from bit 16 does not fit the 16 bits of int16"},
        {"N-bit field past bit 0", DFNT_INT16, d,
         [](O &o) { o.compression = HDFU_COMPRESS_NBIT, o.nbit_start_bit = 3, o.nbit_bit_len = 5; },
         "an N-bit field of 5 bits from bit 3 does not fit the 16 bits of int16"},
        {"N-bit field of no bits", DFNT_UINT8, d, [](O &o) { o.compression = HDFU_COMPRESS_NBIT, o.nbit_start_bit = 3; },
         "an N-bit field of 0 bits from bit 3 does not fit the 8 bits of uint8"},
        {"fill value above int16", DFNT_INT16, d, [=](O &o) { fill(o, 40000); },
         "fill value 40000 does not fit number type int16"},
        {"fill value below uint8", DFNT_UINT8, d, [=](O &o) { fill(o, -1); }, "fill value -1 does not fit number type uint8"},
        {"fractional fill value of an integer type", DFNT_INT32, d, [=](O &o) { fill(o, 1.5); },
         "fill value 1.5 does not fit number type int32"},
        {"fill value beyond float32", DFNT_FLOAT32, d, [=](O &o) { fill(o, 1e39); },
         "fill value 1e+39 does not fit number type float32"},
        {"NaN fill value of an integer type", DFNT_INT16, d, [=](O &o) { fill(o, NAN); },
         "fill value nan does not fit number type int16"},
        {"fill mode", DFNT_INT16, d, [](O &o) { o.fill_mode = 3; }, "fill mode 3 is not one of HDFU_FILL_*"},
        {"valid_range with valid_min", DFNT_INT16, d, [](O &o) { o.valid = HDFU_VALID_RANGE | HDFU_VALID_MIN; },
         "valid_range does not combine with valid_min or valid_max"},
        {"valid_range reversed", DFNT_INT16, d,
         [](O &o) { o.valid = HDFU_VALID_RANGE, o.valid_min = 5, o.valid_max = 1; },
         "valid minimum 5 is above the maximum 1"},
        {"valid_max beyond the type", DFNT_UINT8, d, [](O &o) { o.valid = HDFU_VALID_MAX, o.valid_max = 256; },
         "valid maximum 256 does not fit number type uint8"},
        {"valid_min NaN", DFNT_FLOAT32, d, [](O &o) { o.valid = HDFU_VALID_MIN | HDFU_VALID_MAX, o.valid_min = NAN; },
         "valid minimum is not a number"},
        {"scale_factor 0", DFNT_INT16, d, [=](O &o) { cal(o), o.scale_factor = 0; },
         "calibration scale_factor 0 is not finite and nonzero"},
        {"add_offset infinite", DFNT_INT16, d, [=](O &o) { cal(o), o.add_offset = INFINITY; },
         "calibration add_offset inf is not finite"},
        {"negative scale_factor_err", DFNT_INT16, d, [=](O &o) { cal(o), o.scale_factor_err = -1; },
         "calibration scale_factor_err -1 is not finite and not negative"},
        {"calibrated type", DFNT_INT16, d, [=](O &o) { cal(o), o.calibrated_type = 77; },
         "number type 77 is not one HDF4 stores"},
        {"rank 0", DFNT_INT16, {}, [](O &) {}, "rank 0 is outside 1..32"},
        {"rank 33", DFNT_INT16, std::vector<int32>(33, 1), [](O &) {}, "rank 33 is outside 1..32"},
        {"negative size", DFNT_INT16, {4, -2}, [](O &) {}, "dimension 1 has size -2 (only the first may be unlimited, 0)"},
        {"second dimension unlimited", DFNT_INT16, {4, SD_UNLIMITED}, [](O &) {},
         "dimension 1 has size 0 (only the first may be unlimited, 0)"},
        {"number type", 99, d, [](O &) {}, "number type 99 is not one HDF4 stores"},
        {"int64, which HDF4's datasets do not take", DFNT_INT64, d, [](O &) {}, "number type 26 is not one HDF4 stores"},
    };
}

// HDF4 can be built to read SZIP without being able to write it, so the encoder flag is tested,
// not just whether the coder is known. A failed query counts as no encoder.
bool szip_encoder()
{
    uint32 config = 0;
    return HCget_config_info(COMP_CODE_SZIP, &config) != hdf_fail && (config & COMP_ENCODER_ENABLED) != 0;
}

} // namespace

// Each case goes through hdfu_create_check, which needs no file, and then through hdfu_create_sds
// on an open one. Both must refuse it for the same reason, and the file must gain no dataset.
TEST(CreateOptions, EveryBadValueIsRefusedBeforeTheFileIsTouched)
{
    support::temp_dir dir;
    int32 sd = SDstart(dir.file("bad.hdf").c_str(), DFACC_CREATE);
    ASSERT_NE(sd, hdf_fail);
    std::vector<bad_case> cases = bad_cases();
    // Which SZIP error can be provoked depends on the HDF4 in use. Without an encoder, 8 pixels
    // per block is a valid count, so the missing encoder is the reason; with one, the odd 7 is.
    if (!szip_encoder())
        cases.push_back({"SZIP without HDF4's encoder", DFNT_INT16, {10, 20},
                         [](hdfu_create_options &o) { o.compression = HDFU_COMPRESS_SZIP, o.szip_pixels_per_block = 8; },
                         "SZIP compression needs an HDF4 built with the SZIP encoder, and this HDF4 has none"});
    else
        cases.push_back({"SZIP pixels per block odd", DFNT_INT16, {10, 20},
                         [](hdfu_create_options &o) { o.compression = HDFU_COMPRESS_SZIP, o.szip_pixels_per_block = 7; },
                         "SZIP pixels per block 7 is not even in 2..32"});
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        hdfu_create_options o{};
        c.set(o);
        const int32 rank = static_cast<int32>(c.dims.size());
        char why[256] = "untouched";
        EXPECT_EQ(hdfu_create_check(c.number_type, rank, c.dims.data(), &o, why, sizeof why), HDF_BAD_REQUEST);
        EXPECT_EQ(std::string(why), c.reason);

        // A value that is neither a real result nor hdf_fail, so the check below proves that the
        // refusal itself overwrote it.
        int32 sds = 12345;
        int status = 0;
        support::output out = support::capture(
            [&] { status = hdfu_create_sds(sd, "bad", c.number_type, rank, c.dims.data(), &o, &sds); });
        EXPECT_EQ(status, HDF_BAD_REQUEST);
        EXPECT_EQ(sds, hdf_fail);
        EXPECT_EQ(out.out, "");
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the prefix; the line number after it is left open.
        EXPECT_EQ(out.err.rfind("-E- src/create.cpp line ", 0), 0u) << out.err;
        EXPECT_NE(out.err.find(": Cannot create dataset \"bad\": " + c.reason + ".\n"), std::string::npos) << out.err;
        // As nothing is created, all cases can share one file and one dataset name.
        EXPECT_EQ(SDnametoindex(sd, "bad"), hdf_fail) << "nothing created";
    }
    SDend(sd);
}

// Deflate is chosen with its level left at 0, which gives a known reason to cut short or print.
TEST(CreateOptions, TheReasonIsCutToItsBufferOrReported)
{
    hdfu_create_options o{};
    o.compression = HDFU_COMPRESS_DEFLATE;
    const int32 dims[1] = {5};
    // Room for 7 characters and the terminator, exactly "deflate" from "deflate level 0 is outside
    // 1..9".
    char small[8];
    EXPECT_EQ(hdfu_create_check(DFNT_INT16, 1, dims, &o, small, sizeof small), HDF_BAD_REQUEST);
    EXPECT_STREQ(small, "deflate");
    // Without a buffer the reason goes to standard error instead, so a caller that passes none
    // still gets to see it.
    support::output out = support::capture([&] {
        EXPECT_EQ(hdfu_create_check(DFNT_INT16, 1, dims, &o, nullptr, 0), HDF_BAD_REQUEST);
    });
    EXPECT_EQ(out.err.rfind("-E- src/create.cpp line ", 0), 0u) << out.err;
    EXPECT_NE(out.err.find(": deflate level 0 is outside 1..9\n"), std::string::npos) << out.err;
    EXPECT_EQ(hdfu_create_check(DFNT_INT16, 1, dims, nullptr, small, sizeof small), 0) << "no options: plain";
    support::output named = support::capture([&] {
        // The file id is invalid as well, yet the message must be about the missing name.
        EXPECT_EQ(hdfu_create_sds(-1, nullptr, DFNT_INT16, 1, dims, nullptr, nullptr), HDF_BAD_REQUEST);
    });
    EXPECT_NE(named.err.find("no name was given"), std::string::npos) << named.err;
}
