// The JSON documents the commands write: one constructor for the keys
// every document leads with, and the nested arrays a slab's values take.
#ifndef HDFUTIL_JSON_DOC_H
#define HDFUTIL_JSON_DOC_H

#include <hdf_utils.hpp>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace hdfutil {

using nlohmann::json;

// A command's document about one file: "file", FILE as given (in the text
// form names take, which reads back to its bytes), then the members of
// `rest`, the object named first among them.
json document(const std::string &path, json rest = json::object());

// Values of a slab, in its row-major order, as nested arrays shaped like
// the slab (one level per dimension of `count`).
json nested_json(const std::vector<int32> &count, const json &flat);
// The same of numbers (positions, physical values): null where masked or
// not finite.
json nested_numbers(const std::vector<int32> &count, const std::vector<double> &flat);

} // namespace hdfutil

#endif
