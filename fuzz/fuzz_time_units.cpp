// The units attribute a file gives a time ("Seconds since 1993-1-1
// 00:00:00.0 0", "days since 2000-01-01T06:00:00+06:00"), read as dump
// --dates reads it, and the dates of values on its axis. Input: the units
// text, then after a NUL (when there is one) bytes taken eight at a time
// as float64 values.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dates.h"
#include "status.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    const std::size_t nul = std::string(text, size).find('\0');
    const std::string units(text, nul == std::string::npos ? size : nul);
    std::optional<hdfutil::time_axis> t;
    try {
        t = hdfutil::time_axis_of(units, "TAI", "Scan_Start_Time", "dataset");
    } catch (const hdfutil::usage_error &) {
        return 0;
    }
    if (!t)
        return 0;
    check(!hdfutil::time_axis_text(*t).empty());
    for (std::size_t at = nul == std::string::npos ? size : nul + 1; at + 8 <= size; at += 8) {
        double v;
        std::memcpy(&v, data + at, 8);
        if (const std::optional<std::string> d = hdfutil::date_text(*t, v))
            // Empty for NaN, else YYYY-MM-DDThh:mm:ss[.f]Z.
            check(d->empty() ? v != v : d->size() >= 20 && d->back() == 'Z' && (*d)[4] == '-' && (*d)[10] == 'T');
    }
    return 0;
}
