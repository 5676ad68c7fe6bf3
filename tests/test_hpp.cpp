// The C++ layer: owners, typed transfers, typed attributes, metadata and
// errors, on files built here and checked with raw HDF4 calls.
#include <hdf_utils.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "faults.h"
#include "support.h"

namespace hu = hdf_utils;

namespace {

// A float32 sst [rows, cols] and an int16 mask [rows, cols], created
// through the interface; returns the file's path.
std::string make_product(const support::temp_dir &dir, int32 rows = 4, int32 cols = 3)
{
    // The owner f lives until the function returns, so its destructor has run by the time a caller
    // uses the path and the tests start from a finished file.
    std::string path = dir.file("product.hdf");
    hu::sd_file f(path, hu::sd_file::mode::create);
    hu::dataset_spec sst;
    sst.name = "sst";
    sst.long_name = "sea surface temperature";
    sst.units = "K";
    sst.low = 271;
    sst.high = 310;
    sst.number_type = DFNT_FLOAT32;
    sst.dims = {rows, cols};
    sst.dim_names = {"scan", "pixel"};
    f.create(sst);
    // The copy carries over the dimensions, the dimension names and the long name. The fields
    // changed below are the ones that tell the two datasets apart, so a new field set on sst
    // reaches mask too unless it is reset here.
    hu::dataset_spec mask = sst;
    mask.name = "mask";
    mask.units.clear();
    mask.number_type = DFNT_INT16;
    // Clears the copied 271..310 range, which describes temperatures and has no meaning for mask.
    mask.low = mask.high = 0;
    f.create(mask);
    return path;
}

// Whole dataset read with raw HDF4 calls.
template <class T> std::vector<T> raw_read(const std::string &path, const char *name)
{
    // Reading past the C++ layer keeps a mistake shared by its write and its read from cancelling
    // out. SDreaddata fills the buffer in the dataset's stored type without converting, so T must
    // be the C type of that number type; nothing here checks it.
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    EXPECT_NE(sd, hu::hdf_fail);
    int32 sds = SDselect(sd, SDnametoindex(sd, name));
    char n[H4_MAX_NC_NAME];
    int32 rank, dims[H4_MAX_VAR_DIMS], nt, natts;
    SDgetinfo(sds, n, &rank, dims, &nt, &natts);
    // The product of the dimensions sizes the buffer, so a 4 by 3 dataset gives 12 values. It is
    // an int32, which limits this helper to small test datasets.
    int32 total = 1;
    std::vector<int32> start(rank, 0);
    for (int32 i = 0; i < rank; ++i)
        total *= dims[i];
    std::vector<T> v(total);
    // A null stride asks HDF4 for adjacent values, and start is zero in each dimension, so passing
    // dims as the edge takes the whole dataset in one call.
    EXPECT_EQ(SDreaddata(sds, start.data(), nullptr, dims, v.data()), 0);
    SDendaccess(sds);
    SDend(sd);
    return v;
}

// SDfileinfo fails for an id whose interface has been ended, which makes it a cheap probe for
// whether an owner really closed its file. Ask before opening another file, because HDF4 can hand
// the same number out again.
bool sd_id_is_live(int32 sd)
{
    int32 nds, natts;
    return SDfileinfo(sd, &nds, &natts) != hu::hdf_fail;
}

} // namespace

// Writes one row per call by dataset name, then reads the result three ways: as a returned vector,
// into a caller's buffer, and with raw HDF4 once the owner is gone. Each value is row + column +
// 0.5, so a slab placed wrongly along either dimension changes what is read.
TEST(CppInterface, NamedSlabsLandWhereAskedAndReadBackTyped)
{
    support::temp_dir dir;
    std::string path = make_product(dir);
    {
        hu::sd_file f(path, hu::sd_file::mode::write);
        for (int32 r = 0; r < 4; ++r) {
            std::vector<float> row = {r + 0.5f, r + 1.5f, r + 2.5f};
            f.write<float>("sst", {r, 0}, {1, 3}, row);
        }
        // Start {2, 1} with count {2, 2} covers rows 2 and 3, columns 1 and 2: 2 + 1.5 and 2 +
        // 2.5, then 3 + 1.5 and 3 + 2.5. The vector is in row-major order.
        EXPECT_EQ(f.read<float>("sst", {2, 1}, {2, 2}),
                  (std::vector<float>{3.5f, 4.5f, 4.5f, 5.5f}));
        float into[3] = {};
        // The last argument is the buffer's capacity in values, not bytes. Row 3 has three
        // columns, so it fits exactly and ends with 3 + 2.5 = 5.5.
        f.read<float>("sst", {3, 0}, {1, 3}, into, 3);
        EXPECT_EQ(into[2], 5.5f);
    }
    // The block above has ended, so the writing owner is closed and this reads what reached the
    // file rather than anything still held in memory.
    std::vector<float> landed = raw_read<float>(path, "sst");
    ASSERT_EQ(landed.size(), 12u);
    EXPECT_EQ(landed[0], 0.5f);
    EXPECT_EQ(landed[11], 5.5f);
    hu::sd_file f(path);
    EXPECT_EQ(f.read<float>("sst"), landed);
}

// Keeps one dataset selected across eight writes instead of looking it up by name for each, and
// does so at rank 4 to show that starts and counts are not tied to two dimensions.
TEST(CppInterface, HeldDatasetWritesManySlabsAndAnyRank)
{
    support::temp_dir dir;
    std::string path = dir.file("rank4.hdf");
    {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        int32 dims[4] = {2, 2, 2, 3};
        SDendaccess(SDcreate(sd, "cube4", DFNT_INT32, 4, dims));
        SDend(sd);
    }
    {
        hu::sd_file f(path, hu::sd_file::mode::write);
        // Declared after f, so d is destroyed first and ends its access to the dataset before the
        // file itself closes.
        hu::dataset d = f.select("cube4");
        for (int32 i = 0; i < 8; ++i) {
            std::vector<int32> slab = {i * 3, i * 3 + 1, i * 3 + 2};
            // Splits i into the three leading indices, slowest first. For i = 5 the start is {1,
            // 0, 1, 0}, whose flat position is 1 x 12 + 0 x 6 + 1 x 3 = 15, and the slab holds 15,
            // 16, 17. Each element therefore equals its own flat index, which is what the raw
            // check compares.
            d.write<int32>({i / 4, (i / 2) % 2, i % 2, 0}, {1, 1, 1, 3}, slab);
        }
        EXPECT_EQ(d.info().dims, (std::vector<int32>{2, 2, 2, 3}));
    }
    std::vector<int32> landed = raw_read<int32>(path, "cube4");
    for (int32 i = 0; i < 24; ++i)
        EXPECT_EQ(landed[i], i) << "element " << i;
}

// Runs a table of bad requests against one open file and compares the dataset's contents before
// and after. A new kind of refusal needs just a new row in the table.
TEST(CppInterface, RefusedRequestsThrowBeforeAnyTransfer)
{
    support::temp_dir dir;
    std::string path = make_product(dir);
    // Taken before f is opened for writing, so it records the state that the refused calls must
    // leave untouched.
    const std::vector<float> before = raw_read<float>(path, "sst");
    hu::sd_file f(path, hu::sd_file::mode::write);
    std::vector<float> three(3, 1.0f);
    // The fragment in says is searched for inside the message, so it needs the distinctive part
    // and not the whole text. As an example of a bound, start 2 with count 2 in dimension 1 would
    // end at 4, past its size of 3.
    struct refusal {
        const char *name;
        std::function<void()> call;
        hu::error::reason why;
        const char *says;
    } cases[] = {
        {"int16 into float32", [&] { f.write<int16>("sst", {0, 0}, {1, 3}, std::vector<int16>(3)); },
         hu::error::reason::bad_request, "does not match float32"},
        {"double from float32", [&] { f.read<double>("sst"); }, hu::error::reason::bad_request,
         "does not match float32"},
        {"slab beyond dim 1", [&] { f.read<float>("sst", {0, 2}, {1, 2}); },
         hu::error::reason::bad_request, "beyond dimension 1 (size 3)"},
        {"negative start", [&] { f.read<float>("sst", {-1, 0}, {1, 1}); },
         hu::error::reason::bad_request, "beyond dimension 0"},
        {"rank mismatch", [&] { f.read<float>("sst", {0}, {1}); }, hu::error::reason::bad_request,
         "does not fit rank 2"},
        {"buffer too small", [&] { f.write<float>("sst", {0, 0}, {2, 3}, three); },
         hu::error::reason::bad_request, "too small for 6 values"},
        {"absent dataset", [&] { f.read<float>("no such"); }, hu::error::reason::not_found,
         "dataset \"no such\" not found in"},
        {"negative count, before any allocation", [&] { f.read<float>("sst", {0, 0}, {-1, 3}); },
         hu::error::reason::bad_request, "count -1 lies beyond dimension 0"},
    };
    // Checks three things per refusal: the reason code, the wording and the file's path in the
    // message. The names are streamed into the assertions because a failure inside the loop would
    // not otherwise show which row it came from.
    for (const auto &c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const hu::error &e) {
            EXPECT_EQ(e.why(), c.why) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
                << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << c.name;
        }
    }
    // Closing first makes a write that slipped through reach the file, where the raw read can see
    // it.
    f.close();
    EXPECT_EQ(raw_read<float>(path, "sst"), before) << "a refused write reached the file";
}

// The byte-type rule of typed transfers: int8 travels only as int8_t; uint8
// and the two character codes travel as uint8_t and as char alike. A signed
// dataset read through an unsigned buffer would turn -1 into 255 without a
// word, so every refused pair must throw, and every admitted pair must bring
// back the stored bytes.
TEST(CppInterface, ByteTypesTravelOnlyThroughTheBuffersTheirRuleAdmits)
{
    support::temp_dir dir;
    std::string path = dir.file("bytes.hdf");
    // The two negative values make a sign mistake visible: as unsigned bytes -1 is 255 and -40 is
    // 216, while 7 is the same either way.
    const signed char stored[3] = {-1, -40, 7};
    struct stored_type {
        const char *name;
        int32 nt;
    } const types[] = {{"int8", DFNT_INT8}, {"uint8", DFNT_UINT8}, {"uchar8", DFNT_UCHAR8},
                       {"char8", DFNT_CHAR8}};
    {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        ASSERT_NE(sd, hu::hdf_fail);
        for (const auto &t : types) {
            int32 dims[1] = {3}, start[1] = {0};
            int32 sds = SDcreate(sd, t.name, t.nt, 1, dims);
            // The same three bytes are stored under each number type, so one expected string
            // serves the whole table. The const_cast is there because SDwritedata takes a pointer
            // to non-const data, although it is the source of the copy.
            ASSERT_EQ(SDwritedata(sds, start, nullptr, dims, const_cast<signed char *>(stored)), 0) << t.name;
            SDendaccess(sds);
        }
        SDend(sd);
    }
    hu::sd_file f(path);
    // The second argument is passed for its type alone; its value is unused. It lets one lambda
    // instantiate read<T> for the three element types.
    auto bytes_of_read = [&](const char *dataset, auto element) {
        using T = decltype(element);
        std::vector<T> v = f.read<T>(dataset);
        // Compares raw bytes rather than values. The element count can serve as the byte count
        // because each of the three types is one byte wide.
        return std::string(reinterpret_cast<const char *>(v.data()), v.size());
    };
    const std::string want(reinterpret_cast<const char *>(stored), 3);
    // Lists the full four by three grid of stored types and buffer types. Seven pairs are admitted
    // and five refused, so a rule that becomes too strict fails here just as one that becomes too
    // loose does.
    struct {
        const char *dataset;
        const char *element;
        bool admitted;
    } cases[] = {
        {"int8", "int8_t", true},    {"int8", "uint8_t", false},   {"int8", "char", false},
        {"uint8", "int8_t", false},  {"uint8", "uint8_t", true},   {"uint8", "char", true},
        {"uchar8", "int8_t", false}, {"uchar8", "uint8_t", true},  {"uchar8", "char", true},
        {"char8", "int8_t", false},  {"char8", "uint8_t", true},   {"char8", "char", true},
    };
    for (const auto &c : cases) {
        std::string label = std::string(c.dataset) + " read as " + c.element;
        std::string element = c.element;
        try {
            std::string got = element == "int8_t"    ? bytes_of_read(c.dataset, std::int8_t{})
                              : element == "uint8_t" ? bytes_of_read(c.dataset, std::uint8_t{})
                                                     : bytes_of_read(c.dataset, char{});
            // Reached when the read returned, so a pair that should have been refused is reported
            // here; one that threw goes to the handler, which makes the opposite check.
            EXPECT_TRUE(c.admitted) << label << ": no exception";
            EXPECT_EQ(got, want) << label;
        } catch (const hu::error &e) {
            EXPECT_FALSE(c.admitted) << label << ": " << e.what();
            EXPECT_EQ(e.why(), hu::error::reason::bad_request) << label;
            // The datasets are named after their number types, so c.dataset is also the type name
            // expected in the message, for example \"does not match uint8\".
            EXPECT_NE(std::string(e.what()).find("does not match " + std::string(c.dataset)), std::string::npos)
                << label << ": " << e.what();
        }
    }
}

// Follows one SD id through a chain of owners, a to b to c to gone, and checks at each handover
// that the id stays open until the last owner ends.
TEST(CppInterface, MovedFromOwnersHoldNothingAndTheNewOwnerCloses)
{
    support::temp_dir dir;
    std::string path = make_product(dir);
    hu::sd_file a(path);
    int32 id = a.id();
    hu::sd_file b(std::move(a));
    EXPECT_FALSE(a.is_open());
    // An equal id shows that the move handed over the open interface instead of opening the file a
    // second time.
    EXPECT_EQ(b.id(), id);
    // A moved-from owner must report the misuse as bad_request rather than pass an id it no longer
    // has to HDF4.
    try {
        a.datasets();
        ADD_FAILURE() << "a moved-from sd_file answered";
    } catch (const hu::error &e) {
        EXPECT_EQ(e.why(), hu::error::reason::bad_request);
    }

    hu::dataset d = b.select("mask");
    hu::dataset e = std::move(d);
    EXPECT_FALSE(d.is_open());
    EXPECT_THROW(d.info(), hu::error);
    EXPECT_EQ(e.info().name, "mask");
    d.close(); // nothing held: a no-op

    // Move-assigning over an open owner ends what it held.
    hu::sd_file c(path);
    // Recorded before the assignment, since afterwards c answers with the id it took from b and
    // the old one could not be asked for.
    int32 old = c.id();
    c = std::move(b);
    EXPECT_FALSE(sd_id_is_live(old));
    EXPECT_TRUE(sd_id_is_live(id));
    // Assigning an empty dataset releases the mask selection that e still holds, so the dataset is
    // let go before the file's last owner closes below.
    e = hu::dataset();
    { hu::sd_file gone = std::move(c); }
    EXPECT_FALSE(sd_id_is_live(id));
}

// Lets one write succeed and makes the next fail inside HDF4, then checks that unwinding closed
// the file and kept the first row. The id, message and status live outside the lambda because they
// are examined after the owner is gone.
TEST(CppInterface, FailureMidWriteLeavesTheFileClosedAndReadable)
{
    support::temp_dir dir;
    std::string path = make_product(dir);
    int32 id = hu::hdf_fail;
    std::string message;
    int status = 0;
    support::output out = support::capture([&] {
        faults::scope guard;
        try {
            hu::sd_file f(path, hu::sd_file::mode::write);
            // Saved now because f is destroyed while the exception unwinds, before the handler
            // runs.
            id = f.id();
            f.write<float>("sst", {0, 0}, {1, 3}, std::vector<float>{1, 2, 3});
            // Armed after the first write has gone through, so the fault strikes the second write
            // and the test can tell a kept row from a lost one.
            faults::arm("SDwritedata");
            f.write<float>("sst", {1, 0}, {1, 3}, std::vector<float>{4, 5, 6});
            ADD_FAILURE() << "the failing write did not throw";
        } catch (const hu::error &e) {
            message = e.what();
            status = e.status();
        }
    });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_NE(message.find("dataset \"sst\" of " + path), std::string::npos) << message;
    EXPECT_NE(out.err.find("SDwritedata("), std::string::npos) << "the library's own report";
    // Asked before raw_read opens the file again; a reopened file could take over the same id and
    // make a closed interface look open.
    EXPECT_FALSE(sd_id_is_live(id)) << "the SD interface stayed open";
    std::vector<float> landed = raw_read<float>(path, "sst");
    EXPECT_EQ(std::vector<float>(landed.begin(), landed.begin() + 3),
              (std::vector<float>{1, 2, 3}));
    // Index 3 is row 1, column 0 of a dataset three columns wide, the first value the failed slab
    // would have stored.
    EXPECT_NE(landed[3], 4.0f) << "the failed slab landed";
}

// Checks attributes in both directions: written through the interface and read raw, then read back
// through the interface with their types. It also covers the attributes that creating a dataset
// leaves behind and the listing of datasets.
TEST(CppInterface, AttributesComeBackTypedAndLandAsWritten)
{
    support::temp_dir dir;
    std::string path = make_product(dir);
    {
        hu::sd_file f(path, hu::sd_file::mode::write);
        f.set_attribute("title", std::string("test product"));
        f.set_attribute("levels", std::vector<int16>{-5, 250});
    }
    {
        int32 sd = SDstart(path.c_str(), DFACC_READ);
        int16 levels[2] = {};
        // SDreadattr copies values in their stored type into an untyped buffer, so the int16 array
        // is right only if the vector<int16> was stored as DFNT_INT16 with two values.
        ASSERT_EQ(SDreadattr(sd, SDfindattr(sd, "levels"), levels), 0);
        EXPECT_EQ(levels[1], 250);
        SDend(sd);
    }
    hu::sd_file f(path);
    auto title = f.find_attribute("title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "test product");
    auto levels = f.find_attribute("levels");
    ASSERT_TRUE(levels);
    // std::get throws if the variant holds another alternative, so this line tests the element
    // type as well as the numbers.
    EXPECT_EQ(std::get<std::vector<int16>>(levels->value), (std::vector<int16>{-5, 250}));
    EXPECT_FALSE(levels->text());
    EXPECT_FALSE(f.find_attribute("absent"));

    auto sst = f.select("sst").attributes();
    // An ASSERT rather than an EXPECT, because the lines below index the vector and must not run
    // when it is too short.
    ASSERT_GE(sst.size(), 3u);
    EXPECT_EQ(sst[0].name, "long_name");
    EXPECT_EQ(sst[0].text(), "sea surface temperature");
    EXPECT_EQ(sst[1].name, "valid_range");
    // The low and high of the spec come back as a single two-value attribute in the dataset's own
    // type, float32 here.
    EXPECT_EQ(std::get<std::vector<float>>(sst[1].value), (std::vector<float>{271, 310}));

    std::vector<hu::dataset_info> all = f.datasets();
    // The listing follows creation order, sst and then mask, which is why index 1 is checked
    // against the int16 dataset.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].name, "mask");
    EXPECT_EQ(all[1].number_type, DFNT_INT16);
    EXPECT_EQ(all[1].dims, (std::vector<int32>{4, 3}));
}

// Files two datasets into a vgroup and reads the group back with the raw V interface. The file is
// open through the SD and the H interface at once, and the owners' declaration order has the group
// released before the H file, and that before the SD file.
TEST(CppInterface, VgroupFilesDatasetsByName)
{
    support::temp_dir dir;
    std::string path = make_product(dir);
    int32 ref = hu::hdf_fail;
    {
        hu::sd_file sd(path, hu::sd_file::mode::write);
        hu::hdf_file h(path, DFACC_RDWR);
        hu::vgroup g(h);
        g.add(sd, "sst");
        g.add(sd, "mask");
        // The refused name must also leave no entry behind; the count of two members checked
        // further down would show one.
        EXPECT_THROW(g.add(sd, "absent"), hu::error);
        // The id is valid while the vgroup is attached, whereas the reference number is stored in
        // the file. It has to be fetched here so that the group can be found again after
        // reopening.
        ref = VQueryref(g.id());
        hu::vgroup moved = std::move(g);
        EXPECT_FALSE(g.is_open());
    }
    int32 file = Hopen(path.c_str(), DFACC_READ, 0);
    Vstart(file);
    int32 vg = Vattach(file, ref, "r");
    EXPECT_EQ(Vntagrefs(vg), 2);
    int32 tag = 0, r = 0;
    Vgettagref(vg, 0, &tag, &r);
    // DFTAG_NDG is the tag under which HDF4 files a scientific dataset, so the member points at
    // the dataset itself and not at some other object.
    EXPECT_EQ(tag, DFTAG_NDG);
    // Releases in reverse order of acquisition: detach the group, end the V interface, then close
    // the file.
    Vdetach(vg);
    Vend(file);
    Hclose(file);
}

TEST(CppInterface, OpeningWhatIsNotHdfThrowsCannotOpen)
{
    support::temp_dir dir;
    try {
        hu::sd_file f(dir.file("missing.hdf"));
        ADD_FAILURE() << "opened a missing file";
    } catch (const hu::error &e) {
        EXPECT_EQ(e.why(), hu::error::reason::cannot_open);
        EXPECT_NE(std::string(e.what()).find("missing.hdf"), std::string::npos);
    }
}

// Stores ODL text in numbered attributes and reads it joined, by object name and as a list of
// objects. The names and nesting are picked so that a search by plain substring, or one that
// ignores object boundaries, gives wrong answers.
TEST(CppInterface, MetadataJoinsSplitAttributesAndFindsObjectsWhole)
{
    support::temp_dir dir;
    std::string path = dir.file("meta.hdf");
    const std::string odl = "GROUP = INVENTORYMETADATA\n"
                            "  OBJECT = LOCALVERSIONID\n    VALUE = \"v9\"\n  END_OBJECT = LOCALVERSIONID\n"
                            "  OBJECT = VERSIONID\n    NUM_VAL = 1\n    VALUE = 61\n  END_OBJECT = VERSIONID\n"
                            "  OBJECT = CONTAINER\n    CLASS = \"1\"\n"
                            "    OBJECT = MEMBER\n      VALUE = 3\n    END_OBJECT = MEMBER\n"
                            "  END_OBJECT = CONTAINER\nEND_GROUP = INVENTORYMETADATA\nEND\n";
    // The cut falls right after the word VALUE, so the first part ends with \"VALUE\" and the
    // second begins with \" = 61\". Neither part alone can answer for VERSIONID.
    std::size_t cut = odl.find("VALUE = 61") + 5; // the VERSIONID value straddles the parts
    {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        // The second part gets three trailing NULs, which must not show in the joined text: the
        // comparison with odl below is exact.
        std::string a = odl.substr(0, cut), b = odl.substr(cut) + std::string(3, '\0');
        SDsetattr(sd, "CoreMetadata.0", DFNT_CHAR8, int32(a.size()), a.data());
        SDsetattr(sd, "CoreMetadata.1", DFNT_CHAR8, int32(b.size()), b.data());
        const char *arch = "OBJECT=RadiusValue;\n\tValue=\"-9999.9\";\nEND_OBJECT=RadiusValue;\n";
        SDsetattr(sd, "ArchiveMetadata.0", DFNT_CHAR8, int32(std::strlen(arch)), arch);
        SDend(sd);
    }
    hu::sd_file f(path);
    EXPECT_EQ(f.metadata_text("CoreMetadata"), odl);
    EXPECT_EQ(f.metadata_text("CoreMetadata.1"), odl) << "a numbered part names the whole";
    EXPECT_EQ(f.metadata("VERSIONID"), "61") << "not LOCALVERSIONID's value";
    EXPECT_EQ(f.metadata("LOCALVERSIONID"), "v9");
    EXPECT_EQ(f.metadata("MEMBER"), "3");
    // The MEMBER nested inside CONTAINER does have a value, 3, so this fails if a lookup takes the
    // first VALUE it meets after the object's name.
    EXPECT_EQ(f.metadata("CONTAINER"), std::nullopt) << "no VALUE of its own";
    EXPECT_EQ(f.metadata("RadiusValue"), "-9999.9") << "the toolkit form, from ArchiveMetadata";
    // Naming an attribute limits the search to it. The object exists in ArchiveMetadata, so the
    // default lookup above finds it and this one does not.
    EXPECT_EQ(f.metadata("RadiusValue", "CoreMetadata"), std::nullopt);
    EXPECT_EQ(f.metadata("ABSENT"), std::nullopt);
    // An unquoted value ends at its last character, however many blanks
    // (a CR among them) follow it, in either form.
    for (const char *text : {"OBJECT = X\n  VALUE = a b   \t  \nEND_OBJECT = X\n",
                             "OBJECT = X\n  VALUE = a b   \r\nEND_OBJECT = X\n",
                             "OBJECT=X;\n\tValue=a b  ;  \nEND_OBJECT=X;\n", "OBJECT = X\n  VALUE = a b  "})
        EXPECT_EQ(hu::odl_value(text, "X"), "a b") << text;
    EXPECT_EQ(f.metadata_text("StructMetadata"), std::nullopt);
    std::vector<hu::odl_object> objects = hu::odl_objects(*f.metadata_text("CoreMetadata"));
    // The objects are listed in the order they open: LOCALVERSIONID, VERSIONID, CONTAINER, MEMBER.
    // The enclosing GROUP is not counted, and CONTAINER sits at index 2, ahead of the member
    // inside it.
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[2].name, "CONTAINER");
    EXPECT_FALSE(objects[2].value);
}

// Parses ODL into a tree and checks typed values, path lookups and the handling of broken input,
// for the indented form and for the semicolon form.
TEST(CppInterface, OdlTreeGivesTypedValuesPathsAndFaults)
{
    // The joined parts of a split attribute make one tree.
    support::temp_dir dir;
    std::string path = dir.file("tree.hdf");
    const std::string odl = "GROUP = G\n  OBJECT = C\n    CLASS = \"2\"\n    OBJECT = M\n"
                            "      VALUE = (\"a\", 2.5 <km>, (1, 2))\n    END_OBJECT = M\n  END_OBJECT = C\n"
                            "  N = 7\nEND_GROUP = G\nEND\n";
    {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        // Splits the text in the middle of the parenthesised sequence, so the tree can be right
        // only if the parts are joined before parsing.
        std::size_t cut = odl.find("2.5");
        std::string a = odl.substr(0, cut), b = odl.substr(cut) + std::string(5, '\0');
        SDsetattr(sd, "CoreMetadata.0", DFNT_CHAR8, int32(a.size()), a.data());
        SDsetattr(sd, "CoreMetadata.1", DFNT_CHAR8, int32(b.size()), b.data());
        SDend(sd);
    }
    hu::sd_file f(path);
    hu::odl_tree t(*f.metadata_text("CoreMetadata"));
    EXPECT_FALSE(t.fault());
    ASSERT_EQ(t.top().size(), 1u);
    EXPECT_EQ(t.top()[0].kind(), hu::odl_node::type::group);

    // The bracketed condition picks C by its CLASS, and the slash steps to an object directly
    // inside it. The path need not start at the outer group G.
    hu::odl_tree::found m = t.find("C[CLASS=\"2\"]/M");
    ASSERT_EQ(m.matches, 1);
    // M has no CLASS line of its own, and the lookup does not borrow the \"2\" of the C around it;
    // that has to be asked of the parent.
    EXPECT_EQ(m.first->class_name(), std::nullopt);
    EXPECT_EQ(m.first->parent()->class_name(), "2");
    std::optional<hu::odl_item> v = m.first->own_value();
    ASSERT_TRUE(v);
    ASSERT_EQ(v->kind, hu::odl_item::type::sequence);
    // The nested (1, 2) counts as one item, so the sequence has three items and not four. Its two
    // numbers are found one level down, in items[2].
    ASSERT_EQ(v->items.size(), 3u);
    EXPECT_EQ(v->items[0].kind, hu::odl_item::type::text);
    EXPECT_EQ(v->items[0].text, "a");
    EXPECT_EQ(v->items[1].kind, hu::odl_item::type::number);
    EXPECT_DOUBLE_EQ(v->items[1].number, 2.5);
    // The unit is split from the number, so \"2.5 <km>\" gives the number 2.5 and the text \"km\"
    // without its angle brackets.
    EXPECT_EQ(v->items[1].unit, "km");
    EXPECT_EQ(v->items[2].items.size(), 2u);
    EXPECT_DOUBLE_EQ(t.find("N").first->value().number, 7);
    EXPECT_FALSE(t.find("C").first->own_value()) << "a container has no VALUE of its own";
    // N exists, but as a sibling of C inside G. A path step must mean containment, so no match is
    // the right answer and not an error.
    EXPECT_EQ(t.find("C/N").matches, 0);

    try {
        t.find("C//M");
        FAIL() << "a malformed path must throw";
    } catch (const hu::error &e) {
        EXPECT_EQ(e.why(), hu::error::reason::bad_request);
        EXPECT_NE(std::string(e.what()).find("has no name"), std::string::npos) << e.what();
    }
    // Node numbers run from 0 to size() - 1, which makes size() the first one out of range.
    EXPECT_THROW(t.node(t.size()), hu::error);

    // The TSDIS form's "Value" answers for its object too; a cut text keeps
    // what came before the fault.
    hu::odl_tree tsdis("OBJECT=OrbitNumber;\n\tValue=-9999;\nEND_OBJECT=OrbitNumber;\nOBJECT=X;\n");
    EXPECT_EQ(tsdis.find("OrbitNumber").first->own_value()->text, "-9999");
    ASSERT_TRUE(tsdis.fault());
    EXPECT_EQ(tsdis.fault()->line, 4);
    EXPECT_NE(tsdis.fault()->message.find("ends inside OBJECT X"), std::string::npos);
}

namespace {

// An unlimited float32 "rows" [*, cols] made by CreateSDS, with `before`
// rows already written through raw HDF4.
std::string make_unlimited(const support::temp_dir &dir, int32 cols, int32 before = 0)
{
    std::string path = dir.file("rows.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    EXPECT_EQ(CreateSDS(sd, "rows", "rows", "", "", 0, 0, 1.0f, 0.0f, DFNT_FLOAT32, 2,
                        SD_UNLIMITED, cols, 0, "row", "col", nullptr),
              0);
    if (before > 0) {
        int32 sds = SDselect(sd, SDnametoindex(sd, "rows"));
        // Earlier rows hold -1, a value numbered_row cannot produce because its numbers start at
        // 0, so an appender that overwrote them would be noticed.
        std::vector<float32> v(static_cast<std::size_t>(before * cols), -1.0f);
        int32 start[2] = {0, 0}, edge[2] = {before, cols};
        EXPECT_EQ(SDwritedata(sds, start, nullptr, edge, v.data()), 0);
        SDendaccess(sds);
    }
    SDend(sd);
    return path;
}

// Row r holds r * 1000 + column.
std::vector<float> numbered_row(int32 r, int32 cols)
{
    // Row 2, column 5 holds 2005. The values stay unique up to 1000 columns, and the largest used
    // in these tests is below a million, well inside the range where float holds integers exactly.
    std::vector<float> row(static_cast<std::size_t>(cols));
    for (int32 c = 0; c < cols; ++c)
        row[static_cast<std::size_t>(c)] = static_cast<float>(r * 1000 + c);
    return row;
}

// The first dimension as HDF4 reports it and every value, read raw.
std::pair<int32, std::vector<float>> raw_rows(const std::string &path)
{
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    EXPECT_NE(sd, hu::hdf_fail);
    int32 sds = SDselect(sd, SDnametoindex(sd, "rows"));
    char n[H4_MAX_NC_NAME];
    int32 rank, dims[H4_MAX_VAR_DIMS], nt, natts;
    SDgetinfo(sds, n, &rank, dims, &nt, &natts);
    // For an unlimited dimension dims[0] is the number of rows written so far, so a dataset with
    // no rows gives an empty vector and the read below is skipped.
    std::vector<float> v(static_cast<std::size_t>(dims[0] * dims[1]));
    int32 start[2] = {0, 0};
    if (!v.empty())
        EXPECT_EQ(SDreaddata(sds, start, nullptr, dims, v.data()), 0);
    SDendaccess(sds);
    SDend(sd);
    return {dims[0], v};
}

void expect_numbered(const std::vector<float> &v, int32 cols, int32 first, int32 rows,
                     const char *how)
{
    for (int32 r = 0; r < rows; ++r)
        for (int32 c = 0; c < cols; ++c) {
            // Both the expected number and the position use the absolute row, r + first. With
            // first = 5 and 1000 columns the check starts at v[5000] and expects 5000. An ASSERT
            // that fails returns from this helper, not from the calling test.
            float want = static_cast<float>((r + first) * 1000 + c);
            std::size_t at = static_cast<std::size_t>((r + first) * cols + c);
            ASSERT_EQ(v[at], want) << how << ": row " << r + first << " column " << c;
        }
}

} // namespace

// Rows land in order whichever way the appender is left: across several
// 1 MiB slabs and a partial last one, and after rows already in the file.
TEST(RowAppender, RowsLandWhetherClosedOrLeftByScope)
{
    const int32 cols = 1000; // 262 rows per 1 MiB slab
    // 700 rows make two full slabs of 262 and leave 176 in the buffer, so the case covers
    // automatic writes as well as the final partial one.
    const int32 n = 700;
    struct {
        const char *how;
        int32 before;
        bool close;
    } cases[] = {{"close()", 0, true}, {"scope exit", 0, false}, {"after 5 rows", 5, true}};
    for (const auto &c : cases) {
        support::temp_dir dir;
        std::string path = make_unlimited(dir, cols, c.before);
        {
            hu::sd_file f(path, hu::sd_file::mode::write);
            hu::row_appender<float> rows(f, "rows");
            EXPECT_EQ(rows.row_length(), static_cast<std::size_t>(cols)) << c.how;
            for (int32 r = 0; r < n; ++r)
                rows.append(numbered_row(r + c.before, cols));
            // rows() counts the rows that were in the dataset before plus those appended,
            // including the ones still waiting in the buffer.
            EXPECT_EQ(rows.rows(), n + c.before) << c.how;
            EXPECT_GT(rows.buffered_rows(), 0u) << c.how << ": the last slab is partial";
            // When close() is not called, the 176 buffered rows depend on the appender's
            // destructor. It runs before the file's, because rows is declared after f.
            if (c.close) {
                rows.close();
                EXPECT_EQ(rows.buffered_rows(), 0u) << c.how;
            }
        }
        // Read after the block has ended, so both the appender and the file are closed whichever
        // way the case left them.
        auto [dim0, v] = raw_rows(path);
        EXPECT_EQ(dim0, n + c.before) << c.how;
        expect_numbered(v, cols, c.before, n, c.how);
        for (int32 i = 0; i < c.before * cols; ++i)
            ASSERT_EQ(v[static_cast<std::size_t>(i)], -1.0f) << c.how << ": earlier rows kept";
    }
}

// Appends two rows from a single vector, whose length has to be a whole multiple of the row
// length, and uses flush to write them while the appender stays open.
TEST(RowAppender, SeveralRowsAtOnceAndTheFileFillModeIsKept)
{
    support::temp_dir dir;
    const int32 cols = 3;
    std::string path = make_unlimited(dir, cols);
    {
        hu::sd_file f(path, hu::sd_file::mode::write);
        hu::row_appender<float> rows(f, "rows");
        std::vector<float> two = numbered_row(0, cols);
        std::vector<float> second = numbered_row(1, cols);
        two.insert(two.end(), second.begin(), second.end());
        rows.append(two);
        rows.flush();
        EXPECT_EQ(rows.buffered_rows(), 0u);
        // The slab was written with filling off; the file's mode is back.
        EXPECT_EQ(SDsetfillmode(f.id(), SD_FILL), SD_FILL);
    }
    auto [dim0, v] = raw_rows(path);
    EXPECT_EQ(dim0, 2);
    expect_numbered(v, cols, 0, 2, "two rows in one call");
}

// At the throw, 262 of the 300 rows have gone out as a full slab and 38 are still buffered. Those
// 38 can reach the file only through the appender's destructor during unwinding, while f is still
// open.
TEST(RowAppender, AnExceptionMidwayLeavesEveryAppendedRowReadable)
{
    support::temp_dir dir;
    const int32 cols = 1000;
    std::string path = make_unlimited(dir, cols);
    try {
        hu::sd_file f(path, hu::sd_file::mode::write);
        hu::row_appender<float> rows(f, "rows");
        for (int32 r = 0; r < 300; ++r)
            rows.append(numbered_row(r, cols));
        throw std::runtime_error("producer failed");
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "producer failed");
    }
    auto [dim0, v] = raw_rows(path);
    EXPECT_EQ(dim0, 300);
    expect_numbered(v, cols, 0, 300, "after the exception");
}

// Goes through the refusals of the constructor, for a fixed-size dataset, a wrong element type and
// an absent name, and then that of append.
TEST(RowAppender, RefusesWhatItCannotAppendBeforeWritingAnything)
{
    support::temp_dir dir;
    std::string fixed_path = make_product(dir); // sst [4, 3] fixed size
    {
        hu::sd_file f(fixed_path, hu::sd_file::mode::write);
        try {
            hu::row_appender<float> rows(f, "sst");
            ADD_FAILURE() << "a fixed-size dataset was accepted";
        } catch (const hu::error &e) {
            EXPECT_EQ(e.why(), hu::error::reason::bad_request);
            EXPECT_NE(std::string(e.what()).find("\"sst\""), std::string::npos) << e.what();
        }
    }
    std::string path = make_unlimited(dir, 4);
    {
        hu::sd_file f(path, hu::sd_file::mode::write);
        EXPECT_THROW(hu::row_appender<double>(f, "rows"), hu::error) << "element type";
        try {
            hu::row_appender<float> rows(f, "absent");
            ADD_FAILURE() << "an absent dataset was accepted";
        } catch (const hu::error &e) {
            EXPECT_TRUE(e.not_found());
        }
        hu::row_appender<float> rows(f, "rows");
        try {
            // Six values at four per row are one and a half rows. The whole call is refused, so
            // not even the complete first row is taken, as the zero row count below confirms.
            rows.append(std::vector<float>(6, 1.0f));
            ADD_FAILURE() << "a row and a half was accepted";
        } catch (const hu::error &e) {
            EXPECT_EQ(e.why(), hu::error::reason::bad_request);
        }
        EXPECT_EQ(rows.rows(), 0);
    }
    EXPECT_EQ(raw_rows(path).first, 0) << "nothing was written";
}

// A file opened for reading makes HDF4 refuse the slab for real.
TEST(RowAppender, AFailedSlabWriteIsReportedByCloseAndDropped)
{
    support::temp_dir dir;
    const int32 cols = 2;
    std::string path = make_unlimited(dir, cols, 1);
    {
        // The constructor and append both succeed on a read-only file because append just buffers
        // this small row. The refusal comes when close() tries to write it.
        hu::sd_file f(path, hu::sd_file::mode::read);
        hu::row_appender<float> rows(f, "rows");
        rows.append(numbered_row(1, cols));
        EXPECT_THROW(rows.close(), hu::error);
        EXPECT_EQ(rows.buffered_rows(), 0u) << "the failed rows are dropped";
        // The count drops back to the one row that is really in the dataset, so it does not go on
        // including rows that were lost.
        EXPECT_EQ(rows.rows(), 1);
    }
    EXPECT_EQ(raw_rows(path).first, 1) << "nothing landed";
}

// ---- claims of damaged files, and requests no buffer can hold ---------------

TEST(CppCraftedFiles, RankBeyondHdf4sArraysThrowsNamingTheRank)
{
    support::temp_dir dir;
    std::string path = dir.file("deep.hdf");
    // The helper adds two dimensions beyond HDF4's limit of 32, which is where the rank 34 in the
    // expected message comes from.
    ASSERT_TRUE(support::add_rank_beyond_max(path, "deep", 2));
    hu::sd_file f(path);
    hu::dataset d = f.select("deep"); // selecting needs no sizes
    EXPECT_EQ(d.name(), "deep");
    try {
        // info() has to fetch the dimension sizes, and the limit on rank is checked before they
        // are stored in an array of fixed length.
        d.info();
        ADD_FAILURE() << "no exception";
    } catch (const hu::error &e) {
        EXPECT_EQ(e.why(), hu::error::reason::bad_request);
        EXPECT_NE(std::string(e.what()).find("rank 34"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("\"deep\""), std::string::npos) << e.what();
    }
    EXPECT_THROW(f.read<std::int8_t>("deep"), hu::error);
}

// Asks for a slab whose size overflows ordinary arithmetic and expects a refusal from the size
// check itself, not an allocation failure or a wrapped, small-looking size.
TEST(CppCraftedFiles, SlabsBeyondAnyBufferThrowBeforeAllocating)
{
    support::temp_dir dir;
    std::string path = dir.file("huge.hdf");
    {
        // An unlimited first dimension lets a write ask for any number of rows.
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        int32 dims[3] = {SD_UNLIMITED, INT32_MAX, 3};
        int32 sds = SDcreate(sd, "huge", DFNT_INT8, 3, dims);
        ASSERT_NE(sds, hu::hdf_fail);
        SDendaccess(sds);
        SDend(sd);
    }
    hu::sd_file f(path, hu::sd_file::mode::write);
    hu::dataset d = f.select("huge");
    std::vector<std::int8_t> one(1);
    // The product is about 1.38e19 values, above the signed 64-bit limit of 9.22e18 but below the
    // unsigned one of 1.84e19. A signed multiplication would overflow here.
    const std::vector<int32> start{0, 0, 0}, count{INT32_MAX, INT32_MAX, 3};
    // Sends the same request by three routes: a write and a read on the held dataset, and a read
    // by name on the file. The one-element buffer is enough because nothing may be transferred.
    for (auto call : {std::function<void()>([&] { d.write(start, count, one); }),
                      std::function<void()>([&] { d.read<std::int8_t>(start, count); }),
                      std::function<void()>([&] { f.read<std::int8_t>("huge", start, count); })}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const hu::error &e) {
            EXPECT_EQ(e.why(), hu::error::reason::bad_request) << e.what();
        }
    }
    try {
        // The loop above has already shown that this call throws; it is repeated to check the
        // wording, which distinguishes the overflow from a buffer that is merely too small.
        d.write(start, count, one);
    } catch (const hu::error &e) {
        EXPECT_NE(std::string(e.what()).find("more than a buffer can hold"), std::string::npos) << e.what();
    }
}

// HDF4 hands out attribute names of 256 bytes with their NUL (while the
// file is open; its stored form keeps 64): the whole name comes back.
TEST(CppCraftedFiles, AttributeNameOf256BytesComesBackWhole)
{
    support::temp_dir dir;
    hu::sd_file f(dir.file("names.hdf"), hu::sd_file::mode::create);
    const std::string name(H4_MAX_NC_NAME, 'n');
    f.set_attribute(name, std::string("x"));
    auto attrs = f.attributes();
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_EQ(attrs[0].name, name);
    EXPECT_EQ(attrs[0].text(), "x");
}

namespace {

// ---- physical values ---------------------------------------------------

// An int16 "counts" [3, 4] holding -9999 (fill) and 0..10 with
// scale_factor 0.5, add_offset 2, valid_range 0..8, written with raw HDF4;
// a file Conventions attribute when `cf`.
std::string make_counts(const support::temp_dir &dir, bool cf = false)
{
    // The two variants get different file names so that both can exist in the same directory.
    std::string path = dir.file(cf ? "cf.hdf" : "counts.hdf");
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    int32 dims[2] = {3, 4}, start[2] = {0, 0};
    // The values are picked for masking: -9999 is the fill value, 9 and 10 lie above the valid
    // maximum of 8, and the nine values 0..8 remain.
    int16 v[12] = {-9999, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    int32 sds = SDcreate(sd, "counts", DFNT_INT16, 2, dims);
    double scale = 0.5, offset = 2;
    int16 fill = -9999, range[2] = {0, 8};
    EXPECT_EQ(SDwritedata(sds, start, nullptr, dims, v), 0);
    EXPECT_EQ(SDsetattr(sds, HDFU_ATTR_SCALE_FACTOR, DFNT_FLOAT64, 1, &scale), 0);
    EXPECT_EQ(SDsetattr(sds, HDFU_ATTR_ADD_OFFSET, DFNT_FLOAT64, 1, &offset), 0);
    EXPECT_EQ(SDsetattr(sds, HDFU_ATTR_FILL_VALUE, DFNT_INT16, 1, &fill), 0);
    EXPECT_EQ(SDsetattr(sds, HDFU_ATTR_VALID_RANGE, DFNT_INT16, 2, range), 0);
    double zero = 0;
    // Holds the same numbers as counts but has a scale factor of zero, for the tests of
    // calibrations that must be refused.
    int32 bad = SDcreate(sd, "zero_scale", DFNT_INT16, 2, dims);
    EXPECT_EQ(SDwritedata(bad, start, nullptr, dims, v), 0);
    EXPECT_EQ(SDsetattr(bad, HDFU_ATTR_SCALE_FACTOR, DFNT_FLOAT64, 1, &zero), 0);
    if (cf)
        EXPECT_EQ(SDsetattr(sd, HDFU_ATTR_CONVENTIONS, DFNT_CHAR8, 6, const_cast<char *>("CF-1.7")), 0);
    SDendaccess(bad);
    SDendaccess(sds);
    SDend(sd);
    return path;
}

// The physical value of stored v under the rule, or NaN where masked.
double expected_counts(int16 v, hu::rule r)
{
    if (v == -9999 || v < 0 || v > 8)
        return NAN;
    // The rules disagree on the order of operations. A stored 8 becomes 8 x 0.5 + 2 = 6 under cf,
    // 0.5 x (8 - 2) = 3 under hdf4 and stays 8 under none, so applying the wrong rule shows up in
    // the values.
    return r == hu::rule::cf ? v * 0.5 + 2 : r == hu::rule::none ? v : 0.5 * (v - 2);
}

// Reads one dataset under several rules, whole as double and in part as float, and compares both
// with a formula worked out independently from the raw values. The statistics are then checked
// against the same formula.
TEST(CppPhysical, CalibrationAndReadsInFloatAndDoubleUnderEachRule)
{
    support::temp_dir dir;
    const std::vector<int16> stored = raw_read<int16>(make_counts(dir), "counts");
    struct rule_case {
        // asked is what the caller requests and applied is what must come out. The two differ just
        // for automatic, which settles on cf when the file has a Conventions attribute and on hdf4
        // when it has none.
        bool cf_file;
        hu::rule asked, applied;
    };
    for (const rule_case &c : std::vector<rule_case>{{false, hu::rule::automatic, hu::rule::hdf4},
                                                     {true, hu::rule::automatic, hu::rule::cf},
                                                     {true, hu::rule::hdf4, hu::rule::hdf4},
                                                     {false, hu::rule::none, hu::rule::none}}) {
        SCOPED_TRACE(hu::rule_name(c.asked) + (c.cf_file ? " in a CF file" : ""));
        // make_counts creates the file afresh in each round. The previous round's owner has gone
        // out of scope by then, so the file is not open when it is replaced.
        hu::sd_file f(make_counts(dir, c.cf_file));
        hu::dataset d = f.select("counts");
        hu::calibration cal = d.calibration(c.asked);
        EXPECT_EQ(cal.applied, c.applied);
        EXPECT_EQ(cal.number_type, DFNT_INT16);
        EXPECT_EQ(cal.fill, -9999.0);
        EXPECT_EQ(cal.valid_min, 0.0);
        EXPECT_EQ(cal.valid_max, 8.0);
        EXPECT_FALSE(cal.missing);
        hu::physical<double> whole = d.read_physical(cal);
        hu::physical<float> slab = d.read_physical<float>(cal, {1, 1}, {2, 3});
        // Masked are -9999, 9 and 10, in a dataset of twelve values.
        EXPECT_EQ(whole.masked, 3);
        EXPECT_EQ(slab.masked, 2); // 9 and 10, above valid_range
        ASSERT_EQ(whole.values.size(), 12u);
        for (std::size_t i = 0; i < 12; ++i) {
            const double want = expected_counts(stored[i], c.applied);
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(whole.values[i])) << "value " << i;
            else
                EXPECT_EQ(whole.values[i], want) << "value " << i;
        }
        for (std::size_t i = 0; i < slab.values.size(); ++i) {
            // Maps slab position i to the whole array: the slab starts at row 1, column 1 and is
            // three wide. For i = 4 the index is (1 + 1) x 4 + 1 + 1 = 10, which holds 9, a masked
            // value.
            const double want = expected_counts(stored[(1 + i / 3) * 4 + 1 + i % 3], c.applied);
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(slab.values[i])) << "slab value " << i;
            else
                EXPECT_EQ(slab.values[i], static_cast<float>(want)) << "slab value " << i;
        }
        hu::statistics_result st = d.statistics(cal);
        EXPECT_EQ(st.count, 12);
        // Twelve values less the three masked ones. They are the numbers 0..8 with mean 4, and
        // since the rules are linear the physical mean equals the physical value of 4.
        EXPECT_EQ(st.valid, 9);
        EXPECT_EQ(st.min, expected_counts(0, c.applied));
        EXPECT_EQ(st.max, expected_counts(8, c.applied));
        EXPECT_DOUBLE_EQ(st.mean, expected_counts(4, c.applied));
    }
}

TEST(CppPhysical, RuleNamesRoundTrip)
{
    for (hu::rule r : {hu::rule::automatic, hu::rule::none, hu::rule::slope, hu::rule::hdf4, hu::rule::cf})
        EXPECT_EQ(hu::rule_from_name(hu::rule_name(r)), r) << hu::rule_name(r);
    EXPECT_EQ(hu::rule_name(hu::rule::hdf4), "hdf4");
    // Names are matched with their case, so the upper-case spelling gives no rule.
    EXPECT_FALSE(hu::rule_from_name("HDF4"));
    EXPECT_FALSE(hu::rule_from_name(""));
}

// Separates two kinds of error: a calibration that cannot be used, reported with its own reason
// and status, and requests that do not fit the dataset, reported as bad_request.
TEST(CppPhysical, UnusableCalibrationAndBadRequestsThrowNamingTheDataset)
{
    support::temp_dir dir;
    const std::string path = make_counts(dir);
    hu::sd_file f(path);
    hu::dataset bad = f.select("zero_scale");
    try {
        bad.calibration();
        ADD_FAILURE() << "a zero scale was accepted";
    } catch (const hu::error &e) {
        EXPECT_EQ(e.why(), hu::error::reason::bad_calibration);
        EXPECT_EQ(e.status(), HDFU_BAD_CALIBRATION);
        EXPECT_EQ(std::string(e.what()), "dataset \"zero_scale\" of " + path +
                                             ": scale_factor is 0, which would make every value the same "
                                             "(force a rule to read it anyway)");
    }
    // Naming a rule explicitly accepts the zero scale that the default lookup refuses, and the
    // calibration carries that zero unchanged.
    hu::calibration forced = bad.calibration(hu::rule::hdf4);
    EXPECT_EQ(forced.scale, 0.0);

    hu::dataset d = f.select("counts");
    hu::calibration cal = d.calibration();
    std::vector<double> room(5);
    // Gives true for bad_request alone. A call that returns normally and one that throws an
    // hu::error with another reason both give false.
    auto refused = [](const std::function<void()> &fn) {
        try {
            fn();
        } catch (const hu::error &e) {
            return e.why() == hu::error::reason::bad_request;
        }
        return false;
    };
    // Two by three needs six places and room has five. The next requests run past the three rows,
    // give one index for rank 2, and ask for columns 3 and 4 of a four-column dataset.
    EXPECT_TRUE(refused([&] { d.read_physical(cal, {0, 0}, {2, 3}, room.data(), room.size()); }));
    EXPECT_TRUE(refused([&] { d.read_physical(cal, {2, 0}, {2, 4}); }));
    EXPECT_TRUE(refused([&] { d.read_physical(cal, {0}, {4}); }));
    EXPECT_TRUE(refused([&] { d.statistics(cal, {0, 3}, {1, 2}); }));
    // The return value is the number of masked values. Row 0 holds -9999, 0, 1 and 2, so one is
    // masked, and four values fit in the five places.
    EXPECT_EQ(d.read_physical(cal, {0, 0}, {1, 4}, room.data(), room.size()), 1);
    EXPECT_TRUE(std::isnan(room[0]));
    EXPECT_EQ(room[1], -1.0); // 0.5 x (0 - 2)
    // Another dataset's calibration is not applied to this one.
    hu::calibration of_float = cal;
    // Alters the number type in the underlying struct so that the calibration no longer fits an
    // int16 dataset, which is how a calibration taken from another dataset would look.
    of_float.c.number_type = DFNT_FLOAT32;
    EXPECT_THROW(d.read_physical(of_float), hu::error);
}

TEST(CppPhysical, AvhrrNdviAsFloatLiesBetweenMinusOneAndOne)
{
    SKIP_WITHOUT_SAMPLES();
    hu::sd_file f(support::sample_dir() + "/avhrr.hdf");
    hu::dataset d = f.select("Data-Set-2");
    hu::calibration cal = d.calibration();
    // No rule is asked for, so this also checks that automatic selection settles on hdf4 for a
    // real product.
    EXPECT_EQ(cal.applied, hu::rule::hdf4);
    hu::physical<float> ndvi = d.read_physical<float>(cal);
    EXPECT_EQ(ndvi.values.size(), 180u * 360u);
    EXPECT_EQ(ndvi.masked, 49115); // numpy: uint8 outside valid_min 3 .. valid_max 253
    for (float v : ndvi.values)
        if (!std::isnan(v))
            ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
}

} // namespace


// Creates a dataset with compression, chunks, a fill value and calibration together, then asks raw
// HDF4 for each. A second dataset without options goes beside it to cover the plain route of
// creation.
TEST(CppCreateOptions, SpecOptionsLandAsRawHdf4ReadsThem)
{
    support::temp_dir dir;
    const std::string path = dir.file("options.hdf");
    {
        hu::sd_file f(path, hu::sd_file::mode::create);
        hu::dataset_spec s;
        s.name = "radiance";
        s.long_name = "radiance";
        s.units = "W m-2";
        s.number_type = DFNT_UINT16;
        s.dims = {6, 5};
        s.dim_names = {"scan", "pixel"};
        s.compression = hu::compression::deflate(5);
        s.chunk = {2, 5};
        s.fill_value = 65535;
        s.calibration = hu::calibration_spec{0.02, 0, 1000, 0, DFNT_FLOAT32};
        s.valid_min = 0;
        s.valid_max = 32767;
        s.slope = 2; // the historical pair still lands beside the options
        f.create(s);
        // Writes row 0 of six. Row 1 shares its chunk of two rows and row 2 starts another, so
        // unwritten values exist both inside a written chunk and outside it.
        f.write<uint16>("radiance", {0, 0}, {1, 5}, std::vector<uint16>{1, 2, 3, 4, 5});
        hu::dataset_spec plain;
        plain.name = "plain";
        plain.dims = {3};
        plain.dim_names = {"n"};
        f.create(plain);
    }
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    ASSERT_NE(sd, hu::hdf_fail);
    {
        support::raw_sds sds(sd, "radiance");
        comp_coder_t coder;
        comp_info info;
        ASSERT_EQ(SDgetcompinfo(sds.id, &coder, &info), 0);
        EXPECT_EQ(coder, COMP_CODE_DEFLATE);
        EXPECT_EQ(info.deflate.level, 5);
        HDF_CHUNK_DEF def;
        int32 flags = 0;
        ASSERT_EQ(SDgetchunkinfo(sds.id, &def, &flags), 0);
        // The flags are compared for equality, so a dataset that is chunked but not compressed
        // fails here.
        EXPECT_EQ(flags, HDF_CHUNK | HDF_COMP);
        EXPECT_EQ(def.chunk_lengths[0], 2);
        EXPECT_EQ(def.chunk_lengths[1], 5);
        uint16 fill = 0;
        ASSERT_EQ(SDgetfillvalue(sds.id, &fill), 0);
        EXPECT_EQ(fill, 65535);
        float64 cal, cal_err, off, off_err;
        int32 nt;
        ASSERT_EQ(SDgetcal(sds.id, &cal, &cal_err, &off, &off_err, &nt), 0);
        EXPECT_EQ(cal, 0.02);
        EXPECT_EQ(off, 1000);
        for (const char *attr : {HDFU_ATTR_LONG_NAME, HDFU_ATTR_UNITS, HDFU_ATTR_VALID_MIN, HDFU_ATTR_VALID_MAX,
                                 HDFU_ATTR_SLOPE, HDFU_ATTR_INTERCEPT})
            EXPECT_NE(SDfindattr(sds.id, attr), hu::hdf_fail) << attr;
        EXPECT_EQ(SDfindattr(sds.id, HDFU_ATTR_STANDARD_NAME), hu::hdf_fail) << "an empty text is not written";
    }
    {
        // No option set: CreateSDS, which writes long_name even when empty.
        support::raw_sds sds(sd, "plain");
        EXPECT_NE(SDfindattr(sds.id, HDFU_ATTR_LONG_NAME), hu::hdf_fail);
    }
    SDend(sd);
    hu::sd_file f(path);
    std::vector<uint16> back = f.read<uint16>("radiance");
    // Index 4 is the last value written, and index 5 is the first of row 1, which was not written.
    EXPECT_EQ(back[4], 5);
    EXPECT_EQ(back[5], 65535) << "unwritten values read as the fill value";
}

// A spec with no dimension names, fewer than its rank or empty ones leaves
// HDF4's default names ("fakeDim<N>") on those, with or without creation
// options, and the file is published with its dataset; a whole write of
// 16 MiB or more goes by slabs and must land too. pyhdf reads each back.
TEST(CppCreateOptions, MissingDimensionNamesKeepHdf4sAndTheProductIsPublished)
{
    struct {
        const char *label;
        std::vector<std::string> names;
        bool options;
        std::vector<std::string> dims; // as pyhdf reads them
    } cases[] = {
        {"none", {}, false, {"fakeDim0", "fakeDim1"}},
        {"first only", {"row"}, false, {"row", "fakeDim1"}},
        {"empty first", {"", "col"}, false, {"fakeDim0", "col"}},
        {"empty second", {"row", ""}, false, {"row", "fakeDim1"}},
        {"both empty", {"", ""}, false, {"fakeDim0", "fakeDim1"}},
        {"both", {"row", "col"}, false, {"row", "col"}},
        {"none, with a fill value", {}, true, {"fakeDim0", "fakeDim1"}},
        {"empty first, with a fill value", {"", "col"}, true, {"fakeDim0", "col"}},
    };
    // Remembers whether pyhdf answered at least once. The test asks at the end, after its own
    // checks have run, so a machine without pyhdf still tests creation and closing.
    bool read_by_pyhdf = false;
    auto check = [&](const std::string &path, const std::vector<std::string> &dims, long long sum, long long count) {
        // An empty answer means there is no reader to compare with, and the lambda returns without
        // a failure.
        const std::string text = support::pyhdf_describe(path, "--sums");
        if (text.empty())
            return;
        read_by_pyhdf = true;
        // The false argument turns off exceptions: malformed text gives a discarded value, on
        // which contains answers false, and the assertion then prints the text.
        const auto got = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(got.contains("v")) << text;
        EXPECT_EQ(got["v"]["dims"].get<std::vector<std::string>>(), dims);
        EXPECT_EQ(got["v"]["sum"].get<long long>(), sum);
        EXPECT_EQ(got["v"]["count"].get<long long>(), count);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        support::temp_dir dir;
        const std::string path = dir.file("names.hdf");
        hu::sd_file f(path, hu::sd_file::mode::create);
        hu::dataset_spec s;
        s.name = "v";
        s.number_type = DFNT_INT16;
        s.dims = {3, 2};
        s.dim_names = c.names;
        if (c.options)
            s.fill_value = -1;
        f.create(s);
        f.write<int16>("v", {0, 0}, {3, 2}, std::vector<int16>{1, 2, 3, 4, 5, 6}.data(), 6);
        // Closed explicitly so that an error in finishing the file is seen here, and so that the
        // file is complete before pyhdf opens it. The values 1..6 give the sum 21 passed to check.
        EXPECT_NO_THROW(f.close());
        check(path, c.dims, 21, 6);
    }
    {
        SCOPED_TRACE("16 MiB written whole, no names");
        support::temp_dir dir;
        const std::string path = dir.file("large.hdf");
        // 2048 x 4096 values of two bytes are exactly 16 MiB, the smallest size that takes the
        // route by slabs.
        constexpr int32 rows = 2048, cols = 4096;
        hu::sd_file f(path, hu::sd_file::mode::create);
        hu::dataset_spec s;
        s.name = "v";
        s.number_type = DFNT_INT16;
        s.dims = {rows, cols};
        f.create(s);
        hu::dataset d = f.select("v");
        d.write<int16>({0, 0}, s.dims, std::vector<int16>(std::size_t{rows} * cols, 3));
        // The dataset is let go before the file is closed on the next line.
        d.close();
        EXPECT_NO_THROW(f.close());
        // The ll suffix makes the multiplication 64-bit. The count is 8,388,608 and the sum three
        // times that.
        check(path, {"fakeDim0", "fakeDim1"}, 3ll * rows * cols, 1ll * rows * cols);
    }
    if (!read_by_pyhdf)
        GTEST_SKIP() << "Debian's python3 with pyhdf not found: only the publishing was checked";
}

// Gives each bad option to the same 4 by 5 int16 spec and compares the complete message. The file
// stays open through all cases, so a dataset left behind by a refused create would be found.
TEST(CppCreateOptions, BadValuesThrowTheReasonAndCreateNothing)
{
    struct {
        const char *name;
        std::function<void(hu::dataset_spec &)> set;
        std::string reason;
    } cases[] = {
        {"level 10", [](hu::dataset_spec &s) { s.compression = hu::compression::deflate(10); },
         "deflate level 10 is outside 1..9"},
        {"chunk of the wrong rank", [](hu::dataset_spec &s) { s.chunk = {2}; }, "1 chunk lengths for rank 2"},
        {"chunk beyond its dimension", [](hu::dataset_spec &s) { s.chunk = {2, 9}; },
         "chunk length 9 in dimension 1 is outside 1..5"},
        {"fill value beyond int16", [](hu::dataset_spec &s) { s.fill_value = -40000; },
         "fill value -40000 does not fit number type int16"},
        {"valid_range beside valid_min", [](hu::dataset_spec &s) { s.low = 0, s.high = 5, s.valid_min = 1; },
         "valid_range does not combine with valid_min or valid_max"},
        {"unlimited and compressed", [](hu::dataset_spec &s) { s.dims[0] = SD_UNLIMITED, s.compression = hu::compression::deflate(); },
         "HDF4 chunks and compresses only datasets of fixed size, and dimension 0 is unlimited"},
    };
    support::temp_dir dir;
    hu::sd_file f(dir.file("bad.hdf"), hu::sd_file::mode::create);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hu::dataset_spec s;
        s.name = "bad";
        s.number_type = DFNT_INT16;
        s.dims = {4, 5};
        c.set(s);
        // The standard error output is captured so that the test can insist it stays empty: the
        // caller gets the reason once, through the exception.
        support::output out = support::capture([&] {
            try {
                f.create(s);
                ADD_FAILURE() << "created";
            } catch (const hu::error &e) {
                EXPECT_EQ(e.why(), hu::error::reason::bad_request);
                EXPECT_EQ(std::string(e.what()), "cannot create dataset \"bad\" in " + f.path() + ": " + c.reason);
            }
        });
        EXPECT_EQ(out.err, "") << "the reason travels in the exception";
        EXPECT_FALSE(f.contains("bad"));
    }
}

#if defined(EXAMPLE_C_WRITER) && defined(EXAMPLE_CPP_WRITER)
// Runs the two example programs as separate processes and inspects their products with raw HDF4.
TEST(Examples, BothWriteTheirProductCompressedAndChunked)
{
    support::temp_dir dir;
    struct {
        const char *writer;
        const char *product;
        std::vector<const char *> datasets;
    } cases[] = {{EXAMPLE_C_WRITER, "c.hdf", {"sst", "land_mask"}}, {EXAMPLE_CPP_WRITER, "cpp.hdf", {"sst"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.writer);
        const std::string path = dir.file(c.product);
        // The single quotes keep a path with spaces in one piece for the shell, and a status of 0
        // means that the program ran and reported success.
        ASSERT_EQ(std::system(("'" + std::string(c.writer) + "' '" + path + "' >/dev/null").c_str()), 0);
        int32 sd = SDstart(path.c_str(), DFACC_READ);
        ASSERT_NE(sd, hu::hdf_fail);
        for (const char *name : c.datasets) {
            support::raw_sds sds(sd, name);
            // Starts as COMP_CODE_NONE so that a failed query cannot leave a value that passes the
            // comparison below.
            comp_coder_t coder = COMP_CODE_NONE;
            comp_info info;
            EXPECT_EQ(SDgetcompinfo(sds.id, &coder, &info), 0) << name;
            EXPECT_EQ(coder, COMP_CODE_DEFLATE) << name;
            HDF_CHUNK_DEF def;
            int32 flags = 0;
            EXPECT_EQ(SDgetchunkinfo(sds.id, &def, &flags), 0) << name;
            EXPECT_EQ(flags, HDF_CHUNK | HDF_COMP) << name;
            EXPECT_EQ(def.chunk_lengths[0], 2) << name;
        }
        SDend(sd);
    }
    // Counts files whose names contain the mark of an unfinished product, since the comparison
    // adds 0 or 1. Both writers share the directory, so one pass covers both.
    int leftovers = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        leftovers += e.path().filename().string().find(HDFU_PARTIAL_MARK) != std::string::npos;
    EXPECT_EQ(leftovers, 0);
}
#endif

TEST(CppTypes, FlaggedCodesAreNamedAfterTheirBaseType)
{
    // A single flag adds a suffix to the base type's name. With an unknown base the flag is
    // dropped as well, so DFNT_LITEND | 99 gives plain \"unknown\" with no suffix.
    const std::pair<int32, const char *> cases[] = {
        {DFNT_FLOAT32, "float32"},
        {DFNT_LINT8, "int8 (little-endian)"},
        {DFNT_LFLOAT32, "float32 (little-endian)"},
        {DFNT_NINT16, "int16 (native)"},
        {DFNT_LCHAR8, "char8 (little-endian)"},
        {DFNT_LITEND | DFNT_NATIVE | DFNT_INT8, "unknown"}, // both flags name no type
        {DFNT_LITEND | 99, "unknown"},
        {99, "unknown"},
    };
    for (const auto &[code, name] : cases)
        EXPECT_EQ(hu::type_name(code), name) << code;
}
