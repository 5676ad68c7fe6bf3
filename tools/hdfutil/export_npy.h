// dump --npy: a slab as a NumPy .npy file (format version 1.0). The format
// is a few lines: the magic "\x93NUMPY", the version bytes 1 and 0, a
// little-endian 16-bit header length, then the header, a Python dict
// literal of "descr", "fortran_order" and "shape", padded with blanks to a
// multiple of 64 bytes and ended by a newline; the values follow in C
// order. It is written here rather than through a library.
#ifndef HDFUTIL_EXPORT_NPY_H
#define HDFUTIL_EXPORT_NPY_H

#include <hdf_utils.hpp>

#include <string>
#include <vector>

namespace hdfutil {

// The dtype of values stored as `number_type` in the byte order they are
// stored in: ">i2" for HDF4's big-endian int16, "<f4" for a little-endian
// float32, "|u1" and "|S1" for bytes; empty for a type .npy has no dtype of.
std::string npy_descr(int32 number_type);
// Whether values of `number_type` are stored in the other byte order than
// this machine's (HDF4 hands them over in this machine's).
bool stored_swapped(int32 number_type);
// float64 in this machine's order, for physical values.
std::string npy_float64_descr();

// The magic, version, length and header of a file of `descr` values of
// shape `shape`.
std::string npy_header(const std::string &descr, const std::vector<int32> &shape);

// Reverses the bytes of each of `n` values of `size` bytes at `data`.
void swap_each(void *data, std::size_t n, std::size_t size);

} // namespace hdfutil

#endif
