// The one exception type of the C++ layer, and the pieces of its messages.
#ifndef HDF_UTILS_ERROR_HPP
#define HDF_UTILS_ERROR_HPP

#include <hdf_utils.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace hdf_utils {

// HDF4's failure result and "no identifier" (its FAIL, which test frameworks
// are known to redefine).
constexpr int32 hdf_fail = -1;

// ---- errors ------------------------------------------------------------

class error : public std::runtime_error {
public:
    // Why the call failed, so that a program can tell a missing name from a
    // broken file without parsing the message.
    // bad_calibration: the calibration attributes make no usable rule.
    // no_geolocation: an HDF-EOS2 field's positions cannot be computed.
    // damaged: what the file says of an object contradicts the file itself
    // (a block past its end).
    enum class reason { call_failed, not_found, bad_request, cannot_open, bad_calibration, no_geolocation, damaged };

    error(const std::string &message, int status, reason why = reason::call_failed)
        : std::runtime_error(message), status_(status), reason_(why)
    {
    }
    // HDF_CALL_FAILED or HDF_BAD_REQUEST from the library, or HDF4's own -1.
    int status() const noexcept { return status_; }
    reason why() const noexcept { return reason_; }
    bool not_found() const noexcept { return reason_ == reason::not_found; }

private:
    int status_;
    reason reason_;
};

namespace detail {

inline std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// ": " and the system's text for a failed file access (HDF4 leaves the
// errno of its failed read or write), or nothing when there is none.
inline std::string system_reason(int errno_value)
{
    return errno_value != 0 ? std::string(": ") + std::strerror(errno_value) : std::string();
}

inline std::string on_file(const std::string &what, const std::string &file)
{
    return what + " in " + file;
}

} // namespace detail

} // namespace hdf_utils

#endif
