// The C++ layer's view of the whole file: Vgroups, Vdata, images,
// annotations, storage, data location and name resolution, on a fixture
// written with HDF4 itself (tests/support/objects.h), checked against what
// the fixture wrote and against raw HDF4 calls.
#include <gtest/gtest.h>

#include <hdf_utils.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "objects.h"
#include "support.h"

namespace hu = hdf_utils;

namespace {

// GoogleTest builds a new fixture object for each test, so each one works on its own freshly
// written file in its own directory. Tests may damage copies or leave handles in odd states
// without touching one another.
class Objects : public ::testing::Test {
protected:
    // Must stay declared before path: members are initialised in declaration order, and path calls
    // dir.file.
    support::temp_dir dir;
    std::string path = dir.file("objects.hdf");
    void SetUp() override { support::write_objects_file(path); }
};

// Finds the nth Vdata of a name, counting from 0 in catalog order. The count drops only on a name
// match, because && stops before nth-- otherwise: with nth = 1 the first match compares 1 and
// leaves 0, the second compares 0 and is returned. The reference points into the catalog, which
// must outlive it. A missing name throws, which GoogleTest reports as a failed test.
const hu::vdata_info &vdata_named(const hu::catalog &c, const std::string &name, int nth = 0)
{
    for (const auto &v : c.vdata)
        if (v.name == name && nth-- == 0)
            return v;
    throw std::runtime_error("no Vdata " + name);
}

// Gives the first Vgroup of the name, as a reference into the catalog, so the catalog must outlive
// it. Use it for names the fixture gives to one Vgroup.
const hu::vgroup_info &vgroup_named(const hu::catalog &c, const std::string &name)
{
    for (const auto &v : c.vgroups)
        if (v.name == name)
            return v;
    throw std::runtime_error("no Vgroup " + name);
}

// Raw HDF4: the ref of the Vgroup of a name, the ref of a dataset by index.
int32 raw_vgroup_ref(int32 fid, const char *name)
{
    return Vfind(fid, name);
}

// Slices a range out of the file on disk without going through HDF4, so that offsets reported by
// the library can be checked independently. The range must lie within the file. The whole file is
// read again on each call, which is fine at fixture size.
std::vector<unsigned char> file_bytes(const std::string &path, std::int64_t offset, std::int64_t length)
{
    const std::string all = support::read_file(path);
    return std::vector<unsigned char>(all.begin() + offset, all.begin() + offset + length);
}

// Inflates a zlib stream into at most out_size bytes. uncompress takes the room in n and puts the
// real length back there, and the result is cut to it, so callers check the size before indexing.
// EXPECT is used because an ASSERT cannot stand in a function that returns a value.
std::vector<unsigned char> inflated(const std::vector<unsigned char> &in, std::size_t out_size)
{
    std::vector<unsigned char> out(out_size);
    uLongf n = static_cast<uLongf>(out_size);
    EXPECT_EQ(uncompress(out.data(), &n, in.data(), static_cast<uLong>(in.size())), Z_OK);
    out.resize(n);
    return out;
}

// Reads a signed big-endian integer of 2 or 4 bytes at byte offset at. The bytes are gathered
// unsigned, then narrowed to the signed type of that width so the sign survives: FF FE in two
// bytes gathers to 65534 and comes back as -2.
long be(const std::vector<unsigned char> &b, std::size_t at, int bytes)
{
    unsigned long v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    if (bytes == 2)
        return static_cast<int16>(v);
    return static_cast<int32>(v);
}

} // namespace

TEST_F(Objects, CatalogListsVgroupsWithMembersAndPaths)
{
    hu::sd_file sd(path);
    hu::hdf_file h(path);
    hu::catalog c(sd, h);

    std::vector<std::string> names;
    for (const auto &d : c.datasets)
        names.push_back(d.name);
    // Datasets come in SD index order, and later checks lean on the positions: index 6 is the
    // Temperature under NPGrid, index 7 the one under SPGrid.
    EXPECT_EQ(names, (std::vector<std::string>{"temp", "chunky", "packed", "never", "series", "time",
                                               "Temperature", "Temperature"}));
    // Refs agree with HDF4's own.
    for (const auto &d : c.datasets) {
        // SDselect opens an identifier that must be ended again. The ref matters because it is
        // what a Vgroup member stores, while the index is only a position in the SD interface.
        int32 sds = SDselect(sd.id(), d.index);
        EXPECT_EQ(d.ref, SDidtoref(sds)) << d.name;
        SDendaccess(sds);
    }

    std::vector<std::string> visible;
    for (const auto &v : c.vgroups)
        if (!v.internal)
            visible.push_back(v.name + "/" + v.cls);
    EXPECT_EQ(visible, (std::vector<std::string>{"Outer/Top", "NPGrid/GRID", "Data Fields/GRID Vgroup",
                                                 "SPGrid/GRID"}));
    // HDF4's own Vgroups are there, marked.
    EXPECT_TRUE(std::any_of(c.vgroups.begin(), c.vgroups.end(),
                            [](const hu::vgroup_info &v) { return v.internal && v.cls == "Var0.0"; }));

    const hu::vgroup_info &fields = vgroup_named(c, "Data Fields");
    EXPECT_EQ(fields.ref, raw_vgroup_ref(h.id(), "Data Fields"));
    // ASSERT rather than EXPECT, since the lines below index members 0 and 1.
    ASSERT_EQ(fields.members.size(), 2u);
    EXPECT_EQ(fields.members[0].tag, DFTAG_NDG);
    EXPECT_EQ(fields.members[0].ref, c.datasets[6].ref);
    EXPECT_EQ(fields.members[1].kind(), hu::object_kind::vdata);
    EXPECT_EQ(fields.members[1].ref, vdata_named(c, "LevelWritten", 0).ref);
    // Turns a bare tag and ref into the object it names. The result is tested before it is
    // dereferenced on the next line.
    ASSERT_TRUE(c.find(fields.members[1]));
    EXPECT_EQ(c.find(fields.members[1])->name, "LevelWritten");

    // A path starts at a Vgroup no other visible one holds and goes down to the object. The two
    // datasets called Temperature differ only here, which is why paths are needed beside names.
    EXPECT_EQ(c.paths_of({DFTAG_NDG, c.datasets[6].ref}),
              (std::vector<std::string>{"Outer/NPGrid/Data Fields/Temperature"}));
    EXPECT_EQ(c.paths_of({DFTAG_NDG, c.datasets[7].ref}), (std::vector<std::string>{"SPGrid/Temperature"}));
    // A shared name gives the indices of all who bear it, the asker included; a name borne once
    // gives an empty list, so callers can take empty to mean unambiguous.
    EXPECT_EQ(c.same_name(hu::object_kind::dataset, "Temperature"), (std::vector<int32>{6, 7}));
    EXPECT_TRUE(c.same_name(hu::object_kind::dataset, "temp").empty());
    // Indices are looked up instead of written as numbers, because HDF4's own Vdata take places in
    // the same list and shift the file's own.
    const int32 lw0 = vdata_named(c, "LevelWritten", 0).index, lw1 = vdata_named(c, "LevelWritten", 1).index;
    EXPECT_EQ(c.same_name(hu::object_kind::vdata, "LevelWritten"), (std::vector<int32>{lw0, lw1}));

    // Compared by ref against HDF4's own lookup. NPGrid and Data Fields are absent because another
    // Vgroup holds them, and HDF4's internal Vgroups are absent as well.
    std::vector<int32> tops;
    for (int32 i : c.top_vgroups())
        tops.push_back(c.vgroups[static_cast<std::size_t>(i)].ref);
    EXPECT_EQ(tops, (std::vector<int32>{raw_vgroup_ref(h.id(), "Outer"), raw_vgroup_ref(h.id(), "SPGrid")}));

    // In no Vgroup: the six datasets outside the grids, table, loner and
    // ext, both GR images and the 8-bit raster image.
    std::map<hu::object_kind, int> loose;
    // Counting through operator[] makes a kind that never occurs read as 0 below, so it fails its
    // comparison instead of throwing.
    for (const auto &o : c.ungrouped())
        ++loose[o.kind()];
    EXPECT_EQ(loose[hu::object_kind::dataset], 6);
    EXPECT_EQ(loose[hu::object_kind::vdata], 3);
    EXPECT_EQ(loose[hu::object_kind::image], 2);
    EXPECT_EQ(loose[hu::object_kind::raster8], 1);
}

// A catalog that counts HDF4's own Vdata lists every Vdata at the index and
// ref the full one gives, the file's own ones whole; of HDF4's it names
// only those a Vgroup not internal holds or an annotation describes.
TEST_F(Objects, ACountingCatalogNamesOnlyTheVdataItShows)
{
    hu::sd_file sd(path);
    // Built from the open SD interface rather than from the path, so both catalogs below are read
    // through the file that sd already holds.
    const hu::hdf_file h(sd);
    using internal_vdata = hu::catalog::internal_vdata;
    const hu::catalog full(sd, h, internal_vdata::named);
    const hu::catalog counted(sd, h, internal_vdata::counted);
    // The loop below walks both lists with one index, so equal length has to be settled first.
    ASSERT_EQ(counted.vdata.size(), full.vdata.size());
    // Refs a reader of the listing would meet: members of the Vgroups not marked internal, and
    // objects an annotation describes. An HDF4 Vdata among them must keep its name even in the
    // counting catalog.
    std::set<int32> shown;
    for (const auto &v : full.vgroups)
        if (!v.internal)
            for (const auto &m : v.members)
                shown.insert(m.ref);
    for (const auto &a : full.annotations)
        shown.insert(a.object_ref);
    int unnamed = 0;
    for (std::size_t i = 0; i < full.vdata.size(); ++i) {
        const hu::vdata_info &a = full.vdata[i], &b = counted.vdata[i];
        EXPECT_EQ(b.index, a.index);
        EXPECT_EQ(b.ref, a.ref);
        EXPECT_EQ(b.internal, a.internal) << a.name;
        // Two outcomes: a Vdata of the file or one in the shown set has to match the full catalog
        // in name, class, record count and number of fields; any other is present at its place but
        // nameless.
        if (!a.internal || shown.count(a.ref)) {
            EXPECT_EQ(b.name, a.name);
            EXPECT_EQ(b.cls, a.cls) << a.name;
            EXPECT_EQ(b.records, a.records) << a.name;
            EXPECT_EQ(b.fields.size(), a.fields.size()) << a.name;
        } else {
            EXPECT_EQ(b.name, "") << a.name;
            ++unnamed;
        }
    }
    // Without at least one nameless entry the else branch would never have run, and the test would
    // pass without having tested the counting mode.
    EXPECT_GT(unnamed, 0) << "the fixture keeps HDF4 Vdata no listing shows";
}

// Read through the SD interface's own file, the catalog is the one a
// second open of the path gives, and the SD interface still reads and
// ends cleanly once the shared Vgroup interface has ended.
TEST_F(Objects, OneOpenOfTheFileGivesTheSameCatalog)
{
    hu::sd_file sd(path);
    int32 file = FAIL;
    // Asks which HDF4 file identifier lies beneath the SD interface. It is kept to tell a shared
    // open from a separate one below.
    ASSERT_EQ(hdfu_sd_file_id(sd.id(), &file), 0);
    // Flattens a catalog into lines of text, so that two catalogs read through different handles
    // compare in one step and a mismatch prints readably. The Vdata "table", for instance, becomes
    // "vd table/Table 3 id:22x1 xy:5x2 label:4x4 attrs 1": record count, then each field's number
    // type and order. File identifiers are left out, as they differ by design.
    auto summary = [](const hu::catalog &c) {
        std::vector<std::string> out;
        for (const auto &v : c.vgroups) {
            std::string line = "vg " + v.name + "/" + v.cls + (v.internal ? " i" : "");
            for (const auto &m : v.members)
                line += " " + std::to_string(m.tag) + ":" + std::to_string(m.ref);
            for (const auto &p : c.paths_of({DFTAG_VG, v.ref}))
                line += " @" + p;
            out.push_back(line);
        }
        for (const auto &v : c.vdata) {
            std::string line = "vd " + v.name + "/" + v.cls + " " + std::to_string(v.records);
            for (const auto &f : v.fields)
                line += " " + f.name + ":" + std::to_string(f.number_type) + "x" + std::to_string(f.order);
            out.push_back(line + " attrs " + std::to_string(v.attributes.size()));
        }
        for (const auto &im : c.images)
            out.push_back("im " + im.name + " " + std::to_string(im.palettes.size()));
        for (const auto &r : c.rasters)
            out.push_back("r8 " + std::to_string(r.ref) + " " + r.compression);
        for (const auto &a : c.annotations)
            out.push_back("an " + a.text);
        return out;
    };
    // Declared outside the blocks below because the first result has to outlive its handle. Each
    // hdf_file ends with its block, so the Vgroup interface opened through it has ended by the
    // time the SD interface is used again.
    std::vector<std::string> apart;
    {
        const hu::hdf_file h(path);
        // A separate open gets an identifier of its own; the block below expects the very
        // identifier that the SD interface uses.
        EXPECT_NE(h.id(), file);
        apart = summary(hu::catalog(sd, h, true));
    }
    {
        const hu::hdf_file h(sd);
        EXPECT_EQ(h.id(), file);
        EXPECT_EQ(summary(hu::catalog(sd, h, true)), apart);
        // A Vgroup path resolves through the shared file as well.
        EXPECT_EQ(hu::resolve_dataset(sd, "NPGrid/Temperature"), 6);
    }
    // Guards against two nearly empty summaries agreeing with each other.
    ASSERT_GT(apart.size(), 10u);
    // The SD interface was left as it was: its datasets still read.
    int32 sds = SDselect(sd.id(), SDnametoindex(sd.id(), "temp"));
    // Start at the origin with an edge of 2 by 3 covers the whole dataset, and the null stride
    // means consecutive elements. The six values are 0 to 5, so the last one being 5 shows the
    // read reached the end.
    int32 start[2] = {0, 0}, edge[2] = {2, 3};
    float32 values[6] = {};
    EXPECT_NE(SDreaddata(sds, start, nullptr, edge, values), FAIL);
    SDendaccess(sds);
    EXPECT_EQ(values[5], 5.0f);
    // Closing comes after the shared Vgroup interface has ended, the order in which a double
    // release or a file still in use would show up as an error.
    EXPECT_NO_THROW(sd.close());
    // An identifier that is not an open SD interface has no file.
    EXPECT_EQ(hdfu_sd_file_id(sd.id(), &file), -1);
    // The variable held a valid identifier from the first call, so this proves that a failing call
    // overwrites it and leaves no stale value behind. The next line shows that a null output
    // pointer is accepted on failure too.
    EXPECT_EQ(file, FAIL);
    EXPECT_EQ(hdfu_sd_file_id(12345, nullptr), -1);
}

TEST_F(Objects, VdataComeWithFieldsRecordsClassAndAttributes)
{
    hu::hdf_file h(path);
    std::vector<hu::vdata_info> all = hu::vdata_list(h);
    int32 i = 0;
    // HDF4's own walk: -1 asks for the first Vdata, each ref asks for the one after it, and -1
    // comes back at the end. The list must give the same refs in the same order.
    for (int32 ref = VSgetid(h.id(), -1); ref != -1; ref = VSgetid(h.id(), ref), ++i) {
        ASSERT_LT(static_cast<std::size_t>(i), all.size());
        EXPECT_EQ(all[static_cast<std::size_t>(i)].ref, ref) << "file order";
    }
    // The loop catches a list that is too short; this catches one with extra entries at the end.
    EXPECT_EQ(static_cast<std::size_t>(i), all.size());

    // Copies out the first Vdata of the name, which must be in the list.
    auto find = [&](const std::string &name) {
        return *std::find_if(all.begin(), all.end(), [&](const hu::vdata_info &v) { return v.name == name; });
    };
    const hu::vdata_info table = find("table");
    EXPECT_EQ(table.cls, "Table");
    EXPECT_EQ(table.records, 3);
    EXPECT_FALSE(table.internal);
    ASSERT_EQ(table.fields.size(), 3u);
    // Order is the number of values of the type that a single record holds in the field, so xy is
    // two float32 per record and label four characters.
    struct want {
        const char *name;
        int32 type, order;
    };
    const want fields[] = {{"id", DFNT_INT16, 1}, {"xy", DFNT_FLOAT32, 2}, {"label", DFNT_CHAR8, 4}};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(table.fields[k].name, fields[k].name);
        EXPECT_EQ(table.fields[k].number_type, fields[k].type) << fields[k].name;
        EXPECT_EQ(table.fields[k].order, fields[k].order) << fields[k].name;
    }
    ASSERT_EQ(table.attributes.size(), 1u);
    EXPECT_EQ(table.attributes[0].name, "origin");
    EXPECT_EQ(table.attributes[0].text(), "test");
    // Attributes can belong to the Vdata as a whole, like "origin", or to a single field, like
    // "units" on xy. The check on field 0 shows that a field's attribute does not spread to its
    // neighbours.
    ASSERT_EQ(table.fields[1].attributes.size(), 1u);
    EXPECT_EQ(table.fields[1].attributes[0].name, "units");
    EXPECT_EQ(table.fields[1].attributes[0].text(), "m");
    EXPECT_TRUE(table.fields[0].attributes.empty());
    EXPECT_FALSE(table.external);

    // The attribute's own Vdata is HDF4's bookkeeping.
    EXPECT_TRUE(find("origin").internal);
    EXPECT_EQ(find("origin").cls, "Attr0.0");

    const hu::vdata_info ext = find("ext");
    ASSERT_TRUE(ext.external);
    EXPECT_EQ(ext.external->name, "ext.dat");
    // In bytes: four int32 values, the 5, 6, 7, 8 that the test of the missing external file
    // reads.
    EXPECT_EQ(ext.external->length, 16);

    // Without details only what hides or counts a Vdata is read.
    for (const auto &v : hu::vdata_list(h, hu::vdata_detail::none))
        EXPECT_TRUE(v.fields.empty()) << v.name;
}

TEST_F(Objects, ImagesPalettesAndEightBitRasters)
{
    hu::hdf_file h(path);
    std::vector<hu::image_info> images = hu::images(h);
    ASSERT_EQ(images.size(), 2u);
    const hu::image_info &rgb = images[0];
    EXPECT_EQ(rgb.name, "gr_rgb");
    EXPECT_EQ(rgb.width, 4);
    EXPECT_EQ(rgb.height, 3);
    EXPECT_EQ(rgb.components, 3);
    EXPECT_EQ(rgb.number_type, DFNT_UINT8);
    EXPECT_EQ(rgb.interlace, MFGR_INTERLACE_PIXEL);
    EXPECT_EQ(rgb.compression.method, "none");
    ASSERT_EQ(rgb.palettes.size(), 1u);
    EXPECT_EQ(rgb.palettes[0].entries, 256);
    EXPECT_EQ(rgb.palettes[0].components, 3);
    ASSERT_EQ(rgb.attributes.size(), 1u);
    EXPECT_EQ(rgb.attributes[0].text(), "fixture");

    const hu::image_info &comp = images[1];
    EXPECT_EQ(comp.name, "gr_comp");
    EXPECT_EQ(comp.number_type, DFNT_INT16);
    EXPECT_EQ(comp.compression.method, "deflate");
    EXPECT_EQ(comp.compression.level, 5);
    EXPECT_TRUE(comp.palettes.empty());

    // The 8-bit raster image is not a GR image here, though GR lists it too.
    std::vector<hu::raster8_info> r8 = hu::raster8_images(h);
    ASSERT_EQ(r8.size(), 1u);
    EXPECT_EQ(r8[0].width, 6);
    EXPECT_EQ(r8[0].height, 4);
    EXPECT_EQ(r8[0].compression, "rle");
    ASSERT_TRUE(r8[0].palette);
    EXPECT_EQ(r8[0].palette->entries, 256);
    int32 w = 0, ht = 0;
    intn pal = 0;
    // The DFR8 interface keeps its position between calls within a process. Restarting makes
    // DFR8getdims describe the first raster image of the file, and DFR8lastref then gives that
    // image's ref for the comparison.
    DFR8restart();
    ASSERT_EQ(DFR8getdims(path.c_str(), &w, &ht, &pal), 0);
    EXPECT_EQ(r8[0].ref, DFR8lastref());
}

TEST_F(Objects, ImagePixelsAndPalettesReadBack)
{
    hu::hdf_file h(path);
    const std::vector<hu::image_info> images = hu::images(h);
    ASSERT_EQ(images.size(), 2u);

    // gr_rgb: 4x3 pixels of 3 components, 10 y + x + 100 c, in row slabs.
    hu::gr_image rgb(h, images[0].index);
    ASSERT_EQ(rgb.width(), 4);
    ASSERT_EQ(rgb.height(), 3);
    // 4 pixels of 3 one-byte components.
    ASSERT_EQ(rgb.row_bytes(), 12u);
    std::vector<std::uint8_t> rows(24);
    // Reads two rows starting from the second, not the first, so a reader that ignored the
    // starting row would give wrong values.
    rgb.read_rows(1, 2, rows.data(), rows.size());
    // The buffer is pixel interlaced: y counts rows in the buffer, so the image row is y + 1. The
    // last byte, y = 1, x = 3, c = 2, sits at 12 + 9 + 2 = 23 and holds 20 + 3 + 200 = 223.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(rows[std::size_t(y * 12 + x * 3 + c)], 10 * (y + 1) + x + 100 * c) << x << "," << y;
    const std::optional<hu::palette_data> gray = rgb.palette();
    ASSERT_TRUE(gray);
    // 256 entries of 3 bytes, stored entry by entry. In this gray palette entry e is e in all
    // components, so byte 601, the second of entry 200, is 200.
    ASSERT_EQ(gray->bytes.size(), 768u);
    EXPECT_EQ(gray->bytes[3 * 200 + 1], 200);
    // The argument counts palettes from 0; asking for one the image lacks gives an empty optional,
    // not an error.
    EXPECT_FALSE(rgb.palette(1));

    // Beyond the rows, or more rows than the buffer holds: refused, nothing read.
    for (auto [first, count, room] : {std::tuple{2, 2, 24}, std::tuple{0, 3, 24}, std::tuple{-1, 1, 24}}) {
        // The image has 3 rows of 12 bytes. Two rows from row 2 run past the end, three rows need
        // 36 bytes where the room given is 24, and row -1 comes before the first.
        try {
            rgb.read_rows(first, count, rows.data(), std::size_t(room));
            ADD_FAILURE() << first << "+" << count;
        } catch (const hu::error &e) {
            EXPECT_EQ(e.why(), hu::error::reason::bad_request) << e.what();
        }
    }

    // gr_comp: deflated int16 values, 2 bytes each. Read in a child: once a
    // process has read a deflated GR image, HDF4 drops an access atom of
    // its own from its tables, which the leak check would report at exit.
    const support::child_result comp = support::run_in_child([&] {
        hu::gr_image image(h, images[1].index);
        // Two rows of five values, which at 2 bytes each is the 10 bytes a row that the output
        // names.
        std::vector<int16> values(10);
        image.read_rows(0, 2, values.data(), values.size() * sizeof(int16));
        std::printf("%zu bytes a row,", image.row_bytes());
        for (int16 v : values)
            std::printf(" %d", v);
        std::printf(image.palette() ? ", a palette" : ", no palette");
    });
    EXPECT_EQ(comp.streams.out, "10 bytes a row, 1 2 3 4 5 6 7 8 9 10, no palette") << comp.streams.err;

    // The 8-bit raster image whole, pixels y * 6 + x, palette entry e = 255 - e.
    const std::vector<hu::raster8_info> r8 = hu::raster8_images(h);
    ASSERT_EQ(r8.size(), 1u);
    const hu::raster8_pixels px = hu::read_raster8(h, r8[0]);
    ASSERT_EQ(px.width, 6);
    ASSERT_EQ(px.height, 4);
    // Pixel y * 6 + x is simply the position in the row-ordered buffer, so each value equals its
    // index.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(px.pixels[std::size_t(i)], i);
    ASSERT_TRUE(px.palette);
    // First and third component of entry 10, each 255 - 10 = 245.
    EXPECT_EQ(px.palette->bytes[3 * 10], 245);
    EXPECT_EQ(px.palette->bytes[3 * 10 + 2], 245);
}

TEST_F(Objects, EveryAnnotationWithTheObjectItNames)
{
    hu::sd_file sd(path);
    hu::hdf_file h(path);
    hu::catalog c(sd, h);
    // A multiset of kind and text leaves the order of annotations open but still counts repeats,
    // so an annotation reported twice makes the test fail.
    std::multiset<std::pair<std::string, std::string>> got;
    for (const auto &a : c.annotations) {
        std::string who = hu::annotation_kind_name(a.kind);
        // File labels and file descriptions name no object, so only these two kinds are looked up
        // in the catalog.
        if (a.kind == hu::annotation_kind::object_label || a.kind == hu::annotation_kind::object_description) {
            auto n = c.find({a.object_tag, a.object_ref});
            ASSERT_TRUE(n) << a.text;
            who += " of " + n->name;
        }
        got.emplace(who, a.text);
    }
    const std::multiset<std::pair<std::string, std::string>> want = {
        {"file label", "file label one"},         {"file label", "file label two"},
        {"file description", "the file's description"}, {"label of temp", "temp label"},
        {"description of temp", "temp described at length"}, {"label of table", "table label"},
        {"description of NPGrid", "the north grid"},   {"label of gr_rgb", "rgb label"}};
    EXPECT_EQ(got, want);
    // Filters by tag and ref together. Dataset 0 is temp, whose label and description make the
    // two.
    const std::vector<hu::annotation> of_temp = hu::annotations_of(c.annotations, DFTAG_NDG, c.datasets[0].ref);
    EXPECT_EQ(of_temp.size(), 2u);
}

// A damaged descriptor claims a length of up to 2 GiB for an annotation:
// refused as more than the file holds, before any room is made for it.
TEST_F(Objects, AnAnnotationClaimingMoreThanTheFileHoldsIsRefused)
{
    const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    // One damaged descriptor per case. A claim equal to the file's size is refused as well as a
    // larger one. For the object description 4 bytes go to the tag and ref, so a length of
    // 2147483647 is reported as 2147483643 bytes of text.
    struct claim_case {
        const char *label;
        uint16 tag;
        int32 length;
        std::string claimed; // as the message gives it
    };
    for (const claim_case &c : std::vector<claim_case>{
             {"file label of 2 GiB", DFTAG_FID, 2147483647, "2147483647"},
             {"file description as long as the file", DFTAG_FD, static_cast<int32>(size),
              std::to_string(size)},
             // An object's annotation begins with the 4 bytes of the tag and ref it names.
             {"object description of 2 GiB", DFTAG_DIA, 2147483647, "2147483643"},
         }) {
        SCOPED_TRACE(c.label);
        const std::string damaged = dir.file("claims.hdf");
        // A fresh copy of the intact file for each case, written over the last one, so that damage
        // does not add up and an error can only come from the descriptor changed here.
        std::filesystem::copy_file(path, damaged, std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(support::set_element_length(damaged, c.tag, c.length));
        hu::hdf_file h(damaged);
        try {
            // Reading has to throw; if it returns, the line after records the failure, and the
            // catch then checks the reason and the message.
            hu::annotations(h);
            ADD_FAILURE() << "no error";
        } catch (const hu::error &e) {
            EXPECT_EQ(e.why(), hu::error::reason::damaged);
            // Searches from " of " onwards, as the words before it depend on the kind of
            // annotation.
            EXPECT_NE(std::string(e.what()).find(" of " + damaged + " claims " + c.claimed +
                                                 " bytes, more than the file holds (" + std::to_string(size) +
                                                 " bytes)"),
                      std::string::npos)
                << e.what();
        }
    }
}

// What GR reads of an image's palette and attributes comes from records
// (a palette's LD: xdim u32, ydim u32, ...; an attribute's Vdata header,
// whose record count is its count), not from the length of the values: a
// damaged record claims more than the file holds, and is refused before
// anything is allocated.
TEST_F(Objects, AnImageClaimingMoreThanTheFileHoldsIsRefused)
{
    const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    // The Vdata header of attribute "source": 7 records of one char8.
    const auto is_source = [](const std::string &b, const support::descriptor &d) {
        return d.tag == DFTAG_VH && support::get_be(b, d.offset + support::vh_records, 4) == 7 &&
               support::get_be(b, d.offset + support::vh_fields, 2) == 1 &&
               support::get_be(b, d.offset + support::vh_types, 2) == DFNT_CHAR8;
    };
    const auto is_palette_dims = [](const std::string &, const support::descriptor &d) { return d.tag == DFTAG_LD; };
    struct claim_case {
        const char *label;
        // A plain function pointer, so the lambdas assigned to it must stay without captures.
        bool (*is_record)(const std::string &, const support::descriptor &);
        std::size_t at; // in the record
        int bytes;
        unsigned claim;
        std::string what, claimed; // as the message gives them
    };
    // The claimed size is entries times 3 one-byte components: 2^20 entries make 3145728 bytes,
    // and 2147483647 make 6442450941. The latter does not fit in 32 bits, so the message is right
    // only if the product is formed in a wider type. An attribute character counts one byte, hence
    // 1048576.
    for (const claim_case &c : std::vector<claim_case>{
             {"palette of 2^20 entries", is_palette_dims, 0, 4, 1u << 20, "palette 0 of raster image #0", "3145728"},
             {"palette of 2^31 - 1 entries", is_palette_dims, 0, 4, 2147483647u, "palette 0 of raster image #0",
              "6442450941"},
             {"attribute of 2^20 characters", is_source, support::vh_records, 4, 1u << 20,
              "attribute \"source\" of raster image \"gr_rgb\"", "1048576"},
         }) {
        SCOPED_TRACE(c.label);
        std::string bytes = support::read_file(path);
        std::size_t records = 0;
        // Patches each record that matches, in memory. The bytes are overwritten in place, so the
        // offsets of the remaining descriptors still hold.
        for (const support::descriptor &d : support::descriptors(bytes))
            if (c.is_record(bytes, d)) {
                support::set_be(bytes, d.offset + c.at, c.bytes, c.claim);
                ++records;
            }
        // If nothing matched, the file would be undamaged and the case would say nothing about the
        // check.
        ASSERT_GT(records, 0u);
        const std::string damaged = dir.file("claims.hdf");
        support::write_bytes(damaged, bytes);
        hu::hdf_file h(damaged);
        try {
            // Listing the images, opening the first and reading its palette all sit in one
            // expression, so the refusal may come at whichever step reads the damaged record
            // first.
            hu::gr_image(h, hu::images(h).at(0).index).palette();
            ADD_FAILURE() << "no error";
        } catch (const hu::error &e) {
            EXPECT_EQ(e.why(), hu::error::reason::damaged);
            // The whole message is compared here, as the object it names is known for each case.
            EXPECT_EQ(std::string(e.what()), c.what + " of " + damaged + " claims " + c.claimed +
                                                 " bytes, more than the file holds (" + std::to_string(size) +
                                                 " bytes)");
        }
    }
}

TEST_F(Objects, StorageDimensionsAndFill)
{
    hu::sd_file sd(path);
    struct want {
        const char *name;
        hu::layout layout;
        std::vector<int32> chunk;
        const char *method;
        int32 level;
        bool empty;
    };
    // Chunking and compression are independent: "packed" is compressed as one piece and still
    // counts as contiguous, "chunky" is compressed chunk by chunk. "never" was given no data,
    // which shows in the empty flag and not in its layout.
    const want cases[] = {{"temp", hu::layout::contiguous, {}, "none", 0, false},
                          {"chunky", hu::layout::chunked, {2, 3}, "deflate", 6, false},
                          {"packed", hu::layout::contiguous, {}, "deflate", 9, false},
                          {"never", hu::layout::contiguous, {}, "none", 0, true}};
    for (const want &w : cases) {
        hu::dataset d = sd.select(w.name);
        const hu::storage_info s = hu::storage_of(d);
        EXPECT_EQ(s.layout, w.layout) << w.name;
        EXPECT_EQ(s.chunk, w.chunk) << w.name;
        EXPECT_EQ(s.compression.method, w.method) << w.name;
        EXPECT_EQ(s.compression.level, w.level) << w.name;
        EXPECT_EQ(s.empty, w.empty) << w.name;
        // Holds for uncompressed datasets too: no decoder needed counts as decoder present.
        EXPECT_TRUE(s.compression.decoder_present) << w.name;
    }
    hu::dataset never = sd.select("never");
    ASSERT_TRUE(hu::fill_value_of(never));
    // The value comes as a variant, and a numeric fill value sits in its vector of doubles
    // whatever the dataset's type. A dataset without one, like temp below, gives an empty
    // optional.
    EXPECT_EQ(std::get<std::vector<double>>(*hu::fill_value_of(never)), std::vector<double>{-1.0});
    EXPECT_FALSE(hu::fill_value_of(sd.select("temp")));

    hu::dataset series = sd.select("series");
    const std::vector<hu::dimension_info> dims = hu::dimensions_of(series);
    ASSERT_EQ(dims.size(), 2u);
    EXPECT_EQ(dims[0].name, "time");
    EXPECT_TRUE(dims[0].unlimited);
    // For an unlimited dimension this is the number of records written so far.
    EXPECT_EQ(dims[0].size, 3);
    // The scale type tells whether a dimension has a scale: time has one of float64, while 0 for x
    // below means none.
    EXPECT_EQ(dims[0].scale_type, DFNT_FLOAT64);
    EXPECT_EQ(dims[1].name, "x");
    EXPECT_FALSE(dims[1].unlimited);
    EXPECT_EQ(dims[1].scale_type, 0);
    EXPECT_FALSE(hu::is_coordinate_variable(series));
    EXPECT_TRUE(hu::is_coordinate_variable(sd.select("time")));
}

// The data location is enough to read the values without HDF4: the bytes
// at the offsets, inflated where deflated, are the big-endian values.
TEST_F(Objects, DataLocationLeadsToTheStoredValues)
{
    hu::sd_file sd(path);
    {
        const hu::data_location loc = hu::data_location_of(sd.select("temp"));
        ASSERT_EQ(loc.blocks.size(), 1u);
        // Six float32 values of 4 bytes.
        ASSERT_EQ(loc.blocks[0].length, 24);
        const auto b = file_bytes(path, loc.blocks[0].offset, loc.blocks[0].length);
        for (int i = 0; i < 6; ++i) {
            // The four bytes are put together as an integer and their bits copied into a float,
            // because a cast would convert the number instead. 3F 80 00 00 becomes 1.0, the value
            // expected at i = 1.
            const std::uint32_t bits = static_cast<std::uint32_t>(be(b, static_cast<std::size_t>(4 * i), 4));
            float v;
            std::memcpy(&v, &bits, 4);
            EXPECT_EQ(v, static_cast<float>(i));
        }
    }
    {
        const hu::data_location loc = hu::data_location_of(sd.select("packed"));
        EXPECT_EQ(loc.codec.method, "deflate");
        ASSERT_EQ(loc.blocks.size(), 1u);
        // Ten int32 values inflate to 40 bytes; the block length in the file is the compressed
        // one.
        const auto b = inflated(file_bytes(path, loc.blocks[0].offset, loc.blocks[0].length), 40);
        ASSERT_EQ(b.size(), 40u);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(be(b, static_cast<std::size_t>(4 * i), 4), i + 1);
    }
    {
        const hu::data_location loc = hu::data_location_of(sd.select("chunky"));
        EXPECT_EQ(loc.chunk, (std::vector<int32>{2, 3}));
        // Chunks per dimension: 2 by 2 chunks of 2 by 3 cover the 4 by 6 dataset.
        EXPECT_EQ(loc.grid, (std::vector<int32>{2, 2}));
        ASSERT_EQ(loc.chunks.size(), 4u);
        for (const auto &ch : loc.chunks) {
            ASSERT_EQ(ch.blocks.size(), 1u);
            // Each chunk is a deflate stream of its own, and inflates to six int16 values, 12
            // bytes.
            const auto b = inflated(file_bytes(path, ch.blocks[0].offset, ch.blocks[0].length), 12);
            ASSERT_EQ(b.size(), 12u);
            for (int r = 0; r < 2; ++r)
                for (int k = 0; k < 3; ++k) {
                    // start gives the chunk's first element in the dataset, coord its place in the
                    // grid. In the chunk starting at row 2, column 3, r = 1 and k = 2 mean row 3,
                    // column 5: byte 10 of the chunk, value (18 + 5) * 3 = 69.
                    const int row = ch.start[0] + r, col = ch.start[1] + k;
                    EXPECT_EQ(be(b, static_cast<std::size_t>(2 * (3 * r + k)), 2), (row * 6 + col) * 3)
                        << "chunk " << ch.coord[0] << "," << ch.coord[1];
                }
        }
    }
    {
        const hu::data_location loc = hu::data_location_of(sd.select("never"));
        // Nothing was written, so there are no blocks to read, and the fill value is what a reader
        // needs in their place.
        EXPECT_TRUE(loc.empty);
        EXPECT_TRUE(loc.blocks.empty());
        ASSERT_TRUE(loc.fill_value);
    }
}

TEST_F(Objects, NamesResolveByNameIndexAndVgroupPath)
{
    hu::sd_file sd(path);
    hu::hdf_file h(path);
    struct dataset_case {
        const char *given;
        int32 index; // -1: not found
    };
    // A name with slashes is a Vgroup path, and "#" with a number is an index from 0. With eight
    // datasets "#7" is the last valid one and "#8" just past it.
    const dataset_case datasets[] = {
        {"Temperature", 6},                       // the first of the name
        {"#7", 7},
        {"#0", 0},
        {"SPGrid/Temperature", 7},
        {"Outer/NPGrid/Data Fields/Temperature", 6},
        {"NPGrid/Temperature", 6},                // Vgroups between left out
        {"Data Fields/Temperature", 6},
        {"SPGrid/temp", -1},                      // not in that Vgroup
        {"#8", -1},
        {"#x", -1},
        {"NPGrid", -1},                           // a Vgroup is no dataset
        {"Nowhere/Temperature", -1},
    };
    for (const auto &c : datasets) {
        if (c.index < 0) {
            try {
                // A name that fails must throw the error marked as not found, so that callers can
                // tell it from a damaged or unreadable file.
                hu::resolve_dataset(sd, c.given);
                ADD_FAILURE() << c.given << " resolved";
            } catch (const hu::error &e) {
                EXPECT_TRUE(e.not_found()) << c.given << ": " << e.what();
            }
            continue;
        }
        EXPECT_EQ(hu::resolve_dataset(sd, c.given), c.index) << c.given;
    }
    // The selected dataset is the one the path names: its values tell.
    EXPECT_EQ(hu::select_dataset(sd, "SPGrid/Temperature").read<float>(), (std::vector<float>{3, 4}));
    EXPECT_EQ(hu::select_dataset(sd, "NPGrid/Temperature").read<float>(), (std::vector<float>{1, 2}));

    // Vdata: the second LevelWritten holds 20.
    auto level = [&](const char *given) {
        hu::vdata v = hu::open_vdata(h, given);
        int32 value = 0;
        v.read("Level", 0, 1, &value, sizeof value);
        return value;
    };
    EXPECT_EQ(level("LevelWritten"), 10);
    EXPECT_EQ(level("SPGrid/LevelWritten"), 20);
    EXPECT_EQ(level("NPGrid/LevelWritten"), 10);
    // The index of the second LevelWritten is found by keeping the last match, since HDF4's own
    // Vdata count in the numbering as well.
    std::vector<hu::vdata_info> all = hu::vdata_list(h, hu::vdata_detail::none);
    int32 last_lw = -1;
    for (const auto &v : all)
        if (v.name == "LevelWritten")
            last_lw = v.index;
    EXPECT_EQ(level(("#" + std::to_string(last_lw)).c_str()), 20);
    // Three ways to miss: an unknown name, a Vdata that exists but lies outside the Vgroup named,
    // and an index past the end.
    for (const char *missing : {"nope", "SPGrid/loner", "#999"})
        EXPECT_THROW(hu::resolve_vdata(h, missing), hu::error) << missing;
}

// A Vgroup that holds itself through another (only a damaged file does)
// ends every walk instead of looping.
TEST(ObjectsDamaged, VgroupCyclesEndTheWalks)
{
    support::temp_dir dir;
    const std::string path = dir.file("cycle.hdf");
    {
        int32 fid = Hopen(path.c_str(), DFACC_CREATE, 0);
        Vstart(fid);
        // A ref of -1 makes a new Vgroup.
        int32 a = Vattach(fid, -1, "w"), b = Vattach(fid, -1, "w");
        Vsetname(a, "A");
        Vsetname(b, "B");
        Vinsert(a, b);
        // Closes the ring: A already holds B, and now B holds A by tag and ref.
        ASSERT_NE(Vaddtagref(b, DFTAG_VG, VQueryref(a)), -1);
        // Both Vgroups are detached before the interface ends and the file closes, so that their
        // membership is written out.
        Vdetach(a);
        Vdetach(b);
        Vend(fid);
        Hclose(fid);
    }
    hu::sd_file sd(path);
    hu::hdf_file h(path);
    hu::catalog c(sd, h);
    EXPECT_EQ(c.vgroups.size(), 2u);
    EXPECT_TRUE(c.top_vgroups().empty()); // each is held by the other
    // The path itself goes once round the ring and then asks for something that is not there, so
    // the search has to give up with an error.
    EXPECT_THROW(hu::resolve_dataset(sd, "A/B/A/x"), hu::error);
}

TEST(ObjectsSzip, ADatasetWhoseDecoderIsMissingSaysSo)
{
    uint32 config = 0;
    // With a working decoder the read would not fail for the reason tested here, so the test
    // applies only to an HDF4 built without one.
    if (HCget_config_info(COMP_CODE_SZIP, &config) == 0 && (config & COMP_DECODER_ENABLED))
        GTEST_SKIP() << "this HDF4 has the SZIP decoder";
    support::temp_dir dir;
    const std::string path = dir.file("szip.hdf");
    {
        hu::sd_file f(path, hu::sd_file::mode::create_direct);
        hu::dataset_spec s;
        s.name = "squeezed";
        s.number_type = DFNT_INT16;
        s.dims = {4, 5};
        s.compression = hu::compression::deflate(6);
        f.create(s);
        f.write<int16>("squeezed", {0, 0}, {4, 5}, std::vector<int16>(20, 7));
        // Closed before the bytes are read back, so that the file on disk is complete when it is
        // patched.
        f.close();
    }
    // The compressed element's header names its coder after 12 bytes
    // (special tag, version, length, ref, model): deflate becomes SZIP.
    std::string bytes = support::read_file(path);
    bool patched = false;
    for (const auto &d : support::descriptors(bytes))
        if (d.tag == (DFTAG_SD | 0x4000)) {
            // Confirms that the coder really stands at offset 12 (2 + 2 + 4 + 2 + 2 bytes) before
            // it is overwritten.
            ASSERT_EQ(support::get_be(bytes, d.offset + 12, 2), unsigned(COMP_CODE_DEFLATE));
            support::set_be(bytes, d.offset + 12, 2, COMP_CODE_SZIP);
            patched = true;
        }
    ASSERT_TRUE(patched);
    support::write_bytes(path, bytes);

    hu::sd_file f(path);
    hu::dataset d = f.select("squeezed");
    // Describing the storage needs only the header, so it works although the values cannot be
    // decoded.
    const hu::storage_info s = hu::storage_of(d);
    EXPECT_EQ(s.compression.method, "szip");
    EXPECT_FALSE(s.compression.decoder_present);
    // Plain and calibrated reads are both tried, as each has to name the missing decoder and the
    // dataset.
    for (bool physical : {false, true}) {
        try {
            if (physical)
                d.read_physical(d.calibration());
            else
                d.read<int16>();
            ADD_FAILURE() << "read succeeded";
        } catch (const hu::error &e) {
            EXPECT_NE(std::string(e.what()).find("SZIP decoder"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("squeezed"), std::string::npos) << e.what();
        }
    }
}

TEST(ObjectsExternal, AMissingExternalFileIsNamedWithWhereItWasLookedFor)
{
    // Two directories: one holds the HDF file and its external file, the other becomes the current
    // directory and holds neither.
    support::temp_dir dir, elsewhere;
    const std::string path = dir.file("objects.hdf");
    support::write_objects_file(path, /*remove_external=*/false);
    char before[4096];
    // The current directory belongs to the whole process, so it is saved here and restored at the
    // end, before the temporary directories are removed.
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
    // Opens the file anew on each call, so the external file is looked up again under the settings
    // of the moment.
    auto read_ext = [&]() {
        hu::hdf_file h(path);
        hu::vdata v(h, "ext");
        std::vector<int32> got(4);
        v.read("v", 0, 4, got.data(), got.size() * sizeof(int32));
        return got;
    };
    // Present, but looked for from the current directory: a search
    // directory finds it (HXsetdir, which HDFEXTDIR sets for a process).
    ASSERT_EQ(HXsetdir(dir.path().c_str()), 0);
    EXPECT_EQ(read_ext(), (std::vector<int32>{5, 6, 7, 8}));
    // Drops the search directory again. ext.dat still exists beside the HDF file, but it is no
    // longer found from the current directory.
    HXsetdir(nullptr);
    try {
        read_ext();
        ADD_FAILURE() << "read without the external file";
    } catch (const hu::error &e) {
        const std::string m = e.what();
        EXPECT_EQ(e.why(), hu::error::reason::cannot_open) << m;
        EXPECT_NE(m.find("\"ext.dat\""), std::string::npos) << m;
        // The full path tried must be in the message, along with the name stored in the file and
        // the variable that can help.
        EXPECT_NE(m.find(elsewhere.path() + "/ext.dat"), std::string::npos) << m;
        EXPECT_NE(m.find("HDFEXTDIR"), std::string::npos) << m;
    }
    ASSERT_EQ(chdir(before), 0);
}

TEST(ObjectsVdataOnly, AFileWithVdataAndNoDatasetIsListedWhole)
{
    support::temp_dir dir;
    const std::string path = dir.file("vdata.hdf");
    // The Vdata are named by position from 0, so the last of the 1004 is vd1003.
    support::write_vdata_only_file(path, 1004);
    hu::sd_file sd(path);
    hu::hdf_file h(path);
    hu::catalog c(sd, h);
    EXPECT_TRUE(c.datasets.empty());
    ASSERT_EQ(c.vdata.size(), 1004u);
    EXPECT_EQ(c.vdata[1003].name, "vd1003");
    EXPECT_EQ(c.vdata[1003].records, 4);
    // With no Vgroup holding them, all the Vdata count as ungrouped.
    EXPECT_EQ(c.ungrouped().size(), 1004u);
    // No dataset: the message gives no range of indices to try.
    try {
        hu::resolve_dataset(sd, "#0");
        ADD_FAILURE() << "#0 resolved";
    } catch (const hu::error &e) {
        EXPECT_TRUE(e.not_found());
        EXPECT_EQ(std::string(e.what()), "dataset #0 not found in " + path + ", which holds 0 datasets");
    }
}
