// Where and how a dataset's values are stored: layout, compression, the
// byte ranges HDF4 keeps them in. Inquiries only; nothing is reported.
#define DATAINFO_MASTER // mfdatainfo.h declares SDgetdatainfo only then
#include <cstring>
#include <memory>
#include <new>

#include "hdf_utils.h"
#include "inquiry.h"

#include <mfdatainfo.h>

namespace hdfu {

namespace {

int32 compression_of(comp_coder_t coder)
{
    switch (coder) {
    case COMP_CODE_NONE: return HDFU_COMPRESS_NONE;
    case COMP_CODE_DEFLATE: return HDFU_COMPRESS_DEFLATE;
    case COMP_CODE_SKPHUFF: return HDFU_COMPRESS_SKPHUFF;
    case COMP_CODE_NBIT: return HDFU_COMPRESS_NBIT;
    case COMP_CODE_SZIP: return HDFU_COMPRESS_SZIP;
    default: return HDFU_COMPRESS_OTHER;
    }
}

// The one block of a DFSD dimension scale's values inside its scales
// element (none for a dimension given no scale), in the form of
// hdfu_sds_data_blocks.
int dfsd_scale_block(int32 sds_id, int32 scale_at, intn n, int32 first, int32 max, int32 *offsets, int32 *lengths,
                     int32 *total)
{
    *total = 0;
    if (scale_at < 0 || n < 1)
        return 0;
    int32 element_offset = 0, element_length = 0;
    if (SDgetdatainfo(sds_id, nullptr, 0, 1, &element_offset, &element_length) == FAIL)
        return FAIL;
    int32 rank = 0, nt = 0, natts = 0, size = 0;
    if (bounded_getinfo(sds_id, nullptr, &rank, nullptr, &nt, &natts) == FAIL || rank != 1 ||
        bounded_getinfo(sds_id, nullptr, &rank, &size, nullptr, nullptr) != 0)
        return FAIL;
    const long long values = static_cast<long long>(size) * hdf_sizeof(nt);
    // A scale reaching past its element is given what the element holds:
    // the caller finds it short of the values.
    const long long held = static_cast<long long>(element_length) - scale_at;
    if (values <= 0 || held <= 0)
        return 0;
    *total = 1;
    if (max > 0 && first == 0) {
        offsets[0] = element_offset + scale_at;
        lengths[0] = static_cast<int32>(values < held ? values : held);
    }
    return 0;
}

} // namespace

} // namespace hdfu

extern "C" {

HDF_UTILS_API int hdfu_sds_storage(int32 sds_id, hdfu_storage_info *info)
{
    if (info == nullptr)
        return FAIL;
    hdfu_storage_info s;
    std::memset(&s, 0, sizeof s);
    if (hdfu::bounded_getinfo(sds_id, nullptr, &s.rank, nullptr, nullptr, nullptr) == FAIL)
        return FAIL;
    // Emptiness first: HDF4 4.2.15 loses the memory of a chunked dataset's
    // chunk-table access when SDcheckempty follows SDgetchunkinfo.
    intn empty = 0;
    if (SDcheckempty(sds_id, &empty) == FAIL)
        return FAIL;
    s.empty = empty ? 1 : 0;
    HDF_CHUNK_DEF chunk;
    std::memset(&chunk, 0, sizeof chunk);
    int32 flags = HDF_NONE;
    if (SDgetchunkinfo(sds_id, &chunk, &flags) == FAIL)
        return FAIL;
    if (flags != HDF_NONE) {
        s.layout = HDFU_LAYOUT_CHUNKED;
        // Every member of the union starts with the chunk lengths.
        for (int32 i = 0; i < s.rank && hdfu::rank_fits(s.rank); ++i)
            s.chunk[i] = chunk.chunk_lengths[i];
    }
    // A chunked dataset's coder and parameters come with its chunk
    // definition, so no second inquiry of its header is made.
    comp_coder_t coder = COMP_CODE_NONE;
    comp_info c;
    std::memset(&c, 0, sizeof c);
    bool have_parameters = false;
    if (flags == HDF_NBIT) { // HDF4's flags are values, not bits: NBIT is 5, COMP 3, CHUNK 1
        coder = COMP_CODE_NBIT;
        c.nbit.start_bit = chunk.nbit.start_bit;
        c.nbit.bit_len = chunk.nbit.bit_len;
        c.nbit.sign_ext = chunk.nbit.sign_ext;
        c.nbit.fill_one = chunk.nbit.fill_one;
        have_parameters = true;
    } else if (flags == HDF_COMP) {
        coder = static_cast<comp_coder_t>(chunk.comp.comp_type);
        c = chunk.comp.cinfo;
        have_parameters = true;
    } else if (flags == HDF_NONE) {
        // The coder alone is read from the header; its parameters may need
        // the coder's own library (SZIP), so a failure there leaves them 0.
        if (SDgetcomptype(sds_id, &coder) == FAIL)
            return FAIL;
        if (coder != COMP_CODE_NONE) {
            comp_coder_t again = COMP_CODE_NONE;
            have_parameters = SDgetcompinfo(sds_id, &again, &c) != FAIL;
        }
    }
    s.coder = static_cast<int32>(coder);
    s.compression = hdfu::compression_of(coder);
    if (coder != COMP_CODE_NONE) {
        if (have_parameters) {
            switch (coder) {
            case COMP_CODE_DEFLATE: s.deflate_level = c.deflate.level; break;
            case COMP_CODE_SKPHUFF: s.skphuff_skip_size = c.skphuff.skp_size; break;
            case COMP_CODE_NBIT:
                s.nbit_start_bit = c.nbit.start_bit;
                s.nbit_bit_len = c.nbit.bit_len;
                s.nbit_sign_ext = c.nbit.sign_ext;
                s.nbit_fill_one = c.nbit.fill_one;
                break;
            case COMP_CODE_SZIP:
                s.szip_options_mask = c.szip.options_mask;
                s.szip_pixels_per_block = c.szip.pixels_per_block;
                break;
            default: break;
            }
        }
        uint32 config = 0;
        if (HCget_config_info(coder, &config) != FAIL) {
            s.decoder_present = (config & COMP_DECODER_ENABLED) != 0;
            s.encoder_present = (config & COMP_ENCODER_ENABLED) != 0;
        }
    } else {
        s.decoder_present = s.encoder_present = 1;
    }
    *info = s;
    return 0;
}

HDF_UTILS_API int hdfu_sds_data_blocks(int32 sds_id, const int32 *chunk_coord, int32 first, int32 max,
                                       int32 *offsets, int32 *lengths, int32 *total)
{
    if (total == nullptr || first < 0 || max < 0 || (max > 0 && (offsets == nullptr || lengths == nullptr)))
        return FAIL;
    // SDgetdatainfo takes the coordinates non-const but only reads them.
    int32 *coord = const_cast<int32 *>(chunk_coord);
    const intn n = SDgetdatainfo(sds_id, coord, 0, 0, nullptr, nullptr);
    if (n == FAIL)
        return FAIL;
    int32 scale_at = 0;
    const int scale = chunk_coord == nullptr ? hdfu::dfsd_scale_offset(sds_id, &scale_at) : 0;
    if (scale == FAIL)
        return FAIL;
    if (scale == 1)
        return hdfu::dfsd_scale_block(sds_id, scale_at, n, first, max, offsets, lengths, total);
    *total = n;
    if (max == 0 || first >= n)
        return 0;
    const int32 want = max < n - first ? max : n - first;
    // HDF4 4.2.15 writes every block of linked-block storage whatever the
    // count asked for, so all of them are taken here and the part asked
    // for is handed on.
    std::unique_ptr<int32[]> all(new (std::nothrow) int32[2 * static_cast<std::size_t>(n)]);
    if (!all)
        return FAIL;
    int32 *all_offsets = all.get(), *all_lengths = all.get() + n;
    if (SDgetdatainfo(sds_id, coord, 0, static_cast<uintn>(n), all_offsets, all_lengths) == FAIL)
        return FAIL;
    std::memcpy(offsets, all_offsets + first, sizeof(int32) * static_cast<std::size_t>(want));
    std::memcpy(lengths, all_lengths + first, sizeof(int32) * static_cast<std::size_t>(want));
    return 0;
}

} // extern "C"
