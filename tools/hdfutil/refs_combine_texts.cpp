// The texts of the manifests refs --combine reads, and the files' times
// from their inventory metadata (refs_combine_parts.h).
#include "refs_combine_parts.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

#include <hdf_utils/odl.hpp>
#include <nlohmann/json.hpp>

namespace hdfutil {

namespace hu = hdf_utils;
using nlohmann::json;

// The members of a JSON object's text, each value as its raw text. The
// attribute texts of a manifest hold NaN and Infinity as bare words, which
// no strict parser takes: values are compared and written back as text.
members members_of(const std::string &text)
{
    members out;
    std::size_t i = text.find('{');
    if (i == std::string::npos)
        throw std::runtime_error("an attribute text is not a JSON object");
    auto skip_blanks = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    };
    auto string_end = [&](std::size_t at) { // at: the opening quote
        for (++at; at < text.size(); ++at) {
            if (text[at] == '\\')
                ++at;
            else if (text[at] == '"')
                return at + 1;
        }
        throw std::runtime_error("an attribute text ends inside a string");
    };
    ++i;
    while (true) {
        skip_blanks();
        if (i >= text.size() || text[i] == '}')
            return out;
        if (text[i] == ',') {
            ++i;
            continue;
        }
        const std::size_t name_end = string_end(i);
        std::string name = json::parse(text.substr(i, name_end - i)).get<std::string>();
        i = text.find(':', name_end);
        if (i == std::string::npos)
            throw std::runtime_error("an attribute text has a name without a value");
        ++i;
        skip_blanks();
        const std::size_t from = i;
        int depth = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                i = string_end(i);
                continue;
            }
            if (c == '[' || c == '{')
                ++depth;
            else if (c == ']' || c == '}') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == ',' && depth == 0)
                break;
            ++i;
        }
        std::string value = text.substr(from, i - from);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.pop_back();
        out.emplace_back(std::move(name), std::move(value));
    }
}

// The items of a raw list value ("[a,b]"), or the value itself.
std::vector<std::string> items_of(const std::string &raw)
{
    if (raw.size() < 2 || raw[0] != '[' || raw.back() != ']')
        return {raw};
    std::vector<std::string> out;
    int depth = 0;
    bool in_string = false;
    std::size_t start = 1;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if ((c == ',' && depth == 0) || i + 1 == raw.size()) {
            if (i > start)
                out.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// A raw value as a number, when it is one alone.
std::optional<double> number_of(const std::string &raw)
{
    if (raw == "NaN")
        return std::nan("");
    if (raw == "Infinity")
        return HUGE_VAL;
    if (raw == "-Infinity")
        return -HUGE_VAL;
    if (raw.empty() || !(raw[0] == '-' || (raw[0] >= '0' && raw[0] <= '9')))
        return std::nullopt;
    char *end = nullptr;
    const double v = std::strtod(raw.c_str(), &end);
    if (end != raw.c_str() + raw.size())
        return std::nullopt;
    return v;
}

bool integral_text(const std::string &raw) { return raw.find_first_of(".eEIN") == std::string::npos; }

// A raw value as text: a string's own characters, anything else as written.
std::string text_of(const std::string &raw)
{
    if (!raw.empty() && raw[0] == '"')
        return json::parse(raw).get<std::string>();
    return raw;
}


// Seconds of a UTC date and time since 1970-01-01, in microseconds:
// "YYYY-MM-DD" or "YYYY-DDD", and "hh:mm:ss[.ffffff][Z]".
std::optional<std::int64_t> instant_of(const std::string &date, const std::string &time)
{
    int y = 0, m = 0, d = 0, doy = 0, hh = 0, mm = 0;
    double ss = 0;
    int n = 0;
    std::int64_t days;
    auto civil = [](std::int64_t yr, unsigned mo, unsigned dy) { // days since 1970-01-01
        yr -= mo <= 2;
        const std::int64_t era = (yr >= 0 ? yr : yr - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(yr - era * 400);
        const unsigned doy_ = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + dy - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy_;
        return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
    };
    if (std::sscanf(date.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &n) == 3 && n == static_cast<int>(date.size()) &&
        m >= 1 && m <= 12 && d >= 1 && d <= 31)
        days = civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    else if (std::sscanf(date.c_str(), "%4d-%3d%n", &y, &doy, &n) == 2 && n == static_cast<int>(date.size()) &&
             doy >= 1 && doy <= 366)
        days = civil(y, 1, 1) + doy - 1;
    else
        return std::nullopt;
    std::string t = time;
    if (!t.empty() && (t.back() == 'Z' || t.back() == 'z'))
        t.pop_back();
    n = 0;
    if (!t.empty() && !(std::sscanf(t.c_str(), "%2d:%2d:%lf%n", &hh, &mm, &ss, &n) == 3 &&
                        n == static_cast<int>(t.size()) && hh < 24 && mm < 60 && ss >= 0 && ss < 61))
        return std::nullopt;
    return (days * 86400 + hh * 3600 + mm * 60) * 1000000 + std::llround(ss * 1e6);
}

// A file's time from its inventory metadata (RANGEBEGINNINGDATE and
// RANGEBEGINNINGTIME of HDF-EOS's core metadata, whole or in parts .0, .1, ...).
std::optional<std::int64_t> granule_time(const members &root)
{
    for (const char *inventory : {"coremetadata", "CoreMetadata"}) {
        std::string text;
        for (const auto &[name, raw] : root)
            if (name == inventory)
                text = text_of(raw);
        for (int part = 0;; ++part) {
            const std::string want = std::string(inventory) + "." + std::to_string(part);
            bool found = false;
            for (const auto &[name, raw] : root)
                if (name == want) {
                    text += text_of(raw);
                    found = true;
                }
            if (!found)
                break;
        }
        if (text.empty())
            continue;
        const auto date = hu::odl_value(text, "RANGEBEGINNINGDATE");
        if (!date)
            continue;
        return instant_of(*date, hu::odl_value(text, "RANGEBEGINNINGTIME").value_or(""));
    }
    return std::nullopt;
}

} // namespace hdfutil
