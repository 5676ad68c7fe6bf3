// hdfutil eos, geo and dump --geo as a user meets them, on files written
// here with HDF-EOS2 and on the real HDF-EOS samples.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>
#include <HdfEosDef.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eos_fixtures.h"
#include "run.h"
#include "support.h"
#include "truth.h"

using nlohmann::json;

namespace {

using clitest::run_result;

run_result hdfutil(const std::vector<std::string> &args) { return clitest::hdfutil(args); }

using clitest::parsed;

using clitest::lines;

class HdfutilEos : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new support::temp_dir;
        file_ = dir_->file("eos.hdf");
        ready_ = eosfix::write_everything(file_);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ready_); }

    static support::temp_dir *dir_;
    static std::string file_;
    static bool ready_;
    support::temp_dir own_;
};

support::temp_dir *HdfutilEos::dir_ = nullptr;
std::string HdfutilEos::file_;
bool HdfutilEos::ready_ = false;

} // namespace

TEST_F(HdfutilEos, JsonDescribesSwathsGridsAndPoints)
{
    json doc = parsed(hdfutil({"eos", "--json", file_}));
    ASSERT_EQ(doc["swaths"].size(), 2u);
    const json &s = doc["swaths"][0];
    EXPECT_EQ(s["name"], "antimeridian");
    EXPECT_EQ(s["dimensions"][2], json::parse(R"({"name": "DataTrack", "size": 50})"));
    EXPECT_EQ(s["dimension_maps"][0],
              json::parse(R"({"geo": "GeoTrack", "data": "DataTrack", "offset": 2, "increment": 5})"));
    EXPECT_EQ(s["index_maps"], json::array());
    EXPECT_EQ(s["geo_fields"][0]["name"], "Latitude");
    EXPECT_EQ(s["geo_fields"][0]["type"], "float32");
    const json &temp = s["data_fields"][0];
    EXPECT_EQ(temp["name"], "temp");
    EXPECT_EQ(temp["dims"], json::parse(R"(["DataTrack", "DataXtrack"])"));
    EXPECT_EQ(temp["sizes"], json::parse("[50, 31]"));
    EXPECT_EQ(temp["type"], "int16");
    EXPECT_EQ(temp["fill"], -999);
    EXPECT_TRUE(s["data_fields"][1]["fill"].is_null());
    EXPECT_FALSE(s.contains("error"));

    ASSERT_EQ(doc["grids"].size(), 4u);
    const json &utm = doc["grids"][1];
    EXPECT_EQ(utm["name"], "utm33");
    EXPECT_EQ(utm["x_size"], 6);
    EXPECT_EQ(utm["y_size"], 5);
    EXPECT_EQ(utm["projection"]["code"], 1);
    EXPECT_EQ(utm["projection"]["name"], "GCTP_UTM");
    EXPECT_EQ(utm["projection"]["zone"], 33);
    EXPECT_EQ(utm["projection"]["sphere"], 12);
    EXPECT_EQ(utm["projection"]["parameters"].size(), 13u);
    EXPECT_EQ(utm["upper_left"], json::parse("[400000.0, 5600000.0]"));
    EXPECT_EQ(utm["lower_right"], json::parse("[406000.0, 5595000.0]"));
    EXPECT_EQ(utm["origin"], "upper_left");
    EXPECT_EQ(utm["pixel_registration"], "center");
    EXPECT_EQ(utm["data_fields"][1]["dims"], json::parse(R"(["Layer", "YDim", "XDim"])"));
    EXPECT_EQ(doc["grids"][2]["origin"], "lower_left");
    EXPECT_EQ(doc["grids"][2]["pixel_registration"], "corner");
    EXPECT_EQ(doc["grids"][3]["projection"]["parameters"][0], 6371007.181);

    ASSERT_EQ(doc["points"].size(), 1u);
    EXPECT_EQ(doc["points"][0]["levels"][0],
              json::parse(R"({"name": "obs", "records": 5, "fields": [{"name": "Time", "type": "float64", "order": 1},
                              {"name": "Temp", "type": "float32", "order": 2},
                              {"name": "Code", "type": "char8", "order": 4}]})"));

    run_result text = hdfutil({"eos", file_});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> l = lines(text.out);
    for (const char *want :
         {"swath antimeridian", "  dimension map GeoTrack -> DataTrack: offset 2, increment 5",
          "  data field temp: int16 [DataTrack 50, DataXtrack 31], fill -999", "grid utm33",
          "  projection GCTP_UTM (1), zone 33, sphere 12, parameters 0 0 0 0 0 0 0 0 0 0 0 0 0",
          "  upper left 400000 5600000, lower right 406000 5595000", "  origin upper_left, pixel registration center",
          "point stations", "  level obs: 5 records", "    field Temp: float32, order 2"})
        EXPECT_NE(std::find(l.begin(), l.end(), want), l.end()) << want << "\n" << text.out;
}

// Fill values are shown in the type they are stored as and corners without
// an exponent or a sign on zero, each the shortest text that reads back:
// a float32 fill of -999.9 is not widened to -999.9000244140625, and a tiny
// float64 fill is not written out as 320 digits.
TEST_F(HdfutilEos, NumbersReadBackInTheirStoredType)
{
    const std::string path = own_.file("fills.hdf");
    int32 file = GDopen(const_cast<char *>(path.c_str()), DFACC_CREATE);
    ASSERT_NE(file, -1);
    double ul[2] = {-0.0, 2000000.0}, lr[2] = {4000000.0, 0.0};
    int32 gd = GDcreate(file, const_cast<char *>("fills"), 4, 2, ul, lr);
    ASSERT_NE(gd, -1);
    float64 params[16] = {0};
    ASSERT_EQ(GDdefproj(gd, GCTP_GEO, 0, 0, params), 0);
    ASSERT_EQ(GDdeffield(gd, "f32", const_cast<char *>("YDim,XDim"), DFNT_FLOAT32, HDFE_NOMERGE), 0);
    ASSERT_EQ(GDdeffield(gd, "f64", const_cast<char *>("YDim,XDim"), DFNT_FLOAT64, HDFE_NOMERGE), 0);
    float32 fill32 = -999.9f;
    float64 fill64 = 1.7800604005220194e-307;
    ASSERT_EQ(GDsetfillvalue(gd, const_cast<char *>("f32"), &fill32), 0);
    ASSERT_EQ(GDsetfillvalue(gd, const_cast<char *>("f64"), &fill64), 0);
    GDdetach(gd);
    GDclose(file);

    run_result r = hdfutil({"eos", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> l = lines(r.out);
    for (const char *want : {"  upper left 0 2000000, lower right 4000000 0",
                             "  data field f32: float32 [YDim 2, XDim 4], fill -999.9",
                             "  data field f64: float64 [YDim 2, XDim 4], fill 1.7800604005220194e-307"})
        EXPECT_NE(std::find(l.begin(), l.end(), want), l.end()) << want << "\n" << r.out;
}

TEST_F(HdfutilEos, GeoGivesPositionsShapedLikeTheSlabAndDumpAddsThem)
{
    json doc = parsed(hdfutil({"geo", "--json", file_, "bands", "--start", "1,20,3", "--count", "2,3,4"}));
    EXPECT_EQ(doc["swath"], "antimeridian");
    EXPECT_EQ(doc["count"], json::parse("[2, 3, 4]"));
    ASSERT_EQ(doc["lat"].size(), 2u);
    ASSERT_EQ(doc["lat"][0].size(), 3u);
    ASSERT_EQ(doc["lat"][0][0].size(), 4u);
    EXPECT_EQ(doc["lat"][0], doc["lat"][1]) << "the band dimension repeats the positions";
    // Data (22, 5) is tie point (4, 1): the stored float32 position.
    const eosfix::swath_spec spec = eosfix::antimeridian_swath();
    double la, lo;
    spec.path.at(4, 1, &la, &lo);
    EXPECT_EQ(doc["lat"][0][2][2].get<double>(), static_cast<double>(static_cast<float>(la)));
    EXPECT_EQ(doc["lon"][0][2][2].get<double>(), static_cast<double>(static_cast<float>(lo)));

    // One line per value: indices, latitude, longitude; the same numbers.
    run_result text = hdfutil({"geo", file_, "temp", "--start", "22,5", "--count", "1,2"});
    ASSERT_EQ(text.status, 0) << text.err;
    std::vector<std::string> l = lines(text.out);
    ASSERT_EQ(l.size(), 2u);
    std::istringstream first(l[0]);
    int r = 0, c = 0;
    double lat = 0, lon = 0;
    first >> r >> c >> lat >> lon;
    EXPECT_EQ(r, 22);
    EXPECT_EQ(c, 5);
    EXPECT_EQ(lat, static_cast<double>(static_cast<float>(la)));

    // dump --geo: each value with its position.
    run_result dump = hdfutil({"dump", "--geo", file_, "temp", "--start", "22,5", "--count", "1,2"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    l = lines(dump.out);
    ASSERT_EQ(l.size(), 2u);
    std::istringstream v(l[1]);
    int value = 0;
    v >> r >> c >> value >> lat >> lon;
    EXPECT_EQ(r, 22);
    EXPECT_EQ(c, 6);
    EXPECT_EQ(value, 100 * 22 + 6);
    std::string geo_lat, geo_lon, dump_lat, dump_lon, skip;
    std::istringstream(lines(text.out)[1]) >> skip >> skip >> geo_lat >> geo_lon;
    std::istringstream(l[1]) >> skip >> skip >> skip >> dump_lat >> dump_lon;
    EXPECT_EQ(dump_lat + " " + dump_lon, geo_lat + " " + geo_lon) << "dump and geo agree";
    json dj = parsed(hdfutil({"dump", "--json", "--geo", file_, "temp", "--start", "22,5", "--count", "1,2"}));
    EXPECT_EQ(dj["values"], json::parse("[[2205, 2206]]"));
    EXPECT_EQ(dj["lat"][0][0].get<double>(), static_cast<double>(static_cast<float>(la)));
    EXPECT_EQ(dj["lon"].size(), 1u);

    // Grid fields, and --in to pick the object.
    json grid = parsed(hdfutil({"geo", "--json", file_, "temp", "--in", "geographic", "--count", "1,2"}));
    EXPECT_EQ(grid["grid"], "geographic");
    EXPECT_NEAR(grid["lat"][0][0].get<double>(), 49.5, 1e-9);
    EXPECT_NEAR(grid["lon"][0][1].get<double>(), -8.5, 1e-9);
}

// An empty slab (a count of 0) is one rule for dump and geo: checked as any
// other, then no lines, or empty arrays in JSON, and status 0.
TEST_F(HdfutilEos, AnEmptySlabIsNoValuesAndNoError)
{
    struct {
        std::vector<std::string> args;
        int status;
        std::string out; // text, or the JSON's "lat"
    } cases[] = {
        {{"geo", file_, "bands", "--count", "0,0,0"}, 0, ""},
        {{"geo", file_, "temp", "--start", "50,0", "--count", "0,3"}, 0, ""},
        {{"geo", file_, "temp", "--in", "geographic", "--count", "2,0"}, 0, ""},
        {{"dump", file_, "antimeridian/bands", "--count", "0,0,0"}, 0, ""},
        {{"dump", "--geo", file_, "antimeridian/bands", "--count", "0,0,0"}, 0, ""},
        {{"dump", "--geo", file_, "antimeridian/temp", "--count", "1,0"}, 0, ""},
        {{"geo", "--json", file_, "bands", "--count", "0,2,2"}, 0, "[]"},
        {{"geo", "--json", file_, "temp", "--count", "2,0"}, 0, "[[],[]]"},
        {{"dump", "--json", "--geo", file_, "antimeridian/temp", "--count", "1,0"}, 0, "[[]]"},
        // Beyond the field, or of the wrong rank, it is refused all the same.
        {{"geo", file_, "temp", "--start", "51,0", "--count", "0,0"}, 2, ""},
        {{"dump", "--geo", file_, "antimeridian/temp", "--start", "51,0", "--count", "0,0"}, 2, ""},
        {{"geo", file_, "temp", "--count", "0"}, 2, ""},
    };
    for (const auto &c : cases) {
        std::string what;
        for (const std::string &a : c.args)
            what += " " + a;
        run_result r = hdfutil(c.args);
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        if (c.status != 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
            continue;
        }
        EXPECT_EQ(r.err, "") << what;
        if (c.out.empty() || c.out[0] != '[')
            EXPECT_EQ(r.out, c.out) << what;
        else
            EXPECT_EQ(parsed(r)["lat"], json::parse(c.out)) << what;
    }
}

TEST_F(HdfutilEos, FailuresAndDamageAreOneLineEach)
{
    std::string plain = own_.file("plain.hdf"), text = own_.file("notes.txt");
    int32 sd = SDstart(plain.c_str(), DFACC_CREATE);
    int32 dims[2] = {2, 2};
    SDendaccess(SDcreate(sd, "x", DFNT_INT16, 2, dims));
    SDend(sd);
    { std::ofstream(text) << "not HDF\n"; }
    struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"geo", file_, "scan"}, 1, "no dimension of field \"scan\" ties to geolocation dimension \"GeoXtrack\""},
        {{"geo", file_, "nothing"}, 1, "field \"nothing\" not found in any swath or grid of " + file_},
        {{"geo", file_, "temp", "--in", "polar", "--start", "0"}, 2, "has rank 2: --start and --count need 2"},
        {{"geo", file_, "temp", "--start", "49,0", "--count", "2,1"}, 2, "lies beyond dimension 0 (size 50)"},
        {{"dump", "--geo", plain, "x"}, 1, "no swath or grid of"},
        {{"geo", plain, "x"}, 1, "field \"x\" not found in any swath or grid"},
        {{"eos", text}, 2, "is not an HDF4 file"},
        {{"eos", own_.file("missing.hdf")}, 2, "No such file or directory"},
    };
    for (const auto &c : cases) {
        const std::string name = c.args[0] + " " + c.args.back();
        run_result r = hdfutil(c.args);
        EXPECT_EQ(r.status, c.status) << name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name << ": " << r.err;
        EXPECT_EQ(r.out, "") << name;
    }
    // A plain HDF4 file holds no HDF-EOS2 objects: an empty listing.
    EXPECT_EQ(parsed(hdfutil({"eos", "--json", plain}))["swaths"], json::array());

    // Damage on one object: named there and in one warning, the rest listed.
    std::string damaged = own_.file("damaged.hdf");
    std::filesystem::copy_file(file_, damaged);
    ASSERT_TRUE(eosfix::edit_structure(damaged, "Offset=2\n\t\t\t\tIncrement=5", "Offset=2\n\t\t\t\tIncrement=0"));
    ASSERT_TRUE(eosfix::edit_structure(damaged, "Projection=GCTP_PS", "Projection=GCTP_WHATEVER"));
    run_result r = hdfutil({"eos", "--json", damaged});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> warnings = lines(r.err);
    ASSERT_EQ(warnings.size(), 2u) << r.err;
    EXPECT_EQ(warnings[0], "hdfutil: warning: " + damaged +
                               ": swath antimeridian: dimension map GeoTrack/DataTrack has increment 0");
    EXPECT_EQ(warnings[1], "hdfutil: warning: " + damaged +
                               ": grid north_polar: grid \"north_polar\" has projection GCTP_WHATEVER, which "
                               "HDF-EOS2 does not know");
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["swaths"][0]["dimension_maps"][0]["error"], "dimension map GeoTrack/DataTrack has increment 0");
    EXPECT_FALSE(doc["swaths"][1]["dimension_maps"][0].contains("error"));
    EXPECT_TRUE(doc["grids"][2].contains("error"));
    EXPECT_EQ(doc["grids"][3]["data_fields"].size(), 2u);
    run_result geo = hdfutil({"geo", damaged, "temp", "--in", "antimeridian"});
    EXPECT_EQ(geo.status, 1);
    EXPECT_NE(geo.err.find("has increment 0"), std::string::npos) << geo.err;
    EXPECT_EQ(hdfutil({"geo", damaged, "temp", "--in", "polar", "--count", "1,1"}).status, 0);
}

TEST(HdfutilEosSamples, EveryHdfEosSampleIsDescribedWithoutAProblem)
{
    SKIP_WITHOUT_SAMPLES();
    int described = 0;
    for (const std::string &path : support::truth_samples()) {
        const json truth = support::truth_of(path);
        if (truth["struct_metadata"].empty())
            continue;
        run_result r = hdfutil({"eos", "--json", path});
        ASSERT_EQ(r.status, 0) << path << ": " << r.err;
        EXPECT_EQ(r.err, "") << path;
        EXPECT_EQ(r.out.find("\"error\""), std::string::npos) << path;
        json doc = json::parse(r.out);
        std::vector<std::string> names, want;
        for (const char *kind : {"swaths", "grids", "points"})
            for (const json &o : doc[kind])
                names.push_back(o["name"]);
        for (const json &s : truth["struct_metadata"])
            for (const json &n : s["structures"])
                want.push_back(n[1]);
        EXPECT_EQ(names, want) << path;
        ++described;
    }
    EXPECT_EQ(described, 5);

    // MOD05: the 1 km field's tie point (2 + 5i, 2 + 5j) is the stored one.
    const std::string mod05 = support::sample_dir() + "/MOD05_L2.A2019336.2315.061.2019337071952.hdf";
    json geo = parsed(hdfutil({"geo", "--json", mod05, "Water_Vapor_Near_Infrared", "--start", "7,12", "--count",
                               "1,1"}));
    json stored = parsed(hdfutil({"dump", "--json", mod05, "Latitude", "--start", "1,2", "--count", "1,1"}));
    EXPECT_EQ(geo["lat"][0][0].get<double>(), stored["values"][0][0].get<double>());
}

namespace {

// The innermost frame of our code or of a library we build on, from a
// backtrace gdb takes of the same run: "ours FRAME", "theirs FRAME", or
// empty without gdb.
std::string crash_frame(const std::vector<std::string> &args)
{
    if (!std::filesystem::exists("/usr/bin/gdb"))
        return "";
    std::string cmd = "/usr/bin/gdb -nx -batch -ex run -ex bt --args '" HDFUTIL_PATH "'";
    for (const std::string &a : args)
        cmd += " '" + a + "'";
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return "";
    std::string verdict;
    char line[2048];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string l(line);
        if (!verdict.empty() || l[0] != '#')
            continue;
        if (l.find("libhdf_utils") != std::string::npos || l.find("tools/hdfutil") != std::string::npos ||
            l.find("src/eos") != std::string::npos)
            verdict = "ours " + l;
        else if (l.find("libhdfeos") != std::string::npos || l.find("libgctp") != std::string::npos ||
                 l.find("libmfhdf") != std::string::npos || l.find("libdf") != std::string::npos)
            verdict = "theirs " + l;
    }
    pclose(p);
    return verdict;
}

} // namespace

// Damaged copies of the HDF-EOS samples, most of the damage inside the
// structure metadata that HDF-EOS2 parses: eos and geo end with a status of
// theirs, never a crash in our code (HDF4 and HDF-EOS2 may crash inside
// themselves on a damaged file; such crashes are listed).
TEST(HdfutilEosSamples, DamagedCopiesNeverCrashOurCode)
{
    SKIP_WITHOUT_SAMPLES();
    struct sample {
        const char *file, *field;
    } samples[] = {
        {"MOD04_L2.A2015021.0020.051.NRT.hdf", "Optical_Depth_Land_And_Ocean"},
        {"MOD05_L2.A2019336.2315.061.2019337071952.hdf", "Water_Vapor_Near_Infrared"},
        {"test_modis.hdf", "Fpar_1km"},
        {"AIRS.2015.08.03.001.L1B.AMSU_Rad.v5.0.14.0.R15214205337.hdf", "brightness_temp"},
        {"PointFile.hdf", "Time"},
    };
    support::temp_dir dir;
    std::mt19937 rng(20240611);
    int runs = 0, theirs = 0;
    clitest::run_options capped;
    capped.cap_memory = true;
    capped.quiet_hdf4_leaks = true;
    for (const sample &s : samples) {
        const std::string bytes = support::read_file(support::sample_dir() + "/" + s.file);
        std::size_t text = bytes.find("GROUP=SwathStructure");
        ASSERT_NE(text, std::string::npos) << s.file;
        const std::size_t text_end = std::min(bytes.size(), bytes.find("END_GROUP=PointStructure", text) + 24);
        std::vector<std::string> copies = {bytes.substr(0, bytes.size() / 2), bytes.substr(0, (text + text_end) / 2)};
        for (int i = 0; i < 50; ++i) {
            std::string c = bytes;
            const bool inside = i < 35;
            std::uniform_int_distribution<std::size_t> at(inside ? text : 0, inside ? text_end - 1 : bytes.size() - 1);
            // Inside the text: a byte of the ODL punctuation or a digit, so that
            // quotes, brackets, "=" and sizes break the way damage breaks them.
            static const char marks[] = "\"=()\n\t0123456789,\0";
            std::uniform_int_distribution<std::size_t> mark(0, sizeof marks - 2);
            std::size_t p = at(rng);
            c[p] = inside ? marks[mark(rng)] : static_cast<char>(c[p] ^ 0x5A);
            copies.push_back(c);
        }
        for (std::size_t k = 0; k < copies.size(); ++k) {
            const std::string path = dir.file("copy.hdf");
            std::ofstream(path, std::ios::binary) << copies[k];
            for (const std::vector<std::string> &args :
                 {std::vector<std::string>{"eos", "--json", path},
                  std::vector<std::string>{"geo", path, s.field, "--count", std::string(s.field) == "brightness_temp" ? "2,2,2" : "2,2"}}) {
                run_result r = clitest::hdfutil(args, capped);
                ++runs;
                if (r.status > 128) {
                    const std::string frame = crash_frame(args);
                    EXPECT_EQ(frame.rfind("ours", 0), std::string::npos)
                        << s.file << " copy " << k << ": " << args[0] << " crashed in our code: " << frame;
                    std::printf("damaged: %s copy %zu: %s died by signal %d in %s", s.file, k, args[0].c_str(),
                                r.status - 128, frame.empty() ? "(no gdb)\n" : frame.c_str() + 7);
                    ++theirs;
                } else {
                    EXPECT_LE(r.status, 2) << s.file << " copy " << k << " " << args[0] << ": " << r.err;
                }
            }
        }
    }
    std::printf("damaged: %d runs of eos and geo on damaged HDF-EOS samples, %d crash(es) inside HDF4 or HDF-EOS2\n",
                runs, theirs);
}

// Two grids each holding a field "temp" of their own size and place: every
// way of naming the second one's gives its values beside its positions, in
// dump --geo, dump --json --geo and geo alike (geo --in is the reference).
TEST(HdfutilEosGrids, AFieldTwoGridsShareIsPlacedByTheGridThatHoldsIt)
{
    support::temp_dir dir;
    const std::string file = dir.file("two.hdf");
    eosfix::grid_spec north = eosfix::grids_in_four_projections()[0], south = north;
    north.name = "NPGrid";
    south.name = "SPGrid";
    south.x_size = 4;
    south.y_size = 3;
    south.upper_left[0] = EHconvAng(100.0, HDFE_DEG_DMS);
    south.upper_left[1] = EHconvAng(-40.0, HDFE_DEG_DMS);
    south.lower_right[0] = EHconvAng(104.0, HDFE_DEG_DMS);
    south.lower_right[1] = EHconvAng(-43.0, HDFE_DEG_DMS);
    ASSERT_TRUE(eosfix::write_grid(file, north));
    ASSERT_TRUE(eosfix::write_grid(file, south));
    // temp holds its own index: row 1, columns 0 and 1 are 4, 5 in the
    // 4-wide SPGrid and 6, 7 in the 6-wide NPGrid.
    const std::vector<std::string> slab = {"--start", "1,0", "--count", "1,2"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), slab.begin(), slab.end());
        return args;
    };
    struct {
        std::string selector, grid, values;
    } cases[] = {
        {"#2", "SPGrid", "4 5"},
        {"SPGrid/temp", "SPGrid", "4 5"},
        {"SPGrid/Data Fields/temp", "SPGrid", "4 5"},
        {"#0", "NPGrid", "6 7"},
        {"NPGrid/temp", "NPGrid", "6 7"},
        {"temp", "NPGrid", "6 7"}, // the first dataset of the name, as dump takes it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selector);
        run_result reference = hdfutil(with({"geo", file, "temp", "--in", c.grid}));
        ASSERT_EQ(reference.status, 0) << reference.err;
        const std::vector<std::string> at = lines(reference.out); // "1 0 LAT LON"
        ASSERT_EQ(at.size(), 2u) << reference.out;
        EXPECT_EQ(hdfutil(with({"geo", file, c.selector})).out, reference.out);

        run_result dump = hdfutil(with({"dump", "--geo", file, c.selector}));
        ASSERT_EQ(dump.status, 0) << dump.err;
        std::istringstream values(c.values);
        std::vector<std::string> want;
        for (std::size_t k = 0; k < 2; ++k) {
            std::string v;
            values >> v;
            want.push_back(at[k].substr(0, 4) + v + at[k].substr(3));
        }
        EXPECT_EQ(lines(dump.out), want);

        const json geo = parsed(hdfutil(with({"geo", "--json", file, "temp", "--in", c.grid})));
        const json dj = parsed(hdfutil(with({"dump", "--json", "--geo", file, c.selector})));
        EXPECT_EQ(dj["values"], json::parse("[[" + c.values.substr(0, 1) + "," + c.values.substr(2) + "]]"));
        EXPECT_EQ(dj["lat"], geo["lat"]);
        EXPECT_EQ(dj["lon"], geo["lon"]);
    }
    // A field named by its path lies in that grid alone.
    run_result r = hdfutil({"geo", file, "SPGrid/temp", "--in", "NPGrid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("lies in SPGrid/Data Fields/temp, not in grid NPGrid that --in names"), std::string::npos)
        << r.err;
}

// A grid whose structure claims 300000 x 10000 pixels (3e9 values, never
// written, as a damaged size would claim them): geo and dump --geo stream
// the positions in bounded blocks under a memory cap, and JSON, which is
// built whole, is refused with the slab's size before anything is taken.
TEST(HdfutilEosGrids, AHugeGridStreamsItsPositionsAndJsonIsRefusedWithItsSize)
{
    support::temp_dir dir;
    const std::string file = dir.file("huge.hdf");
    {
        int32 f = GDopen(const_cast<char *>(file.c_str()), DFACC_CREATE);
        ASSERT_NE(f, -1);
        float64 ul[2] = {EHconvAng(-180.0, HDFE_DEG_DMS), EHconvAng(90.0, HDFE_DEG_DMS)};
        float64 lr[2] = {EHconvAng(180.0, HDFE_DEG_DMS), EHconvAng(-90.0, HDFE_DEG_DMS)};
        int32 gd = GDcreate(f, const_cast<char *>("huge"), 300000, 10000, ul, lr);
        ASSERT_NE(gd, -1);
        float64 params[16] = {0};
        EXPECT_EQ(GDdefproj(gd, GCTP_GEO, 0, 0, params), 0);
        EXPECT_EQ(GDdeffield(gd, const_cast<char *>("temp"), const_cast<char *>("YDim,XDim"), DFNT_UINT16,
                             HDFE_NOMERGE),
                  0);
        GDdetach(gd);
        ASSERT_EQ(GDclose(f), 0);
    }
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"geo", file, "temp"}, std::vector<std::string>{"dump", "--geo", file, "temp"}}) {
        run_result r = clitest::hdfutil(args, {clitest::sink::pipe, 1u << 20, true});
        ASSERT_GE(r.out.size(), 1u << 20) << args[0] << ": " << r.err;
        // Pixel (0, 0) is centred 0.009 degrees below the pole, 0.0006
        // east of the antimeridian; dump puts the value (a fill) between.
        const std::string first = r.out.substr(0, r.out.find('\n'));
        EXPECT_EQ(first.substr(0, 4), "0 0 ") << first;
        EXPECT_EQ(first.substr(first.size() - 17), " 89.991 -179.9994") << first;
        EXPECT_EQ(r.status, 3) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("Broken pipe"), std::string::npos) << r.err;
    }
    for (const std::vector<std::string> &args : {std::vector<std::string>{"geo", "--json", file, "temp"},
                                                 std::vector<std::string>{"dump", "--json", "--geo", file, "temp"}}) {
        run_result r = clitest::hdfutil(args, {clitest::sink::file, 0, true});
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("a slab of 3000000000 values of "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("is more than one JSON document takes with positions (4194304 values)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Slabs of several blocks: rows that share a block and a row in pieces,
    // each position the one JSON gives for it.
    for (const auto &[start, count] : {std::pair<std::string, std::string>{"7,199000", "3,100000"}, {"9999,0", "1,300000"}}) {
        SCOPED_TRACE(count);
        run_result text = hdfutil({"geo", file, "temp", "--start", start, "--count", count});
        ASSERT_EQ(text.status, 0) << text.err;
        const json doc = parsed(hdfutil({"geo", "--json", file, "temp", "--start", start, "--count", count}));
        std::istringstream in(text.out);
        std::size_t n = 0;
        for (std::size_t r = 0; r < doc["lat"].size(); ++r)
            for (std::size_t c = 0; c < doc["lat"][r].size(); ++c, ++n) {
                long row = 0, col = 0;
                std::string lat, lon;
                in >> row >> col >> lat >> lon;
                ASSERT_EQ(row, std::stol(start) + long(r)) << n;
                ASSERT_EQ(col, std::stol(start.substr(start.find(',') + 1)) + long(c)) << n;
                ASSERT_EQ(std::stod(lat), doc["lat"][r][c].get<double>()) << n;
                ASSERT_EQ(std::stod(lon), doc["lon"][r][c].get<double>()) << n;
            }
        EXPECT_EQ(n, std::size_t(std::stol(count)) * std::stoul(count.substr(count.find(',') + 1)));
        std::string rest;
        EXPECT_FALSE(in >> rest) << "more lines than values: " << rest;
    }
}
