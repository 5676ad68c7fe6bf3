// The C++ layer's calls of HDF4's 8-bit raster interface (DFR8*), each in
// one place. DFR8 names a file by its path and keeps its place in it
// between calls; a call whose failure is an answer (no more images, no
// image of that ref) returns nullopt, a read that fails throws
// `error(..., hdf_fail)` naming `what` it was about.
#ifndef HDF_UTILS_DETAIL_H4_DFR8_HPP
#define HDF_UTILS_DETAIL_H4_DFR8_HPP

#include <hdf_utils/dataset.hpp>
#include <hdf_utils/error.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hdf_utils {

namespace detail {

// Every 8-bit palette: 256 entries of red, green, blue bytes.
constexpr int32 dfr8_palette_entries = 256;
constexpr std::size_t dfr8_palette_bytes = 3 * dfr8_palette_entries;

inline intn dfr8_count(const std::string &path) { return DFR8nimages(path.c_str()); }

// DFR8 afresh: from the first image, nothing asked.
inline void dfr8_rewind() { DFR8restart(); }

// Rewinds DFR8 when it goes.
struct dfr8_restart {
    dfr8_restart() = default;
    dfr8_restart(const dfr8_restart &) = delete;
    dfr8_restart &operator=(const dfr8_restart &) = delete;
    ~dfr8_restart() { dfr8_rewind(); }
};

struct dfr8_dims {
    int32 width = 0, height = 0;
    bool has_palette = false;
    int32 ref = 0;
};

// The next image in file order; nullopt past the last.
inline std::optional<dfr8_dims> dfr8_next(const std::string &path)
{
    dfr8_dims d;
    intn has_palette = 0;
    if (DFR8getdims(path.c_str(), &d.width, &d.height, &has_palette) == hdf_fail)
        return std::nullopt;
    d.has_palette = has_palette != 0;
    d.ref = DFR8lastref();
    return d;
}

// The image of ref `ref`, which the next dfr8_read reads; nullopt when the
// file has none.
inline std::optional<dfr8_dims> dfr8_at(const std::string &path, uint16 ref)
{
    if (DFR8readref(path.c_str(), ref) == hdf_fail)
        return std::nullopt;
    return dfr8_next(path);
}

// The pixels (height rows of width bytes) and palette of the image whose
// dimensions were asked last, as `d` gave them.
inline void dfr8_read(const std::string &path, const dfr8_dims &d, std::vector<std::uint8_t> &pixels,
                      std::vector<std::uint8_t> &palette, const std::string &what)
{
    const std::int64_t n = product<std::uint8_t>({d.width, d.height});
    if (d.width <= 0 || d.height <= 0 || n < 0)
        throw error(what + " claims " + std::to_string(d.width) + "x" + std::to_string(d.height) + " pixels",
                    HDF_BAD_REQUEST, error::reason::bad_request);
    pixels.resize(static_cast<std::size_t>(n));
    palette.resize(dfr8_palette_bytes);
    if (DFR8getimage(path.c_str(), pixels.data(), d.width, d.height, palette.data()) == hdf_fail)
        throw error("cannot read " + what, hdf_fail);
}

} // namespace detail

} // namespace hdf_utils

#endif
