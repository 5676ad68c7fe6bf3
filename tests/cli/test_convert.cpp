// hdfutil convert: HDF4 files as netCDF-4 with CF attributes. Fixtures are
// written with raw HDF4 calls; what landed is read by netCDF-C through
// python3-netcdf4 (tests/convert/describe.py), and what CF readers make of
// it by xarray's default decoding, compared value for value with
// `hdfutil dump --physical` (tests/convert/read_back.py), one python
// process per test.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#if HDFU_TEST_EOS
#include "eos_fixtures.h"
#endif
#include "objects.h"
#include "run.h"
#include "support.h"

using nlohmann::json;
using clitest::run_result;

namespace {

namespace fs = std::filesystem;

const std::string python = HDFU_PYTHON3;
const std::string convert_dir = HDF_UTILS_SOURCE_DIR "/tests/convert";

#define SKIP_WITHOUT_PYTHON()                                                                          \
    do {                                                                                               \
        if (python.empty())                                                                            \
            GTEST_SKIP() << "Debian's python3 (with netCDF4, xarray) was not found";                  \
    } while (0)

run_result run(const std::vector<std::string> &args, clitest::run_options o = {})
{
    return clitest::hdfutil(args, o);
}

std::string q(const std::string &s) { return "'" + s + "'"; }

std::string shell_out(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    std::FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    const int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    return out;
}

// read_back.py's report on pairs of HDF4 and converted files, by HDF4 path.
json read_back(const std::vector<std::pair<std::string, std::string>> &pairs, bool unpack = false)
{
    std::string cmd = python + " -W ignore " + q(convert_dir + "/read_back.py") + " " + q(HDFUTIL_PATH);
    if (unpack)
        cmd += " --unpack";
    for (const auto &[hdf, nc] : pairs)
        cmd += " " + q(hdf) + " " + q(nc);
    int status = 0;
    const std::string out = shell_out(cmd, &status);
    EXPECT_EQ(status, 0) << out;
    const std::size_t brace = out.rfind("\n{");
    return json::parse(brace == std::string::npos ? out : out.substr(brace + 1));
}

json describe(const std::string &nc)
{
    int status = 0;
    const std::string out = shell_out(python + " " + q(convert_dir + "/describe.py") + " " + q(nc), &status);
    EXPECT_EQ(status, 0) << out;
    return json::parse(out);
}

void expect_read_back(const json &report)
{
    for (const auto &[hdf, r] : report.items()) {
        EXPECT_EQ(r["different"], json::array()) << hdf;
        EXPECT_EQ(r["missing"], json::array()) << hdf;
    }
}

constexpr int32 fail = -1; // HDF4's FAIL, which GoogleTest redefines

void check(bool ok, const char *what)
{
    ASSERT_TRUE(ok) << what;
}

// A dataset written whole by raw HDF4, with what `dress` adds to it.
template <class T, class Dress>
void add_dataset(int32 sd, const char *name, int32 type, std::vector<int32> dims, const std::vector<T> &values,
                 Dress &&dress)
{
    const int32 sds = SDcreate(sd, name, type, static_cast<int32>(dims.size()), dims.data());
    check(sds != fail, name);
    dress(sds);
    std::vector<int32> start(dims.size(), 0);
    if (dims[0] == SD_UNLIMITED)
        dims[0] = static_cast<int32>(values.size() / (dims.size() > 1 ? dims[1] : 1));
    check(SDwritedata(sds, start.data(), nullptr, dims.data(), const_cast<T *>(values.data())) != fail, name);
    SDendaccess(sds);
}

int32 start_file(const std::string &path, const char *conventions = nullptr)
{
    const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    EXPECT_NE(sd, fail) << path;
    if (conventions)
        SDsetattr(sd, "Conventions", DFNT_CHAR8, static_cast<int32>(std::strlen(conventions)), conventions);
    return sd;
}

std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// ---- values and calibration ---------------------------------------------

TEST(HdfutilConvert, EachCalibrationRuleIsWrittenInCfFormAndDecodesAsTheLibraryDoes)
{
    SKIP_WITHOUT_PYTHON();
    support::temp_dir dir;
    struct rule_case {
        const char *name;
        const char *conventions;
        void (*write)(int32 sd);
        // What netCDF holds: CF scale_factor and add_offset (none: NaN),
        // and the originals kept as hdf4_scale_factor / hdf4_add_offset.
        double scale_factor, add_offset;
        bool originals_kept;
    };
    const double none = std::nan("");
    const rule_case cases[] = {
        {"slope", nullptr,
         [](int32 sd) {
             add_dataset<int16>(sd, "v", DFNT_INT16, {2, 3}, {0, 10, 20, -9999, 30, 40}, [](int32 s) {
                 const float64 slope = 2.5, intercept = -1;
                 const int16 fill = -9999;
                 SDsetattr(s, "slope", DFNT_FLOAT64, 1, &slope);
                 SDsetattr(s, "intercept", DFNT_FLOAT64, 1, &intercept);
                 SDsetfillvalue(s, const_cast<int16 *>(&fill));
             });
         },
         2.5, -1, false},
        // physical = 0.008 x (stored - 128): CF's add_offset is -1.024, and
        // the valid range 3..253 masks the stored 0 and 255, which CF
        // readers mask only through missing_value.
        {"hdf4", nullptr,
         [](int32 sd) {
             add_dataset<uint8>(sd, "v", DFNT_UINT8, {2, 3}, {3, 128, 253, 0, 255, 100}, [](int32 s) {
                 SDsetcal(s, 0.008, 0, 128, 0, DFNT_UINT8);
                 const uint8 range[2] = {3, 253};
                 SDsetattr(s, "valid_range", DFNT_UINT8, 2, range);
             });
         },
         0.008, -1.024, true},
        {"cf", "CF-1.6",
         [](int32 sd) {
             add_dataset<int16>(sd, "v", DFNT_INT16, {2, 3}, {1, 2, 3, -1, 5, 6}, [](int32 s) {
                 const float64 scale = 0.5, offset = 100;
                 const int16 fill = -1, missing = 6;
                 SDsetattr(s, "scale_factor", DFNT_FLOAT64, 1, &scale);
                 SDsetattr(s, "add_offset", DFNT_FLOAT64, 1, &offset);
                 SDsetattr(s, "_FillValue", DFNT_INT16, 1, &fill);
                 SDsetattr(s, "missing_value", DFNT_INT16, 1, &missing);
             });
         },
         0.5, 100, true},
        {"none", nullptr,
         [](int32 sd) {
             add_dataset<float32>(sd, "v", DFNT_FLOAT32, {2, 3}, {1.5f, -2, 3, 4, 5, 6}, [](int32) {});
         },
         none, none, false},
        // Never written, with no fill value: HDF4's default fill, netCDF's
        // too, throughout, which no reader may mask.
        {"unwritten", nullptr,
         [](int32 sd) {
             std::vector<int32> dims{2, 3};
             const int32 s = SDcreate(sd, "v", DFNT_INT32, 2, dims.data());
             check(s != fail, "SDcreate");
             SDendaccess(s);
         },
         none, none, false},
        // A scale_factor of 0 is refused: the stored values are left, with
        // their fill and valid range masking them as the library reads them.
        {"unusable", nullptr,
         [](int32 sd) {
             add_dataset<int16>(sd, "v", DFNT_INT16, {2, 3}, {0, 5, 2000, -9999, 7, 1000}, [](int32 s) {
                 const float64 scale = 0, offset = 1e-4;
                 const int16 fill = -9999, range[2] = {0, 1000};
                 SDsetattr(s, "scale_factor", DFNT_FLOAT64, 1, &scale);
                 SDsetattr(s, "add_offset", DFNT_FLOAT64, 1, &offset);
                 SDsetattr(s, "_FillValue", DFNT_INT16, 1, &fill);
                 SDsetattr(s, "valid_range", DFNT_INT16, 2, range);
             });
         },
         none, none, true},
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const rule_case &c : cases) {
        const std::string hdf = dir.file(std::string(c.name) + ".hdf"), nc = hdf + ".nc";
        const int32 sd = start_file(hdf, c.conventions);
        c.write(sd);
        SDend(sd);
        const run_result r = run({"convert", hdf, "-o", nc});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        pairs.emplace_back(hdf, nc);
    }
    const json report = read_back(pairs);
    expect_read_back(report);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const rule_case &c = cases[i];
        const json &r = report.at(pairs[i].first);
        EXPECT_EQ(r["compared"], 1) << c.name;
        const json &attrs = r["netcdf"]["variables"]["v"]["attributes"];
        if (std::isnan(c.scale_factor)) {
            EXPECT_FALSE(attrs.contains("scale_factor")) << c.name;
            EXPECT_FALSE(attrs.contains("add_offset")) << c.name;
        } else {
            EXPECT_DOUBLE_EQ(attrs.value("scale_factor", 0.0), c.scale_factor) << c.name;
            EXPECT_DOUBLE_EQ(attrs.value("add_offset", 0.0), c.add_offset) << c.name;
        }
        EXPECT_EQ(attrs.contains("hdf4_scale_factor"), c.originals_kept) << c.name;
    }
    const json &hdf4 = report.at(pairs[1].first)["netcdf"]["variables"]["v"];
    EXPECT_EQ(hdf4["type"], "uint8");
    EXPECT_DOUBLE_EQ(hdf4["attributes"]["hdf4_add_offset"].get<double>(), 128);
    EXPECT_EQ(hdf4["attributes"]["valid_range"], json({3, 253})) << "in the stored type and domain";
    EXPECT_EQ(hdf4["attributes"]["missing_value"], json({0, 255}));
    EXPECT_EQ(report.at(pairs[2].first)["netcdf"]["variables"]["v"]["attributes"]["_FillValue"], -1);
    const json &unusable = report.at(pairs[5].first)["netcdf"]["variables"]["v"]["attributes"];
    EXPECT_EQ(unusable["valid_range"], json({0, 1000}));
    EXPECT_EQ(unusable["missing_value"], 2000) << "what xarray masks of the range";
}

TEST(HdfutilConvert, EveryNumberTypeKeepsItsTypeValuesAndAttributes)
{
    SKIP_WITHOUT_PYTHON();
    support::temp_dir dir;
    const std::string hdf = dir.file("types.hdf"), nc = dir.file("types.nc");
    struct type_case {
        const char *name;
        int32 type;
        const char *netcdf;
    };
    const type_case cases[] = {
        {"i8", DFNT_INT8, "int8"},       {"u8", DFNT_UINT8, "uint8"},     {"uc8", DFNT_UCHAR8, "uint8"},
        {"i16", DFNT_INT16, "int16"},    {"u16", DFNT_UINT16, "uint16"},  {"i32", DFNT_INT32, "int32"},
        {"u32", DFNT_UINT32, "uint32"},  {"f32", DFNT_FLOAT32, "float32"}, {"f64", DFNT_FLOAT64, "float64"},
    };
    const int32 sd = start_file(hdf);
    for (const type_case &c : cases) {
        const int32 dims[2] = {2, 2};
        const int32 sds = SDcreate(sd, c.name, c.type, 2, const_cast<int32 *>(dims));
        ASSERT_NE(sds, fail) << c.name;
        // Values 1..4 and an attribute of the same type, whatever the type.
        unsigned char buf[4 * 8];
        for (int i = 0; i < 4; ++i) {
            const double v = i + 1;
            switch (c.type) {
            case DFNT_INT8: reinterpret_cast<int8 *>(buf)[i] = static_cast<int8>(v); break;
            case DFNT_UINT8:
            case DFNT_UCHAR8: buf[i] = static_cast<uint8>(v); break;
            case DFNT_INT16: reinterpret_cast<int16 *>(buf)[i] = static_cast<int16>(v); break;
            case DFNT_UINT16: reinterpret_cast<uint16 *>(buf)[i] = static_cast<uint16>(v); break;
            case DFNT_INT32: reinterpret_cast<int32 *>(buf)[i] = static_cast<int32>(v); break;
            case DFNT_UINT32: reinterpret_cast<uint32 *>(buf)[i] = static_cast<uint32>(v); break;
            case DFNT_FLOAT32: reinterpret_cast<float32 *>(buf)[i] = static_cast<float32>(v); break;
            default: reinterpret_cast<float64 *>(buf)[i] = v; break;
            }
        }
        int32 start[2] = {0, 0};
        ASSERT_NE(SDwritedata(sds, start, nullptr, const_cast<int32 *>(dims), buf), fail) << c.name;
        ASSERT_NE(SDsetattr(sds, "pair", c.type, 2, buf), fail) << c.name;
        SDsetattr(sds, "note", DFNT_CHAR8, 6, "text\0\0"); // NUL padding is no part of a text
        SDendaccess(sds);
    }
    const char rows[2][4] = {{'a', 'b', 'c', 'd'}, {'e', 'f', 'g', 'h'}};
    add_dataset<char8>(sd, "c8", DFNT_CHAR8, {2, 4}, std::vector<char8>(&rows[0][0], &rows[0][0] + 8), [](int32) {});
    SDend(sd);
    const run_result r = run({"convert", hdf, "-o", nc});
    ASSERT_EQ(r.status, 0) << r.err;
    const json root = describe(nc);
    for (const type_case &c : cases) {
        const json &v = root["variables"][c.name];
        EXPECT_EQ(v["type"], c.netcdf) << c.name;
        EXPECT_EQ(v["values"], json({{1, 2}, {3, 4}})) << c.name;
        // As the library reads it (hdfutil attrs): HDF4 gives a uchar8
        // attribute's first value only.
        EXPECT_EQ(v["attributes"]["pair"], c.type == DFNT_UCHAR8 ? json(1) : json({1, 2})) << c.name;
        EXPECT_EQ(v["attributes"]["note"], "text") << c.name;
    }
    EXPECT_EQ(root["variables"]["c8"]["type"], "|S1") << "char8 as characters";
    EXPECT_EQ(root["variables"]["c8"]["dimensions"].size(), 2u);
}

TEST(HdfutilConvert, UnpackWritesPhysicalFloatsWithNaNWhereMasked)
{
    SKIP_WITHOUT_PYTHON();
    support::temp_dir dir;
    const std::string hdf = dir.file("u.hdf"), nc = dir.file("u.nc");
    const int32 sd = start_file(hdf);
    add_dataset<uint8>(sd, "ndvi", DFNT_UINT8, {2, 3}, {3, 128, 253, 0, 255, 100}, [](int32 s) {
        SDsetcal(s, 0.008, 0, 128, 0, DFNT_UINT8);
        const uint8 range[2] = {3, 253};
        SDsetattr(s, "valid_range", DFNT_UINT8, 2, range);
    });
    add_dataset<int32>(sd, "count", DFNT_INT32, {3}, {1, 16777217, -5}, [](int32 s) {
        const int32 fill = -5;
        SDsetfillvalue(s, const_cast<int32 *>(&fill));
    });
    SDend(sd);
    const run_result r = run({"convert", hdf, "-o", nc, "--unpack"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json report = read_back({{hdf, nc}}, true);
    expect_read_back(report);
    const json &vars = report[hdf]["netcdf"]["variables"];
    EXPECT_EQ(vars["ndvi"]["type"], "float32");
    EXPECT_EQ(vars["ndvi"]["values"][1][0], "NaN");
    EXPECT_FALSE(vars["ndvi"]["attributes"].contains("scale_factor"));
    EXPECT_EQ(vars["ndvi"]["attributes"]["hdf4_valid_range"], json({3, 253}));
    // 2^24 + 1 needs a double.
    EXPECT_EQ(vars["count"]["type"], "float64");
    EXPECT_EQ(vars["count"]["values"], json({1.0, 16777217.0, "NaN"}));
}

// ---- structure ----------------------------------------------------------

TEST(HdfutilConvert, EveryKindOfObjectLandsWithItsShapeTypeAndAttributes)
{
    SKIP_WITHOUT_PYTHON();
    support::temp_dir dir;
    const std::string hdf = dir.file("objects.hdf"), nc = dir.file("objects.nc");
    support::write_objects_file(hdf, false);
    {
        // Two datasets above the size stored contiguous whatever it was:
        // one stored contiguous, one chunked and deflated.
        const int32 sd = SDstart(hdf.c_str(), DFACC_RDWR);
        ASSERT_NE(sd, fail);
        const std::vector<float> ramp = [] {
            std::vector<float> v(64 * 64);
            for (std::size_t i = 0; i < v.size(); ++i)
                v[i] = static_cast<float>(i % 97);
            return v;
        }();
        add_dataset<float>(sd, "wide", DFNT_FLOAT32, {64, 64}, ramp, [](int32) {});
        add_dataset<float>(sd, "wide_chunky", DFNT_FLOAT32, {64, 64}, ramp, [](int32 s) {
            HDF_CHUNK_DEF def{};
            def.comp.chunk_lengths[0] = 16;
            def.comp.chunk_lengths[1] = 32;
            def.comp.comp_type = COMP_CODE_DEFLATE;
            def.comp.cinfo.deflate.level = 6;
            check(SDsetchunk(s, def, HDF_CHUNK | HDF_COMP) != fail, "SDsetchunk");
        });
        SDend(sd);
        // A description of an object that is no object of the output.
        const int32 file = Hopen(hdf.c_str(), DFACC_RDWR, 0);
        ASSERT_NE(file, fail);
        const int32 an = ANstart(file);
        const int32 ann = ANcreate(an, DFTAG_NULL, 7, AN_DATA_DESC);
        const std::string text = "of nothing written";
        check(ANwriteann(ann, text.c_str(), static_cast<int32>(text.size())) != fail, "ANwriteann");
        ANendaccess(ann);
        ANend(an);
        Hclose(file);
    }
    const run_result r = run({"convert", hdf, "-o", nc});
    ASSERT_EQ(r.status, 0) << r.err;
    const json report = read_back({{hdf, nc}});
    expect_read_back(report);
    const json &root = report[hdf]["netcdf"];

    // Globals: CF, history naming the command, annotations.
    EXPECT_EQ(root["attributes"]["Conventions"], "CF-1.8");
    EXPECT_NE(root["attributes"]["history"].get<std::string>().find("hdfutil convert " + hdf), std::string::npos);
    EXPECT_NE(root["attributes"]["source"].get<std::string>().find("objects.hdf"), std::string::npos);
    EXPECT_EQ(root["attributes"]["hdf4_file_description"], "the file's description");
    EXPECT_EQ((std::set<std::string>{root["attributes"]["hdf4_file_label"], root["attributes"]["hdf4_file_label_1"]}),
              (std::set<std::string>{"file label one", "file label two"}));
    // An annotation whose object is not written is kept on the root,
    // named after its tag and ref; those written with their object are not.
    EXPECT_EQ(root["attributes"]["hdf4_description_1_7"], "of nothing written");
    for (const auto &[key, value] : root["attributes"].items())
        EXPECT_TRUE((key.rfind("hdf4_label_", 0) != 0 && key.rfind("hdf4_description_", 0) != 0) ||
                    key == "hdf4_description_1_7")
            << key;

    // Datasets: types, shapes, layout kept; the unlimited dimension stays
    // unlimited with its written coordinate variable; labels as attributes.
    // A few bytes are stored contiguous and uncompressed, however stored
    // before: HDF5's chunk index alone would outweigh them.
    const json &temp = root["variables"]["temp"];
    EXPECT_EQ(temp["type"], "float32");
    EXPECT_EQ(temp["values"], json({{0, 1, 2}, {3, 4, 5}}));
    EXPECT_EQ(temp["attributes"]["hdf4_label"], "temp label");
    for (const char *small : {"temp", "chunky"}) {
        EXPECT_EQ(root["variables"][small]["chunks"], nullptr) << small;
        EXPECT_EQ(root["variables"][small]["deflate"], 0) << small;
    }
    const json &wide = root["variables"]["wide"];
    EXPECT_EQ(wide["chunks"], json({64, 64}));
    EXPECT_GT(wide["deflate"].get<int>(), 0) << "contiguous data is deflated by default";
    const json &chunky = root["variables"]["wide_chunky"];
    EXPECT_EQ(chunky["chunks"], json({16, 32}));
    EXPECT_EQ(chunky["deflate"], 6);
    const json &series = root["variables"]["series"];
    EXPECT_EQ(series["dimensions"], json({"time", "x"}));
    EXPECT_TRUE(root["dimensions"]["time"]["unlimited"]);
    EXPECT_EQ(root["dimensions"]["time"]["length"], 3);
    EXPECT_TRUE(root["variables"].contains("time")) << "a written dimension scale is its coordinate variable";

    // Vgroups as groups; the two "Temperature" each in its own.
    const json &outer = root["groups"]["Outer"];
    EXPECT_EQ(outer["attributes"]["hdf4_class"], "Top");
    // A grid's group holds its fields: its "Data Fields" Vgroup is no
    // group of its own.
    const json &np = outer["groups"]["NPGrid"];
    EXPECT_EQ(np["variables"]["Temperature"]["values"], json({1, 2}));
    EXPECT_FALSE(np["groups"].contains("Data Fields"));
    EXPECT_TRUE(np["groups"].contains("LevelWritten"));
    EXPECT_EQ(outer["groups"]["NPGrid"]["attributes"]["hdf4_description"], "the north grid");
    EXPECT_EQ(root["groups"]["SPGrid"]["variables"]["Temperature"]["values"], json({3, 4}));

    // Vdata: a group each, a variable per field over its records, order 2
    // with a dimension of its own, char8 as strings, attributes kept.
    const json &table = root["groups"]["table"];
    EXPECT_EQ(table["attributes"]["origin"], "test");
    EXPECT_EQ(table["attributes"]["hdf4_class"], "Table");
    EXPECT_EQ(table["variables"]["id"]["type"], "int16");
    EXPECT_EQ(table["variables"]["xy"]["dimensions"].size(), 2u);
    EXPECT_EQ(table["variables"]["xy"]["attributes"]["units"], "m");
    EXPECT_EQ(table["variables"]["label"]["type"], "string");
    EXPECT_EQ(table["variables"]["label"]["values"].size(), 3u);
    EXPECT_TRUE(root["groups"].contains("ext")) << "external records read beside the file";

    // Images: uint8 rows x columns x components, with the palette beside.
    const json &rgb = root["variables"]["gr_rgb"];
    EXPECT_EQ(rgb["type"], "uint8");
    EXPECT_EQ(rgb["dimensions"].size(), 3u);
    EXPECT_EQ(root["variables"]["gr_rgb_palette"]["dimensions"].size(), 2u);
    EXPECT_EQ(root["variables"]["gr_comp"]["type"], "int16");
    EXPECT_TRUE(root["variables"].contains("raster8_0"));
    EXPECT_TRUE(root["variables"].contains("raster8_0_palette"));

    // ncdump reads it.
    int status = 0;
    const std::string header = shell_out("ncdump -h " + q(nc), &status);
    EXPECT_EQ(status, 0) << header;
}

// Deflated output is compressed chunk by chunk outside HDF5: chunks that
// reach past the dataset's end in each dimension, a chunk never written,
// an unlimited dimension, a dataset stored without chunks, with --shuffle
// and without; every value as `dump --physical` gives it.
TEST(HdfutilConvert, DeflatedChunksHoldEveryValueWithAndWithoutShuffle)
{
    SKIP_WITHOUT_PYTHON();
    support::temp_dir dir;
    const std::string hdf = dir.file("chunks.hdf");
    const int32 sd = start_file(hdf);
    auto chunked = [](std::vector<int32> lengths, int level) {
        return [lengths, level](int32 sds) {
            HDF_CHUNK_DEF def{};
            for (std::size_t i = 0; i < lengths.size(); ++i)
                def.comp.chunk_lengths[i] = lengths[i];
            def.comp.comp_type = COMP_CODE_DEFLATE;
            def.comp.cinfo.deflate.level = level;
            check(SDsetchunk(sds, def, HDF_CHUNK | HDF_COMP) != fail, "SDsetchunk");
        };
    };
    // Each dataset above 4 KiB, so that it keeps its chunks in the output.
    std::vector<int16> tiles(90 * 70);
    for (std::size_t i = 0; i < tiles.size(); ++i)
        tiles[i] = static_cast<int16>(i * 997 % 4001 - 2000);
    add_dataset(sd, "tiles", DFNT_INT16, {90, 70}, tiles, chunked({40, 30}, 5));
    std::vector<float32> series(7 * 5);
    for (std::size_t i = 0; i < series.size(); ++i)
        series[i] = static_cast<float32>(i) * 0.37f - 3;
    add_dataset(sd, "series", DFNT_FLOAT32, {SD_UNLIMITED, 5}, series, [](int32) {});
    std::vector<uint16> plain(300 * 11);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint16>(i * 40503u);
    add_dataset(sd, "plain", DFNT_UINT16, {300, 11}, plain, [](int32) {});
    {
        // Only its last chunk written: the others read back as the fill value.
        const int32 dims[2] = {60, 40};
        const int32 sds = SDcreate(sd, "sparse", DFNT_INT32, 2, const_cast<int32 *>(dims));
        const int32 fill_value = -7;
        SDsetfillvalue(sds, const_cast<int32 *>(&fill_value));
        chunked({30, 20}, 4)(sds);
        int32 start[2] = {30, 20}, count[2] = {30, 20};
        std::vector<int32> v(30 * 20);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<int32>(i + 1);
        check(SDwritedata(sds, start, nullptr, count, v.data()) != fail, "sparse");
        SDendaccess(sds);
    }
    SDend(sd);

    const std::string nc = dir.file("chunks.nc"), shuffled = dir.file("shuffled.nc");
    run_result r = run({"convert", hdf, "-o", nc});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"convert", hdf, "-o", shuffled, "--shuffle"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json report = read_back({{hdf, nc}});
    expect_read_back(report);
    const json report_shuffled = read_back({{hdf, shuffled}});
    expect_read_back(report_shuffled);
    for (const json *rep : {&report, &report_shuffled}) {
        const bool shuffle = rep == &report_shuffled;
        const json &root = (*rep)[hdf]["netcdf"];
        const json &vars = root["variables"];
        EXPECT_EQ(vars["tiles"]["chunks"], json({40, 30}));
        EXPECT_EQ(vars["tiles"]["deflate"], 5);
        EXPECT_EQ(vars["series"]["deflate"], 4);
        EXPECT_EQ(vars["plain"]["deflate"], 4);
        // The unwritten chunks' fill is compared, masked, with dump --physical's by the read-back.
        EXPECT_EQ(vars["sparse"]["attributes"]["_FillValue"], -7);
        for (const char *v : {"tiles", "series", "plain", "sparse"})
            EXPECT_EQ(vars[v]["shuffle"], shuffle) << v;
        const std::string time = vars["series"]["dimensions"][0];
        EXPECT_EQ(root["dimensions"][time], json({{"length", 7}, {"unlimited", true}}));
    }
}

TEST(HdfutilConvert, FlatPutsEverythingInTheRootGroupUnderUniqueNames)
{
    SKIP_WITHOUT_PYTHON();
    support::temp_dir dir;
    const std::string hdf = dir.file("objects.hdf"), nc = dir.file("flat.nc");
    support::write_objects_file(hdf, false);
    const run_result r = run({"convert", hdf, "-o", nc, "--flat"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json root = describe(nc);
    EXPECT_EQ(root["groups"], json::object());
    const json &vars = root["variables"];
    EXPECT_EQ(vars["Temperature"]["values"], json({1, 2}));
    EXPECT_EQ(vars["Temperature_1"]["values"], json({3, 4}));
    EXPECT_EQ(vars["Temperature_1"]["attributes"]["hdf4_name"], "Temperature");
    EXPECT_EQ(vars["table_label"]["type"], "string");
    EXPECT_EQ(vars["table_label"]["attributes"]["origin"], "test") << "the Vdata's attributes on its variables";
}

// Attributes no SD call reads: a Vgroup's, of any type, on its group (with
// --flat as global attributes named after the Vgroup), those of a grid's
// "Data Fields" on the grid's group, which holds its fields; the raster
// image interface's own, as global attributes.
TEST(HdfutilConvert, VgroupAndImageInterfaceAttributesAreKept)
{
    SKIP_WITHOUT_PYTHON();
    support::temp_dir dir;
    const std::string hdf = dir.file("objects.hdf"), nc = dir.file("vg.nc"), flat = dir.file("flat.nc");
    support::write_objects_file(hdf, false);
    int32 beside = 0; // another "Temperature", held by the grid itself
    {
        const int32 rw = SDstart(hdf.c_str(), DFACC_RDWR);
        ASSERT_NE(rw, fail);
        add_dataset<int16>(rw, "Temperature", DFNT_INT16, {3}, {7, 8, 9}, [&](int32 s) { beside = SDidtoref(s); });
        SDend(rw);
    }
    {
        const int32 f = Hopen(hdf.c_str(), DFACC_RDWR, 0);
        ASSERT_NE(f, fail);
        Vstart(f);
        const int32 vg = Vattach(f, Vfind(f, "Outer"), "w");
        ASSERT_NE(vg, fail);
        const char text[] = "made by a test";
        const float64 bounds[2] = {-1.5, 2.5};
        const int16 level = -3;
        EXPECT_NE(Vsetattr(vg, "purpose", DFNT_CHAR8, sizeof text, text), fail);
        EXPECT_NE(Vsetattr(vg, "bounds", DFNT_FLOAT64, 2, bounds), fail);
        EXPECT_NE(Vsetattr(vg, "level", DFNT_INT16, 1, &level), fail);
        Vdetach(vg);
        const int32 grid = Vattach(f, Vfind(f, "NPGrid"), "w"), fields = Vattach(f, Vfind(f, "Data Fields"), "w");
        ASSERT_NE(grid, fail);
        ASSERT_NE(fields, fail);
        EXPECT_NE(Vsetattr(grid, "origin", DFNT_CHAR8, 4, "grid"), fail);
        EXPECT_NE(Vsetattr(fields, "origin", DFNT_CHAR8, 6, "fields"), fail);
        EXPECT_NE(Vaddtagref(grid, DFTAG_NDG, beside), fail);
        Vdetach(fields);
        Vdetach(grid);
        const int32 gr = GRstart(f);
        EXPECT_NE(GRsetattr(gr, "palette_note", DFNT_CHAR8, 4, "grey"), fail);
        GRend(gr);
        Vend(f);
        Hclose(f);
    }
    // A copy read back beside the first: the report is keyed by input.
    const std::string copy = dir.file("copy.hdf");
    fs::copy_file(hdf, copy);
    run_result r = run({"convert", hdf, "-o", nc});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"convert", copy, "-o", flat, "--flat"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json report = read_back({{hdf, nc}, {copy, flat}});
    expect_read_back(report);
    const json &outer = report[hdf]["netcdf"]["groups"]["Outer"]["attributes"];
    EXPECT_EQ(outer["purpose"], "made by a test") << outer;
    EXPECT_EQ(outer["bounds"], json({-1.5, 2.5}));
    EXPECT_EQ(outer["level"], -3);
    EXPECT_EQ(outer["hdf4_class"], "Top");
    // What the grid's group gathers from its parts keeps its own names
    // where they are free, and is numbered where they are taken.
    const json &grid = report[hdf]["netcdf"]["groups"]["Outer"]["groups"]["NPGrid"];
    EXPECT_EQ(grid["attributes"]["origin"], "grid") << grid["attributes"];
    EXPECT_EQ(grid["attributes"]["hdf4_origin"], "fields");
    EXPECT_EQ(grid["variables"]["Temperature"]["values"], json({1, 2}));
    EXPECT_EQ(grid["variables"]["Temperature_1"]["values"], json({7, 8, 9}));
    EXPECT_EQ(grid["variables"]["Temperature_1"]["attributes"]["hdf4_name"], "Temperature");
    EXPECT_EQ(report[hdf]["netcdf"]["attributes"]["palette_note"], "grey");
    const json &globals = report[copy]["netcdf"]["attributes"];
    EXPECT_EQ(globals["Outer_purpose"], "made by a test") << globals;
    EXPECT_FALSE(globals.contains("hdf4_not_converted"));
}

// A dimension given attributes but no scale: no coordinate variable, and
// its attributes on the group, named after it.
TEST(HdfutilConvert, AttributesOfADimensionWithoutScaleLandOnItsGroup)
{
    SKIP_WITHOUT_PYTHON();
    support::temp_dir dir;
    const std::string hdf = dir.file("dims.hdf"), nc = dir.file("dims.nc");
    const int32 sd = SDstart(hdf.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, fail);
    add_dataset<int16>(sd, "v", DFNT_INT16, {2}, {1, 2}, [](int32 s) {
        const int32 dim = SDgetdimid(s, 0);
        SDsetdimname(dim, "track");
        check(SDsetdimstrs(dim, "along track", "pixel", "I4") != fail, "SDsetdimstrs");
    });
    SDend(sd);
    const run_result r = run({"convert", hdf, "-o", nc});
    ASSERT_EQ(r.status, 0) << r.err;
    const json root = describe(nc);
    EXPECT_FALSE(root["variables"].contains("track")) << "no scale was written";
    EXPECT_EQ(root["attributes"]["track_long_name"], "along track") << root["attributes"];
    EXPECT_EQ(root["attributes"]["track_units"], "pixel");
    EXPECT_EQ(root["attributes"]["track_format"], "I4");
}

// --odl-groups: ODL metadata also as groups of attributes from its tree,
// numbers as numbers, an object's CLASS kept, NAME.0 and NAME.1 read as
// one text.
TEST(HdfutilConvert, OdlGroupsWriteTheMetadataTreeAsGroupsOfAttributes)
{
    SKIP_WITHOUT_PYTHON();
    support::temp_dir dir;
    const std::string hdf = dir.file("odl.hdf"), nc = dir.file("odl.nc"), plain = dir.file("plain.nc");
    const int32 sd = SDstart(hdf.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, fail);
    const std::string part0 = "GROUP = INVENTORYMETADATA\n  OBJECT = BOUNDS\n    CLASS = \"1\"\n"
                              "    VALUE = (1.5, -2)\n  END_OBJECT = BOUNDS\n",
                      part1 = "  OBJECT = NAME\n    VALUE = \"granule A\"\n  END_OBJECT = NAME\n"
                              "  SIZE = 3\nEND_GROUP = INVENTORYMETADATA\nEND\n";
    SDsetattr(sd, "CoreMetadata.0", DFNT_CHAR8, static_cast<int32>(part0.size()), part0.data());
    SDsetattr(sd, "CoreMetadata.1", DFNT_CHAR8, static_cast<int32>(part1.size()), part1.data());
    add_dataset<int16>(sd, "v", DFNT_INT16, {2}, {1, 2}, [](int32) {});
    SDend(sd);
    ASSERT_EQ(run({"convert", hdf, "-o", nc, "--odl-groups"}).status, 0);
    ASSERT_EQ(run({"convert", hdf, "-o", plain}).status, 0);
    const json root = describe(nc);
    EXPECT_EQ(root["attributes"]["CoreMetadata.0"], part0) << "the text attributes stay";
    const json &inv = root["groups"]["CoreMetadata"]["groups"]["INVENTORYMETADATA"];
    EXPECT_EQ(inv["attributes"]["SIZE"], 3.0) << inv;
    EXPECT_EQ(inv["groups"]["BOUNDS"]["attributes"]["hdf4_CLASS"], "1") << "netCDF-4 keeps CLASS for itself";
    EXPECT_EQ(inv["groups"]["BOUNDS"]["attributes"]["VALUE"], json({1.5, -2.0}));
    EXPECT_EQ(inv["groups"]["NAME"]["attributes"]["VALUE"], "granule A");
    int status = 0;
    const std::string header = shell_out("ncdump -h " + q(plain), &status);
    EXPECT_EQ(header.find("group: CoreMetadata"), std::string::npos) << "only when asked";
}

// ---- what cannot be written ---------------------------------------------

TEST(HdfutilConvert, AnObjectThatCannotBeReadIsListedAndTheStatusSaysConvertedInPart)
{
    SKIP_WITHOUT_PYTHON();
    support::temp_dir dir;
    // write_objects_file keeps the "ext" Vdata's records in ext.dat only
    // while asked to: without it, that Vdata cannot be read.
    const std::string hdf = dir.file("objects.hdf"), nc = dir.file("part.nc");
    support::write_objects_file(hdf, true);
    const run_result r = run({"convert", hdf, "-o", nc});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("hdfutil: warning: Vdata \"ext\" of " + hdf + " is not converted: "), std::string::npos)
        << r.err;
    const json root = describe(nc);
    const std::string listed = root["attributes"].value("hdf4_not_converted", "");
    EXPECT_EQ(listed.rfind("Vdata \"ext\": ", 0), 0u) << listed;
    EXPECT_TRUE(root["variables"].contains("temp")) << "the rest is converted";
}

// ---- safety ---------------------------------------------------------------

TEST(HdfutilConvert, OutputIsPublishedWholeOrNotAtAll)
{
    support::temp_dir dir;
    const std::string hdf = dir.file("objects.hdf");
    support::write_objects_file(hdf, false);
    const std::vector<std::string> before = files_in(dir.path());

    // The input itself as output is refused, and left as it was.
    const std::string bytes = support::read_file(hdf);
    run_result r = run({"convert", hdf, "-o", hdf});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "hdfutil: -o " + hdf + " is the HDF4 file itself (try hdfutil --help)\n");
    EXPECT_EQ(support::read_file(hdf), bytes);

    // A full disk (the file size limit, as a full quota): status 3, no
    // output and no temporary.
    clitest::run_options limited;
    limited.max_file_bytes = 16384;
    r = run({"convert", hdf, "-o", dir.file("full.nc")}, limited);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err.rfind("hdfutil: ", 0), 0u);
    EXPECT_EQ(files_in(dir.path()), before);

    // Killed half way: no output; at most the temporary, by its name.
    clitest::run_options killed;
    killed.preload = KILL_PRELOAD;
    killed.env = {{"HDFU_TEST_KILL_AFTER", "3"}};
    r = run({"convert", hdf, "-o", dir.file("killed.nc")}, killed);
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("killed.nc")));
    for (const std::string &name : files_in(dir.path()))
        if (std::find(before.begin(), before.end(), name) == before.end())
            EXPECT_EQ(name.rfind("killed.nc.partial-", 0), 0u) << name;
}

TEST(HdfutilConvert, SeveralFilesTakeANameEachInADirectory)
{
    support::temp_dir dir;
    fs::create_directory(dir.file("in"));
    for (const char *name : {"a.hdf", "b.hdf"}) {
        const int32 sd = start_file(dir.file(std::string("in/") + name));
        add_dataset<int16>(sd, "v", DFNT_INT16, {2}, {1, 2}, [](int32) {});
        SDend(sd);
    }
    run_result r = run({"convert", "-r", dir.file("in"), "-o", dir.file("out/")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_in(dir.file("out")), (std::vector<std::string>{"a.hdf.nc", "b.hdf.nc"}));
    r = run({"convert", dir.file("in/a.hdf"), dir.file("in/b.hdf"), "-o", "{}.nc4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.file("in/a.hdf.nc4")));
    EXPECT_TRUE(fs::exists(dir.file("in/b.hdf.nc4")));
    r = run({"convert", dir.file("in/a.hdf"), dir.file("in/b.hdf"), "-o", dir.file("one.nc")});
    EXPECT_EQ(r.status, 2) << r.err;
}

// The Zarr store holds what the netCDF file holds, as xarray decodes them:
// both formats are written by one conversion, so any difference is the
// store's. Every object kind, and a real swath product where it is at hand.
TEST(HdfutilConvert, ZarrStoreHoldsWhatTheNetcdfFileHolds)
{
    SKIP_WITHOUT_PYTHON();
    support::temp_dir dir;
    std::vector<std::string> inputs{dir.file("objects.hdf")};
    support::write_objects_file(inputs[0], false);
    {
        // Text that is not UTF-8: HDF4's char8 often holds Latin-1.
        const int32 sd = SDstart(inputs[0].c_str(), DFACC_RDWR);
        ASSERT_NE(sd, fail);
        const char latin1[] = "caf\xe9 \xb0" "C";
        SDsetattr(sd, "latin1", DFNT_CHAR8, static_cast<int32>(std::strlen(latin1)), latin1);
        SDend(sd);
    }
    const std::string mod04 = support::sample_dir() + "/MOD04_L2.A2015021.0020.051.NRT.hdf";
    if (fs::exists(mod04))
        inputs.push_back(mod04);
    std::string args;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string nc = dir.file(std::to_string(i) + ".nc"), zarr = dir.file(std::to_string(i) + ".zarr");
        run_result r = run({"convert", inputs[i], "-o", nc});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run({"convert", inputs[i], "-o", zarr, "--format", "zarr"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_regular_file(zarr + "/.zmetadata")) << inputs[i];
        args += " " + q(nc) + " " + q(zarr);
    }
    int status = 0;
    const std::string out = shell_out(python + " " + q(convert_dir + "/same_as_netcdf.py") + args, &status);
    ASSERT_EQ(status, 0) << out;
    const json reports = json::parse(out);
    EXPECT_EQ(reports.size(), inputs.size()) << out;
    for (const auto &[nc, report] : reports.items()) {
        EXPECT_GT(report["variables"].get<int>(), 0) << nc;
        EXPECT_EQ(report["differences"], json::array()) << nc;
    }
}

// ---- HDF-EOS2 ----------------------------------------------------------------

#if HDFU_TEST_EOS
TEST(HdfutilConvert, SwathFieldsNameTheirPositionsAndGridsGetPixelCentres)
{
    SKIP_WITHOUT_PYTHON();
    support::temp_dir dir;
    const std::string hdf = dir.file("eos.hdf"), nc = dir.file("eos.nc");
    eosfix::swath_spec sw;
    sw.path = eosfix::great_circle(10, 20, 12, 22, 10, 10, 4.5, 3.5);
    ASSERT_TRUE(eosfix::write_swath(hdf, sw));
    const std::vector<eosfix::grid_spec> grids = eosfix::grids_in_four_projections();
    for (const eosfix::grid_spec &g : grids)
        ASSERT_TRUE(eosfix::write_grid(hdf, g));
    const run_result r = run({"convert", hdf, "-o", nc});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::string fields = "sw/";
    int status = 0;
    const std::string out = shell_out(python + " " + q(convert_dir + "/values.py") + " " + q(nc) + " " +
                                          q(fields + "temp") + " " + q(fields + "swapped") + " " +
                                          q(fields + "coarse") + " " + q(fields + "latitude") + " " +
                                          q(fields + "longitude") + " XDim YDim XDim_1 " +
                                          q("geographic/temp"),
                                      &status);
    ASSERT_EQ(status, 0) << out;
    const json v = json::parse(out);
    // The swath's group holds its data and geolocation fields. Fields at
    // the data resolution share one pair of positions; one at the
    // geolocation's own resolution names the swath's Latitude and
    // Longitude beside it.
    EXPECT_EQ(v[fields + "temp"]["attributes"]["coordinates"], "longitude latitude");
    EXPECT_EQ(v[fields + "swapped"]["attributes"]["coordinates"], "longitude latitude");
    EXPECT_EQ(v[fields + "coarse"]["attributes"]["coordinates"], "Longitude Latitude");
    EXPECT_EQ(v[fields + "latitude"]["dimensions"], v[fields + "temp"]["dimensions"]);
    // Positions are written once per resolution: two pairs in the whole
    // file, the swath's own and those at the data resolution.
    const std::string declared = shell_out("ncdump -h " + q(nc), &status);
    ASSERT_EQ(status, 0) << declared;
    const std::regex position(R"((float|double) ((lat|Lat|lon|Lon)[a-z]*itude\w*)\()");
    std::vector<std::string> positions;
    for (auto m = std::sregex_iterator(declared.begin(), declared.end(), position); m != std::sregex_iterator(); ++m)
        positions.push_back((*m)[2]);
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(positions, (std::vector<std::string>{"Latitude", "Longitude", "latitude", "longitude"})) << declared;
    // The positions are geo's, value for value, in the float32 of the
    // swath's own Latitude and Longitude.
    const json geo = clitest::parsed(run({"geo", hdf, "temp", "--json", "--in", "sw"}));
    const std::function<json(const json &)> as_float = [&](const json &a) {
        if (!a.is_array())
            return json(static_cast<double>(static_cast<float>(a.get<double>())));
        json out = json::array();
        for (const json &e : a)
            out.push_back(as_float(e));
        return out;
    };
    EXPECT_EQ(v[fields + "latitude"]["values"], as_float(geo["lat"]));
    EXPECT_EQ(v[fields + "longitude"]["values"], as_float(geo["lon"]));
    // With --flat the swath's own Latitude and Longitude are in reach of
    // the field at their resolution: named, not copied.
    const std::string flat = dir.file("flat.nc");
    ASSERT_EQ(run({"convert", hdf, "-o", flat, "--flat"}).status, 0);
    const std::string header = shell_out("ncdump -h " + q(flat), &status);
    ASSERT_EQ(status, 0) << header;
    EXPECT_NE(header.find("coarse:coordinates = \"Longitude Latitude\""), std::string::npos) << header;

    // Grid pixel centres: the geographic grid spans 10W..4W in 6 columns,
    // 50N..45N in 5 rows, in degrees; the UTM grid's own x dimension in metres.
    EXPECT_EQ(v["XDim"]["values"], json({-9.5, -8.5, -7.5, -6.5, -5.5, -4.5}));
    EXPECT_EQ(v["YDim"]["values"], json({49.5, 48.5, 47.5, 46.5, 45.5}));
    EXPECT_EQ(v["XDim"]["attributes"]["units"], "degrees_east");
    EXPECT_EQ(v["XDim_1"]["values"], json({400500.0, 401500.0, 402500.0, 403500.0, 404500.0, 405500.0}));
    EXPECT_EQ(v["XDim_1"]["attributes"]["standard_name"], "projection_x_coordinate");
    EXPECT_EQ(v["geographic/temp"]["dimensions"], json({"YDim", "XDim"}));

    // Each grid's CF grid mapping and x/y, read by pyproj alone, put every
    // pixel where geo puts it, whatever the grid's origin and registration.
    std::string args;
    for (const eosfix::grid_spec &g : grids)
        args += " " + q(g.name + "/temp");
    const std::string placed = shell_out(python + " " + q(convert_dir + "/grid_positions.py") + " " + q(nc) + args,
                                         &status);
    ASSERT_EQ(status, 0) << placed;
    const json p = json::parse(placed);
    for (const eosfix::grid_spec &g : grids) {
        const json &at = p[g.name + "/temp"];
        const json geo = clitest::parsed(run({"geo", hdf, g.name + "/temp", "--json"}));
        std::vector<double> lat, lon;
        const std::function<void(const json &, std::vector<double> &)> leaves = [&](const json &a, auto &into) {
            if (!a.is_array())
                return into.push_back(a.get<double>());
            for (const json &e : a)
                leaves(e, into);
        };
        leaves(geo["lat"], lat);
        leaves(geo["lon"], lon);
        ASSERT_EQ(at["lat"].size(), lat.size()) << g.name;
        for (std::size_t i = 0; i < lat.size(); ++i) {
            EXPECT_NEAR(at["lat"][i].get<double>(), lat[i], 1e-9) << g.name << " pixel " << i;
            EXPECT_NEAR(at["lon"][i].get<double>(), lon[i], 1e-9) << g.name << " pixel " << i;
        }
    }
}

// CDO reads no netCDF-4 groups, so a grid product is given it --flat: the
// grid recognised as projected, with its mapping, and its values read.
TEST(HdfutilConvert, CdoRecognisesAFlatGridWithItsProjection)
{
    support::temp_dir dir;
    const std::string hdf = dir.file("utm.hdf"), nc = dir.file("utm.nc");
    for (const eosfix::grid_spec &g : eosfix::grids_in_four_projections())
        if (g.name == "utm33")
            ASSERT_TRUE(eosfix::write_grid(hdf, g));
    std::vector<std::pair<std::string, std::string>> products{{hdf, "transverse_mercator"}};
    if (fs::exists(support::sample_dir() + "/test_modis.hdf"))
        products.emplace_back(support::sample_dir() + "/test_modis.hdf", "sinusoidal");
    for (const auto &[in, mapping] : products) {
        ASSERT_EQ(run({"convert", in, "-o", nc, "--flat"}).status, 0) << in;
        int status = 0;
        const std::string sinfo = shell_out("cdo -s sinfo " + q(nc), &status);
        ASSERT_EQ(status, 0) << sinfo;
        EXPECT_NE(sinfo.find(": projection"), std::string::npos) << sinfo;
        EXPECT_NE(sinfo.find("mapping : " + mapping), std::string::npos) << sinfo;
        const std::string infon = shell_out("cdo -s infon " + q(nc), &status);
        EXPECT_EQ(status, 0) << infon;
        EXPECT_NE(infon.find("Parameter name"), std::string::npos) << infon;
        fs::remove(nc);
    }
}
#endif

// ---- the shared samples -------------------------------------------------

// Each sample is converted and read back in a test of its own.
class HdfutilConvertSample : public ::testing::TestWithParam<const char *> {};

TEST_P(HdfutilConvertSample, ReadsBackThroughXarrayAsDumpPhysicalGivesIt)
{
    SKIP_WITHOUT_SAMPLES();
    SKIP_WITHOUT_PYTHON();
    const std::string path = support::sample_dir() + "/" + GetParam();
    if (!fs::exists(path))
        GTEST_SKIP() << path << " is not among the samples";
    support::temp_dir dir;
    const std::string nc = dir.file("out.nc");
    const run_result r = run({"convert", path, "-o", nc});
    ASSERT_EQ(r.status, 0) << r.err;
    const json report = read_back({{path, nc}});
    expect_read_back(report);
    EXPECT_EQ(report[path]["netcdf"]["attributes"]["Conventions"], "CF-1.8");
    int status = 0;
    const std::string meta = shell_out("ncks -m " + q(nc), &status);
    EXPECT_EQ(status, 0) << "NCO reads it: " << meta;
}

INSTANTIATE_TEST_SUITE_P(Samples, HdfutilConvertSample,
                         ::testing::Values("AIRS.2015.08.03.001.L1B.AMSU_Rad.v5.0.14.0.R15214205337.hdf",
                                           "Example6.hdf", "MOD04_L2.A2015021.0020.051.NRT.hdf",
                                           "MOD05_L2.A2019336.2315.061.2019337071952.hdf", "PointFile.hdf",
                                           "avhrr.hdf", "f97182070958.hdf", "test_modis.hdf", "3A11.20020301.7.HDF",
                                           "3B42.001003.5.HDF", "S2000415.HDF"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

} // namespace
