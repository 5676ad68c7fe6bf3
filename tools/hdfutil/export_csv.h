// CSV as a spreadsheet or a script reads it (RFC 4180 quoting, one header
// line): meta --table's inventory, dump --csv's values with their indices,
// vdata --csv's records.
#ifndef HDFUTIL_EXPORT_CSV_H
#define HDFUTIL_EXPORT_CSV_H

#include <hdf_utils/vdata.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "slab_options.h"

namespace hdfutil {

namespace hu = hdf_utils;

// A CSV field as RFC 4180 quotes it: between double quotes, each one
// doubled, when it holds a comma, a double quote or a line break.
std::string csv_field(const std::string &text);

// The values of a slab as CSV rows, in the slab's row-major order: one row
// per value with its index in each dimension, or (`wide`) one row per row
// of the last dimension, its indices before it. Indices are the dataset's
// own (start + k x stride). The header names the dimensions and the
// dataset (wide: NAME[j] for each index j of the last dimension).
class slab_csv {
public:
    slab_csv(const std::string &name, const std::vector<std::string> &dims, const slab &s, bool wide);
    std::string header() const;
    // Adds the rows of the next `n` values to `out`; cell(j) is the text
    // of value j of them (empty for a masked one).
    void add(std::size_t n, const std::function<std::string(std::size_t)> &cell, std::string &out);

private:
    std::string name_;
    std::vector<std::string> dims_;
    slab slab_;
    bool wide_;
    std::vector<int32> at_; // the next value's position in the slab, from 0
};

// vdata --csv: the header (a field of order > 1 as NAME[0], NAME[1], ...;
// a char8 field as one column) and one record's row.
std::string vdata_csv_header(const std::vector<hu::vdata_field> &fields);
std::string vdata_csv_row(const std::vector<hu::vdata_field> &fields, const unsigned char *record);

} // namespace hdfutil

#endif
