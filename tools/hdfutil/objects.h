// Text and JSON of the objects beside the datasets (Vgroups, Vdata,
// images, annotations) and of a dataset's storage, for ls, tree and annot.
#ifndef HDFUTIL_OBJECTS_H
#define HDFUTIL_OBJECTS_H

#include <hdf_utils/catalog.hpp>
#include <hdf_utils/storage.hpp>

#include <nlohmann/json.hpp>

#include <optional>

#include <string>
#include <vector>

namespace hdfutil {

namespace hu = hdf_utils;
using nlohmann::json;

// An object a Vgroup member or an annotation names: kind, tag, ref, and
// index and name when the file lists it.
json member_json(const hu::catalog &c, const hu::object_ref &o);
// "vdata table (#22)", "dataset Temperature (#6)", "tag 1962 ref 3 (not listed)".
std::string member_text(const hu::catalog &c, const hu::object_ref &o);

// The index of the dataset `given` names, as select_named (command.h)
// takes it, with its warning when a plain NAME repeats.
int32 resolve_named(const hu::sd_file &f, const std::string &given);

json storage_json(const hu::storage_info &s);
std::string storage_text(const hu::storage_info &s);
json compression_json(const hu::compression_info &c);
std::string compression_text(const hu::compression_info &c);

// A dataset's dimensions, coordinate flag, fill value and storage.
struct dataset_details {
    std::vector<hu::dimension_info> dims;
    bool coordinate_variable = false;
    std::optional<hu::attribute_value> fill;
    int32 number_type = 0;
    hu::storage_info storage;
};
// `cache`: one per open file, shared by its datasets.
dataset_details details_of(const hu::dataset &d, hu::dimension_cache *cache = nullptr);
// With `info`, the dataset's info() already asked for.
dataset_details details_of(const hu::dataset &d, const hu::dataset_info &info, hu::dimension_cache *cache);
void add_details_json(json &entry, const dataset_details &d);
std::string details_text(const dataset_details &d);

json vgroup_json(const hu::catalog &c, const hu::vgroup_info &v);
json vdata_json(const hu::catalog &c, const hu::vdata_info &v);
json image_json(const hu::catalog &c, const hu::image_info &im);
json raster8_json(const hu::catalog &c, const hu::raster8_info &r);
json palette_json(const hu::palette_info &p);
json annotation_json(const hu::catalog &c, const hu::annotation &a);
// {"file_labels": [...], "file_descriptions": [...], "object_labels": [...],
//  "object_descriptions": [...]}
json annotations_json(const hu::catalog &c, const std::vector<hu::annotation> &all);

// The paths and repeats of an object, added to its JSON entry.
void add_place_json(json &entry, const hu::catalog &c, const hu::object_ref &o, hu::object_kind kind,
                    const std::string &name);
// " in PATH" and " (name repeats: #6 #7)" as ls writes them.
std::string place_text(const hu::catalog &c, const hu::object_ref &o, hu::object_kind kind,
                       const std::string &name);

// Annotation text on one line (control bytes escaped, NUL padding dropped).
std::string annotation_line(const std::string &text);

// "id int16, xy float32[2]"
std::string vdata_fields_text(const hu::vdata_info &v);

// The value lines of an object's attributes, indented, in one name column.
void put_attribute_lines(const std::vector<hu::attribute> &attrs, const std::string &indent);

} // namespace hdfutil

#endif
