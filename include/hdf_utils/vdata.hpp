// HDF files with the Vgroup/Vdata interface: Vgroups and Vdata.
#ifndef HDF_UTILS_VDATA_HPP
#define HDF_UTILS_VDATA_HPP

#include <hdf_utils/error.hpp>
#include <hdf_utils/owned_id.hpp>
#include <hdf_utils/sd_file.hpp>

#include <algorithm>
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

    // Each field's size is its order times its type's size, which is what
    // VSread writes. The header's own per-field size is a separate claim
    // (and a crafted one can be smaller): a Vdata whose claims disagree is
    // refused rather than read.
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
            const std::int64_t type_size = hdf_sizeof(detail::base_type(f.number_type));
            const std::int64_t size = type_size * f.order;
            const int32 claimed = VFfieldisize(id_, i);
            if (type_size <= 0 || f.order < 1 || size != claimed)
                throw error(where("field " + detail::quoted(f.name) + " claims " +
                                  std::to_string(claimed) + " bytes a record, but " +
                                  std::to_string(f.order) + " values of " +
                                  type_name(f.number_type) + " take " + std::to_string(size) +
                                  ", in"),
                            HDF_BAD_REQUEST, error::reason::bad_request);
            f.size = static_cast<int32>(size);
            out.push_back(std::move(f));
        }
        return out;
    }

    // Bytes of one fully interlaced record of the listed fields (names
    // separated by commas), from fields(); VSsizeof must agree.
    std::size_t record_size(const std::string &field_list) const
    {
        const std::vector<vdata_field> all = fields();
        std::int64_t sum = 0;
        for (std::size_t pos = 0; pos <= field_list.size();) {
            std::size_t comma = std::min(field_list.find(',', pos), field_list.size());
            const std::string want = field_list.substr(pos, comma - pos);
            auto it = std::find_if(all.begin(), all.end(),
                                   [&](const vdata_field &f) { return f.name == want; });
            if (it == all.end())
                throw error("field " + detail::quoted(want) + " not found in Vdata " +
                                detail::quoted(name_) + " of " + path_,
                            hdf_fail, error::reason::not_found);
            sum += it->size;
            pos = comma + 1;
        }
        const int32 claimed = VSsizeof(id_, const_cast<char *>(field_list.c_str()));
        if (claimed != sum)
            throw error(where("records of " + std::to_string(sum) + " bytes are claimed as " +
                              std::to_string(claimed) + " bytes in"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        return static_cast<std::size_t>(sum);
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
    detail::owned_id<VSdetach> id_;
    std::string name_;
    std::string path_;
};

} // namespace hdf_utils

#endif
