#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace hdfutil {

namespace {

// The parameter is unsigned on purpose: where plain char is signed, a byte such as 0xE9 would be
// negative and pass the test for being below 0x20.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The four characters \xNN (upper-case hex) for a byte.
std::string hex_byte(unsigned char c)
{
    // Four characters and the terminating NUL.
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    return hex;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t utf8_sequence(const std::string &s, std::size_t i)
{
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    if (c < 0x80)
        return 1;
    std::size_t len;
    // These bounds apply to the second byte only. Four lead bytes narrow them: E0 80 80 fails
    // because 80 is below A0 (an overlong form), and ED A0 80 fails because A0 is above 9F (a
    // surrogate).
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only begin overlong forms, so they fall through to the final branch together
    // with stray continuation bytes (80 to BF) and F5 and above.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is malformed. This test also has to precede the
    // reads of the following bytes.
    if (i + len > s.size())
        return 0;
    if (at(i + 1) < lo || at(i + 1) > hi)
        return 0;
    // The second byte was checked above against its narrower range, so the loop starts at the
    // third.
    for (std::size_t k = 2; k < len; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return len;
}

} // namespace

namespace {

// Whether the character at bytes[i] is written as an escape beginning with
// a backslash: a byte outside well-formed UTF-8, or one `special` names.
template <class Special> bool starts_escape(const std::string &bytes, std::size_t i, Special &&special)
{
    return i < bytes.size() && (utf8_sequence(bytes, i) == 0 || special(static_cast<unsigned char>(bytes[i])));
}

// `bytes` with every byte outside a well-formed UTF-8 sequence as \xNN, each
// byte `special` names as `escape` writes it, and every other character as
// it is. A stored backslash is doubled where it would otherwise be read as
// the start of an escape: before another backslash, before a letter that
// follows the backslash of an escape (`lead`), and before an escape. So
// reading \\ as one backslash, each escape as its byte and any other
// backslash as itself gives the bytes back.
template <class Special, class Escape>
std::string escaped(const std::string &bytes, const std::string &lead, Special &&special, Escape &&escape)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) {
            out += hex_byte(c);
            ++i;
            continue;
        }
        if (special(c)) {
            escape(out, c);
        } else if (c == '\\') {
            const bool doubled = i + 1 < bytes.size() &&
                                 (bytes[i + 1] == '\\' || lead.find(bytes[i + 1]) != std::string::npos ||
                                  starts_escape(bytes, i + 1, special));
            out += doubled ? "\\\\" : "\\";
        } else {
            out.append(bytes, i, n);
        }
        i += n;
    }
    return out;
}

bool never(unsigned char) { return false; }

} // namespace

bool valid_utf8(const std::string &bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = utf8_sequence(bytes, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string utf8_escaped(const std::string &bytes)
{
    return escaped(bytes, "x", never, [](std::string &, unsigned char) {});
}

nlohmann::json text_json(const std::string &bytes)
{
    if (valid_utf8(bytes))
        return bytes;
    std::string shown = utf8_escaped(bytes);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return {{"text", std::move(shown)}, {"hex", std::move(hex)}};
}

std::string bytes_text(const std::string &bytes, text_lines lines)
{
    const bool keep = lines == text_lines::keep;
    return escaped(
        bytes, "0x",
        [keep](unsigned char c) { return c == 0 || (is_control(c) && !(keep && (c == '\t' || c == '\n'))); },
        [](std::string &out, unsigned char c) { out += c == 0 ? std::string("\\0") : hex_byte(c); });
}

std::string shown_name(const std::string &name)
{
    // Most names are printable ASCII, answered in one pass over the bytes:
    // a listing shows every dataset's, attribute's and Vgroup's.
    auto printable = [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; };
    if (!name.empty() && std::all_of(name.begin(), name.end(), printable))
        return name;
    bool plain = !name.empty() && valid_utf8(name) && std::none_of(name.begin(), name.end(), [](char c) {
        return is_control(static_cast<unsigned char>(c)) || c == '"' || c == '\\';
    });
    if (plain)
        return name;
    std::string out = "\"";
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const std::size_t n = utf8_sequence(name, i);
        switch (n == 0 ? -1 : c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (n == 0 || is_control(c))
                out += hex_byte(c);
            else
                out.append(name, i, n);
        }
        i += n == 0 ? 1 : n;
    }
    return out + "\"";
}

std::string one_line(const std::string &message)
{
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size();) {
        const unsigned char c = static_cast<unsigned char>(message[i]);
        const std::size_t n = utf8_sequence(message, i);
        if (n == 0 || is_control(c))
            out += hex_byte(c);
        else
            out.append(message, i, n);
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::string without_nul_padding(const std::string &bytes)
{
    // Only the tail is trimmed; NULs between other bytes stay. The bytes 'a' 0 'b' 0 0 keep their
    // first three, and a string of nothing but NULs becomes empty.
    std::size_t end = bytes.find_last_not_of('\0');
    return end == std::string::npos ? std::string() : bytes.substr(0, end + 1);
}

namespace {

// Numbers as JSON numbers, text with its padding dropped and invalid UTF-8
// escaped.
nlohmann::json json_of(const hdf_utils::attribute_value &value)
{
    // The alternatives other than text are sequences of numbers, so they become JSON arrays even
    // when they hold a single element.
    return std::visit(
        [](const auto &v) -> nlohmann::json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>)
                return text_json(without_nul_padding(v));
            else
                return v;
        },
        value);
}

} // namespace

namespace {

template <class T> std::string exact_text(T v)
{
    char text[64];
    // Without a format or precision argument, to_chars gives the shortest text that reads back to
    // the same floating-point value, and it ignores the locale. It writes no terminator, so the
    // string is built from the end pointer.
    auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    return ec == std::errc() ? std::string(text, end) : std::string();
}

} // namespace

namespace {

// A float as fixed-point text while that stays within 32 characters, else
// as the shortest text.
template <class T> std::string fixed_text(T v)
{
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    return ec == std::errc() ? std::string(text, end) : exact_text(v);
}

} // namespace

std::string typed_value_text(double v, int32 number_type, notation form)
{
    const bool fixed = form == notation::fixed;
    if (fixed && v == 0)
        v = 0; // a zero of fixed notation has no sign to show: a corner at -0 is 0
    std::string out;
    hdf_utils::visit_element(number_type, [&](auto e) {
        using T = typename decltype(e)::type;
        if constexpr (std::is_same_v<T, float>) {
            if (static_cast<double>(static_cast<float>(v)) == v || !std::isfinite(v))
                out = fixed ? fixed_text(static_cast<float>(v)) : exact_text(static_cast<float>(v));
        } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
            if (v >= static_cast<double>(std::numeric_limits<T>::min()) &&
                v < static_cast<double>(std::numeric_limits<T>::max()) + 1.0 && std::trunc(v) == v)
                out = exact_text(static_cast<T>(v));
        }
    });
    if (!out.empty())
        return out;
    return fixed ? fixed_text(v) : exact_text(v);
}

std::string value_text(int32 number_type, const void *data, std::size_t index)
{
    std::string out;
    hdf_utils::visit_element(number_type, [&](auto e) {
        using T = typename decltype(e)::type;
        T v;
        // Copying instead of casting the pointer allows data to be unaligned, as a number inside a
        // packed Vdata record can be.
        std::memcpy(&v, static_cast<const char *>(data) + index * sizeof(T), sizeof v);
        if constexpr (std::is_same_v<T, char>)
            out = bytes_text(std::string(1, v));
        else
            out = exact_text(v);
    });
    return out;
}

namespace {

// A name in the columns of a line: as the library's printers write it when
// it is plain text, else quoted and escaped (shown_name), so that no stored
// byte can move the cursor or end the line. An empty name stays empty.
std::string column_name(const std::string &name) { return name.empty() ? name : shown_name(name); }

// `text` filled with blanks to `width` bytes, as "%-*s" would.
std::string padded(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// The type right-aligned in 10 columns and the count in brackets, as
// "%10s [%s]" would write them: written in place, one line per attribute
// of a file that may hold thousands.
void append_type_and_count(std::string &line, const std::string &type, int32 count)
{
    if (type.size() < 10)
        line.append(10 - type.size(), ' ');
    line += type;
    line += " [";
    line += std::to_string(count);
    line += ']';
}

// Stored text as an attribute line shows it: quoted, every byte visible,
// with the NUL padding at its end counted after it rather than spelled out
// ("NASA" + 1 NUL: a count of 5), since metadata attributes often carry
// thousands of padding bytes.
std::string quoted_text(const std::string &stored)
{
    const std::string text = without_nul_padding(stored);
    const std::size_t padding = stored.size() - text.size();
    return "\"" + bytes_text(text) + "\"" + (padding ? " + " + std::to_string(padding) + " NUL" : "");
}

// An attribute's values as text: char8 as one quoted text, one number
// alone, several in brackets.
std::string values_text(const hdf_utils::attribute &a)
{
    if (const auto *text = std::get_if<std::string>(&a.value))
        return quoted_text(*text);
    std::string out;
    std::visit(
        [&](const auto &v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (!std::is_same_v<V, std::string>) {
                using T = typename V::value_type;
                for (std::size_t i = 0; i < v.size(); ++i)
                    out += (i ? ", " : "") + exact_text(static_cast<T>(v[i]));
            }
        },
        a.value);
    return a.count == 1 ? out : "[" + out + "]";
}

bool has_values(const hdf_utils::attribute &a)
{
    // The empty callback makes the dispatch a plain test of whether the type code is one it knows.
    return a.count > 0 && hdf_utils::visit_element(a.number_type, [](auto) {});
}

} // namespace

std::string summary_line(const hdf_utils::dataset_info &info)
{
    // "%4s%-22s%10s [%s]\n" written in place: one line per dataset of a
    // file that may hold thousands.
    auto pad_to = [](std::string &out, std::size_t width, std::size_t used) {
        if (used < width)
            out.append(width - used, ' ');
    };
    const std::string type = hdf_utils::type_name(info.number_type);
    const std::string name = column_name(info.name.c_str());
    const std::size_t name_len = name.size(), type_len = std::strlen(type.c_str());
    std::string line;
    line.reserve(40 + name_len + 12 * info.dims.size());
    line.append(4, ' ');
    line += name;
    pad_to(line, name_width, name_len);
    pad_to(line, 10, type_len);
    line.append(type.c_str(), type_len);
    line += " [";
    for (std::size_t i = 0; i < info.dims.size(); ++i) {
        if (i)
            line += ',';
        line += std::to_string(info.dims[i]);
    }
    line += "]\n";
    return line;
}

std::size_t name_column(const std::vector<hdf_utils::attribute> &attrs)
{
    std::size_t width = name_width;
    for (const auto &a : attrs)
        width = std::max(width, column_name(a.name).size());
    return width;
}

std::string attribute_line(const hdf_utils::attribute &a, std::size_t width)
{
    if (!has_values(a))
        return {};
    const std::string name = column_name(a.name);
    std::string line;
    line.reserve(8 + std::max(width, name.size()) + 2 + 24);
    line.append(8, ' ');
    line += name;
    if (name.size() < width)
        line.append(width - name.size(), ' ');
    line += "  ";
    append_type_and_count(line, hdf_utils::type_name(a.number_type), a.count);
    // One value follows the count; a single char8 byte unquoted.
    if (a.count == 1) {
        const auto *text = std::get_if<std::string>(&a.value);
        line += " = " + (text ? bytes_text(*text) : values_text(a)); // a NUL shows as \\0
    }
    return line + "\n";
}

std::string values_line(const hdf_utils::attribute &a, std::size_t width)
{
    return padded(column_name(a.name), width) + " = " + (has_values(a) ? values_text(a) : "") + "\n";
}

nlohmann::json values_json(int32 number_type, const void *data, int32 count)
{
    // Only the types the C++ layer's dispatch knows have values to show.
    if (!hdf_utils::visit_element(number_type, [](auto) {}))
        return nullptr;
    return json_of(hdf_utils::detail::decode(number_type, data, count));
}

nlohmann::json attribute_json(const hdf_utils::attribute &a)
{
    // The value keeps its array form even when count is 1; field_json in the Vdata command is what
    // unwraps single numbers.
    return {{"name", utf8_escaped(a.name)}, {"index", a.index},
            {"type", hdf_utils::type_name(a.number_type)}, {"type_code", a.number_type},
            {"count", a.count}, {"value", json_of(a.value)}};
}

} // namespace hdfutil
