// The HDF-EOS2 component: swaths, grids and points listed as HDF-EOS2 wrote
// them, geolocation against positions known exactly (fixture tracks on the
// sphere, HDF-EOS2's own grid conversion, the stored tie points), damaged
// structure metadata, and the real sample files against their truth JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>
#include <HdfEosDef.h>

#include <hdf_utils/eos.hpp>
#include <hdf_utils/types.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "eos_fixtures.h"
#include "support.h"
#include "truth.h"

namespace hu = hdf_utils;
using nlohmann::json;

namespace {

constexpr int32 fail = -1;

// Looks a swath up by name, so a test doesn't depend on the order in which the file lists its
// swaths. The reference points into the description passed in, so the caller has to keep that
// description in a variable while it uses the result. A missing name throws, and GoogleTest
// reports that as a failure of the running test, which is better than reading past the end of the
// list.
const hu::eos_swath &swath(const hu::eos_description &d, const std::string &name)
{
    for (const hu::eos_swath &s : d.swaths)
        if (s.name == name)
            return s;
    throw std::runtime_error("no swath " + name);
}

// The same lookup for a field list, with the same lifetime rule: the reference is good as long as
// the vector is. The names compared are the ones given in the structure metadata. One name can
// occur in several swaths or grids, so the caller chooses the object by choosing the list.
const hu::eos_field &field(const std::vector<hu::eos_field> &fields, const std::string &name)
{
    for (const hu::eos_field &f : fields)
        if (f.name == name)
            return f;
    throw std::runtime_error("no field " + name);
}

// A field of a swath read with HDF-EOS2 itself, as float.
std::vector<float32> read_swath_floats(const std::string &path, const std::string &swath, const char *name,
                                       int32 rows, int32 cols)
{
    // The buffer is row-major, `rows` by `cols` of float32, which is the layout SWreadfield fills.
    // The named field must therefore be a two-dimensional DFNT_FLOAT32 field of at least that
    // size. The callers here ask for Latitude and Longitude at 10 x 8.
    std::vector<float32> out(static_cast<std::size_t>(rows * cols));
    int32 file = SWopen(path.c_str(), DFACC_READ);
    int32 sw = SWattach(file, swath.c_str());
    int32 start[2] = {0, 0}, edge[2] = {rows, cols};
    // A null stride reads consecutive elements. The check is EXPECT and not ASSERT because a fatal
    // assertion needs a function returning void. After a failed read the function still detaches,
    // closes and returns the buffer, which then holds zeros.
    EXPECT_EQ(SWreadfield(sw, name, start, nullptr, edge, out.data()), 0) << name;
    // The swath handle belongs to the open file, so it is released before the file is closed.
    SWdetach(sw);
    SWclose(file);
    return out;
}

// The whole of a field located.
hu::eos_geolocation whole(const std::string &path, const std::string &field, const std::vector<int32> &sizes,
                          const std::string &object = std::string())
{
    // The start is zero in each dimension and the count is the full size, so `sizes` sets both the
    // rank and the extent of the request. An empty `object` leaves the choice of swath or grid to
    // the library, and the scan choice stays at the library's default. Tests about scans call
    // eos_geolocate directly for that reason.
    return hu::eos_geolocate(path, field, std::vector<int32>(sizes.size(), 0), sizes, object);
}

// One file holding the swaths, grids and point is written once and shared by the tests of this
// suite through the static members. Tests must treat that file as read-only: a change made by one
// would be seen by those that run later. A test that edits metadata or data takes a copy into
// `own_`, which is new for each test because GoogleTest builds a fresh fixture object every time.
class EosFixture : public ::testing::Test {
protected:
    // GoogleTest runs this once, before the first test of the suite. The outcome is stored in
    // `ready_` and not asserted here, so that SetUp can report a failed write against each test
    // that needed the file.
    static void SetUpTestSuite()
    {
        dir_ = new support::temp_dir;
        path_ = dir_->file("everything.hdf");
        ready_ = eosfix::write_everything(path_);
    }
    // Runs after the last test of the suite. The directory is held by pointer so that its lifetime
    // ends here and not at static destruction, when other globals may already be gone.
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so the tests can open `path_`
    // without checking that it was written.
    void SetUp() override { ASSERT_TRUE(ready_) << "HDF-EOS2 could not write the fixture"; }

    // A copy of the fixture for a test that damages it.
    std::string copy(const std::string &name) const
    {
        std::string to = own_.file(name);
        // Overwriting matters for the damage test, which asks for the same name on each pass of
        // its loop. Each case then starts from the undamaged file, and edits don't pile up.
        std::filesystem::copy_file(path_, to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }

    static support::temp_dir *dir_;
    static std::string path_;
    static bool ready_;
    support::temp_dir own_;
};

support::temp_dir *EosFixture::dir_ = nullptr;
std::string EosFixture::path_;
bool EosFixture::ready_ = false;

} // namespace

TEST_F(EosFixture, SwathsGridsAndThePointAreListedAsWritten)
{
    // A single description serves the whole test. The counts below are fatal assertions because
    // later lines index into these vectors.
    const hu::eos_description d = hu::eos_describe(path_);
    ASSERT_EQ(d.swaths.size(), 2u);
    ASSERT_EQ(d.grids.size(), 4u);
    ASSERT_EQ(d.points.size(), 1u);

    const eosfix::swath_spec spec = eosfix::antimeridian_swath();
    const hu::eos_swath &s = swath(d, "antimeridian");
    EXPECT_FALSE(s.problem);
    // Collecting the dimensions in a map makes the comparison independent of their order, while a
    // missing or additional name still fails it. The sizes fit the track map: with ten tie rows,
    // offset 2 and increment 5, the last tie row is 2 + 9 * 5 = 47, inside the 50 rows of
    // DataTrack.
    std::map<std::string, int32> dims;
    for (const hu::eos_dimension &x : s.dimensions)
        dims[x.name] = x.size;
    EXPECT_EQ(dims, (std::map<std::string, int32>{{"GeoTrack", 10}, {"GeoXtrack", 8}, {"DataTrack", 50},
                                                  {"DataXtrack", 31}, {"Band", 3}}));
    // Maps are compared by position, so this also fixes their order: the track map comes first and
    // the cross-track map second. Other tests rely on it when they take the first map of this
    // swath after editing its increment.
    ASSERT_EQ(s.dimension_maps.size(), 2u);
    EXPECT_EQ(s.dimension_maps[0].geo, "GeoTrack");
    EXPECT_EQ(s.dimension_maps[0].data, "DataTrack");
    EXPECT_EQ(s.dimension_maps[0].offset, spec.offset_track);
    EXPECT_EQ(s.dimension_maps[0].increment, spec.step_track);
    EXPECT_EQ(s.dimension_maps[1].offset, spec.offset_xtrack);
    EXPECT_EQ(s.dimension_maps[1].increment, spec.step_xtrack);
    EXPECT_FALSE(s.dimension_maps[0].problem);
    EXPECT_TRUE(s.index_maps.empty());

    // What the antimeridian swath must list, one row for each field. Only `temp` was given a fill
    // value; for the others the optional must be empty, so a made-up default such as 0 would fail.
    // `swapped` and `bands` are there for dimension order, which must come back as written and not
    // sorted into track and cross-track.
    struct {
        const char *name;
        bool geo;
        std::vector<std::string> dims;
        std::vector<int32> sizes;
        int32 type;
        std::optional<double> fill;
    } fields[] = {
        {"Latitude", true, {"GeoTrack", "GeoXtrack"}, {10, 8}, DFNT_FLOAT32, std::nullopt},
        {"Longitude", true, {"GeoTrack", "GeoXtrack"}, {10, 8}, DFNT_FLOAT32, std::nullopt},
        {"temp", false, {"DataTrack", "DataXtrack"}, {50, 31}, DFNT_INT16, -999.0},
        {"bands", false, {"Band", "DataTrack", "DataXtrack"}, {3, 50, 31}, DFNT_INT16, std::nullopt},
        {"swapped", false, {"DataXtrack", "DataTrack"}, {31, 50}, DFNT_INT16, std::nullopt},
        {"coarse", false, {"GeoTrack", "GeoXtrack"}, {10, 8}, DFNT_FLOAT32, std::nullopt},
        {"scan", false, {"GeoTrack"}, {10}, DFNT_FLOAT64, std::nullopt},
    };
    // The two counts add up to the seven rows of the table. The loop only looks for fields the
    // table names, so without these checks an additional field would go unnoticed.
    EXPECT_EQ(s.geo_fields.size(), 2u);
    EXPECT_EQ(s.data_fields.size(), 5u);
    for (const auto &want : fields) {
        SCOPED_TRACE(want.name);
        // Both branches of the conditional are lvalues of one type, so no vector is copied and the
        // returned reference still points into the description.
        const hu::eos_field &f = field(want.geo ? s.geo_fields : s.data_fields, want.name);
        EXPECT_EQ(f.dims, want.dims);
        EXPECT_EQ(f.sizes, want.sizes);
        EXPECT_EQ(f.number_type, want.type);
        EXPECT_EQ(f.fill, want.fill);
        // The streamed `*f.problem` is evaluated only when the assertion fails, which is when the
        // optional holds a value. The same pattern is used throughout these tests.
        EXPECT_FALSE(f.problem) << *f.problem;
    }

    const std::vector<eosfix::grid_spec> grids = eosfix::grids_in_four_projections();
    // Grids are matched by position against the specifications they were written from, so the
    // listing has to keep the order of writing.
    for (std::size_t i = 0; i < grids.size(); ++i) {
        const eosfix::grid_spec &want = grids[i];
        const hu::eos_grid &g = d.grids[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(g.name, want.name);
        EXPECT_FALSE(g.problem);
        EXPECT_EQ(g.x_size, want.x_size);
        EXPECT_EQ(g.y_size, want.y_size);
        EXPECT_EQ(g.projection.code, want.projection);
        EXPECT_EQ(g.projection.name, hdfu_eos_projection_name(want.projection));
        // The zone is compared for the UTM grid alone. For the other projections the value is
        // compared with itself, which passes whatever the file reports there.
        EXPECT_EQ(g.projection.zone, want.projection == GCTP_UTM ? want.zone : g.projection.zone);
        EXPECT_EQ(g.projection.sphere, want.sphere);
        for (std::size_t k = 0; k < 13; ++k)
            EXPECT_DOUBLE_EQ(g.projection.parameters[k], want.parameters[k]) << k;
        EXPECT_DOUBLE_EQ(g.upper_left[0], want.upper_left[0]);
        EXPECT_DOUBLE_EQ(g.upper_left[1], want.upper_left[1]);
        EXPECT_DOUBLE_EQ(g.lower_right[0], want.lower_right[0]);
        EXPECT_DOUBLE_EQ(g.lower_right[1], want.lower_right[1]);
        EXPECT_EQ(g.origin, want.origin);
        EXPECT_EQ(g.pixel_registration, want.registration);
        ASSERT_EQ(g.data_fields.size(), 2u);
        // Each grid's temp is its own, whatever the swaths' temp holds.
        for (const hu::eos_field &f : g.data_fields)
            EXPECT_FALSE(f.problem) << *f.problem;
        // Sizes run slowest dimension first, so a grid field is YDim by XDim, rows before columns.
        // The second field has a leading dimension of 2 in front of the same plane; the grid
        // position test relies on that layout when it looks at the second layer.
        EXPECT_EQ(g.data_fields[0].sizes, (std::vector<int32>{want.y_size, want.x_size}));
        EXPECT_EQ(g.data_fields[0].dims, (std::vector<std::string>{"YDim", "XDim"}));
        EXPECT_EQ(g.data_fields[1].sizes, (std::vector<int32>{2, want.y_size, want.x_size}));
    }
    // The loop above compares the description with the library's own name lookup, and both could
    // be wrong in the same way. These literals tie the names to fixed text. The two lookups after
    // them cover a code that no fixture grid uses and a code with no name, for which the answer is
    // null.
    const std::vector<std::string> names = {"GCTP_GEO", "GCTP_UTM", "GCTP_PS", "GCTP_SNSOID"};
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(d.grids[i].projection.name, names[i]);
    EXPECT_EQ(hdfu_eos_projection_name(GCTP_ISINUS), std::string("GCTP_ISINUS"));
    EXPECT_EQ(hdfu_eos_projection_name(77), nullptr);

    const hu::eos_point &p = d.points[0];
    EXPECT_EQ(p.name, "stations");
    ASSERT_EQ(p.levels.size(), 1u);
    EXPECT_EQ(p.levels[0].name, "obs");
    EXPECT_EQ(p.levels[0].records, 5);
    ASSERT_EQ(p.levels[0].fields.size(), 3u);
    EXPECT_EQ(p.levels[0].fields[1].name, "Temp");
    EXPECT_EQ(p.levels[0].fields[1].number_type, DFNT_FLOAT32);
    // The size of a point field is the number of values it holds in one record, so `Temp` is a
    // pair of floats in each of the five records.
    EXPECT_EQ(p.levels[0].fields[1].sizes, std::vector<int32>{2});
    EXPECT_EQ(p.levels[0].fields[2].number_type, DFNT_CHAR8);
}

TEST_F(EosFixture, SwathPositionsFollowTheTrackAcrossTheAntimeridianAndOverThePole)
{
    // Both swaths have 10 x 8 tie points, so one body serves them. The expected positions come
    // from two places: the tie points read back through HDF-EOS2, which must be matched exactly,
    // and the formula of the track, which must be matched within a few metres.
    for (const eosfix::swath_spec &spec : {eosfix::antimeridian_swath(), eosfix::polar_swath()}) {
        SCOPED_TRACE(spec.name);
        const int32 rows = spec.data_track(), cols = spec.data_xtrack();
        const hu::eos_geolocation g = whole(path_, "temp", {rows, cols}, spec.name);
        const std::vector<float32> lat = read_swath_floats(path_, spec.name, "Latitude", 10, 8);
        const std::vector<float32> lon = read_swath_floats(path_, spec.name, "Longitude", 10, 8);
        double worst = 0, nearest_pole = 1e9;
        int ties = 0, straddles = 0;
        for (int32 r = 0; r < rows; ++r)
            for (int32 c = 0; c < cols; ++c) {
                const std::size_t i = static_cast<std::size_t>(r * cols + c);
                // Inverts the dimension map to get a fractional tie index. With offset 2 and
                // increment 5, row 2 gives 0, row 47 gives 9, row 0 gives -0.4 and row 49 gives
                // 9.4. Values below 0 or above 9 are rows outside the tie points, where the
                // position has to be extrapolated.
                const double g0 = double(r - spec.offset_track) / spec.step_track;
                const double g1 = double(c - spec.offset_xtrack) / spec.step_xtrack;
                // At a tie point: the stored position, bit for bit.
                if ((r - spec.offset_track) % spec.step_track == 0 && (c - spec.offset_xtrack) % spec.step_xtrack == 0 &&
                    g0 >= 0 && g0 <= 9 && g1 >= 0 && g1 <= 7) {
                    const std::size_t k = static_cast<std::size_t>(g0) * 8 + static_cast<std::size_t>(g1);
                    // Widening float32 to double is exact, so plain equality is a fair demand. It
                    // fails if tie points are sent through the interpolation and come back with
                    // rounding.
                    EXPECT_EQ(g.lat[i], static_cast<double>(lat[k])) << r << "," << c;
                    EXPECT_EQ(g.lon[i], static_cast<double>(lon[k])) << r << "," << c;
                    ++ties;
                }
                // Everywhere, beyond the first and last tie points too: where
                // the track puts it.
                double la, lo;
                spec.path.at(g0, g1, &la, &lo);
                worst = std::max(worst, eosfix::distance_km(g.lat[i], g.lon[i], la, lo));
                // Results must use the -180 to 180 convention even where the interpolation crosses
                // the antimeridian.
                EXPECT_LE(std::fabs(g.lon[i]), 180.0);
                nearest_pole = std::min(nearest_pole, eosfix::distance_km(g.lat[i], g.lon[i], 90, 0));
                // Looks at the next value in storage and at the one a row further on. Longitudes
                // on either side of 180 degrees have opposite signs, for example 179.9 and -179.9,
                // so their product is negative. The 170 degree limit leaves out sign changes at
                // the zero meridian. A count above zero shows that the swath really crosses,
                // without which the test would prove little.
                for (std::size_t next : {i + 1, i + static_cast<std::size_t>(cols)})
                    if (next < g.lon.size() && std::fabs(g.lon[i]) > 170 && g.lon[i] * g.lon[next] < 0)
                        ++straddles;
            }
        // All 10 x 8 tie points must have been met, which shows that the equality checks above ran
        // and that none of the tie points falls outside the data.
        EXPECT_EQ(ties, 80);
        // The tie points are stored as float32 (a few metres of rounding).
        EXPECT_LT(worst, 0.005) << "km from the track";
        if (spec.name == "antimeridian")
            EXPECT_GT(straddles, 0) << "no neighbours across 180 degrees";
        else
            EXPECT_LT(nearest_pole, 0.05) << "the swath passes over the pole";
    }
}

// Some products store longitudes from 0 to 360: the same tie points so
// written (west of the antimeridian as 180..360) are the same positions,
// every one usable.
// A MODIS-like scanner whose every 1 km position is known: scan by scan,
// the positions from its 5 km tie points are within 10 m of the exact
// ones everywhere, the first and last row of each scan and the ends of the
// scan lines included, however the scans are given. Without scans the
// rows blend across scan boundaries, kilometres off where scans overlap.
TEST(EosScans, AScannersPositionsScanByScanAreTheExactOnes)
{
    support::temp_dir dir;
    // A positive `within_km` is an upper limit on the error. The value -1 marks the cases that
    // must go wrong by more than a kilometre; they show that the scan information is what makes
    // the others accurate.
    struct {
        const char *what;
        eosfix::scanner_spec spec;
        hu::eos_scans scans;
        double within_km; // of the exact position, everywhere
    } cases[] = {
        {"file attribute", {}, hu::eos_scans::from_file(), 0.010},
        {"swath attribute", {}, hu::eos_scans::from_file(), 0.010},
        {"10 rows asked for", {}, hu::eos_scans::of(10), 0.010},
        {"no attribute", {}, hu::eos_scans::from_file(), -1},
        {"no scans", {}, hu::eos_scans::none(), -1},
        // Without a sensor zenith the scan's own tie points are blended
        // linearly: off where pixels grow fastest, the ends of the scan
        // lines, yet never by blending two scans.
        {"no zenith", {}, hu::eos_scans::from_file(), 1.5},
    };
    // Adjusts the table by index, so a case inserted in the middle shifts these lines onto the
    // wrong rows. The first case keeps the writer's default. The third and fourth files both lack
    // the attribute, and differ in whether the caller supplies the 10 rows. The fifth leaves the
    // file alone and turns scans off in the request.
    cases[1].spec.scans_written = eosfix::scanner_spec::swath_attribute;
    cases[2].spec.scans_written = cases[3].spec.scans_written = eosfix::scanner_spec::no_attribute;
    cases[5].spec.zenith = false;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.spec.lat = 75;
        const std::string path = dir.file(std::string(c.what) + ".hdf");
        ASSERT_TRUE(eosfix::write_scanner(path, c.spec));
        const int32 rows = c.spec.rows(), cols = c.spec.columns;
        // Asks for the full field with the scan choice of the case. The empty object name leaves
        // it to the library to find the swath that holds `temp`.
        const hu::eos_geolocation g = hu::eos_geolocate(path, "temp", {0, 0}, {rows, cols}, "", c.scans);
        double worst = 0, worst_edge = 0;
        int32 at_row = 0, at_col = 0;
        for (int32 r = 0; r < rows; ++r)
            for (int32 k = 0; k < cols; ++k) {
                double lat, lon;
                c.spec.position(r, k, &lat, &lon);
                const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                                      static_cast<std::size_t>(k);
                const double km = eosfix::distance_km(g.lat[i], g.lon[i], lat, lon);
                // NaN has to be ruled out first: every comparison with NaN is false, so `km >
                // worst` would pass over it and the test would succeed on missing positions.
                ASSERT_FALSE(std::isnan(km)) << r << "," << k;
                if (km > worst)
                    worst = km, at_row = r, at_col = k;
                // The scans have 10 rows, so remainders 0 and 9 are the first and last row of
                // each. They are tracked apart from the rest because blending across a scan
                // boundary shows there.
                if (r % 10 == 0 || r % 10 == 9)
                    worst_edge = std::max(worst_edge, km);
            }
        if (c.within_km > 0) {
            EXPECT_LT(worst, c.within_km) << "at row " << at_row << ", column " << at_col;
        } else {
            // In the cases without scan information both figures must exceed a kilometre, so the
            // error has to appear in the edge rows themselves and not merely somewhere in the
            // swath.
            EXPECT_GT(worst, 1.0) << "blending rows across scans";
            EXPECT_GT(worst_edge, 1.0);
        }
    }
}

TEST_F(EosFixture, LongitudesStoredFrom0To360AreTheSamePositions)
{
    const std::string east = copy("east.hdf");
    // The copy is opened with the plain SD interface, since these two-dimensional swath fields are
    // stored as ordinary scientific datasets. The values can be rewritten this way without
    // touching the structure metadata.
    int32 sd = SDstart(east.c_str(), DFACC_RDWR);
    ASSERT_NE(sd, support::hdf_fail);
    int32 datasets = 0, attrs = 0, shifted = 0;
    ASSERT_EQ(SDfileinfo(sd, &datasets, &attrs), 0);
    // Goes through the datasets by index because each of the two swaths has its own `Longitude`. A
    // lookup by name would return one of them and leave the other in the old convention.
    for (int32 i = 0; i < datasets; ++i) {
        int32 sds = SDselect(sd, i);
        char name[H4_MAX_NC_NAME + 1];
        int32 rank = 0, dims[H4_MAX_VAR_DIMS], type = 0, natts = 0;
        ASSERT_EQ(SDgetinfo(sds, name, &rank, dims, &type, &natts), 0);
        if (std::string(name) == "Longitude") {
            ASSERT_EQ(type, DFNT_FLOAT32);
            std::vector<float32> lon(static_cast<std::size_t>(dims[0] * dims[1]));
            int32 start[2] = {0, 0};
            ASSERT_EQ(SDreaddata(sds, start, nullptr, dims, lon.data()), 0);
            // West longitudes move up by 360, so -170 becomes 190, and values from 0 to 180 stay
            // as they are. `shifted` counts results above 180; a stored -180 would become exactly
            // 180 and isn't counted.
            for (float32 &v : lon)
                if (v < 0) {
                    v += 360;
                    shifted += v > 180;
                }
            ASSERT_EQ(SDwritedata(sds, start, nullptr, dims, lon.data()), 0);
        }
        SDendaccess(sds);
    }
    // Closing the file must succeed before it is read again, because HDF4 may hold changes back
    // until SDend.
    ASSERT_EQ(SDend(sd), 0);
    // Guards against a test that proves nothing: if hardly any tie point had changed, the two
    // files would agree trivially.
    ASSERT_GT(shifted, 10) << "the antimeridian swath has tie points west of 180";
    for (const char *swath : {"antimeridian", "polar"}) {
        SCOPED_TRACE(swath);
        // The same field is located in the original and in the rewritten file, and compared by
        // distance on the sphere. A difference in degrees would be misleading near the pole, where
        // a large step in longitude is a short way on the ground.
        const hu::eos_geolocation a = whole(path_, "temp", {50, 31}, swath), b = whole(east, "temp", {50, 31}, swath);
        ASSERT_EQ(a.lon.size(), b.lon.size());
        for (std::size_t i = 0; i < a.lon.size(); ++i) {
            ASSERT_TRUE(std::isfinite(b.lat[i]) && std::isfinite(b.lon[i])) << "value " << i;
            // float32 holds 190 degrees a few metres coarser than -170.
            EXPECT_LT(eosfix::distance_km(a.lat[i], a.lon[i], b.lat[i], b.lon[i]), 0.01)
                << "value " << i << ": " << b.lat[i] << " " << b.lon[i] << ", not " << a.lat[i] << " " << a.lon[i];
        }
    }
}

TEST_F(EosFixture, OtherDimensionsRepeatAndSlabsAgreeWithTheWhole)
{
    const eosfix::swath_spec spec = eosfix::polar_swath();
    const int32 rows = spec.data_track(), cols = spec.data_xtrack();
    const hu::eos_geolocation temp = whole(path_, "temp", {rows, cols}, "polar");
    const hu::eos_geolocation bands = whole(path_, "bands", {3, rows, cols}, "polar");
    const hu::eos_geolocation swapped = whole(path_, "swapped", {cols, rows}, "polar");
    // `bands` is stored as band, row, column, so value `i` of band `b` sits at b * rows * cols +
    // i. The band dimension has no tie to the geolocation, so its three planes must be identical
    // to the positions of `temp`.
    for (int32 b = 0; b < 3; ++b)
        for (int32 i = 0; i < rows * cols; ++i)
            ASSERT_EQ(bands.lat[static_cast<std::size_t>(b * rows * cols + i)], temp.lat[static_cast<std::size_t>(i)]);
    // `swapped` has the track as its second dimension, so pixel (r, c) sits at c * rows + r. With
    // 50 rows and 31 columns, r = 2 and c = 3 is element 152 here and element 65 in `temp`. Taking
    // the first dimension for the track would give positions that are mixed up but still
    // plausible.
    for (int32 r = 0; r < rows; ++r)
        for (int32 c = 0; c < cols; ++c)
            ASSERT_EQ(swapped.lon[static_cast<std::size_t>(c * rows + r)], temp.lon[static_cast<std::size_t>(r * cols + c)]);

    // Slabs at the edges (before the first tie, after the last) and inside.
    struct {
        std::vector<int32> start, count;
    } slabs[] = {{{0, 0}, {3, 2}}, {{rows - 4, cols - 3}, {4, 3}}, {{17, 9}, {1, 1}}, {{5, 0}, {7, cols}}};
    // The second slab covers rows 46 to 49 and columns 28 to 30, the far corner. The third is a
    // single pixel, so the positions it is computed from can't come from the slab alone. Each
    // value is compared with the same pixel of the full field, which shows that the result doesn't
    // depend on how much is requested.
    for (const auto &s : slabs) {
        hu::eos_geolocation part = hu::eos_geolocate(path_, "temp", s.start, s.count, "polar");
        for (int32 r = 0; r < s.count[0]; ++r)
            for (int32 c = 0; c < s.count[1]; ++c) {
                const std::size_t at = static_cast<std::size_t>(r * s.count[1] + c);
                // Index in the full field of the slab's pixel (r, c). The stride is the full width
                // `cols`, whereas `at` uses the width of the slab.
                const std::size_t in = static_cast<std::size_t>((s.start[0] + r) * cols + s.start[1] + c);
                EXPECT_NEAR(part.lat[at], temp.lat[in], 1e-9);
                EXPECT_NEAR(part.lon[at], temp.lon[in], 1e-9);
            }
    }
    // A field at the geolocation's own resolution is the stored positions.
    const hu::eos_geolocation coarse = whole(path_, "coarse", {10, 8}, "polar");
    const std::vector<float32> lat = read_swath_floats(path_, "polar", "Latitude", 10, 8);
    for (std::size_t i = 0; i < lat.size(); ++i)
        EXPECT_EQ(coarse.lat[i], static_cast<double>(lat[i]));
    // Without a swath named, the first that holds the field answers.
    EXPECT_EQ(whole(path_, "temp", {rows, cols}).lat, whole(path_, "temp", {rows, cols}, "antimeridian").lat);
}

TEST_F(EosFixture, IndexMapsTieLikeTheDimensionMapsTheyStandFor)
{
    // The antimeridian track once more, its track dimension tied by an
    // index map of the same tie points.
    eosfix::swath_spec spec = eosfix::antimeridian_swath();
    spec.index_map_track = true;
    const std::string path = own_.file("indexed.hdf");
    ASSERT_TRUE(eosfix::write_swath(path, spec));
    // The swath is copied out of the description. The description is a temporary that ends with
    // this statement, so a reference to its element would dangle.
    const hu::eos_swath s = hu::eos_describe(path).swaths.at(0);
    ASSERT_EQ(s.index_maps.size(), 1u);
    EXPECT_EQ(s.index_maps[0].geo, "GeoTrack");
    EXPECT_EQ(s.index_maps[0].data, "DataTrack");
    // The list holds the data row of each tie row, 2 + 5k for k from 0 to 9, which is what offset
    // 2 and increment 5 would give. That makes the comparison with the mapped swath below a fair
    // one.
    EXPECT_EQ(s.index_maps[0].index, (std::vector<int32>{2, 7, 12, 17, 22, 27, 32, 37, 42, 47}));
    EXPECT_FALSE(s.index_maps[0].problem);
    // One dimension map remains, for the cross-track dimension. A swath can therefore mix both
    // kinds, one for each dimension.
    ASSERT_EQ(s.dimension_maps.size(), 1u);
    const int32 rows = spec.data_track(), cols = spec.data_xtrack();
    const hu::eos_geolocation by_index = whole(path, "temp", {rows, cols});
    const hu::eos_geolocation by_map = whole(path_, "temp", {rows, cols}, "antimeridian");
    for (std::size_t i = 0; i < by_map.lat.size(); ++i) {
        ASSERT_NEAR(by_index.lat[i], by_map.lat[i], 1e-9) << i;
        ASSERT_NEAR(by_index.lon[i], by_map.lon[i], 1e-9) << i;
    }
    // Tie points by the index map come back as stored too.
    EXPECT_EQ(by_index.lat[static_cast<std::size_t>(7 * cols + 5)], by_map.lat[static_cast<std::size_t>(7 * cols + 5)]);

    // A negative increment (geolocation finer than the data) is valid
    // HDF-EOS2 and listed, but not interpolated.
    const std::string finer = copy("finer.hdf");
    // The edit works on the raw text of the metadata, so the line break and the tabs in the
    // pattern must match what HDF-EOS2 writes.
    ASSERT_TRUE(eosfix::edit_structure(finer, "Offset=2\n\t\t\t\tIncrement=5", "Offset=2\n\t\t\t\tIncrement=-5"));
    const hu::eos_swath f = hu::eos_describe(finer).swaths.at(0);
    EXPECT_EQ(f.dimension_maps.at(0).increment, -5);
    EXPECT_FALSE(f.dimension_maps.at(0).problem);
    // The listing accepts the map without a problem, yet locating a field through it is refused.
    // The reason must be `no_geolocation`, which lets a caller tell a field without usable
    // positions from a bad request.
    try {
        whole(finer, "temp", {rows, cols}, "antimeridian");
        GTEST_FAIL() << "a negative increment is not interpolated";
    } catch (const hu::error &e) {
        EXPECT_EQ(e.why(), hu::error::reason::no_geolocation);
        EXPECT_NE(std::string(e.what()).find("has increment -5 (geolocation finer than the data)"), std::string::npos)
            << e.what();
    }
}

TEST_F(EosFixture, GridPixelsKeepHdfEos2sCornerConventionOnTheGridsOwnEarth)
{
    for (const eosfix::grid_spec &spec : eosfix::grids_in_four_projections()) {
        SCOPED_TRACE(spec.name);
        // Positions are checked in two independent ways: against HDF-EOS2's own conversion for the
        // four grids, and against direct formulas for the geographic and the sinusoidal one.
        const hu::eos_geolocation g = whole(path_, "temp", {spec.y_size, spec.x_size}, spec.name);
        const hu::eos_geolocation layers = whole(path_, "layers", {2, spec.y_size, spec.x_size}, spec.name);
        // The same pixels through HDF-EOS2's own conversion, called here:
        // where the earth is the same (all but the sinusoidal grid, whose
        // radius HDF-EOS2 takes for GCTP's 6370997 m), the upper left
        // origin, the centre, and the lower left corner of the polar
        // grid's corner registration are where HDF-EOS2 puts them.
        const int32 n = spec.x_size * spec.y_size;
        std::vector<int32> row(static_cast<std::size_t>(n)), col(row.size());
        // Numbers the pixels row by row, the order in which eos_geolocate returns them, so element
        // `k` of both results is the same pixel. With 6 columns, pixel 7 is row 1, column 1.
        for (int32 i = 0; i < n; ++i) {
            row[static_cast<std::size_t>(i)] = i / spec.x_size;
            col[static_cast<std::size_t>(i)] = i % spec.x_size;
        }
        std::vector<float64> lon(row.size()), lat(row.size());
        // The call takes C arrays of its own: the 13 projection parameters are copied to the front
        // and the remaining three stay zero. The corners are passed exactly as they were written
        // to the file.
        float64 params[16] = {0}, ul[2] = {spec.upper_left[0], spec.upper_left[1]},
                lr[2] = {spec.lower_right[0], spec.lower_right[1]};
        std::copy(spec.parameters.begin(), spec.parameters.end(), params);
        // The output arguments are longitude first and latitude second, the reverse of the order
        // used elsewhere in these tests.
        ASSERT_EQ(GDij2ll(spec.projection, spec.zone, params, spec.sphere, spec.x_size, spec.y_size, ul, lr, n,
                          row.data(), col.data(), lon.data(), lat.data(), spec.registration, spec.origin),
                  0);
        // GCTP's series and PROJ's agree to well below a millimetre.
        const double near = spec.projection == GCTP_SNSOID ? 2e-6 * 180 : 1e-8;
        for (int32 i = 0; i < n; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            EXPECT_NEAR(g.lat[k], lat[k], near) << i;
            // The remainder brings the difference into -180 to 180, so 179.99999 and -179.99999
            // count as close together and not 360 degrees apart. The later longitude checks do the
            // same.
            EXPECT_NEAR(std::remainder(g.lon[k] - lon[k], 360.0), 0, near) << i;
            EXPECT_EQ(layers.lat[k + row.size()], g.lat[k]) << "the layer dimension repeats the positions";
        }
        // And where a formula gives them directly: the sinusoidal grid on
        // the radius its parameters give (6371007.181 m, as MODIS has it).
        if (spec.projection == GCTP_GEO)
            for (int32 i = 0; i < n; ++i) {
                // The pixels are one degree wide, starting at 10 degrees west and 50 north, and
                // positions are pixel centres. Pixel 0 is at -9.5, 49.5 and pixel 7, one row and
                // one column on, at -8.5, 48.5.
                EXPECT_NEAR(g.lon[static_cast<std::size_t>(i)], -10 + (i % 6 + 0.5) * 1.0, 1e-9);
                EXPECT_NEAR(g.lat[static_cast<std::size_t>(i)], 50 - (i / 6 + 0.5) * 1.0, 1e-9);
            }
        if (spec.projection == GCTP_SNSOID)
            for (int32 i = 0; i < n; ++i) {
                const double w = (spec.lower_right[0] - spec.upper_left[0]) / spec.x_size;
                const double h = (spec.upper_left[1] - spec.lower_right[1]) / spec.y_size;
                const double y = spec.upper_left[1] - (i / spec.x_size + 0.5) * h;
                const double x = spec.upper_left[0] + (i % spec.x_size + 0.5) * w;
                // The inverse of the sinusoidal projection on a sphere: latitude is y over the
                // radius, and longitude is x over the radius shrunk by the cosine of the latitude.
                // Latitude must come first, since longitude needs it. The radius is taken from the
                // grid's own parameters, so a library using another sphere fails at this 1e-9
                // tolerance.
                const double la = y / spec.parameters[0] * 180 / M_PI;
                double lo = x / (spec.parameters[0] * std::cos(la * M_PI / 180)) * 180 / M_PI;
                lo = std::remainder(lo, 360.0);
                EXPECT_NEAR(g.lat[static_cast<std::size_t>(i)], la, 1e-9);
                EXPECT_NEAR(std::remainder(g.lon[static_cast<std::size_t>(i)] - lo, 360.0), 0, 1e-9);
            }
    }
}

namespace {

// A grid in one projection, its parameters in degrees and metres, and the
// PROJ definition it stands for, written from the projection's own
// literature (EPSG for the state plane zones), not from the library.
struct projection_case {
    const char *name;
    int32 code, zone, sphere;
    std::vector<std::pair<int, double>> angles, others; // parameter index, value
    double ul[2], lr[2];
    const char *definition;
    const char *grid_mapping; // CF grid_mapping_name; null: crs_wkt alone
};

// Some conventions to follow when adding a row: a negative UTM zone is the southern hemisphere;
// the sign of angle 5 of a polar stereographic grid picks the pole; sphere -1 goes with a radius
// given as parameter 0. In `sinusoidal_shifted` an ellipsoid code is paired with a spherical
// projection, and the definition expects the radius 6370997.
std::vector<projection_case> every_projection()
{
    // Grids of 6 x 5 pixels around each projection's centre. No name begins
    // another: HDF-EOS2 attaches the first grid whose name begins with the
    // one asked for.
    return {
        {"geographic", GCTP_GEO, 0, 0, {}, {}, {-10, 50}, {-4, 45}, "+proj=longlat +ellps=clrk66",
         "latitude_longitude"},
        {"utm_north", GCTP_UTM, 33, 12, {}, {}, {400000, 5600000}, {406000, 5595000}, "+proj=utm +zone=33 +ellps=WGS84",
         "transverse_mercator"},
        {"utm_south", GCTP_UTM, -20, 8, {}, {}, {300000, 7000000}, {360000, 6950000},
         "+proj=utm +zone=20 +south +ellps=GRS80", "transverse_mercator"},
        {"state_plane_tm", GCTP_SPCS, 101, 8, {}, {}, {190000, 60000}, {250000, 10000},
         "+proj=tmerc +lat_0=30.5 +lon_0=-85.8333333333333 +k=0.99996 +x_0=200000 +y_0=0 +ellps=GRS80",
         "transverse_mercator"},
        {"state_plane_lcc", GCTP_SPCS, 3601, 8, {}, {}, {2400000, 200000}, {2460000, 150000},
         "+proj=lcc +lat_0=43.6666666666667 +lon_0=-120.5 +lat_1=46 +lat_2=44.3333333333333 +x_0=2500000 +y_0=0 "
         "+ellps=GRS80",
         "lambert_conformal_conic"},
        {"polar_north", GCTP_PS, 0, 12, {{4, -45}, {5, 70}}, {}, {-3000000, 3000000}, {3000000, -2000000},
         "+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +ellps=WGS84", "polar_stereographic"},
        {"polar_south", GCTP_PS, 0, 12, {{4, 0}, {5, -71}}, {{6, 1000}, {7, -500}}, {-3000000, 3000000},
         {3000000, -3000000}, "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +x_0=1000 +y_0=-500 +ellps=WGS84",
         "polar_stereographic"},
        {"sinusoidal_modis", GCTP_SNSOID, 0, -1, {}, {{0, 6371007.181}}, {-20015109.354, 1111950.519667},
         {-18903158.834333, 0}, "+proj=sinu +lon_0=0 +R=6371007.181", "sinusoidal"},
        {"sinusoidal_shifted", GCTP_SNSOID, 0, 12, {{4, 10.5}}, {{6, 500}, {7, -700}}, {-600000, 800000},
         {600000, -400000}, "+proj=sinu +lon_0=10.5 +x_0=500 +y_0=-700 +R=6370997", "sinusoidal"},
        {"laea_polar", GCTP_LAMAZ, 0, -1, {{5, 90}}, {{0, 6371228}}, {-9036842.762, 9036842.762},
         {9036842.762, -9036842.762}, "+proj=laea +lat_0=90 +lon_0=0 +R=6371228", "lambert_azimuthal_equal_area"},
        {"laea_conus", GCTP_LAMAZ, 0, 19, {{4, -100}, {5, 45}}, {}, {-2000000, 1500000}, {2000000, -1500000},
         "+proj=laea +lat_0=45 +lon_0=-100 +R=6370997", "lambert_azimuthal_equal_area"},
        {"albers", GCTP_ALBERS, 0, 8, {{2, 29.5}, {3, 45.5}, {4, -96}, {5, 23}}, {}, {-2400000, 3200000},
         {2300000, 200000}, "+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96 +ellps=GRS80",
         "albers_conical_equal_area"},
        {"lambert_conformal", GCTP_LAMCC, 0, 12, {{2, 33}, {3, 45}, {4, -97}, {5, 40}}, {{6, 100}, {7, 200}},
         {-2000000, 1500000}, {2000000, -1500000},
         "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=40 +lon_0=-97 +x_0=100 +y_0=200 +ellps=WGS84",
         "lambert_conformal_conic"},
        // HDF-EOS2 keeps parameters to six decimals.
        {"transverse_mercator", GCTP_TM, 0, 9, {{4, -2}, {5, 49}}, {{2, 0.999601}, {6, 400000}, {7, -100000}},
         {0, 1200000}, {700000, 0},
         "+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.999601 +x_0=400000 +y_0=-100000 +a=6377563.396 +b=6356256.91",
         "transverse_mercator"},
        {"mercator", GCTP_MERCAT, 0, 12, {{4, 100}, {5, 20}}, {}, {-1000000, 2000000}, {1000000, -2000000},
         "+proj=merc +lon_0=100 +lat_ts=20 +ellps=WGS84", "mercator"},
        {"equirectangular", GCTP_EQRECT, 0, -1, {{4, 15}, {5, 30}}, {{0, 6371007.181}}, {-2000000, 3000000},
         {2000000, -3000000}, "+proj=eqc +lat_ts=30 +lon_0=15 +R=6371007.181", nullptr},
        {"goode_homolosine", GCTP_GOOD, 0, 19, {}, {}, {-1000000, 5000000}, {2000000, 1000000},
         "+proj=igh +R=6370997", nullptr},
    };
}

} // namespace

TEST(EosProjections, EveryProjectionAgreesWithPyprojAndItsCfMapping)
{
    support::temp_dir dir;
    const std::string path = dir.file("projections.hdf");
    const std::vector<projection_case> cases = every_projection();
    // The grids are added one after another to a single file, and the description is later read by
    // the same index as the case table.
    for (const projection_case &c : cases) {
        eosfix::grid_spec g;
        g.name = c.name;
        g.projection = c.code;
        g.zone = c.zone;
        g.sphere = c.sphere;
        // GCTP takes angles as packed DMS numbers, degrees times a million plus minutes times a
        // thousand plus seconds, so 29.5 degrees is written as 29030000. The other parameters must
        // not be converted.
        for (auto [k, v] : c.angles)
            g.parameters[static_cast<std::size_t>(k)] = EHconvAng(v, HDFE_DEG_DMS);
        for (auto [k, v] : c.others)
            g.parameters[static_cast<std::size_t>(k)] = v;
        for (int k = 0; k < 2; ++k) {
            // A geographic grid has its corners in packed angles too. Projected corners are metres
            // and go in as they are.
            g.upper_left[k] = c.code == GCTP_GEO ? EHconvAng(c.ul[k], HDFE_DEG_DMS) : c.ul[k];
            g.lower_right[k] = c.code == GCTP_GEO ? EHconvAng(c.lr[k], HDFE_DEG_DMS) : c.lr[k];
        }
        ASSERT_TRUE(eosfix::write_grid(path, g)) << c.name;
    }
    const hu::eos_description d = hu::eos_describe(path);
    ASSERT_EQ(d.grids.size(), cases.size());

    // The four corners and the centre of each grid, at pixel centres from
    // the upper left, as grid coordinates and as the library places them.
    const int32 xs = 6, ys = 5;
    const std::vector<std::pair<int32, int32>> pixels = {{0, 0}, {0, xs - 1}, {ys - 1, 0}, {ys - 1, xs - 1}, {ys / 2, xs / 2}};
    json ask = json::array();
    std::vector<hu::eos_geolocation> got;
    // For each grid the library's PROJ string, CF attributes and positions are gathered first, and
    // pyproj is then asked about all of them in one run. The checks inside this loop need no
    // Python, so they still count when the test is skipped further down.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const projection_case &c = cases[i];
        const hu::eos_crs crs = hu::eos_grid_crs(d.grids[i]);
        json cf = json::object(), x = json::array(), y = json::array();
        // Turns the attributes into JSON the way a CF reader sees them: text if there are no
        // numbers, a plain number for a single value and a list for several, such as two standard
        // parallels.
        for (const hu::eos_cf_attribute &a : crs.cf) {
            if (a.numbers.empty())
                cf[a.name] = a.text;
            else
                cf[a.name] = a.numbers.size() == 1 ? json(a.numbers[0]) : json(a.numbers);
        }
        // With no mapping name in the table, the attributes must carry none and hold `crs_wkt`
        // instead. The next line demands that exactly one of the two ways is used.
        EXPECT_EQ(cf.value("grid_mapping_name", ""), c.grid_mapping ? c.grid_mapping : "") << c.name;
        EXPECT_EQ(cf.contains("crs_wkt"), c.grid_mapping == nullptr) << c.name;
        // A search from the end limited to position 0 is a test for a prefix. A geographic grid
        // must give a geographic system and the others a projected one.
        EXPECT_EQ(crs.wkt.rfind(c.code == GCTP_GEO ? "GEOGCRS[" : "PROJCRS[", 0), 0u) << c.name << ": " << crs.wkt;
        for (auto [r, k] : pixels) {
            // Pixel centres in grid units. For `utm_north` a column is (406000 - 400000) / 6 =
            // 1000 m wide, so the first centre is at 400500. The y step is negative because the
            // rows run southwards, which puts the first row at 5599500.
            x.push_back(c.ul[0] + (c.lr[0] - c.ul[0]) / xs * (k + 0.5));
            y.push_back(c.ul[1] + (c.lr[1] - c.ul[1]) / ys * (r + 0.5));
        }
        ask.push_back({{"definition", c.definition}, {"x", x}, {"y", y}, {"proj", crs.proj}, {"cf", cf}});
        got.push_back(whole(path, "temp", {ys, xs}, c.name));
    }
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the script opens it.
    std::ofstream(dir.file("ask.json")) << ask.dump();
    const std::string out = support::python_output("tests/pyproj_grids.py", {dir.file("ask.json")});
    if (out.empty())
        GTEST_SKIP() << "Debian's python3 with pyproj (python3-pyproj) is not there";
    const json said = json::parse(out);
    ASSERT_EQ(said.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const json &p = said[i];
        // A null means that pyproj could not make the comparison. Stopping here gives a readable
        // dump, where converting the null to a number would only throw.
        ASSERT_FALSE(p["proj_apart"].is_null() || p["cf_apart"].is_null()) << p.dump();
        EXPECT_LE(p["proj_apart"].get<double>(), 1e-9) << "the library's PROJ string is not " << cases[i].definition;
        EXPECT_LE(p["cf_apart"].get<double>(), 1e-9) << "the CF attributes read back as " << p["cf_read"];
        for (std::size_t k = 0; k < pixels.size(); ++k) {
            // Index of the pixel in the full 5 x 6 result. The centre pixel (2, 3) is element 15.
            const std::size_t at = static_cast<std::size_t>(pixels[k].first * xs + pixels[k].second);
            ASSERT_FALSE(p["lat"][k].is_null()) << "pyproj cannot convert pixel " << at;
            EXPECT_NEAR(got[i].lat[at], p["lat"][k].get<double>(), 1e-9) << "pixel " << at;
            EXPECT_NEAR(std::remainder(got[i].lon[at] - p["lon"][k].get<double>(), 360.0), 0, 1e-9) << "pixel " << at;
        }
    }
}

TEST(EosProjections, WhatProjHasNoMappingForIsRefusedByName)
{
    support::temp_dir dir;
    const std::string path = dir.file("unmapped.hdf");
    // Each case fails for a different reason: a projection without a mapping, a sphere code that
    // isn't defined, an unsuitable sphere for a state plane zone, and a zone that isn't known. The
    // messages must name the reason, since callers get the same status for all of them.
    struct {
        const char *grid;
        int32 code, zone, sphere;
        const char *says;
    } cases[] = {
        {"isin", GCTP_ISINUS, 0, -1, "grid \"isin\": GCTP_ISINUS has no PROJ mapping"},
        {"robinson", GCTP_ROBIN, 0, 19, "grid \"robinson\": GCTP_ROBIN has no PROJ mapping"},
        {"no_sphere", GCTP_SNSOID, 0, 40, "GCTP_SNSOID with sphere code 40, which GCTP does not define"},
        {"plane_on_wgs84", GCTP_SPCS, 101, 12, "GCTP_SPCS with sphere code 12"},
        {"plane_nowhere", GCTP_SPCS, 9876, 8, "GCTP_SPCS zone 9876, which PROJ's database does not hold on NAD83"},
    };
    for (const auto &c : cases) {
        eosfix::grid_spec g;
        g.name = c.grid;
        g.projection = c.code;
        g.zone = c.zone;
        g.sphere = c.sphere;
        // Sphere -1 means that the radius is given in the parameters, so a radius is supplied
        // here. The refusal expected for that grid is then about its projection and not about a
        // missing radius.
        g.parameters[0] = c.sphere < 0 ? 6371007.181 : 0;
        g.upper_left[0] = -600000;
        g.upper_left[1] = 500000;
        g.lower_right[0] = 600000;
        g.lower_right[1] = -500000;
        ASSERT_TRUE(eosfix::write_grid(path, g)) << c.grid;
    }
    const hu::eos_description d = hu::eos_describe(path);
    ASSERT_EQ(d.grids.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].grid);
        // The same grid is refused through two interfaces with different reasons. Asking for its
        // coordinate system is a bad request, while locating its field below reports that there is
        // no geolocation. Both must carry the same explanation.
        try {
            hu::eos_grid_crs(d.grids[i]);
            ADD_FAILURE() << "a projection without a PROJ mapping has no CRS";
        } catch (const hu::error &e) {
            EXPECT_EQ(e.why(), hu::error::reason::bad_request);
            EXPECT_NE(std::string(e.what()).find(cases[i].says), std::string::npos) << e.what();
        }
        double lat = 0, lon = 0;
        const int32 zero[2] = {0, 0}, one[2] = {1, 1};
        char why[256] = "";
        EXPECT_EQ(hdfu_eos_geolocate(path.c_str(), cases[i].grid, "temp", 2, zero, one, &lat, &lon, why, sizeof why),
                  HDFU_EOS_NO_GEOLOCATION);
        EXPECT_NE(std::string(why).find(cases[i].says), std::string::npos) << why;
    }
    // The pointer starts at a value that isn't null, so the check after the call shows that a
    // failure really sets it to null. The call also passes no message buffer, with size 0, and the
    // last line frees a null pointer; both must be accepted.
    hdfu_eos_crs *none = reinterpret_cast<hdfu_eos_crs *>(1);
    EXPECT_EQ(hdfu_eos_grid_crs(GCTP_GEO, 0, 0, nullptr, &none, nullptr, 0), HDF_BAD_REQUEST);
    EXPECT_EQ(none, nullptr);
    hdfu_eos_crs_free(nullptr);
}

TEST_F(EosFixture, WhatCannotBeLocatedIsRefusedWithTheReason)
{
    const int32 zero[2] = {0, 0}, one[2] = {1, 1}, beyond[2] = {51, 1};
    double lat[4], lon[4];
    // Swaths whose rows cannot make the scans asked for: tied by an index
    // map, and a map whose offset puts tie rows in the next scan.
    eosfix::swath_spec indexed = eosfix::polar_swath(), late = eosfix::polar_swath();
    indexed.index_map_track = true;
    late.offset_track = 6;
    const std::string indexed_path = own_.file("indexed.hdf"), late_path = own_.file("late.hdf");
    ASSERT_TRUE(eosfix::write_swath(indexed_path, indexed));
    ASSERT_TRUE(eosfix::write_swath(late_path, late));
    // Each row is one refused request with its status and a part of its message. The numbers
    // follow from the 50 data rows and 10 tie rows of the polar swath: 7 doesn't divide 50, and 5
    // rows a scan make 10 scans with a single tie row each, too few to interpolate between.
    struct {
        const char *what;
        const char *path, *object, *field;
        int32 rank;
        const int32 *start, *count;
        int status;
        const char *says;
        // A row that leaves this out goes through the plain entry point. The ones that set it go
        // through the entry point with scans, so both functions are covered by one table.
        int32 scan_rows = HDFU_EOS_NO_SCANS; // through hdfu_eos_geolocate_scans unless none
    } cases[] = {
        {"a one-dimensional field", path_.c_str(), "polar", "scan", 1, zero, one, HDFU_EOS_NO_GEOLOCATION,
         "no dimension of field \"scan\" ties to geolocation dimension \"GeoXtrack\""},
        {"no such field", path_.c_str(), nullptr, "nothing", 2, zero, one, HDFU_EOS_NOT_FOUND,
         "has a field \"nothing\""},
        {"no such swath", path_.c_str(), "elsewhere", "temp", 2, zero, one, HDFU_EOS_NOT_FOUND,
         "no swath or grid \"elsewhere\""},
        {"wrong rank", path_.c_str(), "polar", "temp", 3, zero, one, HDF_BAD_REQUEST, "has rank 2, not 3"},
        {"beyond the field", path_.c_str(), "polar", "temp", 2, zero, beyond, HDF_BAD_REQUEST,
         "lie beyond dimension 0 (size 50)"},
        {"no field name", path_.c_str(), nullptr, nullptr, 2, zero, one, HDF_BAD_REQUEST, "was not given"},
        {"no file", "/nonexistent/x.hdf", nullptr, "temp", 2, zero, one, HDF_CALL_FAILED, "HDF4 cannot open"},
        {"rows a scan that do not divide the rows", path_.c_str(), "polar", "temp", 2, zero, one,
         HDFU_EOS_NO_GEOLOCATION,
         "7 rows a scan do not fit field \"temp\" of swath \"polar\": they do not divide its 50 rows", 7},
        {"a scan of one tie row", path_.c_str(), "polar", "temp", 2, zero, one, HDFU_EOS_NO_GEOLOCATION,
         "a scan would hold 1 tie row, and nothing to interpolate between", 5},
        {"rows tied by an index map", indexed_path.c_str(), "polar", "temp", 2, zero, one, HDFU_EOS_NO_GEOLOCATION,
         "its rows are tied to the geolocation by an index map, not a dimension map", 10},
        {"tie rows in the next scan", late_path.c_str(), "polar", "temp", 2, zero, one, HDFU_EOS_NO_GEOLOCATION,
         "27 rows a scan do not fit field \"temp\" of swath \"polar\": a scan of 5 tie rows at offset 6, "
         "increment 5 spans other rows than its own", 27},
        {"rows a scan of a grid field", path_.c_str(), "geographic", "temp", 2, zero, one, HDF_BAD_REQUEST,
         "field \"temp\" of grid \"geographic\" has no scans", 10},
        {"no such scan choice", path_.c_str(), "polar", "temp", 2, zero, one, HDF_BAD_REQUEST,
         "-2 rows a scan: give a positive number", -2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char why[256] = "";
        EXPECT_EQ(c.scan_rows == HDFU_EOS_NO_SCANS
                      ? hdfu_eos_geolocate(c.path, c.object, c.field, c.rank, c.start, c.count, lat, lon, why,
                                           sizeof why)
                      : hdfu_eos_geolocate_scans(c.path, c.object, c.field, c.rank, c.start, c.count, c.scan_rows,
                                                 lat, lon, why, sizeof why),
                  c.status);
        EXPECT_NE(std::string(why).find(c.says), std::string::npos) << why;
    }
    hdfu_eos_file *none = reinterpret_cast<hdfu_eos_file *>(1);
    // The message begins with "HDF4 cannot open", and a buffer of 8 has room for 7 characters and
    // the terminator. The text must be cut and still be a valid string.
    char why[8];
    EXPECT_EQ(hdfu_eos_describe("/nonexistent/x.hdf", &none, why, sizeof why), HDF_CALL_FAILED);
    EXPECT_EQ(none, nullptr);
    EXPECT_STREQ(why, "HDF4 ca") << "cut to the buffer";
    EXPECT_EQ(hdfu_eos_describe(nullptr, &none, nullptr, 0), HDF_BAD_REQUEST);
    hdfu_eos_free(nullptr);
    // The C++ call must turn the C status for missing geolocation into the matching reason on the
    // exception.
    try {
        hu::eos_geolocate(path_, "scan", {0}, {1}, "polar");
        GTEST_FAIL() << "a field without positions must throw";
    } catch (const hu::error &e) {
        EXPECT_EQ(e.why(), hu::error::reason::no_geolocation);
    }
}

TEST_F(EosFixture, DamagedStructureMetadataIsNamedOnItsObjectAndTheRestListed)
{
    // Each edit is of something only a damaged file holds; `on` says where
    // the problem must show: "map", "field temp", "swath", "grid" or "point".
    struct {
        const char *what;
        std::string from, to;
        bool cut;
        std::string object, on, says;
        int geo_status; // locating temp (or the grid's temp) afterwards
    } cases[] = {
        {"increment 0", "Offset=2\n\t\t\t\tIncrement=5", "Offset=2\n\t\t\t\tIncrement=0", false, "antimeridian", "map",
         "has increment 0", HDFU_EOS_NO_GEOLOCATION},
        {"offset outside the data", "Offset=2\n\t\t\t\tIncrement=5", "Offset=9999\n\t\t\t\tIncrement=5", false,
         "antimeridian", "map", "puts every tie point outside DataTrack", HDFU_EOS_NO_GEOLOCATION},
        {"a field the file does not hold", "DataFieldName=\"temp\"", "DataFieldName=\"ghost\"", false, "antimeridian",
         "field ghost", "names field \"ghost\", which the file does not hold", HDFU_EOS_NOT_FOUND},
        {"an undefined dimension", "DimList=(\"DataXtrack\",\"DataTrack\")", "DimList=(\"DataXtrack\",\"Nowhere\")",
         false, "antimeridian", "field swapped", "has dimension \"Nowhere\", which the swath does not define", 0},
        {"a projection HDF-EOS2 does not know", "Projection=GCTP_UTM", "Projection=GCTP_NOSUCH", false, "utm33",
         "grid", "has projection GCTP_NOSUCH, which HDF-EOS2 does not know", HDFU_EOS_NO_GEOLOCATION},
        {"cut off inside the point", "PointFieldName=\"Temp\"", "", true, "stations", "point",
         "has no END_GROUP=Level", 0},
        {"an unclosed text inside a swath", "SwathName=\"polar\"", "SwathName=\"polar", false, "polar", "swath",
         "structure metadata is damaged (line", HDFU_EOS_NO_GEOLOCATION},
        // HDF-EOS2 splits lists at commas whatever the quotes, and runs off
        // the end of its buffers when a key it reads is missing.
        {"a comma inside a dimension name", "DimList=(\"DataXtrack\",\"DataTrack\")",
         "DimList=(\"DataXtrack\",\"Data,Track\")", false, "antimeridian", "swath",
         "DimList \"Data,Track\" holds a comma or a quote", HDFU_EOS_NO_GEOLOCATION},
        {"a key HDF-EOS2 reads is missing", "Increment=4", "Incr=4", false, "antimeridian", "swath",
         "DimensionMap_2 has no Increment", HDFU_EOS_NO_GEOLOCATION},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = copy("damaged.hdf");
        // A cut case uses only the text at which the metadata is to end, and its `to` stays empty.
        // The other cases replace `from` by `to`.
        ASSERT_TRUE(c.cut ? eosfix::cut_structure(path, c.from) : eosfix::edit_structure(path, c.from, c.to));
        const hu::eos_description d = hu::eos_describe(path);
        // Damage in one object must not remove it or any other from the listing, so the counts are
        // those of the undamaged file.
        ASSERT_EQ(d.swaths.size(), 2u);
        ASSERT_EQ(d.grids.size(), 4u);
        ASSERT_EQ(d.points.size(), 1u);
        int problems = 0;
        // Called for each place that can carry a problem. Finding none is fine. A problem that is
        // found is counted and must sit on the expected object and level with the expected text,
        // so one reported in the wrong place fails even when the total is right.
        auto check = [&](const std::string &object, const std::string &on, const std::optional<std::string> &p) {
            if (!p)
                return;
            ++problems;
            EXPECT_EQ(object, c.object) << *p;
            EXPECT_EQ(on, c.on) << *p;
            EXPECT_NE(p->find(c.says), std::string::npos) << *p;
        };
        for (const hu::eos_swath &s : d.swaths) {
            check(s.name, "swath", s.problem);
            for (const hu::eos_dimension_map &m : s.dimension_maps)
                check(s.name, "map", m.problem);
            for (const auto *fields : {&s.geo_fields, &s.data_fields})
                for (const hu::eos_field &f : *fields)
                    check(s.name, "field " + f.name, f.problem);
            // A swath with no problem of its own must still list its five data fields, including
            // one whose field or map is marked. For a swath that is itself marked, the field count
            // is left open.
            if (!s.problem)
                EXPECT_EQ(s.data_fields.size(), 5u) << s.name;
        }
        for (const hu::eos_grid &g : d.grids) {
            check(g.name, "grid", g.problem);
            for (const hu::eos_field &f : g.data_fields)
                check(g.name, "field " + f.name, f.problem);
            EXPECT_EQ(g.data_fields.size(), 2u) << g.name << " is still listed";
        }
        for (const hu::eos_point &p : d.points)
            check(p.name, "point", p.problem);
        // Exactly one: zero would mean that the damage was missed, and two that it spread to
        // objects that are intact.
        EXPECT_EQ(problems, 1);

        // Locating the damaged object's temp says why, in one status.
        const bool grid = c.on == "grid";
        // The request has to fit the damaged object, 5 x 6 for a grid and 50 x 31 for a swath. A
        // wrong size could be refused for that reason and hide the status being tested.
        const std::vector<int32> count = grid ? std::vector<int32>{5, 6} : std::vector<int32>{50, 31};
        std::vector<double> lat(static_cast<std::size_t>(count[0] * count[1])), lon(lat.size());
        char why[512] = "";
        const std::vector<int32> start = {0, 0};
        // In that case the metadata gives the name `ghost` to what was `temp`, so the request uses
        // the new name.
        const char *field = c.on == "field ghost" ? "ghost" : "temp";
        // The point has no `temp` to locate. With no object named, the request goes to the first
        // swath that has the field, and shows that swaths still work when the metadata breaks off
        // further down.
        EXPECT_EQ(hdfu_eos_geolocate(path.c_str(), c.object == "stations" ? nullptr : c.object.c_str(), field, 2,
                                     start.data(), count.data(), lat.data(), lon.data(), why, sizeof why),
                  c.geo_status)
            << why;
    }
}

// HDF-EOS2 allows fields of up to 8 dimensions: a DimList of 8 is read,
// one of 9 is what only damage writes.
TEST(EosStructure, ADimListOfEightDimensionsIsReadAndOfNineRefused)
{
    support::temp_dir dir;
    const std::string path = dir.file("cube.hdf");
    {
        // The const_casts are needed because the HDF-EOS2 functions take plain `char *` for names.
        int32 f = SWopen(const_cast<char *>(path.c_str()), DFACC_CREATE);
        ASSERT_NE(f, -1);
        int32 sw = SWcreate(f, const_cast<char *>("cube"));
        ASSERT_NE(sw, -1);
        std::string list;
        // Defines D0 to D7, each of size 2, and builds the comma-separated list "D0,D1,...,D7"
        // that SWdefdatafield expects, with no comma in front of the first name.
        for (int d = 0; d < 8; ++d) {
            const std::string name = "D" + std::to_string(d);
            EXPECT_EQ(SWdefdim(sw, const_cast<char *>(name.c_str()), 2), 0);
            list += (d ? "," : "") + name;
        }
        EXPECT_EQ(SWdefdatafield(sw, const_cast<char *>("eight"), const_cast<char *>(list.c_str()), DFNT_INT8,
                                 HDFE_NOMERGE),
                  0);
        SWdetach(sw);
        // The file must be closed before it is described, since HDF-EOS2 completes its structure
        // metadata on closing.
        ASSERT_EQ(SWclose(f), 0);
    }
    const hu::eos_description d = hu::eos_describe(path);
    ASSERT_EQ(d.swaths.size(), 1u);
    EXPECT_FALSE(d.swaths[0].problem) << *d.swaths[0].problem;
    ASSERT_EQ(d.swaths[0].data_fields.size(), 1u);
    const hu::eos_field &eight = d.swaths[0].data_fields[0];
    EXPECT_FALSE(eight.problem) << *eight.problem;
    EXPECT_EQ(eight.dims.size(), 8u);
    EXPECT_EQ(eight.sizes, std::vector<int32>(8, 2));

    // Appends a ninth name to the list in the metadata text. D0 is used again because it is a
    // defined dimension, so the number of names is what must be objected to and not an unknown
    // one.
    ASSERT_TRUE(eosfix::edit_structure(path, "\"D7\")", "\"D7\",\"D0\")"));
    const hu::eos_description nine = hu::eos_describe(path);
    ASSERT_EQ(nine.swaths.size(), 1u);
    // Fatal, because the next line dereferences the problem. It is reported on the swath itself
    // and not on the field.
    ASSERT_TRUE(nine.swaths[0].problem);
    EXPECT_NE(nine.swaths[0].problem->find("DimList names 9 dimensions"), std::string::npos)
        << *nine.swaths[0].problem;
}

// ---- the real sample files -------------------------------------------------

namespace {

std::string sample(const char *name) { return support::sample_dir() + "/" + name; }

const char *const mod05 = "MOD05_L2.A2019336.2315.061.2019337071952.hdf";

// A dataset of a real file read whole with raw HDF4, as float64.
std::vector<double> raw_doubles(const std::string &path, const char *name, std::vector<int32> *dims)
{
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    int32 sds = SDselect(sd, SDnametoindex(sd, name));
    char n[H4_MAX_NC_NAME + 1];
    int32 rank = 0, d[H4_MAX_VAR_DIMS], type = 0, natts = 0;
    SDgetinfo(sds, n, &rank, d, &type, &natts);
    // Hands the shape back to the caller, who needs it to index the flat result. The vector is
    // replaced, so one variable can be used for several calls.
    dims->assign(d, d + rank);
    std::size_t total = 1;
    for (int32 i = 0; i < rank; ++i)
        total *= static_cast<std::size_t>(d[i]);
    std::vector<double> out(total);
    std::vector<int32> start(static_cast<std::size_t>(rank), 0);
    // A float32 dataset is read in its own type and widened, which is exact, so callers can
    // compare for equality. Anything else is read straight into doubles, so this helper must be
    // used for float32 and float64 datasets only.
    if (type == DFNT_FLOAT32) {
        std::vector<float32> v(total);
        EXPECT_EQ(SDreaddata(sds, start.data(), nullptr, d, v.data()), 0);
        std::copy(v.begin(), v.end(), out.begin());
    } else {
        EXPECT_EQ(SDreaddata(sds, start.data(), nullptr, d, out.data()), 0);
    }
    SDendaccess(sds);
    SDend(sd);
    return out;
}

} // namespace

TEST(EosRealFiles, EveryDescriptionAgreesWithTheTruth)
{
    SKIP_WITHOUT_SAMPLES();
    int files = 0, checked = 0;
    for (const std::string &path : support::truth_samples()) {
        const json truth = support::truth_of(path);
        // Samples without HDF-EOS2 structure metadata have nothing to compare. The count of files
        // at the end makes sure that this doesn't skip the ones that have it.
        if (truth["struct_metadata"].empty())
            continue;
        SCOPED_TRACE(path);
        ++files;
        const hu::eos_description d = hu::eos_describe(path);
        // Builds the list as swaths, then grids, then points, and compares it in order with the
        // truth. A name in the wrong kind of object fails, and so does a changed order.
        std::vector<std::pair<std::string, std::string>> named;
        for (const hu::eos_swath &s : d.swaths)
            named.emplace_back("SwathName", s.name);
        for (const hu::eos_grid &g : d.grids)
            named.emplace_back("GridName", g.name);
        for (const hu::eos_point &p : d.points)
            named.emplace_back("PointName", p.name);
        std::vector<std::pair<std::string, std::string>> want;
        for (const json &s : truth["struct_metadata"])
            for (const json &n : s["structures"])
                want.emplace_back(n[0], n[1]);
        EXPECT_EQ(named, want);
        // Every field held as a dataset has the truth's sizes and type.
        std::map<std::string, json> datasets;
        // Datasets are looked up by name alone, so if a file holds two of the same name, the later
        // one in the truth is used.
        for (const json &ds : truth["datasets"])
            datasets[ds["name"]] = ds;
        auto compare = [&](const hu::eos_field &f) {
            EXPECT_FALSE(f.problem) << f.name << ": " << *f.problem;
            auto it = datasets.find(f.name);
            if (it == datasets.end())
                return; // a one-dimensional swath field, kept as a Vdata
            EXPECT_EQ(json(f.sizes), it->second["dims"]) << f.name;
            std::string type = it->second["type"];
            // The truth's type names are lower-cased to meet the library's, which get the prefix
            // "dfnt_" for the comparison. The character is taken as unsigned because tolower is
            // undefined for negative values.
            std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_EQ("dfnt_" + hu::type_name(f.number_type), type) << f.name;
            ++checked;
        };
        for (const hu::eos_swath &s : d.swaths) {
            EXPECT_FALSE(s.problem);
            for (const hu::eos_dimension_map &m : s.dimension_maps)
                EXPECT_FALSE(m.problem);
            for (const auto *fields : {&s.geo_fields, &s.data_fields})
                for (const hu::eos_field &f : *fields)
                    compare(f);
        }
        for (const hu::eos_grid &g : d.grids) {
            EXPECT_FALSE(g.problem);
            for (const hu::eos_field &f : g.data_fields)
                compare(f);
        }
    }
    EXPECT_EQ(files, 5);
    // Fields that have no dataset are left out of the comparison, so this lower limit shows that
    // enough of them were really compared.
    EXPECT_GT(checked, 100);
}

TEST(EosRealFiles, Mod05TiePointsAreExactAndOneKmNeighboursOneToThreeKmApart)
{
    SKIP_WITHOUT_SAMPLES();
    const std::string path = sample(mod05);
    const int32 rows = 2030, cols = 1354;
    const hu::eos_geolocation g = whole(path, "Water_Vapor_Near_Infrared", {rows, cols});
    std::vector<int32> dims;
    const std::vector<double> lat = raw_doubles(path, "Latitude", &dims);
    const std::vector<double> lon = raw_doubles(path, "Longitude", &dims);
    ASSERT_EQ(dims, (std::vector<int32>{406, 270}));
    // Offset 2, increment 5: data (2 + 5i, 2 + 5j) is tie (i, j).
    for (int32 i = 0; i < 406; ++i)
        for (int32 j = 0; j < 270; ++j) {
            // The last tie point, (405, 269), lands on row 2027 and column 1347. The rows and
            // columns after it, up to 2029 and 1353, have no tie point beyond them, and the
            // distance checks below cover these as well.
            const std::size_t d = static_cast<std::size_t>((2 + 5 * i) * cols + 2 + 5 * j), t = static_cast<std::size_t>(i * 270 + j);
            ASSERT_EQ(g.lat[d], lat[t]) << i << "," << j;
            ASSERT_EQ(g.lon[d], lon[t]) << i << "," << j;
        }
    // MODIS pixels grow to about 5 km across at the ends of a scan, where
    // neighbouring scans also overlap (the bow-tie): the 0.5 to 3 km holds
    // over the 1000 columns of the middle, which hold the granule's
    // crossings of 180 degrees; the ends stay under 5 km.
    int crossings = 0;
    for (int32 r = 0; r < rows; ++r)
        for (int32 c = 0; c < cols; ++c) {
            const std::size_t i = static_cast<std::size_t>(r * cols + c);
            ASSERT_FALSE(std::isnan(g.lat[i]) || std::isnan(g.lon[i])) << r << "," << c;
            const bool middle = c >= 200 && c < 1200;
            for (std::size_t next : {i + 1, i + static_cast<std::size_t>(cols)}) {
                // Leaves out pairs that aren't neighbours: the value after the last column is the
                // start of the next row, and below the last row there is nothing to read.
                if ((next == i + 1 && c + 1 == cols) || (next != i + 1 && r + 1 == rows))
                    continue;
                const double km = eosfix::distance_km(g.lat[i], g.lon[i], g.lat[next], g.lon[next]);
                if (middle) {
                    ASSERT_GE(km, 0.5) << r << "," << c;
                    ASSERT_LE(km, 3.0) << r << "," << c;
                } else {
                    ASSERT_LE(km, 5.0) << r << "," << c;
                }
                // Opposite signs beyond 170 degrees mark a pair that lies across the antimeridian.
                // Such pairs have passed the distance limits above, so a crossing interpolated the
                // wrong way round the globe would have failed already.
                if (middle && std::fabs(g.lon[i]) > 170 && g.lon[i] * g.lon[next] < 0)
                    ++crossings;
            }
        }
    EXPECT_GT(crossings, 500) << "pairs across the antimeridian";
}

// MODIS 1 km positions from 5 km tie points, scan by scan, against the
// interpolation Debian's python3-geotiepoints gives (satpy's own): within
// a few metres as a rule and 50 m nearly everywhere, where interpolating
// across scans is kilometres off at the swath edges.
TEST(EosRealFiles, Mod05OneKmPositionsScanByScanAgreeWithGeotiepoints)
{
    SKIP_WITHOUT_SAMPLES();
    const std::string path = sample(mod05);
    const std::vector<int32> sizes = {2030, 1354}, none = {0, 0};
    support::temp_dir dir;
    // The same field is located in three ways: with the scan length from the file, with 10 rows
    // given by the caller, and without scans. The name of each way is also the name of its output
    // file, by which the results are looked up later.
    struct {
        const char *name;
        hu::eos_scans scans;
    } ways[] = {{"file", hu::eos_scans::from_file()}, {"ten", hu::eos_scans::of(10)}, {"none", hu::eos_scans::none()}};
    std::vector<std::string> args = {path};
    for (const auto &w : ways) {
        const hu::eos_geolocation g = hu::eos_geolocate(path, "Water_Vapor_Near_Infrared", none, sizes, "", w.scans);
        // Writes the raw bytes of all latitudes followed by all longitudes, as native doubles
        // without a header. The script that reads them has to know this layout and the 2030 x 1354
        // size. Binary mode keeps the bytes from being translated.
        std::string bytes(reinterpret_cast<const char *>(g.lat.data()), g.lat.size() * sizeof(double));
        bytes.append(reinterpret_cast<const char *>(g.lon.data()), g.lon.size() * sizeof(double));
        args.push_back(dir.file(w.name));
        std::ofstream(args.back(), std::ios::binary) << bytes;
    }
    const std::string out = support::python_output("tests/geotiepoints_distances.py", args);
    if (out.empty())
        GTEST_SKIP() << "Debian's python3 was not found when the tests were configured";
    const json d = json::parse(out);
    if (d.contains("missing"))
        GTEST_SKIP() << "python3-geotiepoints or pyhdf is missing: " << d["missing"].get<std::string>();
    // The scan length read from the file and the one given by hand are held to the same limits.
    // The figures are metres, with the maximum left looser than the 99th percentile for the few
    // pixels that differ most.
    for (const char *w : {"file", "ten"}) {
        const json &m = d[dir.file(w)];
        SCOPED_TRACE(std::string(w) + ": " + m.dump());
        EXPECT_LT(m["median"].get<double>(), 5.0);
        EXPECT_LT(m["p99"].get<double>(), 50.0);
        EXPECT_LT(m["max"].get<double>(), 500.0);
    }
    // Without scans the rows blend across scan boundaries, as before.
    const json &across = d[dir.file("none")];
    EXPECT_GT(across["p99"].get<double>(), 1000.0) << across.dump();
}

TEST(EosRealFiles, GeolocationAtTheDataResolutionIsTheStoredOne)
{
    SKIP_WITHOUT_SAMPLES();
    // The fields differ in where a dimension without geolocation stands: none, in front, or last
    // as in the AIRS field with its 15 values at each position.
    struct {
        const char *file, *field;
        std::vector<int32> sizes;
    } cases[] = {
        {"MOD04_L2.A2015021.0020.051.NRT.hdf", "Optical_Depth_Land_And_Ocean", {203, 135}},
        {"MOD04_L2.A2015021.0020.051.NRT.hdf", "Corrected_Optical_Depth_Land", {3, 203, 135}},
        {"AIRS.2015.08.03.001.L1B.AMSU_Rad.v5.0.14.0.R15214205337.hdf", "brightness_temp", {45, 30, 15}},
        {mod05, "Solar_Zenith", {406, 270}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.field);
        const std::string path = sample(c.file);
        const hu::eos_geolocation g = whole(path, c.field, c.sizes);
        std::vector<int32> dims;
        const std::vector<double> lat = raw_doubles(path, "Latitude", &dims);
        const std::vector<double> lon = raw_doubles(path, "Longitude", &dims);
        // Dimensions that no geolocation dimension maps to repeat it.
        const std::size_t plane = lat.size();
        // Tells a leading additional dimension from a trailing one by comparing the first size
        // with the rows of Latitude: 3 against 203 is leading, 45 against 45 is not.
        const bool first_extra = c.sizes.size() == 3 && c.sizes[0] != dims[0];
        for (std::size_t e = 0; e < g.lat.size(); ++e) {
            // Maps an element to its stored position. A leading dimension repeats whole planes, so
            // the index is taken modulo the plane: element 27405 of the 3 x 203 x 135 field is
            // position 0 again. A trailing dimension repeats each position in a row, so the index
            // is divided: with 15 values, element 16 belongs to position 1.
            const std::size_t t = first_extra ? e % plane : c.sizes.size() == 3 ? e / static_cast<std::size_t>(c.sizes[2]) : e;
            ASSERT_EQ(g.lat[e], lat[t]) << e;
            ASSERT_EQ(g.lon[e], lon[t]) << e;
        }
    }
}

TEST(EosRealFiles, TestModisTileFollowsTheSinusoidalFormula)
{
    SKIP_WITHOUT_SAMPLES();
    const std::string path = sample("test_modis.hdf");
    const hu::eos_description d = hu::eos_describe(path);
    ASSERT_EQ(d.grids.size(), 1u);
    const hu::eos_grid &grid = d.grids[0];
    EXPECT_EQ(grid.projection.name, "GCTP_SNSOID");
    EXPECT_EQ(field(grid.data_fields, "Fpar_1km").fill, 255.0) << "the dataset's own _FillValue";
    // A strip of 20 rows across the middle of the tile at its full width of 1200 columns. As it
    // starts at row 590, it also checks that the start is added to the row before the position is
    // computed.
    const std::vector<int32> start = {590, 0}, count = {20, 1200};
    const hu::eos_geolocation g = hu::eos_geolocate(path, "Fpar_1km", start, count);
    const double r = grid.projection.parameters[0];
    const double w = (grid.lower_right[0] - grid.upper_left[0]) / 1200, h = (grid.upper_left[1] - grid.lower_right[1]) / 1200;
    for (int32 i = 0; i < count[0]; ++i)
        for (int32 j = 0; j < count[1]; ++j) {
            const std::size_t k = static_cast<std::size_t>(i * count[1] + j);
            // Centre of the pixel in metres. Rows run downwards from the upper edge, so y falls as
            // the row grows; the first row of the strip is 590.5 pixels below that edge.
            const double y = grid.upper_left[1] - (start[0] + i + 0.5) * h, x = grid.upper_left[0] + (j + 0.5) * w;
            const double la = y / r * 180 / M_PI;
            const double lo = x / (r * std::cos(la * M_PI / 180)) * 180 / M_PI;
            // On the tile's own radius, 6371007.181 m.
            ASSERT_NEAR(g.lat[k], la, 1e-9);
            ASSERT_NEAR(std::remainder(g.lon[k] - lo, 360.0), 0, 1e-9) << i << "," << j;
        }
}

TEST(EosRealFiles, TestModisTileIsWhereGdalPutsIt)
{
    SKIP_WITHOUT_SAMPLES();
    const std::string path = sample("test_modis.hdf");
    // GDAL's own reading of the grid: the centres of four pixels through
    // its geotransform and coordinate system, to longitude and latitude on
    // the tile's sphere.
    const std::string dataset = "HDF4_EOS:EOS_GRID:\"" + path + "\":MOD_Grid_MOD15A2:Fpar_1km";
    // Three corners of the tile and a pixel near its centre, as row and column.
    const std::vector<std::pair<int32, int32>> pixels = {{0, 0}, {0, 1199}, {1199, 0}, {600, 600}};
    std::string input;
    // gdaltransform reads x before y, so the column comes first, and the added 0.5 moves from the
    // pixel's corner to its centre. Row 0, column 1199 becomes "1199.5 0.5".
    for (auto [r, c] : pixels)
        input += std::to_string(c + 0.5) + " " + std::to_string(r + 0.5) + "\n";
    // The coordinates go in on standard input, one pair to a line. Error output is discarded, so a
    // missing tool and a GDAL that can't open the file look the same here: there is nothing to
    // read.
    const std::string cmd = "printf '" + input + "' | gdaltransform -output_xy -t_srs '+proj=longlat +R=6371007.181 "
                            "+no_defs' '" + dataset + "' 2>/dev/null";
    std::string out;
    if (std::FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p); // absent, gdaltransform prints nothing
    }
    std::istringstream gdal(out);
    for (auto [r, c] : pixels) {
        double lon = 0, lat = 0;
        // A failed extraction means that GDAL gave no answer for this pixel, and the test is
        // skipped and not failed.
        if (!(gdal >> lon >> lat))
            GTEST_SKIP() << "GDAL's gdaltransform (gdal-bin) with HDF4 support is not there";
        // Each pixel is requested by itself, so this also tries single-pixel reads in the corners
        // of a large grid.
        const hu::eos_geolocation g = hu::eos_geolocate(path, "Fpar_1km", {r, c}, {1, 1});
        EXPECT_NEAR(g.lat[0], lat, 1e-9) << r << "," << c;
        EXPECT_NEAR(std::remainder(g.lon[0] - lon, 360.0), 0, 1e-9) << r << "," << c;
    }
}

TEST(EosRealFiles, PointFileLevelsAndFields)
{
    SKIP_WITHOUT_SAMPLES();
    const hu::eos_description d = hu::eos_describe(sample("PointFile.hdf"));
    ASSERT_EQ(d.points.size(), 3u);
    const hu::eos_point &p = d.points[0];
    EXPECT_EQ(p.name, "Simple Point");
    ASSERT_EQ(p.levels.size(), 1u);
    EXPECT_EQ(p.levels[0].name, "Sensor");
    EXPECT_EQ(p.levels[0].records, 15);
    ASSERT_EQ(p.levels[0].fields.size(), 3u);
    // The numbers are values per record: one time, four concentrations and four for the species.
    // The number of records, 15, belongs to the level and isn't part of a field's sizes.
    const std::vector<std::pair<std::string, int32>> want = {{"Time", 1}, {"Concentration", 4}, {"Species", 4}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(p.levels[0].fields[i].name, want[i].first);
        EXPECT_EQ(p.levels[0].fields[i].sizes, std::vector<int32>{want[i].second});
    }
    // A point without levels is still listed, with an empty list.
    EXPECT_TRUE(d.points[1].levels.empty());
}
