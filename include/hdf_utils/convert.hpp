// HDF4 files converted whole to netCDF-4 (CF conventions) or Zarr version 2:
// the C++ entry point of the conversion component (link
// hdf_utils::hdf_utils_convert). Not part of the hdf_utils.hpp umbrella,
// whose programs need HDF4 alone.
#ifndef HDF_UTILS_CONVERT_HPP
#define HDF_UTILS_CONVERT_HPP

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(__GNUC__)
#define HDF_UTILS_CONVERT_API __attribute__((visibility("default")))
#else
#define HDF_UTILS_CONVERT_API
#endif

namespace hdf_utils {

enum class convert_format { netcdf4, zarr };

struct convert_options {
    convert_format format = convert_format::netcdf4;
    // Physical values (float32, or float64 for 32-bit and wider integers
    // and doubles) with NaN where masked, instead of the stored values with
    // their calibration in CF form.
    bool unpack = false;
    // Datasets stored without compression are written chunked and deflated
    // at this level; compressed ones keep their level. 0 with
    // no_compress: nothing is compressed.
    int deflate = 4;
    bool shuffle = false;
    bool no_compress = false;
    // Everything in the root group, under names made unique.
    bool flat = false;
    // ODL metadata also as groups of attributes from its tree (not with
    // flat, which writes no groups).
    bool odl_groups = false;
    // The global history attribute's text (the command line); empty: the
    // conversion's own words. The time is put before it.
    std::string history;
};

// The output could not be written (a full disk, a directory that refuses
// it): the message names the output and the cause.
struct convert_output_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An object of the file that is not in the output, and why.
struct not_converted {
    std::string object, reason;
};

struct convert_result {
    int converted = 0; // objects written
    std::vector<not_converted> skipped;
    std::vector<std::string> warnings;
    bool partial() const { return !skipped.empty(); }
};

// Writes `target` from the HDF4 file `source`, published whole: a failure
// leaves no target (nor any of its parts). Throws hdf_utils::error for an
// input that cannot be read, convert_output_error for an output that
// cannot be written. Objects that
// cannot be converted are listed in the result and in the output's
// hdf4_not_converted attribute.
HDF_UTILS_CONVERT_API convert_result convert(const std::string &source, const std::string &target,
                                             const convert_options &options = {});

// convert by a name of C linkage, for a program that loads the component
// only when it converts (dlopen and dlsym of "hdfu_convert_entry"), so that
// netCDF-C and HDF5 are not loaded by its other work.
using convert_function = convert_result (*)(const std::string &, const std::string &, const convert_options &);
extern "C" HDF_UTILS_CONVERT_API convert_function hdfu_convert_entry(void);

} // namespace hdf_utils

#endif
