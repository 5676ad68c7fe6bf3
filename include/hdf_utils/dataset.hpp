// A held dataset access: inquiry, checked slab transfers, attributes.
#ifndef HDF_UTILS_DATASET_HPP
#define HDF_UTILS_DATASET_HPP

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/calibration.hpp>
#include <hdf_utils/detail/h4_sd.hpp>
#include <hdf_utils/detail/sizes.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/owned_id.hpp>
#include <hdf_utils/types.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#if defined(__has_include)
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#endif

namespace hdf_utils {

namespace detail {

// The number of values of a slab of T, checked before anything is
// allocated: a negative count, or a product that no buffer can hold
// (3 x (2^31 - 1) values), throws.
template <class T> std::int64_t checked_values(const std::vector<int32> &count, const std::string &where)
{
    for (std::size_t i = 0; i < count.size(); ++i)
        if (count[i] < 0)
            throw error("hyperslab count " + std::to_string(count[i]) + " in dimension " +
                            std::to_string(i) + " is negative, for " + where,
                        HDF_BAD_REQUEST, error::reason::bad_request);
    const std::int64_t n = product<T>(count);
    if (n < 0) {
        std::string shape;
        for (int32 c : count)
            shape += (shape.empty() ? "" : " x ") + std::to_string(c);
        throw error("hyperslab of " + shape + " values is more than a buffer can hold, for " + where,
                    HDF_BAD_REQUEST, error::reason::bad_request);
    }
    return n;
}

// A buffer of n values about to be overwritten by a read. A large one is
// advised for transparent huge pages before its first touch, as the
// library's own whole reads are: the page faults of a fresh buffer cost
// more than HDF4's read itself.
template <class T> std::vector<T> read_buffer(std::size_t n)
{
    std::vector<T> v;
    v.reserve(n);
#if defined(MADV_HUGEPAGE)
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= static_cast<std::size_t>(HDFU_LARGE_READ_BYTES)) {
        constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
        const auto at = reinterpret_cast<std::uintptr_t>(v.data());
        const std::uintptr_t begin = (at + huge_page - 1) / huge_page * huge_page;
        const std::uintptr_t end = (at + bytes) / huge_page * huge_page;
        if (end > begin)
            madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE); // advice only
    }
#endif
    v.resize(n);
    return v;
}

} // namespace detail

// ---- a dataset access --------------------------------------------------

struct dataset_info {
    std::string name;
    int32 index = -1;
    int32 rank = 0;
    std::vector<int32> dims;
    int32 number_type = 0;
    int32 natts = 0;
    bool unlimited = false; // first dimension grows with writes
};

// A held dataset access (SDselect ... SDendaccess). Slab transfers on it
// need no name lookup, so a program writing many slabs pays for the
// selection once.
class dataset {
public:
    dataset() = default;
    // `sd_id`: the file's SD interface, whose Conventions attribute the
    // calibration consults.
    dataset(int32 sds_id, std::string name, std::string file, int32 sd_id = hdf_fail)
        : id_(sds_id), sd_(sd_id), name_(std::move(name)), file_(std::move(file))
    {
    }
    dataset(const dataset &) = delete;
    dataset &operator=(const dataset &) = delete;
    dataset(dataset &&) noexcept = default;
    dataset &operator=(dataset &&) noexcept = default;

    int32 id() const noexcept { return id_; }
    bool is_open() const noexcept { return id_ != hdf_fail; }
    explicit operator bool() const noexcept { return is_open(); }
    const std::string &name() const noexcept { return name_; }

    // Ends the access now, reporting a failure (the destructor stays silent).
    void close()
    {
        if (id_ == hdf_fail)
            return;
        errno = 0; // a chunked dataset's last chunks reach the file here
        int status = sd_endaccess(id_.release());
        if (status != 0)
            throw error(where("cannot end the access to") + detail::system_reason(errno), status);
    }

    dataset_info info() const
    {
        check_open();
        hdfu_sds_info info;
        const int status = hdfu_sds_getinfo(id_, &info);
        return described(info, status);
    }
    // What info() makes of hdfu_sds_getinfo's answer `info` and status, for
    // a caller that has asked already.
    dataset_info described(const hdfu_sds_info &info, int status) const
    {
        if (status == HDFU_RANK_REFUSED)
            throw error(where("rank " + std::to_string(info.rank) + " is beyond the " +
                              std::to_string(H4_MAX_VAR_DIMS) + " dimensions HDF4 supports, in"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        if (status != 0)
            throw error(where("cannot describe dataset"), hdf_fail);
        dataset_info d;
        d.name = info.name;
        d.rank = info.rank;
        d.dims.assign(info.dims, info.dims + info.rank);
        d.number_type = info.number_type;
        d.natts = info.natts;
        d.unlimited = info.unlimited != 0;
        return d;
    }

    std::vector<attribute> attributes() const { return attributes(info()); }
    // The attributes `info` (this dataset's info()) counts.
    std::vector<attribute> attributes(const dataset_info &info) const
    {
        return detail::read_attributes(id_, info.natts, where_text());
    }
    std::optional<attribute> find_attribute(const std::string &attr) const
    {
        check_open();
        return detail::find_attribute(id_, attr, where_text());
    }

    template <class T> std::vector<T> read() const
    {
        dataset_info d = info();
        return read<T>(std::vector<int32>(d.dims.size(), 0), d.dims);
    }
    template <class T>
    std::vector<T> read(const std::vector<int32> &start, const std::vector<int32> &count) const
    {
        std::vector<T> out = detail::read_buffer<T>(static_cast<std::size_t>(check_slab<T>(start, count, false)));
        transfer(start, count, out.data(), false);
        return out;
    }
    // Into a caller's buffer of n elements.
    template <class T>
    void read(const std::vector<int32> &start, const std::vector<int32> &count, T *out,
              std::size_t n) const
    {
        check_room(check_slab<T>(start, count, false), n);
        transfer(start, count, out, false);
    }

    // The rule and calibration that apply (or `r`, forced); throws
    // error::reason::bad_calibration, with the reason, for attributes that
    // make no usable rule. A reversed range masks nothing: `warning` says so.
    hdf_utils::calibration calibration(rule r = rule::automatic) const
    {
        check_open();
        return detail::calibration_of(sd_, id_, r, where_text());
    }
    // Physical values as float or double, masked ones NaN: the whole
    // dataset, a slab, or a slab into a caller's buffer of n values (then
    // the number masked is returned). Read in bounded blocks.
    template <class T = double> physical<T> read_physical(const hdf_utils::calibration &cal) const
    {
        dataset_info d = info();
        return read_physical<T>(cal, std::vector<int32>(d.dims.size(), 0), d.dims);
    }
    template <class T = double>
    physical<T> read_physical(const hdf_utils::calibration &cal, const std::vector<int32> &start,
                              const std::vector<int32> &count) const
    {
        physical<T> p;
        p.values = detail::read_buffer<T>(static_cast<std::size_t>(check_bounds<T>(info(), start, count)));
        p.masked = read_physical(cal, start, count, p.values.data(), p.values.size());
        return p;
    }
    template <class T>
    long long read_physical(const hdf_utils::calibration &cal, const std::vector<int32> &start,
                            const std::vector<int32> &count, T *out, std::size_t n) const
    {
        const std::int64_t needed = check_bounds<T>(info(), start, count);
        check_room(needed, n);
        return needed == 0 ? 0 : detail::read_physical_into(id_, cal, start, count, out, where_text());
    }
    // The slab's physical values (masked ones NaN) handed to use(const
    // double *values, std::size_t n) block by block in row-major order, for
    // a reader that keeps less than the slab; returns the number masked.
    template <class F>
    long long stream_physical(const hdf_utils::calibration &cal, const std::vector<int32> &start,
                              const std::vector<int32> &count, F &&use) const
    {
        if (check_bounds<double>(info(), start, count) == 0)
            return 0;
        return detail::stream_physical_into(id_, cal, start, count, use, where_text());
    }
    statistics_result statistics(const hdf_utils::calibration &cal) const
    {
        dataset_info d = info();
        return statistics(cal, std::vector<int32>(d.dims.size(), 0), d.dims);
    }
    statistics_result statistics(const hdf_utils::calibration &cal, const std::vector<int32> &start,
                                 const std::vector<int32> &count) const
    {
        check_bounds<double>(info(), start, count);
        return detail::statistics_of(id_, cal, start, count, where_text());
    }

    // Throws unless T matches the stored type, the slab lies within the
    // dimensions and n values are room enough; nothing is transferred.
    template <class T>
    void check(const std::vector<int32> &start, const std::vector<int32> &count, std::size_t n,
               bool writing) const
    {
        check_room(check_slab<T>(start, count, writing), n);
    }

    template <class T>
    void write(const std::vector<int32> &start, const std::vector<int32> &count, const T *data,
               std::size_t n)
    {
        check_room(check_slab<T>(start, count, true), n);
        transfer(start, count, const_cast<T *>(data), true);
    }
    template <class T>
    void write(const std::vector<int32> &start, const std::vector<int32> &count,
               const std::vector<T> &data)
    {
        write(start, count, data.data(), data.size());
    }

private:
    std::string where_text() const { return "dataset " + detail::quoted(name_) + " of " + file_; }
    std::string where(const std::string &what) const { return what + " " + where_text(); }

    void check_open() const
    {
        if (id_ == hdf_fail)
            throw error("no dataset access is held (moved from or closed)", HDF_BAD_REQUEST,
                        error::reason::bad_request);
    }
    void check_room(std::int64_t needed, std::size_t n) const
    {
        if (static_cast<std::uint64_t>(needed) > n)
            throw error(where("buffer of " + std::to_string(n) + " values is too small for " +
                              std::to_string(needed) + " values of"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
    }

    // Checks T against the stored type and the slab against the dimensions;
    // returns the number of values. Writes may run past the end of an
    // unlimited first dimension, which HDF4 then extends.
    template <class T>
    std::int64_t check_slab(const std::vector<int32> &start, const std::vector<int32> &count,
                            bool writing) const
    {
        dataset_info d = info();
        if (!holds<T>(d.number_type))
            throw error(where("element type " + type_name(number_type_of<T>::value) +
                              " does not match " + type_name(d.number_type) + " of"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        return check_bounds<T>(d, start, count, writing);
    }
    // The slab against the dimensions, for values of T in memory.
    template <class T>
    std::int64_t check_bounds(const dataset_info &d, const std::vector<int32> &start,
                              const std::vector<int32> &count, bool writing = false) const
    {
        if (start.size() != d.dims.size() || count.size() != d.dims.size())
            throw error(where("hyperslab of rank " + std::to_string(count.size()) +
                              " does not fit rank " + std::to_string(d.rank) + " of"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        for (std::size_t i = 0; i < d.dims.size(); ++i) {
            bool open_end = writing && i == 0 && d.unlimited;
            if (start[i] < 0 || count[i] < 0 ||
                (!open_end && std::int64_t(start[i]) + count[i] > d.dims[i]))
                throw error(where("hyperslab start " + std::to_string(start[i]) + " count " +
                                  std::to_string(count[i]) + " lies beyond dimension " +
                                  std::to_string(i) + " (size " + std::to_string(d.dims[i]) +
                                  ") of"),
                            HDF_BAD_REQUEST, error::reason::bad_request);
        }
        return detail::checked_values<T>(count, where_text());
    }

    void transfer(const std::vector<int32> &start, const std::vector<int32> &count, void *data,
                  bool writing) const
    {
        const std::int64_t n = detail::product(count); // checked by check_slab
        if (n == 0)
            return; // HDF4 refuses empty edges; there is nothing to move
        errno = 0; // HDF4 leaves the system's reason for a failed file access here
        int rc = writing ? hdfu_sds_write(id_, start.data(), nullptr, count.data(), data)
                         : hdfu_sds_read(id_, start.data(), nullptr, count.data(), data);
        if (rc != 0) {
            const int err = errno;
            if (!writing)
                detail::check_decoder(id_, where_text());
            throw error(where(writing ? "cannot write a hyperslab of" : "cannot read") +
                            detail::system_reason(err),
                        hdf_fail);
        }
    }

    detail::owned_id<detail::h4_sd_endaccess> id_;
    int32 sd_ = hdf_fail;
    std::string name_;
    std::string file_;
};

} // namespace hdf_utils

#endif
