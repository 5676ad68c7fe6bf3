// ODL metadata text: object values and the object list.
#ifndef HDF_UTILS_ODL_HPP
#define HDF_UTILS_ODL_HPP

#include <hdf_utils.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hdf_utils {

// ---- ODL metadata ------------------------------------------------------

// One OBJECT of ODL metadata text with its value, nullopt for an object
// (such as a container) that has no VALUE of its own.
struct odl_object {
    std::string name;
    std::optional<std::string> value;
};

namespace detail {

inline std::string trim(const std::string &s)
{
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

inline bool starts_with(const std::string &s, const char *prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// "KEY = NAME" (blanks optional, a ';' ends the line in the TSDIS toolkit
// form); gives NAME when the line's key is exactly `key`.
inline std::optional<std::string> keyed(const std::string &line, const char *key)
{
    std::string t = trim(line);
    if (!starts_with(t, key))
        return std::nullopt;
    std::string rest = trim(t.substr(std::strlen(key)));
    if (rest.empty() || rest[0] != '=')
        return std::nullopt;
    rest = trim(rest.substr(1));
    if (!rest.empty() && rest.back() == ';')
        rest.pop_back();
    return trim(rest);
}

// The text between the quotes when the first VALUE of `span` is one quoted
// text (not a list), found as parse_odl finds the value.
inline std::optional<std::string> quoted_value(const std::string &span)
{
    std::size_t at = span.find("VALUE");
    if (at == std::string::npos || (at = span.find('=', at)) == std::string::npos)
        return std::nullopt;
    at = span.find_first_not_of(' ', at + 1);
    if (at == std::string::npos || span[at] != '"')
        return std::nullopt;
    std::size_t close = span.find('"', at + 1);
    if (close == std::string::npos)
        return std::nullopt;
    return span.substr(at + 1, close - at - 1);
}

// The value of the object whose OBJECT line starts at `at`. Only the lines
// up to the next OBJECT, GROUP or END line belong to it, so a container
// never borrows a member's VALUE. The extraction itself is parse_odl's; the
// TSDIS form spells the key "Value" and ends statements with ';', which is
// undone around it.
inline std::optional<std::string> object_value(const std::string &text, std::size_t at)
{
    std::size_t eol = text.find('\n', at);
    std::size_t pos = eol == std::string::npos ? text.size() : eol + 1;
    std::string head = trim(text.substr(at, pos - at));
    bool tsdis = !head.empty() && head.back() == ';';
    // parse_odl takes the first "VALUE" after the name, and a name such as
    // PARAMETERVALUE holds one itself: the search is anchored on a bare
    // OBJECT line instead, ahead of the object's own member lines.
    std::string span = "OBJECT\n";
    while (pos < text.size()) {
        std::size_t next = text.find('\n', pos);
        std::size_t end = next == std::string::npos ? text.size() : next + 1;
        std::string line = text.substr(pos, end - pos);
        std::string t = trim(line);
        if (starts_with(t, "OBJECT") || starts_with(t, "GROUP") || starts_with(t, "END"))
            break;
        if (tsdis && keyed(line, "Value")) {
            std::size_t k = line.find("Value");
            line.replace(k, 5, "VALUE");
        }
        span += line;
        if (span.back() != '\n')
            span += '\n';
        pos = end;
    }
    // A value takes at most the text's length plus its NUL.
    std::string value(span.size() + 1, '\0');
    if (hdfu_parse_odl(span.c_str(), "OBJECT", value.data(), value.size()) == 0)
        return std::nullopt;
    // parse_odl folds runs of blanks; a quoted text is returned as stored.
    if (auto quoted = quoted_value(span))
        return quoted;
    // An unquoted value ends at its last character: parse_odl keeps the
    // blanks after it (folded to one) and the TSDIS ';' with its blanks.
    std::string v = trim(value.c_str());
    if (tsdis && !v.empty() && v.back() == ';')
        v = trim(v.substr(0, v.size() - 1));
    return v;
}

// Every OBJECT line of `text`: (offset, name).
inline std::vector<std::pair<std::size_t, std::string>> object_lines(const std::string &text)
{
    std::vector<std::pair<std::size_t, std::string>> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = text.find('\n', pos);
        std::size_t end = next == std::string::npos ? text.size() : next + 1;
        if (auto name = keyed(text.substr(pos, end - pos), "OBJECT"))
            out.emplace_back(pos, *name);
        pos = end;
    }
    return out;
}

} // namespace detail

// The value of the first object named `object` in ODL text.
inline std::optional<std::string> odl_value(const std::string &text, const std::string &object)
{
    for (const auto &[at, name] : detail::object_lines(text))
        if (name == object)
            return detail::object_value(text, at);
    return std::nullopt;
}

inline std::vector<odl_object> odl_objects(const std::string &text)
{
    std::vector<odl_object> out;
    for (const auto &[at, name] : detail::object_lines(text))
        out.push_back({name, detail::object_value(text, at)});
    return out;
}

// The inventory attributes in the order producers write and readers look
// them up; each may be whole or split into NAME.0, NAME.1, ...
inline const std::vector<std::string> &metadata_attributes()
{
    static const std::vector<std::string> names = {
        "coremetadata",    "CoreMetadata",    "productmetadata", "ProductMetadata",
        "archivemetadata", "ArchiveMetadata", "StructMetadata"};
    return names;
}

} // namespace hdf_utils

#endif
