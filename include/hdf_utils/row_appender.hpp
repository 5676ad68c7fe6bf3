// Rows appended to an unlimited dataset in slabs.
#ifndef HDF_UTILS_ROW_APPENDER_HPP
#define HDF_UTILS_ROW_APPENDER_HPP

#include <hdf_utils/dataset.hpp>
#include <hdf_utils/detail/h4_sd.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/sd_file.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace hdf_utils {

// ---- appending rows ----------------------------------------------------

// Appends rows to a dataset whose first dimension is unlimited, gathering
// them into slabs of about slab_bytes, each written as one hyperslab. The
// buffered rows are written by flush(), by close() and, silently, when the
// appender goes out of scope, so an exception that unwinds past it still
// leaves every appended row in the file. The file must outlive it.
//
// HDF4 writes a new record twice, fill values first and then the data, each
// through a seek that empties its stdio buffer; a slab is written with
// filling off (and the file's fill mode restored after), since every value
// of every row it adds is written anyway.
template <class T> class row_appender {
public:
    static constexpr std::size_t slab_bytes = std::size_t{1} << 20;

    row_appender(const sd_file &file, const std::string &name)
        : sd_(file.id()), d_(file.select(name))
    {
        dataset_info info = d_.info();
        if (!info.unlimited || info.rank < 1)
            throw error(where("cannot append rows: no unlimited first dimension in"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        if (!holds<T>(info.number_type))
            throw error(where("element type " + type_name(number_type_of<T>::value) +
                              " does not match " + type_name(info.number_type) + " of"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        shape_ = info.dims;
        next_ = info.dims[0]; // after the records already there
        shape_[0] = 1;
        row_len_ = static_cast<std::size_t>(detail::checked_values<T>(shape_, where("rows of")));
        if (row_len_ == 0)
            throw error(where("cannot append rows of no values to"), HDF_BAD_REQUEST,
                        error::reason::bad_request);
        std::size_t per_slab = slab_bytes / (row_len_ * sizeof(T));
        rows_per_slab_ = per_slab > 0 ? per_slab : 1;
        buffer_.reserve(rows_per_slab_ * row_len_);
    }
    ~row_appender()
    {
        try {
            flush();
        } catch (...) {
            // The destructor stays silent; close() reports a failed flush.
        }
    }
    row_appender(const row_appender &) = delete;
    row_appender &operator=(const row_appender &) = delete;

    // Values in one row (the product of every dimension after the first).
    std::size_t row_length() const noexcept { return row_len_; }
    // Rows in the dataset once the buffered ones are written.
    int32 rows() const noexcept { return next_ + static_cast<int32>(buffered_rows()); }
    std::size_t buffered_rows() const noexcept { return buffer_.size() / row_len_; }

    // n values: one or more whole rows.
    void append(const T *values, std::size_t n)
    {
        if (n % row_len_ != 0)
            throw error(where("cannot append " + std::to_string(n) + " values as rows of " +
                              std::to_string(row_len_) + " to"),
                        HDF_BAD_REQUEST, error::reason::bad_request);
        const std::size_t room = rows_per_slab_ * row_len_;
        while (n > 0) {
            std::size_t take = std::min(n, room - buffer_.size());
            buffer_.insert(buffer_.end(), values, values + take);
            values += take;
            n -= take;
            if (buffer_.size() == room)
                flush();
        }
    }
    void append(const std::vector<T> &values) { append(values.data(), values.size()); }

    // Writes the buffered rows as one hyperslab. The rows of a failed write
    // are dropped, so that a later flush cannot write them out of place.
    void flush()
    {
        if (buffer_.empty() || !d_.is_open())
            return;
        std::vector<int32> start(shape_.size(), 0), count(shape_);
        start[0] = next_;
        count[0] = static_cast<int32>(buffered_rows());
        struct unfilled {
            int32 sd;
            intn before;
            std::vector<T> &rows;
            ~unfilled()
            {
                if (before != hdf_fail)
                    detail::h4_sd_setfillmode(sd, before);
                rows.clear(); // keeps the capacity for the next slab
            }
        } guard{sd_, detail::h4_sd_setfillmode(sd_, SD_NOFILL), buffer_};
        d_.write(start, count, buffer_.data(), buffer_.size());
        next_ += count[0];
    }

    // Flushes and ends the access, reporting either failure.
    void close()
    {
        flush();
        d_.close();
    }

private:
    std::string where(const std::string &what) const
    {
        return what + " dataset " + detail::quoted(d_.name());
    }

    int32 sd_;
    dataset d_;
    std::vector<int32> shape_; // one row: {1, dims[1], ...}
    int32 next_ = 0;           // first row not yet written
    std::size_t row_len_ = 0;
    std::size_t rows_per_slab_ = 1;
    std::vector<T> buffer_;
};

} // namespace hdf_utils

#endif
