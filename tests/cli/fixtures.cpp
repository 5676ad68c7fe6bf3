/*
 * Builds the HDF4 files that the command-line tests read, and holds the checks their results go
 * through. The builders write scientific datasets and attributes through the SD interface, end it,
 * and where a file also holds a Vdata or a description reopen it with Hopen, so the order of
 * closing and reopening matters. The checks compare JSON values with the truth by position and
 * text after normalising it, and hold a failed run to one line of message. Many checks here are
 * gtest expectations, which record a failure and let the helper go on to return its value.
 */
#include "fixtures.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "truth.h"
#include "vdata.h"

using nlohmann::json;

namespace clitest {

// The count comes from the string's size, not from a terminator, so interior and trailing NULs are
// stored. A failed assertion returns from this helper only, and its caller goes on.
void text_attr(int32 id, const std::string &name, const std::string &text)
{
    ASSERT_EQ(SDsetattr(id, name.c_str(), DFNT_CHAR8, static_cast<int32>(text.size()),
                        text.data()),
              0);
}

// ODL text whose LOCALGRANULEID object straddles CoreMetadata.0 and .1.
const std::string core_text =
    "\nGROUP                  = INVENTORYMETADATA\n"
    "  OBJECT                 = LOCALGRANULEID\n"
    "    NUM_VAL              = 1\n"
    "    VALUE                = \"granule.hdf\"\n"
    "  END_OBJECT             = LOCALGRANULEID\n"
    "  OBJECT                 = MEASUREDPARAMETERCONTAINER\n"
    "    CLASS                = \"1\"\n"
    "    OBJECT                 = PARAMETERVALUE\n"
    "      NUM_VAL              = 1\n"
    "      VALUE                = \"2700\"\n"
    "    END_OBJECT             = PARAMETERVALUE\n"
    "  END_OBJECT             = MEASUREDPARAMETERCONTAINER\n"
    "  OBJECT                 = INPUTPOINTER\n"
    "    NUM_VAL              = 2\n"
    "    VALUE                = (\"a.hdf\",\n"
    "                            \"b.hdf\")\n"
    "  END_OBJECT             = INPUTPOINTER\n"
    "END_GROUP              = INVENTORYMETADATA\nEND\n";

std::string make_fixture(const support::temp_dir &dir)
{
    std::string path = dir.file("fixture.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    EXPECT_NE(sd, no_id);
    text_attr(sd, "title", "fixture product");
    int16 levels[3] = {-5, 0, 250};
    SDsetattr(sd, "levels", DFNT_INT16, 3, levels);
    // The length is given because the constructor would otherwise stop at the first NUL. The nine
    // bytes are seven of text, one of them the Latin-1 byte E9, and two trailing NULs.
    text_attr(sd, "note", std::string("caf\xE9 ok\0\0", 9));
    // The four bytes are "gran", so CoreMetadata.0 ends inside the quoted value and CoreMetadata.1
    // begins with "ule.hdf". Only a reader that joins the two parts before parsing finds the whole
    // name.
    std::size_t cut = core_text.find("granule.hdf") + 4; // inside the value
    text_attr(sd, "CoreMetadata.0", core_text.substr(0, cut));
    // Four NULs pad the last part, so they must not be taken for metadata text.
    text_attr(sd, "CoreMetadata.1", core_text.substr(cut) + std::string(4, '\0'));

    int32 d2[2] = {2, 3};
    int32 temp = SDcreate(sd, "temp", DFNT_FLOAT32, 2, d2);
    float32 tv[6] = {1.5f, -2.25f, 3, 4, 5, 6.125f};
    int32 s2[2] = {0, 0};
    SDwritedata(temp, s2, nullptr, d2, tv);
    text_attr(temp, "units", "K");
    float32 range[2] = {0, 10};
    SDsetattr(temp, "valid_range", DFNT_FLOAT32, 2, range);
    SDendaccess(temp);

    int32 d1[1] = {4}, s1[1] = {0};
    int32 spaced = SDcreate(sd, "my data", DFNT_INT16, 1, d1);
    int16 sv[4] = {7, -8, 9, 10};
    SDwritedata(spaced, s1, nullptr, d1, sv);
    SDendaccess(spaced);

    int32 d3[3] = {2, 2, 2}, s3[3] = {0, 0, 0};
    int32 cube = SDcreate(sd, "cube", DFNT_INT32, 3, d3);
    int32 cv[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    SDwritedata(cube, s3, nullptr, d3, cv);
    SDendaccess(cube);

    // The name holds the two-byte UTF-8 form of an accented letter, and the value 255 would come
    // out as -1 if the type were read as signed.
    int32 accent = SDcreate(sd, "t\xC3\xA9mp", DFNT_UINT8, 1, d1);
    uint8 av[4] = {1, 2, 3, 255};
    SDwritedata(accent, s1, nullptr, d1, av);
    SDendaccess(accent);
    SDend(sd);

    // The SD interface must have ended by here, since SDend writes out what it still holds and the
    // same path is now opened again through the H interface.
    int32 file = Hopen(path.c_str(), DFACC_RDWR, 0);
    Vstart(file);
    struct {
        unsigned char bytes[8];
    } recs[3];
    const char *codes[3] = {"ab", "cde", "f"};
    // Each record is packed by hand as a 4-byte id and a 4-byte code, matching the field list
    // below. The code area is zeroed first, so "cde" is stored with one NUL after it and "f" with
    // three; a code may have four characters at most.
    for (int32 i = 0; i < 3; ++i) {
        int32 id = 100 + i;
        std::memcpy(recs[i].bytes, &id, 4);
        std::memset(recs[i].bytes + 4, 0, 4);
        std::memcpy(recs[i].bytes + 4, codes[i], std::strlen(codes[i]));
    }
    VSdetach(support::write_vdata(file, "table", {{"id", DFNT_INT32}, {"code", DFNT_CHAR8, 4}}, recs, 3));
    Vend(file);
    const char *desc = "fixture description\n";
    DFANaddfds(file, const_cast<char *>(desc), static_cast<int32>(std::strlen(desc)));
    Hclose(file);
    return path;
}

// Removes trailing NULs only: "a\0b\0\0" keeps its first three bytes. Text that is empty or all
// NULs gives an empty string.
std::string strip_nul(std::string s)
{
    std::size_t e = s.find_last_not_of('\0');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

void expect_numbers(const json &got, const json &want, const std::string &what)
{
    // Ends the check on unequal sizes, so the loop never indexes past either array.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (want[i].is_null() || got[i].is_null()) // NaN on one side or both
            continue;
        double g = got[i].get<double>(), w = want[i].get<double>();
        // The tolerance is relative for large values and absolute for small ones: 2700 may differ
        // by 0.0027, while anything of magnitude 1 or less may differ by 0.000001.
        EXPECT_NEAR(g, w, std::max(1e-6, std::fabs(w) * 1e-6)) << what << "[" << i << "]";
    }
}

// Pairs attributes by position, so a changed order fails as surely as a changed name.
void expect_attributes(const json &got, const json &want, const std::string &where)
{
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const json &g = got[i], &w = want[i];
        std::string what = where + " attribute " + w["name"].get<std::string>();
        EXPECT_EQ(support::latin1_bytes(g["name"]), support::latin1_bytes(w["name"])) << what;
        EXPECT_EQ(g["type_code"], w["type_code"]) << what;
        EXPECT_EQ(g["count"], w["count"]) << what;
        // The form of the truth entry picks the comparison. A full string is compared with bytes
        // rebuilt from numbers or with stored text, the latter without the truth's trailing NULs.
        // A value_head has only the start of the value: an array is checked against as many
        // leading numbers as it holds, a string as a prefix.
        if (w.contains("value") && w["value"].is_string() && g["value"].is_array()) {
            std::string bytes; // uchar8 text: the truth shows it as text, we as numbers
            for (const json &b : g["value"])
                bytes += static_cast<char>(b.get<int>());
            EXPECT_EQ(bytes, support::latin1_bytes(w["value"])) << what;
        } else if (w.contains("value") && w["value"].is_string())
            EXPECT_EQ(support::stored_bytes(g["value"]), strip_nul(support::latin1_bytes(w["value"]))) << what;
        else if (w.contains("value_head") && w["value_head"].is_array())
            expect_numbers(json(std::vector<json>(g["value"].begin(),
                                                  g["value"].begin() +
                                                      std::min(g["value"].size(),
                                                               w["value_head"].size()))),
                           w["value_head"], what);
        else if (w.contains("value_head"))
            EXPECT_EQ(support::stored_bytes(g["value"]).rfind(support::latin1_bytes(w["value_head"]), 0), 0u)
                << what;
        else if (w.contains("value"))
            expect_numbers(g["value"], w["value"], what);
    }
}

// Reduces both sides of a comparison to one form: a VALUE of ("a.hdf", "b.hdf") split over two
// lines becomes a.hdf, b.hdf on one line.
std::string odl_normal(std::string s)
{
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '(' || c == ')')
            continue;
        // A run of blanks and line ends becomes a single blank, and one at the start is dropped.
        // The cast is needed because isspace is undefined for negative char values.
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
            continue;
        }
        out += c;
    }
    // Blanks and semicolons go in whatever order they end the text, so "x ; ;" leaves "x".
    while (!out.empty() && (out.back() == ' ' || out.back() == ';'))
        out.pop_back();
    while (!out.empty() && out.front() == ' ')
        out.erase(out.begin());
    return out;
}

// Counts line ends, so a last line without one is not counted.
std::size_t line_count(const std::string &text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void expect_failure(const run_result &r, int status, const std::string &says,
                    const std::string &what)
{
    EXPECT_EQ(r.status, status) << what << ": " << r.err;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(r.err.rfind("hdfutil: ", 0), 0u) << what << ": " << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(line_count(r.err), 1u) << what << ": " << r.err;
    for (const char *runtime : {"bad_alloc", "vector::", "type_error", "-E-"})
        EXPECT_EQ(r.err.find(runtime), std::string::npos) << what << ": " << r.err;
}

std::string make_datasets(const support::temp_dir &dir)
{
    std::string path = dir.file("datasets.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    EXPECT_NE(sd, support::hdf_fail);
    auto create = [&](const char *name, int32 type, std::vector<int32> dims) {
        int32 id = SDcreate(sd, name, type, static_cast<int32>(dims.size()), dims.data());
        EXPECT_NE(id, support::hdf_fail) << name;
        return id;
    };
    // Writes from the origin and then ends access, so an id must not be used after it. The count
    // may be smaller than the dataset, which leaves the rest unwritten.
    auto write = [](int32 id, std::vector<int32> count, void *data) {
        std::vector<int32> start(count.size(), 0);
        EXPECT_EQ(SDwritedata(id, start.data(), nullptr, count.data(), data), 0);
        SDendaccess(id);
    };

    // Only the first 3 of 30000 rows are written. Each value is row * 100 + column, so row 2,
    // column 5 holds 205.
    int32 grid = create("grid", DFNT_INT16, {30000, 100});
    std::vector<int16> rows(300);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int16>(i);
    write(grid, {3, 100}, rows.data());

    // The nominal size is 2^60 values of 4 bytes, or 2^62 bytes, so nothing may be sized from the
    // dimensions. Only the fill value is set.
    int32 huge = create("huge", DFNT_FLOAT32, {1 << 30, 1 << 30});
    float32 fill = 0.5f;
    SDsetfillvalue(huge, &fill);
    SDendaccess(huge);

    // 2 rows of 524,291 doubles: one row is more than a 4 MiB block.
    std::vector<float64> wide(2 * 524291);
    // Each element holds its own flat index, so a block read from the wrong place shows. A row
    // takes 4,194,328 bytes, 24 more than 4 MiB.
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<float64>(i);
    write(create("wide", DFNT_FLOAT64, {2, 524291}), {2, 524291}, wide.data());

    // 2 planes of 600 x 1000 doubles: a plane is more than a block, a row not.
    std::vector<float64> planes(2 * 600 * 1000);
    // A plane takes 4,800,000 bytes and a row 8,000, so a plane has to be split between rows. The
    // second plane begins at 600000.
    for (std::size_t i = 0; i < planes.size(); ++i)
        planes[i] = static_cast<float64>(i);
    write(create("planes", DFNT_FLOAT64, {2, 600, 1000}), {2, 600, 1000}, planes.data());
    SDend(sd);
    return path;
}

std::string make_vdata_file(const std::string &path, int32 records)
{
    int32 file = Hopen(path.c_str(), DFACC_CREATE, 0);
    EXPECT_NE(file, support::hdf_fail);
    Vstart(file);
    std::vector<int32> values;
    // Five values make one record, id first: record 7 is 70 followed by 71, 72, 73, 74.
    for (int32 r = 0; r < records; ++r)
        for (int32 k = 0; k < 5; ++k)
            values.push_back(r * 10 + k);
    VSdetach(support::write_vdata(file, "table", {{"id", DFNT_INT32}, {"vec", DFNT_INT32, 4}},
                                  values.data(), records));
    Vend(file);
    const char *desc = "a description";
    DFANaddfds(file, const_cast<char *>(desc), static_cast<int32>(std::strlen(desc)));
    Hclose(file);
    return path;
}

// The first argument labels the messages, so the list must not be empty. The output is returned
// even when a check fails.
std::string clean_out(const std::vector<std::string> &args)
{
    clitest::run_result r = clitest::hdfutil(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << args[0];
    return r.out;
}

// Writes the whole extent given by dims, so values must hold their full product.
void sds(int32 sd, const char *name, int32 type, std::vector<int32> dims, const void *values,
         std::vector<std::pair<const char *, std::pair<int32, std::string>>> attrs)
{
    int32 sds = SDcreate(sd, name, type, static_cast<int32>(dims.size()), dims.data());
    ASSERT_NE(sds, FAIL) << name;
    std::vector<int32> start(dims.size(), 0);
    ASSERT_EQ(SDwritedata(sds, start.data(), nullptr, dims.data(), const_cast<void *>(values)), 0) << name;
    for (const auto &[att, typed] : attrs) {
        // Attributes arrive as raw bytes, and HDF4 wants a count of values: three float32 values
        // are 12 bytes, divided by 4.
        const int32 size = DFKNTsize(typed.first);
        ASSERT_EQ(SDsetattr(sds, att, typed.first, static_cast<int32>(typed.second.size()) / size,
                            typed.second.data()),
                  0)
            << att;
    }
    SDendaccess(sds);
}

values_file::values_file()
{
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    const int8 le8[3] = {-1, 0, 127};
    const float32 le32[2] = {0.0045366883f, FLT_MIN};
    const int16 n16[2] = {-300, 7};
    sds(sd, "le_int8", DFNT_LINT8, {3}, le8, {{"le_att", typed<int32>(DFNT_LINT32, {1, -2})}});
    sds(sd, "le_float32", DFNT_LFLOAT32, {2}, le32);
    sds(sd, "native_int16", DFNT_NINT16, {2}, n16);
    const double inf = std::numeric_limits<double>::infinity();
    // These are the values that are easily lost in printing: the smallest normal double, negative
    // zero, NaN and both infinities.
    const float64 f64[8] = {1.7800604005220194e-307, DBL_MIN, -DBL_MIN, -0.0,
                            std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300};
    // The explicit lengths keep the NULs inside the attributes: "label" has one before its last
    // letter, "bytes" starts with one, and "padded" ends with two.
    sds(sd, "floats", DFNT_FLOAT64, {8}, f64,
        {{"tiny", typed<double>(DFNT_FLOAT64, {1.7800604005220194e-307})},
         {"small", typed<float>(DFNT_FLOAT32, {FLT_MIN, -0.0f, 0.0045366883f})},
         {"label", {DFNT_CHAR8, std::string("latitude\0d", 10)}},
         {"bytes", {DFNT_CHAR8, std::string("\x00\x01\xFF\x7F\x80", 5)}},
         {"padded", {DFNT_CHAR8, std::string("ab\0\0", 4)}},
         {"one", {DFNT_CHAR8, std::string("\x01", 1)}}});
    const float32 f32[3] = {FLT_MIN, -0.0f, 0.0045366883f};
    sds(sd, "floats32", DFNT_FLOAT32, {3}, f32);
    const char text[8] = {'a', 'b', '\0', 'c', '\x01', '\xC3', '\xA9', 'z'};
    sds(sd, "text", DFNT_CHAR8, {2, 4}, text);
    // The blanks inside the quoted value belong to it, unlike those that indent the lines.
    const char *odl = "GROUP = INVENTORY\n  OBJECT = SPACED\n    NUM_VAL = 1\n"
                      "    VALUE = \"    0.00  x\"\n  END_OBJECT = SPACED\nEND_GROUP = INVENTORY\nEND\n";
    SDsetattr(sd, "coremetadata", DFNT_CHAR8, static_cast<int32>(std::strlen(odl)), odl);
    SDend(sd);

    int32 file = Hopen(path.c_str(), DFACC_RDWR, 0);
    Vstart(file);
    // One packed record of 12 bytes: two int16 at 0, four characters at 4, a float32 at 8. The
    // offsets must follow the field list given to write_vdata.
    unsigned char rec[2 * 2 + 4 + 4];
    const int16 codes[2] = {-2, 300};
    const float32 f = 0.1f;
    std::memcpy(rec, codes, 4);
    std::memcpy(rec + 4, "a\0b\0", 4);
    std::memcpy(rec + 8, &f, 4);
    VSdetach(support::write_vdata(file, "table",
                                  {{"code", DFNT_LINT16, 2}, {"name", DFNT_CHAR8, 4}, {"f", DFNT_FLOAT32}}, rec, 1));
    Vend(file);
    Hclose(file);
}

// The title must be a whole line. A missing section and one without lines both give an empty list.
std::vector<std::string> section(const std::string &out, const std::string &title)
{
    std::vector<std::string> all = lines(out), got;
    auto it = std::find(all.begin(), all.end(), title + ":");
    if (it == all.end())
        return got;
    for (++it; it != all.end() && !it->empty(); ++it)
        got.push_back(*it);
    return got;
}

// Output on standard error is recorded as a failure, and the run is parsed all the same.
json quiet_parsed(const run_result &r)
{
    EXPECT_EQ(r.err, "");
    return clitest::parsed(r);
}

} // namespace clitest
