// Text and JSON forms of HDF values for hdfutil.
#ifndef HDFUTIL_TEXT_H
#define HDFUTIL_TEXT_H

#include <hdf_utils.hpp>

#include <nlohmann/json.hpp>

#include <string>

namespace hdfutil {

// `bytes` as valid UTF-8: well-formed sequences are kept, and every other
// byte becomes the four characters \xNN (upper-case hex), so nothing is lost
// from sight (a stored backslash-x reads the same, see text_json).
std::string utf8_escaped(const std::string &bytes);

// Stored text as a JSON value: the string itself when it is UTF-8, else
// {"text": utf8_escaped, "hex": every byte in lower-case hex}, so a script
// gets the exact bytes back whatever the text holds.
nlohmann::json text_json(const std::string &bytes);

// Stored char8 bytes for text output, every byte visible: printable ASCII
// and well-formed UTF-8 as they are, tab and newline kept (metadata text
// is laid out in lines), NUL as \0 and every other byte as \xNN.
std::string bytes_text(const std::string &bytes);

// Element `index` of values held as `number_type` (flagged codes as their
// base type): integers exactly, floats as the shortest text that reads back
// to the same value ("nan", "inf", "-0" as such), a char8 byte as
// bytes_text gives it. Empty for a code that names no element type.
std::string value_text(int32 number_type, const void *data, std::size_t index);

// The tool's lines, in the columns of the library's printers but with
// exact value texts and flagged types named: a dataset's summary, an
// attribute's summary (ls -a) and an attribute with all its values (attrs).
std::string summary_line(const hdf_utils::dataset_info &info);
std::string attribute_line(const hdf_utils::attribute &a);
std::string values_line(const hdf_utils::attribute &a);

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
