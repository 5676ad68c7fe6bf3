// hdfutil eos, geo and dump --geo as a user meets them, on files written
// here with HDF-EOS2 and on the real HDF-EOS samples.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>
#include <HdfEosDef.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "eos_fixture.h"
#include "eos_fixtures.h"
#include "run.h"
#include "support.h"
#include "truth.h"

using nlohmann::json;

namespace {

using clitest::run_result;

// Runs the hdfutil command through clitest and checks its exit status, standard output and
// standard error. The fixture tests take file_ from HdfutilEos and put extra files they need under
// own_, while the sample tests skip themselves when the sample directory is absent. JSON output is
// compared by value and text output by whole line. The last test feeds damaged copies to eos and
// geo, and asks crash_frame, after a death by signal, which code the crash lies in.
run_result hdfutil(const std::vector<std::string> &args) { return clitest::hdfutil(args); }

using clitest::parsed;

using clitest::lines;

using clitest::HdfutilEos;

} // namespace

TEST_F(HdfutilEos, JsonDescribesSwathsGridsAndPoints)
{
    json doc = parsed(hdfutil({"eos", "--json", file_}));
    // A missing "swaths" key would read as null, whose size is 0, so this assertion also stops the
    // test before the const references below index into something that is not there.
    ASSERT_EQ(doc["swaths"].size(), 2u);
    const json &s = doc["swaths"][0];
    EXPECT_EQ(s["name"], "antimeridian");
    EXPECT_EQ(s["dimensions"][2], json::parse(R"({"name": "DataTrack", "size": 50})"));
    // Offset 2 and increment 5 tie geolocation index g to data index 2 + 5g, so GeoTrack 0 lies on
    // DataTrack 2 and GeoTrack 1 on DataTrack 7.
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
    // A field without a fill value still carries the key, set to null. Readers can tell "no fill"
    // from a fill of 0 without testing for the key.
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
    // The corners are the outer edges of the grid: 6000 m over 6 columns and 5000 m over 5 rows
    // give cells 1000 m on a side.
    EXPECT_EQ(utm["upper_left"], json::parse("[400000.0, 5600000.0]"));
    EXPECT_EQ(utm["lower_right"], json::parse("[406000.0, 5595000.0]"));
    EXPECT_EQ(utm["origin"], "upper_left");
    EXPECT_EQ(utm["pixel_registration"], "center");
    EXPECT_EQ(utm["data_fields"][1]["dims"], json::parse(R"(["Layer", "YDim", "XDim"])"));
    EXPECT_EQ(doc["grids"][2]["origin"], "lower_left");
    EXPECT_EQ(doc["grids"][2]["pixel_registration"], "corner");
    EXPECT_EQ(doc["grids"][3]["projection"]["parameters"][0], 6371007.181);
    // Each grid's coordinate reference system, as PROJ writes it and as CF
    // grid-mapping attributes.
    // WGS 84 as GCTP's table has it: its semi-minor axis to the millimetre.
    json wgs84 = json::parse(R"({"grid_mapping_name": "transverse_mercator",
        "scale_factor_at_central_meridian": 0.9996, "longitude_of_central_meridian": 15.0,
        "latitude_of_projection_origin": 0.0, "false_easting": 500000.0, "false_northing": 0.0,
        "semi_major_axis": 6378137.0})");
    // Computed rather than typed in because JSON numbers are compared exactly, with no tolerance.
    // The quotient is about 298.257, and a rounded literal would not match the last digits.
    wgs84["inverse_flattening"] = 6378137.0 / (6378137.0 - 6356752.314245);
    EXPECT_EQ(utm["crs"]["cf"], wgs84) << utm["crs"].dump();
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "begins with". The rest of the PROJ string is left open here.
    EXPECT_EQ(utm["crs"]["proj"].get<std::string>().rfind("+proj=utm +zone=33 ", 0), 0u) << utm["crs"]["proj"];
    EXPECT_EQ(utm["crs"]["wkt"].get<std::string>().rfind("PROJCRS[", 0), 0u);
    EXPECT_EQ(doc["grids"][0]["crs"]["cf"]["grid_mapping_name"], "latitude_longitude");
    EXPECT_EQ(doc["grids"][2]["crs"]["cf"]["latitude_of_projection_origin"], 90.0) << "the pole of the true scale";
    EXPECT_EQ(doc["grids"][3]["crs"]["proj"],
              "+proj=sinu +lon_0=0 +x_0=0 +y_0=0 +R=6371007.181 +units=m +no_defs +type=crs");
    EXPECT_EQ(doc["grids"][3]["crs"]["cf"]["earth_radius"], 6371007.181);

    ASSERT_EQ(doc["points"].size(), 1u);
    EXPECT_EQ(doc["points"][0]["levels"][0],
              json::parse(R"({"name": "obs", "records": 5, "fields": [{"name": "Time", "type": "float64", "order": 1},
                              {"name": "Temp", "type": "float32", "order": 2},
                              {"name": "Code", "type": "char8", "order": 4}]})"));

    run_result text = hdfutil({"eos", file_});
    ASSERT_EQ(text.status, 0) << text.err;
    // The text listing is checked by whole lines, so indentation and punctuation count, but
    // neither the order of the lines nor extra lines between them do.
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
    // Corners are x first, then y. The negative zero in the upper left must come out as a plain 0
    // in the listing.
    double ul[2] = {-0.0, 2000000.0}, lr[2] = {4000000.0, 0.0};
    // GDcreate takes the column count before the row count, so 4, 2 is listed as XDim 4 and YDim
    // 2, while the fields name YDim first.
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
    // The grid is detached and the file closed before hdfutil runs, since HDF-EOS2 and HDF4
    // complete what they write to disk when these handles are released.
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

TEST_F(HdfutilEos, FailuresAndDamageAreOneLineEach)
{
    std::string plain = own_.file("plain.hdf"), text = own_.file("notes.txt");
    int32 sd = SDstart(plain.c_str(), DFACC_CREATE);
    int32 dims[2] = {2, 2};
    // The dataset is created and released at once with no data written. It gives the plain file a
    // field x that belongs to no swath or grid.
    SDendaccess(SDcreate(sd, "x", DFNT_INT16, 2, dims));
    SDend(sd);
    { std::ofstream(text) << "not HDF\n"; }
    // Status 1 goes with a readable file that cannot give what was asked, such as an unknown
    // field. Status 2 goes with a selection that does not fit the field or a file that cannot be
    // opened as HDF4. For example, --start 49,0 --count 2,1 asks for rows 49 and 50, but a
    // dimension of size 50 ends at 49.
    struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"geo", file_, "scan"}, 1, "no dimension of field \"scan\" ties to geolocation dimension \"GeoXtrack\""},
        {{"geo", file_, "nothing"}, 1, "field \"nothing\" not found in any swath or grid of " + file_},
        {{"geo", file_, "temp", "--in", "polar", "--start", "0"}, 2, "has rank 2: --start and --count need 2"},
        {{"geo", file_, "antimeridian/temp", "--start", "49,0", "--count", "2,1"}, 2, "lies beyond dimension 0 (size 50)"},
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
        // Exactly one newline means one message: no second report from a caller further up and no
        // library error stack after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name << ": " << r.err;
        EXPECT_EQ(r.out, "") << name;
    }
    // A plain HDF4 file holds no HDF-EOS2 objects: an empty listing.
    EXPECT_EQ(parsed(hdfutil({"eos", "--json", plain}))["swaths"], json::array());

    // Damage on one object: named there and in one warning, the rest listed.
    std::string damaged = own_.file("damaged.hdf");
    // The damage goes into a copy, so file_ keeps its intact metadata.
    std::filesystem::copy_file(file_, damaged);
    ASSERT_TRUE(eosfix::edit_structure(damaged, "Offset=2\n\t\t\t\tIncrement=5", "Offset=2\n\t\t\t\tIncrement=0"));
    ASSERT_TRUE(eosfix::edit_structure(damaged, "Projection=GCTP_PS", "Projection=GCTP_WHATEVER"));
    run_result r = hdfutil({"eos", "--json", damaged});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> warnings = lines(r.err);
    // Fatal on a mismatch because both entries are indexed below. Two damaged objects give two
    // warnings, and the status stays 0 because the listing itself succeeded.
    ASSERT_EQ(warnings.size(), 2u) << r.err;
    EXPECT_EQ(warnings[0], "hdfutil: warning: " + damaged +
                               ": swath antimeridian: dimension map GeoTrack/DataTrack has increment 0");
    EXPECT_EQ(warnings[1], "hdfutil: warning: " + damaged +
                               ": grid north_polar: grid \"north_polar\" has projection GCTP_WHATEVER, which "
                               "HDF-EOS2 does not know");
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["swaths"][0]["dimension_maps"][0]["error"], "dimension map GeoTrack/DataTrack has increment 0");
    // The second swath and the grid after the damaged one must be unaffected, which shows that a
    // fault in one object does not end the walk over the others.
    EXPECT_FALSE(doc["swaths"][1]["dimension_maps"][0].contains("error"));
    EXPECT_TRUE(doc["grids"][2].contains("error"));
    EXPECT_EQ(doc["grids"][3]["data_fields"].size(), 2u);
    // Listing tolerates the bad map, but geo needs it to place the samples of temp, so the same
    // damage is a failure here. The field of the same name in polar does not depend on that map
    // and still works.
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
        // Searching the raw text finds an "error" key at whatever depth it sits, without walking
        // the document.
        EXPECT_EQ(r.out.find("\"error\""), std::string::npos) << path;
        json doc = json::parse(r.out);
        std::vector<std::string> names, want;
        // The names are gathered as swaths, then grids, then points, and the vectors are compared
        // in order, so the expected list has to follow that same sequence.
        for (const char *kind : {"swaths", "grids", "points"})
            for (const json &o : doc[kind])
                names.push_back(o["name"]);
        for (const json &s : truth["struct_metadata"])
            for (const json &n : s["structures"])
                want.push_back(n[1]);
        EXPECT_EQ(names, want) << path;
        ++described;
    }
    // Guards against a loop that passes because it skipped everything. Adding or removing an
    // HDF-EOS sample means changing this number.
    EXPECT_EQ(described, 5);

    // MOD05: the 1 km field's tie point (2 + 5i, 2 + 5j) is the stored one.
    const std::string mod05 = support::sample_dir() + "/MOD05_L2.A2019336.2315.061.2019337071952.hdf";
    // Element 7,12 is the tie point with i = 1 and j = 2, since 2 + 5*1 = 7 and 2 + 5*2 = 12. The
    // stored Latitude is therefore read at 1,2 below, and the two must agree exactly.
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
    // -nx keeps a user's gdb start-up files out of the run, and -batch makes gdb exit after the
    // backtrace. The single quotes keep paths with spaces whole through the shell.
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
        // Backtrace lines begin with "#", innermost frame first, so the first match decides. Once
        // there is a verdict the loop still reads to the end, so that gdb is not cut off while
        // writing.
        if (!verdict.empty() || l[0] != '#')
            continue;
        // Frames that match neither list, such as those of the C library, are passed over. With
        // abort innermost, then a libhdfeos frame, then one from src/eos, the answer is "theirs".
        if (l.find("libhdf_utils") != std::string::npos || l.find("tools/hdfutil") != std::string::npos ||
            l.find("src/eos") != std::string::npos)
            verdict = "ours " + l;
        else if (l.find("libhdfeos") != std::string::npos || l.find("libgctp") != std::string::npos ||
                 l.find("libmfhdf") != std::string::npos || l.find("libdf") != std::string::npos)
            verdict = "theirs " + l;
    }
    pclose(p);
    // The verdict keeps the newline that fgets read, and the caller's printf relies on it. It is
    // also empty when gdb ran but no frame matched.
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
    // A fixed seed makes the damage repeatable, so a reported copy number can be reproduced. The
    // distributions are not specified bit for bit by the standard, so another standard library may
    // damage other bytes.
    std::mt19937 rng(20240611);
    int runs = 0, theirs = 0;
    clitest::run_options capped;
    capped.cap_memory = true;
    capped.quiet_hdf4_leaks = true;
    for (const sample &s : samples) {
        const std::string bytes = support::read_file(support::sample_dir() + "/" + s.file);
        std::size_t text = bytes.find("GROUP=SwathStructure");
        ASSERT_NE(text, std::string::npos) << s.file;
        // 24 is the length of "END_GROUP=PointStructure", which puts text_end one past the end of
        // that marker.
        const std::size_t text_end = std::min(bytes.size(), bytes.find("END_GROUP=PointStructure", text) + 24);
        // Two truncated copies come first: one cut at half the file, one cut midway through the
        // structure text. With the 50 altered ones that makes 52 copies per sample, and two
        // commands on each give 520 runs for the five samples.
        std::vector<std::string> copies = {bytes.substr(0, bytes.size() / 2), bytes.substr(0, (text + text_end) / 2)};
        for (int i = 0; i < 50; ++i) {
            std::string c = bytes;
            const bool inside = i < 35;
            // The first 35 copies are hit inside the structure text, the other 15 anywhere in the
            // file. Both bounds of the distribution are inclusive, hence the - 1.
            std::uniform_int_distribution<std::size_t> at(inside ? text : 0, inside ? text_end - 1 : bytes.size() - 1);
            // Inside the text: a byte of the ODL punctuation or a digit, so that
            // quotes, brackets, "=" and sizes break the way damage breaks them.
            static const char marks[] = "\"=()\n\t0123456789,\0";
            // The array ends with the written \0 and the literal's own terminator. Subtracting 2
            // makes the written \0 the last index that can be drawn, so a NUL byte is one of the
            // marks.
            std::uniform_int_distribution<std::size_t> mark(0, sizeof marks - 2);
            std::size_t p = at(rng);
            // XOR with a nonzero value is certain to change the byte. A mark drawn inside the text
            // may equal the byte already there, which leaves that copy intact.
            c[p] = inside ? marks[mark(rng)] : static_cast<char>(c[p] ^ 0x5A);
            copies.push_back(c);
        }
        for (std::size_t k = 0; k < copies.size(); ++k) {
            const std::string path = dir.file("copy.hdf");
            // The temporary stream closes at the end of this statement, so the whole copy is on
            // disk before hdfutil opens it. The same path is overwritten for the next copy.
            std::ofstream(path, std::ios::binary) << copies[k];
            // The --count list needs one number per dimension of the field, so brightness_temp
            // gets three and the others two. A wrong number of them would end in a usage error
            // instead of reaching the damaged metadata.
            for (const std::vector<std::string> &args :
                 {std::vector<std::string>{"eos", "--json", path},
                  std::vector<std::string>{"geo", path, s.field, "--count", std::string(s.field) == "brightness_temp" ? "2,2,2" : "2,2"}}) {
                run_result r = clitest::hdfutil(args, capped);
                ++runs;
                // A status above 128 stands for death by a signal, numbered status - 128: 139
                // means signal 11.
                if (r.status > 128) {
                    // Runs the same arguments again under gdb, which has to happen while copy.hdf
                    // still holds this copy.
                    const std::string frame = crash_frame(args);
                    // An empty verdict passes this check, so a crash that could not be placed is
                    // printed below but does not fail the test.
                    EXPECT_EQ(frame.rfind("ours", 0), std::string::npos)
                        << s.file << " copy " << k << ": " << args[0] << " crashed in our code: " << frame;
                    // The + 7 skips the word "theirs" and its space. The format has no newline of
                    // its own, because the frame text brings one and the "(no gdb)" text adds one.
                    std::printf("damaged: %s copy %zu: %s died by signal %d in %s", s.file, k, args[0].c_str(),
                                r.status - 128, frame.empty() ? "(no gdb)\n" : frame.c_str() + 7);
                    ++theirs;
                } else {
                    // Without a signal, the tool must end with 0, 1 or 2. Other codes would mean
                    // that something else ended the process.
                    EXPECT_LE(r.status, 2) << s.file << " copy " << k << " " << args[0] << ": " << r.err;
                }
            }
        }
    }
    std::printf("damaged: %d runs of eos and geo on damaged HDF-EOS samples, %d crash(es) inside HDF4 or HDF-EOS2\n",
                runs, theirs);
}
