// Scans of a swath: their number as the file states it, the sensor zenith
// at the tie points, and the second-order terms of each cell between tie
// points (see scan_interpolation.h for the geometry they follow).
#include "scan_interpolation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

namespace hdfu::eos {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double radians = pi / 180.0;
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The sphere and the orbit the terms are worked out on, in km: the mean
// earth radius, and the height Terra and Aqua fly at. The terms are small
// corrections, so these need not be exact for a given granule.
constexpr double earth_radius = 6371.0;
constexpr double orbit_height = 705.0;

constexpr const char *scans_attribute = "Number_of_Instrument_Scans";
constexpr const char *zenith_names[] = {"Sensor_Zenith", "SensorZenith"};

// A count of scans: a positive whole number an int32 holds.
int32 whole_scans(int32 type, const void *value)
{
    double v = 0;
    if (!as_double(type, value, &v) || !(v >= 1) || v > std::numeric_limits<int32>::max() || v != std::floor(v))
        return 0;
    return static_cast<int32>(v);
}

// Where a ray from the satellite meets the sphere, as the angle at the
// earth's centre across the track from the sub-satellite point: the ray
// leaves at scan angle `scan` across the track and `along` along it.
double across_angle(double scan, double along)
{
    const double s = earth_radius + orbit_height;
    const double down = std::cos(along) * std::cos(scan);
    const double b = s * down;
    const double disc = b * b - (s * s - earth_radius * earth_radius);
    if (disc < 0)
        return not_a_number; // past the horizon
    const double t = b - std::sqrt(disc);
    return std::atan2(t * std::cos(along) * std::sin(scan), s - t * down);
}

// The angle between two positions, in radians.
double arc(double lat1, double lon1, double lat2, double lon2)
{
    const double a = std::sin((lat2 - lat1) * radians / 2), b = std::sin((lon2 - lon1) * radians / 2);
    const double h = a * a + std::cos(lat1 * radians) * std::cos(lat2 * radians) * b * b;
    return 2 * std::asin(std::sqrt(std::min(1.0, h)));
}

} // namespace

int instrument_scans(const char *path, int32 swath, int32 *scans, char *why, std::size_t why_size)
{
    *scans = 0;
    int32 type = 0, count = 0;
    alignas(8) unsigned char value[value_room];
    // HDF-EOS2 gives an attribute's size in values or in bytes by version:
    // either way, one value is all a count of scans may be. SWattrinfo
    // fails for an attribute that is not there: then the file's is read.
    if (SWattrinfo(swath, const_cast<char *>(scans_attribute), &type, &count) == 0 && DFKNTsize(type) > 0 &&
        static_cast<std::size_t>(DFKNTsize(type)) <= value_room && (count == 1 || count == DFKNTsize(type))) {
        if (SWreadattr(swath, scans_attribute, value) != 0)
            return give(HDF_CALL_FAILED, why, why_size,
                        std::string("HDF-EOS2 cannot read the swath attribute ") + scans_attribute + " of " + path);
        if ((*scans = whole_scans(type, value)) != 0)
            return 0;
    }
    int32 sd = SDstart(path, DFACC_READ);
    if (sd == -1)
        return give(HDF_CALL_FAILED, why, why_size, std::string("HDF4 cannot open ") + path + " as an SD file");
    // The file's attributes are looked through one by one rather than with
    // SDfindattr, whose failure would say nothing about whether the
    // attribute is there: a count of scans missed changes every position.
    const std::string cannot = std::string("HDF4 cannot read the file attributes of ") + path;
    int status = 0;
    int32 datasets = 0, attributes = 0;
    if (SDfileinfo(sd, &datasets, &attributes) != 0)
        status = give(HDF_CALL_FAILED, why, why_size, cannot);
    for (int32 i = 0; status == 0 && i < attributes; ++i) {
        char name[H4_MAX_NC_NAME + 1] = "";
        if (SDattrinfo(sd, i, name, &type, &count) != 0) {
            status = give(HDF_CALL_FAILED, why, why_size, cannot);
            break;
        }
        if (std::strcmp(name, scans_attribute) != 0)
            continue;
        if (count != 1)
            break; // no count of scans
        const int32 size = DFKNTsize(type);
        if (size <= 0 || static_cast<std::size_t>(size) > value_room || SDreadattr(sd, i, value) != 0)
            status = give(HDF_CALL_FAILED, why, why_size,
                          std::string("HDF4 cannot read the file attribute ") + scans_attribute + " of " + path);
        else
            *scans = whole_scans(type, value);
        break;
    }
    SDend(sd);
    return status;
}

int sensor_zenith(const char *path, int32 swath, const std::string &swath_name,
                  const std::vector<std::string> &geo_dims, int32 row, int32 rows, int32 cols, inquiry_room &room,
                  std::vector<double> *out, char *why, std::size_t why_size)
{
    out->clear();
    const std::string owner = "swath \"" + swath_name + "\"";
    std::vector<std::string> fields;
    for (bool geo : {true, false}) {
        room.text[0] = '\0';
        const int32 n = geo ? SWinqgeofields(swath, room.text.data(), room.a.data(), room.b.data())
                            : SWinqdatafields(swath, room.text.data(), room.a.data(), room.b.data());
        if (n < 0)
            return give(HDF_CALL_FAILED, why, why_size, "HDF-EOS2 cannot list the fields of " + owner);
        for (std::string &f : split_names(room.text.data(), n))
            fields.push_back(std::move(f));
    }
    for (const char *wanted : zenith_names)
        for (const std::string &name : fields) {
            if (!same_name(name, wanted))
                continue;
            int32 rank = 0, type = 0;
            room.text[0] = '\0';
            if (SWfieldinfo(swath, name.c_str(), &rank, room.b.data(), &type, room.text.data()) != 0)
                return give(HDF_CALL_FAILED, why, why_size,
                            "HDF-EOS2 cannot read the definition of " + name + " of " + owner);
            if (rank != 2 || split_names(room.text.data(), 2) != geo_dims || room.b[1] != cols)
                continue; // not at the tie points: not the zenith the terms need
            const int32 type_size = DFKNTsize(type);
            if (type_size <= 0 || static_cast<std::size_t>(type_size) > value_room)
                return give(HDF_CALL_FAILED, why, why_size,
                            "HDF4 does not know number type " + std::to_string(type) + " of " + name + " of " + owner);
            const std::size_t size = static_cast<std::size_t>(type_size);
            const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
            std::vector<double> raw(n * size / sizeof(double) + 1); // aligned for every type
            int32 start[2] = {row, 0}, edge[2] = {rows, cols};
            if (SWreadfield(swath, name.c_str(), start, nullptr, edge, raw.data()) != 0)
                return give(HDF_CALL_FAILED, why, why_size, "HDF-EOS2 cannot read " + name + " of " + owner);
            // The dataset's own calibration, as HDF4 defines it:
            // value = scale_factor * (stored - add_offset).
            const holdings held(path, "SWATH", swath_name);
            double scale = 1, offset = 0, fill = not_a_number;
            held.number(name, "scale_factor", &scale);
            held.number(name, "add_offset", &offset);
            const bool has_fill = held.fill(name, type, &fill);
            out->resize(n);
            const unsigned char *bytes = reinterpret_cast<const unsigned char *>(raw.data());
            for (std::size_t i = 0; i < n; ++i) {
                double v = not_a_number;
                alignas(8) unsigned char one[value_room];
                std::memcpy(one, bytes + i * size, size);
                if (!as_double(type, one, &v) || (has_fill && v == fill)) {
                    (*out)[i] = not_a_number;
                    continue;
                }
                v = scale * (v - offset);
                // A zenith beyond the horizon is no calibration this can
                // trust; the terms built on it would bend every position.
                if (!(std::fabs(v) <= 90)) {
                    out->clear();
                    return give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                                name + " of " + owner + " holds " + std::to_string(v) + " at tie point (" +
                                    std::to_string(row + static_cast<int32>(i) / cols) + ", " +
                                    std::to_string(static_cast<int32>(i) % cols) +
                                    "), which is no zenith angle in degrees");
                }
                (*out)[i] = std::fabs(v); // some products sign the zenith by the side of the track
            }
            return 0;
        }
    return 0;
}

void scan_terms::beyond(int32 row, int32 col, double s, double *base, double *align) const
{
    *base = s;
    *align = 0;
    const double h = half[static_cast<std::size_t>(row)];
    const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(col);
    const double a = scan_angle[at], b = scan_angle[at + 1];
    if (!(h > 0) || !std::isfinite(a + b))
        return;
    const double xa = across_angle(a, h), width = across_angle(b, h) - xa;
    const double scan = a + s * (b - a);
    const double x = across_angle(scan, h), x0 = across_angle(scan, 0.0);
    const double f = (x - xa) / width, g = 4 * (x0 - x) / width;
    if (std::isfinite(f + g) && std::fabs(width) >= 1e-12) {
        *base = f;
        *align = g;
    }
}

scan_terms scan_geometry(const std::vector<double> &zenith, const std::vector<double> &lat,
                         const std::vector<double> &lon, int32 rows, int32 cols, int32 per_scan)
{
    scan_terms t;
    t.cols = cols;
    const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(std::max(cols - 1, 0));
    t.expansion.assign(cells, 0.0);
    t.alignment.assign(cells, 0.0);
    t.scan_angle.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), not_a_number);
    t.half.assign(static_cast<std::size_t>(rows), 0.0);
    if (cols < 2 || zenith.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))
        return t;
    std::vector<double> zeta(static_cast<std::size_t>(cols)), scan(zeta.size());
    for (int32 i = 0; i + 1 < rows; ++i) {
        if (i % per_scan == per_scan - 1)
            continue; // rows i and i + 1 lie in two scans
        const std::size_t r0 = static_cast<std::size_t>(i) * static_cast<std::size_t>(cols);
        const std::size_t r1 = r0 + static_cast<std::size_t>(cols);
        int32 nadir = -1;
        for (std::size_t j = 0; j < zeta.size(); ++j) {
            zeta[j] = (zenith[r0 + j] + zenith[r1 + j]) / 2 * radians;
            if (std::isfinite(zeta[j]) && (nadir < 0 || zeta[j] < zeta[static_cast<std::size_t>(nadir)]))
                nadir = static_cast<int32>(j);
        }
        if (nadir < 0)
            continue;
        // The zenith has no sign: columns before the one nearest nadir look
        // to one side, those after it to the other, and that one to the
        // side away from its lower neighbour. The sign matters only in the
        // cell that straddles the nadir.
        const std::size_t n = static_cast<std::size_t>(nadir);
        const bool nadir_after = n + 1 < zeta.size() && (n == 0 || zeta[n + 1] < zeta[n - 1]);
        for (std::size_t j = 0; j < zeta.size(); ++j) {
            const double side = j < n || (j == n && nadir_after) ? -1.0 : 1.0;
            scan[j] = side * std::asin(earth_radius * std::sin(zeta[j]) / (earth_radius + orbit_height));
        }
        // The angle between the two tie rows as the satellite sees it, from
        // their distance at nadir (there, ground angle = view angle * H / R).
        const double half = arc(lat[r0 + n], lon[r0 + n], lat[r1 + n], lon[r1 + n]) * earth_radius / orbit_height / 2;
        if (!std::isfinite(half) || half <= 0)
            continue;
        t.half[static_cast<std::size_t>(i)] = half;
        std::copy(scan.begin(), scan.end(), t.scan_angle.begin() + static_cast<std::ptrdiff_t>(r0));
        std::vector<double> &x = zeta; // where each tie column's ray meets the ground, from here on
        for (std::size_t j = 0; j < x.size(); ++j)
            x[j] = across_angle(scan[j], half);
        for (int32 j = 0; j + 1 < cols; ++j) {
            const double a = scan[static_cast<std::size_t>(j)], b = scan[static_cast<std::size_t>(j) + 1];
            const double mid = (a + b) / 2;
            const double xa = x[static_cast<std::size_t>(j)], xb = x[static_cast<std::size_t>(j) + 1];
            const double xm = across_angle(mid, half), x0 = across_angle(mid, 0.0);
            const double width = xb - xa;
            if (!std::isfinite(width + xm + x0) || std::fabs(width) < 1e-12)
                continue;
            const std::size_t c = static_cast<std::size_t>(i) * static_cast<std::size_t>(cols - 1) +
                                  static_cast<std::size_t>(j);
            // Fraction s of the cell's scan angle reaches s + s (1 - s) e
            // of its width on the ground, exact at s = 1/2; at the same scan
            // angle the row midway between the tie rows (t = 1/2) lies a / 4
            // of the width from where they lie (inwards: a < 0).
            t.expansion[c] = 4 * ((xm - xa) / width - 0.5);
            t.alignment[c] = 4 * (x0 - xm) / width;
        }
    }
    return t;
}

} // namespace hdfu::eos
