// Text as UTF-8. JSON and Zarr's strings must be UTF-8, and netCDF readers
// decode text attributes as UTF-8 (netCDF4-python, and xarray through it,
// put U+FFFD for each byte that is not): so that both outputs give the same
// text, every text attribute is made UTF-8 the one way before either sink
// sees it.
#ifndef HDF_UTILS_CONVERT_UTF8_H
#define HDF_UTILS_CONVERT_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace hdf_utils::convert_detail {

inline bool valid_utf8(const std::string &s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + extra >= s.size() + (extra == 0))
            return false;
        std::uint32_t cp = extra ? c & (0x3F >> extra) : c;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2)
                return false;
            cp = cp << 6 | (cc & 0x3F);
        }
        static const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Text that is not UTF-8 (HDF4's char8 often holds Latin-1) taken byte for
// byte as Latin-1, which keeps every byte.
inline std::string as_utf8(const std::string &s)
{
    if (valid_utf8(s))
        return s;
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace hdf_utils::convert_detail

#endif
