// Number-type table and value text.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hdf_utils.h"
#include "report.h"
#include "types.h"

namespace {

// Indexed by code 0..27; null where HDF4 defines no element type.
constexpr const char *typenames[28] = {
    nullptr, nullptr, nullptr, "uchar8", "char8", "float32", "float64",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64",
};

int32 base_size(int32 code)
{
    switch (code) {
    case DFNT_UCHAR8:
    case DFNT_CHAR8:
    case DFNT_INT8:
    case DFNT_UINT8:
        return 1;
    case DFNT_INT16:
    case DFNT_UINT16:
        return 2;
    case DFNT_FLOAT32:
    case DFNT_INT32:
    case DFNT_UINT32:
        return 4;
    case DFNT_FLOAT64:
    case DFNT_INT64:
    case DFNT_UINT64:
        return 8;
    default:
        return 0;
    }
}

template <class T>
T element(const void *data, int32 index)
{
    T v;
    std::memcpy(&v, static_cast<const unsigned char *>(data) + static_cast<std::ptrdiff_t>(index) * sizeof(T), sizeof v);
    return v;
}

// "%f" unless that would not fit the text: magnitudes from about 1e31 up
// would need more than 39 characters, so they go to exponent form whole
// rather than being cut mid-number.
void format_real(char *text, double v)
{
    const char *form = std::snprintf(nullptr, 0, "%f", v) < static_cast<int>(hdfu::value_text_size) ? "%f" : "%e";
    std::snprintf(text, hdfu::value_text_size, form, v);
}

} // namespace

extern "C" {

int32 hdf_sizeof(int32 code)
{
    // Only the numeric types have native and little-endian forms here; the
    // character codes 3 and 4 are known only bare.
    // A code with both flags names no type at all.
    const bool native = (code & DFNT_NATIVE) != 0;
    const bool litend = (code & DFNT_LITEND) != 0;
    if (!native && !litend)
        return base_size(code);
    const int32 base = hdfu::base_of(code);
    if (native == litend || base == DFNT_UCHAR8 || base == DFNT_CHAR8)
        return 0;
    return base_size(base);
}

const char *hdf_typename(int32 code)
{
    if (static_cast<uint32_t>(code) > 27)
        return "unknown";
    return typenames[code];
}

char *fmt_hdf_val(const void *data, int32 index, int32 number_type)
{
    char *text = static_cast<char *>(std::calloc(1, hdfu::value_text_size));
    if (text == nullptr || data == nullptr)
        return text;
    const std::size_t n = hdfu::value_text_size;
    switch (number_type) {
    case DFNT_UCHAR8:
        std::snprintf(text, n, "%d", element<uint8_t>(data, index));
        break;
    case DFNT_CHAR8:
        text[0] = element<char>(data, index); // a zero byte leaves the empty text
        break;
    case DFNT_FLOAT32:
        format_real(text, element<float>(data, index));
        break;
    case DFNT_FLOAT64:
        format_real(text, element<double>(data, index));
        break;
    case DFNT_INT8:
        std::snprintf(text, n, "%d", element<int8_t>(data, index));
        break;
    case DFNT_UINT8:
        std::snprintf(text, n, "%u", element<uint8_t>(data, index));
        break;
    case DFNT_INT16:
        std::snprintf(text, n, "%d", element<int16_t>(data, index));
        break;
    case DFNT_UINT16:
        std::snprintf(text, n, "%u", element<uint16_t>(data, index));
        break;
    case DFNT_INT32:
        std::snprintf(text, n, "%" PRId64, static_cast<int64_t>(element<int32_t>(data, index)));
        break;
    case DFNT_UINT32:
        std::snprintf(text, n, "%" PRIu64, static_cast<uint64_t>(element<uint32_t>(data, index)));
        break;
    case DFNT_INT64:
        std::snprintf(text, n, "%" PRId64, element<int64_t>(data, index));
        break;
    case DFNT_UINT64:
        std::snprintf(text, n, "%" PRIu64, element<uint64_t>(data, index));
        break;
    default:
        std::fprintf(stderr, hdfu::msg::unknown_type, number_type);
        break;
    }
    return text;
}

} // extern "C"
