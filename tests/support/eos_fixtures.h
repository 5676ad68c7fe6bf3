// HDF-EOS2 files written in the tests with the HDF-EOS2 library itself:
// swaths whose tie points follow a known path on the sphere (so that every
// interpolated position has an exact answer), grids in several
// projections, a point; and edits of their structure metadata that only a
// damaged file makes.
#ifndef HDF_UTILS_TEST_EOS_FIXTURES_H
#define HDF_UTILS_TEST_EOS_FIXTURES_H

#include <mfhdf.h>

#include <array>
#include <string>
#include <vector>

namespace eosfix {

// A path on the sphere: the position at fractional geolocation index (g0,
// g1) is the unit vector cos(v)(cos(u) e1 + sin(u) e2) + sin(v) e3 with
// u = (g0 - c0) du and v = (g1 - c1) dv: a great circle through e1 along
// the track, offset across it.
struct track {
    double e1[3], e2[3], e3[3];
    double c0, c1, du, dv;
    void at(double g0, double g1, double *lat, double *lon) const;
};

// The great circle from (lat_a, lon_a) to (lat_b, lon_b), centred halfway
// between them, tie points `along_km` and `across_km` apart.
track great_circle(double lat_a, double lon_a, double lat_b, double lon_b, double along_km, double across_km,
                   double c0, double c1);

// A swath: Latitude/Longitude (float32) [GeoTrack, GeoXtrack] from the
// track; DataTrack and DataXtrack tied to them by dimension maps (data
// index d at geolocation index (d - offset) / increment), with rows and
// columns beyond the last tie point; the data fields
//   temp    int16 [DataTrack, DataXtrack], fill -999, value 100 row + column
//   bands   int16 [Band (3), DataTrack, DataXtrack]
//   swapped int16 [DataXtrack, DataTrack]
//   coarse  float32 [GeoTrack, GeoXtrack]
//   scan    float64 [GeoTrack]
struct swath_spec {
    std::string name = "sw";
    track path;
    int32 geo_track = 10, geo_xtrack = 8;
    int32 offset_track = 2, step_track = 5, offset_xtrack = 1, step_xtrack = 4;
    // The track dimension tied by an index map (data index offset + step i
    // for tie point i) instead of a dimension map.
    bool index_map_track = false;
    int32 data_track() const { return offset_track + step_track * (geo_track - 1) + 3; }
    int32 data_xtrack() const { return offset_xtrack + step_xtrack * (geo_xtrack - 1) + 2; }
};

// A whisk-broom scanner in MODIS's layout on a circular orbit 705 km above
// a sphere of 6371 km, without the earth's rotation: scans of 10 detector
// rows 1 km apart along the track at nadir, 1354 columns evenly spaced in
// scan angle (1 km at nadir, 55 degrees at the ends), scans 10 km apart,
// so that neighbouring scans overlap more and more towards the edges.
// position() is where each 1 km pixel looks, exactly. The swath holds
// Latitude, Longitude (float32) and, unless `zenith` is false,
// Sensor_Zenith (int16, scale_factor 0.01) at 5 km: rows 2 and 7 of each
// scan and columns 2, 7, ... 1347 (dimension maps of offset 2, increment
// 5), and temp int16 [Track_1km, Xtrack_1km]. Number_of_Instrument_Scans
// is a file attribute, the swath's own, or absent.
struct scanner_spec {
    std::string name = "scanner";
    int32 scans = 4;
    double lat = 78, lon = 179.9, heading = -10; // the first scan's nadir, and where the track goes
    enum { file_attribute, swath_attribute, no_attribute } scans_written = file_attribute;
    bool zenith = true;
    static constexpr int32 rows_a_scan = 10, columns = 1354;
    int32 rows() const { return scans * rows_a_scan; }
    // Pixel (row, col) at 1 km, and the sensor zenith angle there, degrees.
    void position(int32 row, int32 col, double *lat, double *lon, double *zenith = nullptr) const;
};
bool write_scanner(const std::string &path, const scanner_spec &s);

// A grid of x_size x y_size pixels with the fields temp uint16 [YDim, XDim]
// and layers uint8 [Layer (2), YDim, XDim].
struct grid_spec {
    std::string name;
    int32 projection = 0, zone = 0, sphere = 0;
    std::array<double, 13> parameters{};
    double upper_left[2] = {0, 0}, lower_right[2] = {0, 0};
    int32 x_size = 6, y_size = 5;
    int32 origin = 0, registration = 0;
};

// Geographic, UTM, polar stereographic and sinusoidal grids.
std::vector<grid_spec> grids_in_four_projections();

// Each adds its object to `path`, creating the file when it is not there;
// false when an HDF-EOS2 call fails.
bool write_swath(const std::string &path, const swath_spec &s);
bool write_grid(const std::string &path, const grid_spec &g);
// Point "stations", level "obs": Time float64, Temp float32 x 2, Code char8
// x 4; 5 records.
bool write_point(const std::string &path);

// The swath crossing the antimeridian at 80N, the one over the north pole,
// the four grids and the point, in one file.
bool write_everything(const std::string &path);
swath_spec antimeridian_swath();
swath_spec polar_swath();

// StructMetadata.0 of `path`, and the same with `from` replaced by `to`
// (the first time it occurs), or cut just before `cut_at`, written back with
// raw HDF4; false when the text or the marker is not there.
std::string structure_text(const std::string &path);
bool edit_structure(const std::string &path, const std::string &from, const std::string &to);
bool cut_structure(const std::string &path, const std::string &cut_at);

// Great-circle distance in km on a sphere of radius 6371 km.
double distance_km(double lat1, double lon1, double lat2, double lon2);

} // namespace eosfix

#endif
