// Vdata as groups of variables over a record dimension: one variable per
// field, a field of order above one with a dimension of its own, char8
// fields as one string per record.
#include "convert_internal.h"

#include <hdf_utils/vdata.hpp>

#include <algorithm>
#include <cstring>

namespace hdf_utils::convert_detail {

namespace {

// A byte budget, not a record count: dividing it by the bytes a field takes in one record gives
// the records per chunk.
constexpr std::size_t records_per_chunk_bytes = default_chunk_bytes;

// Defines and fills one field's variable before starting the next, so only one slab of one field
// is in memory at a time. The Vdata counts as converted only once its last field is written.
void convert_one(context &c, const hdf_file &h, const vdata_info &info, sink::group parent)
{
    const std::string object = "Vdata \"" + info.name + "\"";
    vdata vd(h, vdata::at_ref{info.ref});
    const std::vector<vdata_field> fields = vd.fields(); // refuses fields whose sizes disagree
    // A negative count becomes 0 here; cast directly to size_t it would turn into a huge length.
    const auto records = static_cast<std::size_t>(std::max<int32>(info.records, 0));
    const std::string base = info.name.empty() ? "vdata_" + std::to_string(info.ref) : info.name;
    sink::group g = parent;
    std::string prefix;
    if (c.options.flat) {
        prefix = usable_name(base) + "_";
    } else {
        const std::string name = c.names.take(parent, base);
        g = c.out.add_group(parent, name);
        // An unnamed Vdata differs too: with ref 7 its base is "vdata_7" while info.name is empty.
        if (name != info.name)
            c.put_text(g, sink::no_var, "hdf4_name", info.name);
    }
    const std::string records_dim = c.dims.of({base + "_records"}, {records}, {false})[0];
    // With --flat the Vdata's own attributes go on each of its variables.
    auto own_attributes = [&](sink::group at, sink::var v) {
        if (!info.cls.empty())
            c.put_text(at, v, "hdf4_class", info.cls);
        for (const attribute &a : info.attributes)
            put_hdf4_attribute(c, at, v, a.name, a.value);
        put_annotations(c, at, v, DFTAG_VH, info.ref);
    };
    if (!c.options.flat)
        own_attributes(g, sink::no_var);
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const vdata_field &field = fields[f];
        const bool text = detail::base_type(field.number_type) == DFNT_CHAR8;
        const auto order = static_cast<std::size_t>(std::max<int32>(field.order, 1));
        std::vector<std::string> dims{records_dim};
        // A char8 field's order is the width of its string, so it gets no second dimension.
        if (order > 1 && !text)
            dims.push_back(c.dims.of({base + "_" + field.name + "_order"}, {order}, {false})[0]);
        const out_type type = text ? out_type::string : out_type_of(field.number_type);
        // Bytes of the whole field in one record, all its order included. At least 1, as it is a
        // divisor below.
        const std::size_t value_bytes = static_cast<std::size_t>(std::max(field.size, 1));
        var_layout layout;
        // std::clamp needs its upper bound to be no less than 1, so an empty Vdata skips the
        // layout and stays without chunks.
        if (records > 0) {
            layout.chunks.push_back(std::clamp<std::size_t>(records_per_chunk_bytes / value_bytes, 1, records));
            if (dims.size() > 1)
                layout.chunks.push_back(order);
            // netCDF-4 compresses no variable-length strings.
            layout.deflate = c.options.no_compress || text ? 0 : std::clamp(c.options.deflate, 0, 9);
            layout.shuffle = c.options.shuffle && layout.deflate > 0 && !text;
            layout = fitted(layout, records * value_bytes);
        }
        const std::string wanted = prefix + field.name;
        const std::string name = c.names.take(g, wanted);
        const sink::var v = c.out.add_variable(g, name, type, dims, layout);
        if (name != field.name)
            c.put_text(g, v, "hdf4_name", field.name);
        // Attributes are matched to fields by position; the bound covers a catalogue entry listing
        // fewer fields than the Vdata.
        if (f < info.fields.size())
            for (const attribute &a : info.fields[f].attributes)
                put_hdf4_attribute(c, g, v, a.name, a.value);
        if (c.options.flat)
            own_attributes(g, v);

        // sink::write wants slabs of whole chunks, so slab_bytes is rounded down to a multiple of
        // the chunk's rows: 8-byte values in chunks of 1000 give 2097152 / 1000 * 1000 = 2097000
        // rows. A chunk bigger than a slab rounds to 0, and the max then takes one chunk. Computed
        // after fitted, whose chunks are the ones the variable was defined with.
        const std::size_t rows_each =
            layout.chunks.empty() ? std::max<std::size_t>(records, 1) : std::max<std::size_t>(layout.chunks[0], slab_bytes / value_bytes / layout.chunks[0] * layout.chunks[0]);
        std::vector<unsigned char> buf;
        std::vector<std::string> strings;
        std::vector<const char *> pointers;
        for (std::size_t first = 0; first < records; first += rows_each) {
            const std::size_t n = std::min(rows_each, records - first);
            buf.resize(n * value_bytes);
            vd.read(field.name, static_cast<int32>(first), static_cast<int32>(n), buf.data(), buf.size());
            std::vector<std::size_t> start{first}, count{n};
            if (dims.size() > 1) {
                start.push_back(0);
                count.push_back(order);
            }
            if (text) {
                strings.clear();
                pointers.clear();
                for (std::size_t r = 0; r < n; ++r) {
                    const char *at = reinterpret_cast<const char *>(buf.data()) + r * value_bytes;
                    // Ends at the first NUL or at the field's width, since a value that fills its
                    // field has no terminator.
                    strings.emplace_back(at, strnlen(at, value_bytes));
                }
                // A second pass, because strings may reallocate while it grows, which would leave
                // earlier c_str() pointers dangling.
                for (const std::string &s : strings)
                    pointers.push_back(s.c_str());
                c.out.write(v, start, count, pointers.data());
            } else {
                c.out.write(v, start, count, buf.data());
            }
        }
    }
    ++c.result.converted;
}

} // namespace

void convert_vdata(context &c, const hdf_file &h, const placement &place)
{
    for (const vdata_info &info : c.cat.vdata) {
        if (info.internal)
            continue;
        // A Vdata that no converted Vgroup holds goes to the root, as does each one with --flat,
        // where the placement is empty.
        auto at = place.find({DFTAG_VH, info.ref});
        try {
            convert_one(c, h, info, at == place.end() ? 0 : at->second);
        } catch (const error &x) {
            // Only the library's error is caught, so one unreadable Vdata is listed and the rest
            // go on; a plain std::runtime_error from the sink ends the loop.
            c.skip("Vdata \"" + info.name + "\"", x.what());
        }
    }
}

} // namespace hdf_utils::convert_detail
