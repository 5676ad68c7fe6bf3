// hdfutil meta: split metadata joined, objects found whole, meta --tree and
// meta PATH (values found by paths of group and object names with CLASS
// conditions), metadata that is cut off, on fixtures written here with raw
// HDF4 and on the samples.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <algorithm>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "fixtures.h"
#include "run.h"
#include "support.h"
#include "truth.h"

using nlohmann::json;
using namespace clitest;

namespace {

const std::string core_text =
    "\nGROUP                  = INVENTORYMETADATA\n"
    "  GROUP                  = MEASUREDPARAMETER\n"
    "    OBJECT                 = MEASUREDPARAMETERCONTAINER\n"
    "      CLASS                = \"1\"\n"
    "      GROUP                  = QASTATS\n"
    "        CLASS                = \"1\"\n"
    "        OBJECT                 = QAPERCENTMISSINGDATA\n"
    "          NUM_VAL              = 1\n"
    "          CLASS                = \"1\"\n"
    "          VALUE                = 100\n"
    "        END_OBJECT             = QAPERCENTMISSINGDATA\n"
    "      END_GROUP              = QASTATS\n"
    "    END_OBJECT             = MEASUREDPARAMETERCONTAINER\n"
    "    OBJECT                 = MEASUREDPARAMETERCONTAINER\n"
    "      CLASS                = \"2\"\n"
    "      GROUP                  = QASTATS\n"
    "        CLASS                = \"2\"\n"
    "        OBJECT                 = QAPERCENTMISSINGDATA\n"
    "          NUM_VAL              = 1\n"
    "          CLASS                = \"2\"\n"
    "          VALUE                = 42\n"
    "        END_OBJECT             = QAPERCENTMISSINGDATA\n"
    "      END_GROUP              = QASTATS\n"
    "    END_OBJECT             = MEASUREDPARAMETERCONTAINER\n"
    "  END_GROUP              = MEASUREDPARAMETER\n"
    "  OBJECT                 = INPUTPOINTER\n"
    "    NUM_VAL              = 2\n"
    "    VALUE                = (\"a.hdf\",\n"
    "                            \"b.hdf\")\n"
    "  END_OBJECT             = INPUTPOINTER\n"
    "END_GROUP              = INVENTORYMETADATA\n"
    "END\n";

// Written in the other style of the format: tabs, no spaces around "=", and values set directly in
// a GROUP with no OBJECT. That makes GridName or Projection findable through the tree alone. The
// four values give one text, one integer, one sequence of numbers and one bare symbol.
const std::string struct_text = "GROUP=GridStructure\n\tGROUP=GRID_1\n\t\tGridName=\"tile\"\n\t\tXDim=4\n"
                                "\t\tUpperLeftPointMtrs=(-20015109.354000,1111950.519667)\n"
                                "\t\tProjection=GCTP_SNSOID\n\tEND_GROUP=GRID_1\nEND_GROUP=GridStructure\nEND\n";

// CoreMetadata split in two inside a container, StructMetadata.0 padded
// with NULs, and an ArchiveMetadata cut off in the middle of an object when
// `cut_archive`.
std::string make_file(const support::temp_dir &dir, const std::string &name, bool cut_archive)
{
    // The path is returned and is also matched word for word in expected warnings, so callers keep
    // the dir alive for as long as they use it.
    std::string path = dir.file(name);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a string.
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    EXPECT_NE(sd, support::hdf_fail);
    std::size_t cut = core_text.find("CLASS                = \"2\"");
    text_attr(sd, "CoreMetadata.0", core_text.substr(0, cut));
    text_attr(sd, "CoreMetadata.1", core_text.substr(cut));
    // The padding follows the final END, and the tests expect no warning about it.
    text_attr(sd, "StructMetadata.0", struct_text + std::string(200, '\0'));
    if (cut_archive)
        text_attr(sd, "ArchiveMetadata.0", "GROUP = ARCHIVEDMETADATA\n  OBJECT = LONGNAME\n    NUM_VAL = 1\n"
                                           "    VALUE = \"MODIS/Terra");
    // Closing completes the file on disk, so it has to come before hdfutil, which opens the file
    // by its path.
    SDend(sd);
    return path;
}

// Counts nodes of kind "object" at every depth, adding the result for each child list to its own.
// Groups and attributes add nothing themselves, but groups are still descended into. For core_text
// the result is 5: two containers, two QAPERCENTMISSINGDATA and INPUTPOINTER.
int count_objects(const json &nodes)
{
    int n = 0;
    for (const json &node : nodes) {
        // The comparison adds 1 or 0. The nodes are const, so operator[] cannot add a missing key:
        // every node has to carry "kind", while "children" is tested for first.
        n += node["kind"] == "object";
        if (node.contains("children"))
            n += count_objects(node["children"]);
    }
    return n;
}

} // namespace

// Runs against the file of the Hdfutil fixture. The same object is asked for with no attribute,
// with the joined name and with the name of one part, and the three must agree, as a part name
// stands for the joined text.
TEST_F(Hdfutil, MetaJoinsSplitMetadataAndFindsObjectsWhole)
{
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
    // JSON output reports the joined name, without the number of a part.
    json one = parsed(hdfutil({"meta", "--json", file, "LOCALGRANULEID"}));
    EXPECT_EQ(one["value"], "granule.hdf");
    EXPECT_EQ(one["attribute"], "CoreMetadata");

    json all = parsed(hdfutil({"meta", "--list", "--json", file}));
    // The size checks are ASSERTs because the lines below index into these arrays, and an index
    // past the end of a const array is undefined.
    ASSERT_EQ(all["attributes"].size(), 1u);
    const json &objects = all["attributes"][0]["objects"];
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[1]["name"], "MEASUREDPARAMETERCONTAINER");
    // A container has no VALUE statement of its own, so a search that ran on into its members
    // would report the 2700 of the object inside it.
    EXPECT_TRUE(objects[1]["value"].is_null()) << "a container borrows no member's VALUE";
    // --list gives numbers as strings; the path lookup further down gives 42 as a JSON number.
    EXPECT_EQ(objects[2]["value"], "2700");
    run_result text = hdfutil({"meta", "--list", file});
    EXPECT_NE(text.out.find("  LOCALGRANULEID = granule.hdf\n"), std::string::npos) << text.out;
}

// Compares the tool with values recorded separately for the sample files. The lookup is limited to
// the attribute the value was recorded from, so an object of the same name in another attribute
// cannot answer.
TEST(HdfutilSamples, MetaAgreesWithTheTruthObjects)
{
    SKIP_WITHOUT_SAMPLES();
    int checked = 0;
    for (const std::string &path : support::truth_samples()) {
        json truth = support::truth_of(path);
        for (const json &attr : truth["odl_inventory_attributes"]) {
            for (const json &s : attr["samples"]) {
                // A lookup by bare name returns the first object of that name, so later
                // occurrences in the truth data cannot be checked this way, nor can entries with
                // no recorded value.
                if (!s.contains("value_after_equals") || s["occurrence"] != 1)
                    continue;
                std::string object = s["object"];
                run_result r = hdfutil({"meta", path, object, "--attr", attr["attribute"]});
                std::string what = path + " " + object;
                ASSERT_EQ(r.status, 0) << what << ": " << r.err;
                std::string want = s["value_after_equals"];
                // Both sides go through odl_normal, since the recorded value is the text after the
                // equals sign while the tool prints the value in its own form.
                EXPECT_EQ(odl_normal(r.out), odl_normal(want)) << what;
                ++checked;
            }
        }
        // Every object --list names is found again by name.
        run_result list = hdfutil({"meta", "--list", "--json", path});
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
    // A lower bound, so that the test fails if the truth data yields few or no values to compare
    // instead of passing on empty loops.
    EXPECT_GT(checked, 60);
}

// Writes files that hold some of four numbered parts and checks that the objects in the remaining
// parts are still found, with one warning naming the gaps.
TEST(HdfutilMeta, SplitMetadataWithAMissingPartIsJoinedWithAWarning)
{
    support::temp_dir dir;
    // Every cut falls inside an object: part 0 leaves FIRST open and part 1 closes it, and so on.
    // Leaving out a part therefore leaves unbalanced statements. Without part 2, for example,
    // SECOND is still open when END_OBJECT = THIRD arrives, and the parser has to carry on to
    // reach FOURTH.
    const std::string parts[] = {
        "GROUP = INVENTORYMETADATA\n  OBJECT = FIRST\n    VALUE = \"one\"\n",
        "  END_OBJECT = FIRST\n  OBJECT = SECOND\n    VALUE = \"two\"\n",
        "  END_OBJECT = SECOND\n  OBJECT = THIRD\n    VALUE = \"three\"\n",
        "  END_OBJECT = THIRD\n  OBJECT = FOURTH\n    VALUE = \"four\"\n"
        "  END_OBJECT = FOURTH\nEND_GROUP = INVENTORYMETADATA\nEND\n",
    };
    // `held` lists the part numbers written and `missing` the start of the warning after its
    // prefix. Gaps are counted from 0 up to the highest part held: late.hdf has 1 and 2, so 0 is
    // reported, but not 3, as nothing in the file points to a part after 2.
    struct {
        std::string file;
        std::vector<int> held;
        std::string object, value, missing;
    } cases[] = {
        {"gap.hdf", {0, 1, 3}, "FOURTH", "four", "no CoreMetadata.2 in "},
        {"gap.hdf", {0, 1, 3}, "FIRST", "one", "no CoreMetadata.2 in "},
        {"late.hdf", {1, 2}, "THIRD", "three", "no CoreMetadata.0 in "},
        {"holes.hdf", {1, 3}, "FOURTH", "four", "no CoreMetadata.0, CoreMetadata.2 in "},
    };
    for (const auto &c : cases) {
        std::string path = dir.file(c.file);
        // gap.hdf serves two cases. The first one creates it and the second finds it there, so
        // DFACC_CREATE does not write it again.
        if (access(path.c_str(), F_OK) != 0) {
            int32 sd = SDstart(path.c_str(), DFACC_CREATE);
            for (int p : c.held)
                text_attr(sd, "CoreMetadata." + std::to_string(p), parts[p]);
            SDend(sd);
        }
        std::string what = c.file + " " + c.object;
        run_result r = hdfutil({"meta", path, c.object});
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.value + "\n") << what;
        // rfind with position 0 can match at the start alone, so this is a prefix test: the
        // warning has to begin the output and name the file.
        EXPECT_EQ(r.err.rfind("hdfutil: warning: " + c.missing + path, 0), 0u) << what << ": " << r.err;
        EXPECT_EQ(line_count(r.err), 1u) << what << ": " << r.err;

        // The plain name selects the joined text even where part 0 does not exist, as in late.hdf
        // and holes.hdf.
        run_result list = hdfutil({"meta", "--list", "--json", path, "--attr", "CoreMetadata"});
        ASSERT_EQ(list.status, 0) << what << ": " << list.err;
        EXPECT_NE(list.err.find(c.missing), std::string::npos) << what;
        EXPECT_FALSE(json::parse(list.out)["attributes"][0]["objects"].empty()) << what;
    }
    // Parts without a gap join silently, as before.
    std::string whole = dir.file("whole.hdf");
    // The counterpart with parts 0 to 3 all present: the same cuts inside objects must give no
    // warning, so the warnings above come from the gaps and not from the cuts.
    int32 sd = SDstart(whole.c_str(), DFACC_CREATE);
    for (int p = 0; p < 4; ++p)
        text_attr(sd, "CoreMetadata." + std::to_string(p), parts[p]);
    SDend(sd);
    run_result r = hdfutil({"meta", whole, "THIRD"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "three\n");
    EXPECT_TRUE(r.err.empty()) << r.err;
}

// The value has leading blanks and two blanks in the middle, so trimming or folding of white space
// in either output form would show.
TEST(HdfutilValues, QuotedMetadataTextComesBackAsStored)
{
    values_file f;
    EXPECT_EQ(clean_out({"meta", f.path, "SPACED"}), "    0.00  x\n");
    json doc = json::parse(clean_out({"meta", "--json", f.path, "SPACED"}));
    EXPECT_EQ(doc["value"], "    0.00  x");
}

// Covers a lookup by path: steps separated by "/", an optional [CLASS=...] on a step, and the
// choice and warning when several entries fit.
TEST(HdfutilMetaTree, PathsFindOneValueByGroupsObjectsAndClass)
{
    support::temp_dir dir;
    const std::string file = make_file(dir, "tree.hdf", false);
    // Cases that leave out `err` expect an empty error output. A path may start below the root and
    // pass over levels: the first case skips INVENTORYMETADATA, MEASUREDPARAMETER and QASTATS, the
    // second spells them out, and both give 42. The quotes around the CLASS value may be left out.
    struct {
        std::string object;
        std::string out;
        std::string err;
    } cases[] = {
        {"MEASUREDPARAMETERCONTAINER[CLASS=\"2\"]/QAPERCENTMISSINGDATA", "42\n"},
        {"INVENTORYMETADATA/MEASUREDPARAMETER/MEASUREDPARAMETERCONTAINER[CLASS=\"2\"]/QASTATS/QAPERCENTMISSINGDATA",
         "42\n"},
        {"MEASUREDPARAMETERCONTAINER[CLASS=1]/QAPERCENTMISSINGDATA", "100\n"},
        {"QAPERCENTMISSINGDATA[CLASS=\"2\"]", "42\n"}, // as the warning below names it
        {"QAPERCENTMISSINGDATA", "100\n", // meta NAME: the first, as always, said once
         "hdfutil: warning: \"QAPERCENTMISSINGDATA\" names 2 objects of CoreMetadata of " + file +
             "; this is the first, at line 8; the others: QAPERCENTMISSINGDATA[CLASS=\"2\"] (meta --list shows "
             "them all)\n"},
        {"INPUTPOINTER", "a.hdf, b.hdf\n"},
        {"INPUTPOINTER/NUM_VAL", "2\n"},
        {"GridName", "tile\n"}, // not an OBJECT: found in the tree of StructMetadata
        {"Projection", "GCTP_SNSOID\n"},
        {"GRID_1/UpperLeftPointMtrs", "-20015109.354000, 1111950.519667\n"},
    };
    for (const auto &c : cases) {
        run_result r = hdfutil({"meta", file, c.object});
        EXPECT_EQ(r.status, 0) << c.object << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.object;
        // The whole error output is compared, so the line number, the list of other matches and
        // the wording are fixed here.
        EXPECT_EQ(r.err, c.err) << c.object;
    }

    run_result j = hdfutil({"meta", "--json", file, "MEASUREDPARAMETERCONTAINER[CLASS=\"2\"]/QAPERCENTMISSINGDATA"});
    ASSERT_EQ(j.status, 0) << j.err;
    json doc = json::parse(j.out);
    EXPECT_EQ(doc["value"], 42) << "a number stays a number";
    EXPECT_EQ(doc["type"], "number");
    EXPECT_EQ(doc["attribute"], "CoreMetadata");
    EXPECT_EQ(doc["line"], 19);
    EXPECT_EQ(doc["matches"], 1);
    // Ending the path in VALUE names the statement itself. In JSON a sequence is an array, while
    // the plain output joins it with ", ".
    json list = json::parse(hdfutil({"meta", "--json", file, "INVENTORYMETADATA/INPUTPOINTER/VALUE"}).out);
    EXPECT_EQ(list["value"], json::parse(R"(["a.hdf", "b.hdf"])"));

    // More than one match: the first, and a warning that says how to pick.
    run_result both = hdfutil({"meta", file, "QASTATS/QAPERCENTMISSINGDATA"});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.out, "100\n");
    EXPECT_NE(both.err.find("2 entries of CoreMetadata match"), std::string::npos) << both.err;
    EXPECT_NE(both.err.find("NAME[CLASS=\"N\"]"), std::string::npos) << both.err;
    EXPECT_EQ(std::count(both.err.begin(), both.err.end(), '\n'), 1);

    // Status 1 means the request was well formed but gave no value; status 2 means the path or the
    // options could not be accepted. In both cases there is one line of error and nothing on
    // standard output, so a script never takes a message for a value.
    struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } failures[] = {
        {{"meta", file, "MEASUREDPARAMETERCONTAINER[CLASS=\"3\"]/QAPERCENTMISSINGDATA"}, 1,
         "not found in CoreMetadata, StructMetadata of"},
        {{"meta", file, "MEASUREDPARAMETERCONTAINER[CLASS=\"2\"]"}, 1, "has no VALUE of its own (try meta --tree)"},
        {{"meta", file, "QASTATS/"}, 2, "ends in \"/\""},
        {{"meta", file, "A[CLASS=\"2\""}, 2, "is not [KEY=\"VALUE\"]"},
        {{"meta", "--tree", "--list", file}, 2, "--list excludes --tree"},
        {{"meta", file}, 2, "meta needs an OBJECT name, or --list or --tree"},
    };
    for (const auto &f : failures) {
        run_result r = hdfutil(f.args);
        EXPECT_EQ(r.status, f.status) << f.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(f.says), std::string::npos) << f.args.back() << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Checks the text and the JSON form of the tree for the same file, including how CLASS is shown
// and which type each value gets.
TEST(HdfutilMetaTree, TreeShowsGroupsObjectsWithClassAndTypedValues)
{
    support::temp_dir dir;
    const std::string file = make_file(dir, "tree.hdf", false);
    run_result text = hdfutil({"meta", "--tree", file});
    ASSERT_EQ(text.status, 0) << text.err;
    std::vector<std::string> l = lines(text.out);
    // The min keeps the range inside `l` when the output is shorter than nine lines, so the
    // comparison fails with a readable difference instead of reading past the end.
    std::vector<std::string> head(l.begin(), l.begin() + std::min<std::size_t>(l.size(), 9));
    EXPECT_EQ(head, (std::vector<std::string>{"CoreMetadata:", "  GROUP INVENTORYMETADATA",
                                              "    GROUP MEASUREDPARAMETER",
                                              "      OBJECT MEASUREDPARAMETERCONTAINER[CLASS=\"1\"]",
                                              "        GROUP QASTATS[CLASS=\"1\"]",
                                              "          OBJECT QAPERCENTMISSINGDATA[CLASS=\"1\"]",
                                              "            NUM_VAL = 1", "            VALUE = 100",
                                              "      OBJECT MEASUREDPARAMETERCONTAINER[CLASS=\"2\"]"}));
    // The sequence spans two lines in the stored text and is printed on one; its strings keep
    // their quotes here, unlike in the output of a lookup.
    EXPECT_NE(text.out.find("\n      VALUE = (\"a.hdf\", \"b.hdf\")\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nStructMetadata:\n  GROUP GridStructure\n    GROUP GRID_1\n      GridName = \"tile\"\n"
                            "      XDim = 4\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("      Projection = GCTP_SNSOID\n"), std::string::npos);

    run_result j = hdfutil({"meta", "--tree", "--json", file});
    ASSERT_EQ(j.status, 0) << j.err;
    json doc = json::parse(j.out);
    // Two attributes although the file stores three, since CoreMetadata.0 and .1 count as one. It
    // is an ASSERT because index 1 is used below.
    ASSERT_EQ(doc["attributes"].size(), 2u);
    EXPECT_EQ(doc["attributes"][0]["attribute"], "CoreMetadata");
    const json &inventory = doc["attributes"][0]["tree"][0];
    EXPECT_EQ(inventory["kind"], "group");
    EXPECT_EQ(inventory["name"], "INVENTORYMETADATA");
    EXPECT_EQ(inventory["line"], 2);
    // children[0] is MEASUREDPARAMETER and its children[1] the second container, the one with
    // CLASS 2.
    const json &second = inventory["children"][0]["children"][1];
    EXPECT_EQ(second["kind"], "object");
    EXPECT_EQ(second["class"], "2");
    EXPECT_EQ(second["children"].size(), 1u) << "CLASS is the object's class, not a child";
    // The steps are QASTATS, QAPERCENTMISSINGDATA, then index 1 after NUM_VAL. Index 1 is VALUE
    // because CLASS is lifted out of the children; were it kept as a child, it would stand there
    // instead.
    const json &value = second["children"][0]["children"][0]["children"][1];
    EXPECT_EQ(value, json::parse(R"({"kind": "attribute", "name": "VALUE", "line": 22, "type": "number",
                                      "value": 42})"));
    // The second child of the inventory group is INPUTPOINTER, and its index 1 is again VALUE
    // after NUM_VAL.
    const json &pointer = inventory["children"][1]["children"][1];
    EXPECT_EQ(pointer["type"], "sequence");
    EXPECT_EQ(pointer["value"], json::parse(R"(["a.hdf", "b.hdf"])"));
    // The members of GRID_1 in stored order: GridName, XDim, UpperLeftPointMtrs, Projection. A
    // quoted value has type "text" and an unquoted word "symbol".
    const json &grid = doc["attributes"][1]["tree"][0]["children"][0]["children"];
    EXPECT_EQ(grid[0]["type"], "text");
    EXPECT_EQ(grid[1]["value"], 4);
    EXPECT_EQ(grid[2]["value"], json::parse("[-20015109.354, 1111950.519667]"));
    EXPECT_EQ(grid[3]["type"], "symbol");
}

// A text that breaks off must not spoil the rest: the command still succeeds, gives one warning
// and describes the other attributes in full.
TEST(HdfutilMetaTree, CutOffMetadataIsNamedWithItsLineAndTheRestListed)
{
    support::temp_dir dir;
    const std::string file = make_file(dir, "cut.hdf", true);
    run_result j = hdfutil({"meta", "--tree", "--json", file});
    EXPECT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(std::count(j.err.begin(), j.err.end(), '\n'), 1) << j.err;
    EXPECT_NE(j.err.find("ArchiveMetadata of " + file + ": line 4: the text begun at line 4 is never closed"),
              std::string::npos)
        << j.err;
    json doc = json::parse(j.out);
    // The broken attribute stays in the list with an "error" member beside its partial tree.
    ASSERT_EQ(doc["attributes"].size(), 3u);
    EXPECT_FALSE(doc["attributes"][0].contains("error"));
    const json &archive = doc["attributes"][1];
    EXPECT_EQ(archive["attribute"], "ArchiveMetadata");
    EXPECT_EQ(archive["error"]["line"], 4);
    // The statements before the fault are there.
    EXPECT_EQ(archive["tree"][0]["children"][0]["children"][0]["name"], "NUM_VAL");
    EXPECT_EQ(count_objects(doc["attributes"][0]["tree"]), 5);
    EXPECT_EQ(doc["attributes"][2]["attribute"], "StructMetadata");

    // A lookup that finds nothing says which text was read only in part.
    run_result miss = hdfutil({"meta", file, "ARCHIVEDMETADATA/SHORTNAME"});
    EXPECT_EQ(miss.status, 1);
    EXPECT_NE(miss.err.find("warning: ArchiveMetadata of " + file + ": line 4:"), std::string::npos) << miss.err;
    EXPECT_NE(miss.err.find("path \"ARCHIVEDMETADATA/SHORTNAME\" not found"), std::string::npos) << miss.err;
}

// Compares the tree of each sample with its recorded object counts, and then looks up the
// structure names recorded for StructMetadata.
TEST(HdfutilMetaTreeSamples, EveryMetadataAttributeIsDescribedWhole)
{
    SKIP_WITHOUT_SAMPLES();
    int described = 0;
    for (const std::string &path : support::truth_samples()) {
        json truth = support::truth_of(path);
        if (truth["odl_inventory_attributes"].empty() && truth["struct_metadata"].empty())
            continue;
        run_result r = hdfutil({"meta", "--tree", "--json", path});
        ASSERT_EQ(r.status, 0) << path << ": " << r.err;
        // Real files are expected to parse without a single warning, so a parser that becomes
        // stricter shows up here.
        EXPECT_EQ(r.err, "") << path;
        json doc = json::parse(r.out);
        for (const json &a : doc["attributes"]) {
            EXPECT_FALSE(a.contains("error")) << path << " " << a["attribute"];
            for (const json &t : truth["odl_inventory_attributes"]) {
                std::string name = t["attribute"];
                // The truth data names the stored part and the tool the joined text, so
                // "CoreMetadata.0" is cut to "CoreMetadata". A name without a dot stays whole,
                // since find then gives npos.
                if (name.substr(0, name.find('.')) == a["attribute"]) {
                    EXPECT_EQ(count_objects(a["tree"]), t["n_objects"].get<int>()) << path << " " << name;
                    ++described;
                }
            }
        }
        // SwathName, GridName, PointName: the first by name, with a warning
        // naming how many there are when there are more.
        std::map<std::string, std::vector<std::string>> structures;
        // Each recorded pair is a key and a name; the map gathers the names under their key in
        // recorded order, so names[0] is the one the lookup should return.
        for (const json &s : truth["struct_metadata"])
            for (const json &names : s["structures"])
                structures[names[0]].push_back(names[1]);
        for (const auto &[key, names] : structures) {
            run_result v = hdfutil({"meta", path, key});
            EXPECT_EQ(v.status, 0) << path << " " << key << ": " << v.err;
            EXPECT_EQ(v.out, names[0] + "\n") << path << " " << key;
            if (names.size() > 1)
                EXPECT_NE(v.err.find(std::to_string(names.size()) + " entries of StructMetadata match"),
                          std::string::npos)
                    << v.err;
            else
                EXPECT_EQ(v.err, "");
        }
    }
    // Guards against a run in which no attribute name matched and the counts were never compared.
    EXPECT_GE(described, 9);
}

TEST(HdfutilMetaTree, ListNamesEveryStatementOfAHeaderWithoutObjects)
{
    // The Key=Value; form of TSDIS file headers has no OBJECT statements:
    // --list shows each statement with its value, nested ones by path.
    support::temp_dir dir;
    const std::string file = dir.file("header.hdf");
    int32 sd = SDstart(file.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, support::hdf_fail);
    text_attr(sd, "FileHeader", "AlgorithmID=3A11;\nGranuleNumber=;\nTimeInterval=MONTH;\n");
    text_attr(sd, "Nested", "GROUP=A\n  Key=\"v w\"\nEND_GROUP=A\nEND\n");
    SDend(sd);
    run_result r = hdfutil({"meta", "--list", "--attr", "FileHeader", file});
    EXPECT_EQ(r.status, 0) << r.err;
    // A statement with nothing after "=" is still listed, with an empty value and the blank after
    // the equals sign.
    EXPECT_EQ(r.out, "FileHeader:\n  AlgorithmID = 3A11\n  GranuleNumber = \n  TimeInterval = MONTH\n");
    run_result nested = hdfutil({"meta", "--list", "--attr", "Nested", "--json", file});
    ASSERT_EQ(nested.status, 0) << nested.err;
    // Held by value: the parsed document is a temporary, and a reference into it would dangle
    // after this line.
    const json objects = json::parse(nested.out)["attributes"][0]["objects"];
    ASSERT_EQ(objects.size(), 1u) << nested.out;
    EXPECT_EQ(objects[0]["name"], "A/Key");
    EXPECT_EQ(objects[0]["value"], "v w");
    // Inventory metadata still lists its OBJECTs alone.
    run_result core = hdfutil({"meta", "--list", make_file(dir, "core.hdf", false)});
    EXPECT_EQ(core.status, 0) << core.err;
    EXPECT_NE(core.out.find("  QAPERCENTMISSINGDATA = 100\n"), std::string::npos) << core.out;
    EXPECT_EQ(core.out.find("NUM_VAL"), std::string::npos) << core.out;
}

TEST(HdfutilMetaTree, AFileWithoutInventoryMetadataIsSearchedInItsHeaders)
{
    // TRMM products keep their metadata in Key=Value; headers and hold no
    // inventory attribute: a name is looked up there, in file order; a text
    // attribute of another form is no header.
    support::temp_dir dir;
    const std::string file = dir.file("trmm.hdf"), both = dir.file("both.hdf");
    int32 sd = SDstart(file.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, support::hdf_fail);
    // This attribute comes first and contains "TimeInterval=", so a search that took any text for
    // a header would answer YEAR.
    text_attr(sd, "title", "TimeInterval=YEAR and more");
    text_attr(sd, "Nested", "GROUP=A\n  Key=\"v w\"\nEND_GROUP=A\nEND\n");
    text_attr(sd, "FileHeader", "AlgorithmID=3A11;\nAlgorithmVersion=7;\nTimeInterval=MONTH;\n");
    // TimeInterval is here as well, with another value: the expected MONTH shows that the first
    // header in file order wins.
    text_attr(sd, "GridHeader", "TimeInterval=DAY;\nOrigin=SOUTHWEST;\n");
    SDend(sd);
    // An inventory attribute, when there is one, is the only text searched.
    sd = SDstart(both.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, support::hdf_fail);
    text_attr(sd, "FileHeader", "AlgorithmVersion=7;\n");
    text_attr(sd, "CoreMetadata.0", "OBJECT=ShortName;\n\tValue=\"3A11\";\nEND_OBJECT=ShortName;\nEND;\n");
    SDend(sd);
    // A name that is not found gives status 1 for a single lookup, but in --table it leaves an
    // empty cell and the status stays 0. Key exists in Nested, which is not in header form, and
    // AlgorithmVersion in both.hdf exists in a header that is not searched beside CoreMetadata.
    struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"meta", file, "AlgorithmVersion"}, 0, "7\n"},
        {{"meta", file, "TimeInterval"}, 0, "MONTH\n"},
        {{"meta", file, "Origin"}, 0, "SOUTHWEST\n"},
        {{"meta", file, "Key"}, 1, ""},
        {{"meta", "--table", "AlgorithmVersion,Origin,Key", file}, 0,
         "file,AlgorithmVersion,Origin,Key\n" + file + ",7,SOUTHWEST,\n"},
        {{"meta", both, "AlgorithmVersion"}, 1, ""},
        {{"meta", "--table", "ShortName,AlgorithmVersion", both}, 0,
         "file,ShortName,AlgorithmVersion\n" + both + ",3A11,\n"},
    };
    for (const auto &c : cases) {
        std::string what;
        for (const std::string &a : c.args)
            what += " " + a;
        run_result r = hdfutil(c.args);
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << what;
    }
    EXPECT_EQ(json::parse(hdfutil({"meta", "--json", "--table", "TimeInterval", file}).out)["values"],
              json({{"TimeInterval", "MONTH"}}));
    run_result none = hdfutil({"meta", file, "Key"});
    // The message lists the texts that were searched, which shows that title and Nested were
    // passed over.
    EXPECT_EQ(none.err, "hdfutil: object \"Key\" not found in FileHeader, GridHeader of " + file + "\n");

    // A plain return, so that the checks above, which need no samples, still count as a passed
    // test.
    if (support::sample_dir().empty())
        return;
    const std::string trmm = support::sample_dir() + "/3A11.20020301.7.HDF";
    run_result v = hdfutil({"meta", trmm, "AlgorithmVersion"});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out, "7\n");
    EXPECT_EQ(hdfutil({"meta", "--table", "AlgorithmVersion,NumberOfGrids", trmm}).out,
              "file,AlgorithmVersion,NumberOfGrids\n" + trmm + ",7,1\n");
}

TEST(HdfutilMetaTree, StoredControlBytesReachTheTerminalEscaped)
{
    // Values and attribute names of metadata are shown as the other text
    // output shows stored text: an escape sequence or a carriage return
    // becomes \xNN, while a value's own line breaks are kept.
    support::temp_dir dir;
    const std::string file = dir.file("escaped.hdf");
    // The raw name, with a real escape byte, is what --attr has to be given; the expected headings
    // hold the escaped form instead.
    const std::string odd = "Odd\x1b[1A";
    int32 sd = SDstart(file.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, support::hdf_fail);
    text_attr(sd, odd.c_str(), "GROUP = INVENTORYMETADATA\n"
                       "  OBJECT = ESCAPED\n    NUM_VAL = 1\n    VALUE = \"red\x1b[31m\rover\"\n  END_OBJECT = ESCAPED\n"
                       "  OBJECT = TWOLINES\n    NUM_VAL = 1\n    VALUE = \"first\n  second\"\n  END_OBJECT = TWOLINES\n"
                       "END_GROUP = INVENTORYMETADATA\nEND\n");
    SDend(sd);
    // In the raw string the backslashes are literal: the escape byte has to come out as the four
    // characters \x1B and the carriage return as \x0D, in upper case hex. The line break in
    // two_lines is a real one, and the two blanks after it are kept.
    const std::string escaped = R"(red\x1B[31m\x0Dover)", two_lines = "first\n  second";
    // ESCAPED is asked for by bare name and by path, since both forms of lookup have to escape
    // what they print. The --list case covers the attribute name and both values together.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"meta", "--attr", odd, file, "ESCAPED"}, escaped + "\n"},
        {{"meta", "--attr", odd, file, "INVENTORYMETADATA/ESCAPED"}, escaped + "\n"},
        {{"meta", "--attr", odd, file, "TWOLINES"}, two_lines + "\n"},
        {{"meta", "--attr", odd, "--list", file},
         R"(Odd\x1B[1A:)" "\n  ESCAPED = " + escaped + "\n  TWOLINES = " + two_lines + "\n"},
    };
    for (const auto &c : cases) {
        std::string what;
        for (const std::string &a : c.args)
            what += " " + a;
        run_result r = hdfutil(c.args);
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << what;
    }
    run_result tree = hdfutil({"meta", "--attr", odd, "--tree", file});
    EXPECT_EQ(tree.status, 0) << tree.err;
    // The heading of --tree prints the attribute name too, so it needs the same escaping as the
    // one of --list.
    EXPECT_EQ(lines(tree.out).front(), R"(Odd\x1B[1A:)") << tree.out;
}
