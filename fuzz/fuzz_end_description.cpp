// The trailing scan of GetFileDesc (hdfu::end_description) on any bytes.
// The description sits in a buffer of exactly its length plus two, as
// GetFileDesc allocates it, so a write past the ";" and its NUL is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "readers_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *text = static_cast<char *>(std::malloc(size + 2));
    std::memcpy(text, data, size);
    text[size] = '\0';
    text[size + 1] = '\x7f'; // must stay unless the ";" goes past the end
    hdfu::end_description(text, size);

    if (size > 0) {
        // Bytes before the trailing blanks (0x00..0x20) are kept as they were.
        std::size_t kept = size;
        while (kept > 0 && static_cast<unsigned char>(data[kept - 1]) <= 0x20)
            --kept;
        if (std::memcmp(text, data, kept) != 0)
            std::abort();
        bool had_semicolon = kept > 0 && data[kept - 1] == ';';
        if (!had_semicolon && text[kept] != ';')
            std::abort(); // the ";" is missing
        if (!had_semicolon && kept == size && text[size + 1] != '\0')
            std::abort(); // appended ";" without a NUL after it
        if ((had_semicolon || kept < size) && text[size + 1] != '\x7f')
            std::abort(); // wrote past the description although there was room
    }
    std::free(text);
    return 0;
}
