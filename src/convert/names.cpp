// Names, dimensions, types and attributes: what every kind of object is
// written through.
#include "convert_internal.h"
#include "utf8.h"

#include <hdf_utils/annotations.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <variant>

namespace hdf_utils::convert_detail {

namespace {

// Length of the UTF-8 sequence at s[i], 0 when none begins there.
std::size_t utf8_length(const std::string &s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
            return 0;
    return n;
}

} // namespace

std::string usable_name(const std::string &name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = utf8_length(name, i);
        const auto c = static_cast<unsigned char>(name[i]);
        if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F || c == '/'))) {
            out += '_';
            i += n == 0 ? 1 : n;
            continue;
        }
        out.append(name, i, n);
        i += n;
    }
    while (!out.empty() && out.back() == ' ')
        out.back() = '_';
    if (out.empty())
        return "_";
    const auto first = static_cast<unsigned char>(out[0]);
    if (first < 0x80 && !std::isalnum(first) && first != '_')
        out = "_" + out;
    return out;
}

std::string group_names::take(sink::group g, const std::string &wanted)
{
    std::set<std::string> &taken = taken_[g];
    const std::string base = usable_name(wanted);
    std::string name = base;
    for (int n = 1; taken.count(name); ++n)
        name = base + "_" + std::to_string(n);
    taken.insert(name);
    return name;
}

std::vector<std::string> dimensions::of(const std::vector<std::string> &names, const std::vector<std::size_t> &sizes,
                                        const std::vector<bool> &unlimited, const std::vector<std::string> &keys)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string base = usable_name(names[i].empty() ? "dim_" + std::to_string(i) : names[i]);
        // An unlimited dimension grows to the longest of its variables.
        const auto key = std::make_tuple(keys.empty() ? names[i] : keys[i], unlimited[i] ? 0 : sizes[i], bool(unlimited[i]));
        auto known = named_.find(key);
        if (known != named_.end() && std::find(out.begin(), out.end(), known->second) == out.end()) {
            out.push_back(known->second);
            continue;
        }
        std::string name = base;
        for (int n = 1; defined_.count(name); ++n)
            name = base + "_" + std::to_string(n);
        out_.add_dimension(0, name, unlimited[i] ? 0 : sizes[i], unlimited[i]);
        defined_.insert(name);
        named_.emplace(key, name); // a name twice in one variable keeps its first
        out.push_back(name);
    }
    return out;
}

void context::put(sink::group g, sink::var v, const std::string &name, out_type type, const void *values,
                  std::size_t count)
{
    std::set<std::string> &written = attributes_[{g, v}];
    // netCDF keeps names beginning with '_' for its own (_NCProperties,
    // _Netcdf4Dimid, ...); _FillValue is set with the variable.
    // Nor does it show the names HDF5's dimension scales use (CLASS, NAME,
    // DIMENSION_LIST, REFERENCE_LIST): written under them, an attribute
    // would be hidden from every reader.
    std::string base = usable_name(name);
    if (base[0] == '_')
        base = "hdf4" + base;
    else if (base == "CLASS" || base == "NAME" || base == "DIMENSION_LIST" || base == "REFERENCE_LIST")
        base = "hdf4_" + base;
    // A name of the tool's own (hdf4_...) is numbered instead.
    const std::string again = base.rfind("hdf4_", 0) == 0 ? base : "hdf4_" + base;
    std::string chosen = base;
    for (int n = 0; written.count(chosen); ++n)
        chosen = again == base ? again + "_" + std::to_string(n + 1) : n == 0 ? again : again + "_" + std::to_string(n);
    written.insert(chosen);
    if (type == out_type::text) {
        const std::string text = as_utf8(std::string(static_cast<const char *>(values), count));
        out.put_attribute(g, v, chosen, type, text.data(), text.size());
        return;
    }
    out.put_attribute(g, v, chosen, type, values, count);
}

out_type out_type_of(int32 number_type)
{
    out_type t = out_type::u8;
    visit_element(number_type, [&](auto e) {
        using T = typename decltype(e)::type;
        if constexpr (std::is_same_v<T, char>) t = out_type::text;
        else if constexpr (std::is_same_v<T, std::int8_t>) t = out_type::i8;
        else if constexpr (std::is_same_v<T, std::uint8_t>) t = out_type::u8;
        else if constexpr (std::is_same_v<T, std::int16_t>) t = out_type::i16;
        else if constexpr (std::is_same_v<T, std::uint16_t>) t = out_type::u16;
        else if constexpr (std::is_same_v<T, std::int32_t>) t = out_type::i32;
        else if constexpr (std::is_same_v<T, std::uint32_t>) t = out_type::u32;
        else if constexpr (std::is_same_v<T, std::int64_t>) t = out_type::i64;
        else if constexpr (std::is_same_v<T, std::uint64_t>) t = out_type::u64;
        else if constexpr (std::is_same_v<T, float>) t = out_type::f32;
        else t = out_type::f64;
    });
    return t;
}

namespace {

// A double as integer type T: the nearest value T holds (a range attribute
// of a wider type than the data may reach past it), 0 for NaN.
template <class T> T clamped(double v)
{
    if (std::isnan(v))
        return 0;
    if (v <= static_cast<double>(std::numeric_limits<T>::lowest()))
        return std::numeric_limits<T>::lowest();
    // The largest 64-bit values round up as doubles: compare below them.
    if (v >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

} // namespace

std::vector<unsigned char> value_as(out_type type, double value)
{
    std::vector<unsigned char> out(size_of(type));
    auto as = [&](auto v) { std::memcpy(out.data(), &v, sizeof v); };
    switch (type) {
    case out_type::i8: as(clamped<std::int8_t>(value)); break;
    case out_type::u8: as(clamped<std::uint8_t>(value)); break;
    case out_type::i16: as(clamped<std::int16_t>(value)); break;
    case out_type::u16: as(clamped<std::uint16_t>(value)); break;
    case out_type::i32: as(clamped<std::int32_t>(value)); break;
    case out_type::u32: as(clamped<std::uint32_t>(value)); break;
    case out_type::i64: as(clamped<std::int64_t>(value)); break;
    case out_type::u64: as(clamped<std::uint64_t>(value)); break;
    case out_type::f32:
        as(std::fabs(value) > std::numeric_limits<float>::max() && std::isfinite(value)
               ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value > 0 ? 1 : -1))
               : static_cast<float>(value));
        break;
    case out_type::f64: as(value); break;
    case out_type::text: out[0] = static_cast<unsigned char>(clamped<std::uint8_t>(value)); break;
    case out_type::string: break;
    }
    return out;
}

void put_hdf4_attribute(context &c, sink::group g, sink::var v, const std::string &name,
                        const attribute_value &value)
{
    std::visit(
        [&](const auto &x) {
            using V = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<V, std::string>) {
                const std::size_t end = x.find_last_not_of('\0');
                c.put_text(g, v, name, x.substr(0, end == std::string::npos ? 0 : end + 1));
            } else {
                using T = typename V::value_type;
                int32 nt = 0;
                if constexpr (std::is_same_v<T, std::int8_t>) nt = DFNT_INT8;
                else if constexpr (std::is_same_v<T, std::uint8_t>) nt = DFNT_UINT8;
                else if constexpr (std::is_same_v<T, std::int16_t>) nt = DFNT_INT16;
                else if constexpr (std::is_same_v<T, std::uint16_t>) nt = DFNT_UINT16;
                else if constexpr (std::is_same_v<T, std::int32_t>) nt = DFNT_INT32;
                else if constexpr (std::is_same_v<T, std::uint32_t>) nt = DFNT_UINT32;
                else if constexpr (std::is_same_v<T, std::int64_t>) nt = DFNT_INT64;
                else if constexpr (std::is_same_v<T, std::uint64_t>) nt = DFNT_UINT64;
                else if constexpr (std::is_same_v<T, float>) nt = DFNT_FLOAT32;
                else nt = DFNT_FLOAT64;
                if (!x.empty())
                    c.put(g, v, name, out_type_of(nt), x.data(), x.size());
            }
        },
        value);
}

namespace {

std::string annotation_text(const annotation &a)
{
    return a.text.substr(0, a.text.find_last_not_of('\0') + 1);
}

const char *annotation_attribute(const annotation &a)
{
    return a.kind == annotation_kind::object_label ? "hdf4_label" : "hdf4_description";
}

} // namespace

void put_annotations(context &c, sink::group g, sink::var v, int32 tag, int32 ref)
{
    for (const annotation &a : annotations_of(c.cat.annotations, tag, ref)) {
        c.put_text(g, v, annotation_attribute(a), annotation_text(a));
        c.annotations_put.emplace(a.kind, a.ref);
    }
}

// An annotation may be of an object with no place in the output: an
// internal Vgroup or Vdata (a dimension's, an attribute's), a Vgroup
// under --flat, an object left out, or a tag and ref naming nothing at
// all. Its text is still the file's: it goes on the root group, where a
// reader finds the file's own annotations, named after the object's tag
// and ref as HDF4 names it (hdf4_label_1965_2 for Vgroup 2).
void put_unplaced_annotations(context &c)
{
    for (const annotation &a : c.cat.annotations) {
        if ((a.kind != annotation_kind::object_label && a.kind != annotation_kind::object_description) ||
            c.annotations_put.count({a.kind, a.ref}))
            continue;
        c.put_text(0, sink::no_var,
                   std::string(annotation_attribute(a)) + "_" + std::to_string(a.object_tag) + "_" +
                       std::to_string(a.object_ref),
                   annotation_text(a));
    }
}

} // namespace hdf_utils::convert_detail
