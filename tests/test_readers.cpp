// Direct readers, Vdata, file description and ODL metadata, on HDF4 files
// made here and on the real sample files.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "faults.h"
#include "hdf_utils.h"
#include "support.h"
#include "truth.h"
#include "vdata.h"

namespace {

using json = nlohmann::json;

// The source-file name that the "Error seeking SDS" line carries.
const std::string seek_sds_line = "-E- src/readers.cpp:  Error seeking SDS\n";

// The two sizes differ, so a reader that swapped rows and columns would return other values than
// the tests expect.
constexpr int32 rows = 100;
constexpr int32 cols = 200;

// Gives each cell its own value because c stays below 1000: cell (57, 3) holds 57003 and no other
// cell does. A wrong offset in a reader therefore shows up as a wrong value.
int32 grid_value(int32 r, int32 c) { return r * 1000 + c; }
// With each index below 10 the value spells its own position: (1, 3, 0) is 130.
int32 cube_value(int32 i, int32 j, int32 k) { return i * 100 + j * 10 + k; }

// Writes one dataset with the raw HDF4 calls; returns false on any failure.
bool put_sds(int32 sd, const char *name, int32 nt, std::vector<int32> dims, const void *data)
{
    // The rank comes from dims.size(), so the caller states the shape once, and a one-entry list
    // makes a 1-D dataset.
    int32 sds = SDcreate(sd, name, nt, static_cast<int32>(dims.size()), dims.data());
    if (sds == FAIL)
        return false;
    std::vector<int32> start(dims.size(), 0);
    // The null stride means every element in turn, and dims doubles as the edge, so the whole
    // dataset is written from the origin. The cast is there because HDF4 takes a non-const pointer
    // even for data it only reads.
    bool ok = SDwritedata(sds, start.data(), nullptr, dims.data(), const_cast<void *>(data)) == 0;
    // SDendaccess stands first in the && so that the identifier is released even when the write
    // failed. With ok first, a failed write would skip it.
    return SDendaccess(sds) == 0 && ok;
}

// A file with a 100 x 200 int32 grid, a 1-D float32 line of 100, a 3 x 4 x 5
// int32 cube, and attributes on the file and on the grid.
struct sds_file {
    // Must stay ahead of path, whose initialiser calls dir.file(). Members are also destroyed only
    // after the destructor's body, so SDend runs while dir still exists.
    support::temp_dir dir;
    std::string path = dir.file("readers.hdf");
    int32 sd = FAIL;

    sds_file()
    {
        // Writing goes through a local handle. The member sd is opened later, for reading only, so
        // the tests see what reached the disk.
        int32 w = SDstart(path.c_str(), DFACC_CREATE);
        std::vector<int32> grid(rows * cols);
        // Values are laid out row by row, the order HDF4 uses from C: cell (r, c) sits at r * 200
        // + c.
        for (int32 r = 0; r < rows; ++r)
            for (int32 c = 0; c < cols; ++c)
                grid[r * cols + c] = grid_value(r, c);
        std::vector<float32> line(rows);
        // Halves are exact in float32, so the tests may compare with EXPECT_EQ: line[4] is 2.0 and
        // line[99] is 49.5.
        for (int32 i = 0; i < rows; ++i)
            line[i] = 0.5f * static_cast<float32>(i);
        std::vector<int32> cube(3 * 4 * 5);
        // The last index runs fastest: (1, 2, 0) lands at (1 * 4 + 2) * 5 + 0 = 30.
        for (int32 i = 0; i < 3; ++i)
            for (int32 j = 0; j < 4; ++j)
                for (int32 k = 0; k < 5; ++k)
                    cube[(i * 4 + j) * 5 + k] = cube_value(i, j, k);
        std::vector<uint16> small = {7, 8, 9};
        // The chain stops at the first failed dataset and leaves ok false, which the expectation
        // at the end of the constructor reports.
        bool ok = put_sds(w, "grid", DFNT_INT32, {rows, cols}, grid.data()) &&
                  put_sds(w, "line", DFNT_FLOAT32, {rows}, line.data()) &&
                  put_sds(w, "cube", DFNT_INT32, {3, 4, 5}, cube.data()) &&
                  put_sds(w, "small", DFNT_UINT16, {3}, small.data());
        float32 range[2] = {-1.5f, 2.5f};
        // put_sds has already ended its access to the grid, so the grid is selected again by name
        // before its attributes are set.
        int32 sds = SDselect(w, SDnametoindex(w, "grid"));
        ok = ok && SDsetattr(sds, "valid_range", DFNT_FLOAT32, 2, range) == 0 &&
             SDsetattr(sds, "units", DFNT_CHAR8, 2, "m") == 0 && SDendaccess(sds) == 0;
        int16 version[3] = {4, 2, 15};
        // The count of 5 stores the NUL along with "test", so a reader that copies the raw bytes
        // also delivers a terminated string.
        ok = ok && SDsetattr(w, "version", DFNT_INT16, 3, version) == 0 &&
             SDsetattr(w, "title", DFNT_CHAR8, 5, "test") == 0;
        EXPECT_TRUE(ok && SDend(w) == 0) << "fixture not written";
        sd = SDstart(path.c_str(), DFACC_READ);
        EXPECT_NE(sd, FAIL);
    }
    ~sds_file() { SDend(sd); }
};

// ---------------------------------------------------------------- rdSDS

struct slab_case {
    const char *name;
    // A count of 0 stands for the full size of that dimension, not for what is left after the
    // start.
    int32 start0, start1, count0, count1;
    int32 rows, cols; // the slab expected, from (start0, start1)
};

// Each case checks three things: the values of the slab, that nothing behind it was touched, and
// that the dataset access was ended.
TEST(RdSDS, ReadsTheSlabTheCountsDescribe)
{
    sds_file f;
    const slab_case cases[] = {
        {"whole dataset", 0, 0, 0, 0, rows, cols},
        {"rows 10 to 14 in full", 10, 0, 5, 0, 5, cols},
        {"a 3 x 4 block", 20, 30, 3, 4, 3, 4},
        {"full columns from row 0", 0, 150, 0, 2, rows, 2},
        {"one value", 99, 199, 1, 1, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new scope for each case makes the call counts start from zero, so the check for one
        // SDendaccess concerns this read alone.
        faults::scope fs;
        // The buffer holds the whole grid and eight values more. The filler -7 cannot be a grid
        // value, since those are all 0 or above.
        std::vector<int32> buf(rows * cols + 8, -7);
        EXPECT_EQ(rdSDS(f.sd, "grid", c.start0, c.start1, c.count0, c.count1, buf.data()), 0);
        // The slab is packed to its own width, not to that of the dataset. For the 3 x 4 block,
        // buf[4] is the start of its second row and holds grid cell (21, 30), which is 21030.
        for (int32 r = 0; r < c.rows; ++r)
            for (int32 k = 0; k < c.cols; ++k)
                ASSERT_EQ(buf[r * c.cols + k], grid_value(c.start0 + r, c.start1 + k)) << r << "," << k;
        // Everything behind the slab must still be filler; for the 3 x 4 block that is index 12
        // onwards.
        for (std::size_t i = static_cast<std::size_t>(c.rows * c.cols); i < buf.size(); ++i)
            ASSERT_EQ(buf[i], -7) << "written past the slab at " << i;
        EXPECT_EQ(faults::calls("SDendaccess"), 1);
    }
}

TEST(RdSDS, OneDimensionIgnoresTheSecondStartAndCount)
{
    sds_file f;
    std::vector<float32> buf(rows + 4, -1.0f);
    // Start 4 and count 3 give elements 4 to 6, which hold 2.0, 2.5 and 3.0. The 77 and 55 belong
    // to a second dimension that this dataset does not have and must have no effect.
    EXPECT_EQ(rdSDS(f.sd, "line", 4, 77, 3, 55, buf.data()), 0);
    EXPECT_EQ(buf[0], 2.0f);
    EXPECT_EQ(buf[2], 3.0f);
    EXPECT_EQ(buf[3], -1.0f);
    // The count of 0 now asks for all 100 values, so the last one, 99 * 0.5 = 49.5, lands right
    // before the filler.
    EXPECT_EQ(rdSDS(f.sd, "line", 0, 9, 0, 9, buf.data()), 0);
    EXPECT_EQ(buf[rows - 1], 49.5f);
    EXPECT_EQ(buf[rows], -1.0f);
}

TEST(RdSDS, ZeroCountIsTheFullSizeWhateverTheStart)
{
    sds_file f;
    faults::scope fs;
    // Start 10 with the full size 100 reaches past the end: HDF4 refuses the
    // read (an edge of 90 would have succeeded) and rdSDS still gives 0.
    std::vector<float32> buf(rows, -1.0f);
    EXPECT_EQ(rdSDS(f.sd, "line", 10, 0, 0, 0, buf.data()), 0);
    // The untouched filler is the caller's only sign that nothing was read, because the return
    // value is 0 as on success.
    EXPECT_EQ(buf[0], -1.0f);
    // The refusal comes from HDF4's own read call: rdSDS does not check the range beforehand, and
    // it still ends the access afterwards.
    EXPECT_EQ(faults::calls("SDreaddata"), 1);
    EXPECT_EQ(faults::calls("SDendaccess"), 1);
}

TEST(RdSDS, RankThreeReadsOnlyTheFirstPlaneOfFurtherDimensions)
{
    sds_file f;
    std::vector<int32> buf(3 * 4 * 5, -7);
    // The two starts and counts cover the first two dimensions. The third gets start 0 and edge 1,
    // so the values expected are 120, 130, 220 and 230.
    EXPECT_EQ(rdSDS(f.sd, "cube", 1, 2, 2, 2, buf.data()), 0);
    // Edge (2, 2, 1) from (1, 2, 0): four values, nothing more.
    EXPECT_EQ(buf[0], cube_value(1, 2, 0));
    EXPECT_EQ(buf[1], cube_value(1, 3, 0));
    EXPECT_EQ(buf[2], cube_value(2, 2, 0));
    EXPECT_EQ(buf[3], cube_value(2, 3, 0));
    for (std::size_t i = 4; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], -7) << i;
}

TEST(RdSDS, FailuresAfterTheLookupStillReturnZero)
{
    sds_file f;
    // One HDF4 call is made to fail at a time. SDnametoindex is not in the list because a failed
    // lookup ends the process instead of returning.
    for (const char *fn : {"SDselect", "SDgetinfo", "SDreaddata", "SDendaccess"}) {
        SCOPED_TRACE(fn);
        faults::scope fs;
        faults::arm(fn);
        std::vector<int32> buf(rows * cols, -7);
        // The expectation runs inside the capture, so the output checked below is exactly what
        // rdSDS wrote during this one call.
        support::output o = support::capture([&] { EXPECT_EQ(rdSDS(f.sd, "grid", 0, 0, 2, 2, buf.data()), 0); });
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        // The read is made even after a failed selection or inquiry.
        EXPECT_EQ(faults::calls("SDreaddata"), 1);
        // A failed selection leaves no identifier to end, hence 0. In the other cases there is one
        // call, and an SDendaccess that was itself made to fail still counts.
        EXPECT_EQ(faults::calls("SDendaccess"), std::string(fn) == "SDselect" ? 0 : 1);
    }
}

// A lookup failure makes rdSDS call exit(1), so each name is tried in a child process. The parent
// then judges the exit status and the output the child left.
TEST(RdSDS, MissingNameReportsEndsTheInterfaceAndExits)
{
    sds_file f;
    for (const char *name : {"nope", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(name ? name : "(null)");
        int32 sd = f.sd;
        support::child_result r = support::run_in_child([sd, name] {
            // The child inherits the parent's call counts. Clearing them makes the SDend=1 printed
            // later stand for the call made by rdSDS alone.
            faults::reset();
            // std::atexit takes a plain function, so its lambda cannot capture anything. The
            // identifier reaches the handler through this static instead.
            static int32 child_sd;
            child_sd = sd;
            // Runs inside exit(1): shows that SDend was called and took effect.
            std::atexit([] {
                int32 ndatasets = 0, nattrs = 0;
                // SDfileinfo serves as a probe: it fails on an identifier whose interface has
                // ended, so "ended" shows that SDend took effect and was not merely called.
                std::printf("SDend=%d interface=%s", faults::calls("SDend"),
                            SDfileinfo(child_sd, &ndatasets, &nattrs) == FAIL ? "ended" : "open");
                std::fflush(stdout);
            });
            int32 buf[4];
            rdSDS(sd, name, 0, 0, 1, 1, buf);
            // Reached only if rdSDS comes back. The word would then appear in the output and break
            // the exact comparison in the parent.
            std::printf("returned");
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        // A null name is reported as an empty one, so the message has nothing between its quotes.
        std::string shown = name ? name : "";
        // The message comes first because rdSDS prints it before it calls exit, and the handler's
        // line follows during exit.
        EXPECT_EQ(r.streams.out, "-E- rdSDS: SDS \"" + shown + "\" not found.\nSDend=1 interface=ended");
        EXPECT_EQ(r.streams.err, "");
    }
}

// ---------------------------------------------------------------- read_SDS

TEST(ReadSDS, ReadsWholeDatasetsOfEveryRank)
{
    sds_file f;
    faults::scope fs;
    // One element more than the grid, so that an overrun by a single value is seen in the last
    // slot.
    std::vector<int32> grid(rows * cols + 1, -7);
    EXPECT_EQ(read_SDS(f.sd, "grid", grid.data()), 0);
    EXPECT_EQ(grid[0], grid_value(0, 0));
    // Index 57 * 200 + 3 = 11403 must hold 57003, which also pins the row-major order of the
    // result.
    EXPECT_EQ(grid[57 * cols + 3], grid_value(57, 3));
    EXPECT_EQ(grid[rows * cols - 1], grid_value(rows - 1, cols - 1));
    EXPECT_EQ(grid[rows * cols], -7);

    std::vector<int32> cube(3 * 4 * 5 + 1, -7);
    EXPECT_EQ(read_SDS(f.sd, "cube", cube.data()), 0);
    for (int32 i = 0; i < 3; ++i)
        for (int32 j = 0; j < 4; ++j)
            for (int32 k = 0; k < 5; ++k)
                ASSERT_EQ(cube[(i * 4 + j) * 5 + k], cube_value(i, j, k));
    // Index 60 is the first one behind the 3 * 4 * 5 values of the cube.
    EXPECT_EQ(cube[60], -7);

    // The fourth slot starts as 1 and must keep it, since the dataset has three elements.
    uint16 small[4] = {0, 0, 0, 1};
    EXPECT_EQ(read_SDS(f.sd, "small", small), 0);
    EXPECT_EQ(small[0], 7);
    EXPECT_EQ(small[2], 9);
    EXPECT_EQ(small[3], 1);
    // The scope spans all three reads, so the count adds up to one ended access for each.
    EXPECT_EQ(faults::calls("SDendaccess"), 3);
}

// Unlike rdSDS, read_SDS reports each of these failures to its caller with the same code, -2, and
// prints nothing. Only the number of SDendaccess calls tells how far it got.
TEST(ReadSDS, EveryFailureGivesMinusTwoSilentlyAndEndsTheAccess)
{
    sds_file f;
    struct {
        const char *fault; // empty: a name the file does not hold
        const char *name;
        // This is 0 while no dataset has been selected yet and 1 from SDgetinfo on. A return that
        // skipped the release would show here.
        int endaccess;
    } cases[] = {
        {"", "nope", 0},          {"", nullptr, 0},        {"SDnametoindex", "grid", 0},
        {"SDselect", "grid", 0},  {"SDgetinfo", "grid", 1}, {"SDreaddata", "grid", 1},
        {"SDendaccess", "grid", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + "/" + (c.name ? c.name : "(null)"));
        faults::scope fs;
        // The rows with an empty fault rely on the name alone to fail, so nothing is armed for
        // them.
        if (c.fault[0] != '\0')
            faults::arm(c.fault);
        std::vector<int32> buf(rows * cols);
        support::output o = support::capture([&] { EXPECT_EQ(read_SDS(f.sd, c.name, buf.data()), -2); });
        EXPECT_EQ(o.out + o.err, "");
        // A failing SDendaccess turns a completed read into -2 as well, and it is not tried a
        // second time.
        EXPECT_EQ(faults::calls("SDendaccess"), c.endaccess);
    }
}

// ---------------------------------------------------------------- getDims, get_type

TEST(GetDims, WritesOneSizePerDimensionOnly)
{
    sds_file f;
    struct {
        const char *name;
        std::vector<int32> dims;
    } cases[] = {{"grid", {rows, cols}}, {"line", {rows}}, {"cube", {3, 4, 5}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        faults::scope fs;
        // The array has room for HDF4's highest rank, the size a caller needs when the rank is not
        // known beforehand.
        int32 dims[H4_MAX_VAR_DIMS];
        // A dimension size cannot be -9, so a slot that getDims left alone can be told from one it
        // wrote.
        std::fill(std::begin(dims), std::end(dims), -9);
        EXPECT_EQ(getDims(f.sd, c.name, dims), 0);
        for (std::size_t i = 0; i < c.dims.size(); ++i)
            EXPECT_EQ(dims[i], c.dims[i]);
        // For the 1-D line this covers index 1 onwards: unused dimensions are not filled with 0 or
        // 1, so a caller must learn the rank in some other way.
        for (std::size_t i = c.dims.size(); i < H4_MAX_VAR_DIMS; ++i)
            ASSERT_EQ(dims[i], -9) << i;
        EXPECT_EQ(faults::calls("SDendaccess"), 1);
    }
}

TEST(GetType, DeliversTheNumberType)
{
    sds_file f;
    struct {
        const char *name;
        // Three different types are used, so a constant answer could not pass.
        int32 type;
    } cases[] = {{"grid", DFNT_INT32}, {"line", DFNT_FLOAT32}, {"small", DFNT_UINT16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        faults::scope fs;
        int32 type = -9;
        EXPECT_EQ(get_type(f.sd, c.name, &type), 0);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(faults::calls("SDendaccess"), 1);
    }
}

// getDims, get_type and getHDFattr share the lookup failure: one line on
// standard output without the dataset name, 1, the caller's storage untouched.
TEST(DatasetLookup, MissingNameWritesTheSeekLine)
{
    sds_file f;
    // An empty name counts as a missing dataset here. getHDFattr reads it as the file itself,
    // which is why only "nope" is tried on that function below.
    for (const char *name : {"nope", "", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(name ? name : "(null)");
        faults::scope fs;
        // One array serves both functions: getDims would write sizes into it and get_type a type
        // code, and a failed lookup must do neither.
        int32 store[4] = {-9, -9, -9, -9};
        support::output o = support::capture([&] { EXPECT_EQ(getDims(f.sd, name, store), 1); });
        EXPECT_EQ(o.out, seek_sds_line);
        EXPECT_EQ(o.err, "");
        o = support::capture([&] { EXPECT_EQ(get_type(f.sd, name, store), 1); });
        EXPECT_EQ(o.out, seek_sds_line);
        for (int32 v : store)
            EXPECT_EQ(v, -9);
        // The lookup fails before a dataset is selected, so there is no access to end.
        EXPECT_EQ(faults::calls("SDselect"), 0);
    }
    support::output o = support::capture([&] {
        int32 store = -9;
        EXPECT_EQ(getHDFattr(f.sd, "units", "nope", &store), 1);
        EXPECT_EQ(store, -9);
    });
    EXPECT_EQ(o.out, seek_sds_line);
}

TEST(GetDims, FailuresAfterTheLookupReturnZero)
{
    sds_file f;
    for (const char *fn : {"SDselect", "SDgetinfo", "SDendaccess"}) {
        SCOPED_TRACE(fn);
        faults::scope fs;
        faults::arm(fn);
        // The second call is armed too, since getDims and get_type each make the call once.
        // Without this line get_type would run undisturbed.
        faults::arm(fn, 2);
        int32 dims[H4_MAX_VAR_DIMS] = {0};
        int32 type = 0;
        support::output o = support::capture([&] {
            EXPECT_EQ(getDims(f.sd, "grid", dims), 0);
            EXPECT_EQ(get_type(f.sd, "grid", &type), 0);
        });
        EXPECT_EQ(o.out + o.err, "");
        // Two accesses, one for each function. After a failed selection there is no identifier, so
        // neither function ends one.
        EXPECT_EQ(faults::calls("SDendaccess"), std::string(fn) == "SDselect" ? 0 : 2);
    }
}

// ---------------------------------------------------------------- getHDFattr

TEST(GetHDFattr, ReadsDatasetAndFileAttributes)
{
    sds_file f;
    {
        faults::scope fs;
        // The attribute has two values; the 99 in the third slot must survive.
        float32 range[3] = {0, 0, 99};
        EXPECT_EQ(getHDFattr(f.sd, "valid_range", "grid", range), 0);
        EXPECT_EQ(range[0], -1.5f);
        EXPECT_EQ(range[1], 2.5f);
        EXPECT_EQ(range[2], 99.0f);
        EXPECT_EQ(faults::calls("SDendaccess"), 1);
    }
    // Both an empty and a null dataset name mean the file's own attributes.
    for (const char *none : {"", static_cast<const char *>(nullptr)}) {
        faults::scope fs;
        int16 version[4] = {0, 0, 0, -1};
        EXPECT_EQ(getHDFattr(f.sd, "version", none, version), 0);
        EXPECT_EQ(version[0], 4);
        EXPECT_EQ(version[2], 15);
        EXPECT_EQ(version[3], -1);
        // The attribute is five bytes with its NUL. If the NUL were not delivered, the x behind
        // "test" would show and the comparison would fail.
        char title[6] = "xxxxx";
        EXPECT_EQ(getHDFattr(f.sd, "title", none, title), 0);
        EXPECT_STREQ(title, "test");
        // File attributes are read through the file identifier itself, so no dataset is selected
        // and no access needs ending.
        EXPECT_EQ(faults::calls("SDselect"), 0);
        EXPECT_EQ(faults::calls("SDendaccess"), 0);
    }
}

// Here -1 means that the attribute could not be found, while a dataset name that is not in the
// file gives 1. Callers can tell the two apart, and -1 comes without a message.
TEST(GetHDFattr, MissingAttributeOrFailedSelectionGivesMinusOne)
{
    sds_file f;
    struct {
        const char *fault;
        const char *attr;
        const char *sds;
        // This is 1 where a dataset had been selected before the attribute search failed. It is 0
        // for file attributes and for a failed selection.
        int endaccess;
    } cases[] = {
        {"", "nope", "grid", 1},         {"", "nope", "", 0},      {"", nullptr, "grid", 1},
        {"SDselect", "units", "grid", 0}, {"SDfindattr", "units", "grid", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + "/" + (c.attr ? c.attr : "(null)") + "/" + c.sds);
        faults::scope fs;
        if (c.fault[0] != '\0')
            faults::arm(c.fault);
        char buf[8] = "mark";
        support::output o = support::capture([&] { EXPECT_EQ(getHDFattr(f.sd, c.attr, c.sds, buf), -1); });
        EXPECT_EQ(o.out + o.err, "");
        // The caller's buffer must stay as it was on every one of these paths.
        EXPECT_STREQ(buf, "mark");
        EXPECT_EQ(faults::calls("SDendaccess"), c.endaccess);
    }
}

TEST(GetHDFattr, FailedReadStillGivesZero)
{
    sds_file f;
    faults::scope fs;
    faults::arm("SDreadattr");
    char buf[8] = "mark";
    // A return of 0 therefore says that the attribute was found, not that its value was delivered.
    // A caller who needs to know must preset the buffer.
    EXPECT_EQ(getHDFattr(f.sd, "units", "grid", buf), 0);
    EXPECT_STREQ(buf, "mark");
    EXPECT_EQ(faults::calls("SDendaccess"), 1);
}

// ---------------------------------------------------------------- Vdata

struct vdata_record {
    int32 idx;
    float32 temp[2];
    char tag[3];
};

// A Vdata "table" of 10 records: idx int32, temp float32 x 2, tag char8 x 3.
struct vdata_file {
    support::temp_dir dir;
    std::string path = dir.file("vdata.hdf");
    int32 file = FAIL;

    vdata_file()
    {
        // Files with Vdata are opened through the H interface, and Vstart has to follow Hopen
        // before any Vdata call is made.
        int32 w = Hopen(path.c_str(), DFACC_CREATE, 0);
        Vstart(w);
        // Records are built byte by byte without padding, 4 + 8 + 3 = 15 bytes each. A C++ struct
        // with these fields could carry padding that does not belong in the stored record.
        std::vector<uint8> packed;
        for (int32 i = 0; i < 10; ++i) {
            // Both values are exact in float32, so the tests can compare them for equality: record
            // 3 holds 3.25 and -3.
            float32 t[2] = {static_cast<float32>(i) + 0.25f, -static_cast<float32>(i)};
            // One digit is enough because i stays below 10; record 9 gets "a9z". The three bytes
            // have no terminator.
            char tag[3] = {'a', static_cast<char>('0' + i), 'z'};
            // Appends n raw bytes. The order of the three calls below has to match the field list
            // given to write_vdata, because nothing in the bytes marks where a field begins.
            auto add = [&packed](const void *p, std::size_t n) {
                auto b = static_cast<const uint8 *>(p);
                packed.insert(packed.end(), b, b + n);
            };
            add(&i, 4);
            add(t, 8);
            add(tag, 3);
        }
        int32 vs = support::write_vdata(
            w, "table", {{"idx", DFNT_INT32}, {"temp", DFNT_FLOAT32, 2}, {"tag", DFNT_CHAR8, 3}}, packed.data(), 10);
        // The closing steps have a fixed order: detach the Vdata, end the V interface, then close
        // the file. The && stops at the first one that fails.
        EXPECT_TRUE(vs != support::hdf_fail && VSdetach(vs) == 0 && Vend(w) == 0 && Hclose(w) == 0) << "fixture not written";
        file = Hopen(path.c_str(), DFACC_READ, 0);
        Vstart(file);
    }
    ~vdata_file()
    {
        // Vend has to come before Hclose, since it ends the V interface on a file that must still
        // be open.
        Vend(file);
        Hclose(file);
    }
};

TEST(Vdata, ReadsChosenFieldsByRecordRange)
{
    vdata_file f;
    int32 vs = attach_vdata(f.file, "table");
    ASSERT_GE(vs, 0);
    // idx and temp of records 3..6, packed as 12-byte records.
    std::vector<uint8> buf(4 * 12 + 4, 0xEE);
    // Leaving out tag shrinks a record from 15 to 12 bytes, so the rows below are found at
    // multiples of 12.
    EXPECT_EQ(rdvdata(vs, "idx,temp", 3, 4, buf.data()), 4);
    for (int32 r = 0; r < 4; ++r) {
        int32 idx;
        float32 t[2];
        // The fields are copied out with memcpy because the buffer is plain bytes and need not be
        // aligned for int32 or float32.
        std::memcpy(&idx, &buf[r * 12], 4);
        std::memcpy(t, &buf[r * 12 + 4], 8);
        EXPECT_EQ(idx, 3 + r);
        EXPECT_EQ(t[0], static_cast<float32>(3 + r) + 0.25f);
        EXPECT_EQ(t[1], -static_cast<float32>(3 + r));
    }
    // Byte 48 is the first one behind 4 records of 12 bytes.
    EXPECT_EQ(buf[48], 0xEE);
    // Fields in another order, a single record.
    char one[3 + 4];
    // The order in the field list decides the layout of the result, not the order in the file: tag
    // fills bytes 0 to 2 and idx follows at byte 3.
    EXPECT_EQ(rdvdata(vs, "tag,idx", 9, 1, one), 1);
    // The length is given because tag is stored without a NUL and the bytes of idx come right
    // after it.
    EXPECT_EQ(std::string(one, 3), "a9z");
    int32 idx;
    std::memcpy(&idx, one + 3, 4);
    EXPECT_EQ(idx, 9);
    EXPECT_EQ(VSdetach(vs), 0);
}

TEST(Vdata, FailuresGiveMinusOne)
{
    vdata_file f;
    int32 vs = attach_vdata(f.file, "table");
    ASSERT_GE(vs, 0);
    std::vector<uint8> buf(15 * 20);
    EXPECT_EQ(rdvdata(vs, "nofield", 0, 1, buf.data()), -1);
    EXPECT_EQ(rdvdata(vs, nullptr, 0, 1, buf.data()), -1);
    // A real seek past the end is left out: in HDF4 4.2.15 it makes the
    // SDend of a later, unrelated file fail.
    {
        faults::scope fs;
        // The fields and the position are fine here, so -1 must stem from the read itself.
        faults::arm("VSread");
        EXPECT_EQ(rdvdata(vs, "idx", 0, 1, buf.data()), -1);
    }
    {
        faults::scope fs;
        faults::arm("VSseek");
        EXPECT_EQ(rdvdata(vs, "idx", 0, 1, buf.data()), -1);
        // A failed seek has to end the call. Reading on would deliver records from whatever
        // position the Vdata was left at.
        EXPECT_EQ(faults::calls("VSread"), 0);
    }
    EXPECT_EQ(VSdetach(vs), 0);
    EXPECT_EQ(attach_vdata(f.file, "no such table"), -1);
    EXPECT_EQ(attach_vdata(f.file, nullptr), -1);
    // An invalid file identifier gives the same -1 as an unknown name, so the caller has a single
    // value to test.
    EXPECT_EQ(attach_vdata(-1, "table"), -1);
}

// ---------------------------------------------------------------- GetFileDesc

// A new HDF file holding `desc` (all its bytes) as its first file description.
std::string file_with_description(const support::temp_dir &dir, const std::string &name, const std::string &desc)
{
    std::string path = dir.file(name);
    int32 f = Hopen(path.c_str(), DFACC_CREATE, 0);
    EXPECT_NE(f, FAIL);
    // The length is passed along with the bytes, so descriptions with a NUL inside are stored
    // whole. Some of the cases below depend on that.
    EXPECT_EQ(DFANaddfds(f, const_cast<char *>(desc.data()), static_cast<int32>(desc.size())), 0);
    EXPECT_EQ(Hclose(f), 0);
    return path;
}

// Bytes up to 0x20 at the end count as blanks. If the last byte before them is not ";", the byte
// after it becomes ";" and later blanks stay: in "data 1\r\n" the carriage return is replaced and
// the line end is kept. Without trailing blanks the ";" is appended, so the result can be one byte
// longer than the stored text.
TEST(GetFileDesc, EndsTheDescriptionInASemicolon)
{
    struct {
        const char *name;
        std::string stored;
        std::string returned;
    } cases[] = {
        {"plain", "abc", "abc;"},
        {"already ends in ;", "abc;", "abc;"},
        {"two trailing blanks", "abc  ", "abc; "},
        // The blank range ends at 0x20: a last blank goes, '!' (0x21) stays.
        {"one trailing 0x20", "abc ", "abc;"},
        {"'!' last, the first byte above the blanks", "Calibrated!", "Calibrated!;"},
        {"; then blank and line end", "abc; \n", "abc; \n"},
        {"line end and NUL", std::string("abc\n\0", 5), "abc;"},
        {"inner ;", "a;b", "a;b;"},
        {"carriage return and line end", "data 1\r\n", "data 1;\n"},
        // Bytes 0x80 and above are text: UTF-8 stays whole.
        {"UTF-8 accent", "ab\xC3\xA9", "ab\xC3\xA9;"},
        {"byte 0xFF last", "x\xFF", "x\xFF;"},
        {"blanks only", "   ", ";  "},
        {"one byte", "x", "x;"},
        {"tab and NUL at the end", std::string("t\t\0", 3), "t;"},
    };
    support::temp_dir dir;
    // Numbers the files, so that each case creates a fresh one instead of reopening the last.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = file_with_description(dir, "d" + std::to_string(n++) + ".hdf", c.stored);
        faults::scope fs;
        const char *text = nullptr;
        support::output o = support::capture([&] { text = GetFileDesc(path.c_str()); });
        ASSERT_NE(text, nullptr);
        // The conversion stops at the first NUL, which is why stored text ending in a line end and
        // a NUL comes back as just "abc;".
        EXPECT_EQ(std::string(text), c.returned);
        EXPECT_EQ(o.out + o.err, "");
        EXPECT_EQ(faults::calls("Hopen"), 1);
        EXPECT_EQ(faults::calls("Hclose"), 1);
    }
}

// The text belongs to GetFileDesc and holds only until it is called again. Each result is
// therefore checked before the next call, and a caller who wants to keep one has to copy it.
TEST(GetFileDesc, EachResultHoldsUntilTheNextCall)
{
    support::temp_dir dir;
    std::string a = file_with_description(dir, "a.hdf", "first");
    // At 5000 bytes this is far longer than "first", so storage sized for the first result would
    // not do for the second.
    std::string b = file_with_description(dir, "b.hdf", std::string(5000, 'x'));
    const char *ta = GetFileDesc(a.c_str());
    ASSERT_NE(ta, nullptr);
    EXPECT_STREQ(ta, "first;");
    const char *tb = GetFileDesc(b.c_str());
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(std::string(tb), std::string(5000, 'x') + ";");
    // After a long result the short one must come back clean, with no rest of the 5000 x behind
    // it.
    EXPECT_STREQ(GetFileDesc(a.c_str()), "first;");
}

TEST(GetFileDesc, FilesWithoutADescriptionGiveNull)
{
    support::temp_dir dir;
    std::string none = dir.file("none.hdf");
    // A valid HDF file with nothing in it, to tell "no description" from "cannot be opened".
    int32 f = Hopen(none.c_str(), DFACC_CREATE, 0);
    ASSERT_EQ(Hclose(f), 0);
    std::string text_file = dir.file("plain.txt");
    std::FILE *t = std::fopen(text_file.c_str(), "w");
    std::fputs("not an HDF file\n", t);
    std::fclose(t);
    std::string good = file_with_description(dir, "good.hdf", std::string(3000, 'q'));
    std::string truncated = dir.file("truncated.hdf");
    std::string bytes = support::read_file(good);
    t = std::fopen(truncated.c_str(), "wb");
    // Keeps the first 600 bytes of a file whose description alone takes 3000, so the description
    // cannot be complete.
    std::fwrite(bytes.data(), 1, 600, t);
    std::fclose(t);

    struct {
        const char *name;
        const char *path;
        // Only the file that opened is closed. Where Hopen failed there is no identifier to give
        // to Hclose.
        int hclose;
    } cases[] = {
        {"no description", none.c_str(), 1},
        {"missing file", "/nonexistent/dir/x.hdf", 0},
        {"not HDF", text_file.c_str(), 0},
        {"null name", nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        faults::scope fs;
        EXPECT_EQ(GetFileDesc(c.path), nullptr);
        // Hopen is reached even with a null name, so the refusal comes from HDF4.
        EXPECT_EQ(faults::calls("Hopen"), 1);
        EXPECT_EQ(faults::calls("Hclose"), c.hclose);
    }
    // A truncated file: whatever HDF4 makes of it, nothing past the buffer and
    // the file closed if it opened.
    int32 probe = Hopen(truncated.c_str(), DFACC_READ, 0);
    // Whether HDF4 opens the cut file is found out first, and GetFileDesc is then held to the same
    // outcome: one Hclose if it opens, none if not.
    int opens = probe != FAIL ? 1 : 0;
    if (opens)
        Hclose(probe);
    // This scope starts after the probe, so the probe's own Hclose is not counted.
    faults::scope fs;
    const char *text = GetFileDesc(truncated.c_str());
    if (text != nullptr)
        EXPECT_LE(std::strlen(text), 3001u);
    EXPECT_EQ(faults::calls("Hclose"), opens);
}

TEST(GetFileDesc, ZeroLengthAndFailedReadAreSettled)
{
    support::temp_dir dir;
    std::string path = file_with_description(dir, "d.hdf", "abc");
    {
        // A length of 0: the empty text, never another file's description.
        faults::scope fs;
        // The third argument is the value the call is made to return, here a length of 0 instead
        // of the stored 3.
        faults::arm("DFANgetfdslen", 1, 0);
        const char *text = GetFileDesc(path.c_str());
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
        // With a length of 0 there is nothing to fetch, so the read is skipped. The file is still
        // closed.
        EXPECT_EQ(faults::calls("DFANgetfds"), 0);
        EXPECT_EQ(faults::calls("Hclose"), 1);
    }
    {
        faults::scope fs;
        // A read error gives null, while a read of 0 bytes, tried next, gives the empty text.
        // Callers can tell failure from an empty description.
        faults::arm("DFANgetfds", 1, -1);
        EXPECT_EQ(GetFileDesc(path.c_str()), nullptr);
        EXPECT_EQ(faults::calls("Hclose"), 1);
    }
    {
        // A read that yields nothing is the empty text, without ";".
        faults::scope fs;
        faults::arm("DFANgetfds", 1, 0);
        const char *text = GetFileDesc(path.c_str());
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(faults::calls("Hclose"), 1);
    }
    // With no fault armed the same file reads normally, so the earlier failures left nothing
    // behind.
    EXPECT_STREQ(GetFileDesc(path.c_str()), "abc;");
}

// ---------------------------------------------------------------- parse_odl

TEST(ParseOdl, ExtractsTheValueOfTheNamedObject)
{
    const std::string dq = "\"";
    // The search runs from the name to the next VALUE, then to the next "=". A value that opens
    // with "(" ends at the first ")", any other at the line end; if that end is missing, nothing
    // is written. Quotes, opening parentheses and line ends are dropped, and a run of blanks
    // shrinks to one: (1,   2) becomes "1, 2". A dropped quote parts two runs, so a " b keeps both
    // blanks.
    struct {
        std::string text;
        const char *value; // null: untouched
    } cases[] = {
        {"OBJECT = X\n  NUM_VAL = 1\n  VALUE = " + dq + "abc" + dq + "\n", "abc"},
        {"X\nVALUE = 12.5\n", "12.5"},
        {"X\nVALUE=abc\n", "abc"},
        {"X\nVALUE\n= 5\n", "5"},
        {"X\nVALUE = (" + dq + "a" + dq + ", " + dq + "b" + dq + ")\n", "a, b"},
        {"X\nVALUE = (" + dq + "a" + dq + ",\n      " + dq + "b" + dq + ")\n", "a, b"},
        {"X\nVALUE = (1,   2)\n", "1, 2"},
        {"X\nVALUE = ((1,2),(3,4))\n", "1,2"},
        {"X\nVALUE = ( " + dq + "a" + dq + " )\n", " a "},
        {"X\nVALUE = a " + dq + " b\n", "a  b"},
        {"X\nVALUE = " + dq + "a" + dq + "  " + dq + "b" + dq + "\n", "a b"},
        {"X\nVALUE = x \n", "x "},
        {"X\nVALUE = a\tb\n", "a\tb"},
        {"X\nVALUE = abc\r\n", "abc\r"},
        {"X\nVALUE = " + dq + dq + "\n", ""},
        {"X\nVALUE = ()\n", ""},
        {"X\nVALUE =\n  7\n", ""},
        {"OBJECT = X\nEND_OBJECT = X\nOBJECT = Y\nVALUE = 7\n", "7"},
        {"X\nVALUE = abc", nullptr},
        {"X\nVALUE = (abc\n", nullptr},
        {"X\nNUM = 3\n", nullptr},
        // Further bad input.
        {"", nullptr},
        {"Y\nVALUE = 1\n", nullptr},
        {"X\nVALUE 1\n", nullptr},
        {"X VALUE", nullptr},
        {"value of X\nVALUE = inner\n", "inner"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char value[64] = "MARKER";
        // The result is 0 whether or not a value was found, so only the marker shows that nothing
        // was extracted.
        EXPECT_EQ(parse_odl(c.text.c_str(), "X", value), 0);
        EXPECT_STREQ(value, c.value ? c.value : "MARKER");
    }
}

TEST(ParseOdl, NullArgumentsLeaveTheValue)
{
    char value[16] = "MARKER";
    EXPECT_EQ(parse_odl(nullptr, "X", value), 0);
    EXPECT_EQ(parse_odl("X\nVALUE = 1\n", nullptr, value), 0);
    EXPECT_STREQ(value, "MARKER");
    // A null output buffer is accepted and also gives 0.
    EXPECT_EQ(parse_odl("X\nVALUE = 1\n", "X", nullptr), 0);
}

TEST(ParseOdl, StopsAtTheTextsNul)
{
    // The terminator lies beyond the NUL: the value is cut there.
    std::string text("X\nVALUE = (ab\0cd)\n", 18);
    char value[16] = "MARKER";
    // parse_odl gets no length, so the first NUL is the end of the text for it, whatever the
    // string object holds behind it.
    EXPECT_EQ(parse_odl(text.c_str(), "X", value), 0);
    EXPECT_STREQ(value, "MARKER"); // ")" is past the NUL, so not found
    // The count takes in the line end as the last byte before the NUL. Without it the value would
    // have no end and would not be delivered.
    std::string cut("X\nVALUE = ab\n", 13);
    EXPECT_EQ(parse_odl(cut.c_str(), "X", value), 0);
    EXPECT_STREQ(value, "ab");
}

// ---------------------------------------------------------------- get_hdfeos_meta

std::string odl_object(const std::string &name, const std::string &value)
{
    // The blank after "=" lets a test search for "= VERSIONID", which does not match inside "=
    // LOCALVERSIONID".
    return "    OBJECT                 = " + name + "\n      NUM_VAL              = 1\n      VALUE                = " +
           value + "\n    END_OBJECT             = " + name + "\n\n";
}

// ODL text of exactly `size` bytes with the object LAST at its end.
std::string odl_of_size(std::size_t size)
{
    // The object sits at the very end, so a search finds it only if the whole text was read.
    std::string tail = odl_object("LAST", "\"end\"");
    std::string head = "GROUP = INVENTORYMETADATA\n";
    // Blanks fill the gap between head and tail. The size must be at least that of both together,
    // because the unsigned subtraction would otherwise wrap to a huge count.
    std::string text = head + std::string(size - head.size() - tail.size(), ' ') + tail;
    return text;
}

// Holds one file with metadata as file attributes and one dataset with an attribute of its own.
// Both identifiers stay open for reading, so a test can ask through either.
struct meta_file {
    support::temp_dir dir;
    std::string path = dir.file("meta.hdf");
    int32 sd = FAIL;
    int32 sds = FAIL;

    meta_file()
    {
        int32 w = SDstart(path.c_str(), DFACC_CREATE);
        // Stores exactly size() characters, so the attribute has no NUL in the file and its reader
        // has to supply the end of the text.
        auto text_attr = [](int32 id, const char *name, const std::string &text) {
            return SDsetattr(id, name, DFNT_CHAR8, static_cast<int32>(text.size()), text.data()) == 0;
        };
        // The order matters: LOCALVERSIONID stands before VERSIONID, so a plain search for
        // VERSIONID meets the longer name first and delivers "061".
        std::string core = "\nGROUP = INVENTORYMETADATA\n" + odl_object("LOCALVERSIONID", "\"061\"") +
                           odl_object("VERSIONID", "61") + odl_object("SHORTNAME", "\"MOD05_L2\"");
        int32 dims[1] = {2};
        // The dataset exists to carry an attribute. No values are written to it.
        int32 v = SDcreate(w, "v", DFNT_INT16, 1, dims);
        bool ok = text_attr(w, "CoreMetadata.0", core);
        EXPECT_TRUE(ok);
        // The three sizes lie just below, at and well above 32768 bytes, so a reader with a fixed
        // buffer of that size would lose the object at the end.
        ok = ok && text_attr(w, "big32767", odl_of_size(32767));
        EXPECT_TRUE(ok);
        ok = ok && text_attr(w, "big32768", odl_of_size(32768));
        EXPECT_TRUE(ok);
        ok = ok && text_attr(w, "big40900", odl_of_size(40900));
        EXPECT_TRUE(ok);
        ok = ok && text_attr(v, "sds_meta", odl_object("OWN", "\"mine\""));
        EXPECT_TRUE(ok);
        // An attribute of numbers rather than text. Looking for an object in it must give -1
        // without a message.
        int16 numbers[4] = {1, 2, 3, 4};
        ok = ok && SDsetattr(w, "numbers", DFNT_INT16, 4, numbers) == 0;
        EXPECT_TRUE(ok && SDendaccess(v) == 0 && SDend(w) == 0) << "fixture not written";
        sd = SDstart(path.c_str(), DFACC_READ);
        sds = SDselect(sd, 0);
    }
    ~meta_file()
    {
        // The dataset access ends before the file does, since its identifier depends on the open
        // file.
        SDendaccess(sds);
        SDend(sd);
    }
};

TEST(GetHdfeosMeta, ReadsTheAttributeAndExtracts)
{
    meta_file f;
    struct {
        const char *attr;
        const char *object;
        int result;
        const char *value;
    } cases[] = {
        {"CoreMetadata.0", "SHORTNAME", 0, "MOD05_L2"},
        {"CoreMetadata.0", "VERSIONID", 0, "061"}, // found inside LOCALVERSIONID first
        {"CoreMetadata.0", "= VERSIONID", 0, "61"},
        {"CoreMetadata.0", "ABSENT", -1, "MARKER"},
        {"big32767", "LAST", 0, "end"},
        {"big32768", "LAST", 0, "end"},
        {"big40900", "LAST", 0, "end"},
        {"numbers", "X", -1, "MARKER"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.attr) + "/" + c.object);
        char value[64] = "MARKER";
        // Starts as 0, so a -1 seen below really came from the call.
        int result = 0;
        support::output o = support::capture([&] { result = get_hdfeos_meta(f.sd, c.attr, c.object, value); });
        EXPECT_EQ(result, c.result);
        // The marker must stay in place wherever -1 is returned, here for a missing object and for
        // the numeric attribute.
        EXPECT_STREQ(value, c.value);
        EXPECT_EQ(o.out + o.err, "");
    }
    char value[64] = "MARKER";
    // The identifier of a dataset works as well as that of a file, so attributes kept on datasets
    // can be searched too.
    EXPECT_EQ(get_hdfeos_meta(f.sds, "sds_meta", "OWN", value), 0);
    EXPECT_STREQ(value, "mine");
}

// An attribute that cannot be read gives -1 like a missing object, but also writes a line to
// standard output. The message is what tells the two apart.
TEST(GetHdfeosMeta, UnreadableAttributeWritesTheMessage)
{
    meta_file f;
    struct {
        const char *fault;
        int32 id_choice; // 0 the file, 1 an identifier of -1
        const char *attr;
        // The name as it appears in the message: a null name shows as nothing.
        const char *shown;
    } cases[] = {
        {"", 0, "nope", "nope"},
        {"", 1, "CoreMetadata.0", "CoreMetadata.0"},
        {"", 0, nullptr, ""},
        {"SDreadattr", 0, "CoreMetadata.0", "CoreMetadata.0"},
        {"SDreadattr", 0, "big40900", "big40900"},
        {"SDattrinfo", 0, "CoreMetadata.0", "CoreMetadata.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + "/" + c.shown);
        faults::scope fs;
        if (c.fault[0] != '\0')
            faults::arm(c.fault);
        char value[64] = "MARKER";
        int result = 0;
        // The object asked for is present in CoreMetadata.0, so the rows that name this attribute
        // fail because of the fault or the bad identifier and not because of the search.
        support::output o = support::capture(
            [&] { result = get_hdfeos_meta(c.id_choice == 0 ? f.sd : -1, c.attr, "SHORTNAME", value); });
        EXPECT_EQ(result, -1);
        EXPECT_STREQ(value, "MARKER");
        EXPECT_EQ(o.out, "Error reading attribute " + std::string(c.shown) + "\n");
        EXPECT_EQ(o.err, "");
    }
}

// ---------------------------------------------------------------- real files

std::string sample(const std::string &name) { return support::sample_dir() + "/" + name; }

json truth(const std::string &name) { return support::truth_of(sample(name)); }

// The whole text of a file attribute, read with the raw HDF4 calls, with a
// NUL after it.
std::string raw_attr(int32 id, const char *name)
{
    int32 index = SDfindattr(id, name);
    char aname[H4_MAX_NC_NAME];
    int32 nt = 0, count = 0;
    // A missing attribute gives an empty string, which the size checks in the tests then catch.
    if (index == FAIL || SDattrinfo(id, index, aname, &nt, &count) != 0)
        return std::string();
    // Sized by the count HDF4 reports, with NULs inside kept. A std::string has one more NUL
    // behind its last byte, so c_str() can go straight to parse_odl.
    std::string text(static_cast<std::size_t>(count), '\0');
    SDreadattr(id, index, text.data());
    return text;
}

// The tests pick files from this list by index, such as odl_files[3] for the AIRS file, so a new
// entry belongs at the end.
const char *const odl_files[] = {
    "MOD04_L2.A2015021.0020.051.NRT.hdf",
    "MOD05_L2.A2019336.2315.061.2019337071952.hdf",
    "test_modis.hdf",
    "AIRS.2015.08.03.001.L1B.AMSU_Rad.v5.0.14.0.R15214205337.hdf",
};

// The value that a one-line VALUE statement holds, for the plain forms the
// truth files tag "quoted", "unquoted" or a one-line "parenthesised_list":
// the text after "=" without its blanks, parentheses and quotes. Empty when
// the statement is of another form.
std::string plain_value(const json &s)
{
    // Statements without a value or with one that wraps over several lines are left out here;
    // ListsThatWrapLines covers the wrapped ones.
    if (!s.contains("value_lines") || s["value_lines"].is_null() || s["value_lines"].size() != 1)
        return std::string();
    // One unknown tag is enough to give up, so the helper computes an expectation only for forms
    // it handles.
    for (const auto &tag : s["tags"])
        if (tag != "quoted" && tag != "unquoted" && tag != "parenthesised_list" && tag != "single_item_list" &&
            tag != "contains_equals")
            return std::string();
    std::string v = s["value_after_equals"];
    // If the text is all blanks, the search gives npos and erase clears the whole string.
    v.erase(0, v.find_first_not_of(' '));
    // Cuts at the first ")", as the parser does. For (ab) that bracket is at index 3, so two
    // characters are taken from index 1.
    if (!v.empty() && v.front() == '(')
        v = v.substr(1, v.find(')') - 1);
    std::string out;
    for (char c : v)
        if (c != '"')
            out += c;
    // A value with two blanks in a row is given up, because the parser shrinks such runs and a
    // plain copy would not match it.
    return out.find("  ") == std::string::npos ? out : std::string();
}

// Byte offset of the start of line `line` (1-based) of `text`.
std::size_t line_offset(const std::string &text, int line)
{
    std::size_t at = 0;
    for (int i = 1; i < line; ++i)
        at = text.find('\n', at) + 1;
    return at;
}

TEST(RealFiles, HdfeosMetaMatchesTheTruthSamples)
{
    SKIP_WITHOUT_SAMPLES();
    // Counts the samples really compared. Many are skipped, and without the check at the end the
    // test could pass with nothing compared.
    int checked = 0;
    for (const char *name : odl_files) {
        json t = truth(name);
        int32 sd = SDstart(sample(name).c_str(), DFACC_READ);
        ASSERT_NE(sd, FAIL) << name;
        for (const auto &attr : t["odl_inventory_attributes"]) {
            std::string attr_name = attr["attribute"];
            std::string text = raw_attr(sd, attr_name.c_str());
            ASSERT_EQ(text.size(), attr["count"].get<std::size_t>());
            for (const auto &s : attr["samples"]) {
                std::string object = s["object"];
                std::string expected = plain_value(s);
                // A name that holds "VALUE" is found by its own letters (see
                // HdfeosMetaKnownValues).
                if (expected.empty() || object.find("VALUE") != std::string::npos)
                    continue;
                SCOPED_TRACE(std::string(name) + " " + attr_name + " " + object + " #" +
                             std::to_string(s["occurrence"].get<int>()));
                // From the object's own OBJECT line, every occurrence is reached.
                char value[4096] = "MARKER";
                // Repeated names are told apart by where the search starts: at the object's own
                // line, this occurrence is the first one the parser meets.
                std::size_t at = line_offset(text, s["object_line"].get<int>());
                EXPECT_EQ(parse_odl(text.c_str() + at, object.c_str(), value), 0);
                EXPECT_EQ(std::string(value), expected);
                // From the start of the attribute, the first mention decides.
                const json &first = s["first_occurrence_of_name_in_text"];
                // The search over the whole attribute is tried only if the first mention of the
                // name is its own OBJECT line. Otherwise it would stop at a longer name or a value
                // that contains the name.
                if (s["occurrence"] == 1 && first["is_on_own_OBJECT_line"].get<bool>()) {
                    char whole[4096] = "MARKER";
                    EXPECT_EQ(get_hdfeos_meta(sd, attr_name.c_str(), object.c_str(), whole), 0);
                    EXPECT_EQ(std::string(whole), expected);
                }
                ++checked;
            }
        }
        SDend(sd);
    }
    EXPECT_GT(checked, 40);
}

TEST(RealFiles, HdfeosMetaKnownValues)
{
    SKIP_WITHOUT_SAMPLES();
    // These expected values are written out in full, so they check the parser without relying on
    // plain_value or the truth files.
    struct {
        const char *file;
        const char *attr;
        const char *object;
        std::string value;
    } cases[] = {
        {odl_files[0], "CoreMetadata.0", "LOCALGRANULEID", "MOD04_L2.A2015021.0020.051.2015021011703.NRT.hdf"},
        {odl_files[0], "CoreMetadata.0", "SHORTNAME", "MOD04_L2"},
        {odl_files[0], "CoreMetadata.0", "RANGEBEGINNINGDATE", "2015-01-21"},
        // The first mention of VERSIONID is inside LOCALVERSIONID.
        {odl_files[0], "CoreMetadata.0", "VERSIONID", "051"},
        {odl_files[0], "CoreMetadata.0", "= VERSIONID", "51"},
        // "VALUE" inside the name: the "=" after it is NUM_VAL's.
        {odl_files[0], "CoreMetadata.0", "PARAMETERVALUE", "1"},
        {odl_files[1], "CoreMetadata.0", "LOCALGRANULEID", "MOD05_L2.A2019336.2315.061.2019337071952.hdf"},
        {odl_files[1], "CoreMetadata.0", "SHORTNAME", "MOD05_L2"},
        {odl_files[1], "CoreMetadata.0", "RANGEBEGINNINGDATE", "2019-12-02"},
        {odl_files[1], "CoreMetadata.0", "= VERSIONID", "61"},
        {odl_files[1], "CoreMetadata.0", "INPUTPOINTER",
         "MOD03.A2019336.2315.061.2019337045917.hdf, MOD07_L2.A2019336.2315.061.2019337071538.hdf"},
        {odl_files[2], "CoreMetadata.0", "LOCALGRANULEID", "MCD15A2.A2002185.h00v08.005.2007172150237.hdf"},
        {odl_files[2], "CoreMetadata.0", "RANGEBEGINNINGDATE", "2002-07-04"},
        {odl_files[2], "ArchiveMetadata.0", "NORTHBOUNDINGCOORDINATE", "9.99999999910197"},
        {odl_files[2], "ArchiveMetadata.0", "GRANULEDAYNIGHTFLAG", "Day"},
        {odl_files[3], "coremetadata", "LOCALGRANULEID", "AIRS.2015.08.03.001.L1B.AMSU_Rad.v5.0.14.0.R15214205337.hdf"},
        {odl_files[3], "coremetadata", "SHORTNAME", "AIRABRAD_NRT"},
        {odl_files[3], "coremetadata", "RANGEBEGINNINGDATE", "2015-08-03"},
        {odl_files[3], "coremetadata", "PARAMETERVALUE", "1"},
        // Repeated objects: the first container's value, or a later one
        // reached through text that only that container holds.
        {odl_files[3], "coremetadata", "ASSOCIATEDSENSORSHORTNAME", "AMSU-A Channel 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.object);
        int32 sd = SDstart(sample(c.file).c_str(), DFACC_READ);
        ASSERT_NE(sd, FAIL);
        // The longest values here are lists of file names, so the buffer is far larger than in the
        // tests on made files.
        char value[4096] = "MARKER";
        EXPECT_EQ(get_hdfeos_meta(sd, c.attr, c.object, value), 0);
        EXPECT_EQ(std::string(value), c.value);
        SDend(sd);
    }
}

TEST(RealFiles, ListsThatWrapLines)
{
    SKIP_WITHOUT_SAMPLES();
    int32 sd = SDstart(sample(odl_files[0]).c_str(), DFACC_READ);
    ASSERT_NE(sd, FAIL);
    char value[8192] = "MARKER";
    EXPECT_EQ(get_hdfeos_meta(sd, "CoreMetadata.0", "INPUTPOINTER", value), 0);
    std::string v = value;
    // The blank before a wrapped quote and the first blank of the next line
    // both stay: the dropped quote and line end part the two runs.
    EXPECT_EQ(v.rfind("MOD03.A2015021.0020.005.2015021010406.NRT.hdf, MOD02QKM.A2015021.0020.005.", 0), 0u) << v;
    EXPECT_NE(v.find("MOD35_L2.A2015021.0020.005.2015021011147.NRT.hdf,  small_v2c1.dat.v3, small_v1c1.dat.v2"),
              std::string::npos)
        << v;
    // The tail is compared by its exact length of 43 characters, which shows that the list was
    // read to its last entry and that no bracket follows.
    EXPECT_EQ(v.substr(v.size() - 43), "gdas1.PGrbF00.150120.18z,  TOAST_150119.GRB");
    EXPECT_EQ(v.find('"'), std::string::npos);
    EXPECT_EQ(v.find('\n'), std::string::npos);
    SDend(sd);

    sd = SDstart(sample(odl_files[2]).c_str(), DFACC_READ);
    ASSERT_NE(sd, FAIL);
    EXPECT_EQ(get_hdfeos_meta(sd, "ArchiveMetadata.0", "SYSTEMFILENAME", value), 0);
    v = value;
    // rfind with position 0 can match only at the very start, so this asks whether the value
    // begins with the given text.
    EXPECT_EQ(v.rfind("MYD15A1.A2002192.h00v08.005.2007163003336.hdf, ", 0), 0u) << v;
    EXPECT_NE(v.find("MYD15A1.A2002188.h00v08.005.2007161131544.hdf,  MYD15A1.A2002187.h00v08"), std::string::npos);
    EXPECT_EQ(v.substr(v.size() - 45), "MOD15A1.A2002185.h00v08.005.2007152040714.hdf");
    SDend(sd);
}

TEST(RealFiles, AirsCoreMetadataIsReadWhole)
{
    SKIP_WITHOUT_SAMPLES();
    int32 sd = SDstart(sample(odl_files[3]).c_str(), DFACC_READ);
    ASSERT_NE(sd, FAIL);
    std::string text = raw_attr(sd, "coremetadata");
    ASSERT_EQ(text.size(), 40900u);
    // The last VALUE of the 40900 bytes, past the 32768th, belongs to the
    // PARAMETERVALUE of container 24; its CLASS line right before VALUE is
    // found nowhere earlier.
    std::size_t last_value = text.rfind("VALUE                = ");
    // Makes sure that the sample still tests what it should: the value has to lie beyond the first
    // 32768 bytes.
    ASSERT_GT(last_value, 32768u);
    std::size_t eq = text.find('=', last_value);
    // Skips "= " and takes the rest of the line, so raw still has its quotes. They are cut off
    // next, since the parser drops them too.
    std::string raw = text.substr(eq + 2, text.find('\n', eq) - eq - 2);
    ASSERT_EQ(raw.front(), '"');
    std::string expected = raw.substr(1, raw.size() - 2);
    char value[4096] = "MARKER";
    // The object name may be any text, even one that spans two lines. This one ends in VALUE, and
    // the parser finds that word inside the match, so the next "=" is the right one.
    EXPECT_EQ(get_hdfeos_meta(sd, "coremetadata", "CLASS                = \"24\"\n          VALUE", value), 0);
    EXPECT_EQ(std::string(value), expected);
    EXPECT_EQ(expected.rfind("airspro7.gesdisc.eosdis.nasa.gov Linux", 0), 0u);
    SDend(sd);
}

TEST(RealFiles, TextsWithoutUpperCaseValueGiveNothing)
{
    SKIP_WITHOUT_SAMPLES();
    struct {
        const char *file;
        const char *attr;
        const char *object;
    } cases[] = {
        // TSDIS form: "Value=", never "VALUE".
        {"3B42.001003.5.HDF", "CoreMetadata.0", "ShortName"},
        {"3B42.001003.5.HDF", "CoreMetadata.0", "RangeBeginningDate"},
        {"3B42.001003.5.HDF", "ArchiveMetadata.0", "AlgorithmVersion"},
        {"3A11.20020301.7.HDF", "FileHeader", "AlgorithmID"},
        {odl_files[0], "StructMetadata.0", "SwathName"},
        {odl_files[2], "StructMetadata.0", "GridName"},
        {"PointFile.hdf", "StructMetadata.0", "PointName"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.attr + " " + c.object);
        int32 sd = SDstart(sample(c.file).c_str(), DFACC_READ);
        ASSERT_NE(sd, FAIL);
        char value[256] = "MARKER";
        // get_hdfeos_meta gives -1 when nothing is extracted, where parse_odl itself gives 0.
        EXPECT_EQ(get_hdfeos_meta(sd, c.attr, c.object, value), -1);
        EXPECT_STREQ(value, "MARKER");
        SDend(sd);
    }
}

TEST(RealFiles, StructMetadataPaddingIsNeverSearched)
{
    SKIP_WITHOUT_SAMPLES();
    json t = truth(odl_files[0]);
    const json &sm = t["struct_metadata"][0];
    int32 sd = SDstart(sample(odl_files[0]).c_str(), DFACC_READ);
    ASSERT_NE(sd, FAIL);
    std::string text = raw_attr(sd, "StructMetadata.0");
    SDend(sd);
    ASSERT_EQ(text.size(), sm["count"].get<std::size_t>());
    // The attribute is longer than its text, and NULs fill the rest. This is the offset of the
    // first of them.
    std::size_t len = sm["text_length_before_first_nul"];
    ASSERT_EQ(std::strlen(text.c_str()), len);
    // A value planted in the NUL padding stays out of reach.
    std::string planted = "SwathName\nVALUE = planted\n";
    // Overwrites as many bytes as the planted text has, 100 bytes into the padding, so NULs still
    // stand between the real text and the planted one.
    text.replace(len + 100, planted.size(), planted);
    char value[64] = "MARKER";
    EXPECT_EQ(parse_odl(text.c_str(), "SwathName", value), 0);
    EXPECT_STREQ(value, "MARKER");
    // The counter-check: started right at the planted text the parser does find the value, so the
    // miss above is due to the NULs and not to the form of the text.
    EXPECT_EQ(parse_odl(text.c_str() + len + 100, "SwathName", value), 0);
    EXPECT_STREQ(value, "planted");
}

TEST(RealFiles, FileDescriptions)
{
    SKIP_WITHOUT_SAMPLES();
    json avhrr = truth("avhrr.hdf");
    std::string desc = avhrr["annotations"]["file_descriptions"][0]["text"];
    ASSERT_EQ(desc.size(), 854u);
    faults::scope fs;
    const char *text = GetFileDesc(sample("avhrr.hdf").c_str());
    ASSERT_NE(text, nullptr);
    // This description has no trailing blank, so the ";" is added behind all 854 characters.
    EXPECT_EQ(std::string(text), desc + ";");
    EXPECT_EQ(faults::calls("Hclose"), 1);

    // Example6 holds two; the first (DFAN order) ends in a blank, which the
    // ";" replaces.
    json ex6 = truth("Example6.hdf");
    // The truth file lists the descriptions in another order than the DFAN calls deliver them. The
    // length check below confirms that entry 1 is the one DFAN gives first.
    const json &dfan = ex6["annotations"]["dfan_first_file_description"];
    std::string first = ex6["annotations"]["file_descriptions"][1]["text"];
    ASSERT_EQ(first.size(), dfan["DFANgetfdslen"].get<std::size_t>());
    text = GetFileDesc(sample("Example6.hdf").c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), first.substr(0, first.size() - 1) + ";");
    // Two calls have run in this scope, one for each file, and each closed its file.
    EXPECT_EQ(faults::calls("Hclose"), 2);
}

TEST(RealFiles, VdataTables)
{
    SKIP_WITHOUT_SAMPLES();
    json mod04 = truth(odl_files[0]);
    int32 f = Hopen(sample(odl_files[0]).c_str(), DFACC_READ, 0);
    ASSERT_NE(f, FAIL);
    Vstart(f);
    int32 vs = attach_vdata(f, "MODIS_Band_Land");
    ASSERT_GE(vs, 0);
    // Seven records are asked for; the -1 in the eighth slot shows an overrun.
    int32 bands[8] = {0, 0, 0, 0, 0, 0, 0, -1};
    // The Vdata and its single field carry the same name, hence the repetition.
    EXPECT_EQ(rdvdata(vs, "MODIS_Band_Land", 0, 7, bands), 7);
    for (const auto &v : mod04["vdata"]["user_vdata"])
        if (v["name"] == "MODIS_Band_Land")
            for (std::size_t i = 0; i < v["first_records"].size(); ++i)
                EXPECT_EQ(bands[i], v["first_records"][i][0].get<int32>());
    EXPECT_EQ(bands[0], 470);
    EXPECT_EQ(bands[1], 555);
    EXPECT_EQ(bands[2], 659);
    EXPECT_EQ(bands[7], -1);
    int32 tail[2] = {0, 0};
    EXPECT_EQ(rdvdata(vs, "MODIS_Band_Land", 5, 2, tail), 2);
    // Reading two records from position 5 must match the end of the full read, which checks the
    // seek to a record in the middle.
    EXPECT_EQ(tail[0], bands[5]);
    EXPECT_EQ(tail[1], bands[6]);
    // HDF4 refuses a read of more records than are left rather than cut it.
    EXPECT_EQ(rdvdata(vs, "MODIS_Band_Land", 5, 5, tail), -1);
    VSdetach(vs);
    Vend(f);
    Hclose(f);

    json point = truth("PointFile.hdf");
    f = Hopen(sample("PointFile.hdf").c_str(), DFACC_READ, 0);
    ASSERT_NE(f, FAIL);
    Vstart(f);
    vs = attach_vdata(f, "Sensor");
    ASSERT_GE(vs, 0);
    // Time (float64), Concentration (float32 x 4), Species (char8 x 4): 28 bytes.
    std::vector<uint8> buf(3 * 28);
    // Within a record Time starts at byte 0, Concentration at 8 and Species at 24, in the order of
    // the field list.
    EXPECT_EQ(rdvdata(vs, "Time,Concentration,Species", 0, 3, buf.data()), 3);
    json sensor;
    for (const auto &v : point["vdata"]["user_vdata"])
        if (v["name"] == "Sensor")
            sensor = v;
    // Stops here if the truth file has no entry for this Vdata; the loop below would otherwise
    // index into a null value.
    ASSERT_FALSE(sensor.is_null());
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const json &want = sensor["first_records"][r];
        float64 time;
        float32 conc[4];
        std::memcpy(&time, &buf[r * 28], 8);
        std::memcpy(conc, &buf[r * 28 + 8], 16);
        EXPECT_DOUBLE_EQ(time, want[0].get<double>());
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(conc[k], want[1][k].get<float>());
        std::string species(reinterpret_cast<const char *>(&buf[r * 28 + 24]), 4);
        // Species is a fixed field of four bytes. If it holds a shorter word, the text is cut at
        // the first NUL before the comparison.
        EXPECT_EQ(species.substr(0, std::strlen(species.c_str())), want[2].get<std::string>());
    }
    VSdetach(vs);
    Vend(f);
    Hclose(f);
}

TEST(RealFiles, DatasetReadersAgreeWithTheTruth)
{
    SKIP_WITHOUT_SAMPLES();
    const char *files[] = {"MOD04_L2.A2015021.0020.051.NRT.hdf", "MOD05_L2.A2019336.2315.061.2019337071952.hdf",
                           "test_modis.hdf", "AIRS.2015.08.03.001.L1B.AMSU_Rad.v5.0.14.0.R15214205337.hdf",
                           "3B42.001003.5.HDF", "3A11.20020301.7.HDF", "S2000415.HDF", "f97182070958.hdf",
                           "avhrr.hdf", "Example6.hdf"};
    int read = 0;
    for (const char *name : files) {
        json t = truth(name);
        int32 sd = SDstart(sample(name).c_str(), DFACC_READ);
        ASSERT_NE(sd, FAIL) << name;
        std::vector<std::string> seen;
        for (const auto &d : t["datasets"]) {
            std::string sds = d["name"];
            // A name held twice reaches only its first dataset.
            if (std::find(seen.begin(), seen.end(), sds) != seen.end())
                continue;
            // Remembered by name because the readers look datasets up by name and could not reach
            // a second one with the same name.
            seen.push_back(sds);
            SCOPED_TRACE(std::string(name) + " " + sds);
            faults::scope fs;
            int32 dims[H4_MAX_VAR_DIMS];
            std::fill(std::begin(dims), std::end(dims), -9);
            ASSERT_EQ(getDims(sd, sds.c_str(), dims), 0);
            std::size_t rank = d["dims"].size();
            std::size_t nvals = 1;
            // The number of values is the product of the sizes getDims delivered, and the buffer
            // for the read below is sized by it.
            for (std::size_t i = 0; i < rank; ++i) {
                EXPECT_EQ(dims[i], d["dims"][i].get<int32>());
                nvals *= static_cast<std::size_t>(dims[i]);
            }
            // The first slot behind the rank must be untouched, so getDims wrote no more sizes
            // than there are dimensions.
            EXPECT_EQ(dims[rank], -9);
            int32 type = -9;
            ASSERT_EQ(get_type(sd, sds.c_str(), &type), 0);
            EXPECT_EQ(type, d["type_code"].get<int32>());
            if (d.contains("data")) {
                // DFKNTsize gives the bytes for one value of this type, so the buffer is exactly
                // as large as the dataset.
                std::vector<uint8> buf(nvals * static_cast<std::size_t>(DFKNTsize(type)));
                EXPECT_EQ(read_SDS(sd, sds.c_str(), buf.data()), 0);
                // The hash covers every byte, so one wrong value fails the test. The reference was
                // taken in little-endian C order, which is also the layout HDF4 delivers on a
                // little-endian machine.
                EXPECT_EQ(support::sha256_hex(buf.data(), buf.size()), d["data"]["sha256_c_order_little_endian"]);
                ++read;
            }
            // getDims, get_type and read_SDS all ran in this scope. Equal counts show that none of
            // them left a dataset open.
            EXPECT_EQ(faults::calls("SDendaccess"), faults::calls("SDselect"));
        }
        SDend(sd);
    }
    // Not every dataset has reference data, so this keeps the test from passing with hardly any
    // comparison.
    EXPECT_GT(read, 100);
}

TEST(RealFiles, RdSDSAgreesWithTheTruthCorners)
{
    SKIP_WITHOUT_SAMPLES();
    // Rank-2 float32 and int16 datasets: the corner slab pyhdf read.
    int checked = 0;
    for (const char *name : odl_files) {
        json t = truth(name);
        int32 sd = SDstart(sample(name).c_str(), DFACC_READ);
        ASSERT_NE(sd, FAIL);
        for (const auto &d : t["datasets"]) {
            // Other ranks and types are skipped because the slab comparison below handles only
            // these two types in two dimensions.
            if (d["rank"] != 2 || !d.contains("data") || (d["type"] != "DFNT_FLOAT32" && d["type"] != "DFNT_INT16"))
                continue;
            std::string sds = d["name"];
            SCOPED_TRACE(std::string(name) + " " + sds);
            // The corner slab starts at (0, 0), so only its counts are needed. The middle slab,
            // read next, has starts of its own.
            const json &corner = d["data"]["corner"];
            int32 c0 = corner["count"][0], c1 = corner["count"][1];
            const json &middle = d["data"]["middle"];
            int32 s0 = middle["start"][0], s1 = middle["start"][1];
            int32 m0 = middle["count"][0], m1 = middle["count"][1];
            if (d["type"] == "DFNT_FLOAT32") {
                std::vector<float32> buf(static_cast<std::size_t>(c0 * c1));
                EXPECT_EQ(rdSDS(sd, sds.c_str(), 0, 0, c0, c1, buf.data()), 0);
                // Reference entries that are not numbers are passed over, as there is nothing to
                // compare them with.
                for (std::size_t i = 0; i < buf.size(); ++i)
                    if (corner["values"][i].is_number())
                        EXPECT_FLOAT_EQ(buf[i], corner["values"][i].get<float>());
                // Sets the new size and clears the old contents, so values left from the corner
                // read cannot pass for the middle slab.
                buf.assign(static_cast<std::size_t>(m0 * m1), 0);
                EXPECT_EQ(rdSDS(sd, sds.c_str(), s0, s1, m0, m1, buf.data()), 0);
                for (std::size_t i = 0; i < buf.size(); ++i)
                    if (middle["values"][i].is_number())
                        EXPECT_FLOAT_EQ(buf[i], middle["values"][i].get<float>());
            } else {
                std::vector<int16> buf(static_cast<std::size_t>(c0 * c1));
                EXPECT_EQ(rdSDS(sd, sds.c_str(), 0, 0, c0, c1, buf.data()), 0);
                for (std::size_t i = 0; i < buf.size(); ++i)
                    EXPECT_EQ(buf[i], corner["values"][i].get<int16>());
                buf.assign(static_cast<std::size_t>(m0 * m1), 0);
                EXPECT_EQ(rdSDS(sd, sds.c_str(), s0, s1, m0, m1, buf.data()), 0);
                for (std::size_t i = 0; i < buf.size(); ++i)
                    EXPECT_EQ(buf[i], middle["values"][i].get<int16>());
            }
            ++checked;
        }
        SDend(sd);
    }
    EXPECT_GT(checked, 20);
}

// ---------------------------------------------------------------- crafted claims

// A damaged file can claim a rank beyond the 32 dimensions of HDF4's
// arrays; HDF4 then writes that many sizes into any size array it is given.
// Every reader refuses such a dataset before a size is written, and the
// type, which needs no sizes, is still delivered.
TEST(CraftedFiles, RankBeyondTheArraysIsRefusedByEveryReader)
{
    support::temp_dir dir;
    std::string path = dir.file("deep.hdf");
    ASSERT_TRUE(support::add_rank_beyond_max(path, "deep", 2));
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    ASSERT_NE(sd, FAIL);
    {
        support::raw_sds raw(sd, "deep");
        int32 rank = 0, nt = 0, natts = 0;
        // Null is passed for the name and for the sizes, so HDF4 reports the rank without writing
        // a size anywhere.
        ASSERT_EQ(SDgetinfo(raw.id, nullptr, &rank, nullptr, &nt, &natts), 0);
        ASSERT_EQ(rank, H4_MAX_VAR_DIMS + 2) << "the fixture claims 34 dimensions";
    }
    constexpr int32 untouched = 12345;
    // With 64 slots there is room for all 34 sizes, so an unwanted write would land inside the
    // vector, where the count below finds it.
    std::vector<int32> dims(64, untouched);
    EXPECT_EQ(getDims(sd, "deep", dims.data()), 1);
    EXPECT_EQ(std::count(dims.begin(), dims.end(), untouched), 64) << "getDims wrote sizes";

    std::vector<int8> data(64, 77);
    EXPECT_EQ(read_SDS(sd, "deep", data.data()), -2);
    // rdSDS gives 0 even for a dataset it refuses, so the unchanged data is what proves that
    // nothing was read.
    EXPECT_EQ(rdSDS(sd, "deep", 0, 0, 1, 1, data.data()), 0);
    EXPECT_EQ(std::count(data.begin(), data.end(), 77), 64) << "a refused dataset was read";

    int32 nt = 0;
    EXPECT_EQ(get_type(sd, "deep", &nt), 0);
    EXPECT_EQ(nt, DFNT_INT8);
    // A clean SDend is taken as the sign that each reader gave back its access, including those
    // that refused.
    EXPECT_EQ(SDend(sd), 0) << "an access was left open";
}

TEST(CraftedFiles, DescriptionLongerThanTheFileIsRefused)
{
    support::temp_dir dir;
    // Both claims are far more than the file holds. INT32_MAX is also the length to which not even
    // one byte can be added in int32 for the ";" or the NUL.
    for (int32 claim : {INT32_MAX, 1 << 20}) {
        std::string path = file_with_description(dir, "claim.hdf", "A description");
        // Changes only the length recorded for the description; the text stored in the file stays
        // short.
        ASSERT_TRUE(support::set_element_length(path, DFTAG_FD, claim));
        EXPECT_EQ(GetFileDesc(path.c_str()), nullptr) << "length " << claim;
    }
    std::string path = file_with_description(dir, "plain.hdf", "A description");
    // A sound description is still delivered after the refusals.
    ASSERT_NE(GetFileDesc(path.c_str()), nullptr);
    EXPECT_STREQ(GetFileDesc(path.c_str()), "A description;");
}

// get_hdfeos_meta searches a whole attribute of any length, but the value
// it hands back fits the documented buffer; the sized lookup cuts to any
// buffer and says whether the object was there.
TEST(CraftedFiles, OdlValuesKeepToTheirBuffers)
{
    support::temp_dir dir;
    std::string path = dir.file("long.hdf");
    // The value is 40000 characters long, more than the buffer takes, so it has to be cut.
    std::string text = odl_object("LONG", "\"" + std::string(40000, 'x') + "\"");
    int32 w = SDstart(path.c_str(), DFACC_CREATE);
    ASSERT_EQ(SDsetattr(w, "coremetadata", DFNT_CHAR8, static_cast<int32>(text.size()), text.data()), 0);
    ASSERT_EQ(SDend(w), 0);
    int32 sd = SDstart(path.c_str(), DFACC_READ);
    // Exactly the documented size on the heap, so a write past it is caught.
    std::unique_ptr<char[]> value(new char[HDFU_ODL_VALUE_SIZE]);
    EXPECT_EQ(get_hdfeos_meta(sd, "coremetadata", "LONG", value.get()), 0);
    // One byte of the buffer goes to the NUL, so the longest value delivered is one character
    // shorter than the buffer.
    EXPECT_EQ(std::strlen(value.get()), std::size_t{HDFU_ODL_VALUE_SIZE - 1});
    SDend(sd);

    // The size counts the NUL: 3 bytes hold "ab", 6 bytes hold all of "abc d", and 1 byte holds
    // just the end of the string. A value that was cut still counts as found.
    struct {
        const char *object;
        std::size_t size;
        int found;
        const char *value;
    } cases[] = {
        {"X", 1, 1, ""},   {"X", 3, 1, "ab"},       {"X", 6, 1, "abc d"},
        {"X", 64, 1, "abc d"}, {"Y", 64, 0, "marker"},
    };
    const char odl[] = "X\nVALUE = \"abc\"  \"d\"\n";
    for (const auto &c : cases) {
        // The extra byte lies behind the size given to the function and must keep its '#'.
        std::vector<char> buf(c.size + 1, '#');
        // Copies at most size bytes of "marker" with its NUL, which leaves the extra byte alone.
        // The row that expects the marker back has 64 bytes, so its text is complete and
        // terminated.
        std::memcpy(buf.data(), "marker", std::min<std::size_t>(7, c.size));
        EXPECT_EQ(hdfu_parse_odl(odl, c.object, buf.data(), c.size), c.found) << c.object << " in " << c.size;
        if (c.found) {
            EXPECT_STREQ(buf.data(), c.value) << c.size;
            EXPECT_EQ(buf[c.size], '#') << "written past " << c.size << " bytes";
        } else {
            EXPECT_STREQ(buf.data(), "marker");
        }
    }
    char one[1] = {'#'};
    // With a size of 0 not even the NUL fits, so the function writes nothing and reports 0
    // although the object is in the text.
    EXPECT_EQ(hdfu_parse_odl(odl, "X", one, 0), 0) << "no room at all";
    EXPECT_EQ(one[0], '#');
}

} // namespace
