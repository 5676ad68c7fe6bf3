// The netCDF-4 sink: a file written through netCDF-C under a temporary name
// beside the output, published whole by the library's routine.
#include "sink.h"

#include "chunk_writer.h"
#include "published_file.h"

#include <map>
#include <netcdf.h>
#include <stdexcept>

// HDF5 closes every file still open when the program exits; one whose
// write failed (a full disk) makes that close crash, after netCDF-C has
// had to leave it open (see ~netcdf_sink). Declared here: hdf5.h is not
// needed for one call.
extern "C" int H5dont_atexit(void);

namespace hdf_utils::convert_detail {

namespace {

nc_type nc_type_of(out_type t)
{
    switch (t) {
    case out_type::i8: return NC_BYTE;
    case out_type::u8: return NC_UBYTE;
    case out_type::i16: return NC_SHORT;
    case out_type::u16: return NC_USHORT;
    case out_type::i32: return NC_INT;
    case out_type::u32: return NC_UINT;
    case out_type::i64: return NC_INT64;
    case out_type::u64: return NC_UINT64;
    case out_type::f32: return NC_FLOAT;
    case out_type::f64: return NC_DOUBLE;
    case out_type::text: return NC_CHAR;
    case out_type::string: return NC_STRING;
    }
    return NC_NAT;
}

class netcdf_sink final : public sink {
public:
    explicit netcdf_sink(const std::string &path) : path_(path), published_(path)
    {
        // Before HDF5's first use; later calls are refused, harmlessly.
        static const int no_exit_close = H5dont_atexit();
        (void)no_exit_close;
        check(nc_create(through_.c_str(), NC_NETCDF4 | NC_CLOBBER, &root_), "cannot create");
        open_ = true;
        // Every value is written, so filling each chunk first would write it twice.
        int old = 0;
        check(nc_set_fill(root_, NC_NOFILL, &old), "cannot set the fill mode of");
        groups_.push_back({root_, "/"});
    }
    ~netcdf_sink() override
    {
        // After HDF5 has failed a write (a full disk), netCDF-C 4.9's abort
        // walks objects HDF5 has already let go and crashes: the file is
        // left open instead (its temporary is removed all the same), and
        // HDF5 told not to close it at exit.
        if (open_ && !failed_)
            nc_abort(root_);
    }

    group add_group(group parent, const std::string &name) override
    {
        int id = 0;
        check(nc_def_grp(gid(parent), name.c_str(), &id), "cannot add group \"" + name + "\" to");
        const std::string &in = groups_.at(static_cast<std::size_t>(parent)).path;
        groups_.push_back({id, (in == "/" ? "" : in) + "/" + name});
        return static_cast<group>(groups_.size() - 1);
    }

    void add_dimension(group g, const std::string &name, std::size_t length, bool unlimited) override
    {
        int id = 0;
        check(nc_def_dim(gid(g), name.c_str(), unlimited ? NC_UNLIMITED : length, &id),
              "cannot add dimension \"" + name + "\" to");
    }

    var add_variable(group g, const std::string &name, out_type type, const std::vector<std::string> &dims,
                     const var_layout &layout) override
    {
        std::vector<int> ids;
        for (const std::string &d : dims) {
            int id = 0;
            check(nc_inq_dimid(gid(g), d.c_str(), &id), "no dimension \"" + d + "\" for variable \"" + name + "\" in");
            ids.push_back(id);
        }
        int v = 0;
        check(nc_def_var(gid(g), name.c_str(), nc_type_of(type), static_cast<int>(ids.size()), ids.data(), &v),
              "cannot add variable \"" + name + "\" to");
        // The file's fill mode does not reach a netCDF-4 variable: each
        // declares no fill itself (set_fill may give it one after), so that
        // chunks are not filled before being written, and readers that
        // honour the declaration mask no value for equalling netCDF's
        // default fill.
        if (type != out_type::string)
            check(nc_def_var_fill(gid(g), v, NC_NOFILL, nullptr), "cannot declare no fill for variable \"" + name + "\" of");
        if (!dims.empty()) {
            if (!layout.chunks.empty())
                check(nc_def_var_chunking(gid(g), v, NC_CHUNKED, layout.chunks.data()),
                      "cannot chunk variable \"" + name + "\" of");
            if (layout.deflate > 0 || layout.shuffle)
                check(nc_def_var_deflate(gid(g), v, layout.shuffle ? 1 : 0, layout.deflate > 0 ? 1 : 0, layout.deflate),
                      "cannot compress variable \"" + name + "\" of");
        }
        entry e;
        e.group = gid(g);
        e.id = v;
        e.type = type;
        // Deflated chunks are compressed here, on several threads, and
        // written whole; netCDF-C writes the rest.
        if (chunk_writer::available() && !layout.chunks.empty() && layout.deflate > 0 && type != out_type::string &&
            type != out_type::text) {
            e.direct = true;
            e.group_path = groups_.at(static_cast<std::size_t>(g)).path;
            e.name = name;
            e.shape = {layout.chunks, size_of(type), layout.deflate, layout.shuffle};
        }
        vars_.push_back(std::move(e));
        return static_cast<var>(vars_.size() - 1);
    }

    void set_fill(var v, const void *value) override
    {
        const entry &e = vars_.at(static_cast<std::size_t>(v));
        check(nc_def_var_fill(e.group, e.id, 0, value), "cannot set the fill value of a variable of");
    }

    void put_attribute(group g, var v, const std::string &name, out_type type, const void *values,
                       std::size_t count) override
    {
        const int owner = v == no_var ? gid(g) : vars_.at(static_cast<std::size_t>(v)).group;
        const int id = v == no_var ? NC_GLOBAL : vars_.at(static_cast<std::size_t>(v)).id;
        const std::string what = "cannot write attribute \"" + name + "\" in";
        if (type == out_type::text)
            check(nc_put_att_text(owner, id, name.c_str(), count, static_cast<const char *>(values)), what);
        else if (type == out_type::string)
            check(nc_put_att_string(owner, id, name.c_str(), count, static_cast<const char **>(const_cast<void *>(values))),
                  what);
        else
            check(nc_put_att(owner, id, name.c_str(), nc_type_of(type), count, values), what);
    }

    void write(var v, const std::vector<std::size_t> &start, const std::vector<std::size_t> &count,
               const void *values) override
    {
        const entry &e = vars_.at(static_cast<std::size_t>(v));
        const std::string what = "cannot write the values of a variable of";
        if (e.direct) {
            // The variables defined so far become HDF5 datasets.
            const int ended = nc_enddef(root_);
            if (ended != NC_ENOTINDEFINE)
                check(ended, what);
            bool written = false;
            guarded(what, [&] { written = chunks_.write(e.group_path, e.name, e.shape, start, count, values); });
            if (written)
                return;
        }
        if (e.type == out_type::string)
            check(nc_put_vara_string(e.group, e.id, start.data(), count.data(),
                                     static_cast<const char **>(const_cast<void *>(values))),
                  what);
        else
            check(nc_put_vara(e.group, e.id, start.data(), count.data(), values), what);
    }

    void finish() override
    {
        guarded("cannot finish", [&] { chunks_.flush(); });
        open_ = false;
        check(nc_close(root_), "cannot finish");
        published_.commit();
    }

private:
    struct entry {
        int group = -1, id = -1;
        out_type type = out_type::i8;
        bool direct = false;
        std::string group_path, name;
        chunk_shape shape;
    };
    struct group_entry {
        int id;
        std::string path; // in HDF5's terms
    };
    int gid(group g) const { return groups_.at(static_cast<std::size_t>(g)).id; }
    template <class F> void guarded(const std::string &what, F &&f)
    {
        try {
            f();
        } catch (const std::runtime_error &x) {
            failed_ = true;
            throw std::runtime_error(what + " " + path_ + ": " + x.what());
        }
    }
    void check(int status, const std::string &what)
    {
        if (status == NC_NOERR)
            return;
        failed_ = true;
        throw std::runtime_error(what + " " + path_ + ": " + nc_strerror(status));
    }

    std::string path_;
    published_file published_;
    // netCDF-C opens by name only: the temporary, reserved and held open
    // by the publishing routine, is reached through its descriptor, so
    // that what is renamed into place at the end is the file written.
    std::string through_ = "/proc/self/fd/" + std::to_string(published_.fd());
    chunk_writer chunks_{through_};
    int root_ = -1;
    bool open_ = false;
    bool failed_ = false;
    std::vector<group_entry> groups_;
    std::vector<entry> vars_;
};

} // namespace

std::unique_ptr<sink> open_netcdf(const std::string &path)
{
    return std::make_unique<netcdf_sink>(path);
}

} // namespace hdf_utils::convert_detail
