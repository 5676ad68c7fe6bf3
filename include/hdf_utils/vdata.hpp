// HDF files with the Vgroup/Vdata interface: Vgroups and Vdata.
#ifndef HDF_UTILS_VDATA_HPP
#define HDF_UTILS_VDATA_HPP

#include <hdf_utils/detail/h4_h.hpp>
#include <hdf_utils/detail/h4_v.hpp>
#include <hdf_utils/detail/h4_vs.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/owned_id.hpp>
#include <hdf_utils/sd_file.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace hdf_utils {

namespace detail {

// The directories HDF4 searches for external files before the current
// one: HDFEXTDIR's (separated by ':'), then those look_beside_for_external
// added. HDF4 takes the directories it is given (HXsetdir) before
// HDFEXTDIR, so the list given it starts with HDFEXTDIR's own.
inline std::vector<std::string> &external_dirs_added()
{
    static std::vector<std::string> dirs;
    return dirs;
}

inline std::vector<std::string> external_dirs()
{
    std::vector<std::string> out;
    if (const char *dirs = std::getenv("HDFEXTDIR"))
        for (std::string rest = dirs; !rest.empty();) {
            const std::size_t colon = std::min(rest.find(':'), rest.size());
            if (colon > 0)
                out.push_back(rest.substr(0, colon));
            rest.erase(0, std::min(colon + 1, rest.size()));
        }
    for (const std::string &d : external_dirs_added())
        out.push_back(d);
    return out;
}

// Where HDF4 looks for an external element's file of stored name `name`:
// in each directory of external_dirs(), then the name itself, from the
// current directory when it is relative.
inline std::vector<std::string> external_places(const std::string &name)
{
    std::vector<std::string> out;
    if (!name.empty() && name[0] == '/')
        return {name};
    for (const std::string &d : external_dirs())
        out.push_back(d + (d.back() == '/' ? "" : "/") + name);
    char cwd[4097] = "";
    const std::string here = getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
    out.push_back(here.empty() ? name : here + (here.back() == '/' ? "" : "/") + name);
    return out;
}

} // namespace detail

// From now on, for the whole process, HDF4 looks for the external files of
// Vdata and datasets (stored under a relative name) beside the HDF4 file
// `path` too: after HDFEXTDIR's directories and before the current
// directory. This replaces whatever HXsetdir was given before. A directory
// whose name holds ':' cannot be told to HDF4, which splits on it; such a
// file's external files are looked for as before.
inline void look_beside_for_external(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash);
    std::vector<std::string> &added = detail::external_dirs_added();
    added.clear();
    if (!dir.empty() && dir.find(':') == std::string::npos)
        added.push_back(dir);
    std::string joined;
    for (const std::string &d : detail::external_dirs())
        joined += (joined.empty() ? "" : ":") + d;
    detail::h4_hx_setdir(joined.empty() ? nullptr : joined.c_str());
}

// An HDF file with its Vgroup/Vdata interface started (Hopen + Vstart ...
// Vend + Hclose), for Vgroups and Vdata.
//
// Built from an open sd_file it reads through the SD interface's own file
// (Vstart ... Vend only): HDF4 keeps its Vgroup and Vdata tables per file
// identifier, so a second Hopen of the path loads them again, which on a
// file of many objects costs as much as SDstart's own load. Such an
// hdf_file must end before the sd_file it was built from.
class hdf_file {
public:
    hdf_file() = default;
    explicit hdf_file(std::string path, int32 access = DFACC_READ) : path_(std::move(path))
    {
        id_ = detail::h4_h_open(path_, access);
        if (id_ == hdf_fail)
            throw error("cannot open " + path_ + " as an HDF4 file", hdf_fail,
                        error::reason::cannot_open);
        start_vgroups();
    }
    // A file SDstart read without HDF4's own file behind it (netCDF) is
    // opened by its path, as above.
    explicit hdf_file(const sd_file &sd) : path_(sd.path())
    {
        int32 file = hdf_fail;
        if (hdfu_sd_file_id(sd.id(), &file) != 0) {
            *this = hdf_file(sd.path());
            return;
        }
        shared_ = file;
        if (!detail::h4_v_start(file)) {
            shared_.release();
            throw error("cannot start the Vgroup interface of " + path_, hdf_fail,
                        error::reason::cannot_open);
        }
    }
    hdf_file(const hdf_file &) = delete;
    hdf_file &operator=(const hdf_file &) = delete;
    hdf_file(hdf_file &&) noexcept = default;
    hdf_file &operator=(hdf_file &&) noexcept = default;
    int32 id() const noexcept { return id_ != hdf_fail ? int32(id_) : int32(shared_); }
    bool is_open() const noexcept { return id() != hdf_fail; }
    const std::string &path() const noexcept { return path_; }

private:
    void start_vgroups()
    {
        if (!detail::h4_v_start(id_)) {
            detail::h4_h_close(id_.release());
            throw error("cannot start the Vgroup interface of " + path_, hdf_fail,
                        error::reason::cannot_open);
        }
    }

    detail::owned_id<detail::h4_v_end_file> id_; // opened here
    detail::owned_id<detail::h4_v_end> shared_;  // the SD interface's
    std::string path_;
};

// A new Vgroup with write access (v_attach ... Vdetach).
class vgroup {
public:
    vgroup() = default;
    explicit vgroup(const hdf_file &file) : path_(file.path())
    {
        int32 id = hdf_fail;
        int status = v_attach(file.id(), &id);
        if (status != 0)
            throw error("cannot create a Vgroup in " + path_, status);
        id_ = id;
    }
    vgroup(const vgroup &) = delete;
    vgroup &operator=(const vgroup &) = delete;
    vgroup(vgroup &&) noexcept = default;
    vgroup &operator=(vgroup &&) noexcept = default;
    int32 id() const noexcept { return id_; }
    bool is_open() const noexcept { return id_ != hdf_fail; }

    // Files the named dataset of `sd` in this Vgroup.
    void add(const sd_file &sd, const std::string &name)
    {
        if (id_ == hdf_fail)
            throw error("no Vgroup is attached (moved from)", HDF_BAD_REQUEST,
                        error::reason::bad_request);
        if (!sd.contains(name))
            throw error("dataset " + detail::quoted(name) + " not found in " + sd.path(),
                        HDF_CALL_FAILED, error::reason::not_found);
        int status = AddSdsToVgroup(sd.id(), id_, name.c_str());
        if (status != 0)
            throw error("cannot add dataset " + detail::quoted(name) + " to a Vgroup in " + path_,
                        status);
    }

private:
    detail::owned_id<detail::h4_v_detach> id_;
    std::string path_;
};

struct vdata_field {
    std::string name;
    int32 number_type = 0;
    int32 order = 1;   // values per record
    int32 size = 0;    // bytes per record in a fully interlaced buffer
};

// A Vdata attached for reading by name (attach_vdata ... VSdetach).
class vdata {
public:
    vdata() = default;
    vdata(const hdf_file &file, const std::string &name) : name_(name), path_(file.path())
    {
        if (detail::h4_vs_find(file.id(), name) == 0)
            throw error("Vdata " + detail::quoted(name) + " not found in " + path_, hdf_fail,
                        error::reason::not_found);
        id_ = attach_vdata(file.id(), name.c_str());
        if (id_ == hdf_fail)
            throw error("cannot attach Vdata " + detail::quoted(name) + " of " + path_, hdf_fail);
    }
    // The Vdata of a ref (names may repeat; the ref tells them apart).
    struct at_ref {
        int32 ref;
    };
    vdata(const hdf_file &file, at_ref r) : path_(file.path())
    {
        id_ = detail::h4_vs_attach(file.id(), r.ref);
        if (id_ == hdf_fail)
            throw error("Vdata ref " + std::to_string(r.ref) + " not found in " + path_, hdf_fail,
                        error::reason::not_found);
        name_ = detail::h4_vs_name(id_).value_or("");
    }
    vdata(const vdata &) = delete;
    vdata &operator=(const vdata &) = delete;
    vdata(vdata &&) noexcept = default;
    vdata &operator=(vdata &&) noexcept = default;
    int32 id() const noexcept { return id_; }
    const std::string &name() const noexcept { return name_; }

    int32 records() const
    {
        int32 n = 0, nfields = 0;
        if (hdfu_vdata_getinfo(id_, &n, &nfields) != 0)
            throw error(where("cannot count the records of"), hdf_fail);
        return n;
    }

    // Each field's size is its order times its type's size, which is what
    // a read writes. The header's own per-field size is a separate claim
    // (and a crafted one can be smaller): a Vdata whose claims disagree is
    // refused rather than read.
    std::vector<vdata_field> fields() const
    {
        int32 n = 0, nfields = 0;
        if (hdfu_vdata_getinfo(id_, &n, &nfields) != 0)
            throw error(where("cannot describe the fields of"), hdf_fail);
        std::vector<vdata_field> out;
        for (int32 i = 0; i < nfields; ++i) {
            hdfu_vdata_field_info info;
            const int status = hdfu_vdata_field(id_, i, &info);
            if (status == HDFU_CLAIMS_DISAGREE)
                throw error(where("field " + detail::quoted(info.name) + " claims " +
                                  std::to_string(info.claimed_bytes) + " bytes a record, but " +
                                  std::to_string(info.order) + " values of " +
                                  type_name(info.number_type) + " take " +
                                  std::to_string(std::int64_t{info.value_size} * info.order) + ", in"),
                            HDF_BAD_REQUEST, error::reason::bad_request);
            if (status != 0)
                throw error(where("cannot describe field " + std::to_string(i) + " of"), hdf_fail);
            vdata_field f;
            f.name = info.name;
            f.number_type = info.number_type;
            f.order = info.order;
            f.size = info.record_bytes;
            out.push_back(std::move(f));
        }
        return out;
    }

    // Bytes of one fully interlaced record of the listed fields (names
    // separated by commas).
    std::size_t record_size(const std::string &field_list) const
    {
        const std::vector<vdata_field> all = fields(); // names a field whose claims disagree
        for (std::size_t pos = 0; pos <= field_list.size();) {
            std::size_t comma = std::min(field_list.find(',', pos), field_list.size());
            const std::string want = field_list.substr(pos, comma - pos);
            if (std::none_of(all.begin(), all.end(), [&](const vdata_field &f) { return f.name == want; }))
                throw error("field " + detail::quoted(want) + " not found in Vdata " +
                                detail::quoted(name_) + " of " + path_,
                            hdf_fail, error::reason::not_found);
            pos = comma + 1;
        }
        const int32 bytes = hdfu_vdata_record_bytes(id_, field_list.c_str());
        if (bytes == HDFU_CLAIMS_DISAGREE)
            throw error(where("records of the fields " + detail::quoted(field_list) +
                              " are claimed at a size their fields do not take, in"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        if (bytes < 0)
            throw error(where("cannot size records of " + detail::quoted(field_list) + " of"), hdf_fail);
        return static_cast<std::size_t>(bytes);
    }

    // Records [start, start + count) of the listed fields, fully interlaced,
    // through rdvdata; returns the records read.
    int32 read(const std::string &field_list, int32 start, int32 count, void *buffer) const
    {
        int32 n = rdvdata(id_, field_list.c_str(), start, count, buffer);
        if (n == hdf_fail)
            check_external();
        if (n == hdf_fail)
            throw error(where("cannot read records " + std::to_string(start) + ".." +
                              std::to_string(std::int64_t(start) + count - 1) + " of"),
                        hdf_fail);
        return n;
    }
    // The same into a buffer of `bytes` bytes, refused unless count whole
    // records fit.
    int32 read(const std::string &field_list, int32 start, int32 count, void *buffer,
               std::size_t bytes) const
    {
        if (count < 0 || std::uint64_t(record_size(field_list)) * std::uint64_t(count) > bytes)
            throw error(where("a buffer of " + std::to_string(bytes) + " bytes cannot hold " +
                              std::to_string(count) + " records of"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        return read(field_list, start, count, buffer);
    }

private:
    std::string where(const std::string &what) const
    {
        return what + " Vdata " + detail::quoted(name_) + " of " + path_;
    }
    // Records kept in an external file HDF4 cannot find read as a bare
    // failure; the file's name and the places searched let a user act.
    void check_external() const
    {
        const std::optional<detail::h4_external> external = detail::h4_vs_external(id_);
        if (!external)
            return;
        const std::string &stored = external->name;
        const std::vector<std::string> places = detail::external_places(stored);
        for (const std::string &p : places)
            if (std::FILE *f = std::fopen(p.c_str(), "rb")) {
                std::fclose(f);
                return; // there, so the failure is another one
            }
        std::string looked;
        for (std::size_t i = 0; i < places.size(); ++i)
            looked += (i ? ", " : "") + places[i];
        throw error(where("cannot read records of") + ": they are kept in the external file " +
                        detail::quoted(stored) + ", which is missing (looked for as " + looked +
                        "; a relative name is also looked for in each directory HDFEXTDIR lists, "
                        "separated by ':')",
                    hdf_fail, error::reason::cannot_open);
    }
    detail::owned_id<detail::h4_vs_detach> id_;
    std::string name_;
    std::string path_;
};

} // namespace hdf_utils

#endif
