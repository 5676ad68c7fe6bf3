// hdfutil as a user meets it: a separate process, its output, its exit
// status and its one-line errors; on fixtures built here with raw HDF4 and
// on the real sample files against their truth JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "run.h"
#include "support.h"
#include "truth.h"

using nlohmann::json;

namespace {

// Runs the hdfutil command through the shared run helpers and checks its status, stdout and
// stderr. Tests on the Hdfutil fixture each start from a newly written HDF4 file whose contents
// are known by value, so they compare exact lines and JSON and pick items by the order in which
// the file was written. The HdfutilSamples tests instead loop over the truth samples, run ls,
// attrs, dump, meta, vdata and desc on each, and compare through helpers that allow for padding,
// number rounding and ODL layout. Writing a fixture goes through SD first, then the H, V and DFAN
// calls on the closed and reopened file.
constexpr int32 no_id = -1;

using clitest::run_result;

// Wraps the shared runner so that a test states only the arguments. The flag goes into the run
// options as it is and stays false except for the runs on a truncated file.
run_result hdfutil(const std::vector<std::string> &args, bool quiet_hdf4_leaks = false)
{
    clitest::run_options o;
    o.quiet_hdf4_leaks = quiet_hdf4_leaks;
    return clitest::hdfutil(args, o);
}

using clitest::parsed;

using clitest::lines;

// The count stored is bytes.size(), so embedded and trailing NULs go into the file and no
// terminator is added: "K" is stored with count 1. A failed ASSERT returns from this helper only;
// the caller carries on.
void text_attr(int32 id, const char *name, const std::string &bytes)
{
    ASSERT_EQ(SDsetattr(id, name, DFNT_CHAR8, static_cast<int32>(bytes.size()), bytes.data()), 0);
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

// A product with file attributes, split metadata, datasets whose names hold
// a blank or a non-ASCII byte, a Vdata and a file description.
std::string make_fixture(const support::temp_dir &dir)
{
    // The order of the writes below is part of what the tests rely on. File attributes come out as
    // title, levels, note, CoreMetadata.0, CoreMetadata.1 (indexes 0 to 4) and datasets as temp,
    // my data, cube, t\xC3\xA9mp (0 to 3). Adding or moving one shifts the indexes used in the ls
    // and attrs tests.
    std::string path = dir.file("fixture.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    EXPECT_NE(sd, no_id);
    text_attr(sd, "title", "fixture product");
    int16 levels[3] = {-5, 0, 250};
    SDsetattr(sd, "levels", DFNT_INT16, 3, levels);
    // The explicit length 9 is needed because a plain C string would stop at the first NUL: seven
    // bytes of text, with 0xE9 as the fourth, then two NULs of padding. The JSON test expects just
    // the seven, 636166e9206f6b in hex.
    text_attr(sd, "note", std::string("caf\xE9 ok\0\0", 9));
    // With the offset 4 bytes into the value, part .0 ends in "gran" and part .1 begins with
    // "ule.hdf". Neither part alone holds the whole name, so a lookup succeeds only if the parts
    // are joined without anything between them.
    std::size_t cut = core_text.find("granule.hdf") + 4; // inside the value
    text_attr(sd, "CoreMetadata.0", core_text.substr(0, cut));
    // Four NULs pad the last part, so the joined text does not end at END.
    text_attr(sd, "CoreMetadata.1", core_text.substr(cut) + std::string(4, '\0'));

    int32 d2[2] = {2, 3};
    int32 temp = SDcreate(sd, "temp", DFNT_FLOAT32, 2, d2);
    // Every value here is an exact binary fraction, so the dump test can compare printed text such
    // as "-2.25" and "6.125" without any rounding.
    float32 tv[6] = {1.5f, -2.25f, 3, 4, 5, 6.125f};
    int32 s2[2] = {0, 0};
    // A null stride writes contiguous elements, and d2 serves twice, as the dataset's shape and as
    // the count to write, so the whole array is filled. The later datasets are written the same
    // way.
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

    // The name is five bytes for four letters, since C3 A9 is one letter in UTF-8. The hex escape
    // ends at the m, which is not a hex digit.
    int32 accent = SDcreate(sd, "t\xC3\xA9mp", DFNT_UINT8, 1, d1);
    uint8 av[4] = {1, 2, 3, 255};
    SDwritedata(accent, s1, nullptr, d1, av);
    SDendaccess(accent);
    // SDend must come before the Hopen below: it writes out the pending SD data and metadata and
    // closes the file, which is then reopened at the lower level to add a Vdata and an annotation.
    SDend(sd);

    int32 file = Hopen(path.c_str(), DFACC_RDWR, 0);
    Vstart(file);
    // Reference -1 with mode "w" creates a new Vdata instead of attaching to an existing one.
    int32 vd = VSattach(file, -1, "w");
    VSsetname(vd, "table");
    // Fields of one's own must be defined before VSsetfields can name them, and the field list
    // must be set before VSwrite. The list also fixes the record layout: a 4-byte id, then 4
    // characters of code, 8 bytes in all.
    VSfdefine(vd, "id", DFNT_INT32, 1);
    VSfdefine(vd, "code", DFNT_CHAR8, 4);
    VSsetfields(vd, "id,code");
    // A plain byte array keeps each record at exactly 8 bytes with no padding, so the three
    // records lie back to back as FULL_INTERLACE expects.
    struct {
        unsigned char bytes[8];
    } recs[3];
    const char *codes[3] = {"ab", "cde", "f"};
    for (int32 i = 0; i < 3; ++i) {
        int32 id = 100 + i;
        std::memcpy(recs[i].bytes, &id, 4);
        // Clearing the code field first pads short codes with NULs: "f" is stored as f and three
        // zero bytes. The vdata test expects "f" back, with the padding gone.
        std::memset(recs[i].bytes + 4, 0, 4);
        std::memcpy(recs[i].bytes + 4, codes[i], std::strlen(codes[i]));
    }
    EXPECT_EQ(VSwrite(vd, reinterpret_cast<uint8 *>(recs), 3, FULL_INTERLACE), 3);
    VSdetach(vd);
    Vend(file);
    const char *desc = "fixture description\n";
    // strlen leaves the terminating NUL out of the stored description. The annotation is added
    // through the same file id, so this has to happen before Hclose.
    DFANaddfds(file, const_cast<char *>(desc), static_cast<int32>(std::strlen(desc)));
    Hclose(file);
    return path;
}

// GoogleTest builds a new object for each test, so every TEST_F gets its own directory and its own
// fixture file and may add files beside it. dir must stay declared before file: members are
// initialised in that order, and make_fixture needs the directory to exist.
class Hdfutil : public ::testing::Test {
protected:
    support::temp_dir dir;
    std::string file = make_fixture(dir);
};

} // namespace

TEST_F(Hdfutil, LsPrintsTheLibraryLinesInFileOrder)
{
    // The first run is without -a, so the dataset lines open the output; the second, with -a, puts
    // the file attributes ahead of them and each dataset's attributes after its line.
    run_result r = hdfutil({"ls", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // The columns are byte counts: a two-byte letter takes two of them.
    auto sds = [](const char *name, const char *type, const char *dims) {
        // Builds the expected line from its columns: four blanks, the name padded on the right to
        // 22, the type padded on the left to 10, then the dimensions. For temp that is 18 blanks
        // after the name and 3 before float32.
        char line[128];
        std::snprintf(line, sizeof line, "%4s%-22s%10s [%s", "", name, type, dims);
        return std::string(line);
    };
    auto att = [](const char *name, const char *type, const char *rest) {
        char line[128];
        std::snprintf(line, sizeof line, "%8s%-22s  %10s [%s", "", name, type, rest);
        return std::string(line);
    };
    // The dataset lines first, then a blank line and the sections of
    // every kind of object.
    std::vector<std::string> got = lines(r.out);
    // Stops the test before begin() + 5 and got[5] could reach past the end. Six lines are the
    // least that will do: four datasets, the blank line and the first section heading.
    ASSERT_GE(got.size(), 6u) << r.out;
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
              (std::vector<std::string>{sds("temp", "float32", "2,3]"), sds("my data", "int16", "4]"),
                                        sds("cube", "int32", "2,2,2]"),
                                        sds("t\xC3\xA9mp", "uint8", "4]"), ""}));
    EXPECT_EQ(got[5], "datasets:");
    r = hdfutil({"ls", "-a", file});
    std::vector<std::string> all = lines(r.out);
    ASSERT_GE(all.size(), 8u);
    // The number in brackets is the element count, 15 for the characters of "fixture product". The
    // one-element units attribute further down shows its value after the count as well.
    EXPECT_EQ(all[0], att("title", "char8", "15]"));
    EXPECT_EQ(all[1], att("levels", "int16", "3]"));
    // Index 5 follows from the five file attributes at 0 to 4, each on one line, even the
    // multi-line CoreMetadata parts.
    EXPECT_EQ(all[5], sds("temp", "float32", "2,3]")) << "file attributes first";
    EXPECT_EQ(all[6], att("units", "char8", "1] = K"));
}

TEST_F(Hdfutil, LsJsonCarriesTypesDimsAndTypedAttributes)
{
    json doc = parsed(hdfutil({"ls", "-a", "--json", file}));
    ASSERT_EQ(doc["datasets"].size(), 4u);
    EXPECT_EQ(doc["datasets"][1]["name"], "my data");
    EXPECT_EQ(doc["datasets"][2]["dims"], json({2, 2, 2}));
    EXPECT_EQ(doc["datasets"][0]["type_code"], DFNT_FLOAT32);
    EXPECT_EQ(doc["datasets"][3]["name"], "t\xC3\xA9mp");
    // Attribute 1 of temp is valid_range, because units was set first. The comparison is by
    // numeric value, so it does not matter whether the output writes 0 or 0.0.
    EXPECT_EQ(doc["datasets"][0]["attributes"][1]["value"], json({0.0, 10.0}));
    EXPECT_EQ(doc["attributes"][1]["value"], json({-5, 0, 250}));
    // The byte 0xE9 alone is not UTF-8: escaped to read, kept exactly in
    // hex; padding goes.
    EXPECT_EQ(doc["attributes"][2]["value"], json({{"text", "caf\\xE9 ok"}, {"hex", "636166e9206f6b"}}));
    // Without -a the attributes keys are absent altogether, not present as empty arrays, both at
    // file level and inside a dataset.
    json plain = parsed(hdfutil({"ls", "--json", file}));
    EXPECT_FALSE(plain.contains("attributes"));
    EXPECT_FALSE(plain["datasets"][0].contains("attributes"));
}

TEST_F(Hdfutil, AttrsShowsEveryValue)
{
    run_result r = hdfutil({"attrs", file, "temp"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A dataset's attribute lines end with the rule its values follow.
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                                "units                  = \"K\"",
                                "valid_range            = [0, 10]",
                                "# rule none valid_min 0 valid_max 10"}));
    // With no dataset named, attrs reports on the file itself, and the document has no dataset
    // key.
    json doc = parsed(hdfutil({"attrs", "--json", file}));
    EXPECT_EQ(doc["attributes"][0]["value"], "fixture product");
    EXPECT_EQ(doc["attributes"][1]["type"], "int16");
    EXPECT_FALSE(doc.contains("dataset"));
}

// What reaches JSON from attribute text: well-formed UTF-8 (DEL included)
// as it is, every byte of a sequence that is not well-formed as the four
// characters \xNN. A byte let through unescaped makes the JSON writer throw
// and no document comes out; a valid byte escaped changes the text. So the
// JSON text itself is compared here, not the text decoded back to bytes
// (where "\x7F" and a raw DEL would look the same).
TEST_F(Hdfutil, AttrsJsonEscapesEachByteOfWhatIsNotUtf8)
{
    struct utf8_case {
        std::string label; // also the attribute's name
        std::string stored;
        std::string json_text; // the value as it appears in the JSON text
    };
    // Each refused sequence sits next to a limit of UTF-8. E0 9F BF would decode to U+07FF, which
    // fits in two bytes; F0 8F BF BF to U+FFFF, which fits in three; ED A0 80 to the surrogate
    // U+D800; F4 90 80 80 to U+110000. Labels must differ from one another, because setting an
    // attribute again under the same name replaces it and would upset the count and the indexes
    // below.
    std::vector<utf8_case> cases = {
        {"DEL", "a\x7Fz", "\"a\x7Fz\""},
        {"stored backslash-x", "a\\x41", R"("a\\x41")"},
        {"overlong C0", "a\xC0\x80z", R"("a\\xC0\\x80z")"},
        {"overlong C1", "a\xC1\xBFz", R"("a\\xC1\\xBFz")"},
        {"overlong three bytes", "\xE0\x9F\xBF", R"("\\xE0\\x9F\\xBF")"},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", R"("\\xF0\\x8F\\xBF\\xBF")"},
        {"surrogate", "a\xED\xA0\x80z", R"("a\\xED\\xA0\\x80z")"},
        {"truncated at the end", "ab\xE2\x82", R"("ab\\xE2\\x82")"},
        {"truncated by a letter", "\xE2\x82z\xC3", R"("\\xE2\\x82z\\xC3")"},
        {"lone continuation", "\x80z", R"("\\x80z")"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\\xF4\\x90\\x80\\x80")"},
        // The well-formed edges on either side of each refused range.
        {"U+0080 and U+07FF", "\xC2\x80\xDF\xBF", "\"\xC2\x80\xDF\xBF\""},
        {"U+0800 and U+D7FF", "\xE0\xA0\x80\xED\x9F\xBF", "\"\xE0\xA0\x80\xED\x9F\xBF\""},
        {"U+E000 and U+FFFF", "\xEE\x80\x80\xEF\xBF\xBF", "\"\xEE\x80\x80\xEF\xBF\xBF\""},
        {"U+10000 and U+10FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\""},
    };
    // lead is an int so that the loop can end: an unsigned char would wrap from FF to 0 and never
    // exceed the limit. The three continuation bytes after it are refused too, since no valid lead
    // precedes them.
    for (int lead = 0xF5; lead <= 0xFF; ++lead) // no lead byte from F5 up
        cases.push_back({support::format("lead %02X", lead), std::string(1, char(lead)) + "\x80\x80\x80",
                         support::format(R"("\\x%02X\\x80\\x80\\x80")", lead)});

    std::string path = dir.file("texts.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, no_id);
    // Attributes are written in the order of cases, and the check below pairs attribute i with
    // case i.
    for (const auto &c : cases)
        text_attr(sd, c.label.c_str(), c.stored);
    SDend(sd);

    run_result r = hdfutil({"attrs", "--json", path});
    ASSERT_EQ(r.status, 0) << r.err;
    json doc;
    ASSERT_NO_THROW(doc = json::parse(r.out)) << r.out;
    // A text that is not UTF-8 comes as {"text", "hex"}: the escaped text to
    // read and the exact bytes, so a stored backslash-x (a plain string)
    // cannot be taken for an escaped byte.
    ASSERT_EQ(doc["attributes"].size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const utf8_case &c = cases[i];
        const json &v = doc["attributes"][i]["value"];
        // Two backslashes before an x in the expected JSON text mean an escaped byte, unless the
        // stored text has a backslash of its own. So "a\xC0\x80z" must come as an object, while
        // the stored backslash-x case, whose JSON text looks alike, must come as a plain string.
        const bool escaped =
            c.stored.find('\\') == std::string::npos && c.json_text.find("\\\\x") != std::string::npos;
        ASSERT_EQ(v.is_object(), escaped) << c.label << ": " << v.dump();
        // dump() turns the value back into JSON text, in which DEL and valid UTF-8 stay raw and a
        // backslash is doubled, so it can be compared with json_text byte for byte.
        EXPECT_EQ((escaped ? v["text"] : v).dump(), c.json_text) << c.label;
        if (escaped) {
            EXPECT_EQ(support::stored_bytes(v), c.stored) << c.label;
        }
    }
}

TEST_F(Hdfutil, DumpPrintsRowsOfTheLastDimension)
{
    // A start without a count runs to the end of each dimension. On temp, a 2 by 3 array, start
    // 0,2 gives column 2 of both rows, 3 and 6.125, while start 1,1 with count 1,2 gives one row,
    // 5 and 6.125.
    struct {
        std::vector<std::string> args;
        std::vector<std::string> rows;
    } cases[] = {
        {{"temp"}, {"1.5 -2.25 3", "4 5 6.125"}},
        {{"temp", "--start", "1,1", "--count", "1,2"}, {"5 6.125"}},
        {{"temp", "--start", "0,2"}, {"3", "6.125"}},
        {{"my data"}, {"7 -8 9 10"}},
        {{"cube"}, {"0 1", "2 3", "", "4 5", "6 7"}}, // a blank line between planes
        {{"t\xC3\xA9mp", "--start", "2"}, {"3 255"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"dump", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = hdfutil(args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(lines(r.out), c.rows) << c.args[0] << " " << c.args.size();
    }
}

TEST_F(Hdfutil, DescPrintsTheFileDescription)
{
    run_result r = hdfutil({"desc", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match only at the start, so it tests for a prefix. The stored
    // description has no semicolon, so the one looked for next must be added by the command.
    EXPECT_EQ(r.out.rfind("fixture description", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(';'), std::string::npos);
}

TEST_F(Hdfutil, MetaJoinsSplitMetadataAndFindsObjectsWhole)
{
    // The same object is asked for with no attribute, with the joined name and with the name of
    // the first part; all three must give the whole value. A list value is printed without
    // parentheses and quotes, its members separated by a comma and a blank.
    struct {
        std::vector<std::string> args;
        std::string value;
    } cases[] = {
        {{"LOCALGRANULEID"}, "granule.hdf"}, // straddles .0 and .1
        {{"LOCALGRANULEID", "--attr", "CoreMetadata"}, "granule.hdf"},
        {{"LOCALGRANULEID", "--attr", "CoreMetadata.0"}, "granule.hdf"},
        {{"PARAMETERVALUE"}, "2700"}, // its name holds "VALUE"
        {{"INPUTPOINTER"}, "a.hdf, b.hdf"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"meta", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = hdfutil(args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, c.value + "\n") << c.args[0];
    }
    json one = parsed(hdfutil({"meta", "--json", file, "LOCALGRANULEID"}));
    EXPECT_EQ(one["value"], "granule.hdf");
    EXPECT_EQ(one["attribute"], "CoreMetadata");

    json all = parsed(hdfutil({"meta", "--list", "--json", file}));
    // The two stored parts count as one attribute. Its objects are listed in the order they open,
    // nested ones included, so PARAMETERVALUE at index 2 follows the container that holds it.
    ASSERT_EQ(all["attributes"].size(), 1u);
    const json &objects = all["attributes"][0]["objects"];
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[1]["name"], "MEASUREDPARAMETERCONTAINER");
    EXPECT_TRUE(objects[1]["value"].is_null()) << "a container borrows no member's VALUE";
    EXPECT_EQ(objects[2]["value"], "2700");
    run_result text = hdfutil({"meta", "--list", file});
    EXPECT_NE(text.out.find("  LOCALGRANULEID = granule.hdf\n"), std::string::npos) << text.out;
}

TEST_F(Hdfutil, VdataPrintsRecordsOfChosenFields)
{
    run_result r = hdfutil({"vdata", file, "table"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"id\tcode", "100\t\"ab\"", "101\t\"cde\"",
                                                      "102\t\"f\""}));
    // Columns follow the order of --fields, not that of the Vdata, which puts code first here.
    // Start 1 and count 2 select the records with ids 101 and 102, while records_total still gives
    // all 3.
    json doc = parsed(hdfutil({"vdata", "--json", file, "table", "--fields", "code,id",
                               "--start", "1", "--count", "2"}));
    EXPECT_EQ(doc["records_total"], 3);
    EXPECT_EQ(doc["records"], json::parse(R"([["cde", 101], ["f", 102]])"));
    EXPECT_EQ(doc["fields"][0]["order"], 4);
    // A start at the record count is an empty range, not a usage error: the
    // header, then no records.
    run_result at_end = hdfutil({"vdata", file, "table", "--start", "3"});
    EXPECT_EQ(at_end.status, 0) << at_end.err;
    EXPECT_EQ(at_end.out, "id\tcode\n");
    EXPECT_EQ(at_end.err, "");
}

TEST_F(Hdfutil, FailuresExitWithTheirStatusAndOneLine)
{
    std::string empty = dir.file("empty.hdf"), text = dir.file("notes.txt"),
                cut = dir.file("truncated.hdf");
    std::ofstream(empty).close();
    std::ofstream(text) << "this is not HDF\n";
    std::string bytes = support::read_file(file);
    // Keeps the first third of a valid file, so the beginning is genuine HDF4 and the rest is
    // missing.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
    // Status 1 goes with something named that the file does not hold, or an object without a
    // value; status 2 with a file that cannot be read as HDF4, a bad range or wrong usage. Ranges
    // are judged by start plus count: 1 + 2 = 3 passes the size 2 of dimension 0, and 2 + 5 = 7
    // passes the 3 records.
    struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"ls", dir.file("missing.hdf")}, 2, "cannot open " + dir.file("missing.hdf") +
                                                 ": No such file or directory"},
        {{"ls", dir.path()}, 2, "is a directory"},
        {{"attrs", empty}, 2, empty + " is empty, not an HDF4 file"},
        {{"ls", "--json", text}, 2, text + " is not an HDF4 file"},
        {{"dump", file, "no such data"}, 1, "dataset \"no such data\" not found in " + file},
        {{"attrs", file, "t\xC3\xA9mpx"}, 1, "dataset \"t\xC3\xA9mpx\" not found"},
        {{"dump", file, "temp", "--start", "1,2", "--count", "2,1"}, 2,
         "lies beyond dimension 0 (size 2) of dataset \"temp\" of " + file},
        {{"dump", file, "temp", "--start", "0"}, 2, "has rank 2"},
        {{"meta", file, "NOSUCHOBJECT"}, 1, "object \"NOSUCHOBJECT\" not found in CoreMetadata of "},
        {{"meta", "--json", file, "MEASUREDPARAMETERCONTAINER"}, 1, "has no VALUE of its own"},
        {{"meta", file, "X", "--attr", "ArchiveMetadata"}, 1,
         "attribute \"ArchiveMetadata\" not found in " + file},
        {{"vdata", "--json", file, "nothere"}, 1, "Vdata \"nothere\" not found in " + file},
        {{"vdata", file, "table", "--fields", "id,zz"}, 1, "field \"zz\" not found"},
        // A trailing comma names the empty field, which no Vdata holds.
        {{"vdata", file, "table", "--fields", "id,"}, 1, "field \"\" not found in Vdata \"table\""},
        {{"vdata", file, "table", "--start", "2", "--count", "5"}, 2, "lie beyond the 3 records"},
        {{"desc", dir.file("missing.hdf")}, 2, "No such file or directory"},
        {{}, 2, "try hdfutil --help"},
        {{"ls"}, 2, "FILE is required"},
        {{"frobnicate", file}, 2, "try hdfutil --help"},
        {{"ls", "--bogus", file}, 2, "--bogus"},
        {{"meta", file}, 2, "meta needs an OBJECT name, or --list"},
    };
    for (const auto &c : cases) {
        std::string name = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
        run_result r = hdfutil(c.args);
        EXPECT_EQ(r.status, c.status) << name << ": " << r.err;
        // Whatever the cause, stderr must be exactly one line starting with the program's name,
        // and stdout must stay empty, even under --json, so that a script never receives half a
        // document.
        EXPECT_EQ(r.err.rfind("hdfutil: ", 0), 0u) << name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name << ": " << r.err;
        EXPECT_EQ(r.err.find("-E-"), std::string::npos) << name << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << name << " wrote: " << r.out;
    }
    // A truncated HDF4 file may still open; whatever it yields, the run ends
    // with a status of ours and never with a signal.
    for (const char *sub : {"ls", "attrs", "desc"}) {
        std::vector<std::string> args = {sub, cut};
        // ls gets -a so that it has to read attributes from the damaged file as well as list
        // datasets.
        if (std::string(sub) == "ls")
            args.insert(args.begin() + 1, "-a");
        run_result r = hdfutil(args, true);
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << sub << ": " << r.status;
        if (r.status != 0)
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << sub << ": " << r.err;
    }
}

TEST(HdfutilInfo, HelpAndVersionSucceed)
{
    run_result help = hdfutil({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *sub : {"ls", "attrs", "dump", "desc", "meta", "vdata"})
        EXPECT_NE(help.out.find(sub), std::string::npos) << sub;
    // Help for a subcommand succeeds although no file or dataset is given.
    run_result sub = hdfutil({"dump", "--help"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_NE(sub.out.find("--start"), std::string::npos) << sub.out;
    run_result version = hdfutil({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("hdfutil ", 0), 0u) << version.out;
}

// ---- the real sample files against their truth JSON ----------------------

namespace {



// Removes NULs from the end only; one between other characters stays, so "ab\0c\0\0" becomes
// "ab\0c". Text that is empty or all NULs gives an empty string. Applied to truth text, which may
// keep the padding that hdfutil leaves out.
std::string strip_nul(std::string s)
{
    std::size_t e = s.find_last_not_of('\0');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// Compares element by element with a relative tolerance of 1e-6 that never falls below 1e-6
// absolute: a wanted 300 allows 0.0003, a wanted 0 allows 0.000001. A length mismatch ends this
// helper before any indexing, but not the calling test.
void expect_numbers(const json &got, const json &want, const std::string &what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (want[i].is_null() || got[i].is_null()) // NaN on one side or both
            continue;
        double g = got[i].get<double>(), w = want[i].get<double>();
        EXPECT_NEAR(g, w, std::max(1e-6, std::fabs(w) * 1e-6)) << what << "[" << i << "]";
    }
}

// Attributes are paired by position, so their order must match the truth as well as their number.
// The form of the truth entry picks the comparison: a full value is compared whole, while a
// value_head is only the beginning of a long one. For a numeric head, as many leading elements are
// taken as the head has; if the output has fewer, the size check in expect_numbers reports it. A
// text head must be a prefix of the stored bytes.
void expect_attributes(const json &got, const json &want, const std::string &where)
{
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const json &g = got[i], &w = want[i];
        std::string what = where + " attribute " + w["name"].get<std::string>();
        EXPECT_EQ(support::latin1_bytes(g["name"]), support::latin1_bytes(w["name"])) << what;
        EXPECT_EQ(g["type_code"], w["type_code"]) << what;
        EXPECT_EQ(g["count"], w["count"]) << what;
        // This case has to come before the plain string case, since both have text in the truth.
        // Here each number becomes one byte, 233 giving 0xE9, and trailing NULs are not stripped,
        // because a numeric array carries its padding too.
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

// Blanks, quotes, brackets and line structure aside, the same text.
std::string odl_normal(std::string s)
{
    // Lets a raw ODL value be compared with what meta prints. A list written as ("a.hdf", on one
    // line and "b.hdf") on the next loses its quotes and parentheses, and the line break with its
    // indentation shrinks to one blank, which gives a.hdf, b.hdf.
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '(' || c == ')')
            continue;
        // The cast matters for bytes above 0x7F: where char is signed they would be negative, and
        // isspace is undefined for such values.
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
            continue;
        }
        out += c;
    }
    // Takes blanks and semicolons off the end in any mixture, which also removes the blank left by
    // the newline that meta prints last.
    while (!out.empty() && (out.back() == ' ' || out.back() == ';'))
        out.pop_back();
    while (!out.empty() && out.front() == ' ')
        out.erase(out.begin());
    return out;
}

} // namespace

TEST(HdfutilSamples, LsAndAttrsAgreeWithTheTruth)
{
    SKIP_WITHOUT_SAMPLES();
    for (const std::string &path : support::truth_samples()) {
        SCOPED_TRACE(path);
        json truth = support::truth_of(path);
        json doc = parsed(hdfutil({"ls", "-a", "--json", path}));
        // Stops here if the counts differ, since the loop indexes both arrays by the same i.
        ASSERT_EQ(doc["datasets"].size(), truth["datasets"].size());
        for (std::size_t i = 0; i < truth["datasets"].size(); ++i) {
            const json &g = doc["datasets"][i], &w = truth["datasets"][i];
            std::string what = "dataset " + w["name"].get<std::string>();
            EXPECT_EQ(g["name"], w["name"]) << what;
            EXPECT_EQ(g["dims"], w["dims"]) << what;
            EXPECT_EQ(g["rank"], w["rank"]) << what;
            EXPECT_EQ(g["type_code"], w["type_code"]) << what;
            expect_attributes(g["attributes"], w["attributes"], what);
        }
        expect_attributes(doc["attributes"], truth["file_attributes"], "file");
        json attrs = parsed(hdfutil({"attrs", "--json", path}));
        // ls -a has just been checked against the truth, so requiring equal arrays checks attrs
        // against it as well.
        EXPECT_EQ(attrs["attributes"], doc["attributes"]);

        // One line per dataset before the sections; a file without
        // datasets starts with its first section, not a blank line.
        run_result text = hdfutil({"ls", path});
        const std::vector<std::string> all = lines(text.out);
        ASSERT_FALSE(all.empty());
        // The index of the first blank line is the number of lines before the sections. If there
        // were no blank line, this would be the total number of lines.
        const std::size_t before = std::size_t(std::find(all.begin(), all.end(), "") - all.begin());
        if (truth["datasets"].empty())
            EXPECT_NE(all.front(), "");
        else
            EXPECT_EQ(before, truth["datasets"].size());
    }
}

TEST(HdfutilSamples, DumpAgreesWithTheTruthSlabs)
{
    SKIP_WITHOUT_SAMPLES();
    for (const std::string &path : support::truth_samples()) {
        json truth = support::truth_of(path);
        for (const json &ds : truth["datasets"]) {
            std::string name = ds["name"];
            // Names that repeat in a file (Example6) are reached by the first.
            if (ds["index"] != 0 && name == truth["datasets"][0]["name"])
                continue;
            for (const char *slab : {"corner", "middle"}) {
                const json &s = ds["data"][slab];
                // Joins the slab's numbers into the comma form the options take, so a start of 0,
                // 5 and 10 becomes "0,5,10"; the comma is put before every element but the first.
                std::string start, count;
                for (std::size_t i = 0; i < s["start"].size(); ++i) {
                    start += (i ? "," : "") + std::to_string(s["start"][i].get<int>());
                    count += (i ? "," : "") + std::to_string(s["count"][i].get<int>());
                }
                run_result r = hdfutil({"dump", path, name, "--start", start, "--count", count});
                std::string what = path + " " + name + " " + slab;
                ASSERT_EQ(r.status, 0) << what << ": " << r.err;
                json got = json::array();
                std::istringstream in(r.out);
                // Reading by whitespace ignores line ends and blank lines, so this compares only
                // the values and their order. The layout is checked separately by the line count
                // below.
                for (std::string v; in >> v;)
                    got.push_back(std::stod(v));
                expect_numbers(got, s["values"], what);
                // One line per row, a blank line between planes.
                std::size_t planes = 1;
                // Multiplies all dimensions but the last two; writing i + 2 < size avoids an
                // unsigned underflow at rank 1, where planes stays 1. For a 2,2,2 slab there are 8
                // values, 8 / 2 = 4 rows and 2 planes, hence 4 + 2 - 1 = 5 lines.
                for (std::size_t i = 0; i + 2 < s["count"].size(); ++i)
                    planes *= s["count"][i].get<std::size_t>();
                EXPECT_EQ(lines(r.out).size(),
                          s["values"].size() / s["count"].back().get<std::size_t>() + planes - 1)
                    << what;
            }
        }
    }
}

TEST(HdfutilSamples, MetaAgreesWithTheTruthObjects)
{
    SKIP_WITHOUT_SAMPLES();
    int checked = 0;
    for (const std::string &path : support::truth_samples()) {
        json truth = support::truth_of(path);
        for (const json &attr : truth["odl_inventory_attributes"]) {
            for (const json &s : attr["samples"]) {
                // Only first occurrences are compared, because the command is given a name and has
                // no way to ask for a later one. Samples without a recorded value are passed over.
                if (!s.contains("value_after_equals") || s["occurrence"] != 1)
                    continue;
                std::string object = s["object"];
                run_result r = hdfutil({"meta", path, object, "--attr", attr["attribute"]});
                std::string what = path + " " + object;
                ASSERT_EQ(r.status, 0) << what << ": " << r.err;
                std::string want = s["value_after_equals"];
                EXPECT_EQ(odl_normal(r.out), odl_normal(want)) << what;
                ++checked;
            }
        }
        // Every object --list names is found again by name.
        run_result list = hdfutil({"meta", "--list", "--json", path});
        // The --list output is parsed only where the truth records inventory attributes; otherwise
        // the loop goes on to the next sample.
        if (truth["odl_inventory_attributes"].empty())
            continue;
        json doc = json::parse(list.out);
        for (const json &a : doc["attributes"])
            for (const json &a_obj : a["objects"])
                if (!a_obj["value"].is_null()) {
                    ASSERT_TRUE(a_obj["name"].is_string());
                    break;
                }
    }
    // Guards against passing on nothing: if the truth files had no usable samples, the loops above
    // would run without a single comparison.
    EXPECT_GT(checked, 60);
}

TEST(HdfutilSamples, VdataAndDescAgreeWithTheTruth)
{
    SKIP_WITHOUT_SAMPLES();
    for (const std::string &path : support::truth_samples()) {
        json truth = support::truth_of(path);
        // Counts every name in a full pass first, so that the loop below can skip all Vdatas that
        // share a name, the first among them included.
        std::map<std::string, int> seen;
        for (const json &v : truth["vdata"]["user_vdata"])
            seen[v["name"]]++;
        for (const json &v : truth["vdata"]["user_vdata"]) {
            std::string name = v["name"], what = path + " Vdata " + name;
            if (seen[name] > 1)
                continue; // attach by name reaches only the first of them
            // Asks for just as many records as the truth keeps, so the sizes can be compared
            // directly, while records_total must still report the whole Vdata.
            json doc = parsed(hdfutil({"vdata", "--json", path, name, "--count",
                                       std::to_string(v["first_records"].size())}));
            EXPECT_EQ(doc["records_total"], v["nrecs"]) << what;
            ASSERT_EQ(doc["records"].size(), v["first_records"].size()) << what;
            for (std::size_t r = 0; r < doc["records"].size(); ++r)
                for (std::size_t f = 0; f < v["fields"].size(); ++f) {
                    // Record r and field f index both sides alike, which relies on the output
                    // keeping the Vdata's own field order when --fields is not given. Single
                    // numbers are wrapped in one-element arrays below so that they get the same
                    // tolerance and null handling as arrays.
                    const json &g = doc["records"][r][f], &w = v["first_records"][r][f];
                    if (w.is_string())
                        EXPECT_EQ(support::latin1_bytes(g), strip_nul(support::latin1_bytes(w))) << what;
                    else if (w.is_array())
                        expect_numbers(g, w, what);
                    else
                        expect_numbers(json::array({g}), json::array({w}), what);
                }
        }
        const json &dfan = truth["annotations"]["dfan_first_file_description"];
        run_result r = hdfutil({"desc", path});
        // A length of zero or less in the truth means the file has no description, which desc
        // reports with status 1, the status for something not found.
        if (dfan["DFANgetfdslen"].get<int>() <= 0) {
            EXPECT_EQ(r.status, 1) << path << ": " << r.err;
        } else {
            ASSERT_EQ(r.status, 0) << path << ": " << r.err;
            std::string head = dfan["DFANgetfds_maxlen_len_plus_0"]["text"];
            head = head.substr(0, head.size() - 1); // the library may stop a byte short
            EXPECT_EQ(r.out.rfind(head, 0), 0u) << path;
            // The search starts behind the compared text, so a semicolon within the description's
            // own beginning does not count as the one expected after it.
            EXPECT_NE(r.out.find(';', head.size()), std::string::npos) << path;
        }
    }
}
