// Values as hdfutil shows them: byte-order-flagged number types named and
// read, floats as the shortest text that reads back the same, every stored
// char8 byte visible, quoted metadata text as stored. The fixture is
// written here with raw HDF4 calls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "run.h"
#include "support.h"

using nlohmann::json;

namespace {

using clitest::lines;

// A run that must succeed with nothing on standard error.
std::string clean_out(const std::vector<std::string> &args)
{
    // Non-fatal checks, since the function returns a value; the output is handed back even from a
    // failed run, and the caller's comparison then fails as well.
    clitest::run_result r = clitest::hdfutil(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << args[0];
    return r.out;
}

// Creates one dataset, writes all of it and attaches the attributes in list order, which the tests
// rely on when they index output lines. It returns void so that ASSERT can be used; a fatal
// failure leaves only this helper, not the caller.
void sds(int32 sd, const char *name, int32 type, std::vector<int32> dims, const void *values,
         std::vector<std::pair<const char *, std::pair<int32, std::string>>> attrs = {})
{
    int32 sds = SDcreate(sd, name, type, static_cast<int32>(dims.size()), dims.data());
    ASSERT_NE(sds, FAIL) << name;
    std::vector<int32> start(dims.size(), 0);
    ASSERT_EQ(SDwritedata(sds, start.data(), nullptr, dims.data(), const_cast<void *>(values)), 0) << name;
    for (const auto &[att, typed] : attrs) {
        // The attribute's element count is its byte length divided by the size of its number type:
        // two int32 values are 8 bytes, and 8 / 4 gives a count of 2.
        const int32 size = DFKNTsize(typed.first);
        ASSERT_EQ(SDsetattr(sds, att, typed.first, static_cast<int32>(typed.second.size()) / size,
                            typed.second.data()),
                  0)
            << att;
    }
    SDendaccess(sds);
}

// Packs values into the type-and-bytes pair that sds takes. T must be as wide as the HDF4 number
// type, or the count worked out there is wrong. A std::string can hold the bytes because it keeps
// zeros inside its length.
template <class T> std::pair<int32, std::string> typed(int32 type, std::vector<T> v)
{
    return {type, std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T))};
}

// One file for most tests here. Datasets and attributes are checked by their position in the
// output, so additions in the middle move the expected lines.
struct values_file {
    support::temp_dir dir;
    std::string path = dir.file("values.hdf");
    values_file()
    {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        const int8 le8[3] = {-1, 0, 127};
        const float32 le32[2] = {0.0045366883f, FLT_MIN};
        const int16 n16[2] = {-300, 7};
        sds(sd, "le_int8", DFNT_LINT8, {3}, le8, {{"le_att", typed<int32>(DFNT_LINT32, {1, -2})}});
        sds(sd, "le_float32", DFNT_LFLOAT32, {2}, le32);
        sds(sd, "native_int16", DFNT_NINT16, {2}, n16);
        const double inf = std::numeric_limits<double>::infinity();
        // Covers values that are easily damaged in text: the smallest normal double with both
        // signs, negative zero, not-a-number, both infinities and numbers needing up to 17 digits.
        const float64 f64[8] = {1.7800604005220194e-307, DBL_MIN, -DBL_MIN, -0.0,
                                std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300};
        // The char8 attributes are built with explicit lengths, because a string made from a bare
        // literal would end at the first NUL. "latitude\0d" is 8 letters, a NUL and a d, hence 10.
        sds(sd, "floats", DFNT_FLOAT64, {8}, f64,
            {{"tiny", typed<double>(DFNT_FLOAT64, {1.7800604005220194e-307})},
             {"small", typed<float>(DFNT_FLOAT32, {FLT_MIN, -0.0f, 0.0045366883f})},
             {"label", {DFNT_CHAR8, std::string("latitude\0d", 10)}},
             {"bytes", {DFNT_CHAR8, std::string("\x00\x01\xFF\x7F\x80", 5)}},
             {"padded", {DFNT_CHAR8, std::string("ab\0\0", 4)}},
             {"one", {DFNT_CHAR8, std::string("\x01", 1)}}});
        const float32 f32[3] = {FLT_MIN, -0.0f, 0.0045366883f};
        sds(sd, "floats32", DFNT_FLOAT32, {3}, f32);
        // Two rows of four bytes: a, b, NUL, c and then 0x01, 0xC3, 0xA9, z. The pair 0xC3 0xA9 is
        // one UTF-8 letter that takes up two columns, so a slab can cut it in half.
        const char text[8] = {'a', 'b', '\0', 'c', '\x01', '\xC3', '\xA9', 'z'};
        sds(sd, "text", DFNT_CHAR8, {2, 4}, text);
        const char *odl = "GROUP = INVENTORY\n  OBJECT = SPACED\n    NUM_VAL = 1\n"
                          "    VALUE = \"    0.00  x\"\n  END_OBJECT = SPACED\nEND_GROUP = INVENTORY\nEND\n";
        SDsetattr(sd, "coremetadata", DFNT_CHAR8, static_cast<int32>(std::strlen(odl)), odl);
        // The SD interface must have finished with the file before it is reopened below through
        // the lower-level interface to add a vdata.
        SDend(sd);

        int32 file = Hopen(path.c_str(), DFACC_RDWR, 0);
        Vstart(file);
        // A reference of -1 with mode "w" makes a new vdata. Vstart has to come first, and the
        // fields must be defined before VSsetfields puts them in record order.
        int32 vd = VSattach(file, -1, "w");
        VSsetname(vd, "table");
        VSfdefine(vd, "code", DFNT_LINT16, 2);
        VSfdefine(vd, "name", DFNT_CHAR8, 4);
        VSfdefine(vd, "f", DFNT_FLOAT32, 1);
        VSsetfields(vd, "code,name,f");
        // One record, packed without padding: two int16 codes at byte 0, four characters at byte 4
        // and a float32 at byte 8, 12 bytes in all. The copies below must follow the order given
        // to VSsetfields.
        unsigned char rec[2 * 2 + 4 + 4];
        const int16 codes[2] = {-2, 300};
        const float32 f = 0.1f;
        std::memcpy(rec, codes, 4);
        std::memcpy(rec + 4, "a\0b\0", 4);
        std::memcpy(rec + 8, &f, 4);
        EXPECT_EQ(VSwrite(vd, rec, 1, FULL_INTERLACE), 1);
        VSdetach(vd);
        Vend(file);
        Hclose(file);
    }
};

} // namespace

TEST(HdfutilValues, FlaggedNumberTypesAreNamedAndTheirValuesShown)
{
    values_file f;
    // Builds the expected ls line for a dataset. The width of 10 for the type is a minimum, so
    // "int8 (little-endian)", with 20 characters, is printed in full.
    auto sds_line = [](const char *name, const char *type, const char *dims) {
        return support::format("%4s%-22s%10s [%s]", "", name, type, dims);
    };
    std::vector<std::string> ls = lines(clean_out({"ls", "-a", f.path}));
    ASSERT_GE(ls.size(), 4u);
    EXPECT_EQ(ls[1], sds_line("le_int8", "int8 (little-endian)", "3"));
    // An attribute's line follows its dataset directly, so the second dataset is found at index 3
    // and not 2.
    EXPECT_EQ(ls[2], support::format("%8s%-22s  %10s [2]", "", "le_att", "int32 (little-endian)"));
    EXPECT_EQ(ls[3], sds_line("le_float32", "float32 (little-endian)", "2"));
    // HDF4 stores a native code as the machine's own order.
    EXPECT_EQ(ls[4], sds_line("native_int16", "int16 (little-endian)", "2"));

    EXPECT_EQ(clean_out({"dump", f.path, "le_int8"}), "-1 0 127\n");
    EXPECT_EQ(clean_out({"dump", f.path, "le_float32"}), "0.0045366883 1.1754944e-38\n");
    EXPECT_EQ(clean_out({"dump", f.path, "native_int16"}), "-300 7\n");
    EXPECT_EQ(clean_out({"attrs", f.path, "le_int8"}),
              "le_att                 = [1, -2]\n# rule none\n");
    // A numeric field with two elements is shown as a bracketed list, but a char8 field of four is
    // one text. Its inner NUL is written as \0 and the trailing one is dropped.
    EXPECT_EQ(clean_out({"vdata", f.path, "table"}), "code\tname\tf\n[-2, 300]\t\"a\\0b\"\t0.1\n");

    json doc = json::parse(clean_out({"ls", "--json", f.path}));
    EXPECT_EQ(doc["datasets"][0]["type"], "int8 (little-endian)");
    // The numeric code keeps the byte-order flag, so it equals DFNT_LINT8 and not plain DFNT_INT8.
    EXPECT_EQ(doc["datasets"][0]["type_code"], DFNT_LINT8);
    doc = json::parse(clean_out({"dump", "--json", f.path, "le_int8"}));
    EXPECT_EQ(doc["values"], json({-1, 0, 127}));
    doc = json::parse(clean_out({"vdata", "--json", f.path, "table"}));
    EXPECT_EQ(doc["fields"][0]["type"], "int16 (little-endian)");
    EXPECT_EQ(doc["records"][0][0], json({-2, 300}));
}

TEST(HdfutilValues, FloatsAreTheShortestTextThatReadsBackTheSame)
{
    values_file f;
    // Negative zero keeps its sign, since a plain 0 would not read back as the same value.
    EXPECT_EQ(clean_out({"dump", f.path, "floats"}),
              "1.7800604005220194e-307 2.2250738585072014e-308 -2.2250738585072014e-308 -0 nan inf "
              "-inf 1e+300\n");
    // The shortest text is sought at float32 precision. Printed as a float64, FLT_MIN would be
    // 1.1754943508222875e-38.
    EXPECT_EQ(clean_out({"dump", f.path, "floats32"}), "1.1754944e-38 -0 0.0045366883\n");
    std::vector<std::string> attrs = lines(clean_out({"attrs", f.path, "floats"}));
    ASSERT_GE(attrs.size(), 2u);
    EXPECT_EQ(attrs[0], "tiny                   = 1.7800604005220194e-307");
    EXPECT_EQ(attrs[1], "small                  = [1.1754944e-38, -0, 0.0045366883]");
    std::vector<std::string> ls = lines(clean_out({"ls", "-a", f.path}));
    EXPECT_NE(std::find(ls.begin(), ls.end(),
                        support::format("%8s%-22s  %10s [1] = 1.7800604005220194e-307", "", "tiny", "float64")),
              ls.end());
}

TEST(HdfutilValues, EveryStoredCharByteIsShown)
{
    values_file f;
    std::vector<std::string> attrs = lines(clean_out({"attrs", f.path, "floats"}));
    ASSERT_GE(attrs.size(), 6u);
    EXPECT_EQ(attrs[2], "label                  = \"latitude\\0d\"");
    // NUL is written as \0 and the other bytes that cannot be shown as \x with two hex digits.
    // This NUL is not trailing, so it is shown in place; in "padded" the NULs at the end are
    // counted after the quotes.
    EXPECT_EQ(attrs[3], "bytes                  = \"\\0\\x01\\xFF\\x7F\\x80\"");
    EXPECT_EQ(attrs[4], "padded                 = \"ab\" + 2 NUL") << "trailing NUL padding counted";
    EXPECT_EQ(attrs[5], "one                    = \"\\x01\"");
    std::vector<std::string> ls = lines(clean_out({"ls", "-a", f.path}));
    EXPECT_NE(std::find(ls.begin(), ls.end(),
                        support::format("%8s%-22s  %10s [1] = \\x01", "", "one", "char8")),
              ls.end());
    // A char8 dataset's rows are texts; the UTF-8 letter stays a letter.
    EXPECT_EQ(clean_out({"dump", f.path, "text"}), "\"ab\\0c\"\n\"\\x01\xC3\xA9z\"\n");
    // In JSON each row is one text, every byte kept, a byte that is not
    // UTF-8 escaped as in every other text of the JSON output.
    const struct {
        std::vector<std::string> slab;
        json values;
    } rows[] = {
        {{}, json({std::string("ab\0c", 4), "\x01\xC3\xA9z"})},
        {{"--start", "1,1", "--count", "1,2"}, json::array({"\xC3\xA9"})},
        {{"--start", "1,1", "--count", "1,1"}, json::array({{{"text", "\\xC3"}, {"hex", "c3"}}})},
        {{"--count", "2,0"}, json({"", ""})},
    };
    for (const auto &r : rows) {
        std::vector<std::string> args{"dump", "--json", f.path, "text"};
        args.insert(args.end(), r.slab.begin(), r.slab.end());
        const json doc = json::parse(clean_out(args));
        EXPECT_EQ(doc["values"], r.values) << doc.dump();
    }

    // A row longer than one piece of output, a letter across the seam.
    const std::string row = std::string((64u << 10) - 1, 'a') + "\xC3\xA9";
    std::string path = f.dir.file("long.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    sds(sd, "row", DFNT_CHAR8, {static_cast<int32>(row.size())}, row.data());
    SDend(sd);
    EXPECT_EQ(clean_out({"dump", path, "row"}), "\"" + row + "\"\n");
    // With a single dimension the whole dataset is one row, so "values" is a string and not an
    // array holding one string.
    EXPECT_EQ(json::parse(clean_out({"dump", "--json", path, "row"}))["values"], row) << "rank 1: one text";
}

// The attribute lines of one object share one name column, as wide as its
// longest name, so that the values and types line up; a trailing NUL is
// counted ("NASA" + 1 NUL for a count of 5).
TEST(HdfutilValues, AttributeLinesShareOneColumnAndCountTrailingNuls)
{
    support::temp_dir dir;
    const std::string path = dir.file("columns.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    const int16 one[1] = {1};
    // The longest name has 23 characters, one more than the 22 that shorter names are padded to in
    // the tests above, so the column has to widen for every attribute of this dataset.
    sds(sd, "d", DFNT_INT16, {1}, one,
        {{"units", {DFNT_CHAR8, "K"}},
         {"a_name_of_twenty_four_c", typed<int16>(DFNT_INT16, {1})},
         {"agency", {DFNT_CHAR8, std::string("NASA\0", 5)}},
         {"after", typed<int16>(DFNT_INT16, {2, 3})}});
    SDend(sd);
    EXPECT_EQ(lines(clean_out({"attrs", path, "d"})), (std::vector<std::string>{
                                                          "units                   = \"K\"",
                                                          "a_name_of_twenty_four_c = 1",
                                                          "agency                  = \"NASA\" + 1 NUL",
                                                          "after                   = [2, 3]",
                                                          "# rule none",
                                                      }));
    std::vector<std::string> ls = lines(clean_out({"ls", "-a", path}));
    ASSERT_GE(ls.size(), 5u);
    // ls -a adds the value only where the count is 1; the five-character and two-number attributes
    // below end after their count.
    EXPECT_EQ(ls[1], support::format("%8s%-23s  %10s [1] = K", "", "units", "char8"));
    EXPECT_EQ(ls[2], support::format("%8s%-23s  %10s [1] = 1", "", "a_name_of_twenty_four_c", "int16"));
    EXPECT_EQ(ls[3], support::format("%8s%-23s  %10s [5]", "", "agency", "char8"));
    EXPECT_EQ(ls[4], support::format("%8s%-23s  %10s [2]", "", "after", "int16"));
}

TEST(HdfutilValues, QuotedMetadataTextComesBackAsStored)
{
    values_file f;
    // The four leading spaces and the double space inside the quotes must survive. The newline
    // belongs to the text output alone; the JSON value below has none.
    EXPECT_EQ(clean_out({"meta", f.path, "SPACED"}), "    0.00  x\n");
    json doc = json::parse(clean_out({"meta", "--json", f.path, "SPACED"}));
    EXPECT_EQ(doc["value"], "    0.00  x");
}
