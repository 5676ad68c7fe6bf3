// Text routines of the readers that need no HDF4 file: the trailing scan of
// a file description and the extraction of one ODL value. They are kept out
// of the unnamed namespace so that a fuzzer built from src/ can reach them.
#ifndef HDF_UTILS_READERS_INTERNAL_H
#define HDF_UTILS_READERS_INTERNAL_H

#include <cstddef>

namespace hdfu {

// Makes the n-byte description at `text` end in ";" (text[n] is its NUL and
// the buffer has room for n + 2 bytes). Trailing blanks are gone over and the
// ";" takes the place of the first of them, or goes just past the end.
void end_description(char *text, std::size_t n);

// The value of `object_name` in `odl_text`, copied to `value`, which has
// room for `capacity` bytes (at least 1): a longer value is cut at
// capacity - 1 bytes and always terminated. False, with `value` untouched,
// when the object, its VALUE, its "=" or the value's terminator is not there.
bool odl_value(const char *odl_text, const char *object_name, char *value, std::size_t capacity);

} // namespace hdfu

#endif
