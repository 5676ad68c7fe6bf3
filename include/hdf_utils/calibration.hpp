// Physical values: the rule and calibration of a dataset, and the reads and
// statistics that apply them (dataset::calibration, read_physical,
// statistics).
#ifndef HDF_UTILS_CALIBRATION_HPP
#define HDF_UTILS_CALIBRATION_HPP

#include <hdf_utils/error.hpp>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace hdf_utils {

// How stored values become physical ones (see HDFU_RULE_* in hdf_utils.h).
enum class rule {
    automatic = HDFU_RULE_AUTO, // the first that applies: slope, then hdf4 or cf, else none
    none = HDFU_RULE_NONE,
    slope = HDFU_RULE_SLOPE,
    hdf4 = HDFU_RULE_HDF4,
    cf = HDFU_RULE_CF,
};

// "none", "slope", "hdf4", "cf"; "auto" for rule::automatic.
inline std::string rule_name(rule r)
{
    const char *name = hdfu_rule_name(static_cast<int32>(r));
    return name != nullptr ? name : "auto";
}

// The rule a name stands for, or nullopt.
inline std::optional<rule> rule_from_name(const std::string &name)
{
    for (rule r : {rule::automatic, rule::none, rule::slope, rule::hdf4, rule::cf})
        if (rule_name(r) == name)
            return r;
    return std::nullopt;
}

struct calibration {
    rule applied = rule::none;
    double scale = 1.0;
    double offset = 0.0;
    int32 number_type = 0;    // the stored type
    int32 calibrated_nt = 0;  // the calibrated_nt attribute; 0 when absent
    // Masks, tested on stored values.
    std::optional<double> fill, missing, valid_min, valid_max;
    // A range attribute set aside (a reversed valid_range masks nothing),
    // naming the dataset; empty when every mask attribute applies.
    std::string warning;
    hdfu_calibration c{};     // as the C core gave it, for its reads
};

// A calibration in CF's form, physical = stored x scale_factor + add_offset,
// which netCDF readers and xarray apply by default. HDF4's rule
// s x (stored - o) is scale_factor s and add_offset -s x o; the slope rule
// and CF's own are the form already. nullopt for rule none.
struct cf_scaling {
    double scale_factor = 1.0;
    double add_offset = 0.0;
};

inline std::optional<cf_scaling> cf_scaling_of(const calibration &cal)
{
    switch (cal.applied) {
    case rule::slope:
    case rule::cf: return cf_scaling{cal.scale, cal.offset};
    case rule::hdf4: return cf_scaling{cal.scale, cal.offset == 0.0 ? 0.0 : -cal.scale * cal.offset};
    default: return std::nullopt;
    }
}

// Of the valid values; min, max, mean and std are NaN when none is valid,
// std is the population deviation.
struct statistics_result {
    long long count = 0, valid = 0, masked = 0;
    double min = 0, max = 0, mean = 0, std = 0;
};

// A physical read: the values, masked ones NaN, and how many are masked.
template <class T> struct physical {
    std::vector<T> values;
    long long masked = 0;
};

namespace detail {

// A compression whose decoder this HDF4 lacks (SZIP in many builds) makes
// every read fail without a reason; its name lets the user act. Throws
// for such a dataset, returns for any other.
inline void check_decoder(int32 sds_id, const std::string &where)
{
    hdfu_storage_info s;
    if (hdfu_sds_storage(sds_id, &s) != 0 || s.decoder_present)
        return;
    const std::string method =
        s.compression == HDFU_COMPRESS_SZIP ? "SZIP" : "HDF4 coder " + std::to_string(s.coder);
    throw error("cannot read " + where + ": its values are compressed with " + method +
                    ", and this HDF4 library was built without the " + method +
                    " decoder (use an HDF4 built with it)",
                hdf_fail, error::reason::bad_request);
}

inline calibration calibration_of(int32 sd_id, int32 sds_id, rule r, const std::string &where)
{
    calibration cal;
    const int status = hdfu_sds_calibration(sd_id, sds_id, static_cast<int32>(r), &cal.c);
    if (status == HDFU_BAD_CALIBRATION)
        throw error(where + ": " + cal.c.problem, status, error::reason::bad_calibration);
    if (status != 0)
        throw error("cannot read the calibration of " + where, hdf_fail);
    const hdfu_calibration &c = cal.c;
    cal.applied = static_cast<rule>(c.rule);
    cal.scale = c.scale;
    cal.offset = c.offset;
    cal.number_type = c.number_type;
    cal.calibrated_nt = c.calibrated_nt;
    auto kept = [](int has, double v) { return has != 0 ? std::optional<double>(v) : std::nullopt; };
    cal.fill = kept(c.has_fill, c.fill);
    cal.missing = kept(c.has_missing, c.missing);
    cal.valid_min = kept(c.has_valid_min, c.valid_min);
    cal.valid_max = kept(c.has_valid_max, c.valid_max);
    if (c.problem[0] != '\0')
        cal.warning = where + ": " + c.problem;
    return cal;
}

// count values from start into out (room checked by the caller); returns
// the number masked.
template <class T>
long long read_physical_into(int32 sds_id, const calibration &cal, const std::vector<int32> &start,
                             const std::vector<int32> &count, T *out, const std::string &where)
{
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>,
                  "physical values are read as float or double");
    long long masked = 0;
    int status = 0;
    if constexpr (std::is_same_v<T, float>)
        status = hdfu_sds_read_physical_float(sds_id, &cal.c, start.data(), count.data(), out, &masked);
    else
        status = hdfu_sds_read_physical(sds_id, &cal.c, start.data(), count.data(), out, &masked);
    if (status != 0) {
        check_decoder(sds_id, where);
        throw error("cannot read the physical values of " + where, hdf_fail);
    }
    return masked;
}

// The slab's physical values handed to use(values, n) block by block; an
// exception `use` throws stops the read and is thrown on from here, not
// through the C library's frames. Returns the number masked.
template <class F>
long long stream_physical_into(int32 sds_id, const calibration &cal, const std::vector<int32> &start,
                               const std::vector<int32> &count, F &use, const std::string &where)
{
    struct sink {
        F *use;
        std::exception_ptr thrown;
        static int call(void *self, const double *values, size_t n)
        {
            auto *s = static_cast<sink *>(self);
            try {
                (*s->use)(values, static_cast<std::size_t>(n));
                return 0;
            } catch (...) {
                s->thrown = std::current_exception();
                return 1;
            }
        }
    } s{&use, nullptr};
    long long masked = 0;
    const int status = hdfu_sds_stream_physical(sds_id, &cal.c, start.data(), count.data(), &sink::call, &s, &masked);
    if (s.thrown)
        std::rethrow_exception(s.thrown);
    if (status != 0) {
        check_decoder(sds_id, where);
        throw error("cannot read the physical values of " + where, hdf_fail);
    }
    return masked;
}

inline statistics_result statistics_of(int32 sds_id, const calibration &cal, const std::vector<int32> &start,
                                       const std::vector<int32> &count, const std::string &where)
{
    hdfu_stats s;
    if (hdfu_sds_stats(sds_id, &cal.c, start.data(), count.data(), &s) != 0) {
        check_decoder(sds_id, where);
        throw error("cannot read the physical values of " + where, hdf_fail);
    }
    return {s.count, s.valid, s.masked, s.min, s.max, s.mean, s.std};
}

} // namespace detail

} // namespace hdf_utils

#endif
