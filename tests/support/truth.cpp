/*
 * Pairs sample files with the JSON truth beside them and brings data and text into comparable
 * form. Paths from truth_samples suit truth_of, as both append the same suffix. Digests become hex
 * text, while the two text decoders return raw bytes in a std::string.
 */
#include "truth.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include <openssl/evp.h>

#include "support.h"

namespace support {

std::vector<std::string> truth_samples()
{
    std::vector<std::string> out;
    const std::string dir = sample_dir();
    if (dir.empty())
        return out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string p = e.path().string();
        if (e.is_regular_file() && std::filesystem::exists(p + ".truth.json"))
            out.push_back(p);
    }
    // Directory iteration has no specified order, so sorting keeps the list stable between runs.
    std::sort(out.begin(), out.end());
    return out;
}

nlohmann::json truth_of(const std::string &path)
{
    std::ifstream in(path + ".truth.json");
    return nlohmann::json::parse(in);
}

std::string sha256_hex(const void *data, std::size_t n)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data, n, md, &len, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < len; ++i) {
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

std::string latin1_bytes(const std::string &utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        // The bound makes sure both hex digits are present; a shorter tail is taken as plain
        // characters.
        if (c == '\\' && i + 3 < utf8.size() && utf8[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(utf8.substr(i + 2, 2), nullptr, 16));
            i += 4;
            continue;
        }
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask strips the length bits of the lead byte: C3 A9 gives 3, then 3 << 6 | 0x29 =
        // 0xE9, one output byte.
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (utf8[i + k] & 0x3F);
        if (cp < 256)
            out += static_cast<char>(cp);
        else // beyond Latin-1: compare the original UTF-8 bytes
            out.append(utf8, i, len);
        i += len;
    }
    return out;
}

std::string stored_bytes(const nlohmann::json &value)
{
    if (!value.is_object())
        return value.get<std::string>();
    const std::string hex = value.at("hex");
    std::string out;
    // Two digits make a byte; a lone last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace support
