// hdfutil vdata: records of chosen fields, ranges, bounded blocks, headers
// whose claims disagree, and the samples against their truth files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "run.h"
#include "support.h"
#include "truth.h"
#include "vdata.h"

using nlohmann::json;
using namespace clitest;

// The text form prints a tab-separated header and one line a record. The code field holds four
// characters, yet "ab" and "f" come out at their own length, without padding.
TEST_F(Hdfutil, VdataPrintsRecordsOfChosenFields)
{
    run_result r = hdfutil({"vdata", file, "table"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"id\tcode", "100\t\"ab\"", "101\t\"cde\"",
                                                      "102\t\"f\""}));
    // The fields are asked for in the reverse of their stored order, and both the records and the
    // fields list must follow the request. Start 1 with count 2 skips record 0 and gives 101 and
    // 102, each after its code.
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

// Each sample is checked against its truth file: first the leading records of every Vdata that a
// name can single out, then the file description that desc prints.
TEST(HdfutilSamples, VdataAndDescAgreeWithTheTruth)
{
    SKIP_WITHOUT_SAMPLES();
    for (const std::string &path : support::truth_samples()) {
        json truth = support::truth_of(path);
        // Counts how often each name occurs before anything is compared, so that a repeated name
        // is left out for all its Vdatas, the first one included.
        std::map<std::string, int> seen;
        for (const json &v : truth["vdata"]["user_vdata"])
            seen[v["name"]]++;
        for (const json &v : truth["vdata"]["user_vdata"]) {
            std::string name = v["name"], what = path + " Vdata " + name;
            if (seen[name] > 1)
                continue; // attach by name reaches only the first of them
            // Asks for just as many records as the truth file keeps, so the two record lists can
            // be walked with the same index.
            json doc = parsed(hdfutil({"vdata", "--json", path, name, "--count",
                                       std::to_string(v["first_records"].size())}));
            EXPECT_EQ(doc["records_total"], v["nrecs"]) << what;
            ASSERT_EQ(doc["records"].size(), v["first_records"].size()) << what;
            // The sizes were asserted equal above, so r is valid in both lists; f follows the
            // field order of the truth file.
            for (std::size_t r = 0; r < doc["records"].size(); ++r)
                for (std::size_t f = 0; f < v["fields"].size(); ++f) {
                    const json &g = doc["records"][r][f], &w = v["first_records"][r][f];
                    // Texts are compared as bytes, with the NULs stripped from the truth side.
                    // Numbers go through expect_numbers, which takes arrays, so a single value is
                    // wrapped in an array of one.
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
        // A length of zero or less in the truth file means there is no description to print, and
        // desc must then end with status 1.
        if (dfan["DFANgetfdslen"].get<int>() <= 0) {
            EXPECT_EQ(r.status, 1) << path << ": " << r.err;
        } else {
            ASSERT_EQ(r.status, 0) << path << ": " << r.err;
            std::string head = dfan["DFANgetfds_maxlen_len_plus_0"]["text"];
            head = head.substr(0, head.size() - 1); // the library may stop a byte short
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test. The search for ';' then begins after the prefix, so the output must run
            // on beyond it.
            EXPECT_EQ(r.out.rfind(head, 0), 0u) << path;
            EXPECT_NE(r.out.find(';', head.size()), std::string::npos) << path;
        }
    }
}

// Each case changes one field size in the Vdata header of a good file and expects status 2 with a
// message naming the field and both sizes.
TEST(HdfutilVdata, AHeaderWhoseClaimsDisagreeIsRefused)
{
    support::temp_dir dir;
    std::string good = make_vdata_file(dir.file("table.hdf"), 3);
    // The first field ("id", one int32) claims 1 byte a record; VSread would
    // still write 4 bytes per record.
    std::string small = support::edited_vdata(good, dir.file("small_isize.hdf"), [](std::string &b, std::size_t vh) {
        // The sizes follow the types, two bytes for each field. With two fields the types take 4
        // bytes, so the size of "id" is at vh_types + 4 and that of "vec" at vh_types + 6.
        std::size_t fields = support::get_be(b, vh + support::vh_fields, 2);
        support::set_be(b, vh + support::vh_types + 2 * fields, 2, 1);
    });
    // The second field ("vec", 4 x int32) claims 4 bytes a record, not 16.
    std::string vec = support::edited_vdata(good, dir.file("vec_isize.hdf"), [](std::string &b, std::size_t vh) {
        std::size_t fields = support::get_be(b, vh + support::vh_fields, 2);
        support::set_be(b, vh + support::vh_types + 2 * fields + 2, 2, 4);
    });
    // The second case asks only for "vec" but must still fail on "id": the sizes of all fields are
    // checked, not just those of the chosen ones.
    struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"vdata", small, "table"}, "field \"id\" claims 1 bytes a record, but 1 values of int32 take 4, in Vdata \"table\" of " + small},
        {{"vdata", "--json", small, "table", "--fields", "vec"}, "field \"id\" claims 1 bytes"},
        {{"vdata", vec, "table"}, "field \"vec\" claims 4 bytes a record, but 4 values of int32 take 16"},
        {{"vdata", vec, "table", "--fields", "vec", "--count", "1"}, "field \"vec\" claims 4 bytes"},
    };
    for (const auto &c : cases)
        expect_failure(hdfutil(c.args), 2, c.says, c.args[1] + " " + c.args.back());
}

// Record r holds id 10r and vec 10r + 1 to 10r + 4, so each line can be computed from its number
// alone and a lost or repeated record shows at once.
TEST(HdfutilVdata, RecordsStreamInBoundedBlocks)
{
    support::temp_dir dir;
    std::string file = make_vdata_file(dir.file("table.hdf"));

    run_result all = hdfutil({"vdata", file, "table"}, {sink::file, 0, true});
    ASSERT_EQ(all.status, 0) << all.err;
    std::istringstream in(all.out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "id\tvec");
    int32 r = 0;
    for (; std::getline(in, line); ++r) {
        std::string want = support::format("%d\t[%d, %d, %d, %d]", r * 10, r * 10 + 1,
                                           r * 10 + 2, r * 10 + 3, r * 10 + 4);
        ASSERT_EQ(line, want) << "record " << r;
    }
    // The loop ends quietly when the lines run out, so only this count notices an output that
    // stops early.
    EXPECT_EQ(r, table_records);

    // Records 65530 to 65539 lie on both sides of record 65536. The last one has 10 x 65539 =
    // 655390 as its id, hence 655391 to 655394.
    json part = json::parse(hdfutil({"vdata", "--json", file, "table", "--fields", "vec", "--start",
                                     "65530", "--count", "10"})
                                .out);
    ASSERT_EQ(part["records"].size(), 10u);
    EXPECT_EQ(part["records"][9], json::parse("[[655391, 655392, 655393, 655394]]"));

    // A header claiming 2^31 - 1 records: read a block at a time, under a
    // memory cap, until HDF4 has no more to give.
    std::string claims = support::edited_vdata(file, dir.file("claims.hdf"), [](std::string &b, std::size_t vh) {
        support::set_be(b, vh + support::vh_records, 4, 0x7fffffff);
    });
    run_result big = hdfutil({"vdata", claims, "table"}, {sink::file, 0, true});
    expect_failure(big, 2, "cannot read records", "2^31 - 1 records");
}

// With 3 records, start 3 is the last one allowed and gives an empty range, while start 4 is
// refused.
TEST(HdfutilVdata, RangeEdgesAndFieldLists)
{
    support::temp_dir dir;
    std::string file = make_vdata_file(dir.file("table.hdf"), 3);

    run_result end = hdfutil({"vdata", file, "table", "--start", "3"});
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.out, "id\tvec\n");
    json doc = json::parse(hdfutil({"vdata", "--json", file, "table", "--start", "3"}).out);
    EXPECT_EQ(doc["records"], json::array());

    // A stray comma yields an empty field name, which is looked up and not found: status 1. Bad
    // ranges and a repeated option end with status 2, though 1 and 2 would each be a valid start.
    struct {
        std::vector<std::string> options;
        int status;
        std::string says;
    } cases[] = {
        {{"--fields", "id,"}, 1, "field \"\" not found in Vdata \"table\" of " + file},
        {{"--fields", ",id"}, 1, "field \"\" not found"},
        {{"--start", "4"}, 2, "lie beyond the 3 records"},
        {{"--start", "-1"}, 2, "--start -1 is negative"},
        {{"--count", "-2"}, 2, "--count -2 is negative"},
        {{"--start", "1", "--start", "2"}, 2, "--start"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"vdata", file, "table"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run_result r = hdfutil(args);
        expect_failure(r, c.status, c.says, c.options[0] + " " + c.options.back());
        // A refused request must print nothing at all, not even the header line.
        EXPECT_TRUE(r.out.empty()) << c.options[0];
    }
}

// vdata --csv as Python's csv module reads it: one column per field, a
// field of order 2 as NAME[0] and NAME[1], texts with commas, quotes and
// line breaks quoted as RFC 4180 has it, and --fields and --start obeyed.
TEST(HdfutilVdata, CsvReadsBackInPython)
{
    support::temp_dir dir;
    const std::string path = dir.file("table.hdf");
    {
        int32 file = Hopen(path.c_str(), DFACC_CREATE, 0);
        ASSERT_NE(file, -1);
        Vstart(file);
        // A byte array keeps the record packed at 18 bytes. A struct of int16, float32 and char
        // members would normally get two bytes of padding before the floats.
        struct {
            unsigned char bytes[2 + 8 + 8];
        } recs[3];
        const char *labels[3] = {"a,b", "say \"hi\"", "two\nrows"};
        for (int i = 0; i < 3; ++i) {
            int16 id = static_cast<int16>(-i);
            float32 xy[2] = {0.5f * static_cast<float32>(i), -1.25f};
            std::memcpy(recs[i].bytes, &id, 2);
            std::memcpy(recs[i].bytes + 2, xy, 8);
            // Clears the label first, so "a,b" is followed by five NULs. The other two labels are
            // exactly 8 characters long and fill the field without a closing NUL.
            std::memset(recs[i].bytes + 10, 0, 8);
            std::memcpy(recs[i].bytes + 10, labels[i], std::strlen(labels[i]));
        }
        // write_vdata hands back the Vdata still attached; it has to be detached before Vend and
        // Hclose.
        VSdetach(support::write_vdata(file, "points", {{"id", DFNT_INT16}, {"xy", DFNT_FLOAT32, 2}, {"label", DFNT_CHAR8, 8}},
                                      recs, 3));
        Vend(file);
        ASSERT_EQ(Hclose(file), 0);
    }
    std::vector<std::string> csvs;
    const std::vector<std::vector<std::string>> runs = {
        {"vdata", "--csv", path, "points"},
        {"vdata", "--csv", path, "points", "--fields", "label,xy", "--start", "1"},
    };
    for (const auto &args : runs) {
        run_result r = hdfutil(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The size of the list numbers the files out0.csv and out1.csv; the parsed result is
        // looked up by these same paths.
        csvs.push_back(dir.file("out" + std::to_string(csvs.size()) + ".csv"));
        support::write_bytes(csvs.back(), r.out);
    }
    const std::string text = support::python_output("tests/cli/export_read.py", csvs);
    if (text.empty())
        GTEST_SKIP() << "no python3 with numpy";
    const json got = json::parse(text);
    // A CSV reader returns every cell as text, so the numbers are expected as strings, and the
    // line break inside "two\nrows" must not start a new row.
    EXPECT_EQ(got[csvs[0]]["rows"], json::parse(R"([["id", "xy[0]", "xy[1]", "label"],
        ["0", "0", "-1.25", "a,b"], ["-1", "0.5", "-1.25", "say \"hi\""], ["-2", "1", "-1.25", "two\nrows"]])"));
    EXPECT_EQ(got[csvs[1]]["rows"], json::parse(R"([["label", "xy[0]", "xy[1]"],
        ["say \"hi\"", "0.5", "-1.25"], ["two\nrows", "1", "-1.25"]])"));
    expect_failure(hdfutil({"vdata", "--csv", "--json", path, "points"}), 2, "excludes", "vdata --csv --json");
}
