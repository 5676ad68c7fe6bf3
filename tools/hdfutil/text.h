// Text and JSON forms of HDF values for hdfutil.
#ifndef HDFUTIL_TEXT_H
#define HDFUTIL_TEXT_H

#include <hdf_utils.hpp>

#include <nlohmann/json.hpp>

#include <string>

namespace hdfutil {

// `bytes` as valid UTF-8: well-formed sequences are kept, and every other
// byte becomes the four characters \xNN (upper-case hex), so nothing is lost.
std::string utf8_escaped(const std::string &bytes);

// A file or object name for a one-line message: as it is when it holds
// only printable characters other than `"` and `\`, else between double
// quotes with `"`, `\`, tab, newline and carriage return escaped C-style and
// every other control byte written \xNN, so the line stays one line and
// the name can be read back.
std::string shown_name(const std::string &name);

// A message for standard error on one line: every control byte is written
// \xNN (names reaching a message from elsewhere are not quoted).
std::string one_line(const std::string &message);

// `bytes` up to, not including, its trailing NUL padding.
std::string without_nul_padding(const std::string &bytes);

// count values of number_type at data: numbers as JSON numbers, DFNT_CHAR8 as
// one text (padding dropped, invalid UTF-8 escaped).
nlohmann::json values_json(int32 number_type, const void *data, int32 count);

nlohmann::json attribute_json(const hdf_utils::attribute &a);

} // namespace hdfutil

#endif
