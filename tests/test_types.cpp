// Number-type table and value text.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hdf_utils.h"
#include "support.h"

namespace {

// Checks two lookups, from a number-type code to its element size and to its name, and the
// function that turns one element of a raw buffer into text. Tables hold the expected results, and
// loops over whole ranges of codes and powers of ten cover what the tables can't list. The lookups
// and the formatter accept different codes: 0x1005 has size 4 but the name "unknown" and no text
// form. The text tests hold each returned buffer in an owning pointer, and most also capture the
// output streams, since an empty text alone doesn't tell an unsupported code from null data or a
// zero character. The constant here is the size of the text buffer, 39 characters and the
// terminator.
constexpr std::size_t text_size = 40;

// The formatter's result must be released with free, so the default deleter of unique_ptr, which
// uses delete, would not match it.
struct text_deleter {
    void operator()(char *p) const { std::free(p); }
};
using text_ptr = std::unique_ptr<char, text_deleter>;

using support::bytes_of;

// ---- hdf_sizeof / hdf_typename -------------------------------------------

struct type_case {
    int32 code;
    // Expected size in bytes of one element; 0 means that the size lookup doesn't know the code.
    int32 size;
    const char *name; // nullptr: the lookup gives null
};

// The name lookup has two ways to say no: null for a gap inside 0..27, "unknown" for a code
// outside it. Flagged codes add 0x1000 or 0x4000 to a base code, so 0x1005 is the float32 code 5
// with a flag. The last entry, -4091, is -0x1000 + 5: its low bits look like float32, yet the
// negative code must not be taken for one.
const type_case type_cases[] = {
    {DFNT_UCHAR8, 1, "uchar8"},   {DFNT_CHAR8, 1, "char8"},     {DFNT_FLOAT32, 4, "float32"},
    {DFNT_FLOAT64, 8, "float64"}, {DFNT_INT8, 1, "int8"},       {DFNT_UINT8, 1, "uint8"},
    {DFNT_INT16, 2, "int16"},     {DFNT_UINT16, 2, "uint16"},   {DFNT_INT32, 4, "int32"},
    {DFNT_UINT32, 4, "uint32"},   {DFNT_INT64, 8, "int64"},     {DFNT_UINT64, 8, "uint64"},
    // Flagged numeric codes have sizes but no names.
    {0x1005, 4, "unknown"},       {0x1006, 8, "unknown"},       {0x1014, 1, "unknown"},
    {0x101B, 8, "unknown"},       {0x4005, 4, "unknown"},       {0x4016, 2, "unknown"},
    {0x401B, 8, "unknown"},
    // Flagged character codes are not known at all.
    {0x1003, 0, "unknown"},       {0x1004, 0, "unknown"},       {0x4003, 0, "unknown"},
    {0x4004, 0, "unknown"},
    // Both flags, or any other bit, make a code unknown to the size lookup.
    {0x5005, 0, "unknown"},       {0x501B, 0, "unknown"},       {0x2005, 0, "unknown"},
    {0x9005, 0, "unknown"},
    // Codes inside 0..27 that name no element type.
    {0, 0, nullptr},              {1, 0, nullptr},              {2, 0, nullptr},
    {7, 0, nullptr},              {10, 0, nullptr},             {19, 0, nullptr},
    // Outside 0..27.
    {28, 0, "unknown"},           {-1, 0, "unknown"},           {INT32_MIN, 0, "unknown"},
    {INT32_MAX, 0, "unknown"},    {-4091, 0, "unknown"},
};

TEST(NumberTypes, SizeAndNameOfEveryCode)
{
    for (const type_case &c : type_cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        EXPECT_EQ(hdf_sizeof(c.code), c.size);
        const char *name = hdf_typename(c.code);
        // Null and "unknown" are different answers, so a null expectation is compared as a
        // pointer. In the other case a null result ends the test at once, before the string
        // comparison could read through it.
        if (c.name == nullptr)
            EXPECT_EQ(name, nullptr);
        else
            ASSERT_NE(name, nullptr) << "expected " << c.name;
        if (c.name != nullptr && name != nullptr)
            EXPECT_STREQ(name, c.name);
    }
}

TEST(NumberTypes, SizeLookupKnowsExactlyThirtyTwoCodes)
{
    // The total is the 12 plain codes plus the 10 numeric ones under each of two flags: 12 + 2 *
    // 10 = 32. The range reaches past 0x4000 and 0x5000 on both sides of zero, so a wrongly
    // accepted code within it raises the count even if the table above doesn't list it.
    int known = 0;
    for (int32 code = -0x10000; code <= 0x10000; ++code)
        known += hdf_sizeof(code) != 0;
    EXPECT_EQ(known, 32);
}

// HDF4 4.2.15's DFKNTsize knows no 64-bit integers (it gives -1 for 26 and
// 27), and it does size the flagged character codes: the two lookups agree
// only where both know the code.
TEST(NumberTypes, SizesAgreeWithHdf4WhereBothKnowTheCode)
{
    // Both conditions are needed: the first drops flagged character codes such as 0x1003, the
    // second drops codes for which the library returns a failure value instead of a size.
    for (const type_case &c : type_cases)
        if (c.size != 0 && DFKNTsize(c.code) > 0)
            EXPECT_EQ(hdf_sizeof(c.code), DFKNTsize(c.code)) << "code " << c.code;
}

// ---- fmt_hdf_val ---------------------------------------------------------

struct value_case {
    const char *label;
    std::vector<unsigned char> data;
    // Counts elements, not bytes: index 2 of an int16 buffer starts at byte offset 4.
    int32 index;
    int32 type;
    const char *text;
};

// Floats switch form by length, not by magnitude alone. 1e31 has 31 digits, so with the point and
// six decimals it takes 38 characters and stays in "%f" form; 1e32 would take 40 and turns to
// exponent form. Changing the buffer size or the precision moves that boundary and the expected
// texts around it.
const value_case value_cases[] = {
    {"uchar8 0xff", {0xff}, 0, DFNT_UCHAR8, "255"},
    {"char8 letter", {'Q'}, 0, DFNT_CHAR8, "Q"},
    {"char8 zero byte", {0}, 0, DFNT_CHAR8, ""},
    {"char8 high byte", {0xe9}, 0, DFNT_CHAR8, "\xe9"},
    {"int8 0xff", {0xff}, 0, DFNT_INT8, "-1"},
    {"int8 min", {0x80}, 0, DFNT_INT8, "-128"},
    {"uint8 0xff", {0xff}, 0, DFNT_UINT8, "255"},
    {"int16 index 2 reads bytes 5 and 6", bytes_of<int16_t>({1, 2, -300, 4}), 2, DFNT_INT16, "-300"},
    {"int16 min", bytes_of<int16_t>({INT16_MIN}), 0, DFNT_INT16, "-32768"},
    {"uint16 max", bytes_of<uint16_t>({65535}), 0, DFNT_UINT16, "65535"},
    {"int32 all bits", bytes_of<uint32_t>({0xffffffffu}), 0, DFNT_INT32, "-1"},
    {"uint32 all bits", bytes_of<uint32_t>({0xffffffffu}), 0, DFNT_UINT32, "4294967295"},
    {"int32 min", bytes_of<int32_t>({INT32_MIN}), 0, DFNT_INT32, "-2147483648"},
    {"int64 min", bytes_of<int64_t>({INT64_MIN}), 0, DFNT_INT64, "-9223372036854775808"},
    {"uint64 max", bytes_of<uint64_t>({UINT64_MAX}), 0, DFNT_UINT64, "18446744073709551615"},
    {"int64 index 1", bytes_of<int64_t>({5, -42}), 1, DFNT_INT64, "-42"},
    {"float32 1.5", bytes_of<float>({1.5f}), 0, DFNT_FLOAT32, "1.500000"},
    {"float32 widened", bytes_of<float>({0.1f}), 0, DFNT_FLOAT32, "0.100000"},
    {"float32 index 1", bytes_of<float>({0.0f, -2.25f}), 1, DFNT_FLOAT32, "-2.250000"},
    {"float64 small", bytes_of<double>({-0.0000004}), 0, DFNT_FLOAT64, "-0.000000"},
    {"float64 1e31 fits", bytes_of<double>({1e31}), 0, DFNT_FLOAT64, "9999999999999999635896294965248.000000"},
    // 2^105 has 32 digits: "%f" gives exactly 39 characters.
    {"float64 2^105 fits", bytes_of<double>({std::ldexp(1.0, 105)}), 0, DFNT_FLOAT64,
     "40564819207303340847894502572032.000000"},
    // The same magnitude negative needs 40: exponent form.
    {"float64 -2^105", bytes_of<double>({-std::ldexp(1.0, 105)}), 0, DFNT_FLOAT64, "-4.056482e+31"},
    {"float64 1e32", bytes_of<double>({1e32}), 0, DFNT_FLOAT64, "1.000000e+32"},
    {"float64 max", bytes_of<double>({DBL_MAX}), 0, DFNT_FLOAT64, "1.797693e+308"},
    {"float64 lowest", bytes_of<double>({-DBL_MAX}), 0, DFNT_FLOAT64, "-1.797693e+308"},
    {"float32 max", bytes_of<float>({FLT_MAX}), 0, DFNT_FLOAT32, "3.402823e+38"},
    {"float32 lowest", bytes_of<float>({-FLT_MAX}), 0, DFNT_FLOAT32, "-3.402823e+38"},
    {"float64 infinity", bytes_of<double>({std::numeric_limits<double>::infinity()}), 0, DFNT_FLOAT64, "inf"},
    {"float32 -infinity", bytes_of<float>({-std::numeric_limits<float>::infinity()}), 0, DFNT_FLOAT32, "-inf"},
};

TEST(ValueText, EachCodeFormatsAsItsTableSays)
{
    for (const value_case &c : value_cases) {
        SCOPED_TRACE(c.label);
        text_ptr text;
        // The pointer lives outside the lambda so that the text outlasts the capture. Both streams
        // must stay empty, which is what sets the zero character's empty text apart from a
        // rejected code.
        support::output o = support::capture([&] { text.reset(fmt_hdf_val(c.data.data(), c.index, c.type)); });
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text.get(), c.text);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        // The rest of the 40 bytes stays zero: nothing beyond the text.
        for (std::size_t i = std::strlen(text.get()); i < text_size; ++i)
            ASSERT_EQ(text.get()[i], '\0') << "byte " << i;
    }
}

TEST(ValueText, LongFloatsNeverExceedTheBuffer)
{
    // Every power of ten, both signs: the text is a whole number in one of
    // the two forms and within 39 characters.
    for (int e = -300; e <= 308; ++e) {
        for (double sign : {1.0, -1.0}) {
            const double v = sign * std::pow(10.0, e);
            text_ptr text(fmt_hdf_val(&v, 0, DFNT_FLOAT64));
            ASSERT_NE(text, nullptr);
            // The bounded length keeps the check inside the buffer: a text without a terminator
            // gives 40 and fails the next line rather than being read past its end.
            const std::size_t len = strnlen(text.get(), text_size);
            ASSERT_LT(len, text_size) << v;
            char *end = nullptr;
            // The two forms lose precision differently, hence two tolerances below. Exponent form
            // keeps seven significant digits, so the ratio is compared. "%f" keeps six decimals,
            // so 1e-300 prints as 0.000000 and reads back as 0, where a ratio would fail but an
            // absolute 1e-6 holds; the small relative term allows for rounding in large values.
            const double back = std::strtod(text.get(), &end);
            EXPECT_EQ(*end, '\0') << text.get();
            if (std::strchr(text.get(), 'e') != nullptr)
                EXPECT_NEAR(back / v, 1.0, 1e-6) << text.get();
            else
                EXPECT_NEAR(back, v, 1e-6 + std::fabs(v) * 1e-15) << text.get();
        }
    }
}

TEST(ValueText, UnsupportedCodesGiveEmptyTextAndMessage)
{
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Having a size is not enough to be formatted: 0x1005, 0x4005 and 0x401B are all sized by the
    // lookup, yet are refused here.
    for (int32 code : {0, 1, 2, 7, 19, 28, -1, INT32_MIN, 0x1005, 0x1003, 0x4005, 0x401B, 0x5005}) {
        SCOPED_TRACE("code " + std::to_string(code));
        text_ptr text;
        support::output o = support::capture([&] { text.reset(fmt_hdf_val(data, 0, code)); });
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text.get(), "");
        // The code is printed in signed decimal, so 0x1005 appears as 4101. The caller still
        // receives a buffer to free, not null.
        EXPECT_EQ(o.err, "Unknown type code: " + std::to_string(code) + "\n");
        EXPECT_EQ(o.out, "");
    }
}

TEST(ValueText, NullDataGivesEmptyTextSilently)
{
    // Null data is handled ahead of the type: 4101, 99 and -1 stay silent here, though an
    // unsupported code with real data prints a message. The index of 3 shows that no element is
    // fetched from the null pointer.
    for (int32 code : {DFNT_INT32, DFNT_CHAR8, DFNT_FLOAT64, 4101, 99, -1}) {
        SCOPED_TRACE("code " + std::to_string(code));
        text_ptr text;
        support::output o = support::capture([&] { text.reset(fmt_hdf_val(nullptr, 3, code)); });
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text.get(), "");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, "");
    }
}

TEST(ValueText, EveryCallReturnsItsOwnBuffer)
{
    const int16_t v = 12;
    text_ptr a(fmt_hdf_val(&v, 0, DFNT_INT16));
    text_ptr b(fmt_hdf_val(&v, 0, DFNT_INT16));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both buffers are still owned at this point, so different addresses can't come from one block
    // freed and handed out again. Writing to the first and rereading the second then confirms that
    // they share no storage.
    EXPECT_NE(a.get(), b.get());
    a.get()[0] = 'x';
    EXPECT_STREQ(b.get(), "12");
}

} // namespace
