// The texts of a reference manifest (JSON, version 1 of the byte-range
// reference form) whose entries make a Zarr (format 2) group: JSON values of
// attributes, Zarr's dtype and fill value, array keys, the inline bytes of
// chunks never written, and the manifest itself, held to a ceiling.
#ifndef HDFUTIL_ZARR_REFS_H
#define HDFUTIL_ZARR_REFS_H

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/detail/base64.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace hdfutil {

namespace hu = hdf_utils;

// A UTF-8 text as a JSON string.
std::string quoted_json(const std::string &utf8);
// A float as JSON: the shortest text that reads back to the same double,
// ".0" kept on an integral value; NaN and the infinities as the bare words
// Python's json and zarr read and write in attributes.
std::string float_json(double v);
// An attribute's value: text (its NUL padding dropped) as a JSON string, or
// {"text", "hex"} when it is not UTF-8; one number alone, several as a
// list. Floats are the exact values stored, widened to double.
std::string value_json(const hdf_utils::attribute_value &value);

// One object's attributes in order; a name given twice keeps the later
// value and the earlier one moves to hdf4_NAME.
class attribute_list {
public:
    void add(const std::string &name, const std::string &value_json);
    std::string text() const;

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

bool is_utf8(const std::string &s);
// A name that can be a Zarr key of the group: one path segment of printable
// UTF-8 that is not one of Zarr's own keys.
bool usable_key(const std::string &name);
// Zarr's dtype: byte order, kind and size ("<f4", ">i2", "|u1", "|S1").
std::string zarr_dtype(int32 number_type);
using hdf_utils::detail::base64;
// A fill value as Zarr's .zarray has it: a number; "NaN" or "Infinity" as
// strings for floats; the bytes in base64 for char8.
nlohmann::json zarr_fill(const hdf_utils::attribute_value &v);

// One value of `v` as its bytes in the file: HDF4's byte order for the type.
std::string stored_bytes_of(const hdf_utils::attribute_value &v, int32 number_type);
// A zlib stream of `total` bytes that repeat `unit` (its size dividing
// total): the bytes of a chunk never written, as a Zarr zlib codec decodes
// them.
std::string deflated_repeats(const std::string &unit, std::int64_t total);

// The manifest would pass its ceiling: thrown by manifest's entries.
struct manifest_full : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The entries of the manifest, each key once, in the order added. Held in
// memory until written whole, so it refuses to grow past `ceiling` bytes.
class manifest {
public:
    manifest(const std::string &url, std::int64_t ceiling) : url_(quoted_json(url)), ceiling_(ceiling) {}

    void metadata(const std::string &key, const std::string &json_text) { entry(key, quoted_json(json_text)); }
    void chunk(const std::string &key, std::int64_t offset, std::int64_t length)
    {
        entry(key, "[" + url_ + "," + std::to_string(offset) + "," + std::to_string(length) + "]");
    }
    // `base64_json`: the quoted text "base64:...", shared by the chunks that hold the same bytes.
    void inline_chunk(const std::string &key, const std::string &base64_json) { entry(key, base64_json); }
    std::string text() const { return "{\"version\":1,\"refs\":{" + refs_ + "}}\n"; }

    // Bytes of the entries so far; the entries after `size` are dropped by
    // truncate(size).
    std::int64_t size() const { return static_cast<std::int64_t>(refs_.size()); }
    void truncate(std::int64_t size) { refs_.resize(static_cast<std::size_t>(size)); }
    std::int64_t ceiling() const { return ceiling_; }
    std::int64_t url_bytes() const { return static_cast<std::int64_t>(url_.size()); }

private:
    void entry(const std::string &key, const std::string &value);
    std::string url_;
    std::int64_t ceiling_;
    std::string refs_;
};

} // namespace hdfutil

#endif
