// The Zarr (format 2) store of a conversion, written directly: JSON metadata
// through nlohmann-json and chunks through zlib.
//
// netCDF-C has a Zarr mode of its own, but Debian's netCDF-C 4.9.0 ships no
// filter plugins for it: `nccopy -d 5 in.nc 'file://out.zarr#mode=zarr,file'`
// writes `"compressor": null` and `"fill_value": null` (the fill only as a
// _FillValue attribute), so a 100 x 200 int16 array that deflates to a
// 10.9 KB netCDF-4 file lands as one 40,000-byte raw chunk. A store several
// times its input is no product; this writer compresses as the layout asks.
//
// The store: one directory per group (.zgroup, .zattrs) and per variable
// (.zarray, .zattrs with xarray's _ARRAY_DIMENSIONS), chunk keys "i.j.k",
// consolidated metadata (.zmetadata) at the root. It is built in a temporary
// directory beside the target (TARGET.partial-XXXXXX) and renamed over it at
// finish; a sink destroyed before finish, or a failed finish, removes it.
//
// Types: numbers in the host's byte order with the order marked ("<i2",
// "|u1", "<f8"), text as "|S1" characters, strings as "|O" with numcodecs'
// "vlen-utf8" filter (their widest length is known only once every slab has
// gone, and chunks are written as slabs arrive, so a fixed "|S<n>" width
// cannot be chosen in time). Values stay exact: 64-bit integers never pass
// through double.
//
// Chunks: the layout's, each clamped to its fixed dimension; a contiguous
// layout gets chunks of at most default_chunk_bytes, taking whole trailing
// dimensions first. Slabs must run in order along the first dimension with
// the whole extent of the others; a band of chunks along the first
// dimension is written as soon as it is complete, and rows short of a band
// wait for the next slab, so memory holds one slab and at most one band.
#include "sink.h"
#include "utf8.h"

#include <hdf_utils/detail/base64.hpp>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hdf_utils::convert_detail {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Chunks chosen for a contiguous layout hold at most this many bytes.
constexpr std::size_t default_chunk_bytes = std::size_t{4} << 20;
// The temporary's name: the form of every file the library publishes whole.
constexpr char partial_mark[] = ".partial-";
constexpr bool host_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The one dispatch from an out_type to its C++ element: text is one char,
// a string one `const char *`.
template <class F> decltype(auto) with_type(out_type t, F &&f)
{
    switch (t) {
    case out_type::i8: return f(std::int8_t{});
    case out_type::u8: return f(std::uint8_t{});
    case out_type::i16: return f(std::int16_t{});
    case out_type::u16: return f(std::uint16_t{});
    case out_type::i32: return f(std::int32_t{});
    case out_type::u32: return f(std::uint32_t{});
    case out_type::i64: return f(std::int64_t{});
    case out_type::u64: return f(std::uint64_t{});
    case out_type::f32: return f(float{});
    case out_type::f64: return f(double{});
    case out_type::text: return f(char{});
    case out_type::string: return f(static_cast<const char *>(nullptr));
    }
    throw std::invalid_argument("unknown output type");
}

template <class T> constexpr bool is_string_v = std::is_same_v<T, const char *>;

std::size_t element_size(out_type t)
{
    return with_type(t, [](auto x) { return sizeof x; });
}

std::string dtype_of(out_type t)
{
    return with_type(t, [](auto x) -> std::string {
        using T = decltype(x);
        if constexpr (is_string_v<T>)
            return "|O";
        else if constexpr (std::is_same_v<T, char>)
            return "|S1";
        else {
            const char kind = std::is_floating_point_v<T> ? 'f' : std::is_signed_v<T> ? 'i' : 'u';
            const char order = sizeof(T) == 1 ? '|' : host_little ? '<' : '>';
            return std::string{order, kind} + std::to_string(sizeof(T));
        }
    });
}

// What a netCDF reader finds where nothing was written and no fill was
// set: netCDF's default fill of each type. Zarr would give uninitialised
// memory there (fill_value null), so such places are written with these.
template <class T> T default_fill()
{
    if constexpr (std::is_same_v<T, std::int8_t>)
        return -127;
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return 255;
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return -32767;
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return 65535;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return -2147483647;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return 4294967295U;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return -9223372036854775806LL;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return 18446744073709551614ULL;
    else if constexpr (std::is_same_v<T, float>)
        return 9.9692099683868690e+36f;
    else if constexpr (std::is_same_v<T, double>)
        return 9.9692099683868690e+36;
    else
        return T{};
}

// python's zarr 2 reads its metadata documents as ASCII: everything beyond
// it is written as \u escapes, as Python's json writes it.
std::string ascii_json(const json &value) { return value.dump(-1, ' ', true); }

std::string json_string(const std::string &s) { return ascii_json(as_utf8(s)); }

// A number as JSON text: integers exact, floats widened to double and
// written shortest, NaN and the infinities as the bare words Python's json
// reads and writes.
template <class T> std::string number_json(T v)
{
    if constexpr (std::is_floating_point_v<T>) {
        const double d = v;
        if (std::isnan(d))
            return "NaN";
        if (std::isinf(d))
            return d > 0 ? "Infinity" : "-Infinity";
        return json(d).dump();
    } else {
        return json(v).dump();
    }
}

// An attribute's value: text as a string; one number or string alone,
// several as a list.
std::string attribute_json(out_type type, const void *values, std::size_t count)
{
    if (type == out_type::text)
        return json_string(std::string(static_cast<const char *>(values), count));
    return with_type(type, [&](auto x) {
        using T = decltype(x);
        auto one = [&](std::size_t i) {
            T v;
            std::memcpy(&v, static_cast<const char *>(values) + i * sizeof v, sizeof v);
            if constexpr (is_string_v<T>)
                return json_string(v ? v : "");
            else
                return number_json(v);
        };
        if (count == 1)
            return one(0);
        std::string out = "[";
        for (std::size_t i = 0; i < count; ++i)
            out += (i ? "," : "") + one(i);
        return out + "]";
    });
}

// .zarray's fill_value: a number, "NaN"/"Infinity"/"-Infinity" for floats
// (strings there, as Zarr spells them), the byte in base64 for "|S1", the
// text for strings.
json fill_json(out_type type, const std::string &fill)
{
    return with_type(type, [&](auto x) -> json {
        using T = decltype(x);
        if constexpr (is_string_v<T>) {
            return as_utf8(fill);
        } else if constexpr (std::is_same_v<T, char>) {
            return hdf_utils::detail::base64(fill);
        } else {
            T v;
            std::memcpy(&v, fill.data(), sizeof v);
            if constexpr (std::is_floating_point_v<T>) {
                if (std::isnan(v))
                    return "NaN";
                if (std::isinf(v))
                    return v > 0 ? "Infinity" : "-Infinity";
                return static_cast<double>(v);
            } else {
                return v;
            }
        }
    });
}

// numcodecs' shuffle: byte k of every element together, in element order.
std::string shuffled(const std::string &raw, std::size_t size)
{
    std::string out(raw.size(), '\0');
    const std::size_t n = raw.size() / size;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < size; ++k)
            out[k * n + i] = raw[i * size + k];
    return out;
}

void put_u32le(std::string &out, std::size_t v)
{
    for (int k = 0; k < 4; ++k)
        out += static_cast<char>(v >> (8 * k) & 0xFF);
}

struct dimension {
    std::string name;
    std::size_t length;
    bool unlimited;
};

using attributes = std::vector<std::pair<std::string, std::string>>; // name, JSON text

void set_attribute(attributes &list, const std::string &name, std::string value)
{
    for (auto &[n, v] : list)
        if (n == name) {
            v = std::move(value);
            return;
        }
    list.emplace_back(name, std::move(value));
}

std::string attributes_json(const attributes &list)
{
    std::string out = "{";
    for (std::size_t i = 0; i < list.size(); ++i)
        out += (i ? "," : "") + json_string(list[i].first) + ":" + list[i].second;
    return out + "}";
}

struct group_node {
    sink::group parent;
    std::string path; // relative to the store's root, "" for the root
    std::vector<dimension> dims;
    std::vector<std::string> members;
    attributes attrs;
};

struct variable {
    sink::group g;
    std::string path;
    out_type type;
    std::size_t size; // bytes of one element (a pointer for strings)
    std::vector<std::string> dim_names;
    std::vector<std::size_t> shape; // the unlimited first dimension's entry is its length so far
    std::pair<sink::group, std::size_t> unlimited{-1, 0}; // its growing first dimension: group, index
    std::vector<std::size_t> chunks;
    var_layout layout;
    bool has_fill = false;
    std::string fill; // one element's bytes; for strings the text
    attributes attrs;
    std::size_t rows = 0;     // rows received along the first dimension
    std::size_t bands = 0;    // bands of chunks along it already written
    std::string pending;      // received rows short of a band
    std::size_t pending_rows = 0;
    std::deque<std::string> pending_text; // what pending's string pointers point at
    bool written = false;     // a rank-0 variable's one value

    std::size_t rank() const { return shape.size(); }
    std::size_t row_elements() const
    {
        std::size_t n = 1;
        for (std::size_t d = 1; d < rank(); ++d)
            n *= shape[d];
        return n;
    }
};

class zarr_sink final : public sink {
public:
    explicit zarr_sink(const std::string &path);
    ~zarr_sink() override;

    group add_group(group parent, const std::string &name) override;
    void add_dimension(group g, const std::string &name, std::size_t length, bool unlimited) override;
    var add_variable(group g, const std::string &name, out_type type, const std::vector<std::string> &dims,
                     const var_layout &layout) override;
    void set_fill(var v, const void *value) override;
    void put_attribute(group g, var v, const std::string &name, out_type type, const void *values,
                       std::size_t count) override;
    void write(var v, const std::vector<std::size_t> &start, const std::vector<std::size_t> &count,
               const void *values) override;
    void finish() override;

private:
    // A failure of the file system or of zlib: the store cannot be whole,
    // so its temporary goes at once and every later call is refused.
    struct io_failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    template <class F> void guarded(F &&f)
    {
        if (finished_ || temp_.empty())
            fail("the store is already finished, or abandoned after a failure");
        try {
            f();
        } catch (const io_failure &) {
            remove_temp();
            throw;
        }
    }
    [[noreturn]] void fail(const std::string &what) const;
    [[noreturn]] void fail_errno(const std::string &what, const std::string &file) const;
    group_node &group_at(group g);
    variable &variable_at(var v);
    std::string where(group g, const std::string &name) const;
    void add_member(group g, const std::string &name);
    std::pair<group, std::size_t> find_dimension(group g, const std::string &name) const;
    std::string on_disk(const std::string &key) const { return temp_ + "/" + key; }
    void write_file(const std::string &key, const std::string &bytes) const;
    std::string filler(const variable &v) const;
    std::string encode(const variable &v, const std::string &raw) const;
    void write_band(variable &v, const char *rows, std::size_t nrows);
    void append_pending(variable &v, const char *rows, std::size_t nrows);
    void clear_pending(variable &v);
    void close_variable(variable &v);
    std::string zarray(const variable &v) const;
    void publish();
    void remove_temp() noexcept;

    std::string target_;
    std::string temp_;
    std::deque<group_node> groups_;
    std::deque<variable> vars_;
    bool finished_ = false;
};

zarr_sink::zarr_sink(const std::string &path) : target_(path)
{
    while (target_.size() > 1 && target_.back() == '/')
        target_.pop_back();
    if (target_.empty())
        throw std::runtime_error("the Zarr store needs a path");
    struct stat st;
    if (lstat(target_.c_str(), &st) == 0) {
        struct stat marker;
        if (!S_ISDIR(st.st_mode) || stat((target_ + "/.zgroup").c_str(), &marker) != 0)
            fail("exists and is not a Zarr store; not replaced (remove it or choose another name)");
    }
    // mkdir rather than mkdtemp: the store gets the caller's umask, not 0700.
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0;; ++attempt) {
        std::string name = target_ + partial_mark;
        for (int i = 0; i < 6; ++i)
            name += letters[pick() % (sizeof letters - 1)];
        if (mkdir(name.c_str(), 0777) == 0) {
            temp_ = name;
            break;
        }
        if (errno != EEXIST || attempt == 100)
            fail_errno("cannot create the temporary store", name);
    }
    groups_.push_back(group_node{0, "", {}, {}, {}});
}

zarr_sink::~zarr_sink()
{
    if (!finished_)
        remove_temp();
}

void zarr_sink::remove_temp() noexcept
{
    if (temp_.empty())
        return;
    std::error_code ec;
    fs::remove_all(temp_, ec);
    temp_.clear();
}

void zarr_sink::fail(const std::string &what) const { throw std::runtime_error(target_ + ": " + what); }

void zarr_sink::fail_errno(const std::string &what, const std::string &file) const
{
    const int error = errno;
    throw io_failure(target_ + ": " + what + " " + file + ": " + std::strerror(error));
}

// A name that can be a key of the store: one path segment of UTF-8 that is
// none of Zarr's own keys (.zarray, .zattrs, .zgroup, .zmetadata).
bool usable_name(const std::string &name)
{
    if (name.empty() || name == "." || name == ".." || name.rfind(".z", 0) == 0)
        return false;
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    return valid_utf8(name);
}

// Chunks of at most default_chunk_bytes, whole trailing dimensions first;
// a growing first dimension counts as endless.
std::vector<std::size_t> default_chunks(const std::vector<std::size_t> &shape, bool grows, std::size_t size)
{
    std::vector<std::size_t> chunks(shape.size(), 1);
    std::size_t budget = std::max<std::size_t>(1, default_chunk_bytes / size);
    for (std::size_t d = shape.size(); d-- > 0;) {
        const std::size_t extent = d == 0 && grows ? budget : std::max<std::size_t>(1, shape[d]);
        chunks[d] = std::min(extent, budget);
        budget /= chunks[d];
        if (chunks[d] < extent)
            break;
    }
    return chunks;
}

// ---- the sink -------------------------------------------------------------

group_node &zarr_sink::group_at(group g)
{
    if (g < 0 || static_cast<std::size_t>(g) >= groups_.size())
        fail("no group " + std::to_string(g));
    return groups_[static_cast<std::size_t>(g)];
}

variable &zarr_sink::variable_at(var v)
{
    if (v < 0 || static_cast<std::size_t>(v) >= vars_.size())
        fail("no variable " + std::to_string(v));
    return vars_[static_cast<std::size_t>(v)];
}

std::string zarr_sink::where(group g, const std::string &name) const
{
    const std::string &path = groups_[static_cast<std::size_t>(g)].path;
    return "/" + (path.empty() ? name : path + "/" + name);
}

void zarr_sink::add_member(group g, const std::string &name)
{
    group_node &node = group_at(g);
    if (!usable_name(name))
        fail("\"" + as_utf8(name) + "\" cannot name a group or variable of a Zarr store (empty, '/', "
             "not UTF-8, or one of Zarr's own .z keys)");
    if (std::find(node.members.begin(), node.members.end(), name) != node.members.end())
        fail(where(g, name) + " is defined twice");
    node.members.push_back(name);
}

sink::group zarr_sink::add_group(group parent, const std::string &name)
{
    guarded([&] {
        add_member(parent, name);
        const std::string &up = groups_[static_cast<std::size_t>(parent)].path;
        groups_.push_back(group_node{parent, up.empty() ? name : up + "/" + name, {}, {}, {}});
        if (mkdir(on_disk(groups_.back().path).c_str(), 0777) != 0)
            fail_errno("cannot create a group", on_disk(groups_.back().path));
    });
    return static_cast<group>(groups_.size() - 1);
}

void zarr_sink::add_dimension(group g, const std::string &name, std::size_t length, bool unlimited)
{
    guarded([&] {
        group_node &node = group_at(g);
        if (name.empty())
            fail("a dimension needs a name");
        for (const dimension &d : node.dims)
            if (d.name == name)
                fail("dimension " + where(g, name) + " is defined twice");
        node.dims.push_back(dimension{name, unlimited ? 0 : length, unlimited});
    });
}

std::pair<sink::group, std::size_t> zarr_sink::find_dimension(group g, const std::string &name) const
{
    for (group at = g;; at = groups_[static_cast<std::size_t>(at)].parent) {
        const std::vector<dimension> &dims = groups_[static_cast<std::size_t>(at)].dims;
        for (std::size_t i = 0; i < dims.size(); ++i)
            if (dims[i].name == name)
                return {at, i};
        if (at == 0)
            return {-1, 0};
    }
}

sink::var zarr_sink::add_variable(group g, const std::string &name, out_type type,
                                  const std::vector<std::string> &dims, const var_layout &layout)
{
    guarded([&] {
        group_at(g);
        const std::string at = where(g, name);
        variable v;
        v.g = g;
        v.type = type;
        v.size = element_size(type);
        v.layout = layout;
        for (std::size_t d = 0; d < dims.size(); ++d) {
            const auto [in, index] = find_dimension(g, dims[d]);
            if (in < 0)
                fail(at + ": no dimension \"" + as_utf8(dims[d]) + "\" in its group or the groups around it");
            const dimension &dim = groups_[static_cast<std::size_t>(in)].dims[index];
            if (dim.unlimited && d != 0)
                fail(at + ": the unlimited dimension \"" + dim.name + "\" can only be its first");
            if (dim.unlimited)
                v.unlimited = {in, index};
            v.dim_names.push_back(dim.name);
            v.shape.push_back(dim.unlimited ? 0 : dim.length);
        }
        if (layout.deflate < 0 || layout.deflate > 9)
            fail(at + ": deflate level " + std::to_string(layout.deflate) + " is not 0 to 9");
        if (layout.chunks.empty() || v.rank() == 0) {
            v.chunks = default_chunks(v.shape, v.unlimited.first >= 0, v.size);
        } else {
            if (layout.chunks.size() != v.rank())
                fail(at + ": " + std::to_string(layout.chunks.size()) + " chunk sizes for " +
                     std::to_string(v.rank()) + " dimensions");
            v.chunks = layout.chunks;
            for (std::size_t d = 0; d < v.rank(); ++d) {
                if (v.chunks[d] == 0)
                    fail(at + ": a chunk size of 0");
                if (!(d == 0 && v.unlimited.first >= 0))
                    v.chunks[d] = std::min(v.chunks[d], std::max<std::size_t>(1, v.shape[d]));
            }
        }
        add_member(g, name);
        const std::string &up = groups_[static_cast<std::size_t>(g)].path;
        v.path = up.empty() ? name : up + "/" + name;
        if (mkdir(on_disk(v.path).c_str(), 0777) != 0)
            fail_errno("cannot create a variable", on_disk(v.path));
        vars_.push_back(std::move(v));
    });
    return static_cast<var>(vars_.size() - 1);
}

void zarr_sink::set_fill(var id, const void *value)
{
    guarded([&] {
        variable &v = variable_at(id);
        if (v.rows || v.written)
            fail("/" + v.path + ": its fill value is set after its values");
        if (v.type == out_type::string) {
            const char *text;
            std::memcpy(&text, value, sizeof text);
            v.fill = text ? text : "";
        } else {
            v.fill.assign(static_cast<const char *>(value), v.size);
        }
        v.has_fill = true;
    });
}

void zarr_sink::put_attribute(group g, var id, const std::string &name, out_type type, const void *values,
                              std::size_t count)
{
    guarded([&] {
        if (name.empty())
            fail("an attribute needs a name");
        if (id == no_var) {
            set_attribute(group_at(g).attrs, name, attribute_json(type, values, count));
            return;
        }
        variable &v = variable_at(id);
        // xarray takes a variable's fill from .zarray's fill_value; the
        // attribute is that fill, as in netCDF.
        if (name == "_FillValue") {
            if (type != v.type || count != 1)
                fail("/" + v.path + ": _FillValue is one value of the variable's type");
            set_fill(id, values);
            return;
        }
        if (name == "_ARRAY_DIMENSIONS")
            fail("/" + v.path + ": _ARRAY_DIMENSIONS is the store's own attribute");
        set_attribute(v.attrs, name, attribute_json(type, values, count));
    });
}

// What padding and never-written places hold: the fill, else netCDF's
// default fill. Strings are handled as pointers until encoded.
std::string zarr_sink::filler(const variable &v) const
{
    if (v.type == out_type::string) {
        const char *text = v.has_fill ? v.fill.c_str() : "";
        return std::string(reinterpret_cast<const char *>(&text), sizeof text);
    }
    if (v.has_fill)
        return v.fill;
    return with_type(v.type, [](auto x) {
        using T = decltype(x);
        std::string bytes(sizeof(T), '\0');
        if constexpr (!is_string_v<T>) {
            const T f = default_fill<T>();
            std::memcpy(bytes.data(), &f, sizeof f);
        }
        return bytes;
    });
}

// One chunk's elements through the filters and the compressor, in the order
// Zarr decodes them back.
std::string zarr_sink::encode(const variable &v, const std::string &raw) const
{
    std::string bytes;
    if (v.type == out_type::string) {
        const std::size_t n = raw.size() / sizeof(const char *);
        if (n > UINT32_MAX)
            fail("/" + v.path + ": a chunk of more than 2^32 strings");
        put_u32le(bytes, n);
        for (std::size_t i = 0; i < n; ++i) {
            const char *text;
            std::memcpy(&text, raw.data() + i * sizeof text, sizeof text);
            const std::string s = as_utf8(text ? text : "");
            if (s.size() > UINT32_MAX)
                fail("/" + v.path + ": a string of more than 4 GiB");
            put_u32le(bytes, s.size());
            bytes += s;
        }
    } else if (v.layout.shuffle && v.size > 1) {
        bytes = shuffled(raw, v.size);
    } else {
        bytes = raw;
    }
    if (v.layout.deflate == 0)
        return bytes;
    uLongf length = compressBound(bytes.size());
    std::string out(length, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &length, reinterpret_cast<const Bytef *>(bytes.data()),
                  bytes.size(), v.layout.deflate) != Z_OK)
        throw io_failure(target_ + ": /" + v.path + ": zlib could not compress a chunk (out of memory)");
    out.resize(length);
    return out;
}

void zarr_sink::write_file(const std::string &key, const std::string &bytes) const
{
    const std::string file = on_disk(key);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        fail_errno("cannot create", file);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            close(fd);
            errno = error;
            fail_errno("cannot write", file);
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0)
        fail_errno("cannot write", file);
}

// The chunks of the next band along the first dimension, from `nrows`
// rows (the whole extent of the others) starting at `rows`; the rest of the
// band, and the parts of edge chunks beyond the shape, hold the filler.
void zarr_sink::write_band(variable &v, const char *rows, std::size_t nrows)
{
    const std::size_t rank = v.rank();
    std::vector<std::size_t> grid(rank, 1);
    for (std::size_t d = 1; d < rank; ++d) {
        grid[d] = (v.shape[d] + v.chunks[d] - 1) / v.chunks[d];
        if (grid[d] == 0) {
            ++v.bands;
            return;
        }
    }
    std::vector<std::size_t> src_stride(rank, 1), dst_stride(rank, 1);
    for (std::size_t d = rank - 1; d-- > 0;) {
        src_stride[d] = src_stride[d + 1] * v.shape[d + 1];
        dst_stride[d] = dst_stride[d + 1] * v.chunks[d + 1];
    }
    const std::string fill = filler(v);
    std::string padded(dst_stride[0] * v.chunks[0] * v.size, '\0');
    for (std::size_t i = 0; i < padded.size(); i += v.size)
        std::memcpy(&padded[i], fill.data(), v.size);
    // A band of nothing but filler: every chunk of it encodes alike.
    const std::string blank = nrows == 0 ? encode(v, padded) : std::string();

    std::vector<std::size_t> at(rank, 0), extent(rank), index(rank);
    for (;;) {
        extent[0] = nrows;
        std::size_t origin = 0;
        bool whole = nrows == v.chunks[0];
        for (std::size_t d = 1; d < rank; ++d) {
            extent[d] = std::min(v.chunks[d], v.shape[d] - at[d] * v.chunks[d]);
            origin += at[d] * v.chunks[d] * src_stride[d];
            whole = whole && extent[d] == v.chunks[d];
        }
        std::string key = std::to_string(v.bands);
        for (std::size_t d = 1; d < rank; ++d)
            key += "." + std::to_string(at[d]);
        if (nrows == 0) {
            write_file(v.path + "/" + key, blank);
        } else {
            std::string raw = whole ? std::string(padded.size(), '\0') : padded;
            // Runs along the last dimension, the others stepped as an odometer.
            const std::size_t run = extent[rank - 1] * v.size;
            std::fill(index.begin(), index.end(), 0);
            for (bool more = true; more;) {
                std::size_t src = origin, dst = 0;
                for (std::size_t d = 0; d + 1 < rank; ++d) {
                    src += index[d] * src_stride[d];
                    dst += index[d] * dst_stride[d];
                }
                std::memcpy(&raw[dst * v.size], rows + src * v.size, run);
                more = false;
                for (std::size_t d = rank - 1; d-- > 0;) {
                    if (++index[d] < extent[d]) {
                        more = true;
                        break;
                    }
                    index[d] = 0;
                }
            }
            write_file(v.path + "/" + key, encode(v, raw));
        }
        // The next chunk of the band.
        std::size_t d = rank;
        while (--d > 0 && ++at[d] == grid[d])
            at[d] = 0;
        if (d == 0)
            break;
    }
    ++v.bands;
}

void zarr_sink::append_pending(variable &v, const char *rows, std::size_t nrows)
{
    const std::size_t n = nrows * v.row_elements();
    if (v.type != out_type::string) {
        v.pending.append(rows, n * v.size);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const char *text;
            std::memcpy(&text, rows + i * sizeof text, sizeof text);
            const char *kept = v.pending_text.emplace_back(text ? text : "").c_str();
            v.pending.append(reinterpret_cast<const char *>(&kept), sizeof kept);
        }
    }
    v.pending_rows += nrows;
}

void zarr_sink::clear_pending(variable &v)
{
    v.pending.clear();
    v.pending.shrink_to_fit();
    v.pending_text.clear();
    v.pending_rows = 0;
}

void zarr_sink::write(var id, const std::vector<std::size_t> &start, const std::vector<std::size_t> &count,
                      const void *values)
{
    guarded([&] {
        variable &v = variable_at(id);
        const std::string at = "/" + v.path;
        const std::size_t rank = v.rank();
        if (start.size() != rank || count.size() != rank)
            fail(at + ": a slab needs one start and count per dimension (" + std::to_string(rank) + ")");
        const char *src = static_cast<const char *>(values);
        if (rank == 0) {
            if (v.written)
                fail(at + ": its one value is written twice");
            write_file(v.path + "/0", encode(v, std::string(src, v.size)));
            v.written = true;
            return;
        }
        for (std::size_t d = 1; d < rank; ++d)
            if (start[d] != 0 || count[d] != v.shape[d])
                fail(at + ": a slab spans the whole extent of every dimension after the first");
        if (start[0] != v.rows)
            fail(at + ": slabs run in order along the first dimension (the next row is " + std::to_string(v.rows) +
                 ", not " + std::to_string(start[0]) + ")");
        if (v.unlimited.first < 0 && count[0] > v.shape[0] - start[0])
            fail(at + ": rows " + std::to_string(start[0]) + " to " + std::to_string(start[0] + count[0]) +
                 " run past its length " + std::to_string(v.shape[0]));
        const std::size_t row_bytes = v.row_elements() * v.size;
        const std::size_t band = v.chunks[0];
        std::size_t left = row_bytes ? count[0] : 0;
        if (v.pending_rows && left) {
            const std::size_t take = std::min(left, band - v.pending_rows);
            append_pending(v, src, take);
            src += take * row_bytes;
            left -= take;
            if (v.pending_rows == band) {
                write_band(v, v.pending.data(), band);
                clear_pending(v);
            }
        }
        for (; left >= band; left -= band, src += band * row_bytes)
            write_band(v, src, band);
        if (left)
            append_pending(v, src, left);
        v.rows += count[0];
        if (v.unlimited.first >= 0) {
            dimension &dim = groups_[static_cast<std::size_t>(v.unlimited.first)].dims[v.unlimited.second];
            dim.length = std::max(dim.length, v.rows);
        }
    });
}

// The variable's last chunks: the rows short of a band, and, where no fill
// value was set, every chunk never written (Zarr would read those as
// uninitialised memory).
void zarr_sink::close_variable(variable &v)
{
    if (v.rank() == 0) {
        if (!v.written && !v.has_fill)
            write_file(v.path + "/0", encode(v, filler(v)));
        return;
    }
    if (v.unlimited.first >= 0)
        v.shape[0] = groups_[static_cast<std::size_t>(v.unlimited.first)].dims[v.unlimited.second].length;
    if (v.pending_rows) {
        write_band(v, v.pending.data(), v.pending_rows);
        clear_pending(v);
    }
    if (!v.has_fill && v.row_elements() != 0)
        for (const std::size_t bands = (v.shape[0] + v.chunks[0] - 1) / v.chunks[0]; v.bands < bands;)
            write_band(v, nullptr, 0);
}

std::string zarr_sink::zarray(const variable &v) const
{
    json z;
    z["zarr_format"] = 2;
    z["shape"] = v.shape;
    z["chunks"] = v.chunks;
    z["dtype"] = dtype_of(v.type);
    z["compressor"] = v.layout.deflate ? json{{"id", "zlib"}, {"level", v.layout.deflate}} : json(nullptr);
    z["fill_value"] = v.has_fill ? fill_json(v.type, v.fill) : json(nullptr);
    z["order"] = "C";
    json filter = json::object();
    if (v.type == out_type::string) {
        filter["id"] = "vlen-utf8";
    } else if (v.layout.shuffle && v.size > 1) {
        filter["id"] = "shuffle";
        filter["elementsize"] = v.size;
    }
    z["filters"] = filter.empty() ? json(nullptr) : json::array({filter});
    z["dimension_separator"] = ".";
    return ascii_json(z);
}

void zarr_sink::finish()
{
    guarded([&] {
        for (variable &v : vars_)
            close_variable(v);
        // Every document also goes into .zmetadata, read by consolidated opens.
        std::vector<std::pair<std::string, std::string>> docs;
        for (const group_node &node : groups_) {
            const std::string prefix = node.path.empty() ? "" : node.path + "/";
            docs.emplace_back(prefix + ".zgroup", "{\"zarr_format\":2}");
            docs.emplace_back(prefix + ".zattrs", attributes_json(node.attrs));
        }
        for (const variable &v : vars_) {
            attributes attrs = v.attrs;
            std::string dims = "[";
            for (std::size_t d = 0; d < v.dim_names.size(); ++d)
                dims += (d ? "," : "") + json_string(v.dim_names[d]);
            attrs.insert(attrs.begin(), {"_ARRAY_DIMENSIONS", dims + "]"});
            docs.emplace_back(v.path + "/.zarray", zarray(v));
            docs.emplace_back(v.path + "/.zattrs", attributes_json(attrs));
        }
        std::string consolidated = "{\"metadata\":{";
        for (std::size_t i = 0; i < docs.size(); ++i) {
            write_file(docs[i].first, docs[i].second);
            consolidated += (i ? "," : "") + json_string(docs[i].first) + ":" + docs[i].second;
        }
        write_file(".zmetadata", consolidated + "},\"zarr_consolidated_format\":1}");
        publish();
    });
}

// The store's files reach the disk before its name does: one syncfs for
// the many files of the store (a file at a time would cost a sync per
// chunk), then the rename, then the directory that holds the name.
void zarr_sink::publish()
{
    const int fd = open(temp_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail_errno("cannot open the temporary store", temp_);
    if (syncfs(fd) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        fail_errno("cannot sync the temporary store", temp_);
    }
    close(fd);
    struct stat st;
    if (lstat(target_.c_str(), &st) == 0) {
        // An earlier store at the name: swapped in one step, so the name
        // holds the old store or the new one, never neither; the old one
        // then lies under the temporary's name and goes with it.
        if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0)
            fail_errno("cannot replace the store with", temp_);
        finished_ = true;
        remove_temp();
    } else {
        if (rename(temp_.c_str(), target_.c_str()) != 0)
            fail_errno("cannot rename the store from", temp_);
        finished_ = true;
        temp_.clear();
    }
    fs::path parent = fs::path(target_).parent_path();
    const int dir = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // The store is whole at its name already; a directory that cannot
        // be synced (some file systems refuse) leaves it so.
        fsync(dir);
        close(dir);
    }
}

} // namespace

std::unique_ptr<sink> open_zarr(const std::string &path) { return std::make_unique<zarr_sink>(path); }

} // namespace hdf_utils::convert_detail
