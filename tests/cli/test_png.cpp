// hdfutil png as a user meets it: every picture decoded here with libpng
// (size, colour type, transparency, colours), on fixtures written with raw
// HDF4 and on real products against what pyhdf and numpy compute alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run.h"
#include "support.h"

#if HDFU_TEST_EOS
#include <HdfEosDef.h>

#include "eos_fixtures.h"
#endif

using nlohmann::json;

namespace {

// ---- decoding -----------------------------------------------------------------

struct picture {
    bool ok = false;
    std::string error;
    png_uint_32 width = 0, height = 0;
    int color_type = -1, bit_depth = 0;
    std::vector<std::uint8_t> rgba; // every pixel expanded to RGBA
    std::map<std::string, std::string> text;

    const std::uint8_t *at(png_uint_32 x, png_uint_32 y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
    int alpha(png_uint_32 x, png_uint_32 y) const { return at(x, y)[3]; }
};

struct reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE *f = nullptr;
    char message[256] = "";
    ~reader()
    {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (f)
            std::fclose(f);
    }
};

void on_error(png_structp png, png_const_charp message)
{
    auto *r = static_cast<reader *>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof r->message, "%s", message);
    png_longjmp(png, 1);
}

// libpng's longjmp must not cross frames holding objects with destructors:
// all of the decoding happens in this one C-style function.
bool decode_into(reader &r, picture &p, std::vector<png_bytep> &rows)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_init_io(r.png, r.f);
    png_read_info(r.png, r.info);
    p.width = png_get_image_width(r.png, r.info);
    p.height = png_get_image_height(r.png, r.info);
    p.color_type = png_get_color_type(r.png, r.info);
    p.bit_depth = png_get_bit_depth(r.png, r.info);
    png_textp texts = nullptr;
    int n = png_get_text(r.png, r.info, &texts, nullptr);
    for (int i = 0; i < n; ++i)
        p.text[texts[i].key] = std::string(texts[i].text, texts[i].compression == PNG_TEXT_COMPRESSION_NONE
                                                              ? texts[i].text_length
                                                              : texts[i].itxt_length);
    png_set_expand(r.png); // palette to RGB, tRNS to alpha
    png_set_gray_to_rgb(r.png);
    png_set_strip_16(r.png);
    png_set_add_alpha(r.png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(r.png, r.info);
    p.rgba.assign(std::size_t(p.width) * p.height * 4, 0);
    rows.resize(p.height);
    for (png_uint_32 y = 0; y < p.height; ++y)
        rows[y] = p.rgba.data() + std::size_t(y) * p.width * 4;
    png_read_image(r.png, rows.data());
    png_read_end(r.png, nullptr);
    return true;
}

picture decode(const std::string &path)
{
    picture p;
    reader r;
    r.f = std::fopen(path.c_str(), "rb");
    if (!r.f) {
        p.error = "cannot open " + path;
        return p;
    }
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_error, nullptr);
    r.info = png_create_info_struct(r.png);
    std::vector<png_bytep> rows;
    p.ok = decode_into(r, p, rows);
    if (!p.ok)
        p.error = r.message;
    return p;
}

// ---- fixtures -----------------------------------------------------------------

// One dataset of `type` with `dims` and `values`, attributes set by `attrs`.
template <class T>
void add_dataset(const std::string &path, const char *name, int32 type, std::vector<int32> dims,
                 const std::vector<T> &values, const std::function<void(int32)> &attrs = {})
{
    int32 sd = SDstart(path.c_str(), access(path.c_str(), F_OK) == 0 ? DFACC_WRITE : DFACC_CREATE);
    ASSERT_NE(sd, support::hdf_fail);
    int32 sds = SDcreate(sd, name, type, int32(dims.size()), dims.data());
    std::vector<int32> start(dims.size(), 0);
    EXPECT_EQ(SDwritedata(sds, start.data(), nullptr, dims.data(), const_cast<T *>(values.data())), 0);
    if (attrs)
        attrs(sds);
    SDendaccess(sds);
    SDend(sd);
}

clitest::run_result run(const std::vector<std::string> &args, clitest::run_options opt = {})
{
    return clitest::hdfutil(args, opt);
}

json run_json(std::vector<std::string> args)
{
    args.push_back("--json");
    clitest::run_result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.status == 0 ? json::parse(r.out) : json();
}

double luminance(const std::uint8_t *c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

// Files left in `dir` whose name starts with `prefix`.
std::vector<std::string> files_in(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// "grid" int16 [4, 5]: stored 0..19 with 19 as _FillValue, valid_range
// 2..17, scale_factor 0.5, add_offset 2 (HDF4 rule: 0.5 x (stored - 2)).
struct masked_fixture {
    support::temp_dir dir;
    std::string path = dir.file("masked.hdf");
    masked_fixture()
    {
        std::vector<int16> v(20);
        for (int i = 0; i < 20; ++i)
            v[std::size_t(i)] = int16(i);
        add_dataset<int16>(path, "grid", DFNT_INT16, {4, 5}, v, [](int32 sds) {
            int16 fill = 19, range[2] = {2, 17};
            double scale = 0.5, offset = 2;
            SDsetattr(sds, "_FillValue", DFNT_INT16, 1, &fill);
            SDsetattr(sds, "valid_range", DFNT_INT16, 2, range);
            SDsetattr(sds, "scale_factor", DFNT_FLOAT64, 1, &scale);
            SDsetattr(sds, "add_offset", DFNT_FLOAT64, 1, &offset);
        });
    }
};

TEST(HdfutilPng, MaskedValuesAreTransparentValidOnesOpaqueAndTheTextChunksSayWhatWasDrawn)
{
    masked_fixture f;
    const std::string out = f.dir.file("grid.png");
    json doc = run_json({"png", f.path, "grid", "-o", out, "--colormap", "gray"});
    picture p = decode(out);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.width, 5u);
    EXPECT_EQ(p.height, 4u);
    EXPECT_EQ(p.bit_depth, 8);
    EXPECT_EQ(p.color_type, PNG_COLOR_TYPE_PALETTE);
    for (int i = 0; i < 20; ++i) {
        const bool masked = i < 2 || i > 17; // below or above valid_range, or the fill value
        EXPECT_EQ(p.alpha(png_uint_32(i % 5), png_uint_32(i / 5)), masked ? 0 : 255) << "stored " << i;
    }
    // Physical 0 .. 7.5 in steps of 0.5 (16 valid values): numpy's 2nd and
    // 98th percentiles are 0.15 and 7.35, exactly, since each value has a
    // histogram bin of its own.
    ASSERT_TRUE(doc["range"].is_array());
    EXPECT_DOUBLE_EQ(doc["range"][0].get<double>(), 0.15);
    EXPECT_DOUBLE_EQ(doc["range"][1].get<double>(), 7.35);
    EXPECT_EQ(doc["valid_pixels"], 16);
    EXPECT_EQ(doc["transparent_pixels"], 4);
    EXPECT_EQ(doc["rule"], "hdf4");
    EXPECT_EQ(doc["stretch"], "percentile 2 98");

    EXPECT_EQ(p.text["file"], f.path);
    EXPECT_EQ(p.text["dataset"], "grid");
    EXPECT_EQ(p.text["slice"], ":,:");
    EXPECT_EQ(p.text["rule"], "hdf4");
    EXPECT_EQ(p.text["colormap"], "gray");
    EXPECT_EQ(p.text["calibration"], "rule hdf4 scale 0.5 offset 2 fill 19 valid_min 2 valid_max 17");
    double lo = 0, hi = 0;
    ASSERT_EQ(std::sscanf(p.text["range"].c_str(), "%lf %lf", &lo, &hi), 2) << p.text["range"];
    EXPECT_EQ(lo, doc["range"][0].get<double>());
    EXPECT_EQ(hi, doc["range"][1].get<double>());

    // The text form names the same.
    clitest::run_result r = run({"png", f.path, "grid", "-o", out, "--colormap", "gray"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("size 5 x 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rule hdf4 scale 0.5 offset 2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pixels 16 valid, 4 transparent\n"), std::string::npos) << r.out;
}

// The calibration line names the scale and offset as their attributes
// store them, as dump's rule line does: float32 0.1 is 0.1, not the
// float64 0.10000000149011612 it widens to.
TEST(HdfutilPng, TheCalibrationLineIsTheOneDumpWrites)
{
    support::temp_dir dir;
    const std::string path = dir.file("f32.hdf"), out = dir.file("f32.png");
    add_dataset<int16>(path, "cells", DFNT_INT16, {2, 2}, {1, 2, 3, 4}, [](int32 sds) {
        float32 scale = 0.1f, offset = 0.3f;
        SDsetattr(sds, "scale_factor", DFNT_FLOAT32, 1, &scale);
        SDsetattr(sds, "add_offset", DFNT_FLOAT32, 1, &offset);
    });
    const clitest::run_result dump = run({"dump", "--physical", path, "cells"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const std::string rule = dump.out.substr(2, dump.out.find('\n') - 2);
    EXPECT_EQ(rule, "rule hdf4 scale 0.1 offset 0.3");
    const clitest::run_result r = run({"png", path, "cells", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n" + rule + "\n"), std::string::npos) << r.out;
    picture p = decode(out);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.text["calibration"], rule);
}

// A MODIS quality field: int8 bit flags with valid_range 0, -1 (reversed:
// no range) and _FillValue 0. Drawn as its bytes from 0 to 255, or as one
// bit field, with one warning that the range masks nothing.
TEST(HdfutilPng, AQualityFieldIsDrawnAsItsBytesOrAsOneBitField)
{
    support::temp_dir dir;
    const std::string path = dir.file("qa.hdf");
    const std::vector<int8> stored = {0, 1, 4, 12, -1, -128, 127, 100};
    add_dataset<int8>(path, "Cloud_Mask_QA", DFNT_INT8, {2, 4}, stored, [](int32 sds) {
        int8 range[2] = {0, -1}, fill = 0;
        double one = 1, zero = 0;
        SDsetattr(sds, "valid_range", DFNT_INT8, 2, range);
        SDsetattr(sds, "_FillValue", DFNT_INT8, 1, &fill);
        SDsetattr(sds, "scale_factor", DFNT_FLOAT64, 1, &one);
        SDsetattr(sds, "add_offset", DFNT_FLOAT64, 1, &zero);
    });
    const std::string warning = "hdfutil: warning: dataset \"Cloud_Mask_QA\" of " + path +
                                ": valid_range 0, -1 is reversed: it masks nothing\n";
    auto gray = [](int level) { return int(std::lround(255 * (double(level) / 252))); };
    struct bits_case {
        std::vector<std::string> options;
        std::string bits; // as the text chunk gives it
        int top;          // the bit field's greatest value
        int (*value)(int8 stored);
    };
    for (const bits_case &c : std::vector<bits_case>{
             {{"--bits", "0-7"}, "0-7", 255, [](int8 v) { return int(std::uint8_t(v)); }},
             {{"--bits", "2-3"}, "2-3", 3, [](int8 v) { return (std::uint8_t(v) >> 2) & 3; }},
             {{"--bits", "7", "--rule", "none"}, "7", 1, [](int8 v) { return std::uint8_t(v) >> 7; }},
         }) {
        SCOPED_TRACE(c.bits);
        const std::string out = dir.file("qa.png");
        std::vector<std::string> args = {"png", path, "Cloud_Mask_QA", "-o", out, "--colormap", "gray", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        clitest::run_result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, warning);
        const json doc = json::parse(r.out);
        EXPECT_EQ(doc["bits"], c.bits);
        EXPECT_EQ(doc["rule"], "none");
        EXPECT_EQ(doc["range"], json::array({0.0, double(c.top)}));
        EXPECT_EQ(doc["calibration"]["valid_min"], nullptr);
        picture p = decode(out);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.text["bits"], c.bits);
        for (std::size_t i = 0; i < stored.size(); ++i) {
            const png_uint_32 x = png_uint_32(i % 4), y = png_uint_32(i / 4);
            if (stored[i] == 0) { // the fill value
                EXPECT_EQ(p.alpha(x, y), 0) << "stored " << int(stored[i]);
                continue;
            }
            const int level = std::min(252, c.value(stored[i]) * 253 / c.top);
            EXPECT_EQ(p.alpha(x, y), 255) << "stored " << int(stored[i]);
            EXPECT_EQ(p.at(x, y)[0], gray(level)) << "stored " << int(stored[i]);
        }
    }
    // Without --bits the field is drawn as any other: its values as stored
    // under the rule none, the range masking nothing.
    clitest::run_result r = run({"png", path, "Cloud_Mask_QA", "-o", dir.file("plain.png"), "--rule", "none",
                                 "--range", "0,255", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(json::parse(r.out)["valid_pixels"], 7);
}

// A float32 ramp [6, 300]: value = column. Every map is walked in order.
TEST(HdfutilPng, ARampMapsMonotonicallyOntoEachColourMap)
{
    support::temp_dir dir;
    const std::string path = dir.file("ramp.hdf");
    std::vector<float32> v(6 * 300);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = float32(i % 300);
    add_dataset<float32>(path, "ramp", DFNT_FLOAT32, {6, 300}, v);

    struct map_case {
        const char *name;
        std::array<int, 3> low, high; // the colours at the two ends
        bool lightness_rises;
    };
    for (const map_case &c : std::vector<map_case>{{"gray", {0, 0, 0}, {255, 255, 255}, true},
                                                    {"viridis", {0x44, 0x01, 0x54}, {0xFD, 0xE7, 0x25}, true},
                                                    {"blue-white-red", {0x21, 0x66, 0xAC}, {0xB2, 0x18, 0x2B}, false}}) {
        const std::string out = dir.file(std::string(c.name) + ".png");
        run_json({"png", path, "ramp", "-o", out, "--colormap", c.name, "--range", "0,299"});
        picture p = decode(out);
        ASSERT_TRUE(p.ok) << c.name << ": " << p.error;
        ASSERT_EQ(p.width, 300u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(p.at(0, 3)[k], c.low[std::size_t(k)], 1) << c.name;
            EXPECT_NEAR(p.at(299, 3)[k], c.high[std::size_t(k)], 1) << c.name;
        }
        for (png_uint_32 x = 1; x < p.width; ++x) {
            ASSERT_EQ(p.alpha(x, 3), 255);
            if (c.lightness_rises)
                EXPECT_GE(luminance(p.at(x, 3)) + 1e-9, luminance(p.at(x - 1, 3))) << c.name << " at " << x;
            if (std::string(c.name) == "gray") // linear: level = value / 299 of the way
                EXPECT_NEAR(p.at(x, 3)[0], 255.0 * x / 299, 2.6) << x;
        }
        if (!c.lightness_rises) {
            // Diverging: blue falls and red rises through a near-white middle.
            for (png_uint_32 x = 1; x < p.width; ++x) {
                const std::uint8_t *a = p.at(x - 1, 3), *b = p.at(x, 3);
                EXPECT_GE(int(b[0]) - int(b[2]) + 2, int(a[0]) - int(a[2])) << x;
            }
            EXPECT_GT(std::min({p.at(150, 3)[0], p.at(150, 3)[1], p.at(150, 3)[2]}), 230);
        }
    }

    // Exact levels: over the stretch 0 .. 253 each of the map's 253 levels
    // holds one value, a value at a level's lower edge (128) in that level,
    // the top value and those above it in the last.
    {
        const std::string out = dir.file("levels.png");
        run_json({"png", path, "ramp", "-o", out, "--colormap", "gray", "--range", "0,253"});
        picture p = decode(out);
        ASSERT_TRUE(p.ok) << p.error;
        auto gray = [](int level) { return int(std::lround(255 * (double(level) / 252))); };
        for (png_uint_32 x : {0u, 1u, 2u, 126u, 127u, 128u, 251u, 252u, 253u, 299u})
            EXPECT_EQ(p.at(x, 3)[0], gray(std::min<int>(int(x), 252))) << "value " << x;
    }

    // The default stretch clamps the lowest and highest 2 %: columns below
    // numpy's 2nd percentile (5.98) take the map's first colour.
    const std::string out = dir.file("stretched.png");
    json doc = run_json({"png", path, "ramp", "-o", out, "--colormap", "gray"});
    EXPECT_DOUBLE_EQ(doc["range"][0].get<double>(), 5.98);
    EXPECT_DOUBLE_EQ(doc["range"][1].get<double>(), 293.02);
    picture p = decode(out);
    ASSERT_TRUE(p.ok) << p.error;
    const double lo = doc["range"][0], hi = doc["range"][1];
    for (png_uint_32 x = 0; x < p.width; ++x) {
        const double t = std::clamp((x - lo) / (hi - lo), 0.0, 1.0);
        EXPECT_NEAR(p.at(x, 0)[0], 255 * t, 2.6) << x;
        if (x <= 5 || x >= 294)
            EXPECT_EQ(p.at(x, 0)[0], x <= 5 ? 0 : 255) << x;
    }
}

// The values held between the stretch's looks and the drawing keep every
// digit: a float64 field whose first rows are small integers (each one a
// float exactly) and whose last rows differ in their sixth decimal past
// 100 (which no float tells apart) has numpy's percentiles as its stretch
// and each of its first rows drawn where its integers fall.
TEST(HdfutilPng, HeldValuesKeepTheDigitsAFloatCannotHold)
{
    support::temp_dir dir;
    const std::string path = dir.file("digits.hdf");
    constexpr std::size_t rows = 8, cols = 50;
    std::vector<float64> v(rows * cols);
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < cols; ++x)
            v[y * cols + x] = y < 4 ? double(x) : 100 + double(y * cols + x) * 1e-6;
    add_dataset<float64>(path, "digits", DFNT_FLOAT64, {int32(rows), int32(cols)}, v);

    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    auto percentile = [&](double p) { // numpy's default, linear
        const double q = p / 100 * double(sorted.size() - 1);
        const auto k = std::size_t(q);
        return sorted[k] + (q - double(k)) * (sorted[k + 1] - sorted[k]);
    };
    const std::string out = dir.file("digits.png");
    const json doc = run_json({"png", path, "digits", "-o", out, "--colormap", "gray"});
    const double lo = doc["range"][0], hi = doc["range"][1];
    EXPECT_NEAR(lo, percentile(2), 1e-9);
    EXPECT_NEAR(hi, percentile(98), 1e-9);
    picture p = decode(out);
    ASSERT_TRUE(p.ok) << p.error;
    for (png_uint_32 y = 0; y < 4; ++y)
        for (png_uint_32 x = 0; x < cols; ++x)
            EXPECT_NEAR(p.at(x, y)[0], 255 * std::clamp((x - lo) / (hi - lo), 0.0, 1.0), 2.6) << x << "," << y;
}

// The values of `type` (an integer type) converted from doubles.
template <class T> std::vector<T> stored_as(const std::vector<double> &v)
{
    std::vector<T> out(v.size());
    std::transform(v.begin(), v.end(), out.begin(), [](double x) { return static_cast<T>(x); });
    return out;
}

// A whole picture of stored integers is held as the integers themselves
// while each gives its physical value back exactly, and as floats or
// doubles from the first that does not: the picture is always the one a
// float64 field of the same physical values draws. Rows: codes of each
// width and signedness, masked ones held as a masked code (the fill value,
// or a code just outside the valid range); and an int32 field without
// masks whose 30000 x 1e305 overflows to a value not drawn that no code
// stands for, after only zeros (floats) and before 1e305 (no float); and
// decades on a log scale (their logs floats), then a 0 drawn transparent
// with no masked code, then logs no float holds.
TEST(HdfutilPng, HeldStoredIntegersDrawWhatTheirPhysicalValuesDraw)
{
    constexpr int32 rows = 40, cols = 30;
    struct row {
        const char *what;
        int32 type;
        double scale, offset;
        std::optional<double> fill, valid_min, valid_max;
        double (*stored)(std::size_t i);
        std::vector<std::string> options;
    };
    const auto mixed = [](std::size_t i) { return i % 13 == 0 ? -9999.0 : double(int((i * 7919) % 20001) - 5000); };
    const row cases[] = {
        {"int16", DFNT_INT16, 0.001, 3, -9999, {}, {}, mixed, {}},
        {"int16 --log", DFNT_INT16, 0.001, 3, -9999, {}, {}, mixed, {"--log"}},
        {"uint8", DFNT_UINT8, 0.1, 0, 255, {}, {}, [](std::size_t i) { return i % 11 == 0 ? 255.0 : double(i % 200); }, {}},
        {"uint16 beyond its valid range", DFNT_UINT16, 0.01, 0, {}, 0, 60000,
         [](std::size_t i) { return i % 17 == 0 ? 65000.0 : double((i * 331) % 60001); }, {}},
        {"int32 overflowing", DFNT_INT32, 1e305, 0, {}, {}, {},
         [](std::size_t i) { return i < 100 ? 0.0 : i == 100 ? 30000.0 : double(i % 3); }, {}},
        {"int16 --log, no masks", DFNT_INT16, 1, 0, {}, {}, {}, [](std::size_t i) {
             const double decades[] = {1, 10, 100, 1000, 10000};
             return i < 200 ? decades[i % 5] : i == 200 ? 0.0 : double(i % 7 + 1);
         }, {"--log"}},
    };
    for (const row &t : cases) {
        support::temp_dir dir;
        const std::string path = dir.file("codes.hdf");
        std::vector<double> stored(std::size_t(rows) * cols), physical(stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            stored[i] = t.stored(i);
            const bool masked = (t.fill && stored[i] == *t.fill) || (t.valid_min && stored[i] < *t.valid_min) ||
                                (t.valid_max && stored[i] > *t.valid_max);
            physical[i] = masked ? std::nan("") : (stored[i] - t.offset) * t.scale;
        }
        const auto attrs = [&](int32 sds) {
            SDsetattr(sds, "scale_factor", DFNT_FLOAT64, 1, &t.scale);
            SDsetattr(sds, "add_offset", DFNT_FLOAT64, 1, &t.offset);
            const auto put = [&](const char *name, const std::vector<double> &v) {
                std::vector<int32> n(v.begin(), v.end()); // every code here is an int32
                std::vector<std::uint8_t> bytes(n.size() * std::size_t(DFKNTsize(t.type)));
                for (std::size_t k = 0; k < n.size(); ++k) {
                    const auto at = bytes.data() + k * std::size_t(DFKNTsize(t.type));
                    const std::uint8_t u8 = std::uint8_t(n[k]);
                    const std::uint16_t u16 = std::uint16_t(n[k]);
                    const int16 i16 = int16(n[k]);
                    if (t.type == DFNT_UINT8)
                        std::memcpy(at, &u8, 1);
                    else if (t.type == DFNT_UINT16)
                        std::memcpy(at, &u16, 2);
                    else if (t.type == DFNT_INT16)
                        std::memcpy(at, &i16, 2);
                    else
                        std::memcpy(at, &n[k], 4);
                }
                SDsetattr(sds, name, t.type, int32(n.size()), bytes.data());
            };
            if (t.fill)
                put("_FillValue", {*t.fill});
            if (t.valid_min)
                put("valid_range", {*t.valid_min, *t.valid_max});
        };
        const std::vector<int32> dims = {rows, cols};
        switch (t.type) {
        case DFNT_INT16: add_dataset(path, "codes", t.type, dims, stored_as<int16>(stored), attrs); break;
        case DFNT_UINT8: add_dataset(path, "codes", t.type, dims, stored_as<uint8>(stored), attrs); break;
        case DFNT_UINT16: add_dataset(path, "codes", t.type, dims, stored_as<uint16>(stored), attrs); break;
        default: add_dataset(path, "codes", t.type, dims, stored_as<int32>(stored), attrs);
        }
        add_dataset<float64>(path, "doubles", DFNT_FLOAT64, dims, physical);
        std::vector<picture> drawn;
        for (const char *name : {"codes", "doubles"}) {
            const std::string out = dir.file(std::string(name) + ".png");
            std::vector<std::string> args = {"png", path, name, "-o", out};
            args.insert(args.end(), t.options.begin(), t.options.end());
            clitest::run_result r = run(args);
            ASSERT_EQ(r.status, 0) << t.what << ": " << r.err;
            drawn.push_back(decode(out));
            ASSERT_TRUE(drawn.back().ok) << t.what << ": " << drawn.back().error;
        }
        EXPECT_TRUE(drawn[0].rgba == drawn[1].rgba) << t.what << ": the pixels differ";
        EXPECT_EQ(drawn[0].text["range"], drawn[1].text["range"]) << t.what;
        EXPECT_NE(drawn[0].text["range"], "none") << t.what;
    }
}

// "blocks" float32 [10, 7] drawn at most 3 pixels a side: blocks of 4 x 4
// (the last ones partial), each the mean of its valid values; a block
// with none stays transparent.
TEST(HdfutilPng, ALargerFieldIsReducedToBlockMeansOfItsValidValues)
{
    support::temp_dir dir;
    const std::string path = dir.file("blocks.hdf");
    std::vector<float32> v(70);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 7; ++c)
            v[std::size_t(r * 7 + c)] = float32(r * 10 + c);
    for (int r = 4; r < 8; ++r) // block (1, 1): all masked
        for (int c = 4; c < 7; ++c)
            v[std::size_t(r * 7 + c)] = -1;
    v[0] = -1; // one masked value in block (0, 0)
    add_dataset<float32>(path, "blocks", DFNT_FLOAT32, {10, 7}, v, [](int32 sds) {
        float32 fill = -1;
        SDsetattr(sds, "_FillValue", DFNT_FLOAT32, 1, &fill);
    });
    const std::string out = dir.file("blocks.png");
    json doc = run_json({"png", path, "blocks", "-o", out, "--max-size", "3", "--colormap", "gray", "--range",
                         "0,100"});
    EXPECT_EQ(doc["block"], 4);
    picture p = decode(out);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.width, 2u);
    ASSERT_EQ(p.height, 3u);
    auto mean = [&](int r0, int c0) {
        double sum = 0;
        int n = 0;
        for (int r = r0; r < std::min(r0 + 4, 10); ++r)
            for (int c = c0; c < std::min(c0 + 4, 7); ++c)
                if (v[std::size_t(r * 7 + c)] != -1) {
                    sum += v[std::size_t(r * 7 + c)];
                    ++n;
                }
        return n ? sum / n : -1.0;
    };
    for (int br = 0; br < 3; ++br)
        for (int bc = 0; bc < 2; ++bc) {
            const double m = mean(br * 4, bc * 4);
            if (m < 0) {
                EXPECT_EQ(p.alpha(png_uint_32(bc), png_uint_32(br)), 0) << br << "," << bc;
                continue;
            }
            EXPECT_EQ(p.alpha(png_uint_32(bc), png_uint_32(br)), 255);
            EXPECT_NEAR(p.at(png_uint_32(bc), png_uint_32(br))[0], 255 * m / 100, 2.6) << br << "," << bc;
        }
}

// A chunked, deflated field large enough for the library to decode its
// chunks itself (a chunk row at a time, each cut by the blocks png streams)
// is drawn pixel for pixel as the same values stored plainly, which HDF4
// reads: whole, reduced, and with masked values among them.
TEST(HdfutilPng, AChunkedDeflatedFieldIsDrawnAsTheSameValuesStoredPlainly)
{
    const int32 rows = 700, cols = 600;
    std::vector<int16> v(std::size_t(rows) * cols);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = int16((i * 37 + (i >> 7)) % 5003);
    for (std::size_t i = 0; i < v.size(); i += 97)
        v[i] = -1; // the fill value
    support::temp_dir dir;
    auto write = [&](const std::string &path, bool chunked) {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        const int32 dims[2] = {rows, cols}, start[2] = {0, 0};
        int32 sds = SDcreate(sd, "field", DFNT_INT16, 2, const_cast<int32 *>(dims));
        if (chunked) {
            HDF_CHUNK_DEF chunk{};
            chunk.comp.chunk_lengths[0] = 64;
            chunk.comp.chunk_lengths[1] = 100;
            chunk.comp.comp_type = COMP_CODE_DEFLATE;
            chunk.comp.cinfo.deflate.level = 1;
            ASSERT_EQ(SDsetchunk(sds, chunk, HDF_CHUNK | HDF_COMP), 0);
        }
        const int16 fill = -1;
        ASSERT_EQ(SDsetfillvalue(sds, const_cast<int16 *>(&fill)), 0);
        ASSERT_EQ(SDwritedata(sds, const_cast<int32 *>(start), nullptr, const_cast<int32 *>(dims), v.data()), 0);
        SDendaccess(sds);
        SDend(sd);
    };
    const std::string plain = dir.file("plain.hdf"), deflated = dir.file("deflated.hdf");
    write(plain, false);
    write(deflated, true);
    const std::vector<std::string> sizes[] = {{}, {"--max-size", "90"}};
    for (const auto &size : sizes) {
        const std::string what = size.empty() ? "whole" : "reduced";
        std::vector<picture> drawn;
        for (const std::string &path : {plain, deflated}) {
            const std::string out = path + ".png";
            std::vector<std::string> args = {"png", path, "field", "-o", out};
            args.insert(args.end(), size.begin(), size.end());
            clitest::run_result r = run(args);
            ASSERT_EQ(r.status, 0) << what << ": " << r.err;
            drawn.push_back(decode(out));
            ASSERT_TRUE(drawn.back().ok) << what << ": " << drawn.back().error;
        }
        EXPECT_EQ(drawn[0].width, drawn[1].width) << what;
        EXPECT_EQ(drawn[0].height, drawn[1].height) << what;
        EXPECT_TRUE(drawn[0].rgba == drawn[1].rgba) << what << ": the pixels differ";
        EXPECT_EQ(drawn[0].text["range"], drawn[1].text["range"]) << what;
    }
}

// int16 [2, 3, 4], stored 100 i + 10 j + k under the rule none.
TEST(HdfutilPng, SliceDrawsTheTwoLargestDimensionsOrTheTwoMarked)
{
    support::temp_dir dir;
    const std::string path = dir.file("cube.hdf");
    std::vector<int16> v(24);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 4; ++k)
                v[std::size_t(i * 12 + j * 4 + k)] = int16(100 * i + 10 * j + k);
    add_dataset<int16>(path, "cube", DFNT_INT16, {2, 3, 4}, v);
    struct slice_case {
        std::string slice, text;
        png_uint_32 width, height;
        int (*value)(png_uint_32 x, png_uint_32 y);
    };
    for (const slice_case &c : std::vector<slice_case>{
             {"1", "1,:,:", 4, 3, [](png_uint_32 x, png_uint_32 y) { return int(100 + 10 * y + x); }},
             {":,:,2", ":,:,2", 3, 2, [](png_uint_32 x, png_uint_32 y) { return int(100 * y + 10 * x + 2); }},
             {":,2,:", ":,2,:", 4, 2, [](png_uint_32 x, png_uint_32 y) { return int(100 * y + 20 + x); }},
         }) {
        const std::string out = dir.file("cube.png");
        json doc = run_json({"png", path, "cube", "-o", out, "--slice", c.slice, "--colormap", "gray", "--range",
                             "0,255", "--rule", "none"});
        picture p = decode(out);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.text["slice"], c.text);
        ASSERT_EQ(p.width, c.width) << c.slice;
        ASSERT_EQ(p.height, c.height) << c.slice;
        for (png_uint_32 y = 0; y < p.height; ++y)
            for (png_uint_32 x = 0; x < p.width; ++x)
                EXPECT_NEAR(p.at(x, y)[0], c.value(x, y), 2.6) << c.slice << " at " << x << "," << y;
    }
    // Without --slice, the first index of the further dimension; the
    // dataset named by its index as ls shows it.
    const std::string out = dir.file("first.png");
    json doc = run_json({"png", path, "#0", "-o", out});
    EXPECT_EQ(doc["slice"], json::parse("[0, null, null]"));
    EXPECT_EQ(doc["dims"], json::parse("[2, 3, 4]"));
    EXPECT_EQ(doc["dataset"], "cube");
}

// 1, 10, 100, 1000 on a log scale from 1 to 1000: a third of the map
// apart; 0 and -5 have no place on it and stay transparent.
TEST(HdfutilPng, LogScaleSpacesDecadesEvenlyAndLeavesValuesNotAboveZeroTransparent)
{
    support::temp_dir dir;
    const std::string path = dir.file("decades.hdf");
    add_dataset<float64>(path, "decades", DFNT_FLOAT64, {1, 6}, {1, 10, 100, 1000, 0, -5});
    const std::string out = dir.file("decades.png");
    json doc = run_json({"png", path, "decades", "-o", out, "--log", "--range", "1,1000", "--colormap", "gray"});
    EXPECT_EQ(doc["scale"], "log10");
    picture p = decode(out);
    ASSERT_TRUE(p.ok) << p.error;
    for (png_uint_32 x = 0; x < 4; ++x) {
        EXPECT_EQ(p.alpha(x, 0), 255);
        EXPECT_NEAR(p.at(x, 0)[0], 255.0 * x / 3, 2.6) << x;
    }
    EXPECT_EQ(p.alpha(4, 0), 0);
    EXPECT_EQ(p.alpha(5, 0), 0);

    // The percentile stretch works on the logarithms too.
    doc = run_json({"png", path, "decades", "-o", out, "--log"});
    EXPECT_NEAR(doc["range"][0].get<double>(), std::pow(10.0, 0.06), 1e-3);
    EXPECT_NEAR(doc["range"][1].get<double>(), std::pow(10.0, 2.94), 1);
}

TEST(HdfutilPng, ColorbarAddsTheMapOnWhiteWithItsEndValuesInBlack)
{
    masked_fixture f;
    const std::string plain = f.dir.file("plain.png"), barred = f.dir.file("bar.png");
    run_json({"png", f.path, "grid", "-o", plain, "--colormap", "gray", "--range", "0,7.5"});
    json doc = run_json({"png", f.path, "grid", "-o", barred, "--colormap", "gray", "--range", "0,7.5", "--colorbar"});
    EXPECT_EQ(doc["colorbar"], true);
    picture p = decode(plain), b = decode(barred);
    ASSERT_TRUE(p.ok && b.ok) << p.error << b.error;
    // A 5-pixel field gets a bar wide enough for "0" and "7.5".
    EXPECT_GT(b.width, p.width);
    EXPECT_GT(b.height, p.height);
    for (png_uint_32 y = 0; y < p.height; ++y)
        for (png_uint_32 x = 0; x < b.width; ++x) {
            if (x >= p.width) {
                EXPECT_EQ(b.alpha(x, y), 0) << "the field's rows are padded transparent";
                continue;
            }
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(b.at(x, y)[k], p.at(x, y)[k]);
        }
    // Below the field everything is opaque: the strip rises from black to
    // white along one row, and black label pixels lie under it.
    int black = 0;
    for (png_uint_32 y = p.height; y < b.height; ++y)
        for (png_uint_32 x = 0; x < b.width; ++x) {
            EXPECT_EQ(b.alpha(x, y), 255);
            black += b.at(x, y)[0] == 0 && y > p.height + 14;
        }
    EXPECT_GT(black, 10);
    const png_uint_32 strip = p.height + 8;
    std::vector<int> levels;
    for (png_uint_32 x = 4; x + 4 < b.width; ++x)
        levels.push_back(b.at(x, strip)[0]);
    EXPECT_EQ(levels.front(), 0);
    EXPECT_EQ(levels.back(), 255);
    EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
}

// ---- what cannot be drawn, and what draws with care ---------------------------

// --transpose, --flip-x, --flip-y and --min-size lay the field out in the
// picture: each value's colour lands where the options move it, drawn as a
// square of scale x scale pixels, the colour bar below as wide as before.
TEST(HdfutilPng, TransposeFlipsAndMinSizeMoveEachValueWhereAsked)
{
    support::temp_dir dir;
    const std::string path = dir.file("ramp.hdf");
    add_dataset<int16>(path, "ramp", DFNT_INT16, {2, 3}, {0, 1, 2, 3, 4, 5});
    const std::string out = dir.file("ramp.png");
    auto draw = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"png", path, "ramp", "--range", "0,5", "--colormap", "gray", "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        clitest::run_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return decode(out);
    };
    const picture plain = draw({});
    ASSERT_TRUE(plain.ok) << plain.error;
    ASSERT_EQ(plain.width, 3u);
    ASSERT_EQ(plain.height, 2u);
    auto colour_of = [&](int v) { return std::vector<std::uint8_t>(plain.at(v % 3, v / 3), plain.at(v % 3, v / 3) + 4); };
    struct layout_case {
        std::vector<std::string> options;
        png_uint_32 width, height;
        std::vector<std::vector<int>> values; // the value drawn at each picture row and column (before scaling)
        int scale;
        std::string says; // the layout line
    } cases[] = {
        {{"--transpose"}, 2, 3, {{0, 3}, {1, 4}, {2, 5}}, 1, "layout transposed"},
        {{"--flip-x"}, 3, 2, {{2, 1, 0}, {5, 4, 3}}, 1, "layout flipped x"},
        {{"--flip-y"}, 3, 2, {{3, 4, 5}, {0, 1, 2}}, 1, "layout flipped y"},
        {{"--transpose", "--flip-y"}, 2, 3, {{2, 5}, {1, 4}, {0, 3}}, 1, "layout transposed, flipped y"},
        {{"--min-size", "12"}, 12, 8, {{0, 1, 2}, {3, 4, 5}}, 4, "layout scale 4"},
        {{"--min-size", "10", "--max-size", "7", "--transpose", "--flip-x"}, 4, 6, {{3, 0}, {4, 1}, {5, 2}}, 2,
         "layout transposed, flipped x, scale 2"}, // 4 would pass --max-size
        {{"--min-size", "2"}, 3, 2, {{0, 1, 2}, {3, 4, 5}}, 1, ""}, // already as large
        // --stride draws every N-th row and column, before the layout.
        {{"--stride", "1,2"}, 2, 2, {{0, 2}, {3, 5}}, 1, ""},
        {{"--stride", "2,2", "--transpose"}, 1, 2, {{0}, {2}}, 1, "layout transposed"},
    };
    for (const layout_case &c : cases) {
        std::string what = "png";
        for (const auto &o : c.options)
            what += " " + o;
        const picture p = draw(c.options);
        ASSERT_TRUE(p.ok) << what << ": " << p.error;
        ASSERT_EQ(p.width, c.width) << what;
        ASSERT_EQ(p.height, c.height) << what;
        for (png_uint_32 y = 0; y < p.height; ++y)
            for (png_uint_32 x = 0; x < p.width; ++x) {
                const int v = c.values[y / c.scale][x / c.scale];
                EXPECT_EQ(std::vector<std::uint8_t>(p.at(x, y), p.at(x, y) + 4), colour_of(v))
                    << what << " at " << x << "," << y << " (value " << v << ")";
            }
        EXPECT_EQ(p.text.count("layout") ? "layout " + p.text.at("layout") : "", c.says) << what;
    }
    json doc = run_json({"png", path, "ramp", "-o", out, "--min-size", "12", "--flip-y"});
    EXPECT_EQ(doc["layout"], json::parse(R"({"transpose": false, "flip_x": false, "flip_y": true, "scale": 4})"));
    EXPECT_EQ(doc["width"], 12);
    EXPECT_EQ(doc["valid_pixels"], 96);
    clitest::run_result bar = run({"png", path, "ramp", "-o", out, "--min-size", "12", "--colorbar"});
    ASSERT_EQ(bar.status, 0) << bar.err;
    EXPECT_EQ(decode(out).width, 64u); // the bar's least width, the field at its left
    EXPECT_NE(bar.out.find("\nlayout scale 4\n"), std::string::npos) << bar.out;
    for (const char *bad : {"0", "-3", "x"}) {
        clitest::run_result r = run({"png", path, "ramp", "-o", out, "--min-size", bad});
        EXPECT_EQ(r.status, 2) << bad;
    }
    add_dataset<int16>(path, "cube", DFNT_INT16, {2, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    const struct {
        std::vector<std::string> args;
        std::string says;
    } strides[] = {
        {{"ramp", "--stride", "0,1"}, "--stride 0,1: item 1 (0) is 0; a stride is at least 1"},
        {{"ramp", "--stride", "2"}, "has rank 2: --stride needs 2 numbers"},
        {{"cube", "--stride", "2,1,1"}, "item 1 (2) steps a dimension that is not drawn"},
    };
    for (const auto &c : strides) {
        std::vector<std::string> args = {"png", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", dir.file("bad.png")});
        clitest::run_result r = run(args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_TRUE(files_in(dir.path(), "bad").empty());
    EXPECT_EQ(run_json({"png", path, "cube", "--stride", "1,2,2", "-o", out})["stride"], json::parse("[2, 2]"));
    EXPECT_EQ(decode(out).width, 2u);
}

// Several datasets, or a pattern: a picture each, named after the file
// and the dataset in the directory -o names, none written when -o names
// one file or the pattern matches nothing.
TEST(HdfutilPng, SeveralDatasetsGetAPictureEachInTheDirectory)
{
    masked_fixture f;
    add_dataset<int16>(f.path, "grid_b", DFNT_INT16, {2, 2}, {1, 2, 3, 4});
    add_dataset<int16>(f.path, "other", DFNT_INT16, {2, 2}, {4, 3, 2, 1});
    const std::string pics = f.dir.file("pics/");
    clitest::run_result r = run({"png", f.path, "grid*", "other", "-o", pics});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"grid", "grid_b", "other"}) {
        const picture p = decode(pics + "masked.hdf." + name + ".png");
        ASSERT_TRUE(p.ok) << name << ": " << p.error;
        EXPECT_EQ(p.text.at("dataset"), name);
    }
    EXPECT_EQ(decode(pics + "masked.hdf.grid_b.png").width, 2u);
    json doc = run_json({"png", f.path, "--where", "valid_range", "-o", pics});
    ASSERT_EQ(doc["pictures"].size(), 1u);
    EXPECT_EQ(doc["pictures"][0]["output"], pics + "masked.hdf.grid.png");

    clitest::run_result one = run({"png", f.path, "grid*", "-o", f.dir.file("one.png")});
    EXPECT_EQ(one.status, 2);
    EXPECT_NE(one.err.find("png of several datasets writes a picture each: give -o a directory (DIR/)"),
              std::string::npos)
        << one.err;
    clitest::run_result none = run({"png", f.path, "nothing*", "-o", f.dir.file("none/")});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("matches the pattern \"nothing*\""), std::string::npos) << none.err;
    EXPECT_TRUE(files_in(f.dir.path(), "one").empty());
    EXPECT_TRUE(files_in(f.dir.file("none"), "masked").empty());
}

TEST(HdfutilPng, BadInputIsOneClearLineAndNoFile)
{
    support::temp_dir dir;
    const std::string path = dir.file("bad.hdf");
    add_dataset<float32>(path, "line", DFNT_FLOAT32, {5}, {1, 2, 3, 4, 5});
    add_dataset<char8>(path, "words", DFNT_CHAR8, {2, 4}, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    add_dataset<int16>(path, "cube", DFNT_INT16, {3, 4, 5}, std::vector<int16>(60, 1));
    add_dataset<int16>(path, "flat", DFNT_INT16, {4, 5}, std::vector<int16>(20, 1));
    add_dataset<float32>(path, "floats", DFNT_FLOAT32, {2, 2}, {1, 2, 3, 4});
    {
        // HDF4 sizes a chunked dataset by its claim: 2^60 values in a few
        // kilobytes, none of them written.
        int32 sd = SDstart(path.c_str(), DFACC_WRITE);
        int32 dims[2] = {2147483647, 536870912};
        int32 sds = SDcreate(sd, "huge", DFNT_UINT8, 2, dims);
        HDF_CHUNK_DEF chunk{};
        chunk.chunk_lengths[0] = 1;
        chunk.chunk_lengths[1] = 1024;
        EXPECT_EQ(SDsetchunk(sds, chunk, HDF_CHUNK), 0);
        SDendaccess(sds);
        ASSERT_EQ(SDend(sd), 0);
    }
    const std::string out = dir.file("out.png");
    struct bad_case {
        std::vector<std::string> args;
        int status;
        std::string message; // a part of the one line on standard error
    };
    for (const bad_case &c : std::vector<bad_case>{
             {{"line"}, 2, "dataset \"line\" of " + path + " has rank 1: png draws a dataset of rank 2 or more"},
             {{"words"}, 2, "holds char8 text, which has no values to draw"},
             {{"cube", "--slice", "3"}, 2, "--slice index 3 is beyond dimension 0 (size 3)"},
             {{"cube", "--slice", "1,1"}, 2, "--slice takes one index, for dimension 0 (size 3)"},
             {{"cube", "--slice", "x"}, 2, "x is not an index"},
             {{"cube", "--slice", ":,:,:"}, 2, "':' for exactly the two drawn"},
             {{"flat", "--slice", "0"}, 2, "it is drawn whole and takes no --slice"},
             {{"flat", "--colormap", "rainbow"}, 2,
              "--colormap rainbow is no colour map; the colour maps are gray, viridis, blue-white-red"},
             {{"flat", "--range", "5,1"}, 2, "--range 5,1: LO must be less than HI"},
             {{"flat", "--range", "1"}, 2, "give two numbers, LO,HI"},
             {{"flat", "--range", "0,1", "--log"}, 2, "a log scale needs LO above 0"},
             {{"flat", "--max-size", "0"}, 2, "--max-size"},
             {{"flat", "--bits", "16"}, 2, "--bits 16: dataset \"flat\" of " + path +
                                              " holds int16 values, whose bits are 0 to 15"},
             {{"flat", "--bits", "3-2"}, 2, "--bits 3-2: the first bit comes first, as 2-3"},
             {{"flat", "--bits", "x"}, 2, "--bits x: give a bit, as 0, or bits, as 2-3"},
             {{"flat", "--bits", "1-"}, 2, "--bits 1-: give a bit, as 0, or bits, as 2-3"},
             {{"flat", "--bits", "0", "--rule", "hdf4"}, 2, "--bits draws bits of the stored values: it takes no "
                                                           "--rule hdf4"},
             {{"floats", "--bits", "0"}, 2, "holds float32 values, which have no bit fields to draw"},
             {{"huge"}, 2, "dataset \"huge\" of " + path + " is drawn over 2147483647 x 536870912 values, more "
                           "than png reads (at most 68719476736)"},
             {{"absent"}, 1, "dataset \"absent\" not found"},
             {{}, 2, "png needs a DATASET, or --image NAME"},
         }) {
        std::vector<std::string> args = {"png", path, "-o", out};
        args.insert(args.begin() + 2, c.args.begin(), c.args.end());
        clitest::run_result r = run(args);
        const std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(files_in(dir.path(), "out.png").empty()) << what;
    }
    // The file being drawn is no place for its picture.
    const std::string before = support::read_file(path);
    clitest::run_result r = run({"png", path, "flat", "-o", path});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is the file being drawn: the picture would replace it"), std::string::npos) << r.err;
    EXPECT_EQ(support::read_file(path), before);
    // Nor is another HDF4 file: a slip of the keyboard, or another input of
    // the same name, as sub/bad.hdf's {/} names bad.hdf.
    const std::string other = dir.file("sub/bad.hdf");
    std::filesystem::create_directories(dir.file("sub"));
    support::write_bytes(other, before);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"png", other, "flat", "-o", path},
                                                 std::vector<std::string>{"png", other, "flat", "-o",
                                                                          dir.path() + "/{/}"}}) {
        r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "hdfutil: -o " + path + " is an HDF4 file, which the picture would replace "
                         "(try hdfutil --help)\n");
        EXPECT_EQ(support::read_file(path), before);
    }
}

TEST(HdfutilPng, AnOutputThatCannotBeWrittenLeavesNothingUnderItsName)
{
    masked_fixture f;
    support::temp_dir scratch;
    // A noisy float field, whose picture takes more than 4 KiB.
    const std::string path = scratch.file("noise.hdf");
    std::vector<float32> v(200 * 200);
    unsigned x = 12345;
    for (float32 &e : v) {
        x = x * 1103515245u + 12345u;
        e = float32((x >> 8) % 1000);
    }
    add_dataset<float32>(path, "noise", DFNT_FLOAT32, {200, 200}, v);

    // The directory does not exist; the path is a directory.
    clitest::run_result r = run({"png", f.path, "grid", "-o", scratch.file("no/such/dir.png")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "hdfutil: cannot write " + scratch.file("no/such/dir.png") + ": No such file or directory\n");
    // A directory takes the picture under the file's name; a name ending
    // in "/" is made a directory (one level, as mkdir makes it).
    r = run({"png", f.path, "grid", "-o", scratch.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(decode(scratch.file("masked.hdf.png")).ok);
    r = run({"png", f.path, "grid", "-o", scratch.file("new/")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(decode(scratch.file("new/masked.hdf.png")).ok);
    r = run({"png", f.path, "grid", "-o", scratch.file("no/such/")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "hdfutil: cannot create the directory " + scratch.file("no/such/") + ": No such file or directory\n");

    // A write that fails half way (the file size limit, as a full quota):
    // the previous file keeps its bytes and no partial file is left.
    const std::string out = scratch.file("kept.png");
    support::write_bytes(out, "previous picture");
    clitest::run_options limited;
    limited.max_file_bytes = 4096;
    r = run({"png", path, "noise", "-o", out}, limited);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "hdfutil: cannot write " + out + ": File too large\n");
    EXPECT_EQ(support::read_file(out), "previous picture");
    EXPECT_EQ(files_in(scratch.path(), "kept.png"), std::vector<std::string>{"kept.png"});

    // Written whole, it replaces the previous file with the usual permissions.
    run_json({"png", path, "noise", "-o", out});
    picture p = decode(out);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.width, 200u);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0044, 0044u) << "readable by others, as a file written in place";
    EXPECT_EQ(files_in(scratch.path(), "kept.png"), std::vector<std::string>{"kept.png"});
}

TEST(HdfutilPng, AFieldWithNoValidValueIsTransparentWithAWarningAndAConstantOneIsOneColour)
{
    support::temp_dir dir;
    const std::string path = dir.file("edge.hdf");
    auto fill = [](int32 sds) {
        int16 fv = -9999;
        SDsetattr(sds, "_FillValue", DFNT_INT16, 1, &fv);
    };
    add_dataset<int16>(path, "empty", DFNT_INT16, {3, 4}, std::vector<int16>(12, -9999), fill);
    std::vector<int16> flat(12, 5);
    flat[3] = -9999;
    add_dataset<int16>(path, "flat", DFNT_INT16, {3, 4}, flat, fill);

    const std::string out = dir.file("empty.png");
    clitest::run_result r = run({"png", path, "empty", "-o", out, "--colorbar", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "hdfutil: warning: no valid value in dataset \"empty\" of " + path + ": every pixel of " +
                         out + " is transparent\n");
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["file"], path);
    EXPECT_EQ(doc["range"], nullptr);
    EXPECT_EQ(doc["colorbar"], false) << "no range, no bar";
    picture p = decode(out);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.width * p.height, 12u);
    for (png_uint_32 i = 0; i < 12; ++i)
        EXPECT_EQ(p.alpha(i % 4, i / 4), 0);
    EXPECT_EQ(p.text["range"], "none");

    // One value throughout: the middle of the map, no division by zero.
    const std::string flat_out = dir.file("flat.png");
    for (const char *map : {"gray", "viridis"}) {
        doc = run_json({"png", path, "flat", "-o", flat_out, "--colormap", map, "--colorbar"});
        EXPECT_EQ(doc["range"], json::parse("[5.0, 5.0]"));
        EXPECT_EQ(doc["stretch"], "constant");
        p = decode(flat_out);
        ASSERT_TRUE(p.ok) << p.error;
        const std::uint8_t *first = p.at(0, 0);
        for (png_uint_32 i = 0; i < 12; ++i) {
            EXPECT_EQ(p.alpha(i % 4, i / 4), i == 3 ? 0 : 255) << i;
            if (i != 3)
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(p.at(i % 4, i / 4)[k], first[k]);
        }
        if (std::string(map) == "gray")
            EXPECT_NEAR(first[0], 128, 2);
    }

    // Mostly one value: the 2nd and 98th percentiles coincide, and the
    // stretch widens to the whole extent so the few others still show.
    std::vector<int16> mostly(100, 0);
    mostly[10] = 50;
    add_dataset<int16>(path, "mostly", DFNT_INT16, {10, 10}, mostly);
    doc = run_json({"png", path, "mostly", "-o", flat_out, "--colormap", "gray"});
    EXPECT_EQ(doc["range"], json::parse("[0.0, 50.0]"));
    EXPECT_EQ(doc["stretch"], "whole range (the 2nd and 98th percentiles coincide)");
    p = decode(flat_out);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.at(0, 1)[0], 255);
    EXPECT_EQ(p.at(1, 1)[0], 0);
}

// ---- raster images with their own palettes --------------------------------------

// Two 8-bit raster images (DFR8: 5 x 3, stored 100 + 10 y + x, the first
// with a palette, the second without) and four GR images: "indexed" 6 x 4
// (x + 10 y) with a palette, "rgb" 3 x 2 of RGB pixels, "wide" of int16,
// "pair" 3 x 2 of two components (10 x + y, 50 + x) with the palette.
// The palette: entry i is (i, 255 - i, 7 i mod 256).
struct image_fixture {
    support::temp_dir dir;
    std::string path = dir.file("images.hdf");
    std::uint8_t pal[768];
    image_fixture()
    {
        for (int i = 0; i < 256; ++i) {
            pal[3 * i] = std::uint8_t(i);
            pal[3 * i + 1] = std::uint8_t(255 - i);
            pal[3 * i + 2] = std::uint8_t((i * 7) & 255);
        }
        std::uint8_t r8[3][5];
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                r8[y][x] = std::uint8_t(100 + 10 * y + x);
        EXPECT_EQ(DFR8setpalette(pal), 0);
        EXPECT_EQ(DFR8addimage(path.c_str(), r8, 5, 3, COMP_NONE), 0);
        EXPECT_EQ(DFR8setpalette(nullptr), 0);
        EXPECT_EQ(DFR8addimage(path.c_str(), r8, 5, 3, COMP_RLE), 0);

        int32 f = Hopen(path.c_str(), DFACC_WRITE, 0), gr = GRstart(f);
        int32 dims[2] = {6, 4}, start[2] = {0, 0};
        std::uint8_t idx[4][6];
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                idx[y][x] = std::uint8_t(x + 10 * y);
        int32 ri = GRcreate(gr, "indexed", 1, DFNT_UINT8, MFGR_INTERLACE_PIXEL, dims);
        EXPECT_EQ(GRwriteimage(ri, start, nullptr, dims, idx), 0);
        EXPECT_EQ(GRwritelut(GRgetlutid(ri, 0), 3, DFNT_UINT8, MFGR_INTERLACE_PIXEL, 256, pal), 0);
        GRendaccess(ri);
        int32 small[2] = {3, 2};
        std::uint8_t rgb[2][3][3];
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                rgb[y][x][0] = std::uint8_t(10 * x);
                rgb[y][x][1] = std::uint8_t(100 + y);
                rgb[y][x][2] = 200;
            }
        ri = GRcreate(gr, "rgb", 3, DFNT_UINT8, MFGR_INTERLACE_PIXEL, small);
        EXPECT_EQ(GRwriteimage(ri, start, nullptr, small, rgb), 0);
        GRendaccess(ri);
        int16 wide[2][3] = {{1, 2, 3}, {4, 5, 6}};
        ri = GRcreate(gr, "wide", 1, DFNT_INT16, MFGR_INTERLACE_PIXEL, small);
        EXPECT_EQ(GRwriteimage(ri, start, nullptr, small, wide), 0);
        GRendaccess(ri);
        std::uint8_t two[2][3][2];
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                two[y][x][0] = std::uint8_t(10 * x + y);
                two[y][x][1] = std::uint8_t(50 + x);
            }
        ri = GRcreate(gr, "pair", 2, DFNT_UINT8, MFGR_INTERLACE_PIXEL, small);
        EXPECT_EQ(GRwriteimage(ri, start, nullptr, small, two), 0);
        EXPECT_EQ(GRwritelut(GRgetlutid(ri, 0), 3, DFNT_UINT8, MFGR_INTERLACE_PIXEL, 256, pal), 0);
        GRendaccess(ri);
        GRend(gr);
        Hclose(f);
    }
};

TEST(HdfutilPng, RasterImagesAreDrawnWithTheirOwnPalettes)
{
    image_fixture f;
    struct image_case {
        std::string image;
        png_uint_32 width, height;
        int color_type;
        std::string palette;
        // The expected colour of pixel (x, y).
        std::function<std::array<int, 3>(png_uint_32, png_uint_32)> colour;
        std::vector<std::string> more = {}; // further options
    };
    auto from_palette = [&](int i) {
        return std::array<int, 3>{f.pal[3 * i], f.pal[3 * i + 1], f.pal[3 * i + 2]};
    };
    for (const image_case &c : std::vector<image_case>{
             {"indexed", 6, 4, PNG_COLOR_TYPE_PALETTE, "own (256 entries)",
              [&](png_uint_32 x, png_uint_32 y) { return from_palette(int(x + 10 * y)); }},
             {"image#0", 6, 4, PNG_COLOR_TYPE_PALETTE, "own (256 entries)",
              [&](png_uint_32 x, png_uint_32 y) { return from_palette(int(x + 10 * y)); }},
             {"rgb", 3, 2, PNG_COLOR_TYPE_RGB, "none (RGB)",
              [](png_uint_32 x, png_uint_32 y) { return std::array<int, 3>{int(10 * x), int(100 + y), 200}; }},
             // One component alone: indices into the image's palette, or gray.
             {"pair", 3, 2, PNG_COLOR_TYPE_PALETTE, "own (256 entries)",
              [&](png_uint_32 x, png_uint_32 y) { return from_palette(int(10 * x + y)); }, {"--component", "0"}},
             {"pair", 3, 2, PNG_COLOR_TYPE_PALETTE, "own (256 entries)",
              [&](png_uint_32 x, png_uint_32) { return from_palette(int(50 + x)); }, {"--component", "1"}},
             {"rgb", 3, 2, PNG_COLOR_TYPE_PALETTE, "none (gray)",
              [](png_uint_32, png_uint_32 y) { return std::array<int, 3>{int(100 + y), int(100 + y), int(100 + y)}; },
              {"--component", "1"}},
             // The 8-bit raster images, numbered apart as ls lists them.
             {"raster8#0", 5, 3, PNG_COLOR_TYPE_PALETTE, "own (256 entries)",
              [&](png_uint_32 x, png_uint_32 y) { return from_palette(int(100 + 10 * y + x)); }},
             {"raster8#1", 5, 3, PNG_COLOR_TYPE_PALETTE, "none (gray)",
              [](png_uint_32 x, png_uint_32 y) {
                  const int v = int(100 + 10 * y + x);
                  return std::array<int, 3>{v, v, v};
              }},
         }) {
        const std::string out = f.dir.file("image.png");
        std::vector<std::string> args{"png", f.path, "--image", c.image, "-o", out};
        args.insert(args.end(), c.more.begin(), c.more.end());
        json doc = run_json(args);
        EXPECT_EQ(doc["palette"], c.palette) << c.image;
        EXPECT_EQ(doc["component"], c.more.empty() ? json(nullptr) : json(std::stoi(c.more[1]))) << c.image;
        picture p = decode(out);
        ASSERT_TRUE(p.ok) << c.image << ": " << p.error;
        EXPECT_EQ(p.color_type, c.color_type) << c.image;
        EXPECT_EQ(p.text["palette"], c.palette) << c.image;
        ASSERT_EQ(p.width, c.width) << c.image;
        ASSERT_EQ(p.height, c.height) << c.image;
        for (png_uint_32 y = 0; y < p.height; ++y)
            for (png_uint_32 x = 0; x < p.width; ++x) {
                const auto want = c.colour(x, y);
                EXPECT_EQ(p.alpha(x, y), 255);
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(p.at(x, y)[k], want[std::size_t(k)]) << c.image << " at " << x << "," << y;
            }
    }
    json doc = run_json({"png", f.path, "--image", "raster8#0", "-o", f.dir.file("r8.png")});
    EXPECT_EQ(doc["file"], f.path); // as every command's document has it
    EXPECT_EQ(doc["kind"], "8-bit raster image");
    EXPECT_EQ(doc["index"], "raster8#0");

    // In a file of 8-bit raster images alone, #N needs no kind.
    const std::string only = f.dir.file("only8.hdf");
    std::uint8_t px[2][2] = {{1, 2}, {3, 4}};
    ASSERT_EQ(DFR8setpalette(f.pal), 0);
    ASSERT_EQ(DFR8addimage(only.c_str(), px, 2, 2, COMP_NONE), 0);
    doc = run_json({"png", only, "--image", "#0", "-o", f.dir.file("only8.png")});
    EXPECT_EQ(doc["kind"], "8-bit raster image");
    picture o = decode(f.dir.file("only8.png"));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.at(1, 1)[1], f.pal[3 * 4 + 1]);

    // A larger image is thinned to --max-size: every other pixel of every other row.
    const std::string out = f.dir.file("thin.png");
    doc = run_json({"png", f.path, "--image", "indexed", "-o", out, "--max-size", "3"});
    EXPECT_EQ(doc["block"], 2);
    picture p = decode(out);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.width, 3u);
    ASSERT_EQ(p.height, 2u);
    for (png_uint_32 y = 0; y < 2; ++y)
        for (png_uint_32 x = 0; x < 3; ++x)
            EXPECT_EQ(p.at(x, y)[0], f.pal[3 * (2 * x + 20 * y)]) << x << "," << y;
}

// A GR image of 1100 x 1100 gray pixels (3 x + 7 y, mod 256), read in
// several slabs of rows: reduced to at most --max-size a side, by taking
// every factor-th pixel of every factor-th row of the image itself.
TEST(HdfutilPng, AReducedImageNeverExceedsMaxSizeAndSamplesTheImagesOwnRows)
{
    support::temp_dir dir;
    const std::string path = dir.file("large.hdf");
    constexpr int32 side = 1100;
    auto pixel = [](std::int64_t x, std::int64_t y) { return int((3 * x + 7 * y) % 256); };
    {
        std::vector<std::uint8_t> px(std::size_t(side) * side);
        for (int32 y = 0; y < side; ++y)
            for (int32 x = 0; x < side; ++x)
                px[std::size_t(y) * side + std::size_t(x)] = std::uint8_t(pixel(x, y));
        int32 f = Hopen(path.c_str(), DFACC_CREATE, 0), gr = GRstart(f);
        int32 dims[2] = {side, side}, start[2] = {0, 0};
        int32 ri = GRcreate(gr, "large", 1, DFNT_UINT8, MFGR_INTERLACE_PIXEL, dims);
        EXPECT_EQ(GRwriteimage(ri, start, nullptr, dims, px.data()), 0);
        GRendaccess(ri);
        GRend(gr);
        ASSERT_EQ(Hclose(f), 0);
    }
    struct size_case {
        int max_size, block;
        png_uint_32 side;
    };
    for (const size_case &c : std::vector<size_case>{
             {1100, 1, 1100}, {1099, 2, 550}, {500, 3, 367}, {367, 3, 367}, {366, 4, 275}, {7, 158, 7}}) {
        SCOPED_TRACE("--max-size " + std::to_string(c.max_size));
        const std::string out = dir.file("large.png");
        json doc = run_json({"png", path, "--image", "large", "-o", out, "--max-size", std::to_string(c.max_size)});
        EXPECT_EQ(doc["block"], c.block);
        picture p = decode(out);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_LE(p.width, png_uint_32(c.max_size));
        EXPECT_LE(p.height, png_uint_32(c.max_size));
        ASSERT_EQ(p.width, c.side);
        ASSERT_EQ(p.height, c.side);
        int wrong = 0;
        for (png_uint_32 y = 0; y < p.height; ++y)
            for (png_uint_32 x = 0; x < p.width; ++x)
                if (p.at(x, y)[0] != pixel(std::int64_t(x) * c.block, std::int64_t(y) * c.block) && wrong++ == 0)
                    ADD_FAILURE() << "first wrong pixel at " << x << "," << y << ": " << int(p.at(x, y)[0]);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(HdfutilPng, ImagesThatCannotBeDrawnAreRefusedWithTheReason)
{
    image_fixture f;
    const std::string out = f.dir.file("out.png");
    struct bad_case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    for (const bad_case &c : std::vector<bad_case>{
             {{"--image", "nothere"}, 1,
              "image \"nothere\" not found in " + f.path + ", which holds 4 images (#0 indexed, #1 rgb, #2 wide, #3 pair) "
              "and 2 8-bit raster images (#0 to #1) (hdfutil ls lists them)"},
             {{"--image", "#5"}, 1, "image \"#5\" not found"},
             {{"--image", "raster8#2"}, 1, "image \"raster8#2\" not found"},
             {{"--image", "#x"}, 2, "'#' takes an index as ls shows it"},
             {{"--image", "#0"}, 2,
              "--image #0 is both image #0 (indexed) and 8-bit raster image #0: say image#0 or raster8#0"},
             {{"--image", "wide"}, 2, "image \"wide\" (#2) of " + f.path + " holds int16 values"},
             {{"--image", "pair"}, 2, "image \"pair\" (#3) of " + f.path + " has 2 components per pixel: png draws 1 "
                                      "(with a palette, or gray), 3 (RGB) or 4 (RGBA), or one of them with --component K"},
             {{"--image", "pair", "--component", "2"}, 2, "--component 2: image \"pair\" (#3) of " + f.path +
                                                          " has 2 components per pixel, numbered from 0"},
             {{"--image", "raster8#0", "--component", "1"}, 2, "has 1 component per pixel, numbered from 0"},
             {{"sst", "--component", "0"}, 2, "--component is for an --image"},
             {{"--image", "indexed", "--colormap", "gray"}, 2, "--colormap is for a dataset's picture"},
             {{"--image", "indexed", "--log"}, 2, "--log is for a dataset's picture"},
             {{"--image", "indexed", "grid"}, 2, "png draws a DATASET or an --image, not both"},
             // One picture is one file's: several files need an -o naming each.
             {{"--image", "indexed", f.path}, 2, "several files need a picture each: give -o a directory, or a name "
                                                 "with {} (the file as given) or {/} (its name)"},
             {{"-r", f.dir.path(), "--image", "indexed"}, 2, "several files need a picture each"},
         }) {
        std::vector<std::string> args = {"png", f.path, "-o", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        clitest::run_result r = run(args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[1] << ": " << r.err;
        EXPECT_TRUE(files_in(f.dir.path(), "out.png").empty()) << c.args[1];
    }
}

// Several files, as an archive's quicklooks: a picture each under -o, each
// the one a run on that file alone writes, and none written over another's.
TEST(HdfutilPng, SeveralFilesGetAPictureEachAndNoneIsWrittenOverAnother)
{
    namespace fs = std::filesystem;
    masked_fixture f;
    support::temp_dir dir;
    const std::string day1 = dir.file("day1"), day2 = dir.file("day2"), pics = dir.file("pics");
    for (const std::string &d : {day1, day2, pics})
        fs::create_directories(d);
    // day1/masked.hdf and day2/masked.hdf share a name.
    for (const std::string &to : {day1 + "/masked.hdf", day2 + "/masked.hdf", day2 + "/other.hdf"})
        fs::copy_file(f.path, to);

    clitest::run_result r = run({"png", "-r", day1, day2, "grid", "-o", pics + "/", "-j", "3", "--json"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("hdfutil: " + day2 + "/masked.hdf: its picture would be " + pics + "/masked.hdf.png, as " +
                         day1 + "/masked.hdf's is (give -o a name with {}, the file as given, to keep both)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("hdfutil: 3 files: 2 read, 1 failed\n"), std::string::npos) << r.err;
    std::vector<std::string> made = files_in(pics, "");
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{".", "..", "masked.hdf.png", "other.hdf.png"}));
    EXPECT_EQ(decode(pics + "/masked.hdf.png").text["file"], day1 + "/masked.hdf");
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(json::parse(lines[1]).at("error").at("kind"), "usage");
    EXPECT_EQ(json::parse(lines[2]).at("result").at("output"), pics + "/other.hdf.png");

    // Each picture is the one the file alone gives, byte for byte.
    const std::string alone = dir.file("alone.png");
    ASSERT_EQ(run({"png", day2 + "/other.hdf", "grid", "-o", alone}).status, 0);
    EXPECT_EQ(support::read_file(pics + "/other.hdf.png"), support::read_file(alone));

    // {} is the file as given: a picture beside each file.
    r = run({"png", "-r", day1, day2, "grid", "-o", "{}.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string &file : {day1 + "/masked.hdf", day2 + "/masked.hdf", day2 + "/other.hdf"})
        EXPECT_EQ(decode(file + ".png").text["file"], file);

    // One -o for several files is refused before any is read.
    const std::string one = dir.file("one.png");
    r = run({"png", day1 + "/masked.hdf", day2 + "/other.hdf", "grid", "-o", one});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "hdfutil: several files need a picture each: give -o a directory, or a name with {} (the "
                     "file as given) or {/} (its name) (try hdfutil --help)\n");
    EXPECT_FALSE(fs::exists(one));
}

// ---- real products, against pyhdf and numpy ------------------------------------

// Draws `dataset` of a sample in gray and compares every pixel with what
// tests/cli/png_expect.py computes: the same pixels transparent, the
// stretch within one histogram bin of numpy's percentiles, each gray
// level where the value falls between them.
void check_real(const std::string &file, const std::string &dataset, std::vector<std::string> options,
                int row_dim, int col_dim, const std::string &indexes, int factor)
{
    const std::string path = support::sample_dir() + "/" + file;
    const bool log = std::find(options.begin(), options.end(), "--log") != options.end();
    support::temp_dir dir;
    const std::string grid_path = dir.file("grid.f64");
    const std::string expect_text = support::python_output(
        "tests/cli/png_expect.py", {path, dataset, std::to_string(row_dim), std::to_string(col_dim), indexes,
                                    std::to_string(factor), grid_path, log ? "log" : ""});
    if (expect_text.empty())
        GTEST_SKIP() << "Debian's python3 with pyhdf not found";
    const json expect = json::parse(expect_text);
    const std::string grid_bytes = support::read_file(grid_path);
    std::vector<double> grid(grid_bytes.size() / sizeof(double));
    std::memcpy(grid.data(), grid_bytes.data(), grid.size() * sizeof(double));

    const std::string out = dir.file("real.png");
    std::vector<std::string> args = {"png", path, dataset, "-o", out, "--colormap", "gray", "--json"};
    args.insert(args.end(), options.begin(), options.end());
    clitest::run_result r = run(args);
    const std::string what = file + " " + dataset;
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    // Only a field with nothing to draw says so.
    EXPECT_EQ(r.err.empty(), expect["valid"] != 0) << what << ": " << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["block"], factor) << what;
    picture p = decode(out);
    ASSERT_TRUE(p.ok) << what << ": " << p.error;
    ASSERT_EQ(p.height, expect["rows"].get<png_uint_32>()) << what;
    ASSERT_EQ(p.width, expect["cols"].get<png_uint_32>()) << what;
    ASSERT_EQ(grid.size(), std::size_t(p.width) * p.height) << what;
    EXPECT_EQ(doc["valid_pixels"], expect["valid"]) << what;
    if (expect["valid"] == 0) {
        EXPECT_EQ(doc["range"], nullptr) << what;
        for (png_uint_32 y = 0; y < p.height; ++y)
            for (png_uint_32 x = 0; x < p.width; ++x)
                ASSERT_EQ(p.alpha(x, y), 0) << what;
        return;
    }
    auto drawn = [&](double v) { return log ? std::log10(v) : v; };
    const double lo = drawn(doc["range"][0].get<double>()), hi = drawn(doc["range"][1].get<double>());
    // A field of stored integers has few distinct values, each in a bin of
    // its own: the percentiles are exact. Block means are within a bin.
    const double bin = (expect["max"].get<double>() - expect["min"].get<double>()) / 16384;
    const double within = factor == 1 ? 1e-9 * std::max(std::abs(lo), std::abs(hi)) + 1e-12 : bin * 1.01;
    EXPECT_NEAR(lo, expect["p_low"].get<double>(), within) << what;
    EXPECT_NEAR(hi, expect["p_high"].get<double>(), within) << what;
    int mismatches = 0;
    std::string first;
    for (png_uint_32 y = 0; y < p.height; ++y)
        for (png_uint_32 x = 0; x < p.width; ++x) {
            const double v = grid[std::size_t(y) * p.width + x];
            const double t = std::isnan(v) ? 0 : std::clamp((v - lo) / (hi - lo), 0.0, 1.0);
            const bool wrong = std::isnan(v) ? p.alpha(x, y) != 0
                                             : p.alpha(x, y) != 255 || std::abs(p.at(x, y)[0] - 255 * t) > 2.6;
            if (wrong && mismatches++ == 0)
                first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " is gray " +
                        std::to_string(p.at(x, y)[0]) + " alpha " + std::to_string(p.alpha(x, y)) + " for " +
                        std::to_string(v);
        }
    EXPECT_EQ(mismatches, 0) << what << ": " << first;
}

TEST(HdfutilPngReal, ModisAerosolOpticalDepthWholeAndReducedAndAReflectanceBand)
{
    SKIP_WITHOUT_SAMPLES();
    check_real("MOD04_L2.A2015021.0020.051.NRT.hdf", "Optical_Depth_Land_And_Ocean", {}, 0, 1, "-", 1);
    check_real("MOD04_L2.A2015021.0020.051.NRT.hdf", "Optical_Depth_Land_And_Ocean", {"--max-size", "50"}, 0, 1,
               "-", 5);
    check_real("MOD04_L2.A2015021.0020.051.NRT.hdf", "Mean_Reflectance_Ocean", {"--slice", "2"}, 1, 2, "2", 1);
}

TEST(HdfutilPngReal, AvhrrNdvi)
{
    SKIP_WITHOUT_SAMPLES();
    check_real("avhrr.hdf", "Data-Set-2", {}, 0, 1, "-", 1);
}

TEST(HdfutilPngReal, ModisWaterVapour)
{
    SKIP_WITHOUT_SAMPLES();
    check_real("MOD05_L2.A2019336.2315.061.2019337071952.hdf", "Water_Vapor_Infrared", {}, 0, 1, "-", 1);
    check_real("MOD05_L2.A2019336.2315.061.2019337071952.hdf", "Water_Vapor_Infrared", {"--log"}, 0, 1, "-", 1);
    // Never written: every value is the fill value.
    check_real("MOD05_L2.A2019336.2315.061.2019337071952.hdf", "Water_Vapor_Near_Infrared", {}, 0, 1, "-", 1);
}

// A quality field of int8 flags with valid_range 0, -1: drawn as its bytes,
// only its fill value 0 transparent (65126 of band 0 are not, as pyhdf
// reads them).
TEST(HdfutilPngReal, ModisQualityFieldAsItsBytes)
{
    SKIP_WITHOUT_SAMPLES();
    support::temp_dir dir;
    clitest::run_result r = run({"png", support::sample_dir() + "/MOD05_L2.A2019336.2315.061.2019337071952.hdf",
                                 "Quality_Assurance_Infrared", "--bits", "0-7", "-o", dir.file("qa.png"), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("valid_range 0, -1 is reversed: it masks nothing"), std::string::npos) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["valid_pixels"], 65126);
    EXPECT_EQ(doc["transparent_pixels"], 406 * 270 - 65126);
    EXPECT_EQ(doc["range"], json::array({0.0, 255.0}));
}

TEST(HdfutilPngReal, NscatWindSpeedOfOneAmbiguity)
{
    SKIP_WITHOUT_SAMPLES();
    check_real("S2000415.HDF", "Mean_Wind", {}, 0, 1, "-", 1);
    check_real("S2000415.HDF", "Wind_Speed", {"--slice", "2"}, 0, 1, "2", 1);
}

#if HDFU_TEST_EOS

// ---- --geo: the corners' positions ----------------------------------------------

constexpr const char *corner_names[4] = {"upper_left", "upper_right", "lower_left", "lower_right"};

struct latlon {
    double lat = NAN, lon = NAN;
};

// png --geo's four corners (upper left, upper right, lower left, lower
// right) from its JSON, checked to be what the PNG's text chunks say.
std::vector<latlon> drawn_corners(std::vector<std::string> args, const std::string &out, const std::string &what)
{
    args.insert(args.end(), {"-o", out, "--geo", "--json"});
    clitest::run_result r = run(args);
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    const json doc = r.status == 0 ? json::parse(r.out) : json();
    picture p = decode(out);
    EXPECT_TRUE(p.ok) << what << ": " << p.error;
    std::vector<latlon> c;
    for (const char *name : corner_names) {
        const json &at = doc["geolocation"]["corners"][name];
        if (!at.is_array() || at.size() != 2) {
            ADD_FAILURE() << what << ": " << name << " is " << at.dump();
            return {};
        }
        c.push_back({at[0].get<double>(), at[1].get<double>()});
        double lat = NAN, lon = NAN;
        const std::string &text = p.text["corner_" + std::string(name)];
        EXPECT_EQ(std::sscanf(text.c_str(), "%lf %lf", &lat, &lon), 2) << what << ": " << text;
        EXPECT_EQ(lat, c.back().lat) << what << " " << name;
        EXPECT_EQ(lon, c.back().lon) << what << " " << name;
    }
    return c;
}

// Data rows 0 and rows - 1, columns 0 and cols - 1, in corner order.
std::array<std::pair<int32, int32>, 4> corner_indices(int32 rows, int32 cols)
{
    return {{{0, 0}, {0, cols - 1}, {rows - 1, 0}, {rows - 1, cols - 1}}};
}

// The swath's positions come from the track the fixture laid its tie points
// on (exact but for their float32 rounding, a few metres), at the data
// index's place between them: dimension maps of offset 2, increment 5 along
// the track and 1, 4 across, with data beyond the last tie point.
TEST(HdfutilPngGeo, SwathCornersAreThePositionsOfTheCornerValuesWhateverTheSliceOrReduction)
{
    support::temp_dir dir;
    const std::string path = dir.file("swath.hdf");
    const eosfix::swath_spec spec = eosfix::antimeridian_swath();
    ASSERT_TRUE(eosfix::write_swath(path, spec));
    const int32 rows = spec.data_track(), cols = spec.data_xtrack();
    struct geo_case {
        std::vector<std::string> args;
        bool swapped;                       // the picture's rows run across the track
        bool flip_x = false, flip_y = false; // and it is mirrored
    } cases[] = {
        {{"temp"}, false},
        {{"temp", "--max-size", "7"}, false}, // blocks of 8: the corners stay the data's
        {{"bands", "--slice", "2"}, false},
        {{"swapped"}, true},
        // Transposed, the picture's corners are the other data corners.
        {{"temp", "--transpose"}, true},
        {{"swapped", "--transpose"}, false},
        {{"temp", "--flip-x"}, false, true, false},
        {{"temp", "--transpose", "--flip-y"}, true, false, true},
    };
    for (const geo_case &c : cases) {
        std::string what = "png";
        for (const std::string &a : c.args)
            what += " " + a;
        std::vector<std::string> args = {"png", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::vector<latlon> got = drawn_corners(args, dir.file("swath.png"), what);
        ASSERT_EQ(got.size(), 4u) << what;
        const int32 picture_rows = c.swapped ? cols : rows, picture_cols = c.swapped ? rows : cols;
        const auto at = corner_indices(picture_rows, picture_cols);
        for (std::size_t k = 0; k < 4; ++k) {
            const int32 r = c.flip_y ? picture_rows - 1 - at[k].first : at[k].first;
            const int32 col = c.flip_x ? picture_cols - 1 - at[k].second : at[k].second;
            const int32 track = c.swapped ? col : r;
            const int32 across = c.swapped ? r : col;
            double la = 0, lo = 0;
            spec.path.at(double(track - spec.offset_track) / spec.step_track,
                         double(across - spec.offset_xtrack) / spec.step_xtrack, &la, &lo);
            EXPECT_LT(eosfix::distance_km(got[k].lat, got[k].lon, la, lo), 0.005)
                << what << " " << corner_names[k] << ": " << got[k].lat << " " << got[k].lon << ", the track has "
                << la << " " << lo;
        }
    }

    // A field on the tie points themselves: its corners are the stored
    // Latitude and Longitude corners, bit for bit (read here with HDF4).
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    ASSERT_NE(sd, support::hdf_fail);
    std::vector<float32> lat(std::size_t(spec.geo_track * spec.geo_xtrack)), lon(lat.size());
    for (auto [name, to] : {std::pair<const char *, float32 *>{"Latitude", lat.data()}, {"Longitude", lon.data()}}) {
        int32 sds = SDselect(sd, SDnametoindex(sd, name));
        int32 start[2] = {0, 0}, edge[2] = {spec.geo_track, spec.geo_xtrack};
        EXPECT_EQ(SDreaddata(sds, start, nullptr, edge, to), 0) << name;
        SDendaccess(sds);
    }
    SDend(sd);
    const std::vector<latlon> coarse = drawn_corners({"png", path, "coarse"}, dir.file("coarse.png"), "coarse");
    ASSERT_EQ(coarse.size(), 4u);
    const auto at = corner_indices(spec.geo_track, spec.geo_xtrack);
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t i = std::size_t(at[k].first * spec.geo_xtrack + at[k].second);
        EXPECT_EQ(coarse[k].lat, double(lat[i])) << corner_names[k];
        EXPECT_EQ(coarse[k].lon, double(lon[i])) << corner_names[k];
    }
}

// A MODIS-like scanner: the corners are placed scan by scan, as geo places
// them, within metres of where the scanner looks; across scans the ends of
// the scan lines would be extrapolated kilometres off.
TEST(HdfutilPngGeo, ScannerCornersFollowTheScans)
{
    support::temp_dir dir;
    const std::string path = dir.file("scanner.hdf");
    const eosfix::scanner_spec spec;
    ASSERT_TRUE(eosfix::write_scanner(path, spec));
    const std::vector<latlon> got = drawn_corners({"png", path, "temp"}, dir.file("scanner.png"), "scanner");
    ASSERT_EQ(got.size(), 4u);
    const auto at = corner_indices(spec.rows(), spec.columns);
    for (std::size_t k = 0; k < 4; ++k) {
        double lat = 0, lon = 0;
        spec.position(at[k].first, at[k].second, &lat, &lon);
        EXPECT_LT(eosfix::distance_km(got[k].lat, got[k].lon, lat, lon), 0.010) << corner_names[k];
    }
}

// A grid's corner pixels where geo puts them (its positions are checked
// against PROJ's own in the library's tests), asked of the grid by name
// through `reference`, a field of the grid along YDim and XDim alone.
void expect_grid_corners(const std::string &path, const std::string &grid, const std::vector<std::string> &args,
                         const std::string &out, const std::string &reference = "temp")
{
    int32 file = GDopen(const_cast<char *>(path.c_str()), DFACC_READ);
    ASSERT_NE(file, -1) << path;
    int32 gd = GDattach(file, const_cast<char *>(grid.c_str()));
    ASSERT_NE(gd, -1) << grid;
    int32 x = 0, y = 0;
    float64 ul[2], lr[2];
    EXPECT_EQ(GDgridinfo(gd, &x, &y, ul, lr), 0);
    GDdetach(gd);
    GDclose(file);
    const auto at = corner_indices(y, x);
    std::string what = "png";
    for (const std::string &a : args)
        what += " " + a;
    const std::vector<latlon> got = drawn_corners(args, out, what);
    ASSERT_EQ(got.size(), 4u) << what;
    for (std::size_t k = 0; k < 4; ++k) {
        const clitest::run_result geo =
            clitest::hdfutil({"geo", "--json", path, reference, "--in", grid, "--start",
                              std::to_string(at[k].first) + "," + std::to_string(at[k].second), "--count", "1,1"});
        ASSERT_EQ(geo.status, 0) << geo.err;
        const nlohmann::json g = nlohmann::json::parse(geo.out);
        EXPECT_EQ(got[k].lat, g["lat"][0][0].get<double>()) << what << " " << corner_names[k];
        EXPECT_EQ(got[k].lon, g["lon"][0][0].get<double>()) << what << " " << corner_names[k];
    }
}

TEST(HdfutilPngGeo, GridCornersAreTheCornerPixelsInTheGridsProjection)
{
    support::temp_dir dir;
    for (const eosfix::grid_spec &spec : eosfix::grids_in_four_projections()) {
        SCOPED_TRACE(spec.name);
        const std::string path = dir.file(spec.name + ".hdf");
        ASSERT_TRUE(eosfix::write_grid(path, spec));
        expect_grid_corners(path, spec.name, {"png", path, "temp"}, dir.file("temp.png"));
        expect_grid_corners(path, spec.name, {"png", path, "layers", "--slice", "1"}, dir.file("layers.png"));
    }
}

// Nothing is written when the corners cannot be had: one line on why.
TEST(HdfutilPngGeo, AFieldWithoutGeolocationFailsWithTheReasonAndWritesNoFile)
{
    support::temp_dir dir;
    const std::string path = dir.file("swath.hdf");
    ASSERT_TRUE(eosfix::write_swath(path, eosfix::antimeridian_swath()));
    add_dataset<int16>(path, "plain", DFNT_INT16, {2, 3}, {1, 2, 3, 4, 5, 6});
    const std::string damaged = dir.file("damaged.hdf");
    ASSERT_TRUE(eosfix::write_swath(damaged, eosfix::antimeridian_swath()));
    ASSERT_TRUE(eosfix::edit_structure(damaged, "Offset=2\n\t\t\t\tIncrement=5", "Offset=2\n\t\t\t\tIncrement=0"));
    const std::string plain_file = dir.file("plain.hdf");
    add_dataset<int16>(plain_file, "plain", DFNT_INT16, {2, 3}, {1, 2, 3, 4, 5, 6});
    struct bad_case {
        std::string file, dataset, message;
    } cases[] = {
        {path, "plain", "dataset \"plain\" of " + path +
                            " has no geolocation for --geo: it is no field of an HDF-EOS2 swath or grid"},
        {plain_file, "plain", "it is no field of an HDF-EOS2 swath or grid"},
        {damaged, "temp", "has no geolocation for --geo: "},
        {damaged, "temp", "increment 0"},
    };
    for (const bad_case &c : cases) {
        const std::string out = dir.file("out.png");
        clitest::run_result r = run({"png", c.file, c.dataset, "-o", out, "--geo"});
        EXPECT_EQ(r.status, 1) << c.message << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(files_in(dir.path(), "out.png").empty()) << c.message;
    }
    // Without --geo the same fields draw.
    EXPECT_EQ(run({"png", path, "plain", "-o", dir.file("out.png")}).status, 0);
}

// The unit vector of a position, and back.
std::array<double, 3> unit(double lat, double lon)
{
    const double a = lat * M_PI / 180, b = lon * M_PI / 180;
    return {std::cos(a) * std::cos(b), std::cos(a) * std::sin(b), std::sin(a)};
}

latlon position(const std::array<double, 3> &v)
{
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {std::asin(v[2] / n) * 180 / M_PI, std::atan2(v[1], v[0]) * 180 / M_PI};
}

// MOD05's swath "mod05": a 5 km field lies on the geolocation's own grid,
// so its corners are the stored ones (pyhdf reads them). The 1 km field
// (dimension maps of offset 2, increment 5) starts 0.4 of a cell before
// the first tie point in both directions and ends 0.4 of a cell beyond
// the last row of tie points and 1.2 beyond the last column: its corners
// lie where the corner cell's tie points, extended bilinearly as unit
// vectors, put them, within a fraction of the 5 to 25 km the cells span.
TEST(HdfutilPngGeoReal, ModisWaterVapourCornersAgainstPyhdfsLatitudeAndLongitude)
{
    SKIP_WITHOUT_SAMPLES();
    const std::string path = support::sample_dir() + "/MOD05_L2.A2019336.2315.061.2019337071952.hdf";
    const std::string text = support::python_output("tests/cli/latlon_corners.py", {path});
    if (text.empty())
        GTEST_SKIP() << "Debian's python3 with pyhdf not found";
    const json stored = json::parse(text);
    ASSERT_EQ(stored["shape"], json::parse("[406, 270]"));
    support::temp_dir dir;
    const std::vector<latlon> five =
        drawn_corners({"png", path, "Water_Vapor_Infrared"}, dir.file("five.png"), "Water_Vapor_Infrared");
    // Never written (all fill), but placed all the same.
    const std::vector<latlon> one = drawn_corners({"png", path, "Water_Vapor_Near_Infrared"}, dir.file("one.png"),
                                                  "Water_Vapor_Near_Infrared");
    ASSERT_EQ(five.size(), 4u);
    ASSERT_EQ(one.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        const json &s = stored[corner_names[k]];
        EXPECT_EQ(five[k].lat, s[0][0].get<double>()) << corner_names[k];
        EXPECT_EQ(five[k].lon, s[0][1].get<double>()) << corner_names[k];
        // Outwards from the corner tie point: t along, u across.
        const double t = -0.4, u = k % 2 == 1 ? -1.2 : -0.4;
        const double w[4] = {(1 - t) * (1 - u), t * (1 - u), (1 - t) * u, t * u};
        std::array<double, 3> v{};
        for (int p = 0; p < 4; ++p) {
            const auto e = unit(s[p][0].get<double>(), s[p][1].get<double>());
            for (int i = 0; i < 3; ++i)
                v[std::size_t(i)] += w[p] * e[std::size_t(i)];
        }
        const latlon want = position(v);
        const double moved = eosfix::distance_km(one[k].lat, one[k].lon, s[0][0].get<double>(), s[0][1].get<double>());
        EXPECT_GT(moved, 1.0) << corner_names[k] << ": the 1 km corner is no tie point";
        EXPECT_LT(eosfix::distance_km(one[k].lat, one[k].lon, want.lat, want.lon), 0.1 * moved)
            << corner_names[k] << ": " << one[k].lat << " " << one[k].lon << ", bilinearly " << want.lat << " "
            << want.lon;
    }
}

// test_modis.hdf: the grid MOD_Grid_MOD15A2, 1200 x 1200 sinusoidal pixels.
TEST(HdfutilPngGeoReal, ModisLaiGridCorners)
{
    SKIP_WITHOUT_SAMPLES();
    const std::string path = support::sample_dir() + "/test_modis.hdf";
    support::temp_dir dir;
    expect_grid_corners(path, "MOD_Grid_MOD15A2", {"png", path, "FparLai_QC"}, dir.file("qc.png"), "FparLai_QC");
}

#endif

} // namespace

// Two grids with a field of the same name: a Vgroup path or an index
// picks the grid whose Vgroup holds that dataset; the plain name, the first.
TEST(HdfutilPngGeo, ARepeatedFieldNameIsPlacedByTheGridHoldingTheDatasetDrawn)
{
    support::temp_dir dir;
    const std::vector<eosfix::grid_spec> grids = eosfix::grids_in_four_projections();
    ASSERT_GE(grids.size(), 2u);
    const std::string path = dir.file("two_grids.hdf");
    ASSERT_TRUE(eosfix::write_grid(path, grids[0]));
    ASSERT_TRUE(eosfix::write_grid(path, grids[1]));
    expect_grid_corners(path, grids[0].name, {"png", path, "temp"}, dir.file("first.png"));
    expect_grid_corners(path, grids[1].name, {"png", path, grids[1].name + "/Data Fields/temp"},
                        dir.file("second.png"));
    expect_grid_corners(path, grids[0].name, {"png", path, grids[0].name + "/Data Fields/temp"},
                        dir.file("first_by_path.png"));
    // ls marks the repeated name; its second occurrence by index.
    const clitest::run_result ls = clitest::hdfutil({"ls", "--json", path});
    ASSERT_EQ(ls.status, 0) << ls.err;
    const nlohmann::json listed = nlohmann::json::parse(ls.out);
    int32 second = -1, seen = 0;
    for (const auto &d : listed["datasets"])
        if (d["name"] == "temp" && seen++ == 1)
            second = d["index"].get<int32>();
    ASSERT_GE(second, 0) << ls.out;
    expect_grid_corners(path, grids[1].name, {"png", path, "#" + std::to_string(second)}, dir.file("second_n.png"));
}
