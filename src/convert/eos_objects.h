// HDF-EOS2 swaths and grids: their geolocation and projection, written
// beside the fields that the datasets part has written already.
#ifndef HDF_UTILS_CONVERT_EOS_OBJECTS_H
#define HDF_UTILS_CONVERT_EOS_OBJECTS_H

#include "convert_internal.h"

namespace hdf_utils::convert_detail {

#if HDF_UTILS_CONVERT_EOS
void convert_eos(context &c, const sd_file &sd);
#else
// Without the HDF-EOS2 component, swaths and grids are their Vgroups and
// datasets only.
inline void convert_eos(context &, const sd_file &) {}
#endif

} // namespace hdf_utils::convert_detail

#endif
