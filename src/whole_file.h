// The file-system steps of publishing a file whole, whatever writes it
// (HDF4 by name, or a caller through a descriptor): a temporary beside the
// final name, no symbolic link followed into it, fsync, rename, directory
// sync. Internal to the library.
#ifndef HDF_UTILS_WHOLE_FILE_H
#define HDF_UTILS_WHOLE_FILE_H

#include <string>

#include <sys/types.h>

namespace hdfu {

struct whole_file {
    // Where the file lands: the name given, with its symbolic links
    // followed, so that a link is never replaced by the file.
    std::string final_path;
    // The temporary beside final_path; empty when the file is written in
    // place (a FIFO or a device, which a rename would replace).
    std::string temp;
    int fd = -1; // open for writing, or -1 once closed
    dev_t dev = 0;
    ino_t ino = 0;
    bool in_place = false;
};

// What went wrong, at which step: each caller words the steps in its own
// message forms, with the final name and reason().
struct whole_failure {
    enum class step { reserve, refused, swapped, sync, close, rename, directory };
    step at = step::reserve;
    int error = 0;       // the system's, or 0
    std::string detail;  // in place of the system's text when not empty
    std::string reason() const;
};

// Reserves a fresh FINAL.partial-XXXXXX beside the final name of `path`
// (0666 less the umask, opened O_EXCL: an existing name, a link included,
// is never opened). An existing FIFO or device is opened in place when
// `special_in_place`, else refused; a directory is refused. False with
// *failure filled, nothing left behind.
bool whole_reserve(const char *path, bool special_in_place, whole_file *f, whole_failure *failure);

// Whether the name `f.temp` still leads to the file reserved: the
// descriptor `fd` and the name (not followed) are the same regular file.
bool whole_still_ours(const whole_file &f, int fd);

// Opens the temporary again, read-only and without following a link, in
// f->fd, once it is checked to be the file reserved (for a writer that
// closed its own descriptor). On failure the name is removed.
bool whole_open_again(whole_file *f, whole_failure *failure);

// Checks that the temporary is still the file reserved, syncs it (when
// `sync`), closes it, renames it over the final name and syncs the
// directory. With f.fd already closed, the temporary is opened again
// (whole_open_again). A file in place is only closed. Before the
// rename a failure removes the temporary.
bool whole_commit(whole_file *f, bool sync, whole_failure *failure);

// Closes the descriptor, if open, and removes the temporary.
void whole_abandon(whole_file *f);

// The system's text for `error`, or a fixed text for none.
const char *system_reason(int error);

// The directory holding `path` ("." for a bare name).
std::string directory_of(const std::string &path);

} // namespace hdfu

#endif
