// Where a pixel of an HDF-EOS2 grid stands: one rule for the positions the
// component computes and the coordinates a conversion writes.
#ifndef HDF_UTILS_EOS_PIXEL_OFFSET_H
#define HDF_UTILS_EOS_PIXEL_OFFSET_H

namespace hdf_utils::eos_detail {

// In pixels from the edge of the grid's first row or column along one axis:
// rows and columns count from the upper left corner whatever the origin,
// and a pixel is its centre or, under corner registration (1), the corner
// its origin (0 upper left, 1 upper right, 2 lower left, 3 lower right)
// names, as HDF-EOS2 documents them.
inline double pixel_offset(int origin, int registration, bool x)
{
    if (registration != 1)
        return 0.5;
    return (x ? origin == 1 || origin == 3 : origin == 2 || origin == 3) ? 1.0 : 0.0;
}

} // namespace hdf_utils::eos_detail

#endif
