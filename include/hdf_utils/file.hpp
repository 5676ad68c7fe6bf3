// Recognising HDF4 files, and their file description.
#ifndef HDF_UTILS_FILE_HPP
#define HDF_UTILS_FILE_HPP

#include <hdf_utils/detail/h4_h.hpp>
#include <hdf_utils/error.hpp>

#include <string>

namespace hdf_utils {

// Whether the file at `path` carries HDF4's signature.
inline bool is_hdf(const std::string &path) { return detail::h4_h_is_hdf(path); }

// The first file description of `path`, ending in ";" (GetFileDesc).
// Throws not_found for a file that holds none, and call_failed when one is
// there but cannot be read: GetFileDesc answers both with nothing, so the
// file's own list of descriptions tells them apart.
inline std::string file_description(const std::string &path)
{
    const char *text = GetFileDesc(path.c_str());
    if (text != nullptr && *text != '\0')
        return text;
    bool none = text != nullptr;
    if (!none) {
        const int32 file = detail::h4_h_open(path, DFACC_READ);
        if (file != hdf_fail) {
            none = detail::h4_h_number(file, DFTAG_FD) == std::size_t{0};
            detail::h4_h_close(file);
        }
    }
    if (none)
        throw error("no file description in " + path, hdf_fail, error::reason::not_found);
    throw error("cannot read the file description of " + path, hdf_fail, error::reason::call_failed);
}

} // namespace hdf_utils

#endif
