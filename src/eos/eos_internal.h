// What the HDF-EOS2 component's sources share: scoped HDF-EOS2 handles,
// inquiry buffers that no metadata can overrun, name lists, values as
// numbers, and the reason handed to the caller.
#ifndef HDF_UTILS_EOS_INTERNAL_H
#define HDF_UTILS_EOS_INTERNAL_H

// HdfEosDef.h uses HDF4's types without including HDF4 itself.
#include <mfhdf.h>
#include <HdfEosDef.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hdf_utils_eos.h"

namespace hdfu::eos {

// An HDF-EOS2 identifier ended by End on every path out of a scope.
template <intn (*End)(int32)> class handle {
public:
    explicit handle(int32 id = -1) : id_(id) {}
    ~handle()
    {
        if (id_ != -1)
            End(id_);
    }
    handle(const handle &) = delete;
    handle &operator=(const handle &) = delete;
    handle(handle &&o) noexcept : id_(std::exchange(o.id_, -1)) {}
    int32 get() const { return id_; }
    bool ok() const { return id_ != -1; }

private:
    int32 id_;
};

using swath_file = handle<SWclose>;
using swath_id = handle<SWdetach>;
using grid_file = handle<GDclose>;
using grid_id = handle<GDdetach>;
using point_file = handle<PTclose>;
using point_id = handle<PTdetach>;

// Room for what HDF-EOS2's inquiries write. Every name list, dimension
// list and array of sizes they fill is taken from the file's structure
// metadata text, so buffers sized by that text (StructMetadata.0, .1, ...
// together) hold whatever the text claims; HDF-EOS2 itself never asks how
// large a buffer is.
struct inquiry_room {
    std::vector<char> text;
    std::vector<int32> a, b;

    explicit inquiry_room(std::size_t structure_bytes);
};

// The structure metadata of a file as HDF-EOS2 reads it: StructMetadata.0,
// .1, ... each up to its first NUL, joined. HDF-EOS2 finds an object's
// part of it by plain string searches and follows them without looking
// at what they returned, so metadata that is cut off or damaged inside an
// object crashes it; such an object is never handed to HDF-EOS2.
class structure {
public:
    explicit structure(const char *path);

    // HDF4 opened the file as an SD file.
    bool readable() const { return readable_; }
    // Bytes of every part together (at least 1): what bounds the buffers
    // HDF-EOS2's inquiries fill.
    std::size_t bytes() const { return bytes_; }
    // Why HDF-EOS2 must not read the swath ('s'), grid ('g') or point ('p')
    // `name`, or the empty text when it may.
    std::string unsafe(char kind, const std::string &name) const;
    // The Projection entry of a grid as written, or the empty text.
    std::string projection_written(const std::string &grid) const;

private:
    // Why an entry of the object's groups would mislead HDF-EOS2, or empty.
    std::string entries_unfit(char kind, const std::string &name) const;

    bool readable_ = false;
    std::size_t bytes_ = 1;
    std::string text_;
    std::shared_ptr<hdfu_odl_tree> tree_;
    std::string too_long_;                   // a part larger than HDF-EOS2 reads
    std::size_t fault_at_ = std::string::npos; // where the ODL text stops parsing
    std::string fault_;
};

// Bytes of one value of the largest type HDF-EOS2 stores.
constexpr std::size_t value_room = 16;

// What one swath or grid holds, for checking what its structure metadata
// claims: the datasets and Vdata of its field Vgroups ("Geolocation
// Fields", "Data Fields"), by name. Objects of a file may hold fields of
// the same name, so a field is never looked up in the file as a whole.
class holdings {
public:
    // `object_class` is "SWATH" or "GRID".
    holdings(const char *path, const char *object_class, const std::string &object);
    ~holdings();
    holdings(const holdings &) = delete;
    holdings &operator=(const holdings &) = delete;

    // A dataset of that name, with its sizes.
    bool dataset(const std::string &name, std::vector<int32> *sizes) const;
    // A Vdata of that name.
    bool vdata(const std::string &name) const;
    // The fill value the dataset of that name keeps itself (_FillValue),
    // when it is stored as `type`.
    bool fill(const std::string &name, int32 type, double *out) const;
    // The one number attribute `attr` of the dataset of that name holds.
    bool number(const std::string &name, const char *attr, double *out) const;

private:
    struct held_dataset {
        std::string name;
        int32 ref;
        std::vector<int32> sizes;
        int32 type;
    };
    const held_dataset *find(const std::string &name) const;

    int32 sd_ = -1;
    std::vector<held_dataset> datasets_;
    std::vector<std::string> vdata_;
};

// The names of a comma-separated list of `count` (at most) entries.
std::vector<std::string> split_names(const char *list, int32 count);

// The list HDF-EOS2's object inquiries give (SWinqswath, GDinqgrid,
// PTinqpoint), called as inquire(list, &size): asked for its size first,
// then read into a buffer of that size.
template <class Inquire> std::vector<std::string> object_names(Inquire inquire)
{
    int32 size = 0;
    int32 n = inquire(nullptr, &size);
    if (n <= 0 || size <= 0)
        return {};
    std::vector<char> list(static_cast<std::size_t>(size) + 1, '\0');
    if (inquire(list.data(), &size) != n)
        return {};
    list.back() = '\0';
    return split_names(list.data(), n);
}

// A value of `number_type` at `p` as a double; false for a type without one.
bool as_double(int32 number_type, const void *p, double *out);

// The reason, cut to why_size bytes and terminated; returns `status`.
int give(int status, char *why, std::size_t why_size, const std::string &reason);

// "GCTP_GEO" ... for the codes HDF-EOS2 knows, else null.
const char *projection_name(int32 code);

// Names of fields and attributes as HDF-EOS2 products spell them in either
// case ("Latitude", "latitude").
inline bool same_name(const std::string &a, const char *b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace hdfu::eos

#endif
