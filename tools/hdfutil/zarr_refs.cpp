// The texts of a reference manifest: JSON values, Zarr's names for types
// and fill values, inline chunks never written, the manifest's entries.
#include "zarr_refs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <variant>
#include <zlib.h>

#include <hdf_utils/types.hpp>

#include "text.h"

namespace hdfutil {

namespace {

template <class T> std::string scalar_json(T v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return float_json(static_cast<double>(v));
    } else {
        char text[32];
        auto [end, ec] = std::to_chars(text, text + sizeof text, v);
        return std::string(text, ec == std::errc() ? end : text);
    }
}

} // namespace

std::string quoted_json(const std::string &utf8) { return json(utf8).dump(); }

std::string float_json(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "Infinity" : "-Infinity";
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    std::string s(text, ec == std::errc() ? end : text);
    if (s.find_first_of(".en") == std::string::npos)
        s += ".0";
    return s;
}

std::string value_json(const hu::attribute_value &value)
{
    if (const auto *text = std::get_if<std::string>(&value))
        return text_json(without_nul_padding(*text)).dump();
    std::string out;
    std::visit(
        [&](const auto &v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (!std::is_same_v<V, std::string>) {
                if (v.size() == 1) {
                    out = scalar_json(v[0]);
                    return;
                }
                out = "[";
                for (std::size_t i = 0; i < v.size(); ++i)
                    out += (i ? "," : "") + scalar_json(v[i]);
                out += "]";
            }
        },
        value);
    return out;
}

// One object's attributes in order; a name given twice keeps the later

void attribute_list::add(const std::string &name, const std::string &value_json)
{
    for (auto &[n, v] : items_)
        if (n == name) {
            n = "hdf4_" + n;
            break;
        }
    items_.emplace_back(name, value_json);
}

std::string attribute_list::text() const
{
    std::string out = "{";
    for (std::size_t i = 0; i < items_.size(); ++i)
        out += (i ? "," : "") + quoted_json(utf8_escaped(items_[i].first)) + ":" + items_[i].second;
    return out + "}";
}

bool is_utf8(const std::string &s) { return valid_utf8(s); }

bool usable_key(const std::string &name)
{
    for (const char *reserved : {"", ".", "..", ".zarray", ".zattrs", ".zgroup", ".zmetadata"})
        if (name == reserved)
            return false;
    if (!is_utf8(name))
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    return true;
}


std::string zarr_dtype(int32 number_type)
{
    std::string kind;
    hu::visit_element(number_type, [&](auto e) {
        using T = typename decltype(e)::type;
        if constexpr (std::is_same_v<T, char>)
            kind = "S";
        else if constexpr (std::is_floating_point_v<T>)
            kind = "f";
        else if constexpr (std::is_signed_v<T>)
            kind = "i";
        else
            kind = "u";
    });
    const hu::byte_order order = hu::stored_byte_order(number_type);
    const char *mark = order == hu::byte_order::big ? ">" : order == hu::byte_order::little ? "<" : "|";
    return mark + kind + std::to_string(hdf_sizeof(hu::detail::base_type(number_type)));
}

// A fill value as Zarr's .zarray has it: a number; "NaN" or "Infinity" as

json zarr_fill(const hu::attribute_value &v)
{
    if (const auto *text = std::get_if<std::string>(&v))
        return base64(text->empty() ? std::string(1, '\0') : text->substr(0, 1));
    json out = nullptr;
    std::visit(
        [&](const auto &x) {
            using V = std::decay_t<decltype(x)>;
            if constexpr (!std::is_same_v<V, std::string>) {
                if (x.empty())
                    return;
                using T = typename V::value_type;
                if constexpr (std::is_floating_point_v<T>) {
                    if (std::isnan(x[0]))
                        out = "NaN";
                    else if (std::isinf(x[0]))
                        out = x[0] > 0 ? "Infinity" : "-Infinity";
                    else
                        out = static_cast<double>(x[0]);
                } else {
                    out = x[0];
                }
            }
        },
        v);
    return out;
}

std::string stored_bytes_of(const hu::attribute_value &v, int32 number_type)
{
    std::string bytes;
    std::visit(
        [&](const auto &x) {
            using V = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<V, std::string>) {
                bytes = x.substr(0, 1);
            } else if (!x.empty()) {
                bytes.assign(reinterpret_cast<const char *>(x.data()), sizeof x[0]);
            }
        },
        v);
    const std::uint16_t probe = 1;
    const bool host_little = *reinterpret_cast<const unsigned char *>(&probe) == 1;
    if ((hu::stored_byte_order(number_type) == hu::byte_order::big) == host_little)
        std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// zlib deflates the pattern a piece at a time and the bytes of the second
// piece's block are repeated: every piece after the first meets the same
// history (the pattern, aligned on the unit), so that block decodes to the
// same bytes wherever it stands. For a chunk of 16 MiB this takes 0.4 to
// 0.6 ms for a stream of 21 to 29 KB, where zlib deflating the whole chunk
// takes 20 ms at level 1 and 45 ms at level 9, and Z_RLE, as slow, leaves a
// unit whose bytes differ (int16's default fill) uncompressed
// (bench/bench_fill_deflate.cpp).
std::string deflated_repeats(const std::string &unit, std::int64_t total)
{
    constexpr std::size_t piece_bytes = 64u << 10; // a multiple of every unit size
    std::string piece = unit.empty() ? std::string(1, '\0') : unit;
    while (piece.size() < piece_bytes)
        piece += piece;
    piece.resize(piece_bytes);
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) // raw: header and sum are ours
        throw std::bad_alloc();
    std::string out("\x78\xda", 2); // deflate, 32 KiB window, level 9
    auto deflate_piece = [&](std::size_t n, int flush) {
        std::string block;
        unsigned char buf[16384];
        z.next_in = reinterpret_cast<Bytef *>(piece.data());
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            block.append(reinterpret_cast<const char *>(buf), sizeof buf - z.avail_out);
        } while (z.avail_out == 0 || z.avail_in > 0);
        return block;
    };
    const std::int64_t whole = total / static_cast<std::int64_t>(piece_bytes);
    const auto rest = static_cast<std::size_t>(total % static_cast<std::int64_t>(piece_bytes));
    if (whole > 0)
        out += deflate_piece(piece_bytes, Z_SYNC_FLUSH); // ends on a byte boundary
    if (whole > 1) {
        const std::string again = deflate_piece(piece_bytes, Z_SYNC_FLUSH);
        for (std::int64_t i = 1; i < whole; ++i)
            out += again;
    }
    out += deflate_piece(rest, Z_FINISH);
    deflateEnd(&z);
    auto adler_of = [&](std::size_t n) { return adler32(1, reinterpret_cast<const Bytef *>(piece.data()), static_cast<uInt>(n)); };
    const uLong piece_sum = adler_of(piece_bytes);
    uLong sum = 1;
    for (std::int64_t i = 0; i < whole; ++i)
        sum = adler32_combine(sum, piece_sum, static_cast<z_off_t>(piece_bytes));
    sum = adler32_combine(sum, adler_of(rest), static_cast<z_off_t>(rest));
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(sum >> shift & 0xFF);
    return out;
}

void manifest::entry(const std::string &key, const std::string &value)
{
    const std::string text = (refs_.empty() ? "" : ",") + quoted_json(key) + ":" + value;
    if (size() + static_cast<std::int64_t>(text.size()) > ceiling_)
        throw manifest_full("the manifest would pass " + std::to_string(ceiling_) + " bytes");
    refs_ += text;
}

} // namespace hdfutil
