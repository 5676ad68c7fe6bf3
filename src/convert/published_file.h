// A file published whole (the library's whole_file) behind a header free
// of HDF4's: netCDF-C's netcdf.h and HDF4's own netCDF header share their
// names and guard, so the netCDF sink cannot include both.
#ifndef HDF_UTILS_CONVERT_PUBLISHED_FILE_H
#define HDF_UTILS_CONVERT_PUBLISHED_FILE_H

#include <memory>
#include <string>

namespace hdf_utils::convert_detail {

class published_file {
public:
    // Throws std::runtime_error with the reason.
    explicit published_file(const std::string &path);
    ~published_file();
    published_file(const published_file &) = delete;
    published_file &operator=(const published_file &) = delete;

    // The temporary's descriptor, open until commit().
    int fd() const;
    // Synced and renamed into place; throws std::runtime_error with the reason.
    void commit();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace hdf_utils::convert_detail

#endif
