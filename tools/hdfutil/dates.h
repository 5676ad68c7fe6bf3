// Times as dates: a dataset whose units attribute reads "UNIT since DATE"
// (CF's "seconds since 2000-01-01 00:00:00", MODIS's "Seconds since
// 1993-1-1 00:00:00.0 0") shown as ISO 8601 UTC. A count of seconds from
// 1993-01-01 on the TAI scale (MODIS Scan_Start_Time, AIRS's TAI times)
// counts the leap seconds since, which UTC leaves out; CF's standard
// calendar has no leap seconds, so its times are plain arithmetic.
#ifndef HDFUTIL_DATES_H
#define HDFUTIL_DATES_H

#include <cstdint>
#include <optional>
#include <string>

namespace hdfutil {

struct time_axis {
    double unit_seconds = 1;     // seconds in one UNIT
    double epoch = 0;            // DATE as seconds since 1970-01-01T00:00:00Z, leap seconds aside
    bool tai = false;            // TAI seconds since 1993-01-01: leap seconds counted
    std::string units;           // as the attribute has them
};

// The axis `units` gives, or nullopt when it names none ("K", "1"). The
// TAI scale is taken for seconds since 1993-01-01 00:00:00 when the units,
// the long name or the dataset's name say TAI. Throws a usage error for a
// DATE that cannot be read, naming `of`.
std::optional<time_axis> time_axis_of(const std::string &units, const std::string &long_name,
                                      const std::string &name, const std::string &of);

// A value as an ISO 8601 UTC date, "2015-01-21T00:20:09.037312Z" (to the
// microsecond, trailing zeros dropped; a leap second as 23:59:60); empty
// for NaN, and nullopt beyond the years 0 to 9999.
std::optional<std::string> date_text(const time_axis &t, double v);

// "seconds since 1993-01-01T00:00:00Z, TAI (leap seconds counted)".
std::string time_axis_text(const time_axis &t);

} // namespace hdfutil

#endif
