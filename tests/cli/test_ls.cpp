// hdfutil ls: the dataset lines and the sections of every kind of object,
// in text and JSON, on fixtures written with raw HDF4 and on the samples
// against their truth files and hdp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "run.h"
#include "support.h"
#include "truth.h"

using nlohmann::json;
using namespace clitest;

namespace {

// `hdp list FILE`: every tag it names with its refs.
std::map<int, std::vector<int>> hdp_list(const std::string &path)
{
    // The map stays empty when hdp can't be started or prints nothing with a tag in it. The caller
    // asserts against an empty map, so a failed run isn't taken for a file without objects.
    std::map<int, std::vector<int>> out;
    // The path stands in single quotes so that the shell keeps blanks in it together. What hdp
    // says on standard error is dropped, and its exit status isn't looked at.
    std::FILE *p = popen(("hdp list '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    std::string text;
    char buf[4096];
    // fread puts no terminating zero after the bytes, so the count n goes along with the buffer. A
    // short read is appended as it is, and 0 ends the loop at the end of the pipe.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        text.append(buf, n);
    pclose(p);
    // Matches a heading such as "(tag 1962)" and captures the digits, here 1962, the number behind
    // DFTAG_VH.
    const std::regex tag_line(R"(\(tag (\d+)\))");
    // -1 means that no heading has been met yet, so a line of refs before the first one is passed
    // over instead of being filed under a wrong tag.
    int tag = -1;
    for (const std::string &l : lines(text)) {
        std::smatch m;
        if (std::regex_search(l, m, tag_line)) {
            tag = std::stoi(m[1]);
            // Naming the entry creates it with an empty list, so a tag printed without refs is
            // still in the map.
            out[tag];
        } else if (tag >= 0 && l.find("Ref nos:") != std::string::npos) {
            // Reading starts after the first colon and ends at the first word that isn't a number:
            // "Ref nos: 2 5 9" adds 2, 5 and 9 to the tag of the last heading.
            std::istringstream refs(l.substr(l.find(':') + 1));
            for (int ref; refs >> ref;)
                out[tag].push_back(ref);
        }
    }
    return out;
}

// The shell's command -v looks the program up without running it and gives status 0 when it is
// found on the PATH.
bool have_hdp() { return std::system("command -v hdp >/dev/null 2>&1") == 0; }

// Takes a copy, so the caller's list keeps its order. The comparisons with hdp need both sides
// sorted, and so does the binary search among the numeric data groups.
std::vector<int> sorted(std::vector<int> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

// Pins the exact columns of the text listing, blanks included, by building the expected lines with
// the same widths. The order is the one the datasets have in the file, and -a puts the file
// attributes before them.
TEST_F(Hdfutil, LsPrintsTheLibraryLinesInFileOrder)
{
    run_result r = hdfutil({"ls", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // The columns are byte counts: a two-byte letter takes two of them.
    auto sds = [](const char *name, const char *type, const char *dims) {
        // Four blanks, the name padded to 22 bytes, the type right-aligned in 10, then the
        // dimensions. "float32" has 7 letters and so gets 3 blanks before it. The opening bracket
        // is in the format, the closing one comes with dims.
        char line[128];
        std::snprintf(line, sizeof line, "%4s%-22s%10s [%s", "", name, type, dims);
        return std::string(line);
    };
    // Attribute lines are indented by eight and keep two more blanks between name and type. rest
    // begins with the length and its bracket, and goes on with the value where the test checks
    // one, as in "1] = K".
    auto att = [](const char *name, const char *type, const char *rest) {
        char line[128];
        std::snprintf(line, sizeof line, "%8s%-22s  %10s [%s", "", name, type, rest);
        return std::string(line);
    };
    // The dataset lines first, then a blank line and the sections of
    // every kind of object.
    std::vector<std::string> got = lines(r.out);
    // Six lines at least: the iterator range below takes the first five, and got[5] is read after
    // that.
    ASSERT_GE(got.size(), 6u) << r.out;
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
              (std::vector<std::string>{sds("temp", "float32", "2,3]"), sds("my data", "int16", "4]"),
                                        sds("cube", "int32", "2,2,2]"),
                                        sds("t\xC3\xA9mp", "uint8", "4]"), ""}));
    EXPECT_EQ(got[5], "datasets:");
    r = hdfutil({"ls", "-a", file});
    std::vector<std::string> all = lines(r.out);
    ASSERT_GE(all.size(), 8u);
    EXPECT_EQ(all[0], att("title", "char8", "15]"));
    EXPECT_EQ(all[1], att("levels", "int16", "3]"));
    EXPECT_EQ(all[5], sds("temp", "float32", "2,3]")) << "file attributes first";
    EXPECT_EQ(all[6], att("units", "char8", "1] = K"));
}

// The same fixture in JSON, where values keep their types: numbers stay numbers and dimensions are
// arrays, not the text of the columns.
TEST_F(Hdfutil, LsJsonCarriesTypesDimsAndTypedAttributes)
{
    json doc = parsed(hdfutil({"ls", "-a", "--json", file}));
    ASSERT_EQ(doc["datasets"].size(), 4u);
    EXPECT_EQ(doc["datasets"][1]["name"], "my data");
    EXPECT_EQ(doc["datasets"][2]["dims"], json({2, 2, 2}));
    EXPECT_EQ(doc["datasets"][0]["type_code"], DFNT_FLOAT32);
    EXPECT_EQ(doc["datasets"][3]["name"], "t\xC3\xA9mp");
    EXPECT_EQ(doc["datasets"][0]["attributes"][1]["value"], json({0.0, 10.0}));
    EXPECT_EQ(doc["attributes"][1]["value"], json({-5, 0, 250}));
    // The byte 0xE9 alone is not UTF-8: escaped to read, kept exactly in
    // hex; padding goes.
    EXPECT_EQ(doc["attributes"][2]["value"], json({{"text", "caf\\xE9 ok"}, {"hex", "636166e9206f6b"}}));
    // Without -a the attribute keys are left out altogether, for the file and for a dataset. An
    // empty list would fail here, since it would claim that there are no attributes.
    json plain = parsed(hdfutil({"ls", "--json", file}));
    EXPECT_FALSE(plain.contains("attributes"));
    EXPECT_FALSE(plain["datasets"][0].contains("attributes"));
}

// Compares ls -a with the truth file of each sample, then attrs with ls, so the two commands can't
// drift apart on file attributes. The text form is checked only for its count of dataset lines.
TEST(HdfutilSamples, LsAndAttrsAgreeWithTheTruth)
{
    SKIP_WITHOUT_SAMPLES();
    for (const std::string &path : support::truth_samples()) {
        SCOPED_TRACE(path);
        json truth = support::truth_of(path);
        json doc = parsed(hdfutil({"ls", "-a", "--json", path}));
        // The loop pairs the two lists by position, so the sizes must agree first. It also means
        // that the order of the datasets is part of what is checked.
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
        EXPECT_EQ(attrs["attributes"], doc["attributes"]);

        // One line per dataset before the sections; a file without
        // datasets starts with its first section, not a blank line.
        run_result text = hdfutil({"ls", path});
        const std::vector<std::string> all = lines(text.out);
        ASSERT_FALSE(all.empty());
        const std::size_t before = std::size_t(std::find(all.begin(), all.end(), "") - all.begin());
        if (truth["datasets"].empty())
            EXPECT_NE(all.front(), "");
        else
            EXPECT_EQ(before, truth["datasets"].size());
    }
}

// A damaged file's dataset of rank 34 is named on standard error with its
// rank, and the listing goes on with the rest of the file; the run ends
// with the usage status, in text and in JSON.
TEST(HdfutilLs, ARankBeyondHdf4sArraysIsNamedAndTheRestIsListed)
{
    support::temp_dir dir;
    std::string file = dir.file("deep.hdf");
    // The refused dataset goes in first and "after" second, so a listing that stopped at the bad
    // one would show nothing of "after".
    ASSERT_TRUE(support::add_rank_beyond_max(file, "deep", 2));
    {
        // Opened for update, since creating the file anew would drop "deep". SDend closes it at
        // the end of the block, before hdfutil reads it.
        int32 sd = SDstart(file.c_str(), DFACC_RDWR);
        int32 dims[1] = {3};
        int32 sds = SDcreate(sd, "after", DFNT_INT16, 1, dims);
        ASSERT_NE(sds, -1);
        SDendaccess(sds);
        SDend(sd);
    }
    run_result text = hdfutil({"ls", file});
    EXPECT_EQ(text.status, 2);
    // The dataset lines come first, as ever; the refused dataset has no
    // line there nor in the sections after them.
    EXPECT_EQ(text.out.substr(0, text.out.find("\n\n") + 1), "    after                      int16 [3]\n");
    EXPECT_EQ(text.out.find("deep"), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("rank 34"), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("\"deep\""), std::string::npos) << text.err;
    EXPECT_EQ(line_count(text.err), 1u) << text.err;

    run_result doc = hdfutil({"ls", "--json", file});
    EXPECT_EQ(doc.status, 2);
    // The output is parsed in spite of status 2: a refused dataset must still leave a whole JSON
    // document.
    json sets = json::parse(doc.out)["datasets"];
    // Unlike the text, JSON keeps a place for the refused dataset, with "error" in its entry.
    // "after" therefore stays at its index 1 in the file.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]["name"], "deep");
    EXPECT_NE(sets[0]["error"].get<std::string>().find("rank 34"), std::string::npos);
    EXPECT_EQ(sets[1]["dims"], json::array({3}));
}

// Goes through the text listing section by section on a fixture with objects of many kinds. Lines
// are compared whole where their content is fixed, and by prefix or part where they carry more
// than the test wants to pin.
TEST_F(HdfutilObjects, LsTextHasASectionPerKind)
{
    run_result r = hdfutil({"ls", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> all = lines(r.out);
    // The library's dataset lines first, one per dataset, as before.
    ASSERT_GE(all.size(), 9u);
    // rfind with position 0 can match only at the start of the string, so a result of 0 means
    // "begins with". The same test is used for other lines below.
    EXPECT_EQ(all[0].rfind("    temp ", 0), 0u) << all[0];
    EXPECT_EQ(all[8], "");

    // One line per dataset, so sets[N] is the line of dataset #N.
    const std::vector<std::string> sets = section(r.out, "datasets");
    ASSERT_EQ(sets.size(), 8u) << r.out;
    EXPECT_EQ(sets[1], "  #1 chunky: chunked 2x3, deflate level 6; dims fakeDim2=4, fakeDim3=6");
    EXPECT_EQ(sets[2], "  #2 packed: contiguous, deflate level 9; dims fakeDim4=10");
    EXPECT_EQ(sets[3].rfind("  #3 never: contiguous, not compressed, empty (never written); dims fakeDim5=5; fill -1", 0), 0u)
        << sets[3];
    // "time" is a dimension of series and also a dataset of its own, #5, which holds the
    // dimension's scale. That is why both lines show the same size, unlimited mark and scale type.
    EXPECT_EQ(sets[4], "  #4 series: contiguous, not compressed; dims time=3 (unlimited, scale float64), x=2");
    EXPECT_EQ(sets[5], "  #5 time: contiguous, not compressed; coordinate variable; dims time=3 (unlimited, scale float64)");
    // Two datasets are called Temperature, in different grids. The line gives the path and the
    // indices of both, so a reader can pick one by #N where the name alone would not do.
    EXPECT_EQ(sets[6], "  #6 Temperature: contiguous, not compressed; dims fakeDim8=2; in Outer/NPGrid/Data "
                       "Fields/Temperature; name repeats: #6 #7");

    const std::vector<std::string> vgroups = section(r.out, "vgroups");
    ASSERT_EQ(vgroups.size(), 4u) << r.out;
    // The part compared ends at "(#", so the index of LevelWritten is left open. The index of the
    // dataset, #6, is fixed by the lines above.
    EXPECT_NE(vgroups[2].find("Data Fields (class GRID Vgroup): 2 members: dataset Temperature (#6), vdata LevelWritten (#"),
              std::string::npos) << vgroups[2];

    const std::vector<std::string> vdata = section(r.out, "vdata");
    // The blanks around the name keep words that merely contain "table" from matching. The search
    // gives an iterator, so table[1] and table[2] below are the lines that follow the table's own.
    auto table = std::find_if(vdata.begin(), vdata.end(), [](const std::string &l) { return l.find(" table ") != std::string::npos; });
    ASSERT_NE(table, vdata.end()) << r.out;
    EXPECT_NE(table->find("table (class Table): 3 records; fields id int16, xy float32[2], label char8[4]"), std::string::npos);
    // The Vdata's attribute, then its field's, through the library's printer.
    EXPECT_EQ(table[1], "      origin                 = \"test\"");
    EXPECT_EQ(table[2], "      xy.units               = \"m\"");
    EXPECT_TRUE(std::any_of(vdata.begin(), vdata.end(), [](const std::string &l) {
        return l.find("ext (class \"\"): 4 records; fields v int32; records in external file ext.dat") != std::string::npos;
    })) << r.out;
    // HDF4's own Vdata (attributes, dimensions) are left out and counted.
    EXPECT_FALSE(std::any_of(vdata.begin(), vdata.end(), [](const std::string &l) { return l.find("Attr0.0") != std::string::npos; }));
    // The newline before the words ties them to the start of a line.
    EXPECT_NE(r.out.find("\nnot shown: "), std::string::npos);

    const std::vector<std::string> images = section(r.out, "images");
    // Three lines for two images: gr_rgb takes images[0] and images[1], so gr_comp, image #1, is
    // found at images[2].
    ASSERT_EQ(images.size(), 3u) << r.out;
    EXPECT_EQ(images[0].rfind("  #0 gr_rgb: 4x3, 3 components uint8, pixel interlace, not compressed; palette 256 x 3 ", 0), 0u)
        << images[0];
    EXPECT_EQ(images[2], "  #1 gr_comp: 5x2, 1 component int16, pixel interlace, deflate level 5");
    const std::vector<std::string> rasters = section(r.out, "8-bit raster images");
    ASSERT_EQ(rasters.size(), 1u);
    EXPECT_NE(rasters[0].find(": 6x4, rle; palette 256 x 3 uint8"), std::string::npos) << rasters[0];

    // Sorting takes the order of printing out of the comparison. The expected list is therefore in
    // byte order, "description" before "file" before "label", and a new annotation in the fixture
    // belongs at its sorted place.
    std::vector<std::string> notes = section(r.out, "annotations");
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "  description #0 of vgroup NPGrid (#20): the north grid",
                         "  description #1 of dataset temp (#0): temp described at length",
                         "  file description #0: the file's description",
                         "  file label #0: file label two",
                         "  file label #1: file label one",
                         "  label #0 of image gr_rgb (#0): rgb label",
                         "  label #1 of vdata table (#22): table label",
                         "  label #2 of dataset temp (#0): temp label"}));

    // --internal lists HDF4's own with the rest, marked.
    run_result internal = hdfutil({"ls", "--internal", file});
    EXPECT_NE(internal.out.find("(class Attr0.0, internal)"), std::string::npos);
    EXPECT_NE(internal.out.find("(class Var0.0, internal)"), std::string::npos);
    EXPECT_EQ(internal.out.find("not shown:"), std::string::npos);
}

// Of HDF4's own Vdata the text without --internal shows only a count, and
// reads no more of most of them; the ones it names all the same (a member
// of a Vgroup not internal, the object of an annotation) keep their names
// and indices, the same as --json gives them.
TEST(HdfutilLs, InternalVdataANamedObjectHoldsKeepTheirNames)
{
    support::temp_dir dir;
    const std::string file = dir.file("held.hdf");
    {
        // The V interface must be started on the open file before VSattach and Vattach can be
        // used, and ended before Hclose.
        int32 f = Hopen(file.c_str(), DFACC_CREATE, 0);
        ASSERT_NE(f, FAIL);
        Vstart(f);
        // Writes a Vdata of one int32 record under the given name and class, and returns its ref,
        // by which the Vgroup and the annotation below point at it.
        auto vdata = [&](const char *name, const char *cls) {
            // The ref -1 with access "w" asks for a new Vdata instead of an existing one.
            int32 vs = VSattach(f, -1, "w");
            VSsetname(vs, name);
            VSsetclass(vs, cls);
            // The field has to be defined and then chosen with VSsetfields before VSwrite, which
            // lays the record out by that choice.
            VSfdefine(vs, "v", DFNT_INT32, 1);
            VSsetfields(vs, "v");
            int32 v = 7;
            VSwrite(vs, reinterpret_cast<uint8 *>(&v), 1, FULL_INTERLACE);
            // The ref is asked for while the Vdata is attached, as vs is no longer a valid id
            // after VSdetach.
            const int32 ref = VSQueryref(vs);
            VSdetach(vs);
            return ref;
        };
        vdata("loose", "Attr0.0");                  // counted only
        const int32 held = vdata("held", "DimVal0.0"); // a Vgroup's member
        const int32 noted = vdata("noted", "Attr0.0"); // an annotation's object
        vdata("mine", "Table");
        int32 vg = Vattach(f, -1, "w");
        Vsetname(vg, "box");
        Vsetclass(vg, "Box");
        // DFTAG_VH is the tag of a Vdata's description, so this tag and ref make "held" a member
        // of the box.
        Vaddtagref(vg, DFTAG_VH, held);
        Vdetach(vg);
        Vend(f);
        int32 an = ANstart(f);
        int32 label = ANcreate(an, DFTAG_VH, static_cast<uint16>(noted), AN_DATA_LABEL);
        const char text[] = "a note";
        ANwriteann(label, text, static_cast<int32>(sizeof text - 1));
        // The length leaves out the terminating zero of the array, so the 6 bytes of "a note" are
        // stored and nothing after them.
        ANendaccess(label);
        ANend(an);
        Hclose(f);
    }
    const run_result text = hdfutil({"ls", file});
    ASSERT_EQ(text.status, 0) << text.err;
    // The JSON listing with --internal is the reference for the indices. The test looks them up by
    // name and so doesn't depend on how HDF4 orders the four Vdata.
    const json doc = parsed(hdfutil({"ls", "--internal", "--json", file}));
    std::map<std::string, int> index;
    for (const json &v : doc["vdata"])
        index[v["name"].get<std::string>()] = v["index"].get<int>();
    // Four different names, four entries. The assertion also makes sure that index["held"] and the
    // like below find an entry and don't create one with 0.
    ASSERT_EQ(index.size(), 4u) << doc.dump();

    const std::vector<std::string> vgroups = section(text.out, "vgroups");
    ASSERT_EQ(vgroups.size(), 1u) << text.out;
    EXPECT_NE(vgroups[0].find(": 1 member: vdata held (#" + std::to_string(index["held"]) + ")"), std::string::npos)
        << vgroups[0];
    EXPECT_EQ(section(text.out, "annotations"),
              (std::vector<std::string>{"  label #0 of vdata noted (#" + std::to_string(index["noted"]) + "): a note"}));
    const std::vector<std::string> vdata = section(text.out, "vdata");
    // Held and noted are named by the Vgroup and the annotation, but that gives them no line in
    // this section: "mine" stands alone.
    ASSERT_EQ(vdata.size(), 1u) << text.out;
    EXPECT_EQ(vdata[0].rfind("  #" + std::to_string(index["mine"]) + " mine (class Table): 1 record", 0), 0u) << vdata[0];
    // The count is of loose, held and noted, so being named elsewhere doesn't take a Vdata out of
    // it. No Vgroup is counted, as the box has a class of its own.
    EXPECT_NE(text.out.find("\nnot shown: 0 Vgroups and 3 Vdata HDF4 keeps for itself"), std::string::npos) << text.out;
}

// The JSON side of the section test above, on the same fixture: what the text packs into a line is
// looked up here by key and type.
TEST_F(HdfutilObjects, LsJsonCarriesEveryObject)
{
    json doc = parsed(hdfutil({"ls", "--json", file}));
    ASSERT_EQ(doc["datasets"].size(), 8u);
    const json &chunky = doc["datasets"][1];
    EXPECT_EQ(chunky["storage"]["layout"], "chunked");
    EXPECT_EQ(chunky["storage"]["chunk"], json({2, 3}));
    EXPECT_EQ(chunky["storage"]["compression"]["method"], "deflate");
    EXPECT_EQ(chunky["storage"]["compression"]["level"], 6);
    EXPECT_EQ(doc["datasets"][3]["storage"]["empty"], true);
    EXPECT_EQ(doc["datasets"][3]["fill_value"], -1.0);
    // Null says that the dataset has no fill value, so that it can't be mistaken for a fill value
    // of 0.
    EXPECT_EQ(doc["datasets"][0]["fill_value"], nullptr);
    const json &series = doc["datasets"][4];
    EXPECT_EQ(series["dimensions"][0], json({{"name", "time"}, {"size", 3}, {"unlimited", true}, {"scale_type", "float64"}}));
    EXPECT_EQ(series["dimensions"][1]["unlimited"], false);
    EXPECT_EQ(doc["datasets"][5]["coordinate_variable"], true);
    EXPECT_EQ(doc["datasets"][7]["paths"], json({"SPGrid/Temperature"}));
    // The list holds the dataset's own index too, as the text has it in "name repeats: #6 #7". A
    // dataset whose name is its own has no such key.
    EXPECT_EQ(doc["datasets"][7]["same_name"], json({6, 7}));
    EXPECT_FALSE(doc["datasets"][0].contains("same_name"));

    // Name and class are joined so that one comparison covers both, together with the order and
    // the number of the Vgroups.
    std::vector<std::string> vgroups;
    for (const json &v : doc["vgroups"])
        vgroups.push_back(v["name"].get<std::string>() + "/" + v["class"].get<std::string>());
    EXPECT_EQ(vgroups, (std::vector<std::string>{"Outer/Top", "NPGrid/GRID", "Data Fields/GRID Vgroup", "SPGrid/GRID"}));
    const json &fields = doc["vgroups"][2]["members"];
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0]["kind"], "dataset");
    EXPECT_EQ(fields[0]["index"], 6);
    EXPECT_EQ(fields[1]["kind"], "vdata");
    EXPECT_EQ(fields[1]["name"], "LevelWritten");

    // Keyed by name, so a later Vdata replaces an earlier one of the same name. This is why five
    // listed Vdata give four entries below.
    std::map<std::string, json> vdata;
    for (const json &v : doc["vdata"]) {
        EXPECT_FALSE(v["internal"].get<bool>()) << v["name"];
        vdata[v["name"]] = v;
    }
    EXPECT_EQ(vdata.size(), 4u); // LevelWritten (twice), table, loner, ext
    const json &table = vdata["table"];
    EXPECT_EQ(table["records"], 3);
    EXPECT_EQ(table["class"], "Table");
    EXPECT_EQ(table["fields"][1]["name"], "xy");
    EXPECT_EQ(table["fields"][1]["order"], 2);
    EXPECT_EQ(table["fields"][1]["type_code"], DFNT_FLOAT32);
    EXPECT_EQ(table["fields"][1]["attributes"][0]["value"], "m");
    EXPECT_EQ(table["attributes"][0]["value"], "test");
    EXPECT_EQ(vdata["ext"]["external_file"]["name"], "ext.dat");

    ASSERT_EQ(doc["images"].size(), 2u);
    EXPECT_EQ(doc["images"][0]["palettes"][0]["entries"], 256);
    EXPECT_EQ(doc["images"][1]["compression"]["level"], 5);
    ASSERT_EQ(doc["raster8"].size(), 1u);
    EXPECT_EQ(doc["raster8"][0]["compression"], "rle");
    EXPECT_EQ(doc["raster8"][0]["width"], 6);
    EXPECT_EQ(doc["annotations"]["file_labels"].size(), 2u);
    EXPECT_EQ(doc["annotations"]["object_descriptions"].size(), 2u);
    EXPECT_GT(doc["internal"]["vdata_classes"]["Attr0.0"], 0);

    // With --internal every Vdata is there, HDF4's own marked; the counts
    // add up to the same.
    json all = parsed(hdfutil({"ls", "--json", "--internal", file}));
    // Hiding must lose nothing: the Vdata shown plus those counted as internal are as many as
    // --internal lists, and the same goes for the Vgroups on the next line.
    EXPECT_EQ(all["vdata"].size(), doc["vdata"].size() + doc["internal"]["vdata"].get<std::size_t>());
    EXPECT_EQ(all["vgroups"].size(), doc["vgroups"].size() + doc["internal"]["vgroups"].get<std::size_t>());
}

// Every image the GR interface lists is in ls, once: GR images of one and
// two components, compressed or not, 8-bit raster images (RLE and not
// compressed) and an uncompressed 8-bit image stored the way older writers
// stored one, as a bare RI8 and ID8 without a raster image group, whose ref
// is the group ref of another image (GR lists it apart, after the groups).
TEST(HdfutilImages, LsListsEveryImageGrLists)
{
    support::temp_dir dir;
    const std::string path = dir.file("rasters.hdf");
    // The array has 4 rows of 6 pixels, while the calls below take the width, 6, before the
    // height, 4. The palette is 256 entries of 3 bytes.
    std::uint8_t pixels[4][6], pal[768];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            pixels[y][x] = std::uint8_t(10 * y + x);
    // The division gives the three bytes of an entry the same value, a grey ramp: bytes 3 to 5 are
    // 1, and the last, 767, is 255.
    for (int i = 0; i < 768; ++i)
        pal[i] = std::uint8_t(i / 3);
    // The palette goes with the images that DFR8addimage writes next. Setting it to null after the
    // second one keeps it from any later write.
    ASSERT_EQ(DFR8setpalette(pal), 0);
    ASSERT_EQ(DFR8addimage(path.c_str(), pixels, 6, 4, COMP_RLE), 0);
    ASSERT_EQ(DFR8addimage(path.c_str(), pixels, 6, 4, COMP_NONE), 0);
    ASSERT_EQ(DFR8setpalette(nullptr), 0);
    int32 file = Hopen(path.c_str(), DFACC_RDWR, 0), gr = GRstart(file);
    // Three GR images of 6 x 4 pixels. They are made after the two raster images but take the GR
    // indices 0 to 2, which the offset of 3 further down rests on.
    const struct {
        const char *name;
        int32 components;
        bool deflated;
    } made[] = {{"plain", 1, false}, {"deflated", 1, true}, {"pair", 2, false}};
    for (const auto &m : made) {
        int32 dims[2] = {6, 4}, start[2] = {0, 0};
        // 6 x 4 pixels of one byte per component: 24 bytes for one component, 48 for the image
        // "pair".
        std::vector<std::uint8_t> v(std::size_t(24 * m.components), 7);
        int32 ri = GRcreate(gr, m.name, m.components, DFNT_UINT8, MFGR_INTERLACE_PIXEL, dims);
        // Compression has to be set between creating the image and writing it, because it applies
        // to the data as it is written.
        if (m.deflated) {
            comp_info c{};
            c.deflate.level = 6;
            ASSERT_EQ(GRsetcompress(ri, COMP_CODE_DEFLATE, &c), 0);
        }
        ASSERT_EQ(GRwriteimage(ri, start, nullptr, dims, v.data()), 0);
        GRendaccess(ri);
    }
    // Ends the GR interface but leaves the file itself open: the Hputelement calls below write
    // through the same file id.
    GRend(gr);
    // The bare image takes the ref of the first raster image group.
    int32 first_ref = 0;
    {
        // Restarting makes the next DFR8getdims look at the first image, and DFR8lastref then
        // gives the ref of that image. The second restart leaves the DFR8 interface at the
        // beginning again.
        ASSERT_EQ(DFR8restart(), 0);
        int32 w = 0, h = 0;
        intn has_palette = 0;
        ASSERT_EQ(DFR8getdims(path.c_str(), &w, &h, &has_palette), 0);
        first_ref = DFR8lastref();
        DFR8restart();
    }
    const std::uint8_t id8[4] = {0, 6, 0, 4}; // width, height: big-endian 16-bit
    // Hputelement returns the number of bytes written, 4 here and 24 for the pixels. The
    // dimensions and the pixels share one ref, which is what ties a bare image together.
    ASSERT_EQ(Hputelement(file, DFTAG_ID8, uint16(first_ref), id8, 4), 4);
    ASSERT_EQ(Hputelement(file, DFTAG_RI8, uint16(first_ref), &pixels[0][0], 24), 24);
    Hclose(file);

    // What HDF4's GR interface lists: its index, name, components.
    std::vector<std::string> gr_listed;
    // Opened again after Hclose, so GR builds its list from what is in the file and not from what
    // the writing session still knew.
    file = Hopen(path.c_str(), DFACC_READ, 0);
    gr = GRstart(file);
    int32 n = 0, nattrs = 0;
    ASSERT_EQ(GRfileinfo(gr, &n, &nattrs), 0);
    for (int32 i = 0; i < n; ++i) {
        int32 ri = GRselect(gr, i), ncomp = 0, nt = 0, il = 0, dims[2] = {0, 0}, natts = 0;
        char name[H4_MAX_GR_NAME] = "";
        ASSERT_EQ(GRgetiminfo(ri, name, &ncomp, &nt, &il, dims, &natts), 0);
        // Name, width x height and components in one string, such as "pair 6x4/2". The lists from
        // GR and from ls are put into this form so that they can be compared directly.
        gr_listed.push_back(support::format("%s %dx%d/%d", name, dims[0], dims[1], ncomp));
        GRendaccess(ri);
    }
    GRend(gr);
    Hclose(file);
    // Two images from DFR8addimage, three from GRcreate and the bare one. This shows that GR
    // itself doesn't merge the bare image with the one whose ref it shares.
    ASSERT_EQ(gr_listed.size(), 6u);

    const json doc = parsed(hdfutil({"ls", "--json", path}));
    std::vector<std::string> listed;
    for (const json &im : doc["images"])
        listed.push_back(support::format("%s %dx%d/%d", im["name"].get<std::string>().c_str(), im["width"].get<int>(),
                                         im["height"].get<int>(), im["components"].get<int>()));
    // The two written by DFR8addimage have a section of their own, so ls spreads the six over
    // "images" and "raster8". An image in both would make the joined list too long.
    ASSERT_EQ(doc["raster8"].size(), 2u) << doc.dump();
    // The two 8-bit raster images are GR's images named after their index.
    for (const json &r : doc["raster8"])
        listed.push_back(support::format("Raster Image #%d %dx%d/1", 3 + r["index"].get<int>(), r["width"].get<int>(),
                                         r["height"].get<int>()));
    // The two sides order the images differently, so both lists are sorted. Duplicates survive
    // sorting, and an image listed twice still fails.
    std::sort(listed.begin(), listed.end());
    std::sort(gr_listed.begin(), gr_listed.end());
    EXPECT_EQ(listed, gr_listed) << doc.dump();
    const std::vector<std::string> text = section(hdfutil({"ls", path}).out, "images");
    EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](const std::string &l) {
        return l.find("6x4, 1 component uint8, pixel interlace, not compressed") != std::string::npos &&
               l.find("Raster Image") != std::string::npos;
    })) << "the bare 8-bit image";
}

TEST(HdfutilVdataOnly, AFileOfVdataAndNoDatasetIsNotEmpty)
{
    support::temp_dir dir;
    const std::string file = dir.file("vdata.hdf");
    // The indices run from 0 to 1003, so the last Vdata is vd1003. Checking it shows that a long
    // list arrives to its end.
    support::write_vdata_only_file(file, 1004);
    json doc = parsed(hdfutil({"ls", "--json", file}));
    EXPECT_TRUE(doc["datasets"].empty());
    ASSERT_EQ(doc["vdata"].size(), 1004u);
    EXPECT_EQ(doc["vdata"][1003]["name"], "vd1003");
    EXPECT_EQ(doc["vdata"][1003]["records"], 4);
    run_result r = hdfutil({"ls", file});
    EXPECT_EQ(section(r.out, "vdata").size(), 1004u);
    EXPECT_EQ(r.out.rfind("vdata:\n", 0), 0u) << "no blank line before the first section";

    // A file of raster images only starts with their section too.
    const std::string rasters = dir.file("rasters.hdf");
    uint8 pixels[6] = {1, 2, 3, 4, 5, 6};
    // Writes a file with one image, 3 wide and 2 high, and no dataset or Vdata, so nothing can
    // come before the raster section.
    ASSERT_EQ(DFR8putimage(rasters.c_str(), pixels, 3, 2, COMP_NONE), 0);
    r = hdfutil({"ls", rasters});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("8-bit raster images:\n  #0 ref", 0), 0u) << r.out;
}

// Every dataset of `ls --json` carries the calibration that applies, or
// why none can; `attrs` of a dataset ends with the same as one line.
TEST(HdfutilPhysical, LsJsonAndAttrsShowEachDatasetsCalibration)
{
    // The same checks run for both ways of stating a calibration. The numbers are equal in the two
    // fixtures, and only the rule differs.
    for (bool cf : {false, true}) {
        fixture f(cf);
        const std::string rule = cf ? "cf" : "hdf4";
        json sets = quiet_parsed(hdfutil({"ls", "--json", f.path}))["datasets"];
        ASSERT_EQ(sets.size(), 3u);
        const json &counts = sets[0]["calibration"];
        // The rule has to stand beside the numbers, because they mean different things under each.
        // With scale 0.5 and offset 2, a stored 10 is 0.5 * (10 - 2) = 4 by HDF4's rule and 0.5 *
        // 10 + 2 = 7 by CF's.
        EXPECT_EQ(counts["rule"], rule);
        EXPECT_EQ(counts["scale"], 0.5);
        EXPECT_EQ(counts["offset"], 2.0);
        EXPECT_EQ(counts["fill"], -9999.0);
        EXPECT_EQ(counts["valid_max"], 8.0);
        EXPECT_EQ(counts["stored_type"], "int16");
        // A dataset that can't be calibrated keeps its calibration entry, with the reason under
        // "error": here the scale factor, in the next dataset the char8 type.
        EXPECT_NE(sets[1]["calibration"]["error"].get<std::string>().find("scale_factor"), std::string::npos)
            << sets[1]["calibration"];
        EXPECT_NE(sets[2]["calibration"]["error"].get<std::string>().find("char8"), std::string::npos)
            << sets[2]["calibration"];

        clitest::run_result text = hdfutil({"attrs", f.path, "counts"});
        ASSERT_EQ(text.status, 0) << text.err;
        const std::string last = "# rule " + rule + " scale 0.5 offset 2 fill -9999 valid_min 0 valid_max 8\n";
        // Without this the subtraction below would wrap around on an output shorter than the
        // expected line, and substr would throw.
        ASSERT_GE(text.out.size(), last.size());
        EXPECT_EQ(text.out.substr(text.out.size() - last.size()), last) << text.out;
        EXPECT_EQ(quiet_parsed(hdfutil({"attrs", "--json", f.path, "counts"}))["calibration"]["rule"], rule);
    }
    fixture f;
    clitest::run_result zero = hdfutil({"attrs", f.path, "zero"});
    EXPECT_EQ(zero.status, 0) << "the attributes themselves are readable";
    EXPECT_NE(zero.out.find("# calibration unusable: "), std::string::npos) << zero.out;
    clitest::run_result file = hdfutil({"attrs", f.path});
    EXPECT_EQ(file.out.find("# "), std::string::npos) << "file attributes have no calibration";
}

// ls --json (with --internal) accounts for every object hdp list shows:
// the same Vdata, Vgroups and annotations, the same datasets (hdp's
// numeric data groups; HDF4 adds coordinate datasets of old files that
// have none), and the names and classes the truth files give.
TEST(HdfutilSamples, LsAccountsForEveryObjectHdpLists)
{
    SKIP_WITHOUT_SAMPLES();
    // Asked once, ahead of the loop. Without hdp the test still compares ls with the truth files
    // and leaves out the last part.
    const bool hdp = have_hdp();
    for (const std::string &path : support::truth_samples()) {
        SCOPED_TRACE(path);
        const json truth = support::truth_of(path);
        // Two listings of the file: "all" has HDF4's own objects too and is held against totals
        // and hdp, which hides nothing. "shown" is the plain listing, held against the truth's
        // user Vdata and its counts by class.
        const json all = parsed(hdfutil({"ls", "--json", "--internal", path}));
        const json shown = parsed(hdfutil({"ls", "--json", path}));

        // Vgroups: every one, with the truth's name, class and entries.
        ASSERT_EQ(all["vgroups"].size(), truth["vgroups"].size());
        // Vgroups are looked up by ref, so the order in which ls lists them isn't compared here.
        std::map<int, json> by_ref;
        for (const json &v : all["vgroups"])
            by_ref[v["ref"]] = v;
        for (const json &w : truth["vgroups"]) {
            const json &g = by_ref[w["ref"]];
            EXPECT_EQ(support::latin1_bytes(g["name"]), support::latin1_bytes(w["name"])) << w["ref"];
            EXPECT_EQ(support::latin1_bytes(g["class"]), support::latin1_bytes(w["class"])) << w["ref"];
            // The truth lists at most the first 64 entries.
            ASSERT_EQ(g["members"].size(), w["n_entries"].get<std::size_t>()) << w["ref"];
            // The loop runs over the truth's entries, which may be fewer than the members. The
            // full number is covered by n_entries above.
            for (std::size_t i = 0; i < w["entries_tag_ref"].size(); ++i)
                EXPECT_EQ(json({g["members"][i]["tag"], g["members"][i]["ref"]}), w["entries_tag_ref"][i]);
        }
        // Vdata: the listed ones are the truth's user Vdata, HDF4's own
        // are counted by class as the truth counts them.
        const json &tv = truth["vdata"];
        EXPECT_EQ(all["vdata"].size(), tv["n_vdata_total"].get<std::size_t>());
        ASSERT_EQ(shown["vdata"].size(), tv["user_vdata"].size());
        // Unlike the Vgroups, the user Vdata are paired by position, so their order has to agree
        // as well.
        for (std::size_t i = 0; i < tv["user_vdata"].size(); ++i) {
            const json &g = shown["vdata"][i], &w = tv["user_vdata"][i];
            EXPECT_EQ(g["ref"], w["ref"]);
            EXPECT_EQ(support::latin1_bytes(g["name"]), support::latin1_bytes(w["name"]));
            EXPECT_EQ(g["records"], w["nrecs"]);
            ASSERT_EQ(g["fields"].size(), w["fields"].size());
            for (std::size_t k = 0; k < w["fields"].size(); ++k) {
                EXPECT_EQ(g["fields"][k]["name"], w["fields"][k]["name"]);
                EXPECT_EQ(g["fields"][k]["order"], w["fields"][k]["order"]);
            }
        }
        // Starting from an object and copying the entries makes a truth without internal classes
        // compare as {}, equal to a "counted" that was never added to.
        json classes = json::object();
        for (auto it = tv["internal_by_class"].begin(); it != tv["internal_by_class"].end(); ++it)
            classes[it.key()] = it.value();
        // The truth counts chunk tables (_HDF_CHK_TBL_N) as one class.
        json counted = json::object();
        for (auto it = shown["internal"]["vdata_classes"].begin(); it != shown["internal"]["vdata_classes"].end(); ++it) {
            const std::string k = it.key().rfind("_HDF_CHK_TBL_", 0) == 0 ? "_HDF_CHK_TBL_*" : it.key();
            // value gives 0 for a class not met before, so the counts of several chunk tables add
            // up: one each of _HDF_CHK_TBL_3 and _HDF_CHK_TBL_8 make 2 under _HDF_CHK_TBL_*.
            counted[k] = counted.value(k, 0) + it.value().get<int>();
        }
        EXPECT_EQ(counted, classes);
        // Annotations, text by text.
        const json &ta = truth["annotations"];
        const json &ga = shown["annotations"];
        // The first name of a pair is the key in ls, the second the key in the truth file, which
        // speaks of "data" where ls speaks of "object".
        for (const auto &[mine, theirs] : std::vector<std::pair<const char *, const char *>>{
                 {"file_labels", "file_labels"},
                 {"file_descriptions", "file_descriptions"},
                 {"object_labels", "data_labels"},
                 {"object_descriptions", "data_descriptions"}}) {
            ASSERT_EQ(ga[mine].size(), ta[theirs].size()) << mine;
            for (std::size_t i = 0; i < ta[theirs].size(); ++i) {
                EXPECT_EQ(support::latin1_bytes(ga[mine][i]["text"]), support::latin1_bytes(ta[theirs][i]["text"])) << mine;
                // A label or description of the file itself belongs to no object, so tag and ref
                // are compared where the truth gives them.
                if (ta[theirs][i].contains("object_tag")) {
                    EXPECT_EQ(ga[mine][i]["object"]["tag"], ta[theirs][i]["object_tag"]) << mine;
                    EXPECT_EQ(ga[mine][i]["object"]["ref"], ta[theirs][i]["object_ref"]) << mine;
                }
            }
        }
        // Datasets: storage as the truth has it.
        ASSERT_EQ(shown["datasets"].size(), truth["datasets"].size());
        for (std::size_t i = 0; i < truth["datasets"].size(); ++i) {
            const json &g = shown["datasets"][i], &w = truth["datasets"][i];
            EXPECT_EQ(g["storage"]["empty"], w["empty"]) << w["name"];
            EXPECT_EQ(g["coordinate_variable"], w["is_coord_var"]) << w["name"];
            EXPECT_EQ(g["ref"], w["ref"]) << w["name"];
            std::string method = g["storage"]["compression"]["method"];
            // ls writes the method in small letters, such as "deflate", and the truth in capitals,
            // so the copy is raised before the two are compared.
            std::transform(method.begin(), method.end(), method.begin(), ::toupper);
            EXPECT_EQ(method, w["compression"]) << w["name"];
            std::vector<std::string> names;
            for (const json &d : g["dimensions"])
                names.push_back(d["name"]);
            EXPECT_EQ(json(names), w["dim_names"]) << w["name"];
        }

        if (!hdp)
            continue;
        const std::map<int, std::vector<int>> listed = hdp_list(path);
        ASSERT_FALSE(listed.empty()) << "hdp list gave nothing";
        // listed is const and a tag may be absent, so find is used: a tag that hdp doesn't name
        // has no refs, which must match an empty list from ls.
        auto refs = [&](int tag) {
            auto it = listed.find(tag);
            return it == listed.end() ? std::vector<int>() : sorted(it->second);
        };
        auto ours = [](const json &list) {
            std::vector<int> v;
            for (const json &x : list)
                v.push_back(x["ref"]);
            return sorted(v);
        };
        // HDF4 keeps one DFTAG_VH element for each Vdata, so its refs are those of the Vdata. hdp
        // lists HDF4's own as well, hence "all" and not "shown".
        EXPECT_EQ(ours(all["vdata"]), refs(DFTAG_VH));
        EXPECT_EQ(ours(all["vgroups"]), refs(DFTAG_VG));
        EXPECT_EQ(ours(ga["file_labels"]), refs(DFTAG_FID));
        EXPECT_EQ(ours(ga["file_descriptions"]), refs(DFTAG_FD));
        EXPECT_EQ(ours(ga["object_labels"]), refs(DFTAG_DIL));
        EXPECT_EQ(ours(ga["object_descriptions"]), refs(DFTAG_DIA));
        // Every numeric data group is a dataset; a dataset with no group
        // is a coordinate variable HDF4 made from an old file's dimension.
        const std::vector<int> groups = refs(DFTAG_NDG);
        for (int ref : groups)
            EXPECT_TRUE(std::any_of(all["datasets"].begin(), all["datasets"].end(),
                                    [&](const json &d) { return d["ref"] == ref; }))
                << "numeric data group " << ref;
        // The search needs groups in rising order, which refs provides. A dataset whose ref isn't
        // among them has to be a coordinate variable, or ls has listed something hdp doesn't know.
        for (const json &d : all["datasets"])
            if (!std::binary_search(groups.begin(), groups.end(), d["ref"].get<int>()))
                EXPECT_TRUE(d["coordinate_variable"].get<bool>()) << d["name"];
        // None of the samples may hold an image: both sides must be empty, here and for the 8-bit
        // rasters below. A new sample with images fails here even when ls and hdp agree, and needs
        // a comparison of refs in place of these two lines.
        EXPECT_TRUE(all["images"].empty() && refs(DFTAG_RIG).empty());
        EXPECT_TRUE(all["raster8"].empty() && refs(DFTAG_RI8).empty() && refs(DFTAG_CI8).empty());
    }
}
