// Recognising HDF4 files, and their file description.
#ifndef HDF_UTILS_FILE_HPP
#define HDF_UTILS_FILE_HPP

#include <hdf_utils/error.hpp>

#include <string>

namespace hdf_utils {

// Whether the file at `path` carries HDF4's signature.
inline bool is_hdf(const std::string &path) { return Hishdf(path.c_str()) != 0; }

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
        const int32 file = Hopen(path.c_str(), DFACC_READ, 0);
        if (file != hdf_fail) {
            none = Hnumber(file, DFTAG_FD) == 0;
            Hclose(file);
        }
    }
    if (none)
        throw error("no file description in " + path, hdf_fail, error::reason::not_found);
    throw error("cannot read the file description of " + path, hdf_fail, error::reason::call_failed);
}

} // namespace hdf_utils

#endif
