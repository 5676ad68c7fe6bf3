// Text and JSON forms of HDF values for hdfutil.
#ifndef HDFUTIL_TEXT_H
#define HDFUTIL_TEXT_H

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/types.hpp>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace hdfutil {

namespace hu = hdf_utils;

using nlohmann::json;

// `bytes` as valid UTF-8 that reads back to them: well-formed sequences are
// kept, every other byte becomes the four characters \xNN (upper-case hex),
// and a stored backslash is doubled where it would otherwise start an
// escape (before x, before another backslash, before an escaped byte).
// Reading \\ as one backslash, \xNN as the byte NN and any other backslash
// as itself gives the bytes back: names and file names map back to theirs.
std::string utf8_escaped(const std::string &bytes);

// Stored text as a JSON value: the string itself when it is UTF-8, else
// {"text": utf8_escaped, "hex": every byte in lower-case hex}, so a script
// gets the exact bytes back whatever the text holds.
nlohmann::json text_json(const std::string &bytes);

// Stored char8 bytes for text output, every byte visible: printable ASCII
// and well-formed UTF-8 as they are, NUL as \0 and every other byte as
// \xNN, tab and newline kept where the text is laid out in lines (metadata,
// annotations) and escaped where it stands on one line (a value), with a
// stored backslash doubled as utf8_escaped doubles it.
enum class text_lines { keep, escape };
std::string bytes_text(const std::string &bytes, text_lines lines = text_lines::escape);

// Whether `bytes` is well-formed UTF-8 as it is.
bool valid_utf8(const std::string &bytes);

// Element `index` of values held as `number_type` (flagged codes as their
// base type): integers exactly, floats as the shortest text that reads back
// to the same value ("nan", "inf", "-0" as such), a char8 byte as
// bytes_text gives it. Empty for a code that names no element type.
std::string value_text(int32 number_type, const void *data, std::size_t index);

// A number that came from a value of `number_type` (flagged codes as their
// base type) as the shortest text that reads back to it in that type: a
// float32 as float32 text (-999.9, not -999.9000244140625), a whole value
// of an integer type as an integer, anything else as float64 text.
// notation::fixed writes a float64 without exponent while that stays within
// 32 characters (400000, not 4e+05; but 1.78e-307) and a zero without sign.
enum class notation { shortest, fixed };
std::string typed_value_text(double v, int32 number_type, notation form = notation::shortest);

// The tool's lines, in the columns of the library's printers but with
// exact value texts, flagged types named and names as shown_name gives
// them: a dataset's summary, an attribute's summary (ls -a) and an
// attribute with all its values (attrs). The attribute lines of one object
// share a name column `width` wide: name_width, or as wide as the longest
// name of the object's attributes (name_column), so that the columns after
// it line up.
constexpr std::size_t name_width = 22;
std::size_t name_column(const std::vector<hdf_utils::attribute> &attrs);
std::string summary_line(const hdf_utils::dataset_info &info);
std::string attribute_line(const hdf_utils::attribute &a, std::size_t width = name_width);
std::string values_line(const hdf_utils::attribute &a, std::size_t width = name_width);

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
