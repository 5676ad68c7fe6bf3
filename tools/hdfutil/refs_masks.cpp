// The stored values outside a dataset's valid range, for missing_value.
#include "refs_masks.h"

#include <algorithm>
#include <limits>
#include <set>
#include <type_traits>
#include <variant>

#include <hdf_utils/types.hpp>

#include "zarr_refs.h"

namespace hdfutil {

namespace {

// Values are read this many bytes at a time to find them.
constexpr std::int64_t mask_read_bytes = 4ll << 20;

} // namespace

// Scans the dataset's stored values in the memory type of its number type, one chunk or one run of
// rows at a time, and keeps the distinct out-of-range ones in a set, which also puts them in
// ascending order.
std::optional<std::vector<std::string>> range_masks(const hu::dataset &d, const hu::data_location &loc,
                                                   const hu::chunk_grid &g, const hu::calibration &cal)
{
    // Starts as an engaged, empty list, which means nothing to mask; a null optional is kept for
    // too many values.
    std::optional<std::vector<std::string>> out(std::in_place);
    if (!cal.valid_min && !cal.valid_max)
        return out;
    hu::visit_element(loc.number_type, [&](auto e) {
        using T = typename decltype(e)::type;
        // Character data is never read, so a valid range on it yields the empty list.
        if constexpr (!std::is_same_v<T, char>) {
            // A range that holds every value of the type masks nothing: the
            // values need not be read to know it.
            if constexpr (std::is_integral_v<T>) {
                // For example, 8-bit unsigned data with a range of 0 to 255 returns here, while 1
                // to 255 goes on to be read, as a stored 0 would lie outside. Floating-point types
                // are always read.
                const double least = static_cast<double>(std::numeric_limits<T>::lowest());
                const double most = static_cast<double>(std::numeric_limits<T>::max());
                if ((!cal.valid_min || *cal.valid_min <= least) && (!cal.valid_max || *cal.valid_max >= most))
                    return;
            }
            std::set<T> found;
            auto test = [&](const T *v, std::size_t n) {
                // Stops at one value past the limit, which is enough to tell "too many" from
                // "exactly the limit" and bounds the set's size.
                for (std::size_t i = 0; i < n && found.size() <= max_range_masks; ++i) {
                    const double x = static_cast<double>(v[i]);
                    // Both comparisons are strict, so a value equal to a bound is valid. NaN
                    // compares false with either bound and so never enters the set, whose ordering
                    // it would upset.
                    if (((cal.valid_min && x < *cal.valid_min) || (cal.valid_max && x > *cal.valid_max)) &&
                        !(cal.fill && x == *cal.fill) && !(cal.missing && x == *cal.missing))
                        found.insert(v[i]);
                }
            };
            // When the grid counts more chunks than it lists, some were never stored. Readers see
            // the unwritten value there, so it is tested once in place of those chunks.
            if (g.count > static_cast<std::int64_t>(g.chunks.size()) && loc.unwritten)
                if (const auto *v = std::get_if<std::vector<T>>(&*loc.unwritten))
                    test(v->data(), v->size());
            const std::vector<int32> &dims = loc.dims;
            auto read = [&](std::vector<int32> start, std::vector<int32> count) {
                const std::vector<T> v = d.read<T>(start, count);
                test(v.data(), v.size());
            };
            if (loc.layout == hu::layout::chunked) {
                for (const hu::chunk_range &c : g.chunks) {
                    std::vector<int32> start(dims.size()), count(dims.size());
                    for (std::size_t i = 0; i < dims.size(); ++i) {
                        start[i] = c.coord[i] * g.chunk[i];
                        // Trims a chunk that overhangs the dataset's edge: with a dimension of 100
                        // and chunks of 30, coordinate 3 starts at 90 and reads 10.
                        count[i] = std::min(g.chunk[i], dims[i] - start[i]);
                    }
                    read(start, count);
                }
            } else if (!g.chunks.empty()) {
                const std::int64_t row = hu::detail::product_of(dims, 1) * static_cast<std::int64_t>(sizeof(T));
                // Rows of 5416 bytes are read 774 at a time. A row larger than the read size
                // divides to 0, and the clamp raises that to 1 so that the loop advances.
                const auto rows = static_cast<int32>(std::clamp<std::int64_t>(mask_read_bytes / row, 1, dims[0]));
                // The step is cut to the rows left, so r ends exactly at dims[0] and cannot
                // overflow.
                for (int32 r = 0; r < dims[0] && found.size() <= max_range_masks; r += std::min(rows, dims[0] - r)) {
                    std::vector<int32> start(dims.size(), 0), count = dims;
                    start[0] = r;
                    count[0] = std::min(rows, dims[0] - r);
                    read(start, count);
                }
            }
            if (found.size() > max_range_masks)
                out.reset();
            else
                for (T v : found)
                    out->push_back(std::is_floating_point_v<T> ? float_json(static_cast<double>(v))
                                                               : std::to_string(static_cast<long long>(v)));
        }
    });
    return out;
}

} // namespace hdfutil
