// What CF readers need besides the values to decode a dataset as the
// library does: the stored values a valid range masks, listed for readers
// that apply none, reference times in a form they parse, and whether a
// dataset is a coordinate variable never written. Shared by the commands
// and components that describe datasets to CF readers (reference
// manifests, converted files).
#ifndef HDF_UTILS_CF_HPP
#define HDF_UTILS_CF_HPP

#include <hdf_utils/byte_ranges.hpp>
#include <hdf_utils/calibration.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/storage.hpp>
#include <hdf_utils/types.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace hdf_utils {

// xarray's default decoding masks a value equal to _FillValue or to one of
// missing_value's, and applies no valid range. So that it masks what the
// library masks, the stored values outside the valid range that a dataset
// holds are listed in missing_value as well; at most this many distinct
// ones, as xarray compares every value with each.
constexpr std::size_t max_range_masks = 1024;

namespace detail {

// The stored values of type T outside the valid range of `cal` that are
// neither the fill value nor the missing value, gathered from values
// handed in as they are read.
template <class T> class range_mask_finder {
public:
    explicit range_mask_finder(const calibration &cal) : cal_(cal)
    {
        // A range that holds every value of the type masks nothing: the
        // values need not be read to know it.
        if constexpr (std::is_integral_v<T>) {
            const double least = static_cast<double>(std::numeric_limits<T>::lowest());
            const double most = static_cast<double>(std::numeric_limits<T>::max());
            needed_ = (cal.valid_min && *cal.valid_min > least) || (cal.valid_max && *cal.valid_max < most);
        } else {
            needed_ = cal.valid_min || cal.valid_max;
        }
    }
    // Whether values are to be handed in at all, and still.
    bool wants_values() const { return needed_ && found_.size() <= max_range_masks; }
    void test(const T *v, std::size_t n)
    {
        for (std::size_t i = 0; i < n && found_.size() <= max_range_masks; ++i) {
            const double x = static_cast<double>(v[i]);
            if (((cal_.valid_min && x < *cal_.valid_min) || (cal_.valid_max && x > *cal_.valid_max)) &&
                !(cal_.fill && x == *cal_.fill) && !(cal_.missing && x == *cal_.missing))
                found_.insert(v[i]);
        }
    }
    // Ascending; nullopt when there are more than max_range_masks.
    std::optional<std::vector<double>> result() const
    {
        if (found_.size() > max_range_masks)
            return std::nullopt;
        std::vector<double> out;
        for (T v : found_)
            out.push_back(static_cast<double>(v));
        return out;
    }

private:
    const calibration &cal_;
    bool needed_ = false;
    std::set<T> found_;
};

} // namespace detail

// The stored values outside the valid range of `cal` that are neither the
// fill value nor the missing value, ascending; nullopt when there are more
// than max_range_masks. Values are read a few MiB at a time.
inline std::optional<std::vector<double>> range_masks(const dataset &d, const data_location &loc,
                                                      const calibration &cal)
{
    constexpr std::int64_t read_bytes = 4ll << 20;
    std::optional<std::vector<double>> out(std::in_place);
    visit_element(loc.number_type, [&](auto e) {
        using T = typename decltype(e)::type;
        if constexpr (!std::is_same_v<T, char>) {
            detail::range_mask_finder<T> finder(cal);
            if (!finder.wants_values())
                return;
            const std::vector<int32> &dims = loc.dims;
            auto read = [&](std::vector<int32> start, std::vector<int32> count) {
                const std::vector<T> v = d.read<T>(start, count);
                finder.test(v.data(), v.size());
            };
            bool unwritten = loc.empty;
            if (loc.layout == layout::chunked) {
                for (const chunk_location &c : loc.chunks) {
                    if (c.blocks.empty()) {
                        unwritten = true;
                        continue;
                    }
                    std::vector<int32> count(dims.size());
                    for (std::size_t i = 0; i < dims.size(); ++i)
                        count[i] = std::min(loc.chunk[i], dims[i] - c.start[i]);
                    read(c.start, count);
                }
            } else if (!loc.empty && !dims.empty() && dims[0] > 0) {
                const std::int64_t row = detail::product_of(dims, 1) * static_cast<std::int64_t>(sizeof(T));
                const auto rows = static_cast<int32>(std::clamp<std::int64_t>(read_bytes / std::max<std::int64_t>(row, 1), 1, dims[0]));
                for (int32 r = 0; r < dims[0] && finder.wants_values(); r += std::min(rows, dims[0] - r)) {
                    std::vector<int32> start(dims.size(), 0), count = dims;
                    start[0] = r;
                    count[0] = std::min(rows, dims[0] - r);
                    read(start, count);
                }
            }
            if (unwritten && loc.unwritten)
                if (const auto *v = std::get_if<std::vector<T>>(&*loc.unwritten))
                    finder.test(v->data(), v->size());
            out = finder.result();
        }
    });
    return out;
}

// The same of a dataset's every stored value, read already (those of
// chunks never written as HDF4 gives them).
template <class T>
std::optional<std::vector<double>> range_masks(const T *values, std::size_t count, const calibration &cal)
{
    detail::range_mask_finder<T> finder(cal);
    if (finder.wants_values())
        finder.test(values, count);
    return finder.result();
}

// The calibration whose masks CF readers are given for a dataset whose own
// calibration the library refuses (a scale_factor of 0): rule none's. The
// stored values are then all a reader has, and the library reads them
// (`dump --rule none`) masked by their fill, missing value and valid range
// as ever; so those attributes are written in CF form, as for any other
// dataset, with no scale. nullopt when rule none is refused too.
inline std::optional<calibration> unscaled_calibration(const dataset &d)
{
    try {
        return d.calibration(rule::none);
    } catch (const error &x) {
        if (x.why() != error::reason::bad_calibration)
            throw;
        return std::nullopt;
    }
}

// A time's units as CF readers parse them. HDF4 products write udunits'
// "UNIT since Y-M-D h:m:s Z", with an unpadded date and a zone of 0 (UTC);
// xarray refuses that reference time and with it the whole dataset. The
// same instant in ISO form; nullopt for any other units, kept as they are.
inline std::optional<std::string> cf_time_units(const std::string &units)
{
    static const std::regex form(
        R"(^\s*([A-Za-z]+)\s+(?:since|SINCE|Since)\s+(\d{1,4})-(\d{1,2})-(\d{1,2}))"
        R"((?:[ T]+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(\.\d*)?)?)?\s*(?:UTC|GMT|Z|[+-]?0{1,2}(?::?00)?)?\s*$)");
    std::smatch m;
    if (!std::regex_match(units, m, form))
        return std::nullopt;
    auto two = [&](int i) {
        const std::string v = m[i].matched ? m[i].str() : "0";
        return v.size() < 2 ? "0" + v : v;
    };
    std::string year = m[2].str();
    while (year.size() < 4)
        year = "0" + year;
    std::string iso = m[1].str() + " since " + year + "-" + two(3) + "-" + two(4) + " " + two(5) + ":" + two(6) +
                      ":" + two(7) + (m[8].matched ? m[8].str() : "");
    if (iso == units)
        return std::nullopt;
    return iso;
}

// A coordinate variable whose values were never written: the variable of a
// dimension given no scale (by SD, or by DFSD, whose scales element HDF4
// then reads from its start). A CF reader would label every row of the
// dimension with one fill value.
inline bool unwritten_scale(const dataset &d)
{
    if (!is_coordinate_variable(d))
        return false;
    const storage_info s = storage_of(d);
    if (s.empty || s.layout != layout::contiguous)
        return s.empty;
    const data_location loc = data_location_of(d);
    return loc.blocks.empty() && !loc.external;
}

} // namespace hdf_utils

#endif
