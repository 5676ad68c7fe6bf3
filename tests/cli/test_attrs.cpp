// hdfutil attrs: attribute values in text and JSON, and the escaping of
// attribute text that is not UTF-8.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "run.h"
#include "support.h"
#include "truth.h"

using nlohmann::json;
using namespace clitest;

TEST_F(Hdfutil, AttrsShowsEveryValue)
{
    run_result r = hdfutil({"attrs", file, "temp"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A dataset's attribute lines end with the rule its values follow.
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                                "units                  = \"K\"",
                                "valid_range            = [0, 10]",
                                "# rule none valid_min 0 valid_max 10"}));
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
    for (int lead = 0xF5; lead <= 0xFF; ++lead) // no lead byte from F5 up
        cases.push_back({support::format("lead %02X", lead), std::string(1, char(lead)) + "\x80\x80\x80",
                         support::format(R"("\\x%02X\\x80\\x80\\x80")", lead)});

    std::string path = dir.file("texts.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, no_id);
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
        const bool escaped =
            c.stored.find('\\') == std::string::npos && c.json_text.find("\\\\x") != std::string::npos;
        ASSERT_EQ(v.is_object(), escaped) << c.label << ": " << v.dump();
        EXPECT_EQ((escaped ? v["text"] : v).dump(), c.json_text) << c.label;
        if (escaped) {
            EXPECT_EQ(support::stored_bytes(v), c.stored) << c.label;
        }
    }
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
    EXPECT_EQ(ls[1], support::format("%8s%-23s  %10s [1] = K", "", "units", "char8"));
    EXPECT_EQ(ls[2], support::format("%8s%-23s  %10s [1] = 1", "", "a_name_of_twenty_four_c", "int16"));
    EXPECT_EQ(ls[3], support::format("%8s%-23s  %10s [5]", "", "agency", "char8"));
    EXPECT_EQ(ls[4], support::format("%8s%-23s  %10s [2]", "", "after", "int16"));
}
