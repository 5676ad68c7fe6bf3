#include "eos_objects.h"
namespace hdf_utils::convert_detail { void convert_eos(context &, const sd_file &) {} }
