// CSV forms of values and records (see export_csv.h).
#include "export_csv.h"

#include <hdf_utils/types.hpp>

#include "text.h"

namespace hdfutil {

// Turns slab values and vdata records into CSV text, with names and cells passing through
// csv_field for quoting. slab_csv keeps its position in at_ between calls to add, so a slab can
// arrive in blocks of any size, provided the values come in row-major order. The vdata functions
// keep no state; header and row must be given the same field list for their columns to line up.
std::string csv_field(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

slab_csv::slab_csv(const std::string &name, const std::vector<std::string> &dims, const slab &s, bool wide)
    : name_(name), dims_(dims), slab_(s), wide_(wide), at_(s.count.size(), 0)
{
}

std::string slab_csv::header() const
{
    const std::size_t rank = dims_.size();
    std::string h;
    // Wide form leaves out the last dimension here, since its indices become the value columns
    // below.
    for (std::size_t i = 0; i + (wide_ ? 1 : 0) < rank; ++i)
        h += (h.empty() ? "" : ",") + csv_field(dims_[i]);
    if (!wide_)
        return h + (h.empty() ? "" : ",") + csv_field(name_);
    // With start 10, stride 5 and count 3 the columns end in [10], [15] and [20].
    for (int32 k = 0; k < slab_.count.back(); ++k)
        h += (h.empty() ? "" : ",") +
             csv_field(name_ + "[" + std::to_string(slab_.start.back() + k * slab_.stride.back()) + "]");
    return h;
}

// Needs a rank of at least one. A wide row may begin in one call and end in a later one, as the
// newline waits for its last value.
void slab_csv::add(std::size_t n, const std::function<std::string(std::size_t)> &cell, std::string &out)
{
    const std::size_t rank = at_.size();
    auto index = [&](std::size_t i) { return std::to_string(slab_.start[i] + at_[i] * slab_.stride[i]); };
    for (std::size_t j = 0; j < n; ++j) {
        const bool row_start = at_[rank - 1] == 0;
        if (!wide_) {
            for (std::size_t i = 0; i < rank; ++i)
                out += index(i) + ",";
        } else if (row_start) {
            for (std::size_t i = 0; i + 1 < rank; ++i)
                out += index(i) + ",";
        } else {
            out += ",";
        }
        out += csv_field(cell(j));
        // The next position, the last dimension fastest.
        std::size_t i = rank;
        bool row_end = false;
        // Works like an odometer: with counts {2, 3}, position (0, 2) wraps its last index,
        // carries to (1, 0) and ends the wide row.
        while (i-- > 0) {
            if (++at_[i] < slab_.count[i])
                break;
            at_[i] = 0;
            row_end = row_end || i == rank - 1;
        }
        if (!wide_ || row_end)
            out += "\n";
    }
}

std::string vdata_csv_header(const std::vector<hu::vdata_field> &fields)
{
    std::string h;
    for (const hu::vdata_field &fd : fields) {
        const bool text = hu::detail::base_type(fd.number_type) == DFNT_CHAR8;
        if (fd.order == 1 || text) {
            h += (h.empty() ? "" : ",") + csv_field(fd.name);
            continue;
        }
        for (int32 j = 0; j < fd.order; ++j)
            h += (h.empty() ? "" : ",") + csv_field(fd.name + "[" + std::to_string(j) + "]");
    }
    return h;
}

std::string vdata_csv_row(const std::vector<hu::vdata_field> &fields, const unsigned char *record)
{
    std::string row;
    // A flag rather than row.empty(), because an empty first cell must still be followed by a
    // comma.
    bool first = true;
    auto add = [&](const std::string &cell) {
        row += (first ? "" : ",") + csv_field(cell);
        first = false;
    };
    for (const hu::vdata_field &fd : fields) {
        if (hu::detail::base_type(fd.number_type) == DFNT_CHAR8) {
            // The text as stored, its NUL padding dropped: a cell is bytes.
            add(without_nul_padding(std::string(reinterpret_cast<const char *>(record),
                                                static_cast<std::size_t>(fd.order))));
        } else {
            for (int32 j = 0; j < fd.order; ++j)
                add(value_text(fd.number_type, record, static_cast<std::size_t>(j)));
        }
        // The size covers the whole field, all its values included, so the fields must be listed
        // in the order they are packed in the record.
        record += fd.size;
    }
    return row;
}

} // namespace hdfutil
