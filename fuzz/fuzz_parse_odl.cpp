// parse_odl on any text and object name. Input: one byte n, then n % 64
// bytes of object name, then the text.
//
// The value buffer is exactly as large as the bound a value may take: the
// stretch of text from the value's start (past "=" and its blanks) to its
// terminator, plus one for the NUL. AddressSanitizer then catches any write
// past that bound; a text without a value must leave the buffer untouched.
// The sized lookup runs on the same input into a buffer of 1 to 8 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hdf_utils.h"

namespace {

constexpr std::size_t max_name = 64;

// Bytes the value may take, or 0 when the text holds no value for the name.
std::size_t value_bound(const char *text, const char *name)
{
    const char *p = std::strstr(text, name);
    if (p == nullptr || (p = std::strstr(p, "VALUE")) == nullptr || (p = std::strchr(p, '=')) == nullptr)
        return 0;
    ++p;
    while (*p == ' ')
        ++p;
    const char *end = std::strchr(p, *p == '(' ? ')' : '\n');
    return end == nullptr ? 0 : static_cast<std::size_t>(end - p) + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::size_t n = data[0] % max_name;
    if (n > size - 1)
        n = size - 1;
    const std::string name(reinterpret_cast<const char *>(data + 1), n);
    // Exactly sized copies: a read past either text's NUL is caught too.
    std::vector<char> text(data + 1 + n, data + size);
    text.push_back('\0');
    const std::size_t bound = value_bound(text.data(), name.c_str());

    static const char marker[] = "untouched";
    const std::size_t room = bound > 0 ? bound : sizeof marker;
    char *value = static_cast<char *>(std::malloc(room));
    std::memcpy(value, marker, room < sizeof marker ? room : sizeof marker);
    if (parse_odl(text.data(), name.c_str(), value) != 0)
        std::abort();
    if (bound == 0) {
        if (std::memcmp(value, marker, sizeof marker) != 0)
            std::abort(); // written although no value is there
    } else if (std::memchr(value, '\0', bound) == nullptr) {
        std::abort(); // no NUL within the bound
    }

    // The sized lookup: the same value cut to a small buffer, found exactly
    // when the unsized one found it.
    const std::size_t cut_size = 1 + n % 8;
    char *cut = static_cast<char *>(std::malloc(cut_size));
    const int found = hdfu_parse_odl(text.data(), name.c_str(), cut, cut_size);
    if (found != (bound > 0 ? 1 : 0))
        std::abort();
    if (found && (std::memchr(cut, '\0', cut_size) == nullptr || std::strncmp(cut, value, cut_size - 1) != 0))
        std::abort();
    std::free(cut);
    std::free(value);
    return 0;
}
