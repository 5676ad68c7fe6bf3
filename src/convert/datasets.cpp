// SD datasets as netCDF variables: stored values with their calibration in
// CF form (or physical values with --unpack), dimensions shared by name,
// chunks and deflate level kept, moved in slabs along the first dimension.
#include "convert_internal.h"

#include <hdf_utils/calibration.hpp>
#include <hdf_utils/cf.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/storage.hpp>

#include <algorithm>
#include <any>
#include <cmath>
#include <limits>
#include <optional>

namespace hdf_utils::convert_detail {

namespace {

bool one_of(const std::string &name, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (name == n)
            return true;
    return false;
}

// Attributes whose values are masks or calibration, tested on stored values.
bool mask_attribute(const std::string &name)
{
    return one_of(name, {HDFU_ATTR_FILL_VALUE, HDFU_ATTR_MISSING_VALUE, HDFU_ATTR_VALID_RANGE, HDFU_ATTR_VALID_MIN,
                         HDFU_ATTR_VALID_MAX});
}

std::vector<double> numbers_of(const attribute_value &v)
{
    std::vector<double> out;
    std::visit(
        [&](const auto &x) {
            using V = std::decay_t<decltype(x)>;
            if constexpr (!std::is_same_v<V, std::string>)
                for (auto e : x)
                    out.push_back(static_cast<double>(e));
        },
        v);
    return out;
}

// Values of `type` from doubles, for masks written in the variable's type.
std::vector<unsigned char> values_as(out_type type, const std::vector<double> &values)
{
    std::vector<unsigned char> out;
    for (double v : values) {
        const std::vector<unsigned char> one = value_as(type, v);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

std::size_t product_from(const std::vector<std::size_t> &v, std::size_t from)
{
    std::size_t n = 1;
    for (std::size_t i = from; i < v.size(); ++i)
        n *= v[i];
    return n;
}

var_layout choose_layout(const storage_info &s, const std::vector<std::size_t> &dims, bool any_unlimited,
                         std::size_t element, const convert_options &o)
{
    var_layout l;
    const int level = o.no_compress ? 0 : std::clamp(o.deflate, 0, 9);
    if (s.layout == layout::chunked) {
        for (std::size_t i = 0; i < dims.size(); ++i)
            l.chunks.push_back(std::clamp<std::size_t>(static_cast<std::size_t>(std::max<int32>(s.chunk[i], 1)), 1,
                                                       std::max<std::size_t>(dims[i], 1)));
        l.deflate = o.no_compress ? 0 : s.compression.coder == COMP_CODE_DEFLATE && s.compression.level > 0
                                            ? static_cast<int>(s.compression.level)
                                            : level;
    } else if (!o.no_compress || any_unlimited) {
        // Rows to about default_chunk_bytes, the other dimensions whole.
        const std::size_t row = std::max<std::size_t>(product_from(dims, 1) * element, 1);
        l.chunks = dims;
        for (std::size_t &c : l.chunks)
            c = std::max<std::size_t>(c, 1);
        l.chunks[0] = std::clamp<std::size_t>(default_chunk_bytes / row, 1, std::max<std::size_t>(dims[0], 1));
        l.deflate = level;
    }
    l.shuffle = o.shuffle && l.deflate > 0;
    return fitted(l, product_from(dims, 0) * element, any_unlimited);
}

// Rows moved at a time: whole chunks along the first dimension, about
// slab_bytes in all.
std::size_t slab_rows(const var_layout &l, const std::vector<std::size_t> &dims, std::size_t element)
{
    const std::size_t chunk = l.chunks.empty() ? 1 : l.chunks[0];
    const std::size_t row = std::max<std::size_t>(product_from(dims, 1) * element, 1);
    return std::max<std::size_t>(chunk, slab_bytes / row / chunk * chunk);
}

struct dataset_plan {
    std::string name;
    out_type type;
    bool physical = false;
    std::optional<calibration> cal;
    std::string problem;
};

// Reads rows [first, first + rows) of d as the plan's type into buf.
template <class T>
void read_rows(const dataset &d, const dataset_plan &p, const std::vector<int32> &dims, std::size_t first,
               std::size_t rows, std::vector<T> &buf)
{
    std::vector<int32> start(dims.size(), 0), count = dims;
    start[0] = static_cast<int32>(first);
    count[0] = static_cast<int32>(rows);
    std::size_t n = rows;
    for (std::size_t i = 1; i < dims.size(); ++i)
        n *= static_cast<std::size_t>(dims[i]);
    buf.resize(n);
    if constexpr (std::is_floating_point_v<T>)
        if (p.physical) {
            d.read_physical<T>(*p.cal, start, count, buf.data(), buf.size());
            return;
        }
    d.read<T>(start, count, buf.data(), buf.size());
}

// `first_slab`: the std::vector<T> of the first slab, read already.
template <class T>
void write_values(context &c, sink::var v, const dataset &d, const dataset_plan &p, const std::vector<int32> &dims,
                  std::size_t rows_each, std::any &first_slab)
{
    const auto total = static_cast<std::size_t>(dims[0]);
    std::vector<T> buf;
    std::vector<std::size_t> start(dims.size(), 0), count(dims.begin(), dims.end());
    for (std::size_t first = 0; first < total; first += rows_each) {
        const std::size_t rows = std::min(rows_each, total - first);
        if (auto *held = first == 0 ? std::any_cast<std::vector<T>>(&first_slab) : nullptr) {
            buf = std::move(*held);
            first_slab.reset();
        } else {
            read_rows(d, p, dims, first, rows, buf);
        }
        start[0] = first;
        count[0] = rows;
        c.out.write(v, start, count, buf.data());
    }
}

// The type's values move through a buffer of its own element type.
template <class F> void with_type(out_type t, F &&f)
{
    switch (t) {
    case out_type::i8: f(std::int8_t{}); break;
    case out_type::u8: f(std::uint8_t{}); break;
    case out_type::i16: f(std::int16_t{}); break;
    case out_type::u16: f(std::uint16_t{}); break;
    case out_type::i32: f(std::int32_t{}); break;
    case out_type::u32: f(std::uint32_t{}); break;
    case out_type::i64: f(std::int64_t{}); break;
    case out_type::u64: f(std::uint64_t{}); break;
    case out_type::f32: f(float{}); break;
    case out_type::f64: f(double{}); break;
    default: f(char{}); break;
    }
}

// Stored values as HDF4 gives them to CF readers: the calibration in CF
// form (originals kept as hdf4_NAME), masks in the stored type, the stored
// values a valid range masks listed in missing_value, since CF readers
// apply no valid range by default. `all_values`: the std::vector of every
// value, when the first slab holds them, which need not be read again.
void put_packed_attributes(context &c, sink::group g, sink::var v, const dataset &d, const dataset_plan &p,
                           const std::vector<attribute> &originals, const std::any *all_values)
{
    const std::optional<calibration> cal = p.cal ? p.cal : unscaled_calibration(d);
    std::optional<std::vector<double>> masked_range = std::vector<double>();
    if (cal) {
        bool found = false;
        with_type(p.type, [&](auto t) {
            using T = decltype(t);
            if (const auto *held = all_values ? std::any_cast<std::vector<T>>(all_values) : nullptr) {
                masked_range = range_masks(held->data(), held->size(), *cal);
                found = true;
            }
        });
        if (!found)
            masked_range = range_masks(d, data_location_of(d), *cal);
    }
    const bool listed = masked_range && !masked_range->empty();
    for (const attribute &o : originals) {
        if (o.name == HDFU_ATTR_FILL_VALUE)
            continue;
        if (o.name == HDFU_ATTR_SCALE_FACTOR || o.name == HDFU_ATTR_ADD_OFFSET) {
            put_hdf4_attribute(c, g, v, "hdf4_" + o.name, o.value);
            continue;
        }
        if (mask_attribute(o.name) && p.type != out_type::text) {
            // A range set aside (reversed) masks nothing, so no reader may apply it.
            const bool set_aside = o.name != HDFU_ATTR_MISSING_VALUE && cal && !cal->valid_min && !cal->valid_max;
            if ((o.name == HDFU_ATTR_MISSING_VALUE && listed) || set_aside || !cal) {
                put_hdf4_attribute(c, g, v, "hdf4_" + o.name, o.value);
                continue;
            }
            const std::vector<unsigned char> bytes = values_as(p.type, numbers_of(o.value));
            if (!bytes.empty())
                c.put(g, v, o.name, p.type, bytes.data(), bytes.size() / size_of(p.type));
            continue;
        }
        if (o.name == HDFU_ATTR_UNITS)
            if (auto text = o.text())
                if (auto iso = cf_time_units(*text)) {
                    put_hdf4_attribute(c, g, v, "hdf4_units", o.value);
                    c.put_text(g, v, o.name, *iso);
                    continue;
                }
        put_hdf4_attribute(c, g, v, o.name, o.value);
    }
    if (const std::optional<cf_scaling> cf = cal ? cf_scaling_of(*cal) : std::nullopt) {
        c.put(g, v, HDFU_ATTR_SCALE_FACTOR, out_type::f64, &cf->scale_factor, 1);
        c.put(g, v, HDFU_ATTR_ADD_OFFSET, out_type::f64, &cf->add_offset, 1);
    }
    if (listed) {
        std::vector<double> list;
        if (cal->missing)
            list.push_back(*cal->missing);
        list.insert(list.end(), masked_range->begin(), masked_range->end());
        const std::vector<unsigned char> bytes = values_as(p.type, list);
        c.put(g, v, HDFU_ATTR_MISSING_VALUE, p.type, bytes.data(), list.size());
    } else if (!masked_range) {
        c.put_text(g, v, "hdf4_masking_problem",
                   "more than " + std::to_string(max_range_masks) + " distinct stored values lie outside the valid "
                   "range, more than missing_value lists: a reader that applies no valid range leaves them unmasked");
    }
}

// Physical values: every mask and the calibration are applied already, so
// their attributes are kept as hdf4_NAME only.
void put_physical_attributes(context &c, sink::group g, sink::var v, const std::vector<attribute> &originals)
{
    for (const attribute &o : originals) {
        if (o.name == HDFU_ATTR_SCALE_FACTOR || o.name == HDFU_ATTR_ADD_OFFSET || mask_attribute(o.name))
            put_hdf4_attribute(c, g, v, "hdf4_" + o.name, o.value);
        else
            put_hdf4_attribute(c, g, v, o.name, o.value);
    }
}

out_type physical_type(int32 number_type)
{
    switch (detail::base_type(number_type)) {
    case DFNT_INT32:
    case DFNT_UINT32:
    case DFNT_INT64:
    case DFNT_UINT64:
    case DFNT_FLOAT64: return out_type::f64;
    default: return out_type::f32;
    }
}

void convert_dataset(context &c, const sd_file &sd, const dataset_entry &e, sink::group g, bool eos,
                     dimension_cache &cache)
{
    const std::string object = "dataset \"" + e.name + "\"";
    dataset d = sd.select(e.index);
    if (unwritten_scale(d)) {
        // A dimension given no scale has no coordinate variable, and a
        // netCDF dimension holds no attributes: what was set on it (its
        // label, units and format among them) goes on the group, named
        // after the dimension.
        for (const attribute &a : d.attributes())
            put_hdf4_attribute(c, g, sink::no_var, usable_name(e.name) + "_" + a.name, a.value);
        return;
    }
    const dataset_info info = d.info();
    const storage_info s = storage_of(d);
    if (!s.compression.decoder_present) {
        c.skip(object, "its values are compressed with " + s.compression.method +
                           ", and this HDF4 library was built without its decoder");
        return;
    }
    const std::vector<dimension_info> hdims = dimensions_of(d, &cache);
    std::vector<std::string> dim_names, keys;
    std::vector<std::size_t> sizes;
    std::vector<bool> unlimited;
    for (const dimension_info &di : hdims) {
        // HDF-EOS names each dimension of its fields DIM:STRUCTURE: DIM in
        // netCDF, and one dimension for each structure.
        const std::size_t colon = eos ? di.name.find(':') : std::string::npos;
        dim_names.push_back(colon == std::string::npos ? di.name : di.name.substr(0, colon));
        keys.push_back(di.name);
        sizes.push_back(static_cast<std::size_t>(di.size));
        unlimited.push_back(di.unlimited);
    }

    dataset_plan p;
    p.type = out_type_of(info.number_type);
    if (p.type != out_type::text) {
        try {
            p.cal = d.calibration();
            p.problem = p.cal->c.problem;
        } catch (const error &x) {
            if (x.why() != error::reason::bad_calibration)
                throw;
            const std::string what = x.what(), lead = "dataset \"" + d.name() + "\" of " + sd.path() + ": ";
            p.problem = what.rfind(lead, 0) == 0 ? what.substr(lead.size()) : what;
        }
        if (c.options.unpack) {
            if (p.cal) {
                p.physical = true;
                p.type = physical_type(info.number_type);
            } else {
                c.result.warnings.push_back(object + " of " + c.source + " is written as stored: " + p.problem);
            }
        }
    }
    const std::size_t element = size_of(p.type);
    const bool any_unlimited = std::find(unlimited.begin(), unlimited.end(), true) != unlimited.end();
    const var_layout layout = choose_layout(s, sizes, any_unlimited, element, c.options);
    std::size_t rows = slab_rows(layout, sizes, element);
    if (s.layout == layout::contiguous && s.compression.coder == COMP_CODE_DEFLATE && !sizes.empty() &&
        product_from(sizes, 0) * element <= whole_stream_bytes)
        rows = std::max<std::size_t>(sizes[0], 1);

    // The first slab is read before anything is defined, so that a dataset
    // whose values cannot be read at all is left out whole; it is kept to
    // be written, a deflated stream being the most of a conversion's time.
    std::any first_slab;
    try {
        with_type(p.type, [&](auto t) {
            using T = decltype(t);
            std::vector<T> probe;
            if (!info.dims.empty() && info.dims[0] > 0) {
                read_rows(d, p, info.dims, 0, std::min<std::size_t>(rows, sizes[0]), probe);
                first_slab = std::move(probe);
            }
        });
    } catch (const error &x) {
        c.skip(object, x.what());
        return;
    }

    const std::vector<std::string> nc_dims = c.dims.of(dim_names, sizes, unlimited, keys);
    // A coordinate variable takes its dimension's name, in the root group
    // where every dimension is.
    const bool coordinate = hdims.size() == 1 && is_coordinate_variable(d);
    const sink::group in = coordinate ? 0 : g;
    const std::string name = c.names.take(in, coordinate ? nc_dims[0] : e.name);
    const sink::var v = c.out.add_variable(in, name, p.type, nc_dims, layout);
    if (p.physical) {
        const std::vector<unsigned char> nan = value_as(p.type, std::numeric_limits<double>::quiet_NaN());
        c.out.set_fill(v, nan.data());
    } else if (p.type != out_type::text) {
        if (const std::optional<attribute_value> fill = fill_value_of(d)) {
            const std::vector<double> n = numbers_of(*fill);
            if (!n.empty())
                c.out.set_fill(v, value_as(p.type, n[0]).data());
        } else if (s.empty && !info.dims.empty() && info.dims[0] > 0) {
            // Never written, a dataset with no fill value holds one value
            // throughout, HDF4's default fill, which is netCDF's too; and
            // readers that mask netCDF's default fill where a variable has
            // no _FillValue (netCDF4-python, even one declaring no fill)
            // would mask every value, where the library masks none. A fill
            // that no value holds masks nothing for every reader.
            double held = 0;
            with_type(p.type, [&](auto t) {
                using T = decltype(t);
                if constexpr (!std::is_same_v<T, char>) {
                    std::vector<T> row;
                    read_rows(d, p, info.dims, 0, 1, row);
                    held = row.empty() ? 0 : static_cast<double>(row[0]);
                }
            });
            c.out.set_fill(v, value_as(p.type, held == 0 ? 1 : 0).data());
        }
    }
    const std::vector<attribute> originals = d.attributes();
    if (p.physical)
        put_physical_attributes(c, in, v, originals);
    else
        put_packed_attributes(c, in, v, d, p, originals,
                              !sizes.empty() && rows >= sizes[0] ? &first_slab : nullptr);
    if (!p.problem.empty())
        c.put_text(in, v, "hdf4_calibration_problem", p.problem);
    if (name != e.name)
        c.put_text(in, v, "hdf4_name", e.name);
    put_annotations(c, in, v, DFTAG_NDG, e.ref);

    c.written[e.ref] = {in, v, name, nc_dims, sizes, layout.chunks};
    try {
        with_type(p.type, [&](auto t) { write_values<decltype(t)>(c, v, d, p, info.dims, rows, first_slab); });
    } catch (const error &x) {
        c.skip(object, std::string("its values could only be written in part: ") + x.what());
        return;
    }
    ++c.result.converted;
}

} // namespace

void convert_datasets(context &c, const sd_file &sd, const placement &place)
{
    const bool eos = sd.find_attribute("StructMetadata.0").has_value();
    dimension_cache cache;
    for (const dataset_entry &e : c.cat.datasets) {
        auto at = place.find({DFTAG_NDG, e.ref});
        try {
            convert_dataset(c, sd, e, at == place.end() ? 0 : at->second, eos, cache);
        } catch (const error &x) {
            if (x.why() == error::reason::cannot_open)
                throw;
            c.skip("dataset \"" + e.name + "\"", x.what());
        }
    }
}

} // namespace hdf_utils::convert_detail
