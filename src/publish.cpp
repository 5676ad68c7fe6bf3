// Files published whole: written under a temporary name beside the final
// one, checked, synced and renamed over it, so that the final name only
// ever holds a complete file.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access.h"
#include "hdf_utils.h"
#include "inquiry.h"
#include "report.h"
#include "whole_file.h"
#include "writeback.h"

namespace {

using hdfu::report_or_give;
namespace msg = hdfu::msg;

constexpr char partial_mark[] = HDFU_PARTIAL_MARK;
constexpr std::size_t suffix_chars = 6;
constexpr std::size_t partial_extra = sizeof partial_mark - 1 + suffix_chars;

// snprintf: std::to_string would export a symbol of the standard library's.
std::string number(long long v)
{
    char text[24];
    std::snprintf(text, sizeof text, "%lld", v);
    return text;
}

const char *reason(int error) { return hdfu::system_reason(error); }

// The final name of a temporary (FINAL.partial-XXXXXX), or empty when
// `path` is not one: the file then lies under its final name already.
std::string final_name_of(const std::string &path)
{
    if (path.size() <= partial_extra)
        return std::string();
    const std::size_t at = path.size() - partial_extra;
    if (path.compare(at, sizeof partial_mark - 1, partial_mark) != 0)
        return std::string();
    return path.substr(0, at);
}

// The interfaces begun here and not yet committed or abandoned: whether
// each syncs, and the file its temporary was reserved as. Used from the
// thread that calls HDF4, as the writeback registry is.
struct begun {
    int32 sd_id;
    bool syncing;
    dev_t dev;
    ino_t ino;
};

std::vector<begun> &begun_files()
{
    static std::vector<begun> files;
    return files;
}

// What was recorded for `sd_id` (an interface begun elsewhere syncs and
// has no reserved file); forgets it either way (an identifier HDF4 ended
// without a commit is given out again).
begun take_begun(int32 sd_id)
{
    std::vector<begun> &v = begun_files();
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i].sd_id == sd_id) {
            const begun found = v[i];
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
            return found;
        }
    return {sd_id, true, 0, 0};
}

// Stops watching a file for early writeback when its commit or abandon
// returns, whichever way.
struct watch_ends {
    int32 sd_id;
    ~watch_ends() { hdfu::writeback_forget(sd_id); }
};

// The message form of each step of the file system's part.
const char *form_of(hdfu::whole_failure::step at)
{
    using step = hdfu::whole_failure::step;
    switch (at) {
    case step::reserve: return msg::publish_reserve;
    case step::sync: return msg::publish_sync;
    case step::close: return msg::publish_close;
    case step::rename: return msg::publish_rename;
    case step::directory: return msg::publish_directory;
    case step::refused:
    case step::swapped: break;
    }
    return msg::publish_refused;
}

// Opens `path` (a file or a directory) and syncs it; 0 or the errno.
int sync_path(const std::string &path, int flags)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0)
        return errno;
    const int error = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}

// What the writer's open interface holds, to be found again in the file.
struct inventory {
    int32 files_attrs = 0;
    std::vector<hdfu_sds_info> datasets;
};

bool take_inventory(int32 sd_id, inventory *inv)
{
    int32 n = 0;
    if (SDfileinfo(sd_id, &n, &inv->files_attrs) == FAIL)
        return false;
    for (int32 i = 0; i < n; ++i) {
        hdfu_sds_info info{};
        const int32 sds = SDselect(sd_id, i);
        if (sds == FAIL)
            return false;
        hdfu::access_guard access(sds);
        char name[hdfu::name_room] = "";
        if (hdfu::bounded_getinfo(sds, name, &info.rank, info.dims, &info.number_type, &info.natts) != 0)
            return false;
        std::memcpy(info.name, name, sizeof info.name);
        inv->datasets.push_back(info);
    }
    return true;
}

bool same_dataset(const hdfu_sds_info &a, const hdfu_sds_info &b)
{
    return std::strcmp(a.name, b.name) == 0 && a.rank == b.rank && a.number_type == b.number_type &&
           a.natts == b.natts && std::memcmp(a.dims, b.dims, sizeof(int32) * static_cast<std::size_t>(a.rank)) == 0;
}

// HDF4 reports a close as done when its last writes failed (a full disk
// leaves a file with no dataset), so the file is opened again, read-only,
// and must hold what the writer held; and every element HDF4 recorded
// must lie within the file's bytes. The problem, if any, goes to `problem`.
bool check_written(const std::string &path, const inventory &want, std::string *problem)
{
    inventory got;
    const int32 sd = SDstart(path.c_str(), DFACC_READ);
    if (sd == FAIL) {
        *problem = "HDF4 cannot open it again";
        return false;
    }
    const bool listed = take_inventory(sd, &got);
    SDend(sd);
    if (!listed) {
        *problem = "HDF4 cannot list its datasets";
        return false;
    }
    if (got.datasets.size() != want.datasets.size()) {
        *problem = number(static_cast<long long>(got.datasets.size())) + " of the " + number(static_cast<long long>(want.datasets.size())) +
                   " datasets written are there";
        return false;
    }
    for (std::size_t i = 0; i < want.datasets.size(); ++i) {
        if (!same_dataset(got.datasets[i], want.datasets[i])) {
            *problem = "dataset \"" + std::string(want.datasets[i].name) + "\" is not there as written";
            return false;
        }
    }
    if (got.files_attrs != want.files_attrs) {
        *problem = number(got.files_attrs) + " of the " + number(want.files_attrs) +
                   " file attributes written are there";
        return false;
    }

    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        *problem = reason(errno);
        return false;
    }
    const int32 file = Hopen(path.c_str(), DFACC_READ, 0);
    if (file == FAIL) {
        *problem = "HDF4 cannot open it again";
        return false;
    }
    uint16 tag = 0, ref = 0;
    int32 offset = 0, length = 0;
    long long end = 0;
    while (Hfind(file, DFTAG_WILDCARD, DFREF_WILDCARD, &tag, &ref, &offset, &length, DF_FORWARD) == SUCCEED)
        if (offset >= 0 && length > 0 && offset + static_cast<long long>(length) > end)
            end = offset + static_cast<long long>(length);
    Hclose(file);
    if (end > st.st_size) {
        *problem = "its elements reach byte " + number(end) + " of a file of " +
                   number(st.st_size);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

int hdfu_create_begin(const char *path, int32 flags, int32 *sd_id, char *why, size_t why_size)
{
    if (sd_id != nullptr)
        *sd_id = FAIL;
    if (path == nullptr || path[0] == '\0' || sd_id == nullptr)
        return report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, msg::null_argument,
                              sd_id == nullptr ? "identifier to fill" : "file name");
    const bool syncing = (flags & HDFU_CREATE_NO_SYNC) == 0;
    hdfu::whole_file reserved;
    std::string target = path;
    if ((flags & HDFU_CREATE_DIRECT) == 0) {
        hdfu::whole_failure failure;
        if (!hdfu::whole_reserve(path, false, &reserved, &failure))
            return report_or_give(HDFU_SITE, why, why_size, HDFU_IO_FAILED, form_of(failure.at), path,
                                  failure.reason().c_str());
        target = reserved.temp;
    }
    errno = 0;
    *sd_id = SDstart(target.c_str(), DFACC_CREATE);
    const int start_error = errno;
    // HDF4 opens the temporary by name, following a link: a name swapped
    // for one before then has it write where the link leads. The name must
    // still be the file reserved now that HDF4 holds it open.
    const bool direct = reserved.fd < 0;
    const bool ours = direct || hdfu::whole_still_ours(reserved, reserved.fd);
    // The early writeback's own descriptor, opened while the name is ours.
    int watch = -1;
    if (*sd_id != FAIL && ours && syncing) {
        watch = open(target.c_str(), O_RDONLY | O_CLOEXEC | (direct ? 0 : O_NOFOLLOW));
        if (watch >= 0 && !direct && !hdfu::whole_still_ours(reserved, watch)) {
            close(watch); // the commit's check refuses what is there now
            watch = -1;
        }
    }
    // HDF4 opens the reserved file truncating it, and ext4 (auto_da_alloc)
    // then starts writing a truncated file back at its next close. Closed
    // here, while the file holds nothing yet, the reservation's descriptor
    // takes that close, and HDF4's own at the end does not stall on the
    // writeback of the whole product.
    if (!direct)
        close(reserved.fd);
    if (*sd_id == FAIL) {
        if (!direct)
            unlink(target.c_str());
        return report_or_give(HDFU_SITE, why, why_size, HDF_CALL_FAILED, msg::publish_start, target.c_str(),
                              reason(start_error));
    }
    if (!ours) {
        SDend(*sd_id);
        *sd_id = FAIL;
        unlink(target.c_str()); // the name only: what a link there leads to is not removed
        const std::string detail = "its temporary file " + target + " was replaced while HDF4 opened it";
        return report_or_give(HDFU_SITE, why, why_size, HDFU_IO_FAILED, msg::publish_refused, path, detail.c_str());
    }
    take_begun(*sd_id);
    begun_files().push_back({*sd_id, syncing, reserved.dev, reserved.ino});
    if (watch >= 0)
        hdfu::writeback_watch(*sd_id, watch);
    return 0;
}

int hdfu_create_commit(int32 sd_id, char *why, size_t why_size)
{
    const watch_ends watch{sd_id};
    const begun started = take_begun(sd_id);
    const bool syncing = started.syncing;
    std::string temp;
    if (!hdfu::filename_of(sd_id, &temp)) {
        SDend(sd_id); // a temporary it had stays, under its recognisable name
        return report_or_give(HDFU_SITE, why, why_size, HDF_CALL_FAILED, msg::publish_unknown, sd_id);
    }
    const std::string final_path = final_name_of(temp);
    const bool renaming = !final_path.empty();
    const std::string &shown = renaming ? final_path : temp;
    hdfu::whole_file f; // the temporary's checked descriptor, once it is opened again
    auto give_up = [&](int status, const char *fmt, const char *detail) {
        hdfu::whole_abandon(&f);
        if (renaming)
            unlink(temp.c_str());
        return report_or_give(HDFU_SITE, why, why_size, status, fmt, shown.c_str(), detail);
    };

    inventory written;
    if (!take_inventory(sd_id, &written)) {
        SDend(sd_id);
        return give_up(HDF_CALL_FAILED, msg::publish_check, "HDF4 cannot list the datasets written");
    }
    errno = 0;
    const bool closed = SDend(sd_id) != FAIL;
    const int close_error = errno; // set by a write HDF4 did not count as failed
    if (!closed)
        return give_up(HDF_CALL_FAILED, msg::publish_close, reason(close_error));
    // What HDF4 still held in its buffers reached the system at SDend; its
    // writeback runs while the file is checked.
    hdfu::writeback_start(sd_id);
    // The name is read again, by HDF4 too: it must still be the file reserved.
    hdfu::whole_failure failure;
    if (renaming) {
        f.final_path = final_path;
        f.temp = temp;
        f.dev = started.dev;
        f.ino = started.ino;
        struct stat st{};
        if (f.ino == 0 && lstat(temp.c_str(), &st) == 0) { // begun elsewhere: only the name can be checked
            f.dev = st.st_dev;
            f.ino = st.st_ino;
        }
        if (!hdfu::whole_open_again(&f, &failure))
            return report_or_give(HDFU_SITE, why, why_size, HDFU_IO_FAILED, form_of(failure.at), shown.c_str(),
                                  failure.reason().c_str());
    }
    std::string problem;
    if (!check_written(temp, written, &problem)) {
        if (close_error != 0)
            problem += std::string(" (closing, the system refused: ") + reason(close_error) + ")";
        return give_up(HDF_CALL_FAILED, msg::publish_check, problem.c_str());
    }
    if (int error = hdfu::writeback_error(sd_id))
        return give_up(HDFU_IO_FAILED, msg::publish_sync, reason(error));
    if (!renaming) {
        if (int error = syncing ? sync_path(temp, 0) : 0)
            return give_up(HDFU_IO_FAILED, msg::publish_sync, reason(error));
        if (int error = syncing ? sync_path(hdfu::directory_of(temp), O_DIRECTORY) : 0)
            return report_or_give(HDFU_SITE, why, why_size, HDFU_IO_FAILED, msg::publish_directory, temp.c_str(),
                                  reason(error));
        return 0;
    }
    if (!hdfu::whole_commit(&f, syncing, &failure))
        return report_or_give(HDFU_SITE, why, why_size, HDFU_IO_FAILED, form_of(failure.at), shown.c_str(),
                              failure.reason().c_str());
    return 0;
}

int hdfu_create_abandon(int32 sd_id)
{
    const watch_ends watch{sd_id};
    take_begun(sd_id);
    std::string temp;
    const bool named = hdfu::filename_of(sd_id, &temp);
    const int status = SDend(sd_id) == FAIL ? FAIL : 0;
    if (named && !final_name_of(temp).empty())
        unlink(temp.c_str());
    return status;
}

} // extern "C"
