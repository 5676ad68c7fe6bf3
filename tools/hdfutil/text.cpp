#include "text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace hdfutil {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The four characters \xNN (upper-case hex) for a byte.
std::string hex_byte(unsigned char c)
{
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
    unsigned char lo = 0x80, hi = 0xBF;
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
    if (i + len > s.size())
        return 0;
    if (at(i + 1) < lo || at(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return len;
}

} // namespace

std::string utf8_escaped(const std::string &bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) {
            out += hex_byte(static_cast<unsigned char>(bytes[i]));
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

std::string shown_name(const std::string &name)
{
    bool plain = !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        return is_control(static_cast<unsigned char>(c)) || c == '"' || c == '\\';
    });
    if (plain)
        return name;
    std::string out = "\"";
    for (char c : name) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            out += is_control(static_cast<unsigned char>(c)) ? hex_byte(static_cast<unsigned char>(c))
                                                             : std::string(1, c);
        }
    }
    return out + "\"";
}

std::string one_line(const std::string &message)
{
    std::string out;
    for (char c : message)
        out += is_control(static_cast<unsigned char>(c)) ? hex_byte(static_cast<unsigned char>(c))
                                                         : std::string(1, c);
    return out;
}

std::string without_nul_padding(const std::string &bytes)
{
    std::size_t end = bytes.find_last_not_of('\0');
    return end == std::string::npos ? std::string() : bytes.substr(0, end + 1);
}

namespace {

// Numbers as JSON numbers, text with its padding dropped and invalid UTF-8
// escaped.
nlohmann::json json_of(const hdf_utils::attribute_value &value)
{
    return std::visit(
        [](const auto &v) -> nlohmann::json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>)
                return utf8_escaped(without_nul_padding(v));
            else
                return v;
        },
        value);
}

} // namespace

nlohmann::json values_json(int32 number_type, const void *data, int32 count)
{
    // Only the types the C++ layer's dispatch knows have values to show.
    if (!hdf_utils::visit_element(number_type, [](auto) {}))
        return nullptr;
    return json_of(hdf_utils::detail::decode(number_type, data, count));
}

nlohmann::json attribute_json(const hdf_utils::attribute &a)
{
    return {{"name", utf8_escaped(a.name)}, {"index", a.index},
            {"type", hdf_utils::type_name(a.number_type)}, {"type_code", a.number_type},
            {"count", a.count}, {"value", json_of(a.value)}};
}

} // namespace hdfutil
