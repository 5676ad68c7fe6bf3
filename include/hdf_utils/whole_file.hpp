// A file of any format written whole by the caller (a picture, a manifest),
// published as the library publishes its HDF4 files.
#ifndef HDF_UTILS_WHOLE_FILE_HPP
#define HDF_UTILS_WHOLE_FILE_HPP

#include <hdf_utils/error.hpp>

#include <string>

#include <hdf_utils.h>

namespace hdf_utils {

// Written through fd() under a temporary name beside the final one, and
// renamed over it by commit() once synced (hdfu_publish_begin): the final
// name holds nothing or the complete file. A symbolic link under the name
// is followed, never replaced; an existing FIFO or device is written in
// place. Leaving the scope without commit() removes what was written.
class whole_file {
public:
    explicit whole_file(const std::string &path, bool sync = true) : path_(path)
    {
        char why[1024] = "";
        if (int status = hdfu_publish_begin(path.c_str(), sync ? 0 : HDFU_CREATE_NO_SYNC, &file_, &fd_, why,
                                            sizeof why))
            throw error(why, status, error::reason::cannot_open);
    }
    ~whole_file() { hdfu_publish_abandon(file_); }
    whole_file(const whole_file &) = delete;
    whole_file &operator=(const whole_file &) = delete;

    // Open for writing until commit(); owned here, never to be closed.
    int fd() const noexcept { return fd_; }
    const std::string &path() const noexcept { return path_; }

    // Syncs, renames into place and syncs the directory; throws the reason.
    void commit()
    {
        hdfu_whole_file *file = file_;
        file_ = nullptr;
        fd_ = -1;
        char why[1024] = "";
        if (int status = hdfu_publish_commit(file, why, sizeof why))
            throw error(why, status);
    }

private:
    std::string path_;
    hdfu_whole_file *file_ = nullptr;
    int fd_ = -1;
};

} // namespace hdf_utils

#endif
