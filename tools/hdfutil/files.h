// Opening and recognising the files a command reads and writes, in one
// place for every command.
#ifndef HDFUTIL_FILES_H
#define HDFUTIL_FILES_H

#include <hdf_utils/dataset.hpp>
#include <hdf_utils/vdata.hpp>
#include <hdf_utils/sd_file.hpp>

#include <string>
#include <string_view>

namespace hdfutil {

namespace hu = hdf_utils;

// A name as it appears in messages (see shown_name in text.h).
std::string shown(const std::string &name);

// Opening a file, refusing with the reason what is no regular file or no
// HDF4 file rather than passing HDF4's bare failure on.
hu::sd_file open_sd(const std::string &path);
hu::hdf_file open_hdf(const std::string &path);
// The Vgroup interface on the file `sd` reads through (see hu::hdf_file):
// declared after `sd`, so that it ends first.
hu::hdf_file open_hdf(const hu::sd_file &sd);
// The dataset `given` names (NAME, #N or VGROUP/.../NAME, as
// hu::select_dataset resolves it). A plain NAME that several datasets hold
// takes the first, as it always has, and says so on standard error, naming
// the others by #N and Vgroup path.
hu::dataset select_named(const hu::sd_file &f, const std::string &given);

// For the routines that open the file themselves (the description).
void check_file(const std::string &path);
// A file another process holds a write lease on (a file server's, while it
// writes the file) makes every open wait until the holder lets go or the
// system's lease-break-time (45 s by default) runs out. Such a file is
// refused at once, unless waiting is allowed here (--timeout bounds the wait).
void wait_for_leased_files(bool wait);

// `text` as the whole content of the file `path`, published by the
// library (hu::whole_file): written to PATH.partial-XXXXXX beside it,
// synced, renamed over PATH and the directory synced; a link is followed,
// a FIFO or a device written in place. Throws output_error with the
// reason; a failure leaves PATH as it was and removes the temporary.
void write_whole(const std::string &path, std::string_view text);
// The same written in pieces, for a file too large to hold whole: nothing
// is published until commit(), and leaving the scope without it removes
// what was written.
class whole_output {
public:
    explicit whole_output(const std::string &path);
    ~whole_output();
    whole_output(const whole_output &) = delete;
    whole_output &operator=(const whole_output &) = delete;
    void write(std::string_view bytes);
    void commit();

private:
    std::string path_;
    struct file;
    file *file_;
};

// What the first bytes of a path say, read without waiting: a file another
// process holds a lease on, or a FIFO, is `unreadable` rather than a wait.
enum class signature { hdf4, other, unreadable };
signature hdf4_signature(const std::string &path);

// Refuses an -o that holds an HDF4 file (another input, or a slip of the
// keyboard): the `what` written whole over it would replace it.
void refuse_replacing_hdf4(const std::string &out, const std::string &what);

bool is_directory(const std::string &path);
// Whether two paths lead to one file (device and inode).
bool same_file(const std::string &a, const std::string &b);
// A path's last component.
std::string base_name(const std::string &path);

} // namespace hdfutil

#endif
