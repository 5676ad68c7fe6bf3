// Annotations: the file's labels and descriptions, and those of objects.
#ifndef HDF_UTILS_ANNOTATIONS_HPP
#define HDF_UTILS_ANNOTATIONS_HPP

#include <hdf_utils/detail/h4_an.hpp>
#include <hdf_utils/detail/h4_h.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/owned_id.hpp>
#include <hdf_utils/vdata.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hdf_utils {

enum class annotation_kind { file_label, file_description, object_label, object_description };

inline std::string annotation_kind_name(annotation_kind k)
{
    switch (k) {
    case annotation_kind::file_label: return "file label";
    case annotation_kind::file_description: return "file description";
    case annotation_kind::object_label: return "label";
    default: return "description";
    }
}

struct annotation {
    annotation_kind kind = annotation_kind::file_label;
    int32 index = 0;        // among annotations of its kind, in HDF4's order
    int32 ref = 0;          // the annotation's own ref
    std::string text;       // every stored byte
    // The annotated object (object labels and descriptions only). It may
    // name an object the file does not hold.
    int32 object_tag = 0, object_ref = 0;
};

namespace detail {

inline ann_type an_type_of(annotation_kind k)
{
    switch (k) {
    case annotation_kind::file_label: return AN_FILE_LABEL;
    case annotation_kind::file_description: return AN_FILE_DESC;
    case annotation_kind::object_label: return AN_DATA_LABEL;
    default: return AN_DATA_DESC;
    }
}

// An object annotation begins with the tag and ref it annotates, 16 bits
// each, big-endian; HDF4's AN interface does not hand them out by index.
inline bool annotated_object(int32 file, uint16 tag, uint16 ref, int32 &obj_tag, int32 &obj_ref)
{
    uint8 head[4] = {0, 0, 0, 0};
    if (!h4_h_read_head(file, tag, ref, head, 4))
        return false;
    obj_tag = (head[0] << 8) | head[1];
    obj_ref = (head[2] << 8) | head[3];
    return true;
}

} // namespace detail

// Every annotation of the file: file labels, file descriptions, object
// labels, object descriptions, each in HDF4's index order.
inline std::vector<annotation> annotations(const hdf_file &f)
{
    const detail::owned_id<ANend> an = detail::an_start(f.id(), f.path());
    const std::array<int32, 4> counts = detail::an_counts(an, f.path());
    std::vector<annotation> out;
    const annotation_kind kinds[4] = {annotation_kind::file_label, annotation_kind::file_description,
                                      annotation_kind::object_label, annotation_kind::object_description};
    const std::int64_t file_size = detail::file_size_of(f.path());
    for (int k = 0; k < 4; ++k) {
        const ann_type type = detail::an_type_of(kinds[k]);
        for (int32 i = 0; i < counts[k]; ++i) {
            const std::string what = annotation_kind_name(kinds[k]) + " " + std::to_string(i) + " of " + f.path();
            const detail::owned_id<ANendaccess> a = detail::an_select(an, i, type, what);
            annotation n;
            n.kind = kinds[k];
            n.index = i;
            const detail::an_tag_ref own = detail::an_own_tag_ref(a);
            n.ref = own.ref;
            n.text = detail::an_text(a, what, file_size);
            if (k >= 2)
                detail::annotated_object(f.id(), own.tag, own.ref, n.object_tag, n.object_ref);
            out.push_back(std::move(n));
        }
    }
    return out;
}

// The labels and descriptions of one object.
inline std::vector<annotation> annotations_of(const std::vector<annotation> &all, int32 tag, int32 ref)
{
    std::vector<annotation> out;
    for (const annotation &a : all)
        if ((a.kind == annotation_kind::object_label || a.kind == annotation_kind::object_description) &&
            a.object_ref == ref &&
            (a.object_tag == tag || (tag == DFTAG_NDG && a.object_tag == DFTAG_SD) ||
             (tag == DFTAG_SD && a.object_tag == DFTAG_NDG)))
            out.push_back(a);
    return out;
}

} // namespace hdf_utils

#endif
