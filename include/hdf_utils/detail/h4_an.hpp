// The C++ layer's calls of HDF4's annotation interface (AN*), each in one
// place. A call whose failure ends the caller's work throws
// `error(..., hdf_fail)` naming `what` it was about; one whose failure is an
// answer (no ref known) returns that answer. Lengths the file claims are
// bounded by the file's size before anything is allocated from them.
#ifndef HDF_UTILS_DETAIL_H4_AN_HPP
#define HDF_UTILS_DETAIL_H4_AN_HPP

#include <hdf_utils/detail/file_bounds.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/owned_id.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace hdf_utils {

namespace detail {

inline owned_id<ANend> an_start(int32 file, const std::string &path)
{
    owned_id<ANend> an(ANstart(file));
    if (an == hdf_fail)
        throw error("cannot start the annotation interface of " + path, hdf_fail);
    return an;
}

// File labels, file descriptions, object labels, object descriptions.
inline std::array<int32, 4> an_counts(int32 an, const std::string &path)
{
    std::array<int32, 4> n{0, 0, 0, 0};
    if (ANfileinfo(an, &n[0], &n[1], &n[2], &n[3]) == hdf_fail)
        throw error("cannot count the annotations of " + path, hdf_fail);
    return n;
}

inline owned_id<ANendaccess> an_select(int32 an, int32 index, ann_type type, const std::string &what)
{
    owned_id<ANendaccess> a(ANselect(an, index, type));
    if (a == hdf_fail)
        throw error("cannot select " + what, hdf_fail);
    return a;
}

// The annotation's own tag and ref; both 0 when HDF4 cannot tell them.
struct an_tag_ref {
    uint16 tag = 0, ref = 0;
};

inline an_tag_ref an_own_tag_ref(int32 a)
{
    an_tag_ref t;
    if (ANid2tagref(a, &t.tag, &t.ref) == hdf_fail)
        return {};
    return t;
}

// Every stored byte of the annotation's text.
inline std::string an_text(int32 a, const std::string &what, std::int64_t file_size)
{
    // The length is the DD table's: a damaged one claims up to 2 GiB,
    // more than the file holds, and leaves no room for the end byte.
    const int32 len = ANannlen(a);
    if (len > 0 && (len >= file_size || len == std::numeric_limits<int32>::max()))
        throw claims_past_file(what, len, file_size);
    if (len <= 0)
        return {};
    // HDF4 writes one byte fewer than it is given room for.
    std::string text(static_cast<std::size_t>(len) + 1, '\0');
    if (ANreadann(a, text.data(), len + 1) == hdf_fail)
        throw error("cannot read " + what, hdf_fail);
    text.resize(static_cast<std::size_t>(len));
    return text;
}

} // namespace detail

} // namespace hdf_utils

#endif
