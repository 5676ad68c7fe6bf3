// The library's one-line summaries and value texts for C++ values: the same
// bytes the C printers write, on standard output.
#ifndef HDF_UTILS_PRINT_HPP
#define HDF_UTILS_PRINT_HPP

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/dataset.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

namespace hdf_utils {

namespace detail {

// An attribute as the C printers take it. Its data points into `a`, and is
// null where load_att would have read none: no values, or a type the
// library cannot size.
inline att_record as_record(const attribute &a)
{
    att_record r{};
    r.obj_id = hdf_fail;
    r.index = a.index;
    const std::size_t n = std::min(a.name.size(), sizeof r.name - 1);
    a.name.copy(r.name, n);
    r.count = a.count;
    r.number_type = a.number_type;
    if (a.count > 0 && hdf_sizeof(base_type(a.number_type)) > 0)
        r.data = std::visit([](const auto &v) { return static_cast<void *>(const_cast<char *>(
                                                    reinterpret_cast<const char *>(v.data()))); },
                            a.value);
    return r;
}

} // namespace detail

// The summary line of print_sds_info for a held dataset.
inline void print_summary(const dataset &d, const dataset_info &info)
{
    sds_record r{};
    r.sds_id = d.id();
    const std::size_t n = std::min(info.name.size(), sizeof r.name - 1);
    info.name.copy(r.name, n);
    r.rank = info.rank;
    std::copy(info.dims.begin(), info.dims.end(), r.dims);
    r.number_type = info.number_type;
    r.natts = info.natts;
    print_sds_info(r);
}

// print_att_info's line (nothing for an attribute without values).
inline void print_info_line(const attribute &a) { print_att_info(detail::as_record(a)); }

// print_att_vals's line; for an attribute without values the printer leaves
// the line open after "name = ", and this ends it.
inline void print_values_line(const attribute &a)
{
    const att_record r = detail::as_record(a);
    print_att_vals(r);
    if (r.data == nullptr)
        std::fputc('\n', stdout);
}

// fmt_hdf_val's text of element `index`.
inline std::string value_text(const void *data, int32 index, int32 number_type)
{
    std::unique_ptr<char, decltype(&std::free)> text(fmt_hdf_val(data, index, number_type),
                                                     &std::free);
    return text ? std::string(text.get()) : std::string();
}

} // namespace hdf_utils

#endif
