/*
 * Gives the bytes one element takes in memory: a string counts as its pointer, and i8, u8 and text
 * share the default of 1.
 */
#include "sink.h"

namespace hdf_utils::convert_detail {

std::size_t size_of(out_type type)
{
    switch (type) {
    case out_type::i16:
    case out_type::u16: return 2;
    case out_type::i32:
    case out_type::u32:
    case out_type::f32: return 4;
    case out_type::i64:
    case out_type::u64:
    case out_type::f64: return 8;
    case out_type::string: return sizeof(const char *);
    default: return 1;
    }
}

} // namespace hdf_utils::convert_detail
