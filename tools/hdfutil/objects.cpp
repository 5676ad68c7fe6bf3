/*
 * Describes the objects of an HDF4 file for output, in two forms: JSON values, and short pieces of
 * text meant to sit on one line. The builders nest: a Vgroup lists its members, an image its
 * palettes, a dataset its storage and compression. For a dataset, details_of first gathers
 * everything into a dataset_details, which add_details_json or details_text then renders, so both
 * forms come from the same readings. A catalog built beforehand supplies object names, Vgroup
 * paths and repeated names. The last functions go the other way, from a dataset name the user gave
 * to its index or the opened dataset.
 */
#include "objects.h"

#include <cstdio>

#include "files.h"
#include "messages.h"
#include "output.h"
#include "text.h"

namespace hdfutil {

namespace {

// The stored bytes of a decoded value, for the library's value text.
const void *data_of(const hu::attribute_value &v)
{
    // The cast gives each alternative the same return type, which std::visit requires. The pointer
    // leads into v itself, so it holds only while v lives unchanged.
    return std::visit([](const auto &x) { return static_cast<const void *>(x.data()); }, v);
}

// The numbers with sep between them: {10, 20} and "x" give "10x20", an empty list gives an empty
// string.
std::string joined(const std::vector<int32> &v, const char *sep)
{
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i)
        out += (i ? sep : "") + std::to_string(v[i]);
    return out;
}

json attributes_json(const std::vector<hu::attribute> &attrs)
{
    json list = json::array();
    for (const auto &a : attrs)
        list.push_back(attribute_json(a));
    return list;
}

// An order of 1 leaves the bare type name; an order of 3 gives the name followed by "[3]".
std::string field_type_text(int32 nt, int32 order)
{
    std::string t = hu::type_name(nt);
    return order == 1 ? t : t + "[" + std::to_string(order) + "]";
}

} // namespace

// An object the catalog knows gets its index and name. For any other the kind comes from the
// reference alone and "listed" is false; a listed object has no "listed" key, so readers must test
// for the key's presence.
json member_json(const hu::catalog &c, const hu::object_ref &o)
{
    json m = {{"tag", o.tag}, {"ref", o.ref}};
    if (auto n = c.find(o)) {
        m["kind"] = hu::kind_name(n->kind);
        m["index"] = n->index;
        m["name"] = utf8_escaped(n->name);
    } else {
        m["kind"] = hu::kind_name(o.kind());
        m["listed"] = false;
    }
    return m;
}

// Gives "KIND NAME (#3)" for a listed object at index 3, "KIND (#3)" when its name is empty, and
// the tag and ref when the catalog does not have it.
std::string member_text(const hu::catalog &c, const hu::object_ref &o)
{
    if (auto n = c.find(o)) {
        // Appended in place: a Vgroup's line names every member, and
        // HDF-EOS2 swaths hold hundreds.
        std::string t = hu::kind_name(n->kind);
        t += ' ';
        if (!n->name.empty()) {
            t += shown(n->name);
            t += ' ';
        }
        t += "(#";
        t += std::to_string(n->index);
        t += ')';
        return t;
    }
    return hu::kind_name(o.kind()) + " tag " + std::to_string(o.tag) + " ref " + std::to_string(o.ref) +
           " (not listed)";
}

// Method, coder and decoder_present are in the result for every method; the other keys appear only
// for the method they belong to, so a reader has to look at "method" before expecting "level" or
// "szip".
json compression_json(const hu::compression_info &c)
{
    json j = {{"method", c.method}, {"coder", c.coder}, {"decoder_present", c.decoder_present}};
    if (c.method == "deflate" || c.method == "jpeg")
        j["level"] = c.level;
    if (c.method == "skipping-huffman")
        j["skip_size"] = c.skip_size;
    if (c.method == "nbit")
        j["nbit"] = {{"start_bit", c.nbit_start_bit}, {"bit_len", c.nbit_bit_len},
                     {"sign_ext", c.nbit_sign_ext}, {"fill_one", c.nbit_fill_one}};
    if (c.method == "szip")
        j["szip"] = {{"options_mask", c.szip_options_mask}, {"pixels_per_block", c.szip_pixels_per_block}};
    return j;
}

// The level field is read by method: 6 prints as "deflate level 6" but 75 as "jpeg quality 75". An
// szip block size of zero or less is left out, and "none" returns before the decoder note can be
// added.
std::string compression_text(const hu::compression_info &c)
{
    if (c.method == "none")
        return "not compressed";
    std::string t = c.method;
    if (c.method == "deflate")
        t += " level " + std::to_string(c.level);
    else if (c.method == "jpeg")
        t += " quality " + std::to_string(c.level);
    else if (c.method == "szip" && c.szip_pixels_per_block > 0)
        t += " " + std::to_string(c.szip_pixels_per_block) + " pixels a block";
    if (!c.decoder_present)
        t += " (this HDF4 has no " + c.method + " decoder)";
    return t;
}

json storage_json(const hu::storage_info &s)
{
    json j = {{"layout", hu::layout_name(s.layout)}, {"empty", s.empty},
              {"compression", compression_json(s.compression)}};
    // Chunk lengths are written for the chunked layout only; for the others the key is absent, not
    // empty.
    if (s.layout == hu::layout::chunked)
        j["chunk"] = s.chunk;
    return j;
}

// A chunked dataset with chunks of 100 by 200 reads as the layout name, then " 100x200, deflate
// level 6".
std::string storage_text(const hu::storage_info &s)
{
    std::string t = hu::layout_name(s.layout);
    if (s.layout == hu::layout::chunked)
        t += " " + joined(s.chunk, "x");
    t += ", " + compression_text(s.compression);
    if (s.empty)
        t += ", empty (never written)";
    return t;
}

// Takes info from the caller so that one who already has it does not read it twice. The number
// type is kept beside the fill value because the renderers need it to interpret the fill's bytes.
dataset_details details_of(const hu::dataset &d, const hu::dataset_info &info, hu::dimension_cache *cache)
{
    dataset_details x;
    x.dims = hu::dimensions_of(d, info, cache);
    x.coordinate_variable = hu::is_coordinate_variable(d);
    x.fill = hu::fill_value_of(d, info.number_type);
    x.number_type = info.number_type;
    x.storage = hu::storage_of(d);
    return x;
}

// For a caller without the dataset's info at hand: it is read here once and passed on.
dataset_details details_of(const hu::dataset &d, hu::dimension_cache *cache) { return details_of(d, d.info(), cache); }

// Adds its keys to entry and leaves the others there alone, so the caller can fill in name and
// type before or after.
void add_details_json(json &entry, const dataset_details &d)
{
    json dims = json::array();
    for (const auto &dim : d.dims) {
        json j = {{"name", utf8_escaped(dim.name)}, {"size", dim.size}, {"unlimited", dim.unlimited}};
        // A scale_type of 0 stands for a dimension without a scale and becomes null, so the key is
        // there for every dimension.
        j["scale_type"] = dim.scale_type ? json(hu::type_name(dim.scale_type)) : json(nullptr);
        dims.push_back(j);
    }
    entry["dimensions"] = dims;
    entry["coordinate_variable"] = d.coordinate_variable;
    json fill = nullptr;
    if (d.fill) {
        fill = values_json(d.number_type, data_of(*d.fill), 1);
        // A fill value is one value, so an array of one is unwrapped: [-999] becomes -999. Without
        // a fill value the key stays null.
        if (fill.is_array() && fill.size() == 1)
            fill = fill[0];
    }
    entry["fill_value"] = fill;
    entry["storage"] = storage_json(d.storage);
}

std::string details_text(const dataset_details &d)
{
    std::string t = storage_text(d.storage);
    if (d.coordinate_variable)
        t += "; coordinate variable";
    t += "; dims ";
    for (std::size_t i = 0; i < d.dims.size(); ++i) {
        const auto &dim = d.dims[i];
        t += (i ? ", " : "") + shown(dim.name) + "=" + std::to_string(dim.size);
        std::string notes;
        if (dim.unlimited)
            notes = "unlimited";
        // The std::string is needed: without it two character pointers would be added, which does
        // not compile. An unlimited dimension with a scale reads "(unlimited, scale TYPE)".
        if (dim.scale_type)
            notes += (notes.empty() ? "" : ", ") + std::string("scale ") + hu::type_name(dim.scale_type);
        if (!notes.empty())
            t += " (" + notes + ")";
    }
    if (d.fill)
        t += "; fill " + value_text(d.number_type, data_of(*d.fill), 0);
    return t;
}

// "paths" is written even when empty, for an object in no Vgroup, while "same_name" appears only
// when the catalog returns indices for this kind and name.
void add_place_json(json &entry, const hu::catalog &c, const hu::object_ref &o, hu::object_kind kind,
                    const std::string &name)
{
    json paths = json::array();
    for (const auto &p : c.paths_of(o))
        paths.push_back(utf8_escaped(p));
    entry["paths"] = paths;
    const std::vector<int32> same = c.same_name(kind, name);
    if (!same.empty())
        entry["same_name"] = same;
}

// Made to be appended to a line: each part starts with "; ", and the result is empty when there is
// nothing to say. Paths A and B with indices 3 and 7 give "; in A, B; name repeats: #3 #7".
std::string place_text(const hu::catalog &c, const hu::object_ref &o, hu::object_kind kind,
                       const std::string &name)
{
    std::string t;
    const std::vector<std::string> &paths = c.paths_of(o);
    for (std::size_t i = 0; i < paths.size(); ++i)
        t += (i ? ", " : "; in ") + shown(paths[i]);
    const std::vector<int32> &same = c.same_name(kind, name);
    if (!same.empty()) {
        t += "; name repeats:";
        for (int32 i : same)
            t += " #" + std::to_string(i);
    }
    return t;
}

// Members are written as references by member_json and not expanded, so Vgroups that hold each
// other cannot cause endless recursion here.
json vgroup_json(const hu::catalog &c, const hu::vgroup_info &v)
{
    json members = json::array();
    for (const auto &m : v.members)
        members.push_back(member_json(c, m));
    json j = {{"index", v.index}, {"ref", v.ref}, {"name", utf8_escaped(v.name)},
              {"class", utf8_escaped(v.cls)}, {"internal", v.internal}, {"members", members}};
    // An internal Vgroup gets neither "paths" nor "same_name".
    if (!v.internal)
        add_place_json(j, c, {DFTAG_VG, v.ref}, hu::object_kind::vgroup, v.name);
    return j;
}

json vdata_json(const hu::catalog &c, const hu::vdata_info &v)
{
    json j = {{"index", v.index}, {"ref", v.ref}, {"name", utf8_escaped(v.name)},
              {"class", utf8_escaped(v.cls)}, {"internal", v.internal}, {"records", v.records}};
    json fields = json::array();
    for (const auto &f : v.fields)
        fields.push_back({{"name", utf8_escaped(f.name)}, {"type", hu::type_name(f.number_type)},
                          {"type_code", f.number_type}, {"order", f.order},
                          {"attributes", attributes_json(f.attributes)}});
    j["fields"] = fields;
    j["attributes"] = attributes_json(v.attributes);
    // Both arms must be json for the conditional to have one type; a Vdata stored in the file
    // itself gives null.
    j["external_file"] = v.external ? json{{"name", utf8_escaped(v.external->name)},
                                           {"offset", v.external->offset},
                                           {"length", v.external->length}}
                                    : json(nullptr);
    // A Vdata is looked up under the tag of its header, DFTAG_VH, and an internal one is not
    // looked up at all.
    if (!v.internal)
        add_place_json(j, c, {DFTAG_VH, v.ref}, hu::object_kind::vdata, v.name);
    return j;
}

json palette_json(const hu::palette_info &p)
{
    return {{"index", p.index}, {"ref", p.ref}, {"entries", p.entries}, {"components", p.components},
            {"type", hu::type_name(p.number_type)}, {"type_code", p.number_type},
            {"interlace", hu::interlace_name(p.interlace)}};
}

json image_json(const hu::catalog &c, const hu::image_info &im)
{
    json pals = json::array();
    for (const auto &p : im.palettes)
        pals.push_back(palette_json(p));
    json j = {{"index", im.index},
              {"ref", im.ref},
              {"name", utf8_escaped(im.name)},
              {"width", im.width},
              {"height", im.height},
              {"components", im.components},
              {"type", hu::type_name(im.number_type)},
              {"type_code", im.number_type},
              {"interlace", hu::interlace_name(im.interlace)},
              {"compression", compression_json(im.compression)},
              {"palettes", pals},
              {"attributes", attributes_json(im.attributes)}};
    add_place_json(j, c, {DFTAG_RIG, im.ref}, hu::object_kind::image, im.name);
    return j;
}

json raster8_json(const hu::catalog &c, const hu::raster8_info &r)
{
    json j = {{"index", r.index}, {"ref", r.ref}, {"width", r.width}, {"height", r.height},
              {"compression", r.compression},
              {"palette", r.palette ? palette_json(*r.palette) : json(nullptr)}};
    add_place_json(j, c, {DFTAG_RI8, r.ref}, hu::object_kind::raster8, "");
    // The entry has no "name", so a list of repeated names would mean nothing in it. Erasing a key
    // that was not set does nothing.
    j.erase("same_name");
    return j;
}

json annotation_json(const hu::catalog &c, const hu::annotation &a)
{
    json j = {{"index", a.index}, {"ref", a.ref}, {"length", a.text.size()}, {"text", text_json(a.text)}};
    // Only labels and descriptions of objects carry a tag and ref to resolve; those of the file
    // get no "object" key.
    if (a.kind == hu::annotation_kind::object_label || a.kind == hu::annotation_kind::object_description)
        j["object"] = member_json(c, {a.object_tag, a.object_ref});
    return j;
}

// The four lists exist from the start, so a kind with no annotations is an empty array and not a
// missing key. Within each list the order of the input is kept.
json annotations_json(const hu::catalog &c, const std::vector<hu::annotation> &all)
{
    json j = {{"file_labels", json::array()}, {"file_descriptions", json::array()},
              {"object_labels", json::array()}, {"object_descriptions", json::array()}};
    for (const auto &a : all) {
        const char *key = a.kind == hu::annotation_kind::file_label         ? "file_labels"
                          : a.kind == hu::annotation_kind::file_description ? "file_descriptions"
                          : a.kind == hu::annotation_kind::object_label     ? "object_labels"
                                                                            : "object_descriptions";
        j[key].push_back(annotation_json(c, a));
    }
    return j;
}

// Works from the inside out: the NUL padding has to go before bytes_text makes the remaining bytes
// visible, and one_line comes last so that the whole result stays on one line.
std::string annotation_line(const std::string &text) { return one_line(bytes_text(without_nul_padding(text))); }

void put_attribute_lines(const std::vector<hu::attribute> &attrs, const std::string &indent)
{
    // The width is taken over the whole list before the first line is put, so that all lines share
    // one column.
    const std::size_t width = name_column(attrs);
    for (const auto &a : attrs)
        put(indent + values_line(a, width));
}

std::string vdata_fields_text(const hu::vdata_info &v)
{
    std::string t;
    for (std::size_t i = 0; i < v.fields.size(); ++i)
        t += (i ? ", " : "") + shown(v.fields[i].name) + " " + field_type_text(v.fields[i].number_type, v.fields[i].order);
    return t;
}

// The index is the one resolve_dataset chose; the rest only decides whether to warn. The wording
// "this is the first" relies on resolve_dataset giving the lowest index of a repeated name, which
// is same[0] here.
int32 resolve_named(const hu::sd_file &f, const std::string &given)
{
    const int32 index = hu::resolve_dataset(f, given);
    if (!f.contains(given))
        return index; // #N or a Vgroup path: one dataset
    std::vector<int32> same;
    const int32 n = f.counts().first;
    for (int32 i = 0; i < n; ++i)
        if (hu::detail::dataset_name_at(f.id(), i) == given)
            same.push_back(i);
    if (same.size() < 2)
        return index;
    // Only a repeated name pays for the Vgroup walk that names the others.
    const hu::hdf_file h = open_hdf(f);
    const hu::catalog c(f, h);
    // Labels a dataset as "#5", followed by its first Vgroup path in brackets if it has one. The
    // SD index is used directly as the position in c.datasets, so the two must stay in the same
    // order.
    auto named = [&](int32 i) {
        std::string t = "#" + std::to_string(i);
        const std::vector<std::string> &paths = c.paths_of({DFTAG_NDG, c.datasets[static_cast<std::size_t>(i)].ref});
        if (!paths.empty())
            t += " (" + shown(paths.front()) + ")";
        return t;
    };
    std::string others;
    // Starts at 1 because same[0] is the dataset being used: for indices 2, 5 and 9 without paths
    // the warning offers "#5, #9", a form that is accepted as a name.
    for (std::size_t k = 1; k < same.size(); ++k)
        others += (k > 1 ? ", " : "") + named(same[k]);
    warn("\"" + given + "\" names " + std::to_string(same.size()) + " datasets of " + shown(f.path()) +
         "; this is the first, " + named(same[0]) + "; name the others as " + others);
    return index;
}

// Goes through resolve_named, so a repeated name gives its warning before the dataset is opened.
hu::dataset select_named(const hu::sd_file &f, const std::string &given) { return f.select(resolve_named(f, given)); }

} // namespace hdfutil
