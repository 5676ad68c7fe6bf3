/*
 * Writes small HDF-EOS2 files whose contents can be computed by hand: swaths along a great circle
 * or from a simulated scanner, grids in four projections and one point table. The writers open a
 * path for adding, so several objects can share one file, as write_everything does. Swath, grid
 * and point are each defined, detached, attached again and only then filled. A running ok flag
 * skips the steps after a failure while detach and close still happen. Further functions read,
 * edit or cut the structure metadata of a finished file, and distance_km measures on the sphere
 * that the great circle tracks use.
 */
#include "eos_fixtures.h"

// HdfEosDef.h uses HDF4's types without including HDF4 itself.
#include <mfhdf.h>
#include <HdfEosDef.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace eosfix {

namespace {

constexpr double pi = 3.14159265358979323846;
// Shared by great_circle and distance_km, so a spacing given in km measures the same number of km
// along the middle of the track.
constexpr double radius_km = 6371.0;
constexpr int32 fail = -1;

// Turns degrees into a vector of length 1 from the Earth's centre: latitude 0, longitude 90 gives
// (0, 1, 0).
void unit(double lat, double lon, double out[3])
{
    const double p = lat * pi / 180, l = lon * pi / 180;
    out[0] = std::cos(p) * std::cos(l);
    out[1] = std::cos(p) * std::sin(l);
    out[2] = std::sin(p);
}

// The vector must not be zero, or the division yields NaN.
void normalise(double v[3])
{
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i)
        v[i] /= n;
}

// out must not be a or b: out[0] is stored before a[0] and b[0] are read for the other components.
void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// True for whatever stat can reach, a directory included; a failing stat counts as not there.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Opens `path` for adding objects: created when it is not there.
int32 open_for(int32 (*open)(char *, intn), const std::string &path)
{
    // DFACC_CREATE would replace an existing file and lose the objects written earlier, so it is
    // used only for a new path.
    return open(const_cast<char *>(path.c_str()), exists(path) ? DFACC_RDWR : DFACC_CREATE);
}

// Gives SWopen the plain function type that open_for takes.
int32 sw_open(char *path, intn access) { return SWopen(path, access); }

} // namespace

// u is the angle travelled along the circle from e1 towards e2, v the angle away from it towards
// e3. At (c0, c1) both are zero and the result is e1 itself. Using atan2 with hypot for the
// latitude keeps it accurate near the poles, where asin would lose digits.
void track::at(double g0, double g1, double *lat, double *lon) const
{
    const double u = (g0 - c0) * du, v = (g1 - c1) * dv;
    double p[3];
    for (int i = 0; i < 3; ++i)
        p[i] = std::cos(v) * (std::cos(u) * e1[i] + std::sin(u) * e2[i]) + std::sin(v) * e3[i];
    *lat = std::atan2(p[2], std::hypot(p[0], p[1])) * 180 / pi;
    *lon = std::atan2(p[1], p[0]) * 180 / pi;
}

// Builds three perpendicular axes: e1 points midway between the two places, e3 is the normal of
// the circle through them, and e2 points along it from a towards b. The places must be neither
// equal nor opposite, since the cross product would then vanish. Index (c0, c1) falls on the
// midpoint.
track great_circle(double lat_a, double lon_a, double lat_b, double lon_b, double along_km, double across_km,
                   double c0, double c1)
{
    track t{};
    double a[3], b[3];
    unit(lat_a, lon_a, a);
    unit(lat_b, lon_b, b);
    for (int i = 0; i < 3; ++i)
        t.e1[i] = a[i] + b[i];
    normalise(t.e1);
    cross(a, b, t.e3);
    normalise(t.e3);
    cross(t.e3, t.e1, t.e2);
    t.c0 = c0;
    t.c1 = c1;
    // A distance over the radius is an angle in radians: 20 km gives about 0.00314 for each step.
    t.du = along_km / radius_km;
    t.dv = across_km / radius_km;
    return t;
}

// The midpoint of 170 and -170 lies on longitude 180 and gets track index 4.5, so tracks 4 and 5
// fall on opposite sides of the antimeridian.
swath_spec antimeridian_swath()
{
    swath_spec s;
    s.name = "antimeridian";
    s.path = great_circle(80, 170, 80, -170, 20, 15, 4.5, 3.5);
    return s;
}

// Two points at latitude 85 on opposite meridians have the pole as their midpoint. Neither 4.4 nor
// 3.5 is a whole index, so no stored geolocation sample sits on the pole itself.
swath_spec polar_swath()
{
    swath_spec s;
    s.name = "polar";
    // Data row 24 (geolocation index 4.4) and column 15 (3.5) lie on the pole.
    s.path = great_circle(85, 0, 85, 180, 20, 15, 4.4, 3.5);
    return s;
}

std::vector<grid_spec> grids_in_four_projections()
{
    std::vector<grid_spec> out;
    grid_spec geo;
    geo.name = "geographic";
    geo.projection = GCTP_GEO;
    // Geographic corners are packed degrees, minutes and seconds, so -10 degrees becomes
    // -10000000. The other three grids give their corners in metres.
    geo.upper_left[0] = EHconvAng(-10.0, HDFE_DEG_DMS);
    geo.upper_left[1] = EHconvAng(50.0, HDFE_DEG_DMS);
    geo.lower_right[0] = EHconvAng(-4.0, HDFE_DEG_DMS);
    geo.lower_right[1] = EHconvAng(45.0, HDFE_DEG_DMS);
    out.push_back(geo);

    grid_spec utm;
    utm.name = "utm33";
    utm.projection = GCTP_UTM;
    utm.zone = 33;
    utm.sphere = 12; // WGS 84
    // Zone 33 has its central meridian, 15 degrees east, at easting 500000, so this grid starts
    // 100 km west of it.
    utm.upper_left[0] = 400000;
    utm.upper_left[1] = 5600000;
    utm.lower_right[0] = 406000;
    utm.lower_right[1] = 5595000;
    out.push_back(utm);

    grid_spec ps;
    ps.name = "north_polar";
    ps.projection = GCTP_PS;
    ps.sphere = 12;
    ps.parameters[4] = EHconvAng(-45.0, HDFE_DEG_DMS); // longitude below the pole
    ps.parameters[5] = EHconvAng(70.0, HDFE_DEG_DMS);  // latitude of true scale
    // The projection has the pole at (0, 0), which is inside these corners. This grid alone sets
    // its own origin and registration; the others keep those of grid_spec.
    ps.upper_left[0] = -3000000;
    ps.upper_left[1] = 3000000;
    ps.lower_right[0] = 3000000;
    ps.lower_right[1] = -2000000;
    ps.origin = HDFE_GD_LL;
    ps.registration = HDFE_CORNER;
    out.push_back(ps);

    grid_spec sin;
    sin.name = "sinusoidal";
    sin.projection = GCTP_SNSOID;
    // A negative sphere code makes GCTP take the radius from the first parameter instead of its
    // own table.
    sin.sphere = -1;
    sin.parameters[0] = 6371007.181;
    // The left edge is pi times the radius, longitude -180 at the equator, and the grid is a
    // square of 1111950.52 m, one eighteenth of that. Parallels shrink away from the equator, so
    // the upper left corner lies off the globe and has no latitude or longitude.
    sin.upper_left[0] = -20015109.354;
    sin.upper_left[1] = 1111950.519667;
    sin.lower_right[0] = -18903158.834333;
    sin.lower_right[1] = 0;
    out.push_back(sin);
    return out;
}

// Adds one swath to the file. Returns true only if every step and the final close succeeded.
bool write_swath(const std::string &path, const swath_spec &s)
{
    int32 file = open_for(sw_open, path);
    if (file == fail)
        return false;
    bool ok = true;
    int32 sw = SWcreate(file, s.name.c_str());
    ok = ok && sw != fail;
    ok = ok && SWdefdim(sw, "GeoTrack", s.geo_track) == 0 && SWdefdim(sw, "GeoXtrack", s.geo_xtrack) == 0;
    ok = ok && SWdefdim(sw, "DataTrack", s.data_track()) == 0 && SWdefdim(sw, "DataXtrack", s.data_xtrack()) == 0;
    ok = ok && SWdefdim(sw, "Band", 3) == 0;
    // Both branches describe the same relation along the track, offset + step x i. With offset 2
    // and step 5 the index list would be 2, 7, 12 and so on.
    if (s.index_map_track) {
        std::vector<int32> index;
        for (int32 i = 0; i < s.geo_track; ++i)
            index.push_back(s.offset_track + s.step_track * i);
        ok = ok && SWdefidxmap(sw, "GeoTrack", "DataTrack", index.data()) == 0;
    } else {
        ok = ok && SWdefdimmap(sw, "GeoTrack", "DataTrack", s.offset_track, s.step_track) == 0;
    }
    ok = ok && SWdefdimmap(sw, "GeoXtrack", "DataXtrack", s.offset_xtrack, s.step_xtrack) == 0;
    ok = ok && SWdefgeofield(sw, "Latitude", "GeoTrack,GeoXtrack", DFNT_FLOAT32, HDFE_NOMERGE) == 0;
    ok = ok && SWdefgeofield(sw, "Longitude", "GeoTrack,GeoXtrack", DFNT_FLOAT32, HDFE_NOMERGE) == 0;
    // The data fields differ in layout: temp is track by cross-track, bands has a leading
    // dimension, swapped reverses the two, coarse lies on the geolocation grid and scan has one
    // dimension.
    ok = ok && SWdefdatafield(sw, "temp", "DataTrack,DataXtrack", DFNT_INT16, HDFE_NOMERGE) == 0;
    ok = ok && SWdefdatafield(sw, "bands", "Band,DataTrack,DataXtrack", DFNT_INT16, HDFE_NOMERGE) == 0;
    ok = ok && SWdefdatafield(sw, "swapped", "DataXtrack,DataTrack", DFNT_INT16, HDFE_NOMERGE) == 0;
    ok = ok && SWdefdatafield(sw, "coarse", "GeoTrack,GeoXtrack", DFNT_FLOAT32, HDFE_NOMERGE) == 0;
    ok = ok && SWdefdatafield(sw, "scan", "GeoTrack", DFNT_FLOAT64, HDFE_NOMERGE) == 0;
    if (sw != fail)
        SWdetach(sw);
    // Definitions take effect through the detach above; fields are written after attaching again.
    // When something failed, sw becomes fail, so the swath is not detached twice.
    sw = ok ? SWattach(file, s.name.c_str()) : fail;
    ok = ok && sw != fail;
    if (ok) {
        std::vector<float32> lat, lon;
        for (int32 i = 0; i < s.geo_track; ++i)
            for (int32 j = 0; j < s.geo_xtrack; ++j) {
                double la, lo;
                s.path.at(i, j, &la, &lo);
                lat.push_back(static_cast<float32>(la));
                lon.push_back(static_cast<float32>(lo));
            }
        // One start array of three zeros serves fields of one, two and three dimensions.
        int32 start[3] = {0, 0, 0}, geo[2] = {s.geo_track, s.geo_xtrack};
        ok = ok && SWwritefield(sw, "Latitude", start, nullptr, geo, lat.data()) == 0;
        ok = ok && SWwritefield(sw, "Longitude", start, nullptr, geo, lon.data()) == 0;
        ok = ok && SWwritefield(sw, "coarse", start, nullptr, geo, lat.data()) == 0;
        std::vector<int16> temp, swapped;
        // The value names its own place: row 24, column 15 holds 2415. This reads back uniquely
        // only below 100 columns, and int16 ends at 32767.
        for (int32 r = 0; r < s.data_track(); ++r)
            for (int32 c = 0; c < s.data_xtrack(); ++c)
                temp.push_back(static_cast<int16>(100 * r + c));
        // Columns run in the outer loop here, so swapped[c][r] equals temp[r][c].
        for (int32 c = 0; c < s.data_xtrack(); ++c)
            for (int32 r = 0; r < s.data_track(); ++r)
                swapped.push_back(static_cast<int16>(100 * r + c));
        int32 data[2] = {s.data_track(), s.data_xtrack()}, flipped[2] = {s.data_xtrack(), s.data_track()};
        int32 cube[3] = {3, s.data_track(), s.data_xtrack()};
        std::vector<int16> bands(temp);
        bands.insert(bands.end(), temp.begin(), temp.end());
        bands.insert(bands.end(), temp.begin(), temp.end());
        int16 fill = -999;
        ok = ok && SWsetfillvalue(sw, "temp", &fill) == 0;
        ok = ok && SWwritefield(sw, "temp", start, nullptr, data, temp.data()) == 0;
        ok = ok && SWwritefield(sw, "swapped", start, nullptr, flipped, swapped.data()) == 0;
        ok = ok && SWwritefield(sw, "bands", start, nullptr, cube, bands.data()) == 0;
        std::vector<float64> scan(static_cast<std::size_t>(s.geo_track), 1.5);
        int32 one[1] = {s.geo_track};
        ok = ok && SWwritefield(sw, "scan", start, nullptr, one, scan.data()) == 0;
    }
    if (sw != fail)
        SWdetach(sw);
    // SWclose stands first so that the file is closed even when ok is already false.
    return SWclose(file) == 0 && ok;
}

// Models a satellite 705 km up that stays put for a whole scan. Each pixel's view line is followed
// down to the sphere, and the point where it lands gives latitude and longitude.
void scanner_spec::position(int32 row, int32 col, double *lat_out, double *lon_out, double *zenith_out) const
{
    constexpr double earth = 6371.0, height = 705.0, r = pi / 180;
    auto cross = [](const double *a, const double *b, double *o) {
        o[0] = a[1] * b[2] - a[2] * b[1];
        o[1] = a[2] * b[0] - a[0] * b[2];
        o[2] = a[0] * b[1] - a[1] * b[0];
    };
    // The first nadir point, the track's direction there, and the scan's
    // nadir point 10 km further on for each scan.
    const double n0[3] = {std::cos(lat * r) * std::cos(lon * r), std::cos(lat * r) * std::sin(lon * r), std::sin(lat * r)};
    const double east[3] = {-std::sin(lon * r), std::cos(lon * r), 0};
    const double north[3] = {-std::sin(lat * r) * std::cos(lon * r), -std::sin(lat * r) * std::sin(lon * r), std::cos(lat * r)};
    double t0[3], n[3], t[3], across[3];
    for (int k = 0; k < 3; ++k)
        t0[k] = std::cos(heading * r) * north[k] + std::sin(heading * r) * east[k];
    // The integer division gives all rows of a scan the same satellite position. With 10 rows a
    // scan, row 27 is in scan 2, 20 km along the track, as detector 7.
    const double a = (row / rows_a_scan) * 10.0 / earth;
    // Turns the nadir direction and the direction of travel by the same angle, so they stay
    // perpendicular and of length 1.
    for (int k = 0; k < 3; ++k) {
        n[k] = std::cos(a) * n0[k] + std::sin(a) * t0[k];
        t[k] = -std::sin(a) * n0[k] + std::cos(a) * t0[k];
    }
    // Points to the right of the direction of travel, so higher columns lie to the right.
    cross(t, n, across);
    // Detector and column view angles: 1 km at nadir each.
    const double beta = (row % rows_a_scan - 4.5) / height, phi = (col - (columns - 1) / 2.0) / height;
    double u[3], p[3];
    for (int k = 0; k < 3; ++k)
        u[k] = std::cos(beta) * std::sin(phi) * across[k] + std::sin(beta) * t[k] - std::cos(beta) * std::cos(phi) * n[k];
    const double sat = earth + height, b = sat * std::cos(beta) * std::cos(phi);
    // Of the two points where the line meets the sphere, the smaller root is the near one.
    // Straight down, b is 7076 and tau 7076 - 6371 = 705. A view angle beyond the horizon would
    // make the root's argument negative and the result NaN.
    const double tau = b - std::sqrt(b * b - (sat * sat - earth * earth));
    for (int k = 0; k < 3; ++k)
        p[k] = sat * n[k] + tau * u[k];
    const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    *lat_out = std::asin(p[2] / len) / r;
    *lon_out = std::atan2(p[1], p[0]) / r;
    if (zenith_out != nullptr) // between the local vertical and the way back to the satellite
        *zenith_out = std::acos(-(p[0] * u[0] + p[1] * u[1] + p[2] * u[2]) / len) / r;
}

bool write_scanner(const std::string &path, const scanner_spec &s)
{
    int32 file = open_for(sw_open, path);
    if (file == fail)
        return false;
    // Two tie rows for each scan, five rows apart; s.columns must exceed 1347, the data column of
    // the last tie point.
    const int32 tie_rows = 2 * s.scans, tie_cols = 270;
    bool ok = true;
    int32 sw = SWcreate(file, s.name.c_str());
    ok = ok && sw != fail;
    ok = ok && SWdefdim(sw, "Track_5km", tie_rows) == 0 && SWdefdim(sw, "Xtrack_5km", tie_cols) == 0;
    ok = ok && SWdefdim(sw, "Track_1km", s.rows()) == 0 && SWdefdim(sw, "Xtrack_1km", s.columns) == 0;
    ok = ok && SWdefdimmap(sw, "Track_5km", "Track_1km", 2, 5) == 0 && SWdefdimmap(sw, "Xtrack_5km", "Xtrack_1km", 2, 5) == 0;
    ok = ok && SWdefgeofield(sw, "Latitude", "Track_5km,Xtrack_5km", DFNT_FLOAT32, HDFE_NOMERGE) == 0;
    ok = ok && SWdefgeofield(sw, "Longitude", "Track_5km,Xtrack_5km", DFNT_FLOAT32, HDFE_NOMERGE) == 0;
    // A swath without the zenith field counts as success here and at the write below.
    ok = ok && (!s.zenith || SWdefdatafield(sw, "Sensor_Zenith", "Track_5km,Xtrack_5km", DFNT_INT16, HDFE_NOMERGE) == 0);
    ok = ok && SWdefdatafield(sw, "temp", "Track_1km,Xtrack_1km", DFNT_INT16, HDFE_NOMERGE) == 0;
    if (sw != fail)
        SWdetach(sw);
    sw = ok ? SWattach(file, s.name.c_str()) : fail;
    ok = ok && sw != fail;
    if (ok) {
        std::vector<float32> lat, lon;
        std::vector<int16> zenith;
        for (int32 i = 0; i < tie_rows; ++i)
            for (int32 j = 0; j < tie_cols; ++j) {
                double la, lo, z;
                // Data row of tie row i: with 10 rows a scan, i = 3 gives 10 + 2 + 5 = 17, just
                // what the dimension map's 2 + 5 x 3 says. With another scan height the two would
                // disagree.
                s.position(i / 2 * s.rows_a_scan + 2 + 5 * (i % 2), 2 + 5 * j, &la, &lo, &z);
                lat.push_back(static_cast<float32>(la));
                lon.push_back(static_cast<float32>(lo));
                // Hundredths of a degree, so 45.67 is stored as 4567; the scale_factor of 0.01 set
                // below undoes it.
                zenith.push_back(static_cast<int16>(std::lround(z * 100)));
            }
        int32 start[2] = {0, 0}, geo[2] = {tie_rows, tie_cols}, data[2] = {s.rows(), s.columns};
        ok = ok && SWwritefield(sw, "Latitude", start, nullptr, geo, lat.data()) == 0;
        ok = ok && SWwritefield(sw, "Longitude", start, nullptr, geo, lon.data()) == 0;
        ok = ok && (!s.zenith || SWwritefield(sw, "Sensor_Zenith", start, nullptr, geo, zenith.data()) == 0);
        std::vector<int16> temp(static_cast<std::size_t>(s.rows() * s.columns), 7);
        ok = ok && SWwritefield(sw, "temp", start, nullptr, data, temp.data()) == 0;
        int32 scans = s.scans;
        if (s.scans_written == scanner_spec::swath_attribute)
            ok = ok && SWwriteattr(sw, "Number_of_Instrument_Scans", DFNT_INT32, 1, &scans) == 0;
    }
    if (sw != fail)
        SWdetach(sw);
    ok = SWclose(file) == 0 && ok;
    // The calibration and the file's attribute, as MODIS writes them: SD attributes.
    int32 sd = ok ? SDstart(path.c_str(), DFACC_WRITE) : fail;
    ok = ok && sd != fail;
    if (ok && s.zenith) {
        // The lookup finds the first dataset of that name, so the file should hold no earlier
        // Sensor_Zenith.
        int32 sds = SDselect(sd, SDnametoindex(sd, "Sensor_Zenith"));
        float64 scale = 0.01, offset = 0;
        ok = sds != fail && SDsetattr(sds, "scale_factor", DFNT_FLOAT64, 1, &scale) == 0 &&
             SDsetattr(sds, "add_offset", DFNT_FLOAT64, 1, &offset) == 0;
        if (sds != fail)
            SDendaccess(sds);
    }
    int32 scans = s.scans;
    if (ok && s.scans_written == scanner_spec::file_attribute)
        ok = SDsetattr(sd, "Number_of_Instrument_Scans", DFNT_INT32, 1, &scans) == 0;
    if (sd != fail)
        ok = SDend(sd) == 0 && ok;
    return ok;
}

// Follows the same define, detach, attach and write order as the swath writer.
bool write_grid(const std::string &path, const grid_spec &g)
{
    int32 file = open_for(GDopen, path);
    if (file == fail)
        return false;
    double ul[2] = {g.upper_left[0], g.upper_left[1]}, lr[2] = {g.lower_right[0], g.lower_right[1]};
    int32 gd = GDcreate(file, const_cast<char *>(g.name.c_str()), g.x_size, g.y_size, ul, lr);
    bool ok = gd != fail;
    float64 params[16] = {0};
    // Parameters that are not given stay zero; g.parameters may hold at most 16.
    for (std::size_t i = 0; i < g.parameters.size(); ++i)
        params[i] = g.parameters[i];
    ok = ok && GDdefproj(gd, g.projection, g.zone, g.sphere, params) == 0;
    ok = ok && GDdeforigin(gd, g.origin) == 0 && GDdefpixreg(gd, g.registration) == 0;
    ok = ok && GDdefdim(gd, "Layer", 2) == 0;
    ok = ok && GDdeffield(gd, "temp", "YDim,XDim", DFNT_UINT16, HDFE_NOMERGE) == 0;
    ok = ok && GDdeffield(gd, "layers", "Layer,YDim,XDim", DFNT_UINT8, HDFE_NOMERGE) == 0;
    if (gd != fail)
        GDdetach(gd);
    gd = ok ? GDattach(file, const_cast<char *>(g.name.c_str())) : fail;
    ok = ok && gd != fail;
    if (ok) {
        // Each cell holds y x x_size + x, its place in storage order, unique up to 65536 cells.
        // Only temp is filled; layers is just defined.
        std::vector<uint16> temp(static_cast<std::size_t>(g.x_size * g.y_size));
        for (std::size_t i = 0; i < temp.size(); ++i)
            temp[i] = static_cast<uint16>(i);
        int32 start[3] = {0, 0, 0}, edge[2] = {g.y_size, g.x_size};
        ok = GDwritefield(gd, "temp", start, nullptr, edge, temp.data()) == 0;
    }
    if (gd != fail)
        GDdetach(gd);
    return GDclose(file) == 0 && ok;
}

// Writes a point object with one level of five records, 20 bytes each.
bool write_point(const std::string &path)
{
    int32 file = open_for(PTopen, path);
    if (file == fail)
        return false;
    int32 pt = PTcreate(file, const_cast<char *>("stations"));
    int32 types[3] = {DFNT_FLOAT64, DFNT_FLOAT32, DFNT_CHAR8}, orders[3] = {1, 2, 4};
    bool ok = pt != fail &&
              PTdeflevel(pt, const_cast<char *>("obs"), const_cast<char *>("Time,Temp,Code"), types, orders) == 0;
    if (pt != fail)
        PTdetach(pt);
    pt = ok ? PTattach(file, const_cast<char *>("stations")) : fail;
    ok = ok && pt != fail;
    if (ok) {
        // Records packed field after field: 8 + 2 x 4 + 4 bytes.
        std::vector<unsigned char> records;
        for (int i = 0; i < 5; ++i) {
            float64 time = 1000.0 + i;
            float32 temp[2] = {static_cast<float32>(20 + i), static_cast<float32>(-i)};
            // Four characters without a closing NUL, as the order of 4 allows: record 2 is time
            // 1002, temperatures 22 and -2, code ST2X.
            char code[4] = {'S', 'T', static_cast<char>('0' + i), 'X'};
            const unsigned char *p = reinterpret_cast<const unsigned char *>(&time);
            records.insert(records.end(), p, p + 8);
            p = reinterpret_cast<const unsigned char *>(temp);
            records.insert(records.end(), p, p + 8);
            records.insert(records.end(), code, code + 4);
        }
        ok = PTwritelevel(pt, 0, 5, records.data()) == 0;
    }
    if (pt != fail)
        PTdetach(pt);
    return PTclose(file) == 0 && ok;
}

bool write_everything(const std::string &path)
{
    bool ok = write_swath(path, antimeridian_swath()) && write_swath(path, polar_swath());
    for (const grid_spec &g : grids_in_four_projections())
        ok = ok && write_grid(path, g);
    return ok && write_point(path);
}

// Returns the text up to its first NUL, dropping the padding behind it. An unreadable file and a
// missing attribute both give an empty string.
std::string structure_text(const std::string &path)
{
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    if (sd == fail)
        return std::string();
    int32 index = SDfindattr(sd, "StructMetadata.0");
    char name[H4_MAX_NC_NAME + 1];
    int32 type = 0, count = 0;
    std::string text;
    if (index != fail && SDattrinfo(sd, index, name, &type, &count) == 0) {
        text.assign(static_cast<std::size_t>(count), '\0');
        SDreadattr(sd, index, text.data());
        text = text.substr(0, text.find('\0'));
    }
    SDend(sd);
    return text;
}

namespace {

// Replaces the whole attribute, which then has exactly the length of text.
bool put_structure(const std::string &path, const std::string &text)
{
    int32 sd = SDstart(path.c_str(), DFACC_RDWR);
    if (sd == fail)
        return false;
    bool ok = SDsetattr(sd, "StructMetadata.0", DFNT_CHAR8, static_cast<int32>(text.size()), text.data()) == 0;
    return SDend(sd) == 0 && ok;
}

} // namespace

// Changes only the first occurrence of from; when there is none, the file stays untouched and the
// result is false.
bool edit_structure(const std::string &path, const std::string &from, const std::string &to)
{
    std::string text = structure_text(path);
    std::size_t at = text.find(from);
    if (at == std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    return put_structure(path, text);
}

// Drops cut_at itself and everything after it.
bool cut_structure(const std::string &path, const std::string &cut_at)
{
    std::string text = structure_text(path);
    std::size_t at = text.find(cut_at);
    if (at == std::string::npos)
        return false;
    return put_structure(path, text.substr(0, at));
}

// The haversine formula needs no care at the antimeridian: from 179 to -179 the squared sine is
// that of a 2 degree step. The min keeps rounding from pushing asin's argument above 1 for
// opposite points.
double distance_km(double lat1, double lon1, double lat2, double lon2)
{
    const double r = pi / 180;
    const double a = std::sin((lat2 - lat1) * r / 2), b = std::sin((lon2 - lon1) * r / 2);
    const double h = a * a + std::cos(lat1 * r) * std::cos(lat2 * r) * b * b;
    return 2 * radius_km * std::asin(std::min(1.0, std::sqrt(h)));
}

} // namespace eosfix
