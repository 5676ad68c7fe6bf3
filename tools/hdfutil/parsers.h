// The parsers that live inside the sources of the commands using them (the
// batch's options and lists, its JSON Lines, png's --slice, --range and
// --image), each reachable alone: the fuzz targets (fuzz/) hand them any
// text. Each throws what the command would.
#ifndef HDFUTIL_PARSERS_H
#define HDFUTIL_PARSERS_H

#include "batch.h"

#include <hdf_utils.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hdfutil {

// -j, --timeout and --shard as the batch checks them.
struct batch_numbers {
    unsigned jobs;
    double timeout; // 0: none
    unsigned long shard_k, shard_n;
};
batch_numbers checked_numbers(const batch_options &o);

// The inputs the list LIST gives (--files-from, without -r and for no
// command's own output), in order: each path with the reason it is not
// read, empty when a worker would read it.
std::vector<std::pair<std::string, std::string>> listed_inputs(const std::string &list);

// A worker's --json document, read from `from`, on one line to `to`.
void squeeze_json(int from, int to);

#ifdef HDFUTIL_HAVE_PNG
// --range LO,HI.
std::pair<double, double> png_range(const std::string &text, bool log);
// --slice for a dataset of dimensions `dims` (at least two): the index in
// each dimension, -1 in the two drawn.
std::vector<int32> png_slice(const std::vector<int32> &dims, const std::optional<std::string> &slice);
// --image among a file's images and 8-bit raster images: the position of
// the one drawn in `images` or in `rasters`, -1 in the other.
struct image_choice {
    int image, raster;
};
image_choice png_image_choice(const std::string &given, const std::vector<hdf_utils::image_info> &images,
                              const std::vector<hdf_utils::raster8_info> &rasters);
#endif

} // namespace hdfutil

#endif
