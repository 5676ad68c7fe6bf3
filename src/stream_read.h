// A contiguous deflated dataset's one stream, decoded here front to back for
// reads of parts of it (blocks of a physical read or of statistics, a
// dump's slabs): HDF4 decodes it with zlib into a buffer of its own and
// converts byte by byte, and a whole decoded copy of a large stream would
// break the bounded memory of the block readers.
#ifndef HDF_UTILS_STREAM_READ_H
#define HDF_UTILS_STREAM_READ_H

#include <cstdint>
#include <memory>

#include "hdf_utils.h"

namespace hdfu {

// Reads of one access's stream, where each picks up from the position the
// last one left: a part at or after it decodes on from there, one before it
// starts the stream again. Between the plans of one access the decoding
// is kept (at most a few such, and no descriptor), so that a dump's slabs
// in order decode the stream once.
class inflated_stream {
public:
    // The stream of the access `sds_id` (`rank` dimensions `dims`, values
    // of `value_size` bytes), when the library may decode it: the file is
    // open in this process for reading only, the dataset is neither
    // external nor a record dataset, its stream is one block within the
    // file, and the type's stored form is known. Null otherwise, and
    // without a streaming decoder.
    static std::unique_ptr<inflated_stream> open(int32 sds_id, int32 rank, const int32 *dims, int64_t value_size);
    // Keeps the decoding for the access's next plan.
    static void keep(std::unique_ptr<inflated_stream> stream);
    ~inflated_stream();
    inflated_stream(const inflated_stream &) = delete;
    inflated_stream &operator=(const inflated_stream &) = delete;

    // The values of the box `pos`, `edge` (within the dataset) into `out`
    // in the host's byte order: SUCCEED, or deflate_not_taken for a stream
    // that is damaged, ends early or cannot be read, which the caller then
    // reads through HDF4.
    intn read(const int32 *pos, const int32 *edge, void *out);
    // The same values, where they were decoded when the box lies within
    // one window (valid until the next call), else in `out`; null where
    // read fails.
    const void *values(const int32 *pos, const int32 *edge, void *out);

    struct state;

private:
    explicit inflated_stream(std::unique_ptr<state> s);
    std::unique_ptr<state> s_;
};

} // namespace hdfu

#endif
