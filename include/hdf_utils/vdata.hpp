// HDF files with the Vgroup/Vdata interface: Vgroups and Vdata.
#ifndef HDF_UTILS_VDATA_HPP
#define HDF_UTILS_VDATA_HPP

#include <hdf_utils/error.hpp>
#include <hdf_utils/owned_id.hpp>
#include <hdf_utils/sd_file.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace hdf_utils {

// An HDF file with its Vgroup/Vdata interface started (Hopen + Vstart ...
// Vend + Hclose), for Vgroups and Vdata.
class hdf_file {
public:
    hdf_file() = default;
    explicit hdf_file(std::string path, int32 access = DFACC_READ) : path_(std::move(path))
    {
        id_ = Hopen(path_.c_str(), access, 0);
        if (id_ == hdf_fail)
            throw error("cannot open " + path_ + " as an HDF4 file", hdf_fail,
                        error::reason::cannot_open);
        if (Vstart(id_) == hdf_fail) {
            Hclose(id_.release());
            throw error("cannot start the Vgroup interface of " + path_, hdf_fail,
                        error::reason::cannot_open);
        }
    }
    hdf_file(const hdf_file &) = delete;
    hdf_file &operator=(const hdf_file &) = delete;
    hdf_file(hdf_file &&) noexcept = default;
    hdf_file &operator=(hdf_file &&) noexcept = default;
    int32 id() const noexcept { return id_; }
    bool is_open() const noexcept { return id_ != hdf_fail; }
    const std::string &path() const noexcept { return path_; }

private:
    detail::owned_id<detail::end_file> id_;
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
    detail::owned_id<Vdetach> id_;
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
        if (VSfind(file.id(), name.c_str()) == 0)
            throw error("Vdata " + detail::quoted(name) + " not found in " + path_, hdf_fail,
                        error::reason::not_found);
        id_ = attach_vdata(file.id(), name.c_str());
        if (id_ == hdf_fail)
            throw error("cannot attach Vdata " + detail::quoted(name) + " of " + path_, hdf_fail);
    }
    vdata(const vdata &) = delete;
    vdata &operator=(const vdata &) = delete;
    vdata(vdata &&) noexcept = default;
    vdata &operator=(vdata &&) noexcept = default;
    int32 id() const noexcept { return id_; }
    const std::string &name() const noexcept { return name_; }

    int32 records() const
    {
        int32 n = VSelts(id_);
        if (n == hdf_fail)
            throw error(where("cannot count the records of"), hdf_fail);
        return n;
    }

    std::vector<vdata_field> fields() const
    {
        std::vector<vdata_field> out;
        int32 n = VFnfields(id_);
        for (int32 i = 0; i < n; ++i) {
            const char *fname = VFfieldname(id_, i);
            vdata_field f;
            f.name = fname ? fname : "";
            f.number_type = VFfieldtype(id_, i);
            f.order = VFfieldorder(id_, i);
            f.size = VFfieldisize(id_, i);
            out.push_back(std::move(f));
        }
        return out;
    }

    // Records [start, start + count) of the listed fields, fully interlaced,
    // through rdvdata; returns the records read.
    int32 read(const std::string &field_list, int32 start, int32 count, void *buffer) const
    {
        int32 n = rdvdata(id_, field_list.c_str(), start, count, buffer);
        if (n == hdf_fail)
            throw error(where("cannot read records " + std::to_string(start) + ".." +
                              std::to_string(std::int64_t(start) + count - 1) + " of"),
                        hdf_fail);
        return n;
    }

private:
    std::string where(const std::string &what) const
    {
        return what + " Vdata " + detail::quoted(name_) + " of " + path_;
    }
    detail::owned_id<VSdetach> id_;
    std::string name_;
    std::string path_;
};

} // namespace hdf_utils

#endif
