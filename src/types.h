// Shared sizes of the number-type and value-text code.
#ifndef HDF_UTILS_TYPES_H
#define HDF_UTILS_TYPES_H

#include <cstddef>

namespace hdfu {

// A value text is a fresh zero-filled buffer of this size: at most 39
// characters and the NUL.
inline constexpr std::size_t value_text_size = 40;

} // namespace hdfu

#endif
