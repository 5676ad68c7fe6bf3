// The texts refs --combine reads from each file's manifest, on their own
// (tools/hdfutil/refs_combine_texts.cpp): attribute texts with the bare
// words NaN and Infinity that strict JSON parsers refuse, and the files'
// times from their inventory metadata, whole or split into parts.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "refs_combine_parts.h"

using hdfutil::members;

// Members and list items come back as raw JSON text, quotes and escapes included; number_of and
// text_of then turn such a text into a value. Commas and brackets inside a string or a nested
// value must not split anything.
TEST(CombineTexts, AttributeTextsSplitIntoRawValues)
{
    const members m = hdfutil::members_of(
        R"({"a":NaN,"b":[1,-Infinity],"c":"x,}\"]y","d":{"text":"q","hex":"00"}, "e" : 2.5 })");
    const members want = {{"a", "NaN"},
                          {"b", "[1,-Infinity]"},
                          {"c", R"("x,}\"]y")"},
                          {"d", R"({"text":"q","hex":"00"})"},
                          {"e", "2.5"}};
    EXPECT_EQ(m, want);
    // An empty object is valid and has no members, while a text that is no object, or whose string
    // never closes, throws.
    EXPECT_TRUE(hdfutil::members_of("{}").empty());
    EXPECT_THROW(hdfutil::members_of("[1,2]"), std::runtime_error);
    EXPECT_THROW(hdfutil::members_of(R"({"a":"open)"), std::runtime_error);

    // A bare value counts as a list of one, so 7 gives one item, while [] gives none. Just the
    // outer brackets come off: [[1,2],[3]] gives [1,2] and [3].
    const struct {
        std::string raw;
        std::vector<std::string> items;
    } lists[] = {
        {"[1,2.5,NaN]", {"1", "2.5", "NaN"}},
        {R"(["a,b","c]"])", {R"("a,b")", R"("c]")"}},
        {"[[1,2],[3]]", {"[1,2]", "[3]"}},
        {"7", {"7"}},
        {"[]", {}},
    };
    for (const auto &l : lists)
        EXPECT_EQ(hdfutil::items_of(l.raw), l.items) << l.raw;
    // NaN compares unequal even to itself, so isnan has to test it.
    EXPECT_TRUE(std::isnan(*hdfutil::number_of("NaN")));
    EXPECT_EQ(hdfutil::number_of("-Infinity"), -HUGE_VAL);
    EXPECT_EQ(hdfutil::number_of("\"3\""), std::nullopt);
    EXPECT_EQ(hdfutil::number_of("[3]"), std::nullopt);
    EXPECT_EQ(hdfutil::text_of(R"("a\"b")"), "a\"b");
}

TEST(CombineTexts, TimesOfTheInventoryMetadata)
{
    // The numbers are microseconds since 1970-01-01 UTC, negative before it, and an empty time
    // means midnight. In the third row day 60 is 31 + 29, and 12:00:00.25 adds 43200250000 to that
    // day's 1582934400000000.
    const struct {
        const char *date, *time;
        std::optional<std::int64_t> micros;
    } cases[] = {
        {"2021-01-01", "00:00:00", 1609459200000000},
        {"2021-01-01", "", 1609459200000000},
        {"2020-060", "12:00:00.25", 1582977600250000}, // day of year, in a leap year: 29 February
        {"2021-03-01", "06:15:30.500000Z", 1614579330500000},
        {"1969-12-31", "23:59:59", -1000000},
        {"2021-13-01", "", std::nullopt},
        {"2021-03-01", "25:00:00", std::nullopt},
        {"2021-367", "", std::nullopt},
        {"01/03/2021", "", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hdfutil::instant_of(c.date, c.time), c.micros) << c.date << " " << c.time;

    // CoreMetadata split into parts across an object, as long metadata is.
    const std::string odl = "GROUP = INVENTORYMETADATA\n  GROUP = RANGEDATETIME\n"
                            "    OBJECT = RANGEBEGINNINGDATE\n      NUM_VAL = 1\n      VALUE = \"2021-03-01\"\n"
                            "    END_OBJECT = RANGEBEGINNINGDATE\n"
                            "    OBJECT = RANGEBEGINNINGTIME\n      NUM_VAL = 1\n      VALUE = \"06:15:30\"\n"
                            "    END_OBJECT = RANGEBEGINNINGTIME\n  END_GROUP = RANGEDATETIME\n"
                            "END_GROUP = INVENTORYMETADATA\nEND\n";
    // Adding 5 cuts right after the word VALUE, so the assignment of the date is spread over both
    // parts and can be read only once they are joined.
    const std::size_t cut = odl.find("VALUE = \"2021") + 5;
    // Members hold raw JSON, so the text must become a JSON string: newline and quote are the two
    // characters in it that need an escape.
    auto quoted = [](const std::string &s) {
        std::string q = "\"";
        for (char c : s)
            q += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
        return q + "\"";
    };
    const members split = {{"LocalGranuleID", "\"G1\""},
                           {"CoreMetadata.0", quoted(odl.substr(0, cut))},
                           {"CoreMetadata.1", quoted(odl.substr(cut))}};
    // 06:15:30 is 22530 seconds into the day: 1614556800 + 22530 = 1614579330.
    EXPECT_EQ(hdfutil::granule_time(split), std::optional<std::int64_t>(1614579330000000));
    // The unsplit attribute is found too, under a lower-case name without a part number.
    EXPECT_EQ(hdfutil::granule_time({{"coremetadata", quoted(odl)}}), std::optional<std::int64_t>(1614579330000000));
    EXPECT_EQ(hdfutil::granule_time({{"LocalGranuleID", "\"G1\""}}), std::nullopt);
}
