// hdf_utils.hpp: a C++17 layer over the C interface in hdf_utils.h.
//
// Owners close what they opened when they go out of scope (SDend,
// SDendaccess, Vdetach, VSdetach, Vend/Hclose); they move but never copy.
// Every failure is thrown as hdf_utils::error, which carries a one-line
// message naming what failed and on which file, and the status the library
// or HDF4 returned. The layer is header-only and compiled with the caller's
// own settings; nothing here crosses into the C library as C++.
#ifndef HDF_UTILS_HPP
#define HDF_UTILS_HPP

#include <hdf_utils.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace hdf_utils {

// HDF4's failure result and "no identifier" (its FAIL, which test frameworks
// are known to redefine).
constexpr int32 hdf_fail = -1;

// ---- errors ------------------------------------------------------------

class error : public std::runtime_error {
public:
    // Why the call failed, so that a program can tell a missing name from a
    // broken file without parsing the message.
    enum class reason { call_failed, not_found, bad_request, cannot_open };

    error(const std::string &message, int status, reason why = reason::call_failed)
        : std::runtime_error(message), status_(status), reason_(why)
    {
    }
    // HDF_CALL_FAILED or HDF_BAD_REQUEST from the library, or HDF4's own -1.
    int status() const noexcept { return status_; }
    reason why() const noexcept { return reason_; }
    bool not_found() const noexcept { return reason_ == reason::not_found; }

private:
    int status_;
    reason reason_;
};

namespace detail {

// An HDF4 identifier with exactly one owner, ended by End when the owner
// goes: movable, not copyable; a moved-from holder keeps hdf_fail and ends
// nothing. Every RAII owner below is built on it.
template <auto End> class owned_id {
public:
    owned_id() = default;
    explicit owned_id(int32 id) noexcept : id_(id) {}
    ~owned_id() { reset(); }
    owned_id(const owned_id &) = delete;
    owned_id &operator=(const owned_id &) = delete;
    owned_id(owned_id &&o) noexcept : id_(o.release()) {}
    owned_id &operator=(owned_id &&o) noexcept
    {
        if (this != &o) {
            reset();
            id_ = o.release();
        }
        return *this;
    }
    // Takes over a fresh identifier (hdf_fail included), ending the old one.
    owned_id &operator=(int32 id) noexcept
    {
        reset();
        id_ = id;
        return *this;
    }

    operator int32() const noexcept { return id_; }
    int32 release() noexcept { return std::exchange(id_, hdf_fail); }
    void reset() noexcept
    {
        if (id_ != hdf_fail)
            End(release()); // silent: the owners' close() reports instead
    }

private:
    int32 id_ = hdf_fail;
};

// A file opened with Hopen whose Vgroup interface was started.
inline intn end_file(int32 id)
{
    Vend(id);
    return Hclose(id);
}

inline std::string quoted(const std::string &s) { return "\"" + s + "\""; }

inline std::string on_file(const std::string &what, const std::string &file)
{
    return what + " in " + file;
}

// HDF4 flags byte order on some stored types; the element is the base type.
inline int32 base_type(int32 number_type)
{
    return number_type & ~(DFNT_NATIVE | DFNT_LITEND);
}

inline std::int64_t product(const std::vector<int32> &v)
{
    std::int64_t n = 1;
    for (int32 x : v)
        n *= x;
    return n;
}

} // namespace detail

// ---- number types ------------------------------------------------------

// The HDF number type that holds a C++ element type.
template <class T> struct number_type_of;
template <> struct number_type_of<char> { static constexpr int32 value = DFNT_CHAR8; };
template <> struct number_type_of<std::int8_t> { static constexpr int32 value = DFNT_INT8; };
template <> struct number_type_of<std::uint8_t> { static constexpr int32 value = DFNT_UINT8; };
template <> struct number_type_of<std::int16_t> { static constexpr int32 value = DFNT_INT16; };
template <> struct number_type_of<std::uint16_t> { static constexpr int32 value = DFNT_UINT16; };
template <> struct number_type_of<std::int32_t> { static constexpr int32 value = DFNT_INT32; };
template <> struct number_type_of<std::uint32_t> { static constexpr int32 value = DFNT_UINT32; };
template <> struct number_type_of<std::int64_t> { static constexpr int32 value = DFNT_INT64; };
template <> struct number_type_of<std::uint64_t> { static constexpr int32 value = DFNT_UINT64; };
template <> struct number_type_of<float> { static constexpr int32 value = DFNT_FLOAT32; };
template <> struct number_type_of<double> { static constexpr int32 value = DFNT_FLOAT64; };

// Whether values stored as `number_type` may be moved through a T buffer.
// The two 8-bit character codes also travel as the byte types they are.
template <class T> bool holds(int32 number_type)
{
    int32 nt = detail::base_type(number_type);
    if (nt == number_type_of<T>::value)
        return true;
    if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, char>)
        return nt == DFNT_UCHAR8 || nt == DFNT_CHAR8 || nt == DFNT_UINT8;
    return false;
}

inline std::string type_name(int32 number_type)
{
    const char *name = hdf_typename(number_type);
    return name ? name : "unknown";
}

// ---- attributes --------------------------------------------------------

// Text (DFNT_CHAR8) as the stored bytes, every other type as its values.
using attribute_value =
    std::variant<std::string, std::vector<std::int8_t>, std::vector<std::uint8_t>,
                 std::vector<std::int16_t>, std::vector<std::uint16_t>,
                 std::vector<std::int32_t>, std::vector<std::uint32_t>,
                 std::vector<std::int64_t>, std::vector<std::uint64_t>,
                 std::vector<float>, std::vector<double>>;

struct attribute {
    std::string name;
    int32 index = -1;
    int32 number_type = 0;
    int32 count = 0;
    attribute_value value;

    // The text of a DFNT_CHAR8 attribute, without the NUL padding that many
    // producers count into it; nullopt for a numeric attribute.
    std::optional<std::string> text() const
    {
        if (auto s = std::get_if<std::string>(&value)) {
            std::size_t end = s->find_last_not_of('\0');
            return s->substr(0, end == std::string::npos ? 0 : end + 1);
        }
        return std::nullopt;
    }
};

namespace detail {

template <class T> attribute_value as_values(const void *data, int32 count)
{
    std::vector<T> v(static_cast<std::size_t>(count));
    if (count > 0)
        std::memcpy(v.data(), data, v.size() * sizeof(T));
    return v;
}

inline attribute_value decode(int32 number_type, const void *data, int32 count)
{
    switch (base_type(number_type)) {
    case DFNT_CHAR8:
        return std::string(static_cast<const char *>(data), count > 0 ? count : 0);
    case DFNT_UCHAR8:
    case DFNT_UINT8: return as_values<std::uint8_t>(data, count);
    case DFNT_INT8: return as_values<std::int8_t>(data, count);
    case DFNT_INT16: return as_values<std::int16_t>(data, count);
    case DFNT_UINT16: return as_values<std::uint16_t>(data, count);
    case DFNT_INT32: return as_values<std::int32_t>(data, count);
    case DFNT_UINT32: return as_values<std::uint32_t>(data, count);
    case DFNT_INT64: return as_values<std::int64_t>(data, count);
    case DFNT_UINT64: return as_values<std::uint64_t>(data, count);
    case DFNT_FLOAT32: return as_values<float>(data, count);
    case DFNT_FLOAT64: return as_values<double>(data, count);
    default: return std::string(); // a type HDF4 can store but we cannot show
    }
}

// One attribute of `owner` (file or dataset) by index, through HDF4's
// inquiry and read calls; sized with DFKNTsize as the records are.
inline attribute read_attribute(int32 owner, int32 index, const std::string &where)
{
    attribute a;
    char name[H4_MAX_NC_NAME] = {};
    a.index = index;
    if (SDattrinfo(owner, index, name, &a.number_type, &a.count) == hdf_fail)
        throw error(on_file("cannot describe attribute " + std::to_string(index), where), hdf_fail);
    a.name = name;
    int32 size = DFKNTsize(a.number_type);
    std::vector<char> buf(static_cast<std::size_t>(a.count > 0 ? a.count : 0) *
                          static_cast<std::size_t>(size > 0 ? size : 0));
    if (!buf.empty() && SDreadattr(owner, index, buf.data()) == hdf_fail)
        throw error(on_file("cannot read attribute " + quoted(a.name), where), hdf_fail);
    a.value = decode(a.number_type, buf.data(), a.count);
    return a;
}

inline std::vector<attribute> read_attributes(int32 owner, int32 n, const std::string &where)
{
    std::vector<attribute> out;
    out.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int32 i = 0; i < n; ++i)
        out.push_back(read_attribute(owner, i, where));
    return out;
}

inline std::optional<attribute> find_attribute(int32 owner, const std::string &name,
                                               const std::string &where)
{
    int32 index = SDfindattr(owner, name.c_str());
    if (index == hdf_fail)
        return std::nullopt;
    return read_attribute(owner, index, where);
}

} // namespace detail

// ---- a dataset access --------------------------------------------------

struct dataset_info {
    std::string name;
    int32 index = -1;
    int32 rank = 0;
    std::vector<int32> dims;
    int32 number_type = 0;
    int32 natts = 0;
    bool unlimited = false; // first dimension grows with writes
};

// A held dataset access (SDselect ... SDendaccess). Slab transfers on it
// need no name lookup, so a program writing many slabs pays for the
// selection once.
class dataset {
public:
    dataset() = default;
    dataset(int32 sds_id, std::string name, std::string file)
        : id_(sds_id), name_(std::move(name)), file_(std::move(file))
    {
    }
    dataset(const dataset &) = delete;
    dataset &operator=(const dataset &) = delete;
    dataset(dataset &&) noexcept = default;
    dataset &operator=(dataset &&) noexcept = default;

    int32 id() const noexcept { return id_; }
    bool is_open() const noexcept { return id_ != hdf_fail; }
    explicit operator bool() const noexcept { return is_open(); }
    const std::string &name() const noexcept { return name_; }

    // Ends the access now, reporting a failure (the destructor stays silent).
    void close()
    {
        if (id_ == hdf_fail)
            return;
        int status = sd_endaccess(id_.release());
        if (status != 0)
            throw error(where("cannot end the access to dataset"), status);
    }

    dataset_info info() const
    {
        check_open();
        dataset_info d;
        char name[H4_MAX_NC_NAME] = {};
        int32 dims[H4_MAX_VAR_DIMS] = {};
        if (SDgetinfo(id_, name, &d.rank, dims, &d.number_type, &d.natts) == hdf_fail)
            throw error(where("cannot describe dataset"), hdf_fail);
        d.name = name;
        d.dims.assign(dims, dims + (d.rank > 0 ? d.rank : 0));
        d.unlimited = SDisrecord(id_) != 0;
        return d;
    }

    std::vector<attribute> attributes() const
    {
        return detail::read_attributes(id_, info().natts, where_text());
    }
    std::optional<attribute> find_attribute(const std::string &attr) const
    {
        check_open();
        return detail::find_attribute(id_, attr, where_text());
    }

    template <class T> std::vector<T> read() const
    {
        dataset_info d = info();
        return read<T>(std::vector<int32>(d.dims.size(), 0), d.dims);
    }
    template <class T>
    std::vector<T> read(const std::vector<int32> &start, const std::vector<int32> &count) const
    {
        std::vector<T> out(static_cast<std::size_t>(check_slab<T>(start, count, false)));
        transfer(start, count, out.data(), sizeof(T), false);
        return out;
    }
    // Into a caller's buffer of n elements.
    template <class T>
    void read(const std::vector<int32> &start, const std::vector<int32> &count, T *out,
              std::size_t n) const
    {
        check_room(check_slab<T>(start, count, false), n);
        transfer(start, count, out, sizeof(T), false);
    }

    // Throws unless T matches the stored type, the slab lies within the
    // dimensions and n values are room enough; nothing is transferred.
    template <class T>
    void check(const std::vector<int32> &start, const std::vector<int32> &count, std::size_t n,
               bool writing) const
    {
        check_room(check_slab<T>(start, count, writing), n);
    }

    template <class T>
    void write(const std::vector<int32> &start, const std::vector<int32> &count, const T *data,
               std::size_t n)
    {
        check_room(check_slab<T>(start, count, true), n);
        transfer(start, count, const_cast<T *>(data), sizeof(T), true);
    }
    template <class T>
    void write(const std::vector<int32> &start, const std::vector<int32> &count,
               const std::vector<T> &data)
    {
        write(start, count, data.data(), data.size());
    }

private:
    std::string where_text() const { return "dataset " + detail::quoted(name_) + " of " + file_; }
    std::string where(const std::string &what) const { return what + " " + where_text(); }

    void check_open() const
    {
        if (id_ == hdf_fail)
            throw error("no dataset access is held (moved from or closed)", HDF_BAD_REQUEST,
                        error::reason::bad_request);
    }
    void check_room(std::int64_t needed, std::size_t n) const
    {
        if (static_cast<std::uint64_t>(needed) > n)
            throw error(where("buffer of " + std::to_string(n) + " values is too small for " +
                              std::to_string(needed) + " values of"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
    }

    // Checks T against the stored type and the slab against the dimensions;
    // returns the number of values. Writes may run past the end of an
    // unlimited first dimension, which HDF4 then extends.
    template <class T>
    std::int64_t check_slab(const std::vector<int32> &start, const std::vector<int32> &count,
                            bool writing) const
    {
        dataset_info d = info();
        if (!holds<T>(d.number_type))
            throw error(where("element type " + type_name(number_type_of<T>::value) +
                              " does not match " + type_name(d.number_type) + " of"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        if (start.size() != d.dims.size() || count.size() != d.dims.size())
            throw error(where("hyperslab of rank " + std::to_string(count.size()) +
                              " does not fit rank " + std::to_string(d.rank) + " of"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        for (std::size_t i = 0; i < d.dims.size(); ++i) {
            bool open_end = writing && i == 0 && d.unlimited;
            if (start[i] < 0 || count[i] < 0 ||
                (!open_end && std::int64_t(start[i]) + count[i] > d.dims[i]))
                throw error(where("hyperslab start " + std::to_string(start[i]) + " count " +
                                  std::to_string(count[i]) + " lies beyond dimension " +
                                  std::to_string(i) + " (size " + std::to_string(d.dims[i]) +
                                  ") of"),
                            HDF_BAD_REQUEST, error::reason::bad_request);
        }
        return detail::product(count);
    }

    void transfer(const std::vector<int32> &start, const std::vector<int32> &count, void *data,
                  std::size_t value_size, bool writing) const
    {
        const std::int64_t n = detail::product(count);
        if (n == 0)
            return; // HDF4 refuses empty edges; there is nothing to move
        std::vector<int32> s(start), e(count);
        // A read with a null stride makes HDF4 allocate a conversion buffer
        // as large as the request; from 32 MiB up a stride of ones, which
        // reads the same values row by row through a small one, is faster
        // (below that its per-row calls cost more). The library's own whole
        // reads use the same bound.
        constexpr std::int64_t large_read_bytes = std::int64_t{32} << 20;
        std::vector<int32> ones(count.size(), 1);
        int32 *stride = n * static_cast<std::int64_t>(value_size) >= large_read_bytes && count.size() > 1
                            ? ones.data()
                            : nullptr;
        intn rc = writing ? SDwritedata(id_, s.data(), nullptr, e.data(), data)
                          : SDreaddata(id_, s.data(), stride, e.data(), data);
        if (rc == hdf_fail)
            throw error(where(writing ? "cannot write a hyperslab of" : "cannot read"), hdf_fail);
    }

    detail::owned_id<SDendaccess> id_;
    std::string name_;
    std::string file_;
};

// ---- ODL metadata ------------------------------------------------------

// One OBJECT of ODL metadata text with its value, nullopt for an object
// (such as a container) that has no VALUE of its own.
struct odl_object {
    std::string name;
    std::optional<std::string> value;
};

namespace detail {

inline std::string trim(const std::string &s)
{
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

inline bool starts_with(const std::string &s, const char *prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// "KEY = NAME" (blanks optional, a ';' ends the line in the TSDIS toolkit
// form); gives NAME when the line's key is exactly `key`.
inline std::optional<std::string> keyed(const std::string &line, const char *key)
{
    std::string t = trim(line);
    if (!starts_with(t, key))
        return std::nullopt;
    std::string rest = trim(t.substr(std::strlen(key)));
    if (rest.empty() || rest[0] != '=')
        return std::nullopt;
    rest = trim(rest.substr(1));
    if (!rest.empty() && rest.back() == ';')
        rest.pop_back();
    return trim(rest);
}

// The value of the object whose OBJECT line starts at `at`. Only the lines
// up to the next OBJECT, GROUP or END line belong to it, so a container
// never borrows a member's VALUE. The extraction itself is parse_odl's; the
// TSDIS form spells the key "Value" and ends statements with ';', which is
// undone around it.
inline std::optional<std::string> object_value(const std::string &text, std::size_t at)
{
    std::size_t eol = text.find('\n', at);
    std::size_t pos = eol == std::string::npos ? text.size() : eol + 1;
    std::string head = trim(text.substr(at, pos - at));
    bool tsdis = !head.empty() && head.back() == ';';
    // parse_odl takes the first "VALUE" after the name, and a name such as
    // PARAMETERVALUE holds one itself: the search is anchored on a bare
    // OBJECT line instead, ahead of the object's own member lines.
    std::string span = "OBJECT\n";
    while (pos < text.size()) {
        std::size_t next = text.find('\n', pos);
        std::size_t end = next == std::string::npos ? text.size() : next + 1;
        std::string line = text.substr(pos, end - pos);
        std::string t = trim(line);
        if (starts_with(t, "OBJECT") || starts_with(t, "GROUP") || starts_with(t, "END"))
            break;
        if (tsdis && keyed(line, "Value")) {
            std::size_t k = line.find("Value");
            line.replace(k, 5, "VALUE");
        }
        span += line;
        if (span.back() != '\n')
            span += '\n';
        pos = end;
    }
    // parse_odl leaves the value untouched when it finds nothing: a buffer
    // without any NUL was not written. A value takes at most the text's
    // length plus its NUL.
    std::string value(span.size() + 1, '\x01');
    parse_odl(span.c_str(), "OBJECT", value.data());
    if (value.find('\0') == std::string::npos)
        return std::nullopt;
    std::string v(value.c_str());
    if (tsdis && !v.empty() && v.back() == ';')
        v.pop_back();
    return v;
}

// Every OBJECT line of `text`: (offset, name).
inline std::vector<std::pair<std::size_t, std::string>> object_lines(const std::string &text)
{
    std::vector<std::pair<std::size_t, std::string>> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = text.find('\n', pos);
        std::size_t end = next == std::string::npos ? text.size() : next + 1;
        if (auto name = keyed(text.substr(pos, end - pos), "OBJECT"))
            out.emplace_back(pos, *name);
        pos = end;
    }
    return out;
}

} // namespace detail

// The value of the first object named `object` in ODL text.
inline std::optional<std::string> odl_value(const std::string &text, const std::string &object)
{
    for (const auto &[at, name] : detail::object_lines(text))
        if (name == object)
            return detail::object_value(text, at);
    return std::nullopt;
}

inline std::vector<odl_object> odl_objects(const std::string &text)
{
    std::vector<odl_object> out;
    for (const auto &[at, name] : detail::object_lines(text))
        out.push_back({name, detail::object_value(text, at)});
    return out;
}

// The inventory attributes in the order producers write and readers look
// them up; each may be whole or split into NAME.0, NAME.1, ...
inline const std::vector<std::string> &metadata_attributes()
{
    static const std::vector<std::string> names = {
        "coremetadata",    "CoreMetadata",    "productmetadata", "ProductMetadata",
        "archivemetadata", "ArchiveMetadata", "StructMetadata"};
    return names;
}

// ---- owners of files and interfaces -------------------------------------

struct dataset_spec {
    std::string name;
    std::string long_name;
    std::string standard_name;
    std::string units;
    double low = 0, high = 0; // no valid_range unless high > low
    float slope = 1, intercept = 0;
    int32 number_type = DFNT_FLOAT32;
    std::vector<int32> dims;              // rank 1 to 3; dims[0] may be SD_UNLIMITED
    std::vector<std::string> dim_names;   // one per dimension, or none
};

// An open SD interface (SDstart ... SDend).
class sd_file {
public:
    enum class mode : int32 { read = DFACC_READ, write = DFACC_RDWR, create = DFACC_CREATE };

    sd_file() = default;
    explicit sd_file(std::string path, mode m = mode::read) : path_(std::move(path))
    {
        id_ = SDstart(path_.c_str(), static_cast<int32>(m));
        if (id_ == hdf_fail)
            throw error("cannot open " + path_ + " as an HDF4 file", hdf_fail,
                        error::reason::cannot_open);
    }
    sd_file(const sd_file &) = delete;
    sd_file &operator=(const sd_file &) = delete;
    sd_file(sd_file &&) noexcept = default;
    sd_file &operator=(sd_file &&) noexcept = default;

    int32 id() const noexcept { return id_; }
    bool is_open() const noexcept { return id_ != hdf_fail; }
    explicit operator bool() const noexcept { return is_open(); }
    const std::string &path() const noexcept { return path_; }

    void close()
    {
        if (id_ != hdf_fail && SDend(id_.release()) == hdf_fail)
            throw error("cannot close " + path_, hdf_fail);
    }

    // Dataset and file attribute counts.
    std::pair<int32, int32> counts() const
    {
        check_open();
        int32 nds = 0, natts = 0;
        if (SDfileinfo(id_, &nds, &natts) == hdf_fail)
            throw error("cannot count the datasets of " + path_, hdf_fail);
        return {nds, natts};
    }

    // Every dataset in file order (names may repeat; the index tells them apart).
    std::vector<dataset_info> datasets() const
    {
        std::vector<dataset_info> out;
        int32 n = counts().first;
        for (int32 i = 0; i < n; ++i) {
            dataset_info d = select(i).info();
            d.index = i;
            out.push_back(std::move(d));
        }
        return out;
    }

    bool contains(const std::string &name) const
    {
        check_open();
        return SDnametoindex(id_, name.c_str()) != hdf_fail;
    }

    dataset select(const std::string &name) const
    {
        check_open();
        if (!contains(name))
            throw error("dataset " + detail::quoted(name) + " not found in " + path_,
                        HDF_CALL_FAILED, error::reason::not_found);
        int32 sds = hdf_fail;
        int status = sd_select(id_, name.c_str(), &sds);
        if (status != 0)
            throw error("cannot select dataset " + detail::quoted(name) + " of " + path_, status);
        return dataset(sds, name, path_);
    }
    dataset select(int32 index) const
    {
        check_open();
        int32 sds = SDselect(id_, index);
        if (sds == hdf_fail)
            throw error("cannot select dataset " + std::to_string(index) + " of " + path_, hdf_fail,
                        error::reason::not_found);
        char name[H4_MAX_NC_NAME] = {};
        int32 rank, dims[H4_MAX_VAR_DIMS], nt, natts;
        SDgetinfo(sds, name, &rank, dims, &nt, &natts);
        return dataset(sds, name, path_);
    }

    // CreateSDS with the standard attributes; the access is ended again.
    void create(const dataset_spec &s)
    {
        check_open();
        std::size_t rank = s.dims.size();
        auto dim = [&](std::size_t i) { return i < rank ? s.dims[i] : 0; };
        auto dim_name = [&](std::size_t i) {
            return i < s.dim_names.size() ? s.dim_names[i].c_str() : nullptr;
        };
        int32 status = CreateSDS(id_, s.name.c_str(), s.long_name.c_str(),
                                 s.standard_name.c_str(), s.units.c_str(), s.low, s.high,
                                 s.slope, s.intercept, s.number_type, static_cast<int32>(rank),
                                 dim(0), dim(1), dim(2), dim_name(0), dim_name(1), dim_name(2));
        if (status != 0)
            throw error("cannot create dataset " + detail::quoted(s.name) + " in " + path_,
                        status, status == HDF_BAD_REQUEST ? error::reason::bad_request
                                                          : error::reason::call_failed);
    }

    // Whole dataset, or a hyperslab, by name.
    // The whole read goes through the held access, whose read avoids HDF4's
    // request-sized conversion buffer.
    template <class T> std::vector<T> read(const std::string &name) const
    {
        dataset d = select(name);
        std::vector<int32> dims = d.info().dims;
        if (dims.size() > 3) // refused as every named transfer is
            return read<T>(name, std::vector<int32>(dims.size(), 0), dims);
        return d.read<T>();
    }
    template <class T>
    std::vector<T> read(const std::string &name, const std::vector<int32> &start,
                        const std::vector<int32> &count) const
    {
        std::vector<T> out(static_cast<std::size_t>(detail::product(count)));
        read(name, start, count, out.data(), out.size());
        return out;
    }
    // Into a caller's buffer of n elements, through sd_readdata.
    template <class T>
    void read(const std::string &name, const std::vector<int32> &start,
              const std::vector<int32> &count, T *out, std::size_t n) const
    {
        check_named<T>(name, start, count, n, false);
        if (detail::product(count) == 0)
            return;
        int status = sd_readdata(id_, name.c_str(), out, at(start, 0), at(start, 1),
                                 at(start, 2), at(count, 0), at(count, 1), at(count, 2));
        if (status != 0)
            throw error("cannot read dataset " + detail::quoted(name) + " of " + path_, status);
    }

    // One slab by name through sd_writedata (rank 1 to 3): a lookup, a
    // selection and an end per call. Hold a dataset from select() instead
    // when writing many slabs.
    template <class T>
    void write(const std::string &name, const std::vector<int32> &start,
               const std::vector<int32> &count, const T *data, std::size_t n)
    {
        check_named<T>(name, start, count, n, true);
        int status = sd_writedata(id_, name.c_str(), data, at(start, 0), at(start, 1),
                                  at(start, 2), at(count, 0), at(count, 1), at(count, 2));
        if (status != 0)
            throw error("cannot write a hyperslab of dataset " + detail::quoted(name) + " of " +
                            path_,
                        status);
    }
    template <class T>
    void write(const std::string &name, const std::vector<int32> &start,
               const std::vector<int32> &count, const std::vector<T> &data)
    {
        write(name, start, count, data.data(), data.size());
    }

    std::vector<attribute> attributes() const
    {
        return detail::read_attributes(id_, counts().second, path_);
    }
    std::optional<attribute> find_attribute(const std::string &name) const
    {
        check_open();
        return detail::find_attribute(id_, name, path_);
    }

    // A file attribute through sd_setattr.
    void set_attribute(const std::string &name, const std::string &text)
    {
        put_attribute(name, DFNT_CHAR8, static_cast<int32>(text.size()), text.data());
    }
    template <class T> void set_attribute(const std::string &name, const std::vector<T> &values)
    {
        put_attribute(name, number_type_of<T>::value, static_cast<int32>(values.size()),
                      values.data());
    }

    // An inventory attribute as the file holds it: NAME whole, or the parts
    // NAME.0, NAME.1, ... that exist joined in order, with the names of
    // the parts missing below the highest one (NAME.2 when the file holds
    // NAME.0, NAME.1 and NAME.3): a lost part leaves the others readable.
    // Each part counts only up to its first NUL.
    struct metadata_parts {
        std::string text;
        std::vector<std::string> missing;
    };
    std::optional<metadata_parts> metadata_joined(const std::string &attr) const
    {
        auto text_of = [this](const std::string &n) -> std::optional<std::string> {
            auto a = find_attribute(n);
            if (!a)
                return std::nullopt;
            std::string t = a->text().value_or(std::string());
            return t.substr(0, t.find('\0'));
        };
        std::string base = attr;
        std::size_t dot = attr.rfind('.');
        bool numbered = dot != std::string::npos && dot + 1 < attr.size() &&
                        attr.find_first_not_of("0123456789", dot + 1) == std::string::npos;
        if (!numbered) {
            if (auto whole = text_of(attr))
                return metadata_parts{*whole, {}};
        } else {
            base = attr.substr(0, dot);
        }
        std::vector<int> parts = part_numbers(base);
        if (parts.empty()) {
            if (auto t = numbered ? text_of(attr) : std::nullopt)
                return metadata_parts{*t, {}};
            return std::nullopt;
        }
        metadata_parts joined;
        int next = 0;
        for (int part : parts) {
            for (; next < part; ++next)
                joined.missing.push_back(base + "." + std::to_string(next));
            joined.text += text_of(base + "." + std::to_string(part)).value_or(std::string());
            next = part + 1;
        }
        return joined;
    }
    // The joined text alone; nullopt when neither NAME nor any NAME.N exists.
    std::optional<std::string> metadata_text(const std::string &attr) const
    {
        if (auto joined = metadata_joined(attr))
            return std::move(joined->text);
        return std::nullopt;
    }

    // The value of one ODL object in the inventory attributes, searched in
    // producer order; or in `attr` alone.
    std::optional<std::string> metadata(const std::string &object) const
    {
        for (const std::string &attr : metadata_attributes())
            if (auto text = metadata_text(attr))
                if (auto v = odl_value(*text, object))
                    return v;
        return std::nullopt;
    }
    std::optional<std::string> metadata(const std::string &object, const std::string &attr) const
    {
        if (auto text = metadata_text(attr))
            return odl_value(*text, object);
        return std::nullopt;
    }

private:
    void check_open() const
    {
        if (id_ == hdf_fail)
            throw error("no SD interface is open (moved from or closed)", HDF_BAD_REQUEST,
                        error::reason::bad_request);
    }
    static int32 at(const std::vector<int32> &v, std::size_t i) { return i < v.size() ? v[i] : 0; }

    // The numbers N of the file attributes named base.N, ascending; only
    // plain decimal numbers of up to three digits count as parts.
    std::vector<int> part_numbers(const std::string &base) const
    {
        std::vector<int> out;
        const std::string prefix = base + ".";
        for (int32 i = 0, n = counts().second; i < n; ++i) {
            char name[H4_MAX_NC_NAME + 1] = {};
            int32 type = 0, count = 0;
            if (SDattrinfo(id_, i, name, &type, &count) == hdf_fail)
                continue;
            std::string digits(name);
            if (digits.compare(0, prefix.size(), prefix) != 0)
                continue;
            digits.erase(0, prefix.size());
            if (digits.empty() || digits.size() > 3 ||
                digits.find_first_not_of("0123456789") != std::string::npos ||
                (digits.size() > 1 && digits[0] == '0'))
                continue;
            out.push_back(std::stoi(digits));
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    // The named transfers take three starts and three edges: ranks 1 to 3.
    template <class T>
    void check_named(const std::string &name, const std::vector<int32> &start,
                     const std::vector<int32> &count, std::size_t n, bool writing) const
    {
        dataset d = select(name);
        d.check<T>(start, count, n, writing);
        if (count.size() > 3)
            throw error("dataset " + detail::quoted(name) + " of " + path_ +
                            " has rank above 3; transfer through a held dataset",
                        HDF_BAD_REQUEST, error::reason::bad_request);
    }
    void put_attribute(const std::string &name, int32 nt, int32 count, const void *data)
    {
        check_open();
        int status = sd_setattr(id_, name.c_str(), nt, count, data);
        if (status != 0)
            throw error("cannot write attribute " + detail::quoted(name) + " in " + path_, status);
    }
    detail::owned_id<SDend> id_;
    std::string path_;
};

// ---- appending rows ----------------------------------------------------

// Appends rows to a dataset whose first dimension is unlimited, gathering
// them into slabs of about slab_bytes, each written as one hyperslab. The
// buffered rows are written by flush(), by close() and, silently, when the
// appender goes out of scope, so an exception that unwinds past it still
// leaves every appended row in the file. The file must outlive it.
//
// HDF4 writes a new record twice, fill values first and then the data, each
// through a seek that empties its stdio buffer; a slab is written with
// filling off (and the file's fill mode restored after), since every value
// of every row it adds is written anyway.
template <class T> class row_appender {
public:
    static constexpr std::size_t slab_bytes = std::size_t{1} << 20;

    row_appender(const sd_file &file, const std::string &name)
        : sd_(file.id()), d_(file.select(name))
    {
        dataset_info info = d_.info();
        if (!info.unlimited || info.rank < 1)
            throw error(where("cannot append rows: no unlimited first dimension in"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        if (!holds<T>(info.number_type))
            throw error(where("element type " + type_name(number_type_of<T>::value) +
                              " does not match " + type_name(info.number_type) + " of"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        shape_ = info.dims;
        next_ = info.dims[0]; // after the records already there
        shape_[0] = 1;
        row_len_ = static_cast<std::size_t>(detail::product(shape_));
        if (row_len_ == 0)
            throw error(where("cannot append rows of no values to"), HDF_BAD_REQUEST,
                        error::reason::bad_request);
        std::size_t per_slab = slab_bytes / (row_len_ * sizeof(T));
        rows_per_slab_ = per_slab > 0 ? per_slab : 1;
        buffer_.reserve(rows_per_slab_ * row_len_);
    }
    ~row_appender()
    {
        try {
            flush();
        } catch (...) {
            // The destructor stays silent; close() reports a failed flush.
        }
    }
    row_appender(const row_appender &) = delete;
    row_appender &operator=(const row_appender &) = delete;

    // Values in one row (the product of every dimension after the first).
    std::size_t row_length() const noexcept { return row_len_; }
    // Rows in the dataset once the buffered ones are written.
    int32 rows() const noexcept { return next_ + static_cast<int32>(buffered_rows()); }
    std::size_t buffered_rows() const noexcept { return buffer_.size() / row_len_; }

    // n values: one or more whole rows.
    void append(const T *values, std::size_t n)
    {
        if (n % row_len_ != 0)
            throw error(where("cannot append " + std::to_string(n) + " values as rows of " +
                              std::to_string(row_len_) + " to"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        const std::size_t room = rows_per_slab_ * row_len_;
        while (n > 0) {
            std::size_t take = std::min(n, room - buffer_.size());
            buffer_.insert(buffer_.end(), values, values + take);
            values += take;
            n -= take;
            if (buffer_.size() == room)
                flush();
        }
    }
    void append(const std::vector<T> &values) { append(values.data(), values.size()); }

    // Writes the buffered rows as one hyperslab. The rows of a failed write
    // are dropped, so that a later flush cannot write them out of place.
    void flush()
    {
        if (buffer_.empty() || !d_.is_open())
            return;
        std::vector<int32> start(shape_.size(), 0), count(shape_);
        start[0] = next_;
        count[0] = static_cast<int32>(buffered_rows());
        struct unfilled {
            int32 sd;
            intn before;
            std::vector<T> &rows;
            ~unfilled()
            {
                if (before != hdf_fail)
                    SDsetfillmode(sd, before);
                rows.clear(); // keeps the capacity for the next slab
            }
        } guard{sd_, SDsetfillmode(sd_, SD_NOFILL), buffer_};
        d_.write(start, count, buffer_.data(), buffer_.size());
        next_ += count[0];
    }

    // Flushes and ends the access, reporting either failure.
    void close()
    {
        flush();
        d_.close();
    }

private:
    std::string where(const std::string &what) const
    {
        return what + " dataset " + detail::quoted(d_.name());
    }

    int32 sd_;
    dataset d_;
    std::vector<int32> shape_; // one row: {1, dims[1], ...}
    int32 next_ = 0;           // first row not yet written
    std::size_t row_len_ = 0;
    std::size_t rows_per_slab_ = 1;
    std::vector<T> buffer_;
};

// An HDF file with its Vgroup/Vdata interface started (Hopen + Vstart ...
// Vend + Hclose), for Vgroups and Vdata.
class hdf_file {
public:
    hdf_file() = default;
    explicit hdf_file(std::string path, int32 access = DFACC_READ) : path_(std::move(path))
    {
        id_ = Hopen(path_.c_str(), access, 0);
        if (id_ == hdf_fail)
            throw error("cannot open " + path_ + " as an HDF4 file", hdf_fail,
                        error::reason::cannot_open);
        if (Vstart(id_) == hdf_fail) {
            Hclose(id_.release());
            throw error("cannot start the Vgroup interface of " + path_, hdf_fail,
                        error::reason::cannot_open);
        }
    }
    hdf_file(const hdf_file &) = delete;
    hdf_file &operator=(const hdf_file &) = delete;
    hdf_file(hdf_file &&) noexcept = default;
    hdf_file &operator=(hdf_file &&) noexcept = default;
    int32 id() const noexcept { return id_; }
    bool is_open() const noexcept { return id_ != hdf_fail; }
    const std::string &path() const noexcept { return path_; }

private:
    detail::owned_id<detail::end_file> id_;
    std::string path_;
};

// A new Vgroup with write access (v_attach ... Vdetach).
class vgroup {
public:
    vgroup() = default;
    explicit vgroup(const hdf_file &file) : path_(file.path())
    {
        int32 id = hdf_fail;
        int status = v_attach(file.id(), &id);
        if (status != 0)
            throw error("cannot create a Vgroup in " + path_, status);
        id_ = id;
    }
    vgroup(const vgroup &) = delete;
    vgroup &operator=(const vgroup &) = delete;
    vgroup(vgroup &&) noexcept = default;
    vgroup &operator=(vgroup &&) noexcept = default;
    int32 id() const noexcept { return id_; }
    bool is_open() const noexcept { return id_ != hdf_fail; }

    // Files the named dataset of `sd` in this Vgroup.
    void add(const sd_file &sd, const std::string &name)
    {
        if (id_ == hdf_fail)
            throw error("no Vgroup is attached (moved from)", HDF_BAD_REQUEST,
                        error::reason::bad_request);
        if (!sd.contains(name))
            throw error("dataset " + detail::quoted(name) + " not found in " + sd.path(),
                        HDF_CALL_FAILED, error::reason::not_found);
        int status = AddSdsToVgroup(sd.id(), id_, name.c_str());
        if (status != 0)
            throw error("cannot add dataset " + detail::quoted(name) + " to a Vgroup in " + path_,
                        status);
    }

private:
    detail::owned_id<Vdetach> id_;
    std::string path_;
};

struct vdata_field {
    std::string name;
    int32 number_type = 0;
    int32 order = 1;   // values per record
    int32 size = 0;    // bytes per record in a fully interlaced buffer
};

// A Vdata attached for reading by name (attach_vdata ... VSdetach).
class vdata {
public:
    vdata() = default;
    vdata(const hdf_file &file, const std::string &name) : name_(name), path_(file.path())
    {
        if (VSfind(file.id(), name.c_str()) == 0)
            throw error("Vdata " + detail::quoted(name) + " not found in " + path_, hdf_fail,
                        error::reason::not_found);
        id_ = attach_vdata(file.id(), name.c_str());
        if (id_ == hdf_fail)
            throw error("cannot attach Vdata " + detail::quoted(name) + " of " + path_, hdf_fail);
    }
    vdata(const vdata &) = delete;
    vdata &operator=(const vdata &) = delete;
    vdata(vdata &&) noexcept = default;
    vdata &operator=(vdata &&) noexcept = default;
    int32 id() const noexcept { return id_; }
    const std::string &name() const noexcept { return name_; }

    int32 records() const
    {
        int32 n = VSelts(id_);
        if (n == hdf_fail)
            throw error(where("cannot count the records of"), hdf_fail);
        return n;
    }

    // Each field's size is its order times its type's size, which is what
    // VSread writes. The header's own per-field size is a separate claim
    // (and a crafted one can be smaller): a Vdata whose claims disagree is
    // refused rather than read.
    std::vector<vdata_field> fields() const
    {
        std::vector<vdata_field> out;
        int32 n = VFnfields(id_);
        for (int32 i = 0; i < n; ++i) {
            const char *fname = VFfieldname(id_, i);
            vdata_field f;
            f.name = fname ? fname : "";
            f.number_type = VFfieldtype(id_, i);
            f.order = VFfieldorder(id_, i);
            const std::int64_t type_size = hdf_sizeof(detail::base_type(f.number_type));
            const std::int64_t size = type_size * f.order;
            const int32 claimed = VFfieldisize(id_, i);
            if (type_size <= 0 || f.order < 1 || size != claimed)
                throw error(where("field " + detail::quoted(f.name) + " claims " +
                                  std::to_string(claimed) + " bytes a record, but " +
                                  std::to_string(f.order) + " values of " +
                                  type_name(f.number_type) + " take " + std::to_string(size) +
                                  ", in"),
                            HDF_BAD_REQUEST, error::reason::bad_request);
            f.size = static_cast<int32>(size);
            out.push_back(std::move(f));
        }
        return out;
    }

    // Bytes of one fully interlaced record of the listed fields (names
    // separated by commas), from fields(); VSsizeof must agree.
    std::size_t record_size(const std::string &field_list) const
    {
        const std::vector<vdata_field> all = fields();
        std::int64_t sum = 0;
        for (std::size_t pos = 0; pos <= field_list.size();) {
            std::size_t comma = std::min(field_list.find(',', pos), field_list.size());
            const std::string want = field_list.substr(pos, comma - pos);
            auto it = std::find_if(all.begin(), all.end(),
                                   [&](const vdata_field &f) { return f.name == want; });
            if (it == all.end())
                throw error("field " + detail::quoted(want) + " not found in Vdata " +
                                detail::quoted(name_) + " of " + path_,
                            hdf_fail, error::reason::not_found);
            sum += it->size;
            pos = comma + 1;
        }
        const int32 claimed = VSsizeof(id_, const_cast<char *>(field_list.c_str()));
        if (claimed != sum)
            throw error(where("records of " + std::to_string(sum) + " bytes are claimed as " +
                              std::to_string(claimed) + " bytes in"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        return static_cast<std::size_t>(sum);
    }

    // Records [start, start + count) of the listed fields, fully interlaced,
    // through rdvdata; returns the records read.
    int32 read(const std::string &field_list, int32 start, int32 count, void *buffer) const
    {
        int32 n = rdvdata(id_, field_list.c_str(), start, count, buffer);
        if (n == hdf_fail)
            throw error(where("cannot read records " + std::to_string(start) + ".." +
                              std::to_string(std::int64_t(start) + count - 1) + " of"),
                        hdf_fail);
        return n;
    }
    // The same into a buffer of `bytes` bytes, refused unless count whole
    // records fit.
    int32 read(const std::string &field_list, int32 start, int32 count, void *buffer,
               std::size_t bytes) const
    {
        if (count < 0 || std::uint64_t(record_size(field_list)) * std::uint64_t(count) > bytes)
            throw error(where("a buffer of " + std::to_string(bytes) + " bytes cannot hold " +
                              std::to_string(count) + " records of"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        return read(field_list, start, count, buffer);
    }

private:
    std::string where(const std::string &what) const
    {
        return what + " Vdata " + detail::quoted(name_) + " of " + path_;
    }
    detail::owned_id<VSdetach> id_;
    std::string name_;
    std::string path_;
};

} // namespace hdf_utils

#endif // HDF_UTILS_HPP
