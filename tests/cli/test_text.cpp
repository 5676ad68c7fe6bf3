// The tool's text forms on their own, without a file: the escapes that
// must read back to the stored bytes, and lines that no HDF4 file can make
// the tool print (an attribute without values: HDF4 writes none).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text.h"

namespace {

// The reading that utf8_escaped and bytes_text promise: \\ is one
// backslash, \xNN the byte NN, \0 a NUL (bytes_text only), any other
// backslash itself.
std::string unescaped(const std::string &text, bool nul_escape)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
        } else if (text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (text[i + 1] == 'x' && i + 3 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else if (nul_escape && text[i + 1] == '0') {
            out += '\0';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(HdfutilText, EscapesReadBackToTheStoredBytes)
{
    // The names of two files that an escape without the backslash rule
    // would give one text.
    EXPECT_EQ(hdfutil::utf8_escaped("a\xff.hdf"), "a\\xFF.hdf");
    EXPECT_EQ(hdfutil::utf8_escaped("a\\xFF.hdf"), "a\\\\xFF.hdf");
    EXPECT_EQ(hdfutil::utf8_escaped("dir\\name"), "dir\\name") << "a backslash that starts no escape stays one";
    EXPECT_EQ(hdfutil::utf8_escaped("a\\\xff"), "a\\\\\\xFF");
    EXPECT_EQ(hdfutil::bytes_text(std::string("\\0\\\0", 4)), "\\\\0\\\\\\0");

    // Every string over the characters that take part in an escape.
    const std::string alphabet = std::string("\\x0F9a\xff\xc3\xa9\n\x1b", 11) + std::string(1, '\0');
    std::mt19937 random(7);
    for (int n = 0; n < 20000; ++n) {
        std::string s;
        for (std::size_t len = random() % 9; len > 0; --len)
            s += alphabet[random() % alphabet.size()];
        const std::string json = hdfutil::utf8_escaped(s), text = hdfutil::bytes_text(s);
        ASSERT_TRUE(hdfutil::valid_utf8(json)) << json;
        ASSERT_EQ(unescaped(json, false), s) << json;
        ASSERT_EQ(unescaped(text, true), s) << text;
        ASSERT_EQ(text.find_first_of(std::string("\n\x1b\0", 3)), std::string::npos) << text;
    }
}

TEST(HdfutilText, AnAttributeWithoutValuesStillEndsItsLine)
{
    hdf_utils::attribute a;
    a.name = "empty";
    a.number_type = DFNT_INT16;
    a.count = 0;
    a.value = std::vector<int16>{};
    EXPECT_EQ(hdfutil::values_line(a), "empty                  = \n");
    EXPECT_EQ(hdfutil::values_line(a, 25), "empty                     = \n");
    // The summary line shows it as the library's printer does: not at all.
    EXPECT_EQ(hdfutil::attribute_line(a), "");
}

} // namespace
