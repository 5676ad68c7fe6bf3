// Large reads of deflate-compressed datasets decoded by the library itself:
// HDF4 inflates into a buffer of its own and then converts byte by byte,
// where the stream can be decoded straight into the caller's buffer and
// swapped there, and the chunks of a chunked dataset decoded at once.
#ifndef HDF_UTILS_DEFLATE_READ_H
#define HDF_UTILS_DEFLATE_READ_H

#include <cstdint>

#include "hdf_utils.h"
#include "usable_cpus.h"

namespace hdfu {

// The size of one stored value of `number_type` when its stored form is the
// plain one the library decodes (big-endian, or little-endian where
// flagged); 0 for a form that is HDF4's to read (native-flagged types hold
// the writing machine's).
int64_t stored_size(int32 number_type);

// What read_deflated returns when it did not make the read.
inline constexpr intn deflate_not_taken = 1;

// The values of `edges` from `start` (a null stride) of a deflated dataset,
// `chunk` its chunk definition or null for a contiguous one, decoded from
// the file's bytes into `data` in the host's byte order. Made only when
// every condition for it holds: the file is open in this process for
// reading only, the dataset is neither external nor a record dataset, a
// contiguous one is read whole from one block, each block lies within the
// file, the type's stored form is known, and every stream decodes to
// exactly its values. Otherwise, and on any decoding error (a damaged
// stream among them), it returns deflate_not_taken and the caller reads
// through HDF4, which fails where HDF4 fails. SUCCEED when read.
intn read_deflated(int32 sds_id, int32 rank, const int32 *start, const int32 *edges, int64_t value_size,
                   const HDF_CHUNK_DEF *chunk, void *data);

// A chunked, deflated dataset read box by box (the blocks of one plan):
// its file opened and its kind checked once, each chunk located once, the
// chunks a box overlaps decoded on the library's threads. Usable (ok())
// under read_deflated's conditions; read gives SUCCEED, or
// deflate_not_taken for a box it may not decode (a damaged chunk among
// them), which the caller then reads through HDF4.
class deflated_chunks {
public:
    deflated_chunks(int32 sds_id, int32 rank, const int32 *dims, int64_t value_size, const HDF_CHUNK_DEF &chunk);
    ~deflated_chunks();
    deflated_chunks(const deflated_chunks &) = delete;
    deflated_chunks &operator=(const deflated_chunks &) = delete;

    bool ok() const { return s_ != nullptr; }
    // The chunks' length along dimension 0; 0 when not ok().
    int64_t chunk_rows() const;
    intn read(const int32 *start, const int32 *edges, void *data);

private:
    struct held;
    held *s_ = nullptr;
};

} // namespace hdfu

#endif
