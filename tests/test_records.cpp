// Dataset and attribute records, and their printers.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "faults.h"
#include "hdf_utils.h"
#include "support.h"
#include "truth.h"

// ---- A failing value-text allocation -------------------------------------
// The printers get their value texts from fmt_hdf_val through the dynamic
// symbol table, so the test binary can stand in for it and hand back the
// null that a failed allocation gives.
namespace {
// Read on each call of the fmt_hdf_val below and set only through value_text_failure, so printers
// get real value texts unless a test holds one of those objects.
bool fail_value_text = false;
}

// The signature and C linkage must match the library's function exactly, because calls from the
// printers are bound to this definition by symbol name alone.
extern "C" char *fmt_hdf_val(const void *data, int32 index, int32 number_type)
{
    using fn_t = char *(*)(const void *, int32, int32);
    // RTLD_NEXT looks past this binary to the next definition in the search order. A plain lookup
    // by name could return this same function, and the call below would then recurse without end.
    // The result is kept in a static, so the lookup runs once.
    static fn_t real = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, "fmt_hdf_val"));
    if (fail_value_text)
        return nullptr;
    return real(data, index, number_type);
}

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Switches the failure on for one scope. The destructor also runs when an ASSERT returns early, so
// a failed test can't leave the flag set for later ones. Scopes must not nest: the inner one's end
// would clear the flag while the outer one still needs it.
struct value_text_failure {
    value_text_failure() { fail_value_text = true; }
    ~value_text_failure() { fail_value_text = false; }
};

// ---- Raw HDF4 helpers ----------------------------------------------------

// An SD interface opened with raw HDF4 and ended when the scope goes.
struct sd_file {
    int32 id;
    sd_file(const std::string &path, int32 mode) : id(SDstart(path.c_str(), mode)) {}
    // A failed SDstart leaves FAIL in id, and there is then no interface to end. The constructor
    // reports nothing itself, so users check id before relying on it.
    ~sd_file()
    {
        if (id != FAIL)
            SDend(id);
    }
    // A copy would hold the same id, and both destructors would then end the one interface.
    sd_file(const sd_file &) = delete;
    sd_file &operator=(const sd_file &) = delete;
};

using support::raw_sds;

// The reference side of the comparisons: what HDF4 itself reports for a dataset, fetched without
// the record functions under test.
struct raw_info {
    intn status;
    int32 rank = 0;
    int32 dims[H4_MAX_VAR_DIMS] = {};
    int32 number_type = 0;
    int32 natts = 0;
};

// The status is stored rather than checked, so the caller must look at it before trusting the
// other fields. SDgetinfo also writes a name; the local buffer only gives it somewhere to go.
raw_info info_of(int32 sds)
{
    raw_info r;
    char name[H4_MAX_NC_NAME];
    r.status = SDgetinfo(sds, name, &r.rank, r.dims, &r.number_type, &r.natts);
    return r;
}

// Whole dataset as raw bytes, read with one raw SDreaddata.
std::vector<unsigned char> raw_data(int32 sds, intn *status)
{
    raw_info info = info_of(sds);
    int32 start[H4_MAX_VAR_DIMS] = {};
    // Starting at 1 makes rank 0 count as one element, while a dimension of 0 brings the product
    // to 0. For "cube", 2 x 3 x 4 gives 24 elements.
    std::size_t n = 1;
    for (int32 i = 0; i < info.rank; ++i)
        n *= static_cast<std::size_t>(info.dims[i]);
    // One spare byte keeps the vector from being empty, so data() is a real pointer even for a
    // dataset with zero records. "cube" gets 24 x 2 + 1 = 49 bytes.
    std::vector<unsigned char> buf(n * static_cast<std::size_t>(DFKNTsize(info.number_type)) + 1);
    *status = SDreaddata(sds, start, nullptr, info.dims, buf.data());
    // Drops the spare byte again so the size is exactly that of the data. Tests use this size as
    // the number of bytes to compare.
    buf.pop_back();
    return buf;
}

struct raw_att {
    intn status;
    char name[H4_MAX_NC_NAME] = {};
    int32 number_type = 0;
    int32 count = 0;
    std::vector<unsigned char> bytes;
};

// Looks an attribute up and reads it with raw HDF4 calls. If the lookup fails or the count is 0 or
// less, bytes stays empty and the status carries the outcome.
raw_att att_of(int32 obj, int32 index)
{
    raw_att a;
    a.status = SDattrinfo(obj, index, a.name, &a.number_type, &a.count);
    if (a.status == SUCCEED && a.count > 0) {
        a.bytes.resize(static_cast<std::size_t>(a.count) * DFKNTsize(a.number_type));
        // EXPECT is needed here because ASSERT returns without a value, which doesn't compile in a
        // function that returns a record.
        EXPECT_EQ(SDreadattr(obj, index, a.bytes.data()), SUCCEED);
    }
    return a;
}

// Copies raw memory into a vector so that gtest can compare it and print the differences. The
// caller must know that n bytes can be read at p.
std::vector<unsigned char> bytes_at(const void *p, std::size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    return std::vector<unsigned char>(b, b + n);
}

// A record whose storage holds garbage, as a caller's uninitialised local.
constexpr unsigned char garbage = 0xA5;
// The pointers and sds_id are filled with the pattern too, so a later null or FAIL in them must
// have been written by the function under test. A field that a function should leave alone can be
// checked against the same pattern.
sds_record garbage_record()
{
    sds_record r;
    std::memset(&r, garbage, sizeof r);
    return r;
}
// The value an int32 field has after the same fill: the bytes A5 A5 A5 A5, which is -1515870811.
// Being negative, it can't be mistaken for a plausible rank or count.
int32 garbage_int32()
{
    int32 v;
    std::memset(&v, garbage, sizeof v);
    return v;
}

// Builds the padding in expected printer lines. Names are padded to 22 columns, so "sst" is
// followed by 19 blanks and "cube" by 18.
std::string blanks(std::size_t n) { return std::string(n, ' '); }

// ---- The fixture file ----------------------------------------------------

const std::string name255(255, 'n');
const char *const sst_name = "sst";

// ASSERT leaves only this helper, so SetUp carries on after a failed attribute. The fatal failure
// is still recorded, and gtest then doesn't run the test body.
void write_attr(int32 obj, const char *name, int32 nt, int32 count, const void *data)
{
    ASSERT_EQ(SDsetattr(obj, name, nt, count, data), SUCCEED) << name;
}

// Creates one dataset, sets its attributes through the callback, optionally writes every element,
// and ends the access. With write false the dataset has its shape and type but no stored values.
// An empty dims makes it rank 0.
void make_dataset(int32 sd, const std::string &name, int32 nt, std::vector<int32> dims, bool write,
                  const std::function<void(int32)> &attrs = {})
{
    int32 sds = SDcreate(sd, name.c_str(), nt, static_cast<int32>(dims.size()), dims.data());
    ASSERT_NE(sds, FAIL) << name;
    if (attrs)
        attrs(sds);
    if (write) {
        std::size_t n = 1;
        for (int32 d : dims)
            n *= static_cast<std::size_t>(d);
        // The extra byte keeps the buffer from being empty, as the extra element in start and
        // edges below does for rank 0, where dims itself has no elements to point to.
        std::vector<unsigned char> data(n * DFKNTsize(nt) + 1);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(i * 7 + 3);
        std::vector<int32> start(dims.size() + 1, 0);
        std::vector<int32> edges = dims;
        edges.push_back(1);
        ASSERT_EQ(SDwritedata(sds, start.data(), nullptr, edges.data(), data.data()), SUCCEED) << name;
    }
    // Each access is ended here, before the interface that owns it is closed at the end of the
    // block in SetUp.
    ASSERT_EQ(SDendaccess(sds), SUCCEED);
}

class Records : public ::testing::Test {
protected:
    // Writes a new file for each test, closes it, and opens it again read-only as sd_. The tests
    // therefore see what HDF4 stored and not the state of a file still being written.
    void SetUp() override
    {
        path_ = dir_.file("records.hdf");
        {
            // The enclosing block matters: its end runs SDend, which completes the file before
            // SDstart opens it for reading.
            sd_file out(path_, DFACC_CREATE);
            ASSERT_NE(out.id, FAIL);
            const char history[] = "made for the record tests";
            // The size less 1 leaves out the closing NUL, so the attribute holds 25 characters.
            // Code that reads it must go by the count and not look for a terminator.
            write_attr(out.id, "history", DFNT_CHAR8, sizeof history - 1, history);
            // The order of the write_attr calls fixes the attribute indexes: long_name is 0,
            // valid_range 1 and scale_factor 2. CountAndNumberTypeLandInTheirOwnFields relies on
            // valid_range being 1.
            make_dataset(out.id, sst_name, DFNT_FLOAT32, {180, 360}, true, [](int32 s) {
                const char long_name[] = "Sea surface temperature";
                const int16_t range[2] = {-5, 250};
                const double scale = 0.01;
                write_attr(s, "long_name", DFNT_CHAR8, sizeof long_name - 1, long_name);
                write_attr(s, "valid_range", DFNT_INT16, 2, range);
                write_attr(s, "scale_factor", DFNT_FLOAT64, 1, &scale);
            });
            // Three attributes with different types and counts let FailingAttributesInTheList fail
            // any one of them and still tell the other two apart.
            make_dataset(out.id, "cube", DFNT_INT16, {2, 3, 4}, true, [](int32 s) {
                const int32_t first[3] = {1, 2, 3};
                const uint8_t third = 9;
                write_attr(s, "first", DFNT_INT32, 3, first);
                write_attr(s, "second", DFNT_CHAR8, 2, "xy");
                write_attr(s, "third", DFNT_UINT8, 1, &third);
            });
            make_dataset(out.id, "bare", DFNT_UINT8, {5}, true);
            make_dataset(out.id, "scalar", DFNT_INT32, {}, false);
            // The unlimited first dimension has no records yet, so it reads back as 0 and the
            // shape is [0,4].
            make_dataset(out.id, "pending", DFNT_INT16, {SD_UNLIMITED, 4}, false);
            make_dataset(out.id, name255, DFNT_FLOAT64, {2}, true);
            // Nothing is written to these last three, so their large sizes exist only as
            // dimensions. Their byte counts are 2^32, 2^31 and 2^30, of which only the last is
            // below the 2 GiB bound.
            make_dataset(out.id, "huge", DFNT_UINT8, {65536, 65536}, false);
            make_dataset(out.id, "two_gib", DFNT_UINT8, {65536, 32768}, false);
            make_dataset(out.id, "one_gib", DFNT_UINT8, {32768, 32768}, false);
        }
        sd_ = SDstart(path_.c_str(), DFACC_READ);
        ASSERT_NE(sd_, FAIL);
    }
    // Runs even if SetUp stopped early, which is why sd_ starts as FAIL and is checked. The file
    // is closed here, before dir_ and the other members are destroyed.
    void TearDown() override
    {
        if (sd_ != FAIL)
            SDend(sd_);
    }

    support::temp_dir dir_;
    std::string path_;
    int32 sd_ = FAIL;
};

// ---- Filling a dataset record --------------------------------------------

const char *const readable[] = {"sst", "cube", "bare", "scalar", "pending", name255.c_str()};

TEST_F(Records, FillsEveryFieldAsHdf4ReportsIt)
{
    for (const char *name : readable) {
        SCOPED_TRACE(name);
        // A second, independent access to the same dataset supplies the expected values, so the
        // test doesn't repeat the fixture's shapes by hand.
        raw_sds raw(sd_, name);
        raw_info want = info_of(raw.id);
        ASSERT_EQ(want.status, SUCCEED);

        sds_record r = garbage_record();
        // nvals belongs to readall_sds. Saving the garbage value first lets the check below show
        // that init_sds_byname leaves it as it was.
        const int32 untouched = r.nvals;
        EXPECT_EQ(init_sds_byname(sd_, name, &r), SUCCEED);
        EXPECT_NE(r.sds_id, FAIL);
        EXPECT_STREQ(r.name, name);
        EXPECT_EQ(r.rank, want.rank);
        for (int32 i = 0; i < want.rank; ++i)
            EXPECT_EQ(r.dims[i], want.dims[i]) << "dimension " << i;
        EXPECT_EQ(r.number_type, want.number_type);
        EXPECT_EQ(r.natts, want.natts);
        EXPECT_EQ(r.nvals, untouched);
        EXPECT_EQ(r.data, nullptr);
        EXPECT_EQ(r.atts, nullptr);

        {
            // The scope begins after the filling, so the trace covers the release alone. With no
            // data and no attributes loaded, ending the access must be the only recorded call.
            faults::scope f;
            EXPECT_EQ(free_sds(&r), SUCCEED);
            EXPECT_EQ(faults::trace(), std::vector<std::string>{"SDendaccess"});
        }
        // A release marks the access as gone but keeps the description: name, rank, type and
        // attribute count can still be read afterwards.
        EXPECT_EQ(r.sds_id, FAIL);
        EXPECT_STREQ(r.name, name);
        EXPECT_EQ(r.rank, want.rank);
        EXPECT_EQ(r.number_type, want.number_type);
        EXPECT_EQ(r.natts, want.natts);
    }
}

TEST_F(Records, ReadsTheWholeDatasetInOneCall)
{
    for (const char *name : {"sst", "cube", "bare", "scalar", name255.c_str()}) {
        SCOPED_TRACE(name);
        raw_sds raw(sd_, name);
        intn raw_status = FAIL;
        // The raw read comes before the fault scope opens, so its own SDreaddata and DFKNTsize
        // calls are not part of the counts checked below.
        std::vector<unsigned char> want = raw_data(raw.id, &raw_status);
        raw_info info = info_of(raw.id);

        sds_record r = garbage_record();
        ASSERT_EQ(init_sds_byname(sd_, name, &r), SUCCEED);
        faults::scope f;
        EXPECT_EQ(readall_sds(&r), raw_status);
        EXPECT_EQ(faults::calls("SDreaddata"), 1);
        EXPECT_EQ(faults::calls("DFKNTsize"), 1);
        // The same product as in raw_data, so "scalar" expects 1 and "sst" expects 180 x 360 =
        // 64800.
        int32 count = 1;
        for (int32 i = 0; i < info.rank; ++i)
            count *= info.dims[i];
        EXPECT_EQ(r.nvals, count);
        ASSERT_NE(r.data, nullptr);
        // Compares as many bytes as the raw read returned, which for "sst" is 64800 x 4 = 259200.
        // "scalar" was never written, so its expected bytes are simply what HDF4 hands back for
        // it.
        EXPECT_EQ(bytes_at(r.data, want.size()), want);
        EXPECT_EQ(free_sds(&r), SUCCEED);
        EXPECT_EQ(r.data, nullptr);
        // The count outlives the buffer, so nvals above 0 doesn't mean that data can be read. Only
        // a non-null data does.
        EXPECT_EQ(r.nvals, count);
    }
}

TEST_F(Records, ZeroRecordsGiveNoValuesAndAZeroLengthBuffer)
{
    raw_sds raw(sd_, "pending");
    intn raw_status = SUCCEED;
    // Only the status is wanted. Comparing with it below avoids fixing in the test how HDF4
    // answers a read of zero records.
    raw_data(raw.id, &raw_status);

    sds_record r = garbage_record();
    ASSERT_EQ(init_sds_byname(sd_, "pending", &r), SUCCEED);
    ASSERT_EQ(r.dims[0], 0);
    EXPECT_EQ(readall_sds(&r), raw_status);
    EXPECT_EQ(r.nvals, 0);
    // A null data stands for "not read" or "refused", so an empty dataset still has to get a
    // buffer of its own.
    EXPECT_NE(r.data, nullptr);
    EXPECT_EQ(free_sds(&r), SUCCEED);
}

TEST_F(Records, RankZeroHoldsOneValue)
{
    sds_record r = garbage_record();
    ASSERT_EQ(init_sds_byname(sd_, "scalar", &r), SUCCEED);
    EXPECT_EQ(r.rank, 0);
    EXPECT_EQ(readall_sds(&r), SUCCEED);
    // A product over no dimensions is 1, so a scalar is a single value and must not be treated as
    // empty.
    EXPECT_EQ(r.nvals, 1);
    EXPECT_NE(r.data, nullptr);
    EXPECT_EQ(free_sds(&r), SUCCEED);
}

TEST_F(Records, NameOfExactly255CharactersIsStoredWhole)
{
    sds_record r = garbage_record();
    ASSERT_EQ(init_sds_byname(sd_, name255.c_str(), &r), SUCCEED);
    // 255 characters and the NUL fill the 256-byte name field exactly. One more character would
    // have to be cut, which the next test covers.
    EXPECT_EQ(std::string(r.name), name255);
    EXPECT_EQ(r.rank, 1);
    EXPECT_EQ(free_sds(&r), SUCCEED);
}

TEST_F(Records, LongerNameIsShortenedAndSelectsNothing)
{
    // The first 255 characters name a real dataset: the shortened copy must
    // not select it.
    struct guarded {
        sds_record r;
        unsigned char canary[64];
    } g;
    std::memset(&g, garbage, sizeof g);
    const std::string name = name255 + "tail_of_a_much_longer_name";
    faults::scope f;
    EXPECT_EQ(init_sds_byname(sd_, name.c_str(), &g.r), FAIL);
    EXPECT_EQ(g.r.sds_id, FAIL);
    EXPECT_EQ(std::string(g.r.name), name255);
    EXPECT_EQ(g.r.data, nullptr);
    EXPECT_EQ(g.r.atts, nullptr);
    // Rank still holds the fill pattern, so the function gave up before asking HDF4 for the shape.
    EXPECT_EQ(g.r.rank, garbage_int32());
    for (unsigned char c : g.canary)
        ASSERT_EQ(c, garbage);
    // No selection is even tried: the name is refused on its length. Looking up the shortened copy
    // would have opened the real 255-character dataset.
    EXPECT_EQ(faults::calls("SDselect"), 0);
    // A record that holds no access can still be passed to the other functions. They answer FAIL
    // and don't act on its garbage fields.
    EXPECT_EQ(readall_sds(&g.r), FAIL);
    EXPECT_EQ(free_sds(&g.r), FAIL);
}

TEST_F(Records, NameNotInTheFile)
{
    sds_record r = garbage_record();
    EXPECT_EQ(init_sds_byname(sd_, "no_such_dataset", &r), FAIL);
    EXPECT_EQ(r.sds_id, FAIL);
    EXPECT_STREQ(r.name, "no_such_dataset");
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.atts, nullptr);
    // The other fields keep what the storage held.
    EXPECT_EQ(r.rank, garbage_int32());
    EXPECT_EQ(r.number_type, garbage_int32());
    EXPECT_EQ(r.natts, garbage_int32());
    EXPECT_EQ(r.dims[0], garbage_int32());

    // Opened after the failed lookup, so the count shows that readall_sds stops at the FAIL
    // identifier without calling SDreaddata.
    faults::scope f;
    EXPECT_EQ(readall_sds(&r), FAIL);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.nvals, garbage_int32());
    EXPECT_EQ(faults::calls("SDreaddata"), 0);
    EXPECT_EQ(free_sds(&r), FAIL);
    EXPECT_EQ(free_sds(&r), FAIL);
}

TEST_F(Records, ReleasedTwiceAndFilledAgain)
{
    sds_record r = garbage_record();
    ASSERT_EQ(init_sds_byname(sd_, "cube", &r), SUCCEED);
    EXPECT_EQ(init_attlist(&r), SUCCEED);
    EXPECT_EQ(readall_sds(&r), SUCCEED);
    EXPECT_EQ(free_sds(&r), SUCCEED);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.atts, nullptr);
    // The 24 values of "cube" (2 x 3 x 4) are still counted after the release, although the buffer
    // is gone.
    EXPECT_EQ(r.nvals, 24);

    faults::scope f;
    EXPECT_EQ(free_sds(&r), FAIL);
    // The second release still calls SDendaccess, now with the FAIL identifier left by the first
    // one, and returns FAIL. data and atts are already null by then.
    EXPECT_EQ(faults::calls("SDendaccess"), 1);

    // The released record is filled again without a new garbage fill, so rank and nvals must be
    // replaced with those of "sst" and not keep what "cube" left.
    ASSERT_EQ(init_sds_byname(sd_, sst_name, &r), SUCCEED);
    EXPECT_EQ(r.rank, 2);
    EXPECT_EQ(readall_sds(&r), SUCCEED);
    EXPECT_EQ(r.nvals, 180 * 360);
    EXPECT_EQ(free_sds(&r), SUCCEED);
}

TEST_F(Records, SizesFrom2GiBUpAreRefused)
{
    // 65536 x 65536 is 0 in 32-bit arithmetic; 65536 x 32768 is 2^31 bytes.
    for (const char *name : {"huge", "two_gib"}) {
        SCOPED_TRACE(name);
        sds_record r = garbage_record();
        ASSERT_EQ(init_sds_byname(sd_, name, &r), SUCCEED);
        const int32 untouched = r.nvals;
        faults::scope f;
        EXPECT_EQ(readall_sds(&r), FAIL);
        EXPECT_EQ(r.data, nullptr);
        // A size that is refused leaves nvals alone. This differs from a failed allocation, where
        // nvals has already been set.
        EXPECT_EQ(r.nvals, untouched);
        EXPECT_EQ(faults::calls("SDreaddata"), 0);
        // Refusing the size doesn't end the access, so the caller still has one to release.
        EXPECT_EQ(free_sds(&r), SUCCEED);
    }
}

TEST_F(Records, FailedAllocationReadsNothing)
{
    // One GiB is within the bound; a child whose address space cannot grow
    // that far sees the allocations fail.
    support::child_result c = support::run_in_child([&] {
        sds_record r = garbage_record();
        // Exit code 2 reaches the parent as c.status, which keeps a failed setup apart from a
        // wrong result in the printed text.
        if (init_sds_byname(sd_, "one_gib", &r) != SUCCEED)
            std::_Exit(2);
        // The first number in statm is the process's whole address space in pages. The limit is
        // that size plus 256 MiB (256 << 20 bytes), which leaves room for ordinary work but not
        // for a 1 GiB buffer.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
        setrlimit(RLIMIT_AS, &lim);
        faults::reset();
        const int32 status = readall_sds(&r);
        std::printf("%d %d %d %d\n", status, r.data == nullptr, r.nvals, faults::calls("SDreaddata"));
        // Two values of a forced 2^29-byte element: one GiB for an attribute.
        att_record a;
        faults::arm("DFKNTsize", 1, 1L << 29);
        const int32 att_status = load_att_byname(sd_, "history", &a);
        std::printf("%d %d %d\n", att_status, a.data == nullptr, faults::calls("SDreadattr"));
        // _Exit doesn't flush stdio, so without this call the printed results could stay in the
        // buffer and never reach the parent. _Exit also skips static destructors and exit handlers
        // that belong to the parent's test run.
        std::fflush(stdout);
        std::_Exit(0);
    });
    ASSERT_TRUE(c.exited);
    ASSERT_EQ(c.status, 0);
    // The first line shows FAIL, a null buffer, nvals already set to 32768 x 32768 = 1073741824,
    // and no read attempted.
    EXPECT_EQ(c.streams.out, "-1 1 1073741824 0\n-1 1 0\n");
}

TEST_F(Records, GetinfoFailingOnAValidAccessKeepsTheAccess)
{
    faults::scope f;
    faults::arm("SDgetinfo");
    sds_record r = garbage_record();
    EXPECT_EQ(init_sds_byname(sd_, "cube", &r), FAIL);
    // The dataset was selected before SDgetinfo failed, so the record still owns an access. A
    // caller must release it even though init_sds_byname returned FAIL.
    EXPECT_NE(r.sds_id, FAIL);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.atts, nullptr);
    EXPECT_EQ(free_sds(&r), SUCCEED);
    EXPECT_EQ(faults::calls("SDendaccess"), 1);
}

TEST_F(Records, FailedReadKeepsTheBuffer)
{
    sds_record r = garbage_record();
    ASSERT_EQ(init_sds_byname(sd_, "cube", &r), SUCCEED);
    faults::scope f;
    faults::arm("SDreaddata");
    EXPECT_EQ(readall_sds(&r), FAIL);
    // The buffer is allocated and nvals set before the read, and a failed read takes neither back.
    // A non-null data is therefore no proof that its contents were read; the status has to be
    // checked.
    EXPECT_NE(r.data, nullptr);
    EXPECT_EQ(r.nvals, 24);
    // The sanitizer run sees a leak if free_sds does not release it.
    EXPECT_EQ(free_sds(&r), SUCCEED);
    EXPECT_EQ(r.data, nullptr);
}

// Each case starts from a correctly filled "cube" and spoils one field, so a refusal can only come
// from that field. All of them must be caught before any allocation or read.
TEST_F(Records, UnusableRecordFieldsAreRefused)
{
    struct bad_case {
        const char *label;
        std::function<void(sds_record &)> spoil;
    };
    const bad_case cases[] = {
        {"unknown number type", [](sds_record &r) { r.number_type = 99; }},
        {"64-bit type HDF4 cannot size", [](sds_record &r) { r.number_type = DFNT_INT64; }},
        {"rank beyond the dimension slots", [](sds_record &r) { r.rank = H4_MAX_VAR_DIMS + 1; }},
        {"negative dimension", [](sds_record &r) { r.dims[1] = -3; }},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.label);
        sds_record r = garbage_record();
        ASSERT_EQ(init_sds_byname(sd_, "cube", &r), SUCCEED);
        c.spoil(r);
        faults::scope f;
        EXPECT_EQ(readall_sds(&r), FAIL);
        EXPECT_EQ(r.data, nullptr);
        EXPECT_EQ(faults::calls("SDreaddata"), 0);
        // The spoiled field plays no part in the release: the access identifier is still valid, so
        // ending it succeeds.
        EXPECT_EQ(free_sds(&r), SUCCEED);
    }
}

// ---- Attribute records ---------------------------------------------------

void expect_att_matches(const att_record &got, int32 obj, int32 index)
{
    raw_att want = att_of(obj, index);
    ASSERT_EQ(want.status, SUCCEED);
    EXPECT_EQ(got.obj_id, obj);
    EXPECT_EQ(got.index, index);
    EXPECT_STREQ(got.name, want.name);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.number_type, want.number_type);
    // Must stop the helper, because the next line reads through the pointer.
    ASSERT_NE(got.data, nullptr);
    EXPECT_EQ(bytes_at(got.data, want.bytes.size()), want.bytes);
}

TEST_F(Records, AttributeListMatchesHdf4)
{
    for (const char *name : {"sst", "cube"}) {
        SCOPED_TRACE(name);
        sds_record r = garbage_record();
        ASSERT_EQ(init_sds_byname(sd_, name, &r), SUCCEED);
        ASSERT_EQ(r.natts, 3);
        EXPECT_EQ(init_attlist(&r), SUCCEED);
        ASSERT_NE(r.atts, nullptr);
        raw_sds raw(sd_, name);
        for (int32 i = 0; i < r.natts; ++i) {
            SCOPED_TRACE(r.atts[i].name);
            // Owner identifiers differ between accesses; check the record
            // against its own owner, then the contents against the raw read.
            EXPECT_EQ(r.atts[i].obj_id, r.sds_id);
            // A plain copy that shares the data pointer with the entry in the list. It must not be
            // freed, since free_sds releases that buffer through r.
            att_record copy = r.atts[i];
            copy.obj_id = raw.id;
            expect_att_matches(copy, raw.id, i);
        }
        EXPECT_EQ(free_sds(&r), SUCCEED);
        EXPECT_EQ(r.atts, nullptr);
    }
}

TEST_F(Records, CountAndNumberTypeLandInTheirOwnFields)
{
    sds_record r = garbage_record();
    ASSERT_EQ(init_sds_byname(sd_, sst_name, &r), SUCCEED);
    att_record a;
    std::memset(&a, garbage, sizeof a);
    EXPECT_EQ(load_att_byname(r.sds_id, "valid_range", &a), SUCCEED);
    // The expected values differ from one another, so a swap of count and number type in the
    // record or in the SDattrinfo call can't pass unnoticed.
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.number_type, DFNT_INT16);
    EXPECT_EQ(a.index, 1);
    // load_att and load_att_byname hand the buffer to the caller, who frees it. Only attributes
    // loaded by init_attlist are released by free_sds.
    std::free(a.data);
    EXPECT_EQ(free_sds(&r), SUCCEED);
}

TEST_F(Records, LoadAttributesOfTheFileAndOfADataset)
{
    att_record a;
    std::memset(&a, garbage, sizeof a);
    // The owner may be the file itself: its SD identifier is passed in the same place as a
    // dataset's identifier.
    EXPECT_EQ(load_att(sd_, 0, &a), SUCCEED);
    expect_att_matches(a, sd_, 0);
    std::free(a.data);

    // Filled with garbage again before each load, so values left by the previous one can't make a
    // check pass.
    std::memset(&a, garbage, sizeof a);
    EXPECT_EQ(load_att_byname(sd_, "history", &a), SUCCEED);
    expect_att_matches(a, sd_, SDfindattr(sd_, "history"));
    std::free(a.data);

    raw_sds raw(sd_, "cube");
    for (const char *name : {"first", "second", "third"}) {
        SCOPED_TRACE(name);
        std::memset(&a, garbage, sizeof a);
        EXPECT_EQ(load_att_byname(raw.id, name, &a), SUCCEED);
        expect_att_matches(a, raw.id, SDfindattr(raw.id, name));
        std::free(a.data);
    }
}

TEST_F(Records, AttributeNameNotFound)
{
    att_record a;
    std::memset(&a, garbage, sizeof a);
    EXPECT_EQ(load_att_byname(sd_, "no_such_attribute", &a), FAIL);
    // A failed lookup still leaves a defined record: the owner is stored, index is FAIL, and data
    // is null, so there is nothing to free.
    EXPECT_EQ(a.index, FAIL);
    EXPECT_EQ(a.obj_id, sd_);
    EXPECT_EQ(a.data, nullptr);
}

TEST_F(Records, DatasetWithoutAttributes)
{
    sds_record r = garbage_record();
    ASSERT_EQ(init_sds_byname(sd_, "bare", &r), SUCCEED);
    ASSERT_EQ(r.natts, 0);
    // Having no attributes counts as FAIL, not as an empty list. Callers who want to tell this
    // from a real error look at natts first, as expect_dataset_as_truth does.
    EXPECT_EQ(init_attlist(&r), FAIL);
    EXPECT_EQ(r.atts, nullptr);
    EXPECT_EQ(free_sds(&r), SUCCEED);
}

TEST_F(Records, FailingAttributesInTheList)
{
    // The fixture's "cube" has three attributes; only the last one's status
    // is the result, and each failing entry stays as load_att leaves it.
    struct fail_case {
        const char *function;
        // Counted from 1, as faults::arm takes it, while failing_entry is an index from 0. Call 2
        // therefore belongs to entry 1.
        int nth;
        int32 result;
        int failing_entry;
        // The buffer is allocated between SDattrinfo and SDreadattr. A failing read leaves one
        // behind, while a failing SDattrinfo comes too early for that.
        bool failing_keeps_buffer;
    };
    const fail_case cases[] = {
        {"SDreadattr", 2, SUCCEED, 1, true},
        {"SDattrinfo", 2, SUCCEED, 1, false},
        {"SDreadattr", 3, FAIL, 2, true},
        {"SDattrinfo", 3, FAIL, 2, false},
        {"SDattrinfo", 1, SUCCEED, 0, false},
    };
    raw_sds raw(sd_, "cube");
    for (const fail_case &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " call " + std::to_string(c.nth));
        sds_record r = garbage_record();
        ASSERT_EQ(init_sds_byname(sd_, "cube", &r), SUCCEED);
        {
            // The block ends the fault before expect_att_matches runs, because that helper makes
            // the same HDF4 calls for its reference read.
            faults::scope f;
            faults::arm(c.function, c.nth);
            EXPECT_EQ(init_attlist(&r), c.result);
            // All three attributes are looked up whichever one fails, so a failing entry doesn't
            // end the loop.
            EXPECT_EQ(faults::calls("SDattrinfo"), 3);
        }
        ASSERT_NE(r.atts, nullptr);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            // Index and owner are set even in the failing entry, so a caller can tell which
            // attribute it was.
            EXPECT_EQ(r.atts[i].index, i);
            EXPECT_EQ(r.atts[i].obj_id, r.sds_id);
            if (i != c.failing_entry) {
                // Shares its buffer with the list, so only the free_sds at the end of the loop
                // releases it.
                att_record copy = r.atts[i];
                copy.obj_id = raw.id;
                expect_att_matches(copy, raw.id, i);
            } else {
                EXPECT_EQ(r.atts[i].data != nullptr, c.failing_keeps_buffer);
            }
        }
        // The sanitizer run sees a leak if a kept buffer is not released.
        EXPECT_EQ(free_sds(&r), SUCCEED);
    }
}

// SDattrinfo forced to succeed leaves the record's count and type as the
// storage held them: the way to reach counts and types HDF4 never reports.
struct forced_att_case {
    const char *label;
    int32 count;
    int32 number_type;
    long element_size; // 0: HDF4's own
    int32 result;
};

TEST_F(Records, AttributeSizesHdf4CannotProduce)
{
    // A count of 0 or less succeeds with no buffer. The refused sizes reach 2^31 bytes or more: 2
    // x 2^30 is 2^31, 2^28 x 8 is 2^31, and 2147483647 x 2 is 4294967294, which would wrap to -2
    // in 32-bit arithmetic.
    const forced_att_case cases[] = {
        {"count 0", 0, DFNT_INT16, 0, SUCCEED},
        {"negative count", -4, DFNT_INT16, 0, SUCCEED},
        {"unknown number type", 3, 99, 0, FAIL},
        {"64-bit type HDF4 cannot size", 3, DFNT_UINT64, 0, FAIL},
        {"2^31 bytes", 2, DFNT_INT16, 1L << 30, FAIL},
        {"largest count of 2-byte values", INT32_MAX, DFNT_INT16, 0, FAIL},
        {"2^31 values of 8 bytes", 1 << 28, DFNT_FLOAT64, 0, FAIL},
    };
    for (const forced_att_case &c : cases) {
        SCOPED_TRACE(c.label);
        att_record a;
        std::memset(&a, garbage, sizeof a);
        a.count = c.count;
        a.number_type = c.number_type;
        faults::scope f;
        faults::arm("SDattrinfo", 1, SUCCEED);
        if (c.element_size != 0)
            faults::arm("DFKNTsize", 1, c.element_size);
        EXPECT_EQ(load_att(sd_, 0, &a), c.result);
        // No buffer is left in any of the cases, whether they succeed or fail, so the loop has
        // nothing to free.
        EXPECT_EQ(a.data, nullptr);
        EXPECT_EQ(faults::calls("SDreadattr"), 0);
    }
}

// The record functions report only through their return values; writing to the screen is left to
// the printers. The calls cover success, a second release, unknown names, an index out of range
// and an invalid owner.
TEST_F(Records, RecordFunctionsPrintNothing)
{
    support::output o = support::capture([&] {
        sds_record r = garbage_record();
        init_sds_byname(sd_, "cube", &r);
        init_attlist(&r);
        readall_sds(&r);
        free_sds(&r);
        free_sds(&r);
        init_sds_byname(sd_, "absent", &r);
        readall_sds(&r);
        free_sds(&r);
        att_record a;
        load_att_byname(sd_, "absent", &a);
        load_att(sd_, 99, &a);
        load_att(-1, 0, &a);
    });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
}

// ---- Printers --------------------------------------------------------------

sds_record sds_for_print(int32 id, const char *name, int32 type, std::vector<int32> dims)
{
    sds_record r = garbage_record();
    r.sds_id = id;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.number_type = type;
    r.rank = static_cast<int32>(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i)
        r.dims[i] = dims[i];
    r.data = nullptr;
    r.atts = nullptr;
    return r;
}

TEST(PrintSdsInfo, Lines)
{
    const std::string name22 = "exactly_twenty_two_chr";
    const std::string name30 = "a_dataset_name_of_thirty_chars";
    struct print_case {
        const char *label;
        sds_record record;
        std::string line;
    };
    sds_record negative_rank = sds_for_print(5, "neg", DFNT_INT8, {});
    // Set by hand because sds_for_print takes the rank from the size of a vector, which can't be
    // negative.
    negative_rank.rank = -2;
    // A line is four blanks, the name padded to 22 columns, the type name right-aligned in 10, and
    // the dimensions. Longer names are printed whole and push the rest to the right. A record
    // whose sds_id is FAIL ends after the padded name, and a rank of 0 or below ends the line
    // after the opening bracket.
    const print_case cases[] = {
        {"float32 180 by 360", sds_for_print(7, "sst", DFNT_FLOAT32, {180, 360}),
         "    sst" + blanks(19) + "   float32 [180,360]\n"},
        {"not selected", sds_for_print(FAIL, "missing", DFNT_FLOAT32, {3}), "    missing" + blanks(15) + "\n"},
        {"name of 22", sds_for_print(1, name22.c_str(), DFNT_UINT8, {9}), "    " + name22 + "     uint8 [9]\n"},
        {"name longer than 22", sds_for_print(1, name30.c_str(), DFNT_INT16, {7}),
         "    " + name30 + "     int16 [7]\n"},
        {"rank 0", sds_for_print(1, "scalar", DFNT_INT32, {}), "    scalar" + blanks(16) + "     int32 [\n"},
        {"negative rank", negative_rank, "    neg" + blanks(19) + "      int8 [\n"},
        {"rank 1", sds_for_print(1, "line", DFNT_FLOAT64, {12}), "    line" + blanks(18) + "   float64 [12]\n"},
        {"rank 3", sds_for_print(1, "cube", DFNT_UINT16, {2, 3, 4}), "    cube" + blanks(18) + "    uint16 [2,3,4]\n"},
        {"code without a name", sds_for_print(1, "t10", 10, {5}), "    t10" + blanks(19) + "   unknown [5]\n"},
        {"code above 27", sds_for_print(1, "t99", 99, {5}), "    t99" + blanks(19) + "   unknown [5]\n"},
        {"negative code", sds_for_print(1, "tneg", -1, {5}), "    tneg" + blanks(18) + "   unknown [5]\n"},
        {"flagged code", sds_for_print(1, "tnat", 0x1005, {5}), "    tnat" + blanks(18) + "   unknown [5]\n"},
        {"empty name", sds_for_print(1, "", DFNT_CHAR8, {1}), "    " + blanks(22) + "     char8 [1]\n"},
    };
    for (const print_case &c : cases) {
        SCOPED_TRACE(c.label);
        support::output o = support::capture([&] { print_sds_info(c.record); });
        EXPECT_EQ(o.out, c.line);
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(Records, PrintsARecordFilledFromAFile)
{
    sds_record r = garbage_record();
    ASSERT_EQ(init_sds_byname(sd_, sst_name, &r), SUCCEED);
    support::output o = support::capture([&] { print_sds_info(r); });
    EXPECT_EQ(o.out, "    sst" + blanks(19) + "   float32 [180,360]\n");
    EXPECT_EQ(free_sds(&r), SUCCEED);
}

TEST_F(Records, DatasetListPrintsOneLinePerName)
{
    struct list_case {
        const char *label;
        std::vector<const char *> names;
        std::string out;
        int ended;
    };
    // Has to outlive cases, which stores only the pointer from c_str().
    const std::string long_name = name255 + "_and_more";
    const list_case cases[] = {
        {"empty list", {}, "", 0},
        {"second name not in the file",
         {sst_name, "absent", "cube"},
         "    sst" + blanks(19) + "   float32 [180,360]\n" + "    absent" + blanks(16) + "\n" +
             "    cube" + blanks(18) + "     int16 [2,3,4]\n",
         2},
        {"name longer than 255", {long_name.c_str(), "bare"},
         "    " + name255 + "\n" + "    bare" + blanks(18) + "     uint8 [5]\n", 1},
        {"rank 0 and zero records", {"scalar", "pending"},
         "    scalar" + blanks(16) + "     int32 [\n" + "    pending" + blanks(15) + "     int16 [0,4]\n", 2},
    };
    for (const list_case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<const char *> names = c.names;
        // The list carries no length, so the null entry marks its end. The cases leave it out so
        // that names.size() is the expected result.
        names.push_back(nullptr);
        // Made anew for each case, so the count of ended accesses starts from zero every time.
        faults::scope f;
        int32 n = -1;
        support::output o = support::capture([&] { n = init_sdslist(sd_, names.data()); });
        // The result is the number of names given, including those that select nothing. It is not
        // the number of datasets found.
        EXPECT_EQ(n, static_cast<int32>(c.names.size()));
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        // Every access it selected is ended; a name not found selects none.
        EXPECT_EQ(faults::calls("SDendaccess"), c.ended);
    }
    // A null list is treated like an empty one.
    EXPECT_EQ(init_sdslist(sd_, nullptr), 0);
}

TEST_F(Records, DatasetListLinesMatchPrintSdsInfo)
{
    const char *names[] = {"cube", "bare", "absent", sst_name, nullptr};
    std::string want;
    for (int i = 0; names[i] != nullptr; ++i) {
        sds_record r = garbage_record();
        // The result is ignored on purpose: "absent" fails here, and its record must still print
        // as a line holding only the name.
        init_sds_byname(sd_, names[i], &r);
        want += support::capture([&] { print_sds_info(r); }).out;
        free_sds(&r);
    }
    support::output o = support::capture([&] { EXPECT_EQ(init_sdslist(sd_, names), 4); });
    EXPECT_EQ(o.out, want);
}

struct att_print_case {
    const char *label;
    const char *name;
    int32 type;
    int32 count;
    std::vector<unsigned char> data; // empty: data is null
    std::string out;
    std::string err;
};

using support::bytes_of;

// Takes exactly the characters of s and adds no closing NUL, so cases can test text that only its
// count brings to an end.
std::vector<unsigned char> text_bytes(const std::string &s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// The record's data points into storage, which belongs to the caller. The vector must outlive the
// record and stay unchanged, and the pointer must not be passed to free.
att_record att_for_print(const att_print_case &c, std::vector<unsigned char> &storage)
{
    att_record a;
    std::memset(&a, garbage, sizeof a);
    a.obj_id = 1;
    a.index = 0;
    std::snprintf(a.name, sizeof a.name, "%s", c.name);
    a.count = c.count;
    a.number_type = c.type;
    storage = c.data;
    a.data = storage.empty() ? nullptr : storage.data();
    return a;
}

// Expected on stderr once for each value that is formatted. Printing two values of type 99 gives
// it twice, and printing only the type and count doesn't give it at all.
const std::string unknown99 = "Unknown type code: 99\n";

TEST(PrintAttInfo, Lines)
{
    const std::string name30 = "an_attribute_name_of_30_chars_";
    // The value itself is shown only for a count of 1; other counts end after the bracketed
    // number. A record with null data prints nothing, not even its name.
    const att_print_case cases[] = {
        {"no data", "valid_range", DFNT_INT16, 2, {}, "", ""},
        {"count 2", "valid_range", DFNT_INT16, 2, bytes_of<int16_t>({-5, 250}),
         blanks(8) + "valid_range" + blanks(11) + "  " + "     int16 [2]\n", ""},
        {"count 1", "scale_factor", DFNT_FLOAT64, 1, bytes_of<double>({0.01}),
         blanks(8) + "scale_factor" + blanks(10) + "  " + "   float64 [1] = 0.010000\n", ""},
        {"char count 1", "flag", DFNT_CHAR8, 1, text_bytes("x"),
         blanks(8) + "flag" + blanks(18) + "  " + "     char8 [1] = x\n", ""},
        {"char count 7", "units", DFNT_CHAR8, 7, text_bytes("mg m^-3"),
         blanks(8) + "units" + blanks(17) + "  " + "     char8 [7]\n", ""},
        {"count 0 with data", "none", DFNT_INT32, 0, bytes_of<int32_t>({1}),
         blanks(8) + "none" + blanks(18) + "  " + "     int32 [0]\n", ""},
        {"unknown type count 1", "odd", 99, 1, bytes_of<int32_t>({1}),
         blanks(8) + "odd" + blanks(19) + "  " + "   unknown [1] = \n", unknown99},
        {"code without a name", "odd", 10, 2, bytes_of<int32_t>({1, 2}),
         blanks(8) + "odd" + blanks(19) + "  " + "   unknown [2]\n", ""},
        {"long name", name30.c_str(), DFNT_UINT8, 1, {200},
         blanks(8) + name30 + "  " + "     uint8 [1] = 200\n", ""},
    };
    for (const att_print_case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<unsigned char> storage;
        att_record a = att_for_print(c, storage);
        support::output o = support::capture([&] { print_att_info(a); });
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

TEST(PrintAttVals, Lines)
{
    // Text stops at the count or at the first NUL, whichever comes first: "abcdef" with count 3
    // prints "abc", and "ab\0cd" with count 5 prints "ab". Other types print one value bare and
    // several in brackets. DFNT_UCHAR8 counts as numbers, so 65 prints as 65 and not as a letter.
    const att_print_case cases[] = {
        {"int16 pair", "valid_range", DFNT_INT16, 2, bytes_of<int16_t>({-5, 250}),
         "valid_range" + blanks(11) + " = [-5, 250]\n", ""},
        {"char text", "units", DFNT_CHAR8, 7, text_bytes("mg m^-3"), "units" + blanks(17) + " = \"mg m^-3\"\n", ""},
        {"char without NUL stops at count", "t", DFNT_CHAR8, 3, text_bytes("abcdef"),
         "t" + blanks(21) + " = \"abc\"\n", ""},
        {"char with NUL stops at the NUL", "t", DFNT_CHAR8, 5, text_bytes(std::string("ab\0cd", 5)),
         "t" + blanks(21) + " = \"ab\"\n", ""},
        {"char ending in NUL", "agency", DFNT_CHAR8, 5, text_bytes(std::string("NASA\0", 5)),
         "agency" + blanks(16) + " = \"NASA\"\n", ""},
        {"char count 1", "c", DFNT_CHAR8, 1, text_bytes("z"), "c" + blanks(21) + " = \"z\"\n", ""},
        {"char count 0", "c", DFNT_CHAR8, 0, text_bytes("z"), "c" + blanks(21) + " = \"\"\n", ""},
        {"char negative count", "c", DFNT_CHAR8, -1, text_bytes("z"), "c" + blanks(21) + " = \"\"\n", ""},
        {"uchar8 as numbers", "bytes", DFNT_UCHAR8, 3, {1, 2, 255}, "bytes" + blanks(17) + " = [1, 2, 255]\n", ""},
        {"uchar8 count 1", "b", DFNT_UCHAR8, 1, {65}, "b" + blanks(21) + " = 65\n", ""},
        {"float32 count 1", "f", DFNT_FLOAT32, 1, bytes_of<float>({1.5f}), "f" + blanks(21) + " = 1.500000\n", ""},
        {"count 0 with data", "n", DFNT_INT32, 0, bytes_of<int32_t>({1}), "n" + blanks(21) + " = [\n", ""},
        {"negative count with data", "n", DFNT_INT32, -2, bytes_of<int32_t>({1}), "n" + blanks(21) + " = [\n", ""},
        {"no data", "valid_range", DFNT_INT16, 2, {}, "valid_range" + blanks(11) + " = ", ""},
        {"no char data", "units", DFNT_CHAR8, 3, {}, "units" + blanks(17) + " = ", ""},
        {"unknown type, two values", "odd", 99, 2, bytes_of<int32_t>({1, 2}), "odd" + blanks(19) + " = [, ]\n",
         unknown99 + unknown99},
        {"unknown type, one value", "odd", 99, 1, bytes_of<int32_t>({1}), "odd" + blanks(19) + " = \n", unknown99},
        {"name longer than 22", "a_rather_long_attribute_name", DFNT_INT8, 2, {0xff, 1},
         "a_rather_long_attribute_name = [-1, 1]\n", ""},
    };
    for (const att_print_case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<unsigned char> storage;
        att_record a = att_for_print(c, storage);
        support::output o = support::capture([&] { print_att_vals(a); });
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

TEST(PrintAttVals, OpenLineContinuesWithTheNextPrint)
{
    att_print_case none{"", "first", DFNT_INT16, 1, {}, "", ""};
    att_print_case one{"", "second", DFNT_INT16, 1, bytes_of<int16_t>({3}), "", ""};
    std::vector<unsigned char> s1, s2;
    att_record a = att_for_print(none, s1);
    att_record b = att_for_print(one, s2);
    support::output o = support::capture([&] {
        print_att_vals(a);
        print_att_vals(b);
    });
    // A record with null data stops after the equals sign and writes no newline, so whatever is
    // printed next lands on the same line.
    EXPECT_EQ(o.out, "first" + blanks(17) + " = second" + blanks(16) + " = 3\n");
}

// Brackets, commas and the newline still appear when a value has no text; just the values are left
// out, and nothing goes to stderr.
TEST(Printers, ValueTextThatCouldNotBeAllocatedPrintsEmpty)
{
    std::vector<unsigned char> s1, s2;
    att_record one = att_for_print({"", "one", DFNT_INT16, 1, bytes_of<int16_t>({3}), "", ""}, s1);
    att_record two = att_for_print({"", "two", DFNT_INT16, 2, bytes_of<int16_t>({3, 4}), "", ""}, s2);
    support::output o;
    {
        // Lives only in this block, so the flag is cleared again before the expectations run.
        value_text_failure fail;
        o = support::capture([&] {
            print_att_info(one);
            print_att_vals(one);
            print_att_vals(two);
        });
    }
    EXPECT_EQ(o.out, blanks(8) + "one" + blanks(19) + "  " + "     int16 [1] = \n" + "one" + blanks(19) + " = \n" +
                         "two" + blanks(19) + " = [, ]\n");
    EXPECT_EQ(o.err, "");
}

// ---- Real files ------------------------------------------------------------

// The truth texts are the raw bytes read as Latin-1, one character per
// byte; JSON carries them as UTF-8.
std::string latin1_of(const std::string &utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Two-byte UTF-8 carries five bits in the first byte and six in the second. The degree
            // sign is C2 B0: (C2 & 1F) << 6 gives 80, and B0 & 3F adds 30, which makes B0 again.
            // This holds only up to U+00FF, as longer sequences would be decoded wrongly.
            const auto next = static_cast<unsigned char>(utf8[++i]);
            out += static_cast<char>(((c & 0x1f) << 6) | (next & 0x3f));
        }
    }
    return out;
}

// Converts element i to double, which holds every value of the types listed here exactly, so the
// results can be compared without a tolerance.
double element_value(const void *data, int64_t i, int32 type)
{
    const auto *p = static_cast<const unsigned char *>(data);
    auto get = [&](auto v) {
        // Copying the bytes avoids a cast to a typed pointer, so nothing depends on the buffer's
        // alignment. The argument v serves only to name the type.
        std::memcpy(&v, p + i * static_cast<int64_t>(sizeof v), sizeof v);
        return static_cast<double>(v);
    };
    switch (type) {
    case DFNT_CHAR8:
    case DFNT_INT8:
        return get(int8_t{});
    case DFNT_UCHAR8:
    case DFNT_UINT8:
        return get(uint8_t{});
    case DFNT_INT16:
        return get(int16_t{});
    case DFNT_UINT16:
        return get(uint16_t{});
    case DFNT_INT32:
        return get(int32_t{});
    case DFNT_UINT32:
        return get(uint32_t{});
    case DFNT_FLOAT32:
        return get(float{});
    case DFNT_FLOAT64:
        return get(double{});
    default:
        // An unlisted type is recorded as a failure, so the 0 returned after it can't pass as a
        // value that was really read.
        ADD_FAILURE() << "number type " << type << " in a sample file";
        return 0;
    }
}

void expect_value(double got, const json &want, const std::string &where)
{
    // JSON has no numbers for NaN and the infinities, so the truth carries them as strings. NaN
    // needs isnan because it is not equal even to itself; of the rest, a leading minus sign means
    // negative infinity.
    if (want.is_string()) {
        const std::string s = want.get<std::string>();
        if (s == "nan")
            EXPECT_TRUE(std::isnan(got)) << where;
        else
            EXPECT_EQ(got, s[0] == '-' ? -INFINITY : INFINITY) << where;
    } else {
        EXPECT_EQ(got, want.get<double>()) << where;
    }
}

void expect_att_as_truth(const att_record &a, const json &t)
{
    SCOPED_TRACE(t["name"].get<std::string>());
    EXPECT_EQ(std::string(a.name), t["name"].get<std::string>());
    EXPECT_EQ(a.index, t["index"].get<int32>());
    EXPECT_EQ(a.count, t["count"].get<int32>());
    EXPECT_EQ(a.number_type, t["type_code"].get<int32>());
    ASSERT_NE(a.data, nullptr);
    if (a.number_type == DFNT_CHAR8) {
        const std::string text(static_cast<const char *>(a.data), static_cast<std::size_t>(a.count));
        // Truth entries come in two forms: the whole text, or a hash with the beginning and end of
        // the text. The hash decides whether long text is right, and the two excerpts help to see
        // where it differs.
        if (t.contains("value")) {
            EXPECT_EQ(text, latin1_of(t["value"].get<std::string>()));
        } else {
            EXPECT_EQ(support::sha256_hex(a.data, text.size()), t["sha256"].get<std::string>());
            EXPECT_EQ(text.substr(0, 200), latin1_of(t["value_head"].get<std::string>()));
            const std::string tail = latin1_of(t["value_tail"].get<std::string>());
            // Drops trailing NULs before the tail is compared, so "abc\0\0" becomes "abc". For
            // text made only of NULs the search gives npos, and adding 1 turns that into 0, an
            // empty string.
            const std::string trimmed = text.substr(0, text.find_last_not_of('\0') + 1);
            EXPECT_EQ(trimmed.substr(trimmed.size() - tail.size()), tail);
        }
        return;
    }
    // The truth may list just the first values of a long attribute, so the loop runs over what is
    // listed. The full count was compared above.
    const json &values = t.contains("value") ? t["value"] : t["value_head"];
    for (std::size_t i = 0; i < values.size(); ++i)
        expect_value(element_value(a.data, static_cast<int64_t>(i), a.number_type), values[i],
                     "value " + std::to_string(i));
}

// Element offset, in C order, of the hyperslab's k-th value.
int64_t slab_offset(const sds_record &r, const json &start, const json &count, int64_t k)
{
    int64_t offset = 0;
    int64_t stride = 1;
    // Splits k into one index per dimension, last dimension first. With dims {2,3,4}, start
    // {0,1,1}, count {2,2,2} and k = 5, the steps add 2 x 1, 1 x 4 and 1 x 12, giving 18, which is
    // element [1][1][2]. Each count must be above 0, since it is a divisor.
    for (int32 d = r.rank - 1; d >= 0; --d) {
        const int64_t n = count[d].get<int64_t>();
        offset += (start[d].get<int64_t>() + k % n) * stride;
        k /= n;
        stride *= r.dims[d];
    }
    return offset;
}

// Runs a dataset through the whole life of a record: filled by name, attributes loaded, data read,
// everything compared with the truth, then released.
void expect_dataset_as_truth(int32 sd, const json &t)
{
    const std::string name = t["name"].get<std::string>();
    SCOPED_TRACE(name);
    sds_record r = garbage_record();
    ASSERT_EQ(init_sds_byname(sd, name.c_str(), &r), SUCCEED);
    EXPECT_EQ(r.rank, t["rank"].get<int32>());
    for (int32 i = 0; i < r.rank; ++i)
        EXPECT_EQ(r.dims[i], t["dims"][i].get<int32>()) << "dimension " << i;
    EXPECT_EQ(r.number_type, t["type_code"].get<int32>());
    EXPECT_EQ(r.natts, t["nattrs"].get<int32>());

    // init_attlist returns FAIL when there are no attributes, so it is called only when some are
    // expected.
    if (r.natts > 0) {
        EXPECT_EQ(init_attlist(&r), SUCCEED);
        ASSERT_NE(r.atts, nullptr);
        const json &atts = t["attributes"];
        // Stops here on a different length, because the loop indexes both lists with the same i.
        ASSERT_EQ(atts.size(), static_cast<std::size_t>(r.natts));
        for (int32 i = 0; i < r.natts; ++i) {
            EXPECT_EQ(r.atts[i].obj_id, r.sds_id);
            expect_att_as_truth(r.atts[i], atts[i]);
        }
    }

    EXPECT_EQ(readall_sds(&r), SUCCEED);
    ASSERT_NE(r.data, nullptr);
    const json &data = t["data"];
    const std::size_t bytes = static_cast<std::size_t>(r.nvals) * DFKNTsize(r.number_type);
    // The hash is taken over the values as they lie in memory, so it agrees with the little-endian
    // truth only on a little-endian machine.
    EXPECT_EQ(support::sha256_hex(r.data, bytes), data["sha256_c_order_little_endian"].get<std::string>());
    // The hash has already covered every byte. These two small blocks add a readable check that
    // names the position and value when something is wrong.
    for (const char *slab : {"corner", "middle"}) {
        const json &s = data[slab];
        const json &values = s["values"];
        for (std::size_t k = 0; k < values.size(); ++k)
            expect_value(element_value(r.data, slab_offset(r, s["start"], s["count"], static_cast<int64_t>(k)),
                                       r.number_type),
                         values[k], std::string(slab) + " value " + std::to_string(k));
    }
    EXPECT_EQ(free_sds(&r), SUCCEED);
}

TEST(RealFiles, EveryDatasetAndAttributeReadsAsItsTruth)
{
    SKIP_WITHOUT_SAMPLES();
    int files = 0;
    for (const std::string &path : support::truth_samples()) {
        ++files;
        SCOPED_TRACE(fs::path(path).filename().string());
        const json truth = support::truth_of(path);
        sd_file sd(path, DFACC_READ);
        ASSERT_NE(sd.id, FAIL);

        const json &file_atts = truth["file_attributes"];
        // Every file attribute is loaded twice, by index and by name, and both ways must give the
        // same record. Each load has its own buffer, so each is followed by a free.
        for (std::size_t i = 0; i < file_atts.size(); ++i) {
            att_record a;
            std::memset(&a, garbage, sizeof a);
            EXPECT_EQ(load_att(sd.id, static_cast<int32>(i), &a), SUCCEED);
            EXPECT_EQ(a.obj_id, sd.id);
            expect_att_as_truth(a, file_atts[i]);
            std::free(a.data);

            std::memset(&a, garbage, sizeof a);
            EXPECT_EQ(load_att_byname(sd.id, file_atts[i]["name"].get<std::string>().c_str(), &a), SUCCEED);
            expect_att_as_truth(a, file_atts[i]);
            std::free(a.data);
        }

        // A name lookup reaches the first of several datasets sharing a
        // name, so each name is checked against its first entry.
        std::vector<std::string> seen;
        for (const json &ds : truth["datasets"]) {
            const std::string name = ds["name"].get<std::string>();
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
                continue;
            seen.push_back(name);
            expect_dataset_as_truth(sd.id, ds);
        }
    }
    // Catches a sample list that has shrunk or come back empty; the loop would otherwise pass
    // without having checked anything.
    EXPECT_EQ(files, 11);
}

// ---- crafted claims ---------------------------------------------------------

// A damaged file's dataset of rank 34 fits no record: it is refused with no
// access held, and a list goes on to the next name.
TEST(CraftedFiles, RankBeyondTheRecordIsRefusedWithNoAccessHeld)
{
    support::temp_dir dir;
    std::string path = dir.file("deep.hdf");
    {
        // The block closes the file before add_rank_beyond_max changes it on disk.
        sd_file w(path, DFACC_CREATE);
        int32 dims[1] = {3};
        int32 sds = SDcreate(w.id, "small", DFNT_INT16, 1, dims);
        ASSERT_EQ(SDendaccess(sds), 0);
    }
    ASSERT_TRUE(support::add_rank_beyond_max(path, "deep", 2));
    sd_file f(path, DFACC_READ);
    sds_record r;
    std::memset(&r, 0x5a, sizeof r);
    EXPECT_EQ(init_sds_byname(f.id, "deep", &r), FAIL);
    // Unlike after a failing SDgetinfo, the access is already given back here, so FAIL in sds_id
    // means the caller holds nothing.
    EXPECT_EQ(r.sds_id, FAIL);
    EXPECT_EQ(r.rank, H4_MAX_VAR_DIMS + 2) << "the stored rank tells why";
    EXPECT_EQ(r.number_type, DFNT_INT8);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.atts, nullptr);
    EXPECT_EQ(readall_sds(&r), FAIL);
    EXPECT_EQ(r.data, nullptr);
    // The result isn't checked: with sds_id at FAIL and both pointers null, the record has nothing
    // to release.
    free_sds(&r);

    static const char *const names[] = {"deep", "small", nullptr};
    // Both names are counted, and the refused one prints as a name alone, just like a name that
    // isn't in the file.
    support::output o = support::capture([&] { EXPECT_EQ(init_sdslist(f.id, names), 2); });
    EXPECT_EQ(o.out, "    deep                  \n    small                      int16 [3]\n");
}

// HDF4 accepts attribute names of exactly 256 bytes and hands them out
// with their NUL (until the file is closed: its stored form keeps 64); the
// record's 256-byte field keeps 255 and stays terminated, and the fields
// after it keep their values.
TEST(CraftedFiles, AttributeNameOf256BytesStaysTerminated)
{
    support::temp_dir dir;
    std::string path = dir.file("names.hdf");
    const std::string name(H4_MAX_NC_NAME, 'n');
    sd_file f(path, DFACC_CREATE);
    int16 v[3] = {1, 2, 3};
    ASSERT_EQ(SDsetattr(f.id, name.c_str(), DFNT_INT16, 3, v), 0);
    att_record a;
    std::memset(&a, 0x5a, sizeof a);
    // Read through the handle that wrote the attribute, because the long name would no longer be
    // there after closing and reopening the file.
    EXPECT_EQ(load_att(f.id, 0, &a), 0);
    EXPECT_EQ(std::string(a.name), name.substr(0, H4_MAX_NC_NAME - 1));
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.number_type, DFNT_INT16);
    ASSERT_NE(a.data, nullptr);
    // Checking the last of the three values shows that the data was read to its end.
    EXPECT_EQ(static_cast<int16 *>(a.data)[2], 3);
    std::free(a.data);
}

} // namespace
