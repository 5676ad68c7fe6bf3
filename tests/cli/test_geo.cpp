// hdfutil geo and dump --geo: positions shaped like the slab, empty slabs,
// a field two grids share, a huge grid streamed in bounded blocks, and a
// scanner's rows interpolated scan by scan.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>
#include <HdfEosDef.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "eos_fixture.h"
#include "eos_fixtures.h"
#include "run.h"
#include "support.h"

using nlohmann::json;

namespace {

using clitest::run_result;
using clitest::hdfutil;
using clitest::parsed;
using clitest::lines;
using clitest::HdfutilEos;

} // namespace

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
        {{"geo", file_, "antimeridian/bands", "--count", "0,0,0"}, 0, ""},
        {{"geo", file_, "antimeridian/temp", "--start", "50,0", "--count", "0,3"}, 0, ""},
        {{"geo", file_, "temp", "--in", "geographic", "--count", "2,0"}, 0, ""},
        {{"dump", file_, "antimeridian/bands", "--count", "0,0,0"}, 0, ""},
        {{"dump", "--geo", file_, "antimeridian/bands", "--count", "0,0,0"}, 0, ""},
        {{"dump", "--geo", file_, "antimeridian/temp", "--count", "1,0"}, 0, ""},
        {{"geo", "--json", file_, "antimeridian/bands", "--count", "0,2,2"}, 0, "[]"},
        {{"geo", "--json", file_, "antimeridian/temp", "--count", "2,0"}, 0, "[[],[]]"},
        {{"dump", "--json", "--geo", file_, "antimeridian/temp", "--count", "1,0"}, 0, "[[]]"},
        // Beyond the field, or of the wrong rank, it is refused all the same.
        {{"geo", file_, "antimeridian/temp", "--start", "51,0", "--count", "0,0"}, 2, ""},
        {{"dump", "--geo", file_, "antimeridian/temp", "--start", "51,0", "--count", "0,0"}, 2, ""},
        {{"geo", file_, "antimeridian/temp", "--count", "0"}, 2, ""},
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
        EXPECT_EQ(reference.err, "") << "--in chooses the grid: no warning";
        const run_result placed = hdfutil(with({"geo", file, c.selector}));
        EXPECT_EQ(placed.out, reference.out);
        // A plain name both grids hold takes the first and says so, as every
        // command does; a selector is quiet.
        EXPECT_EQ(placed.err.rfind("hdfutil: warning: \"temp\" names 2 datasets of ", 0) == 0, c.selector == "temp")
            << placed.err;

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

// A grid's positions come with its coordinate reference system, the one
// eos gives; a projection PROJ has no mapping for is refused with its name
// in one line and status 1, and eos says why the grid has no CRS.
TEST(HdfutilEosGrids, GeoGivesTheGridsCrsAndRefusesAProjectionWithoutAProjMapping)
{
    support::temp_dir dir;
    const std::string file = dir.file("grids.hdf");
    eosfix::grid_spec sin = eosfix::grids_in_four_projections()[3], isin = sin;
    isin.name = "isin";
    isin.projection = GCTP_ISINUS;
    ASSERT_TRUE(eosfix::write_grid(file, sin));
    ASSERT_TRUE(eosfix::write_grid(file, isin));
    const json eos = parsed(hdfutil({"eos", "--json", file}));
    ASSERT_EQ(eos["grids"].size(), 2u);
    const json geo = parsed(hdfutil({"geo", "--json", file, "temp", "--in", "sinusoidal", "--count", "1,1"}));
    EXPECT_EQ(geo["crs"], eos["grids"][0]["crs"]);
    EXPECT_EQ(geo["crs"]["cf"]["grid_mapping_name"], "sinusoidal");
    EXPECT_FALSE(eos["grids"][1].contains("crs"));
    EXPECT_EQ(eos["grids"][1]["crs_problem"], "grid \"isin\": GCTP_ISINUS has no PROJ mapping");

    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"geo", file, "temp", "--in", "isin"},
          std::vector<std::string>{"geo", "--json", file, "temp", "--in", "isin"}}) {
        const run_result r = hdfutil(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("grid \"isin\": GCTP_ISINUS has no PROJ mapping"), std::string::npos) << r.err;
    }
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

namespace {

// The tie points of a scanner fixture as stored, read with raw HDF4.
std::vector<float32> stored(const std::string &path, const char *name)
{
    std::vector<float32> out;
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    int32 sds = SDselect(sd, SDnametoindex(sd, name));
    int32 rank = 0, dims[H4_MAX_VAR_DIMS], type = 0, nattrs = 0;
    char got[H4_MAX_NC_NAME + 1];
    if (sds != -1 && SDgetinfo(sds, got, &rank, dims, &type, &nattrs) == 0 && rank == 2 && type == DFNT_FLOAT32) {
        out.resize(static_cast<std::size_t>(dims[0] * dims[1]));
        int32 start[2] = {0, 0};
        if (SDreaddata(sds, start, nullptr, dims, out.data()) != 0)
            out.clear();
    }
    SDendaccess(sds);
    SDend(sd);
    return out;
}

} // namespace

// A MODIS-like scanner (Number_of_Instrument_Scans in the file): geo
// interpolates scan by scan unless told otherwise, --scan-rows 10 is the
// same, and --no-scans blends the tie rows of two scans, as geo always
// did; rows a scan that do not fit are refused, saying why.
TEST(HdfutilEosScans, GeoFollowsTheScansUnlessToldOtherwise)
{
    support::temp_dir dir;
    const std::string file = dir.file("scanner.hdf");
    const eosfix::scanner_spec spec;
    ASSERT_TRUE(eosfix::write_scanner(file, spec));
    // Rows 8 to 11 span the boundary of scans 0 and 1, at the last tie
    // column (1347, tie column 269), where scans overlap most.
    const std::vector<std::string> slab = {"--start", "8,1347", "--count", "4,1"};
    auto geo = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"geo", "--json", file, "temp"};
        args.insert(args.end(), slab.begin(), slab.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return parsed(hdfutil(args));
    };
    const json scans = geo({}), ten = geo({"--scan-rows", "10"}), across = geo({"--no-scans"});
    EXPECT_EQ(ten, scans);
    std::vector<std::string> dump = {"dump", "--json", "--geo", file, "temp"};
    dump.insert(dump.end(), slab.begin(), slab.end());
    const json dumped = parsed(hdfutil(dump));
    EXPECT_EQ(dumped["lat"], scans["lat"]) << "dump --geo places values as geo does";
    EXPECT_EQ(dumped["lon"], scans["lon"]);
    for (int r = 0; r < 4; ++r) {
        double lat, lon;
        spec.position(8 + r, 1347, &lat, &lon);
        EXPECT_LT(eosfix::distance_km(scans["lat"][r][0], scans["lon"][r][0], lat, lon), 0.010) << "row " << 8 + r;
    }
    // --no-scans: row 9 lies at tie row 1.4, 0.4 of the way from tie row 1
    // (scan 0) to tie row 2 (scan 1), blended as unit vectors.
    const std::vector<float32> tlat = stored(file, "Latitude"), tlon = stored(file, "Longitude");
    ASSERT_EQ(tlat.size(), 8u * 270u);
    const double r = 3.14159265358979323846 / 180;
    double v[3] = {0, 0, 0};
    for (const auto &[tie, weight] : {std::pair<int, double>{1, 0.6}, {2, 0.4}}) {
        const std::size_t i = static_cast<std::size_t>(tie) * 270 + 269;
        v[0] += weight * std::cos(tlat[i] * r) * std::cos(tlon[i] * r);
        v[1] += weight * std::cos(tlat[i] * r) * std::sin(tlon[i] * r);
        v[2] += weight * std::sin(tlat[i] * r);
    }
    EXPECT_NEAR(across["lat"][1][0].get<double>(), std::atan2(v[2], std::hypot(v[0], v[1])) / r, 1e-9);
    EXPECT_NEAR(across["lon"][1][0].get<double>(), std::atan2(v[1], v[0]) / r, 1e-9);
    double lat, lon;
    spec.position(9, 1347, &lat, &lon);
    EXPECT_GT(eosfix::distance_km(across["lat"][1][0], across["lon"][1][0], lat, lon), 1.0);

    struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } refused[] = {
        {{"--scan-rows", "0"}, 1, "--scan-rows 0: a scan holds a positive number of rows"},
        {{"--scan-rows", "-3"}, 1, "--scan-rows -3: a scan holds a positive number of rows"},
        {{"--scan-rows", "7"}, 1, "7 rows a scan do not fit field \"temp\" of swath \"scanner\": they do not divide its 40 rows"},
        {{"--scan-rows", "8"}, 1, "8 rows a scan do not fit field \"temp\" of swath \"scanner\": its 8 tie rows do not split into 5 scans"},
        {{"--scan-rows", "10", "--no-scans"}, 2, "excludes"},
    };
    for (const auto &c : refused) {
        std::vector<std::string> args = {"geo", file, "temp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result got = hdfutil(args);
        EXPECT_EQ(got.status, c.status) << c.args[1] << ": " << got.err;
        EXPECT_NE(got.err.find(c.message), std::string::npos) << got.err;
        EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
        EXPECT_EQ(got.out, "");
    }

    // The field as every command names it: #N, SWATH/FIELD, its Vgroup path.
    int32 sd = SDstart(file.c_str(), DFACC_READ);
    const int32 index = SDnametoindex(sd, "temp");
    SDend(sd);
    ASSERT_GE(index, 0);
    const run_result plain = hdfutil({"geo", file, "temp", "--start", "9,1350", "--count", "2,2"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const std::string &selector : {"#" + std::to_string(index), std::string("scanner/temp"),
                                        std::string("scanner/Data Fields/temp")}) {
        const run_result named = hdfutil({"geo", file, selector, "--start", "9,1350", "--count", "2,2"});
        EXPECT_EQ(named.status, 0) << selector << ": " << named.err;
        EXPECT_EQ(named.out, plain.out) << selector;
        EXPECT_EQ(named.err, "") << selector;
    }
}

// Rows a scan are a swath's: asked of a grid field they are refused.
TEST_F(HdfutilEos, ScanRowsOfAGridFieldAreRefused)
{
    const run_result r = hdfutil({"geo", file_, "temp", "--in", "geographic", "--scan-rows", "10"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("field \"temp\" of grid \"geographic\" has no scans: rows a scan apply to swath fields"),
              std::string::npos)
        << r.err;
}
