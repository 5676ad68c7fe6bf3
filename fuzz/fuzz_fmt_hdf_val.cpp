// fmt_hdf_val with any number type code and any bytes. Input: 4 bytes of
// code, 1 byte choosing the element, then the values. The values sit in an
// exactly sized buffer, so reading past the chosen element is caught; no
// element at all passes a null buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hdf_utils.h"

namespace {

// The width fmt_hdf_val reads for a code it formats, else 0.
std::size_t width(int32 code)
{
    switch (code) {
    case DFNT_UCHAR8: case DFNT_CHAR8: case DFNT_INT8: case DFNT_UINT8: return 1;
    case DFNT_INT16: case DFNT_UINT16: return 2;
    case DFNT_FLOAT32: case DFNT_INT32: case DFNT_UINT32: return 4;
    case DFNT_FLOAT64: case DFNT_INT64: case DFNT_UINT64: return 8;
    default: return 0;
    }
}

constexpr std::size_t value_text_size = 40;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // One "Unknown type code" line per unknown code would flood the log.
    // Reports of the sanitizers go to the descriptor, not to this stream.
    stderr = std::fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    int32 code;
    std::memcpy(&code, data, sizeof code);
    const std::size_t w = width(code);
    std::vector<uint8_t> values(data + 5, data + size);
    const std::size_t count = w > 0 ? values.size() / w : values.size();
    void *buffer = nullptr;
    int32 index = 0;
    if (count > 0) {
        values.resize(w > 0 ? count * w : values.size());
        values.shrink_to_fit();
        buffer = std::malloc(values.size());
        std::memcpy(buffer, values.data(), values.size());
        index = static_cast<int32>(data[4] % count);
    }
    char *text = fmt_hdf_val(buffer, w > 0 ? index : 0, code);
    if (text == nullptr || std::memchr(text, '\0', value_text_size) == nullptr)
        std::abort();
    if ((w == 0 || buffer == nullptr) && text[0] != '\0')
        std::abort(); // only a known code with data gives text
    std::free(text);
    std::free(buffer);
    return 0;
}
