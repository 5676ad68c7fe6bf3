// The C++ layer's calls of HDF4's low-level file interface (H, HX), and
// what the per-interface wrappers beside it share.
//
// Each wrapper of detail/h4_*.hpp makes one HDF4 call and answers in one
// way: an identifier, index or ref as HDF4 gives it (hdf_fail, or 0 where
// HDF4 says "none" so), a status as true on success, a text as nullopt on
// failure, and a count read from the file as a checked size. The functions
// that end an identifier keep HDF4's own signature, so that owned_id can be
// parameterised by them. Messages are the callers': the same failure means
// different things to different readers.
#ifndef HDF_UTILS_DETAIL_H4_H_HPP
#define HDF_UTILS_DETAIL_H4_H_HPP

#include <hdf_utils/detail/sizes.hpp>
#include <hdf_utils/error.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

namespace hdf_utils {

namespace detail {

// Where an external element's bytes lie, as its object's header stores it.
struct h4_external {
    std::string name; // as stored: a relative name is resolved by HDF4 at read time
    int32 offset = 0;
    int32 length = 0;
};

// The external file of an object, from an inquiry of the form
// Get(id, room, name, &offset, &length), which answers with the name's
// length for an external element and FAIL or 0 otherwise.
template <class Get> std::optional<h4_external> h4_external_of(int32 id, Get get)
{
    // Not cleared: asked of every Vdata and dataset a listing shows, and
    // mostly answered with 0; of an answer only the name's own bytes are
    // read, up to its first NUL.
    char name[4097]; // the system's bound on a path
    int32 offset = 0, length = 0;
    const auto n = get(id, static_cast<uintn>(sizeof name - 1), name, &offset, &length);
    if (n <= 0)
        return std::nullopt;
    const std::size_t stored = std::min(static_cast<std::size_t>(n), sizeof name - 1);
    return h4_external{std::string(name, std::find(name, name + stored, '\0')), offset, length};
}

// A count HDF4 read from the file, as a size for a buffer of T: nullopt
// for a failure or a negative count, and for one no buffer can hold.
template <class T> std::optional<std::size_t> h4_checked_count(int32 n)
{
    const std::int64_t values = product<T>({n});
    if (values < 0)
        return std::nullopt;
    return static_cast<std::size_t>(values);
}

inline bool h4_h_is_hdf(const std::string &path) { return Hishdf(path.c_str()) != 0; }

inline int32 h4_h_open(const std::string &path, int32 access) { return Hopen(path.c_str(), access, 0); }

inline intn h4_h_close(int32 file) { return Hclose(file); }

// The objects of `tag` in the file; nullopt when HDF4 cannot count them.
inline std::optional<std::size_t> h4_h_number(int32 file, uint16 tag)
{
    return h4_checked_count<char>(Hnumber(file, tag));
}

// The directories (separated by ':') HDF4 searches for external files, or
// none (nullptr) to search only HDFEXTDIR's and the current one.
inline bool h4_hx_setdir(const char *dirs) { return HXsetdir(dirs) != hdf_fail; }

// Whether the file holds an element of this tag and ref.
inline bool h4_h_exists(int32 file, uint16 tag, uint16 ref) { return Hexist(file, tag, ref) == SUCCEED; }

// The first `n` bytes of an element into `out`: false unless all of them
// were read.
inline bool h4_h_read_head(int32 file, uint16 tag, uint16 ref, uint8 *out, int32 n)
{
    const int32 aid = Hstartread(file, tag, ref);
    if (aid == hdf_fail)
        return false;
    const int32 got = Hread(aid, n, out);
    Hendaccess(aid);
    return got == n;
}

} // namespace detail

} // namespace hdf_utils

#endif
