// Dataset creation with storage options, fill value, calibration and the
// standard attributes: every value checked before anything is created.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <cstdio>
#include <type_traits>

#include "access.h"
#include "hdf_utils.h"
#include "report.h"
#include "types.h"

namespace {

using hdfu::access_guard;
using hdfu::report;
using hdfu::report_or_give;
namespace msg = hdfu::msg;

// SZIP's option bits (cszip.h, which not every HDF4 installs): entropy
// coding alone, or nearest-neighbour preprocessing first.
constexpr int32 szip_ec_option = 4;
constexpr int32 szip_nn_option = 32;

// HDF4 numbers the chunks of a file with 16-bit references.
constexpr long long max_chunks = 65535;

// Falls back to "unknown" when hdf_typename returns null, so callers can hand the result straight
// to a %s conversion.
const char *type_name(int32 number_type)
{
    const char *name = hdf_typename(hdfu::base_of(number_type));
    return name != nullptr ? name : "unknown";
}

// `v` as a T, or false when T cannot hold it exactly: integers take whole
// numbers in their range; floats take any value their range holds, and the
// non-finite ones.
template <class T> bool store_as(double v, unsigned char *out)
{
    // Infinities and NaN skip the range test and are stored as they are. A finite value within
    // range may still be rounded: 0.1 is accepted as a float, while 1e39 is refused because it
    // exceeds the largest float.
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<T>::max()))
            return false;
    } else {
        // Written as a negated conjunction so that NaN, which fails every comparison, is refused.
        // For int8_t, 127 passes, 128 is out of range, and 1.5 fails because trunc gives 1.
        if (!(v >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
              v <= static_cast<double>(std::numeric_limits<T>::max()) && v == std::trunc(v)))
            return false;
    }
    // The range tests must come first: converting an out-of-range double to an integer type is
    // undefined behaviour in C++.
    const T t = static_cast<T>(v);
    // Copied bytewise because out is a plain byte buffer with no alignment promised for T.
    std::memcpy(out, &t, sizeof t);
    return true;
}

// Calls f with a value of the C type that stores `number_type` in a new
// dataset: the core's dispatch, with char8 values as bytes and without the
// 64-bit integers, which SDcreate refuses. False for any other type.
template <class F> bool with_type(int32 number_type, F &&f)
{
    // With int8_t standing in, char8 values are held to -128..127 and count as integers in
    // is_integer_type.
    if (hdfu::base_of(number_type) == DFNT_CHAR8) {
        f(int8_t{});
        return true;
    }
    // Stays false when the dispatch never calls the lambda, or calls it with a 64-bit integer, so
    // both cases look like an unsupported type to the caller.
    bool stored = false;
    hdfu::with_element(number_type, [&](auto t) {
        // The size test applies to integers alone; a double is 8 bytes wide and gets through on
        // the first half of the condition.
        if constexpr (std::is_floating_point_v<decltype(t)> || sizeof t < 8) {
            f(t);
            stored = true;
        }
    });
    return stored;
}

// Writes v at the start of out in the dataset's own type, using as many bytes as that type has.
// False means either an unsupported type or a value that does not fit, and out is then left
// untouched.
bool typed_value(int32 number_type, double v, unsigned char out[8])
{
    bool fits = false;
    const bool known = with_type(number_type, [&](auto t) { fits = store_as<decltype(t)>(v, out); });
    return known && fits;
}

// Width of one stored element in bits, or 0 for a type that with_type refuses. The checks use that
// 0 as their test for an unsupported number type.
int32 type_bits(int32 number_type)
{
    int32 bits = 0;
    with_type(number_type, [&](auto t) { bits = static_cast<int32>(sizeof t * 8); });
    return bits;
}

bool is_integer_type(int32 number_type)
{
    bool integer = false;
    with_type(number_type, [&](auto t) { integer = std::is_integral_v<decltype(t)>; });
    return integer;
}

// Asks the linked library at run time, because an HDF4 build can include SZIP for decoding without
// the encoder that writing needs.
bool szip_encoder_present()
{
    uint32 config = 0;
    return HCget_config_info(COMP_CODE_SZIP, &config) != FAIL && (config & COMP_ENCODER_ENABLED) != 0;
}

// Null and empty mean the same thing here: the attribute or dimension name is not set.
bool has_text(const char *text) { return text != nullptr && text[0] != '\0'; }

// Sizes as "a,b,c" for a report (snprintf: std::to_string would export a
// symbol of the standard library's from this library).
struct sizes_text {
    // Twelve characters per entry cover the longest int32, "-2147483648" with 11 characters, plus
    // its comma; the extra one is for the terminating NUL.
    char text[H4_MAX_VAR_DIMS * 12 + 1] = "";
    sizes_text(const int32 *v, int32 n)
    {
        std::size_t at = 0;
        for (int32 i = 0; i < n && at < sizeof text; ++i)
            at += static_cast<std::size_t>(std::snprintf(text + at, sizeof text - at, i ? ",%d" : "%d", v[i]));
    }
    // The pointer is valid as long as the object is. Callers build a temporary inside the report
    // call, which lasts until that full expression ends.
    const char *c_str() const { return text; }
};

// Expects a number_type that type_bits already accepts, since the NBIT limits are derived from its
// width. Returns 0 when the compression settings can be used.
int check_compression(int32 number_type, const hdfu_create_options &o, char *why, std::size_t why_size)
{
    switch (o.compression) {
    // Neither choice reads a parameter from the options; the skip size for skipping Huffman is
    // derived from the number type in compression_info.
    case HDFU_COMPRESS_NONE:
    case HDFU_COMPRESS_SKPHUFF:
        return 0;
    case HDFU_COMPRESS_DEFLATE:
        // Level 0, which in zlib means storing without compression, is refused; HDFU_COMPRESS_NONE
        // is the way to ask for that.
        if (o.deflate_level < 1 || o.deflate_level > 9)
            return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::bad_level, o.deflate_level);
        return 0;
    case HDFU_COMPRESS_NBIT: {
        if (!is_integer_type(number_type))
            return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::nbit_type, type_name(number_type));
        const int32 bits = type_bits(number_type);
        // The start bit is the highest bit kept, counted from 0, and the field runs downwards from
        // it, so at most start + 1 bits are available. For a 16-bit type, start 11 with length 12
        // keeps bits 11 to 0; length 13 is refused, and so is start 16.
        if (o.nbit_bit_len < 1 || o.nbit_start_bit < 0 || o.nbit_start_bit >= bits ||
            o.nbit_bit_len > o.nbit_start_bit + 1)
            return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::nbit_bits, o.nbit_bit_len,
                                  o.nbit_start_bit, bits, type_name(number_type));
        return 0;
    }
    case HDFU_COMPRESS_SZIP:
        if (!szip_encoder_present())
            return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, "%s", msg::no_szip);
        // Accepts the even block sizes from 2 to 32; 7 is refused because it leaves a remainder of
        // 1.
        if (o.szip_pixels_per_block < 2 || o.szip_pixels_per_block > 32 || o.szip_pixels_per_block % 2 != 0)
            return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::szip_block,
                                  o.szip_pixels_per_block);
        return 0;
    default:
        return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::bad_compression, o.compression);
    }
}

// Reads dims[0] at once, so the caller must have validated rank and dims first, as
// hdfu_create_check does.
int check_storage(int32 rank, const int32 *dims, const hdfu_create_options &o, char *why, std::size_t why_size)
{
    // An unlimited first dimension goes with plain contiguous storage alone. Refusing it here also
    // means the chunk loop below meets no dimension of size 0.
    if (dims[0] == SD_UNLIMITED && (o.chunked || o.compression != HDFU_COMPRESS_NONE))
        return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, "%s", msg::unlimited_storage);
    if (!o.chunked)
        return 0;
    double chunks = 1; // in floating point: the count of a huge request overflows no integer
    for (int32 i = 0; i < rank; ++i) {
        // The lower limit also keeps the division below away from zero.
        if (o.chunk[i] < 1 || o.chunk[i] > dims[i])
            return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::bad_chunk, o.chunk[i], i, dims[i]);
        // A partly filled chunk at an edge counts as a whole one. Dimensions 100 x 50 with chunks
        // 30 x 20 give 4 * 3 = 12 chunks.
        chunks *= std::ceil(double(dims[i]) / o.chunk[i]);
    }
    // Exactly 65535 chunks pass; 256 x 256 elements in 1 x 1 chunks make 65536 and are refused.
    if (chunks > max_chunks)
        return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::too_many_chunks, chunks,
                              static_cast<int>(max_chunks));
    return 0;
}

// Performs the real conversion and discards the bytes. Because the later writes go through the
// same typed_value, a value that passes here converts there too, and those callers need not test
// the result.
int check_value(const char *what, int32 number_type, double v, char *why, std::size_t why_size)
{
    unsigned char bytes[8];
    if (!typed_value(number_type, v, bytes))
        return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::bad_value, what, v,
                              type_name(number_type));
    return 0;
}

int check_values(int32 number_type, const hdfu_create_options &o, char *why, std::size_t why_size)
{
    // Relies on HDFU_FILL_KEEP being the lowest and HDFU_FILL_OFF the highest mode; a new mode has
    // to lie between them to be accepted.
    if (o.fill_mode < HDFU_FILL_KEEP || o.fill_mode > HDFU_FILL_OFF)
        return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::bad_fill_mode, o.fill_mode);
    if (o.has_fill_value) {
        if (int status = check_value("fill value", number_type, o.fill_value, why, why_size))
            return status;
    }
    const bool range = o.valid & HDFU_VALID_RANGE, low = o.valid & HDFU_VALID_MIN, high = o.valid & HDFU_VALID_MAX;
    // The bounds are written either as one range attribute or as separate minimum and maximum
    // attributes. set_attributes depends on this exclusion, since it returns right after writing
    // the range.
    if (range && (low || high))
        return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, "%s", msg::valid_both);
    // A range needs both bounds, while a lone minimum or maximum checks its own value and ignores
    // the other field.
    const struct {
        bool wanted;
        const char *what;
        double v;
    } bounds[] = {{range || low, "valid minimum", o.valid_min}, {range || high, "valid maximum", o.valid_max}};
    for (const auto &b : bounds) {
        // Needs its own test because store_as accepts NaN for floating types. Infinite bounds
        // still pass for those types.
        if (b.wanted && std::isnan(b.v))
            return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::nan_bound, b.what);
        if (int status = b.wanted ? check_value(b.what, number_type, b.v, why, why_size) : 0)
            return status;
    }
    // Order matters only when both bounds are in use. Equal bounds are allowed: 10 and 10 pass, 10
    // and 5 do not.
    if ((range || (low && high)) && !(o.valid_min <= o.valid_max))
        return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::valid_order, o.valid_min, o.valid_max);
    if (o.has_calibration) {
        const struct {
            const char *name;
            double v;
            bool ok;
            const char *rule;
        } cal[] = {
            {"scale_factor", o.scale_factor, std::isfinite(o.scale_factor) && o.scale_factor != 0, "finite and nonzero"},
            {"scale_factor_err", o.scale_factor_err, std::isfinite(o.scale_factor_err) && o.scale_factor_err >= 0,
             "finite and not negative"},
            {"add_offset", o.add_offset, std::isfinite(o.add_offset), "finite"},
            {"add_offset_err", o.add_offset_err, std::isfinite(o.add_offset_err) && o.add_offset_err >= 0,
             "finite and not negative"},
        };
        // Reports the first broken rule in table order, with the field's name, value and
        // requirement.
        for (const auto &c : cal)
            if (!c.ok)
                return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::bad_calibration, c.name, c.v, c.rule);
        // The calibrated type may differ from the dataset's own, but it must be one that with_type
        // accepts.
        if (type_bits(o.calibrated_type) == 0)
            return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::bad_number_type, o.calibrated_type);
    }
    return 0;
}

// The compression HDF4 takes for a contiguous dataset or for each chunk.
comp_coder_t compression_info(int32 number_type, const hdfu_create_options &o, comp_info *info)
{
    // comp_info is a union, so clearing it whole leaves no indeterminate bytes beside the member
    // set below.
    std::memset(info, 0, sizeof *info);
    switch (o.compression) {
    case HDFU_COMPRESS_DEFLATE:
        info->deflate.level = o.deflate_level;
        return COMP_CODE_DEFLATE;
    case HDFU_COMPRESS_SKPHUFF:
        // The skip size is the element size in bytes: a 32-bit type gives 32 / 8 = 4.
        info->skphuff.skp_size = type_bits(number_type) / 8;
        return COMP_CODE_SKPHUFF;
    case HDFU_COMPRESS_SZIP:
        info->szip.pixels_per_block = o.szip_pixels_per_block;
        info->szip.options_mask = o.szip_nearest_neighbor ? szip_nn_option : szip_ec_option;
        return COMP_CODE_SZIP;
    // Reached for no compression. set_storage handles NBIT before calling here, and
    // check_compression has refused unknown codes.
    default:
        return COMP_CODE_NONE;
    }
}

// Takes one of three routes: a chunk definition that carries its own compression, the separate
// NBIT call, or SDsetcompress. Contiguous data without compression makes no library call. The
// options must have passed hdfu_create_check.
int set_storage(int32 sds_id, int32 number_type, int32 rank, const hdfu_create_options &o)
{
    if (o.chunked) {
        // Compression per chunk goes in the chunk definition, whose
        // variants all begin with the lengths.
        HDF_CHUNK_DEF def;
        std::memset(&def, 0, sizeof def);
        int32 flags = HDF_CHUNK;
        if (o.compression == HDFU_COMPRESS_NBIT) {
            def.nbit.start_bit = o.nbit_start_bit;
            def.nbit.bit_len = o.nbit_bit_len;
            def.nbit.sign_ext = o.nbit_sign_ext;
            def.nbit.fill_one = o.nbit_fill_one;
            flags = HDF_CHUNK | HDF_NBIT;
        } else if (o.compression != HDFU_COMPRESS_NONE) {
            def.comp.comp_type = compression_info(number_type, o, &def.comp.cinfo);
            flags = HDF_CHUNK | HDF_COMP;
        }
        // Filling the compression variant first does no harm to the lengths, as compression_info
        // clears just the cinfo part.
        for (int32 i = 0; i < rank; ++i)
            def.chunk_lengths[i] = o.chunk[i];
        if (SDsetchunk(sds_id, def, flags) == FAIL)
            return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::setchunk, sds_id,
                          sizes_text(o.chunk, rank).c_str(), flags);
        return 0;
    }
    // Contiguous NBIT has its own library call, and compression_info has no case for it.
    if (o.compression == HDFU_COMPRESS_NBIT) {
        if (SDsetnbitdataset(sds_id, o.nbit_start_bit, o.nbit_bit_len, o.nbit_sign_ext, o.nbit_fill_one) == FAIL)
            return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::setnbit, sds_id, o.nbit_start_bit,
                          o.nbit_bit_len, o.nbit_sign_ext, o.nbit_fill_one);
        return 0;
    }
    comp_info info;
    const comp_coder_t coder = compression_info(number_type, o, &info);
    if (coder != COMP_CODE_NONE && SDsetcompress(sds_id, coder, &info) == FAIL)
        return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::setcompress, sds_id, static_cast<int>(coder));
    return 0;
}

int set_text_attr(int32 sds_id, const char *attr_name, const char *text)
{
    if (!has_text(text))
        return 0;
    // Text attributes count their terminating NUL, as CreateSDS writes them.
    return sd_setattr(sds_id, attr_name, DFNT_CHAR8, static_cast<int32>(std::strlen(text)) + 1, text);
}

// Packs the values side by side in the dataset's type. The buffer holds two values of up to 8
// bytes, so count must not exceed 2, and the values must already have passed check_value. For a
// 16-bit type the second value starts at offset 2 and 4 bytes are used in all.
int set_typed_attr(int32 sds_id, const char *attr_name, int32 number_type, const double *values, int32 count)
{
    unsigned char bytes[16];
    for (int32 i = 0; i < count; ++i)
        typed_value(number_type, values[i], bytes + i * (type_bits(number_type) / 8));
    return sd_setattr(sds_id, attr_name, number_type, count, bytes);
}

// Writes the descriptive texts first, then the valid bounds in the dataset's own number type,
// stopping at the first failure.
int set_attributes(int32 sds_id, int32 number_type, const hdfu_create_options &o)
{
    if (int status = set_text_attr(sds_id, HDFU_ATTR_LONG_NAME, o.long_name))
        return status;
    if (int status = set_text_attr(sds_id, HDFU_ATTR_UNITS, o.units))
        return status;
    if (int status = set_text_attr(sds_id, HDFU_ATTR_STANDARD_NAME, o.standard_name))
        return status;
    const double range[2] = {o.valid_min, o.valid_max};
    if (o.valid & HDFU_VALID_RANGE)
        return set_typed_attr(sds_id, HDFU_ATTR_VALID_RANGE, number_type, range, 2);
    if (o.valid & HDFU_VALID_MIN) {
        if (int status = set_typed_attr(sds_id, HDFU_ATTR_VALID_MIN, number_type, &range[0], 1))
            return status;
    }
    if (o.valid & HDFU_VALID_MAX)
        return set_typed_attr(sds_id, HDFU_ATTR_VALID_MAX, number_type, &range[1], 1);
    return 0;
}

int set_dim_names(int32 sds_id, int32 rank, const char *const *names)
{
    for (int32 i = 0; names != nullptr && i < rank; ++i) {
        // A null or empty entry leaves that dimension's name as it is, so a caller can name some
        // dimensions and skip others.
        if (!has_text(names[i]))
            continue;
        if (int status = sd_setdimname(sds_id, i, names[i]))
            return status;
    }
    return 0;
}

} // namespace

extern "C" {

// Creates nothing, so it can be called alone to test a request. The order matters: rank is checked
// before dims is walked, and the number type before the checks that use its width.
int hdfu_create_check(int32 number_type, int32 rank, const int32 *dims, const hdfu_create_options *opts,
                      char *why, size_t why_size)
{
    const hdfu_create_options none{};
    const hdfu_create_options &o = opts != nullptr ? *opts : none;
    // The upper limit also bounds the loops that fill the chunk lengths and the text in
    // sizes_text.
    if (rank < 1 || rank > H4_MAX_VAR_DIMS)
        return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::bad_rank, rank, H4_MAX_VAR_DIMS);
    if (dims == nullptr)
        return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::null_argument, "dimension sizes");
    // SD_UNLIMITED is 0, so a zero size is accepted for the first dimension and refused for the
    // others.
    for (int32 i = 0; i < rank; ++i)
        if (dims[i] < 0 || (dims[i] == SD_UNLIMITED && i > 0))
            return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::bad_dim, i, dims[i]);
    if (type_bits(number_type) == 0)
        return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::bad_number_type, number_type);
    if (int status = check_compression(number_type, o, why, why_size))
        return status;
    if (int status = check_storage(rank, dims, o, why, why_size))
        return status;
    return check_values(number_type, o, why, why_size);
}

int hdfu_create_sds(int32 sd_id, const char *name, int32 number_type, int32 rank, const int32 *dims,
                    const hdfu_create_options *opts, int32 *sds_id)
{
    // Set before anything can fail, so the caller finds FAIL rather than a stale identifier after
    // any error.
    if (sds_id != nullptr)
        *sds_id = FAIL;
    // Receives the reason from the check, so that a refusal is reported here together with the
    // dataset's name.
    char why[256];
    if (name == nullptr)
        return report(HDFU_SITE, stderr, HDF_BAD_REQUEST, msg::create_refused, "", "no name was given");
    if (hdfu_create_check(number_type, rank, dims, opts, why, sizeof why) != 0)
        return report(HDFU_SITE, stderr, HDF_BAD_REQUEST, msg::create_refused, name, why);
    const hdfu_create_options none{};
    const hdfu_create_options &o = opts != nullptr ? *opts : none;

    // SDcreate takes a pointer to non-const sizes, hence the cast.
    const int32 id = SDcreate(sd_id, name, number_type, rank, const_cast<int32 *>(dims));
    if (id == FAIL)
        return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::create_any, sd_id, name, number_type, rank,
                      sizes_text(dims, rank).c_str());
    // From here on the early returns leave the identifier to the guard; it is released on the two
    // successful paths at the end.
    access_guard access(id);
    if (int status = set_dim_names(id, rank, o.dim_names))
        return status;
    // The fill mode belongs to the whole file, not to this dataset, so a change here also affects
    // later writes to other datasets opened through sd_id. HDFU_FILL_KEEP leaves it alone.
    if (o.fill_mode != HDFU_FILL_KEEP) {
        const intn mode = o.fill_mode == HDFU_FILL_ON ? SD_FILL : SD_NOFILL;
        if (SDsetfillmode(sd_id, mode) == FAIL)
            return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::setfillmode, sd_id, mode);
    }
    // Before the storage: HDF4 fills each new chunk from the value it has then.
    if (o.has_fill_value) {
        unsigned char fill[8];
        // The result can be ignored because hdfu_create_check has already converted the same value
        // for the same type.
        typed_value(number_type, o.fill_value, fill);
        if (SDsetfillvalue(id, fill) == FAIL)
            return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::setfillvalue, id, o.fill_value);
    }
    if (o.has_calibration && SDsetcal(id, o.scale_factor, o.scale_factor_err, o.add_offset, o.add_offset_err,
                                      o.calibrated_type) == FAIL)
        return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::setcal, id, o.scale_factor, o.scale_factor_err,
                      o.add_offset, o.add_offset_err, o.calibrated_type);
    if (int status = set_attributes(id, number_type, o))
        return status;
    if (int status = set_storage(id, number_type, rank, o))
        return status;
    // The block size concerns datasets that grow along the first dimension, and check_storage has
    // ensured that such a dataset is neither chunked nor compressed.
    if (dims[0] == SD_UNLIMITED && SDsetblocksize(id, hdfu::unlimited_block_size) == FAIL)
        return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::blocksize);
    // With an output pointer, ownership passes to the caller, who must end access to the dataset.
    // Without one, access ends here and the status of that call becomes the result.
    if (sds_id != nullptr) {
        *sds_id = access.release();
        return 0;
    }
    return sd_endaccess(access.release());
}

} // extern "C"
