// Reporting wrappers, dataset creation and named hyperslab transfer, checked
// against what real HDF4 files hold afterwards (read back with raw HDF4
// calls) and against the exact bytes written to both standard streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "faults.h"
#include "hdf_utils.h"
#include "support.h"

namespace {

// 4 * 1024 * 1024 bytes, the size SDgetblocksize has to report for the stored data of a dataset
// that CreateSDS made with an unlimited first dimension.
constexpr int32 block_size = 4194304;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---- text helpers ----------------------------------------------------------

using support::format;

// A report with every lead-in replaced by "<E>", and the lines the lead-ins
// named. The file name is fixed by the build (source prefix mapped away);
// the line numbers follow the layout of the source, so only their equality
// between two reports is checked.
struct sited {
    // The report with lead-ins replaced; whatever stood outside them is kept byte for byte,
    // trailing blanks and newlines included.
    std::string text;
    // One entry per lead-in, in the order they were printed. Two reports with equal vectors came
    // from the same places in the source; a vector of size 1 shows that a single report was
    // printed.
    std::vector<int> lines;
};

sited sites(const std::string &s)
{
    // The blank after the colon belongs to the match, so the expected texts go on directly after
    // "<E>". A lead-in naming another source path does not match and stays visible in the result.
    static const std::regex lead(R"(-E- src/write\.cpp line ([0-9]+): )");
    sited r;
    for (std::sregex_iterator it(s.begin(), s.end(), lead), end; it != end; ++it)
        r.lines.push_back(std::stoi((*it)[1]));
    r.text = std::regex_replace(s, lead, "<E>");
    return r;
}

// Lays the values out one after another as they are in memory, in the byte order of the machine.
// SDreadattr hands values back in that order too, so the two can be compared as strings:
// bytes<int16>({-1, 0, 7}) is 6 bytes long. Name T explicitly, since a list of plain literals
// would be taken as int or double and give the wrong width.
template <class T>
std::string bytes(std::initializer_list<T> values)
{
    std::string out;
    for (T v : values)
        out.append(reinterpret_cast<const char *>(&v), sizeof v);
    return out;
}

// ---- raw HDF4 readers --------------------------------------------------------

using support::raw_sds;

// One attribute as HDF4 returns it. The value holds count times the size of the number type in
// bytes, so a wrong type, a wrong count and a wrong value each show up as a difference.
struct att {
    std::string name;
    int32 number_type;
    int32 count;
    std::string value; // raw bytes
    // Compares the value as bytes, not as numbers. A float -0.0 therefore differs from 0.0, and a
    // NaN equals another one just when their bits agree, which is why the NaN slope is checked
    // separately with isnan.
    bool operator==(const att &o) const
    {
        return name == o.name && number_type == o.number_type && count == o.count && value == o.value;
    }
};

// GoogleTest finds this operator by argument lookup and uses it to print both sides of a failed
// comparison; without it a failure would show a raw dump of the object.
std::ostream &operator<<(std::ostream &os, const att &a)
{
    os << '{' << a.name << " nt=" << a.number_type << " count=" << a.count << " bytes=";
    // Walking the string as unsigned char matters: where char is signed, the byte 0xC8 would be
    // widened to a negative int and print as ffffffc8 instead of c8.
    for (unsigned char c : a.value)
        os << format("%02x", c);
    return os << '}';
}

// A text attribute is stored with its terminating NUL, which counts as an element: "K" has count 2
// and the bytes 'K', 0. An empty text therefore still has count 1.
att text_att(const char *name, const std::string &text)
{
    return {name, DFNT_CHAR8, static_cast<int32>(text.size() + 1), text + '\0'};
}

// The expected form of slope and intercept, which are stored as one float32 whatever the number
// type of the dataset is.
att float_att(const char *name, float v) { return {name, DFNT_FLOAT32, 1, bytes<float>({v})}; }

// Every attribute of an object, in index order.
std::vector<att> atts_of(int32 obj)
{
    // Works for a dataset and for a file identifier alike. In the file case SDfileinfo puts the
    // number of datasets into `rank`, which is not used afterwards. If both calls fail the result
    // is an empty list.
    char name[H4_MAX_NC_NAME];
    int32 rank, nt, natts, dims[H4_MAX_VAR_DIMS];
    std::vector<att> out;
    // A dataset answers SDgetinfo; the file itself only SDfileinfo.
    if (SDgetinfo(obj, name, &rank, dims, &nt, &natts) == FAIL && SDfileinfo(obj, &rank, &natts) == FAIL)
        natts = 0;
    for (int32 i = 0; i < natts; ++i) {
        att a{};
        char an[H4_MAX_NC_NAME] = {};
        SDattrinfo(obj, i, an, &a.number_type, &a.count);
        a.name = an;
        // The string must have its full size before SDreadattr, which writes straight into it. Two
        // int16 values, for example, need 2 * 2 = 4 bytes.
        a.value.resize(static_cast<std::size_t>(a.count) * DFKNTsize(a.number_type));
        SDreadattr(obj, i, a.value.data());
        out.push_back(a);
    }
    return out;
}

// Names alone, in index order, for tests that care about which attributes exist and in what order
// but not about their values.
std::vector<std::string> att_names(int32 obj)
{
    std::vector<std::string> names;
    for (const att &a : atts_of(obj))
        names.push_back(a.name);
    return names;
}

// The buffer starts zeroed, so a lookup that writes nothing yields an empty string. named() would
// count that as a name somebody gave, so ask both just about dimensions the dataset has.
std::string dim_name(int32 sds, int32 dim)
{
    char name[H4_MAX_NC_NAME] = {};
    int32 size, nt, natts;
    SDdiminfo(SDgetdimid(sds, dim), name, &size, &nt, &natts);
    return name;
}

// HDF4 gives a dimension that nobody named the name "fakeDim<N>".
bool named(int32 sds, int32 dim) { return dim_name(sds, dim).rfind("fakeDim", 0) != 0; }

// Rank and type stay -1 and the sizes stay empty when SDgetinfo fails, so a dataset that could not
// be queried does not compare equal to a real shape.
struct sds_info {
    int32 rank = -1, nt = -1;
    std::vector<int32> dims;
};

sds_info info_of(int32 sds)
{
    char name[H4_MAX_NC_NAME];
    int32 dims[H4_MAX_VAR_DIMS], natts;
    sds_info i;
    // For an unlimited first dimension SDgetinfo reports the number of records written so far, not
    // SD_UNLIMITED; the growth test relies on this.
    if (SDgetinfo(sds, name, &i.rank, dims, &i.nt, &natts) != FAIL)
        i.dims.assign(dims, dims + i.rank);
    return i;
}

// Starts at -1 so that a failed query cannot pass for an empty file in the tests that expect 0
// datasets after a refused creation.
int32 dataset_count(int32 sd)
{
    int32 n = -1, nattrs;
    SDfileinfo(sd, &n, &nattrs);
    return n;
}

// Creates a dataset through raw HDF4, so the fixtures do not depend on the functions under test.
// The access is already ended when the identifier is returned; the tests select the dataset again
// by name.
int32 make_sds(int32 sd, const char *name, int32 nt, std::vector<int32> dims)
{
    int32 id = SDcreate(sd, name, nt, static_cast<int32>(dims.size()), dims.data());
    // Eight zero bytes are as wide as the largest of the number types used here, so one buffer
    // serves as fill value for int16, int32 and float32 datasets. The cast is needed because
    // SDsetfillvalue takes a pointer to non-const data.
    const unsigned char zero[8] = {}; // unwritten values read back as 0
    SDsetfillvalue(id, const_cast<unsigned char *>(zero));
    SDendaccess(id);
    return id;
}

// Reads a slab without going through the library, so that a mistake shared by its write and read
// sides cannot hide. Start and edge need one entry per dimension, and T must have the width of the
// stored type: HDF4 fills the buffer by that type. Edge {1, 6} gives 1 * 6 = 6 values.
template <class T>
std::vector<T> raw_read(int32 sd, const char *name, std::vector<int32> start, std::vector<int32> edge)
{
    std::size_t n = 1;
    for (int32 e : edge)
        n *= static_cast<std::size_t>(e);
    std::vector<T> out(n);
    raw_sds s(sd, name);
    SDreaddata(s.id, start.data(), nullptr, edge.data(), out.data());
    return out;
}

// A fresh file open through the SD interface, in the test's own directory;
// the harness is reset around each test so no armed fault leaks.
class SdFile : public ::testing::Test {
protected:
    // The order of the members matters: `path` is built from `dir`, so `dir` has to be declared
    // before it. Members are destroyed after TearDown has closed the file, so the directory
    // outlives the open file.
    support::temp_dir dir;
    std::string path = dir.file("t.hdf");
    // FAIL means that no file is open. A test that ends the interface itself has to set this back
    // to FAIL, or TearDown would end the same identifier a second time.
    int32 sd = FAIL;
    faults::scope guard;

    void SetUp() override
    {
        sd = SDstart(path.c_str(), DFACC_CREATE);
        ASSERT_NE(sd, FAIL);
    }
    void TearDown() override
    {
        if (sd != FAIL)
            SDend(sd);
    }
    // SDend writes out what HDF4 still holds in memory, so later reads show what is really in the
    // file. Identifiers taken before the call belong to the closed session and must be fetched
    // again.
    void reopen(int32 access)
    {
        SDend(sd);
        sd = SDstart(path.c_str(), access);
        ASSERT_NE(sd, FAIL);
    }
};

// HDF4 4.2 leaks the records of a dimension named with the empty text.
// Cases that name one run in a child, which leaves through _exit, so the
// leak check of the sanitizer run stays about this library. The child hands
// back what it saw as text.
std::string in_child(const std::function<std::string()> &fn)
{
    // The text the function returns travels to the parent over the child's standard output. The
    // function must therefore capture whatever the library prints itself, or that output would be
    // mixed into the result.
    auto r = support::run_in_child([&] {
        std::string seen = fn();
        std::fwrite(seen.data(), 1, seen.size(), stdout);
    });
    // A child that crashed or left with an error gives a text that equals none of the expected
    // outcomes, so the caller's comparison fails and shows the reason. The same field holds the
    // exit status or the signal number, depending on `exited`.
    if (!r.exited || r.status != 0)
        return format("child ended with %s %d", r.exited ? "status" : "signal", r.status);
    return r.streams.out;
}

// For a negative rank HDF4 asks the allocator for a huge block; a sanitizer
// build notes that on standard error before the report.
std::string without_allocator_note(const std::string &err)
{
    // Takes out whole lines of this one form, newline included. Any other text stays, so an
    // ordinary build gets its output back unchanged and an unexpected message still fails the
    // comparison.
    static const std::regex note("==[0-9]+==WARNING: AddressSanitizer failed to allocate [^\n]*\n");
    return std::regex_replace(err, note, "");
}

// Takes streams that were captured already. The two are compared separately because the library
// reports on both: most failures go to standard error, but the one of the block size goes to
// standard output.
void expect_silent(const support::output &o)
{
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
}

// =========================================================================
// Reporting wrappers
// =========================================================================

using Wrappers = SdFile;

// The same call has to work for a dataset and for the file itself, since HDF4 takes either
// identifier. The attribute is then read back with raw calls and must be the sole one on the
// object.
TEST_F(Wrappers, SetattrWritesAttributeAndPrintsNothing)
{
    int32 id = SDcreate(sd, "v", DFNT_INT16, 1, std::vector<int32>{3}.data());
    int16 vals[3] = {-1, 0, 7};
    struct {
        const char *label;
        int32 obj;
        att expected;
    } cases[] = {
        {"dataset", id, {"vals", DFNT_INT16, 3, bytes<int16>({-1, 0, 7})}},
        {"file", sd, {"vals", DFNT_INT16, 3, bytes<int16>({-1, 0, 7})}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        int status = -1;
        expect_silent(support::capture([&] { status = sd_setattr(c.obj, "vals", DFNT_INT16, 3, vals); }));
        EXPECT_EQ(status, 0);
        ASSERT_EQ(atts_of(c.obj).size(), 1u);
        EXPECT_EQ(atts_of(c.obj)[0], c.expected);
    }
    SDendaccess(id);
}

TEST_F(Wrappers, SetattrFailureReportsOpenMessage)
{
    // A bad identifier fails inside HDF4 for real; any other non-zero result
    // counts as a failure too.
    int status = -1;
    // The report is kept as a reference for the armed failures below. It shows the number type as
    // its code (DFNT_CHAR8 is 4) and the literal word "data" in place of the values.
    auto o = support::capture([&] { status = sd_setattr(-1, "units", DFNT_CHAR8, 2, "K"); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(sites(o.err).text, "<E>SDsetattr(-1,\"units\",4,2,data) failed.  ");

    int32 id = SDcreate(sd, "v", DFNT_INT16, 1, std::vector<int32>{3}.data());
    // The wrapper takes 0 alone as success. Whatever non-zero value HDF4 returns, the caller sees
    // HDF_CALL_FAILED and not the value itself.
    for (long result : {-1L, 1L, 42L}) {
        SCOPED_TRACE(result);
        faults::arm("SDsetattr", 1, result);
        auto f = support::capture([&] { status = sd_setattr(id, "scale", DFNT_FLOAT32, 1, "abcd"); });
        EXPECT_EQ(status, HDF_CALL_FAILED);
        // The expected text is built from the real lead-in of the first report, cut off just
        // before "SDsetattr". This compares the line number as well, so the real and the armed
        // failures must be reported from the same place.
        EXPECT_EQ(f.err, o.err.substr(0, o.err.find("SDsetattr")) +
                             format("SDsetattr(%d,\"scale\",5,1,data) failed.  ", id));
    }
    // An armed call returns its result without reaching HDF4, so three attempts leave no attribute
    // behind.
    EXPECT_TRUE(atts_of(id).empty());
    SDendaccess(id);
}

TEST_F(Wrappers, CreateHandsOutTheNewAccess)
{
    // 12345 stands for "not written". HDF4 does not hand it out here, so the tests can tell an
    // output that was left alone from one set to FAIL or to a real identifier.
    int32 id = 12345;
    int status = -1;
    expect_silent(support::capture([&] { status = sd_create(sd, "cube", DFNT_UINT16, 3, 2, 3, 4, &id); }));
    EXPECT_EQ(status, 0);
    ASSERT_NE(id, FAIL);
    sds_info i = info_of(id);
    EXPECT_EQ(i.nt, DFNT_UINT16);
    EXPECT_EQ(i.dims, (std::vector<int32>{2, 3, 4}));
    EXPECT_EQ(sd_endaccess(id), 0);
    // The one call is that of sd_endaccess just above: sd_create leaves the access open, and its
    // caller has to end it.
    EXPECT_EQ(faults::calls("SDendaccess"), 1);
}

// A rank above 3 is a bad request, not a failed call: the status differs, the output parameter
// keeps its old value, and the empty trace shows that HDF4 was not called at all. Compare the next
// test, where SDcreate itself fails and the output becomes FAIL.
TEST_F(Wrappers, CreateRefusesRankAboveThreeBeforeHdf4)
{
    for (int32 rank : {4, 5, 32, 1000}) {
        SCOPED_TRACE(rank);
        faults::reset();
        int32 id = 12345;
        int status = -1;
        auto o = support::capture([&] { status = sd_create(sd, "v", DFNT_FLOAT32, rank, 2, 2, 2, &id); });
        EXPECT_EQ(status, HDF_BAD_REQUEST);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(sites(o.err).text, "<E>sd_create() expects to be passed a rank <= 3.  ");
        EXPECT_EQ(id, 12345);
        EXPECT_TRUE(faults::trace().empty());
    }
    EXPECT_EQ(dataset_count(sd), 0);
}

// sd_create prints the sizes as they were passed, even those the rank does not use: rank 1 with 7,
// 8, 9 shows [7,8,9]. CreateSDS sets unused sizes to 1 before it calls sd_create, so its reports
// look different.
TEST_F(Wrappers, CreateFailureShowsAllThreeSizesAndStoresMinusOne)
{
    struct {
        int32 sd_id, nt, rank, d0, d1, d2;
        const char *text;
    } cases[] = {
        {-1, DFNT_FLOAT32, 1, 7, 8, 9, "<E>SDcreate(-1,\"v\",5,1,[7,8,9]) failed.  "},
        {-1, DFNT_INT8, 3, 0, 2, 3, "<E>SDcreate(-1,\"v\",20,3,[0,2,3]) failed.  "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int32 id = 12345;
        int status = -1;
        auto o = support::capture([&] { status = sd_create(c.sd_id, "v", c.nt, c.rank, c.d0, c.d1, c.d2, &id); });
        EXPECT_EQ(status, HDF_CALL_FAILED);
        EXPECT_EQ(id, FAIL);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(sites(o.err).text, c.text);
    }
    // A rank HDF4 refuses on a good file, and an armed SDcreate.
    int32 id = 12345;
    // The wrapper has an upper limit for the rank but none below, so -1 goes to HDF4 and comes
    // back as a failed call.
    auto o = support::capture([&] { EXPECT_EQ(sd_create(sd, "v", DFNT_INT16, -1, 1, 1, 1, &id), HDF_CALL_FAILED); });
    EXPECT_EQ(id, FAIL);
    EXPECT_EQ(sites(without_allocator_note(o.err)).text, format("<E>SDcreate(%d,\"v\",22,-1,[1,1,1]) failed.  ", sd));
    faults::arm("SDcreate");
    id = 12345;
    auto f = support::capture([&] { EXPECT_EQ(sd_create(sd, "w", DFNT_INT16, 1, 4, 1, 1, &id), HDF_CALL_FAILED); });
    EXPECT_EQ(id, FAIL);
    EXPECT_EQ(sites(f.err).text, format("<E>SDcreate(%d,\"w\",22,1,[4,1,1]) failed.  ", sd));
    EXPECT_EQ(dataset_count(sd), 0);
}

TEST_F(Wrappers, EndaccessFailureIsAnyNonZeroResult)
{
    int status = -1;
    auto o = support::capture([&] { status = sd_endaccess(-1); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(sites(o.err).text, "<E>SDendaccess(-1) failed.  ");

    int32 id = SDcreate(sd, "v", DFNT_INT16, 1, std::vector<int32>{3}.data());
    // The second argument picks the call to fail, counted from here, and the third is the result
    // it returns. The fault acts once and keeps the call from HDF4, so the access is still open
    // and the next sd_endaccess can succeed.
    faults::arm("SDendaccess", 1, 2);
    auto f = support::capture([&] { status = sd_endaccess(id); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(sites(f.err).text, format("<E>SDendaccess(%d) failed.  ", id));
    // Both reports must come from one place in the source, whether HDF4 failed by itself or the
    // fault did it.
    EXPECT_EQ(sites(f.err).lines, sites(o.err).lines);
    expect_silent(support::capture([&] { status = sd_endaccess(id); }));
    EXPECT_EQ(status, 0);
}

TEST_F(Wrappers, SetdimnameNamesOneDimension)
{
    int32 id = SDcreate(sd, "v", DFNT_INT16, 2, std::vector<int32>{3, 4}.data());
    int status = -1;
    expect_silent(support::capture([&] { status = sd_setdimname(id, 1, "across"); }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dim_name(id, 1), "across");
    EXPECT_FALSE(named(id, 0));

    // An empty name keeps HDF4's own (HDF4 would take it, and its SDend
    // would then fail); the dimension is still looked up, and reported
    // when the dataset lacks it.
    faults::reset();
    expect_silent(support::capture([&] { status = sd_setdimname(id, 0, ""); }));
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(named(id, 0));
    // The count covers the call the library made. The lookup made by named() just above is the
    // test's own and is not in the 1.
    EXPECT_EQ(faults::calls("SDgetdimid"), 1);
    EXPECT_EQ(faults::calls("SDsetdimname"), 0);
    // The dimension is looked up before the empty name is considered, so an index the dataset
    // lacks is an error even when there is nothing to set.
    auto lacks = support::capture([&] { status = sd_setdimname(id, 3, ""); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(sites(lacks.err).text, format("<E>SDgetdimid(%d,3) failed.\n", id));
    SDendaccess(id);
}

TEST_F(Wrappers, SetdimnameFailuresShowDatasetOrDimensionIdentifier)
{
    int32 a = SDcreate(sd, "a", DFNT_INT16, 2, std::vector<int32>{3, 4}.data());
    int32 b = SDcreate(sd, "b", DFNT_INT16, 2, std::vector<int32>{5, 4}.data());
    // This sets up the clash further down: "row" now stands for a size of 3, while dimension 0 of
    // "b" has 5.
    ASSERT_EQ(SDsetdimname(SDgetdimid(a, 0), "row"), 0);

    int status = -1;
    // An index beyond the rank: SDgetdimid fails, the message shows the
    // dataset. (HDF4 4.2 checks the index against the rank off by one, so
    // index == rank is not used here.)
    auto beyond = support::capture([&] { status = sd_setdimname(b, 3, "depth"); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(beyond.out, "");
    EXPECT_EQ(sites(beyond.err).text, format("<E>SDgetdimid(%d,3) failed.\n", b));

    // The name of a dimension of another size: SDsetdimname fails, the
    // message shows the dimension identifier.
    int32 dim = SDgetdimid(b, 0);
    auto clash = support::capture([&] { status = sd_setdimname(b, 0, "row"); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(sites(clash.err).text, format("<E>SDsetdimname(%d,\"row\") failed.\n", dim));
    // The two identifiers have to differ, or the text comparison above could not tell which of
    // them the message shows.
    EXPECT_NE(dim, b);
    // The lookup and the naming report from different lines, so a reader of the log can tell which
    // of the two steps failed.
    EXPECT_NE(sites(clash.err).lines, sites(beyond.err).lines);

    faults::arm("SDsetdimname", 1, 5); // any non-zero result
    auto armed = support::capture([&] { status = sd_setdimname(b, 1, "col"); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(armed.err, clash.err.substr(0, clash.err.find("SDsetdimname")) +
                             format("SDsetdimname(%d,\"col\") failed.\n", SDgetdimid(b, 1)));
    SDendaccess(a);
    SDendaccess(b);
}

// What one naming call did to a fresh rank-3 dataset: its status, both
// streams, the SDsetdimname calls it made, and the three names ("-" where
// HDF4 still has its own).
std::string setdimnames_outcome(const char *n0, const char *n1, const char *n2)
{
    // Uses a file of its own, because the close at the end is part of the result and the fixture's
    // file has to stay open. Everything is put into one string so that it can leave the child
    // process.
    support::temp_dir d;
    int32 file = SDstart(d.file("n.hdf").c_str(), DFACC_CREATE);
    int32 id = SDcreate(file, "v", DFNT_INT16, 3, std::vector<int32>{2, 3, 4}.data());
    // Clears the counts after the file and dataset have been made, so that "calls=" covers
    // sd_setdimnames and nothing before it.
    faults::reset();
    int status = -1;
    auto o = support::capture([&] { status = sd_setdimnames(id, n0, n1, n2); });
    std::string r = format("status=%d out=[%s] err=[%s] calls=%d names=", status, o.out.c_str(), o.err.c_str(),
                         faults::calls("SDsetdimname"));
    // Asks for each of the three dimensions, named or not, so a name that landed on the wrong
    // dimension shows up in the wrong position: "t;-;x;" and not "t;x;-;".
    for (int32 dim = 0; dim < 3; ++dim)
        r += (named(id, dim) ? dim_name(id, dim) : "-") + ";";
    SDendaccess(id);
    // An empty name HDF4 was given shows only here: the close fails.
    r += format(" end=%d", static_cast<int>(SDend(file)));
    return r;
}

// Null and empty names mean the same, and each position stands for itself: a missing name does not
// end the list, so (null, null, "x") still names dimension 2. The number of SDsetdimname calls
// equals the number of names that are neither null nor empty.
TEST_F(Wrappers, SetdimnamesNamesOnlyTheGivenDimensions)
{
    struct {
        const char *label;
        const char *n0, *n1, *n2;
        const char *outcome;
    } cases[] = {
        {"all three", "t", "y", "x", "status=0 out=[] err=[] calls=3 names=t;y;x; end=0"},
        {"empty dim1, dim2 given", "t", "", "x", "status=0 out=[] err=[] calls=2 names=t;-;x; end=0"},
        {"null dim1 and dim2", "t", nullptr, nullptr, "status=0 out=[] err=[] calls=1 names=t;-;-; end=0"},
        {"dim1 only", "t", "y", "", "status=0 out=[] err=[] calls=2 names=t;y;-; end=0"},
        {"empty dim0 keeps HDF4's name", "", nullptr, nullptr, "status=0 out=[] err=[] calls=0 names=-;-;-; end=0"},
        {"null dim0 keeps HDF4's name", nullptr, nullptr, "x", "status=0 out=[] err=[] calls=1 names=-;-;x; end=0"},
        {"no names at all", nullptr, "", nullptr, "status=0 out=[] err=[] calls=0 names=-;-;-; end=0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case runs in a child of its own, and the whole outcome is compared as one text, so
        // a failure shows status, streams, names and the result of the close together.
        EXPECT_EQ(in_child([&] { return setdimnames_outcome(c.n0, c.n1, c.n2); }), c.outcome);
    }
}

TEST_F(Wrappers, SetdimnamesStopsAtFirstFailureWithWrapperSite)
{
    // Dimension 1 fails for real (its name is taken by a dimension of
    // another size): reported as sd_setdimname reports it, and dimension 2
    // is not attempted.
    int32 a = SDcreate(sd, "a", DFNT_INT16, 2, std::vector<int32>{3, 4}.data());
    // "col" now has size 4; dimension 1 of "b" has size 5, so HDF4 refuses to share the name.
    ASSERT_EQ(SDsetdimname(SDgetdimid(a, 1), "col"), 0);
    int32 b = SDcreate(sd, "b", DFNT_INT16, 3, std::vector<int32>{3, 5, 2}.data());
    int status = -1;
    auto o = support::capture([&] { status = sd_setdimnames(b, "row", "col", "depth"); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(sites(o.err).text, format("<E>SDsetdimname(%d,\"col\") failed.\n", SDgetdimid(b, 1)));
    // Two lookups and two namings: dimension 0 went through, dimension 1 failed, dimension 2 was
    // not tried. Names set before the failure stay, as the check of "row" shows; nothing is rolled
    // back.
    EXPECT_EQ(faults::calls("SDgetdimid"), 2);
    EXPECT_EQ(faults::calls("SDsetdimname"), 2);
    EXPECT_EQ(dim_name(b, 0), "row");
    EXPECT_FALSE(named(b, 2));
    // Repeats the failing step through sd_setdimname and compares all bytes, line number included.
    // They agree just when sd_setdimnames leaves the reporting to that function and adds no
    // message of its own.
    EXPECT_EQ(o.err, support::capture([&] { sd_setdimname(b, 1, "col"); }).err);

    // A name for a dimension the dataset lacks goes to SDgetdimid like any other.
    int32 line = SDcreate(sd, "line", DFNT_INT16, 1, std::vector<int32>{3}.data());
    // The null name for dimension 1 is skipped although the dataset has rank 1; the name for
    // dimension 2 is not, and its lookup fails. Dimension 0 has been named by then.
    auto lacks = support::capture([&] { status = sd_setdimnames(line, "x", nullptr, "z"); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(sites(lacks.err).text, format("<E>SDgetdimid(%d,2) failed.\n", line));
    EXPECT_EQ(dim_name(line, 0), "x");
    EXPECT_EQ(lacks.err, support::capture([&] { sd_setdimname(line, 2, "z"); }).err);

    // Dimension 0 with a bad identifier: the same bytes as sd_setdimname.
    auto d0 = support::capture([&] { status = sd_setdimnames(-1, "x", nullptr, nullptr); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(d0.err, support::capture([] { sd_setdimname(-1, 0, "x"); }).err);
    EXPECT_EQ(sites(d0.err).text, "<E>SDgetdimid(-1,0) failed.\n");
    SDendaccess(a);
    SDendaccess(b);
    SDendaccess(line);
}

// A name that is not found is an ordinary answer: failure status, no output, and the caller's
// identifier untouched. This lets a program probe for a dataset without filling its log.
TEST_F(Wrappers, SelectFindsByNameAndLeavesOutParamOnMissingName)
{
    make_sds(sd, "first", DFNT_INT16, {2});
    make_sds(sd, "second", DFNT_INT16, {2});
    int32 id = 12345;
    int status = -1;
    expect_silent(support::capture([&] { status = sd_select(sd, "second", &id); }));
    EXPECT_EQ(status, 0);
    {
        raw_sds raw(sd, "second");
        // Two selections of one dataset give the same number, so comparing identifiers is enough
        // to show that the right dataset was picked.
        EXPECT_EQ(id, raw.id);
    }
    SDendaccess(id);

    struct {
        const char *label;
        int32 sd_id;
        const char *name;
    } missing[] = {{"unknown name", sd, "third"}, {"empty name", sd, ""}, {"identifier -1", -1, "first"}};
    for (const auto &c : missing) {
        SCOPED_TRACE(c.label);
        faults::reset();
        id = 12345;
        expect_silent(support::capture([&] { status = sd_select(c.sd_id, c.name, &id); }));
        EXPECT_EQ(status, HDF_CALL_FAILED);
        EXPECT_EQ(id, 12345);
        // The search for the name already failed, so SDselect was not reached, also for a file
        // identifier of -1.
        EXPECT_EQ(faults::calls("SDselect"), 0);
    }
}

// The name is found this time and the selection after it fails. This case is loud and overwrites
// the output with FAIL, unlike a missing name. The message shows the index counted from 0, so
// "second" is 1.
TEST_F(Wrappers, SelectFailureStoresMinusOneAndShowsIndex)
{
    make_sds(sd, "first", DFNT_INT16, {2});
    make_sds(sd, "second", DFNT_INT16, {2});
    faults::arm("SDselect");
    int32 id = 12345;
    int status = -1;
    auto o = support::capture([&] { status = sd_select(sd, "second", &id); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(id, FAIL);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(sites(o.err).text, format("<E>SDselect(%d,1) failed.\n", sd));
}

// =========================================================================
// Vgroups
// =========================================================================

// Datasets "a" and "b" in a file whose Vgroup interface is started; the
// membership is read back after everything is closed.
class Vgroups : public SdFile {
protected:
    // FAIL while the low-level interface is closed; close_v() depends on it to be callable more
    // than once.
    int32 file_id = FAIL;
    int32 ref_a = FAIL, ref_b = FAIL;

    void SetUp() override
    {
        SdFile::SetUp();
        make_sds(sd, "a", DFNT_INT16, {2});
        make_sds(sd, "b", DFNT_FLOAT32, {3});
        raw_sds a(sd, "a"), b(sd, "b");
        // The references are taken while the datasets are selected. A Vgroup stores a dataset by
        // tag and reference, so these are the numbers expected in the file later.
        ref_a = SDidtoref(a.id);
        ref_b = SDidtoref(b.id);
        open_v(DFACC_RDWR);
    }
    // The low-level access is closed before the SD interface, the reverse of the order in SetUp.
    void TearDown() override
    {
        close_v();
        SdFile::TearDown();
    }
    void open_v(int32 access)
    {
        file_id = Hopen(path.c_str(), access, 0);
        ASSERT_NE(file_id, FAIL);
        ASSERT_NE(Vstart(file_id), FAIL);
    }
    // Vend has to come before Hclose, since it works on the file that Hclose gives up. Resetting
    // the identifier makes a second call do nothing, which TearDown needs after a test that closed
    // early.
    void close_v()
    {
        if (file_id != FAIL) {
            Vend(file_id);
            Hclose(file_id);
            file_id = FAIL;
        }
    }
    // (tag, ref) entries of every Vgroup without name and class, after the
    // file is closed; HDF4's own dimension Vgroups carry a class.
    std::vector<std::vector<std::pair<int32, int32>>> plain_vgroups()
    {
        // Both interfaces are closed first so that the groups are read from the finished file.
        // This ends `sd` for the rest of the test, so call it last.
        close_v();
        SDend(sd);
        sd = FAIL;
        std::vector<std::vector<std::pair<int32, int32>>> out;
        int32 f = Hopen(path.c_str(), DFACC_READ, 0);
        Vstart(f);
        // Vgetid with -1 gives the first Vgroup, and with a reference the one after it, until
        // FAIL. References need not be consecutive, so they cannot simply be counted up.
        for (int32 ref = Vgetid(f, -1); ref != FAIL; ref = Vgetid(f, ref)) {
            int32 vg = Vattach(f, ref, "r");
            // Zeroed buffers make a Vgroup without name or class show up as empty strings, which
            // is what the filter below looks for.
            char name[VGNAMELENMAX + 1] = {}, cls[VGNAMELENMAX + 1] = {};
            Vgetname(vg, name);
            Vgetclass(vg, cls);
            if (name[0] == '\0' && cls[0] == '\0') {
                std::vector<std::pair<int32, int32>> entries;
                for (int32 i = 0, n = Vntagrefs(vg); i < n; ++i) {
                    int32 tag, r;
                    Vgettagref(vg, i, &tag, &r);
                    entries.emplace_back(tag, r);
                }
                out.push_back(entries);
            }
            Vdetach(vg);
        }
        Vend(f);
        Hclose(f);
        return out;
    }
};

// The entries are compared in order, so the test also holds that datasets are filed in the order
// they were added, each with the tag 720 and its own reference.
TEST_F(Vgroups, AttachAndAddFileBothDatasetsUnderTag720)
{
    int32 vg = 12345;
    int status = -1;
    expect_silent(support::capture([&] { status = v_attach(file_id, &vg); }));
    EXPECT_EQ(status, 0);
    ASSERT_NE(vg, FAIL);
    ASSERT_NE(vg, 12345);
    expect_silent(support::capture([&] {
        EXPECT_EQ(AddSdsToVgroup(sd, vg, "a"), 0);
        EXPECT_EQ(AddSdsToVgroup(sd, vg, "b"), 0);
    }));
    // Each insertion ends the access it selected.
    EXPECT_EQ(faults::calls("SDselect"), 2);
    EXPECT_EQ(faults::calls("SDendaccess"), 2);
    // The group has to be detached before the file is closed, or HDF4 would not write its entries.
    Vdetach(vg);
    auto groups = plain_vgroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], (std::vector<std::pair<int32, int32>>{{720, ref_a}, {720, ref_b}}));
}

TEST_F(Vgroups, AttachFailureStoresMinusOne)
{
    int32 vg = 12345;
    int status = -1;
    auto bad = support::capture([&] { status = v_attach(-1, &vg); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(vg, FAIL);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(sites(bad.err).text, "<E>Vattach(-1,-1,\"w\") failed.\n");

    // A file opened read-only refuses a new Vgroup for real (with the SD
    // interface closed, so HDF4 does not share its read-write file record).
    close_v();
    // `sd` is set to FAIL at once so that TearDown does not end it again; the same goes for the
    // group file, which close_v() resets by itself.
    SDend(sd);
    sd = FAIL;
    open_v(DFACC_READ);
    vg = 12345;
    auto ro = support::capture([&] { status = v_attach(file_id, &vg); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(vg, FAIL);
    EXPECT_EQ(sites(ro.err).text, format("<E>Vattach(%d,-1,\"w\") failed.\n", file_id));
    // The bad identifier and the read-only file fail in one and the same call, so the reports
    // carry the same line.
    EXPECT_EQ(sites(ro.err).lines, sites(bad.err).lines);
}

TEST_F(Vgroups, AddFailuresReportOnceAndEndTheAccess)
{
    int32 vg = FAIL;
    ASSERT_EQ(v_attach(file_id, &vg), 0);
    // The number is needed for the expected messages. It remains right after the access has ended,
    // because selecting the same dataset again yields the same identifier.
    const int32 b_id = [&] {
        raw_sds b(sd, "b");
        return b.id;
    }();

    struct {
        const char *label;
        const char *arm; // HDF4 call made to fail, or null for a real failure
        int32 vgroup;
        const char *name;
        std::string text;
        // How many times the library must end the dataset's access. It is 0 where nothing was
        // selected, and 1 for each failure after the selection, so that no error path leaves the
        // dataset open.
        int ends;
    } cases[] = {
        {"missing name", nullptr, vg, "c", "", 0},
        {"SDidtoref fails", "SDidtoref", vg, "b", format("<E>SDidtoref(%d) failed.\n", b_id), 1},
        {"Vgroup identifier -1", nullptr, -1, "b", format("<E>Vaddtagref(-1,720,%d) failed.\n", ref_b), 1},
        {"Vaddtagref fails", "Vaddtagref", vg, "b", format("<E>Vaddtagref(%d,720,%d) failed.\n", vg, ref_b), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        faults::reset();
        if (c.arm)
            faults::arm(c.arm);
        int status = -1;
        auto o = support::capture([&] { status = AddSdsToVgroup(sd, c.vgroup, c.name); });
        EXPECT_EQ(status, HDF_CALL_FAILED);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(sites(o.err).text, c.text);
        EXPECT_EQ(faults::calls("SDendaccess"), c.ends);
    }

    // A failed selection prints sd_select's own report, site included.
    faults::arm("SDselect");
    auto composed = support::capture([&] { EXPECT_EQ(AddSdsToVgroup(sd, vg, "b"), HDF_CALL_FAILED); });
    // The fault was used up by the call above, so it has to be armed again for the direct one.
    faults::arm("SDselect");
    int32 id;
    auto direct = support::capture([&] { sd_select(sd, "b", &id); });
    EXPECT_EQ(composed.err, direct.err);
    EXPECT_EQ(sites(composed.err).text, format("<E>SDselect(%d,1) failed.\n", sd));

    Vdetach(vg);
    auto groups = plain_vgroups();
    ASSERT_EQ(groups.size(), 1u);
    // None of the failed attempts may have left an entry, and the group itself still exists.
    EXPECT_TRUE(groups[0].empty());
}

// Vaddtagref returns a count of entries, not a plain status, so positive results are normal. The
// rule here is the reverse of the SD wrappers, where 1 would be a failure: -1 alone fails, and
// even -2 passes.
TEST_F(Vgroups, AddTakesAnyInsertionResultButMinusOneAsSuccess)
{
    int32 vg = FAIL;
    ASSERT_EQ(v_attach(file_id, &vg), 0);
    for (long result : {0L, 1L, 5L, -2L}) {
        SCOPED_TRACE(result);
        faults::arm("Vaddtagref", 1, result);
        int status = -1;
        expect_silent(support::capture([&] { status = AddSdsToVgroup(sd, vg, "a"); }));
        EXPECT_EQ(status, 0);
    }
    Vdetach(vg);
}

// Once the entry is in the group the work is done, so a failing end is neither printed nor
// returned. sd_writedata and sd_readdata behave differently: there the same failure is reported
// and changes the status.
TEST_F(Vgroups, AddEndsItsAccessSilentlyEvenWhenTheEndFails)
{
    int32 vg = FAIL;
    ASSERT_EQ(v_attach(file_id, &vg), 0);
    faults::arm("SDendaccess");
    int status = -1;
    expect_silent(support::capture([&] { status = AddSdsToVgroup(sd, vg, "a"); }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(faults::calls("SDendaccess"), 1);
    Vdetach(vg);
    auto groups = plain_vgroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], (std::vector<std::pair<int32, int32>>{{720, ref_a}}));
}

// =========================================================================
// CreateSDS
// =========================================================================

struct sds_args {
    // The defaults describe the smallest creation: equal bounds write no valid_range, slope 1 with
    // intercept 0 writes neither of the two, and the null texts are left out. A dataset made from
    // them has just long_name. The pointers are borrowed, so a string they point into has to live
    // until create() returns.
    const char *name = "v";
    const char *long_name = "a value";
    const char *standard_name = nullptr;
    const char *units = nullptr;
    double low = 0, high = 0;
    float slope = 1, intercept = 0;
    int32 nt = DFNT_FLOAT32, rank = 1, d0 = 4, d1 = 1, d2 = 1;
    const char *n0 = "x", *n1 = nullptr, *n2 = nullptr;
};

int32 create(int32 sd, const sds_args &a)
{
    return CreateSDS(sd, a.name, a.long_name, a.standard_name, a.units, a.low, a.high, a.slope, a.intercept,
                     a.nt, a.rank, a.d0, a.d1, a.d2, a.n0, a.n1, a.n2);
}

using Create = SdFile;

// The order expected here is the order in which CreateSDS writes, not that of its parameters:
// units and standard_name are passed early but stored last.
TEST_F(Create, WritesEveryAttributeInOrder)
{
    sds_args a;
    a.name = "sst";
    a.long_name = "sea surface temperature";
    a.standard_name = "sea_surface_temperature";
    a.units = "K";
    a.low = 271;
    a.high = 310;
    a.slope = 0.01f;
    a.intercept = 273.15f;
    a.rank = 2;
    a.d0 = 4;
    a.d1 = 6;
    a.n0 = "scan";
    a.n1 = "pixel";
    int32 status = -1;
    expect_silent(support::capture([&] { status = create(sd, a); }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(faults::calls("SDcreate"), 1);
    EXPECT_EQ(faults::calls("SDendaccess"), 1);
    // The larger block size is for unlimited datasets; a fixed size must not ask for it.
    EXPECT_EQ(faults::calls("SDsetblocksize"), 0);

    // Reads from a newly opened file, so the attributes are known to have been stored and not just
    // kept in memory.
    reopen(DFACC_READ);
    raw_sds s(sd, "sst");
    sds_info i = info_of(s.id);
    EXPECT_EQ(i.nt, DFNT_FLOAT32);
    EXPECT_EQ(i.dims, (std::vector<int32>{4, 6}));
    EXPECT_EQ(dim_name(s.id, 0), "scan");
    EXPECT_EQ(dim_name(s.id, 1), "pixel");
    std::vector<att> expected = {
        text_att("long_name", "sea surface temperature"),
        {"valid_range", DFNT_FLOAT32, 2, bytes<float>({271.0f, 310.0f})},
        float_att("slope", 0.01f),
        float_att("intercept", 273.15f),
        text_att("units", "K"),
        text_att("standard_name", "sea_surface_temperature"),
    };
    EXPECT_EQ(atts_of(s.id), expected);
}

// Empty and null texts count as absent for units and standard_name, while long_name is written in
// any case. Slope and intercept go together: as soon as slope differs from 1 or intercept from 0,
// both are written, so a reader does not find one without the other.
TEST_F(Create, AttributeRules)
{
    struct {
        const char *label;
        const char *long_name, *units, *standard_name;
        float slope, intercept;
        std::vector<att> expected;
    } cases[] = {
        {"nothing optional", "n", nullptr, nullptr, 1, 0, {text_att("long_name", "n")}},
        {"empty long_name keeps its NUL", "", "", "", 1, 0, {{"long_name", DFNT_CHAR8, 1, std::string(1, '\0')}}},
        {"null long_name taken as empty", nullptr, nullptr, nullptr, 1, 0,
         {{"long_name", DFNT_CHAR8, 1, std::string(1, '\0')}}},
        {"intercept -0.0 counts as 0", "n", nullptr, nullptr, 1, -0.0f, {text_att("long_name", "n")}},
        {"intercept 0.5 brings both", "n", nullptr, nullptr, 1, 0.5f,
         {text_att("long_name", "n"), float_att("slope", 1), float_att("intercept", 0.5f)}},
        {"slope 2 brings both", "n", nullptr, nullptr, 2, 0,
         {text_att("long_name", "n"), float_att("slope", 2), float_att("intercept", 0)}},
        {"units only", "n", "m s-1", nullptr, 1, 0, {text_att("long_name", "n"), text_att("units", "m s-1")}},
        {"standard_name only", "n", "", "wind_speed", 1, 0,
         {text_att("long_name", "n"), text_att("standard_name", "wind_speed")}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sds_args a;
        // Each case gets a dataset name of its own, since all of them share one file. The string
        // must outlive the call because the argument struct keeps just a pointer to it.
        std::string name = format("v%d", n++);
        a.name = name.c_str();
        a.long_name = c.long_name;
        a.units = c.units;
        a.standard_name = c.standard_name;
        a.slope = c.slope;
        a.intercept = c.intercept;
        int32 status = -1;
        expect_silent(support::capture([&] { status = create(sd, a); }));
        EXPECT_EQ(status, 0);
        raw_sds s(sd, a.name);
        EXPECT_EQ(atts_of(s.id), c.expected);
    }

    // A NaN slope differs from 1: both are written, the slope as NaN.
    sds_args a;
    a.name = "nan_slope";
    // NaN compares unequal to everything, including 1, so the test "slope differs from 1" holds
    // and the pair is written.
    a.slope = std::nanf("");
    EXPECT_EQ(create(sd, a), 0);
    raw_sds s(sd, a.name);
    auto got = atts_of(s.id);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].name, "slope");
    float slope;
    // Checked with isnan instead of by bytes, because many bit patterns are NaN and the pattern is
    // not what this test is about.
    std::memcpy(&slope, got[1].value.data(), sizeof slope);
    EXPECT_TRUE(std::isnan(slope));
    EXPECT_EQ(got[2], float_att("intercept", 0));
}

// Small types are converted in two steps: to a 32-bit integer, truncating and saturating, then to
// the low bits. For int8, 200 is 0xC8 and becomes 200 - 256 = -56, while 1e12 saturates to
// 0x7FFFFFFF, whose low byte 0xFF is -1. For uint16, 70000 - 65536 = 4464. uint32 passes through
// 64 bits, so 4294967295 stays exact and 4294967301 becomes 5.
TEST_F(Create, ValidRangeConversion)
{
    constexpr int32 i32min = std::numeric_limits<int32_t>::min();
    constexpr int32 i32max = std::numeric_limits<int32_t>::max();
    struct {
        const char *label;
        int32 nt;
        double low, high;
        std::string stored;
    } cases[] = {
        {"int8 fractions truncate to zero", DFNT_INT8, 0.2, 0.7, bytes<int8>({0, 0})},
        {"int8 -1.9 truncates to -1", DFNT_INT8, -1.9, 0, bytes<int8>({-1, 0})},
        {"int8 200 keeps its low 8 bits", DFNT_INT8, 0, 200, bytes<int8>({0, -56})},
        {"uint8 -1 keeps its low 8 bits", DFNT_UINT8, -1, 10, bytes<uint8>({255, 10})},
        {"uint8 full range", DFNT_UINT8, 0, 255, bytes<uint8>({0, 255})},
        {"int16 40000 keeps its low 16 bits", DFNT_INT16, 0, 40000, bytes<int16>({0, -25536})},
        {"int16 full range", DFNT_INT16, -32768, 32767, bytes<int16>({-32768, 32767})},
        {"uint16 -1 and 70000", DFNT_UINT16, -1, 70000, bytes<uint16>({65535, 4464})},
        {"int32 full range", DFNT_INT32, i32min, i32max, bytes<int32>({i32min, i32max})},
        {"int32 truncates toward zero", DFNT_INT32, -7.9, 7.9, bytes<int32>({-7, 7})},
        {"uint32 0..4294967295 exact", DFNT_UINT32, 0, 4294967295.0, bytes<uint32>({0, 4294967295u})},
        {"uint32 -1 stored as 4294967295", DFNT_UINT32, -1, 0, bytes<uint32>({4294967295u, 0})},
        {"uint32 beyond 32 bits keeps low bits", DFNT_UINT32, 0, 4294967296.0 + 5, bytes<uint32>({0, 5})},
        {"float32 0.1 nearest single", DFNT_FLOAT32, 0.1, 1, bytes<float>({0.1f, 1.0f})},
        {"float32 keeps infinities", DFNT_FLOAT32, -inf, inf, bytes<float>({-HUGE_VALF, HUGE_VALF})},
        // Beyond the 32-bit intermediate (and infinities): saturated first.
        {"int32 saturates", DFNT_INT32, -1e12, 1e12, bytes<int32>({i32min, i32max})},
        {"int32 infinities saturate", DFNT_INT32, -inf, inf, bytes<int32>({i32min, i32max})},
        {"int8 saturates, then low bits", DFNT_INT8, -1e12, 1e12, bytes<int8>({0, -1})},
        {"uint8 infinities", DFNT_UINT8, -inf, inf, bytes<uint8>({0, 255})},
        {"int16 saturates, then low bits", DFNT_INT16, -inf, 3e9, bytes<int16>({0, -1})},
        {"uint16 saturates, then low bits", DFNT_UINT16, -3e9, inf, bytes<uint16>({0, 65535})},
        // The 64-bit intermediate of uint32 saturates at its own range.
        {"uint32 saturates at the 64-bit range", DFNT_UINT32, -1e30, 1e30, bytes<uint32>({0, 4294967295u})},
        {"uint32 infinities", DFNT_UINT32, -inf, inf, bytes<uint32>({0, 4294967295u})},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sds_args a;
        std::string name = format("v%d", n++);
        a.name = name.c_str();
        a.nt = c.nt;
        a.low = c.low;
        a.high = c.high;
        int32 status = -1;
        expect_silent(support::capture([&] { status = create(sd, a); }));
        EXPECT_EQ(status, 0);
        raw_sds s(sd, a.name);
        auto got = atts_of(s.id);
        ASSERT_EQ(got.size(), 2u);
        // The range is stored in the dataset's own number type with count 2, low before high. It
        // comes directly after long_name, hence index 1.
        EXPECT_EQ(got[1], (att{"valid_range", c.nt, 2, c.stored}));
    }
}

// The range is written when high is greater than low. A comparison with NaN is false, so a NaN on
// either side skips the step just as equal or reversed bounds do, without any message.
TEST_F(Create, ValidRangeSkippedUnlessHighAboveLow)
{
    struct {
        const char *label;
        int32 nt;
        double low, high;
    } cases[] = {
        {"equal bounds", DFNT_FLOAT32, 0, 0},
        {"reversed bounds", DFNT_INT16, 10, -10},
        {"NaN low", DFNT_INT16, nan, 10},
        {"NaN high", DFNT_INT16, 0, nan},
        // Skipping the step skips the type check: these types are refused
        // only when a range is to be written.
        {"float64, equal bounds", DFNT_FLOAT64, 0, 0},
        {"char8, reversed bounds", DFNT_CHAR8, 1, 0},
        {"native float32, NaN", DFNT_NATIVE | DFNT_FLOAT32, nan, 1},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sds_args a;
        std::string name = format("v%d", n++);
        a.name = name.c_str();
        a.nt = c.nt;
        a.low = c.low;
        a.high = c.high;
        int32 status = -1;
        expect_silent(support::capture([&] { status = create(sd, a); }));
        EXPECT_EQ(status, 0);
        raw_sds s(sd, a.name);
        ASSERT_NE(s.id, FAIL);
        EXPECT_EQ(att_names(s.id), (std::vector<std::string>{"long_name"}));
    }
}

// The type is checked when the range is about to be written, after the dataset, its dimension
// names and long_name are in place. These stay in the file, while units and slope, which come
// later, are missing. Flags combined with a known type, such as DFNT_NATIVE or DFNT_LITEND, make
// it another code and are refused too.
TEST_F(Create, RefusedNumberTypeLeavesDatasetWithLongName)
{
    for (int32 nt : {DFNT_FLOAT64, DFNT_UCHAR8, DFNT_CHAR8, DFNT_NATIVE | DFNT_FLOAT32, DFNT_LITEND | DFNT_INT16}) {
        SCOPED_TRACE(nt);
        faults::reset();
        sds_args a;
        // The type code in the name keeps the datasets apart. The dimension names "x" and "y" can
        // be shared by all of them because the sizes, 4 and 3, do not change.
        std::string name = format("type%d", nt);
        a.name = name.c_str();
        a.nt = nt;
        a.low = 0;
        a.high = 1;
        a.units = "K";
        a.slope = 2;
        a.rank = 2;
        a.d1 = 3;
        a.n1 = "y";
        int32 status = -1;
        auto o = support::capture([&] { status = create(sd, a); });
        EXPECT_EQ(status, HDF_BAD_REQUEST);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(sites(o.err).text,
                  format("<E>Got unsupported number type (%d) while trying to create SDS, \"%s\", ", nt, a.name));
        // The refusal ends the access as well, even though no HDF4 call has failed.
        EXPECT_EQ(faults::calls("SDendaccess"), 1);
        raw_sds s(sd, a.name);
        ASSERT_NE(s.id, FAIL);
        EXPECT_EQ(atts_of(s.id), (std::vector<att>{text_att("long_name", "a value")}));
        EXPECT_EQ(dim_name(s.id, 0), "x");
        EXPECT_EQ(dim_name(s.id, 1), "y");
    }
}

// Sizes and names beyond the rank are ignored: rank 1 with sizes 5, 7, 9 and three names gives one
// dimension of 5 with one name. The checks run over the real shape, so a dataset created with
// surplus dimensions would fail.
TEST_F(Create, RankNormalisationAndDimensionNames)
{
    struct {
        const char *label;
        int32 rank, d0, d1, d2;
        const char *n0, *n1, *n2;
        std::vector<int32> dims;
        std::vector<std::string> names; // "" where unnamed
    } cases[] = {
        {"rank 1 ignores dims 1 and 2", 1, 5, 7, 9, "x", "y", "z", {5}, {"x"}},
        {"rank 2 ignores dim 2", 2, 5, 7, 9, "x", "y", "z", {5, 7}, {"x", "y"}},
        {"rank 2 with empty dim1 name", 2, 5, 7, 9, "x", "", "z", {5, 7}, {"x", ""}},
        {"rank 3 names all", 3, 2, 3, 4, "t", "y", "x", {2, 3, 4}, {"t", "y", "x"}},
        {"rank 3 skips empty dim1", 3, 2, 3, 4, "t", "", "x", {2, 3, 4}, {"t", "", "x"}},
        {"rank 3 null dim2", 3, 2, 3, 4, "t", "y", nullptr, {2, 3, 4}, {"t", "y", ""}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sds_args a;
        std::string name = format("v%d", n++);
        a.name = name.c_str();
        a.rank = c.rank;
        a.d0 = c.d0;
        a.d1 = c.d1;
        a.d2 = c.d2;
        // Names unique to the case: HDF4 refuses one name for two sizes.
        auto own = [&](const char *dim) { return dim && dim[0] ? name + "_" + dim : std::string(dim ? dim : ""); };
        // The three strings stay alive until the end of the case, as the argument struct points
        // into them.
        std::string n0 = own(c.n0), n1 = own(c.n1), n2 = own(c.n2);
        // own() turns null into an empty string, so the null has to be put back here; otherwise
        // the case with a null name would test the empty one again.
        a.n0 = c.n0 ? n0.c_str() : nullptr;
        a.n1 = c.n1 ? n1.c_str() : nullptr;
        a.n2 = c.n2 ? n2.c_str() : nullptr;
        int32 status = -1;
        expect_silent(support::capture([&] { status = create(sd, a); }));
        EXPECT_EQ(status, 0);
        raw_sds s(sd, a.name);
        EXPECT_EQ(info_of(s.id).dims, c.dims);
        for (int32 d = 0; d < static_cast<int32>(c.names.size()); ++d) {
            if (c.names[d].empty() && d > 0)
                EXPECT_FALSE(named(s.id, d)) << "dim " << d;
            else
                EXPECT_EQ(dim_name(s.id, d), own(c.names[d].c_str())) << "dim " << d;
        }
    }
}

// A dimension without a name keeps HDF4's own ("fakeDim<N>", numbered in
// the file): an empty name given to HDF4 would make its SDend fail and the
// file keep no dataset. Each case writes its own file, checks every result
// to the close's, and has pyhdf read the names and values back.
TEST_F(Create, MissingDimensionNamesKeepHdf4sAndTheFileHoldsTheDataset)
{
    // A typed null, so that the table can hold it next to string literals.
    const char *const absent = nullptr;
    struct {
        const char *label;
        const char *n0, *n1;
        std::vector<std::string> dims; // as pyhdf reads them
    } cases[] = {
        {"both given", "row", "col", {"row", "col"}},
        {"dim0 null", absent, "col", {"fakeDim0", "col"}},
        {"dim0 empty", "", "col", {"fakeDim0", "col"}},
        {"dim1 null", "row", absent, {"row", "fakeDim1"}},
        {"dim1 empty", "row", "", {"row", "fakeDim1"}},
        {"both null", absent, absent, {"fakeDim0", "fakeDim1"}},
        {"both empty", "", "", {"fakeDim0", "fakeDim1"}},
    };
    const std::vector<int16> values{1, 2, 3, 4, 5, 6};
    bool read_by_pyhdf = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        support::temp_dir d;
        const std::string path = d.file("n.hdf");
        int32 file = SDstart(path.c_str(), DFACC_CREATE);
        ASSERT_NE(file, FAIL);
        int32 created = -1, written = -1;
        expect_silent(support::capture([&] {
            created = CreateSDS(file, "v", "l", nullptr, nullptr, 0, 0, 1, 0, DFNT_INT16, 2, 3, 2, 1, c.n0, c.n1,
                                nullptr);
            // The values are written so that the read-back proves more than names: an intact
            // dataset must hold 1 to 6 in a 3 by 2 shape. The third edge is ignored for rank 2.
            written = sd_writedata(file, "v", values.data(), 0, 0, 0, 3, 2, 1);
        }));
        EXPECT_EQ(created, 0);
        EXPECT_EQ(written, 0);
        // The close is where an empty name fails; the results before it say nothing.
        EXPECT_EQ(SDend(file), 0);

        const std::string text = support::pyhdf_describe(path);
        if (text.empty())
            continue; // pyhdf missing: only the close is checked
        read_by_pyhdf = true;
        // Parsing is told not to throw. Bad JSON then gives a discarded value that contains no
        // "v", and the assertion shows the text itself.
        const auto got = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(got.contains("v")) << text;
        // HDF4 numbers its own names at creation, for both dimensions, before any is replaced.
        // That is why dimension 1 is fakeDim1 even where dimension 0 was given a name. A file per
        // case keeps the numbers from running on.
        EXPECT_EQ(got["v"]["dims"].get<std::vector<std::string>>(), c.dims);
        EXPECT_EQ(got["v"]["values"].get<std::vector<int>>(), std::vector<int>(values.begin(), values.end()));
    }
    if (!read_by_pyhdf)
        GTEST_SKIP() << "Debian's python3 with pyhdf not found: only the close was checked";
}

TEST_F(Create, RankEdgesGoThroughSdCreate)
{
    // Rank 4: refused before HDF4, nothing created.
    sds_args a;
    a.rank = 4;
    int32 status = -1;
    auto o = support::capture([&] { status = create(sd, a); });
    EXPECT_EQ(status, HDF_BAD_REQUEST);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(sites(o.err).text, "<E>sd_create() expects to be passed a rank <= 3.  ");
    EXPECT_TRUE(faults::trace().empty());
    EXPECT_EQ(dataset_count(sd), 0);
    int32 id;
    // The same bytes from a direct call show that CreateSDS has no rank check of its own but
    // passes on what sd_create prints and returns.
    EXPECT_EQ(o.err, support::capture([&] { sd_create(sd, "v", DFNT_FLOAT32, 4, 4, 1, 1, &id); }).err);

    // A failing SDcreate of rank 1 shows the normalised sizes {d0, 1, 1},
    // with sd_create's own site.
    a.rank = 1;
    a.d0 = 6;
    a.d1 = 7;
    a.d2 = 8;
    // CreateSDS passes 6, 7, 8 with rank 1, yet the message shows [6,1,1], because the sizes are
    // normalised before sd_create sees them.
    auto bad = support::capture([&] { status = CreateSDS(-1, "v", "l", nullptr, nullptr, 0, 1, 1, 0, DFNT_INT16, 1,
                                                         6, 7, 8, "x", "y", "z"); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(sites(bad.err).text, "<E>SDcreate(-1,\"v\",22,1,[6,1,1]) failed.  ");
    EXPECT_EQ(bad.err, support::capture([&] { sd_create(-1, "v", DFNT_INT16, 1, 6, 1, 1, &id); }).err);

    // A rank below 1 reaches HDF4 unchanged, with rank-1 sizes. (Rank 0,
    // which HDF4 4.2 accepts, is not driven further: its SDgetdimid then
    // reads past the dataset's dimension list.)
    auto rm = support::capture([&] { status = CreateSDS(sd, "rm", "l", nullptr, nullptr, 0, 0, 1, 0, DFNT_INT16, -1,
                                                        3, 7, 8, "x", "y", "z"); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(sites(without_allocator_note(rm.err)).text, format("<E>SDcreate(%d,\"rm\",22,-1,[3,1,1]) failed.  ", sd));
}

// With an unlimited first dimension the creation takes another path: the block size is raised and
// the dimension names are dropped without notice, for every rank. The attributes are written as
// usual.
TEST_F(Create, UnlimitedFirstDimensionGetsBlockSizeAndNoNames)
{
    for (int32 rank : {1, 2, 3}) {
        SCOPED_TRACE(rank);
        faults::reset();
        sds_args a;
        std::string name = format("rows%d", rank);
        a.name = name.c_str();
        a.rank = rank;
        a.d0 = SD_UNLIMITED;
        a.d1 = 3;
        a.d2 = 2;
        a.n0 = "t";
        a.n1 = "y";
        a.n2 = "x";
        a.units = "K";
        int32 status = -1;
        expect_silent(support::capture([&] { status = create(sd, a); }));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(faults::calls("SDsetblocksize"), 1);
        EXPECT_EQ(faults::calls("SDgetdimid"), 0);
        EXPECT_EQ(faults::calls("SDsetdimname"), 0);
        // Six values cover the largest row: rank 1 takes 1 of them, rank 2 takes 3, and rank 3
        // takes 3 * 2 = 6. A row has to be stored, since the block size is read back from stored
        // data.
        float row[6] = {1, 2, 3, 4, 5, 6};
        ASSERT_EQ(sd_writedata(sd, a.name, row, 0, 0, 0, 1, 3, 2), 0);
    }
    // A raw unlimited dataset keeps HDF4's default, which is much smaller.
    int32 raw = SDcreate(sd, "raw", DFNT_FLOAT32, 1, std::vector<int32>{SD_UNLIMITED}.data());
    float one = 1;
    SDwritedata(raw, std::vector<int32>{0}.data(), nullptr, std::vector<int32>{1}.data(), &one);
    SDendaccess(raw);

    // HDF4 reports the block size of data already stored, so read it back
    // from the closed and reopened file.
    reopen(DFACC_READ);
    for (const char *name : {"rows1", "rows2", "rows3"}) {
        SCOPED_TRACE(name);
        raw_sds s(sd, name);
        int32 size = -1;
        ASSERT_EQ(SDgetblocksize(s.id, &size), 0);
        EXPECT_EQ(size, block_size);
        int32 rank = info_of(s.id).rank;
        for (int32 d = 0; d < rank; ++d)
            EXPECT_FALSE(named(s.id, d)) << "dim " << d;
        EXPECT_EQ(att_names(s.id), (std::vector<std::string>{"long_name", "units"}));
    }
    raw_sds r(sd, "raw");
    int32 size = -1;
    ASSERT_EQ(SDgetblocksize(r.id, &size), 0);
    EXPECT_LT(size, block_size);
}

// One failing step of a full creation: what is printed, and what the file
// holds afterwards. The expected text is checked literally and also against
// the wrapper called directly with the same values, so the site is the
// wrapper's own.
TEST_F(Create, FailingStepPrintsTheWrappersReportAndStops)
{
    // In writing order. What a failed creation leaves behind is a leading part of this list, which
    // `atts_kept` measures.
    const std::vector<std::string> all = {"long_name", "valid_range", "slope", "intercept", "units", "standard_name"};
    struct step {
        const char *label;
        const char *fn;
        // Which call to `fn` fails, counted within one CreateSDS. All six attributes go through
        // SDsetattr, so the number picks one: 1 is long_name, 5 is units.
        int nth;
        const char *text; // %d: the dataset (or, for SDsetdimname, dimension; for SDcreate, file) identifier
        // Calls the wrapper that should have printed the report, with the same arguments, so the
        // two reports can be compared byte for byte.
        std::function<void(int32 sd, int32 id)> direct;
        // Attributes written before the failing step. They are kept, as nothing is undone: when
        // units fails, the four before it remain.
        std::size_t atts_kept;
        int dims_named;
    };
    // The contents do not matter, since the message prints "data" for them; zeros serve for every
    // attribute.
    const float f[2] = {0, 0};
    const step steps[] = {
        {"SDgetdimid of dim 0", "SDgetdimid", 1, "<E>SDgetdimid(%d,0) failed.\n",
         [](int32, int32 id) { sd_setdimname(id, 0, "row"); }, 0, 0},
        {"SDgetdimid of dim 1", "SDgetdimid", 2, "<E>SDgetdimid(%d,1) failed.\n",
         [](int32, int32 id) { sd_setdimname(id, 1, "col"); }, 0, 1},
        {"SDsetdimname of dim 1", "SDsetdimname", 2, "<E>SDsetdimname(%d,\"col\") failed.\n",
         [](int32, int32 id) { sd_setdimname(id, 1, "col"); }, 0, 1},
        {"long_name", "SDsetattr", 1, "<E>SDsetattr(%d,\"long_name\",4,8,data) failed.  ",
         [](int32, int32 id) { sd_setattr(id, "long_name", DFNT_CHAR8, 8, "a value"); }, 0, 2},
        {"valid_range", "SDsetattr", 2, "<E>SDsetattr(%d,\"valid_range\",5,2,data) failed.  ",
         [&](int32, int32 id) { sd_setattr(id, "valid_range", DFNT_FLOAT32, 2, f); }, 1, 2},
        {"slope", "SDsetattr", 3, "<E>SDsetattr(%d,\"slope\",5,1,data) failed.  ",
         [&](int32, int32 id) { sd_setattr(id, "slope", DFNT_FLOAT32, 1, f); }, 2, 2},
        {"intercept", "SDsetattr", 4, "<E>SDsetattr(%d,\"intercept\",5,1,data) failed.  ",
         [&](int32, int32 id) { sd_setattr(id, "intercept", DFNT_FLOAT32, 1, f); }, 3, 2},
        {"units", "SDsetattr", 5, "<E>SDsetattr(%d,\"units\",4,2,data) failed.  ",
         [](int32, int32 id) { sd_setattr(id, "units", DFNT_CHAR8, 2, "K"); }, 4, 2},
        {"standard_name", "SDsetattr", 6, "<E>SDsetattr(%d,\"standard_name\",4,9,data) failed.  ",
         [](int32, int32 id) { sd_setattr(id, "standard_name", DFNT_CHAR8, 9, "sst_name"); }, 5, 2},
        {"SDendaccess", "SDendaccess", 1, "<E>SDendaccess(%d) failed.  ",
         [](int32, int32 id) { sd_endaccess(id); }, 6, 2},
    };
    for (const step &c : steps) {
        SCOPED_TRACE(c.label);
        support::temp_dir d;
        std::string p = d.file("s.hdf");
        int32 file = SDstart(p.c_str(), DFACC_CREATE);
        faults::reset();
        faults::arm(c.fn, c.nth);
        int32 status = -1;
        auto o = support::capture([&] {
            // The arguments make every step happen: 10 is above 0, slope and intercept are off
            // their defaults, and both texts are given. Leaving one out would shift the call
            // numbers in the table. The counts in the texts include the NUL: "sst_name" has 8
            // letters and shows 9.
            status = CreateSDS(file, "v", "a value", "sst_name", "K", 0, 10, 2, 1, DFNT_FLOAT32, 2, 4, 6, 0, "row",
                               "col", nullptr);
        });
        EXPECT_EQ(status, HDF_CALL_FAILED);
        EXPECT_EQ(o.out, "");
        // The access is ended exactly once, on the failure path too.
        EXPECT_EQ(faults::calls("SDendaccess"), 1);
        {
            raw_sds s(file, "v");
            ASSERT_NE(s.id, FAIL);
            // A failed naming shows the dimension, and the failing one is dimension 1; every other
            // message in the table shows the dataset.
            int32 shown = std::string(c.fn) == "SDsetdimname" ? SDgetdimid(s.id, 1) : s.id;
            EXPECT_EQ(sites(o.err).text, format(c.text, shown));
            faults::reset();
            // The direct wrapper makes a single call of this kind, so it is the first one that has
            // to fail here, whatever number the step had inside CreateSDS.
            faults::arm(c.fn, 1);
            EXPECT_EQ(o.err, support::capture([&] { c.direct(file, s.id); }).err);
            faults::reset();

            EXPECT_EQ(att_names(s.id), std::vector<std::string>(all.begin(), all.begin() + c.atts_kept));
            // Dimensions are named in order, so one named dimension means dimension 0, and two
            // mean both.
            EXPECT_EQ(named(s.id, 0), c.dims_named >= 1);
            EXPECT_EQ(named(s.id, 1), c.dims_named >= 2);
        }
        SDend(file);
    }
}

// When SDcreate fails there is no access to end, and trying to end it would add a second report.
// This is the one failing step without an SDendaccess.
TEST_F(Create, CreationFailureEndsNothing)
{
    faults::arm("SDcreate");
    int32 status = -1;
    auto o = support::capture([&] {
        status = CreateSDS(sd, "v", "a value", nullptr, nullptr, 0, 10, 1, 0, DFNT_INT32, 3, 2, 3, 4, "t", "y", "x");
    });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(sites(o.err).text, format("<E>SDcreate(%d,\"v\",24,3,[2,3,4]) failed.  ", sd));
    EXPECT_EQ(faults::calls("SDendaccess"), 0);
    EXPECT_EQ(dataset_count(sd), 0);
    faults::arm("SDcreate");
    int32 id;
    EXPECT_EQ(o.err, support::capture([&] { sd_create(sd, "v", DFNT_INT32, 3, 2, 3, 4, &id); }).err);
}

TEST_F(Create, RealDimensionNameClashIsReportedBySetdimname)
{
    // A dimension name already used with another size makes HDF4's
    // SDsetdimname fail for real.
    sds_args a;
    a.name = "a";
    a.n0 = "scan";
    ASSERT_EQ(create(sd, a), 0);
    // The second dataset keeps the dimension name "scan" but changes its size from 4 to 5, which
    // HDF4 does not allow.
    a.name = "b";
    a.d0 = 5;
    int32 status = -1;
    auto o = support::capture([&] { status = create(sd, a); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    // One end for each of the two creations, the failed one included.
    EXPECT_EQ(faults::calls("SDendaccess"), 2);
    raw_sds b(sd, "b");
    int32 dim = SDgetdimid(b.id, 0);
    EXPECT_EQ(sites(o.err).text, format("<E>SDsetdimname(%d,\"scan\") failed.\n", dim));
    EXPECT_EQ(o.err, support::capture([&] { sd_setdimname(b.id, 0, "scan"); }).err);
    // Dimensions are named before the first attribute is written, so the dataset is left without
    // any.
    EXPECT_TRUE(atts_of(b.id).empty());
}

// The one report of the library checked here that goes to standard output. The step comes right
// after the creation, so neither attributes nor names exist when it fails, and the access is still
// ended.
TEST_F(Create, BlockSizeFailureGoesToStandardOutput)
{
    faults::arm("SDsetblocksize");
    sds_args a;
    a.d0 = SD_UNLIMITED;
    a.units = "K";
    int32 status = -1;
    auto o = support::capture([&] { status = create(sd, a); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(sites(o.out).text, "<E>Could not enlarge the HDF block size.\n");
    EXPECT_EQ(sites(o.out).lines.size(), 1u);
    EXPECT_EQ(faults::calls("SDendaccess"), 1);
    EXPECT_EQ(faults::calls("SDsetattr"), 0);
    raw_sds s(sd, "v");
    EXPECT_TRUE(atts_of(s.id).empty());
    EXPECT_FALSE(named(s.id, 0));
}

// CreateSDS does not look for an existing dataset of that name; the call goes to SDcreate again
// and succeeds, as HDF4 allows several datasets with one name.
TEST_F(Create, SecondCallWithSameNameGoesToHdf4)
{
    sds_args a;
    ASSERT_EQ(create(sd, a), 0);
    faults::reset();
    EXPECT_EQ(create(sd, a), 0);
    EXPECT_EQ(faults::calls("SDcreate"), 1);
    EXPECT_EQ(faults::calls("SDendaccess"), 1);
}

// =========================================================================
// Named hyperslab transfer
// =========================================================================

class Transfer : public SdFile {
protected:
    // The datasets get the indexes 0, 1 and 2 in this order; the selection report expected for
    // "line" depends on its being 1. All start out as zeros, so untouched values can be told from
    // written ones.
    void SetUp() override
    {
        SdFile::SetUp();
        make_sds(sd, "grid", DFNT_INT16, {4, 6});
        make_sds(sd, "line", DFNT_FLOAT32, {8});
        make_sds(sd, "rows", DFNT_INT32, {SD_UNLIMITED, 3});
    }
    // Gives the number that reports print for a dataset. It equals the one the library gets from
    // its own selection, though the access used here is a different one.
    int32 id_of(const char *name)
    {
        raw_sds s(sd, name);
        return s.id;
    }
};

enum class way { write, read };

// Both vectors need three entries whatever the rank is, because all six numbers are passed on.
int transfer(way d, int32 sd, const char *name, void *buf, std::vector<int32> s, std::vector<int32> e)
{
    return d == way::write ? sd_writedata(sd, name, buf, s[0], s[1], s[2], e[0], e[1], e[2])
                           : sd_readdata(sd, name, buf, s[0], s[1], s[2], e[0], e[1], e[2]);
}

TEST_F(Transfer, WritesAndReadsSlabsByName)
{
    int16 row[6] = {1, -2, 3, -4, 5, -6};
    int status = -1;
    expect_silent(support::capture([&] { status = sd_writedata(sd, "grid", row, 2, 0, 0, 1, 6, 0); }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(raw_read<int16>(sd, "grid", {2, 0}, {1, 6}), (std::vector<int16>{1, -2, 3, -4, 5, -6}));
    EXPECT_EQ(raw_read<int16>(sd, "grid", {1, 0}, {1, 6}), std::vector<int16>(6, 0));

    int16 back[2][2] = {{9, 9}, {9, 9}};
    // Reads rows 1 and 2, columns 2 and 3. Row 1 was not written and gives 0, 0; row 2 gives 3,
    // -4. A swap of start and edge or of the two dimensions would bring other values.
    expect_silent(support::capture([&] { status = sd_readdata(sd, "grid", back, 1, 2, 0, 2, 2, 0); }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(back[0][0], 0);
    EXPECT_EQ(back[1][0], 3);
    EXPECT_EQ(back[1][1], -4);
    // Select and end on every call; nothing stays open.
    EXPECT_EQ(faults::calls("SDnametoindex"), 2);
    EXPECT_EQ(faults::calls("SDselect"), 2);
    EXPECT_EQ(faults::calls("SDendaccess"), 2);
}

TEST_F(Transfer, RankOneUsesOnlyTheFirstStartAndEdge)
{
    float vals[3] = {1.5f, 2.5f, 3.5f};
    // The unused numbers are out of range on purpose: had 99, -5, 77 or 123 reached HDF4 as part
    // of the slab, the call would fail or write elsewhere.
    EXPECT_EQ(sd_writedata(sd, "line", vals, 4, 99, -5, 3, 77, 123), 0);
    EXPECT_EQ(raw_read<float>(sd, "line", {0}, {8}), (std::vector<float>{0, 0, 0, 0, 1.5f, 2.5f, 3.5f, 0}));
    float back[2] = {};
    EXPECT_EQ(sd_readdata(sd, "line", back, 5, -1, 1000, 2, 0, -9), 0);
    EXPECT_EQ(back[0], 2.5f);
    EXPECT_EQ(back[1], 3.5f);
}

// Every rank moves its values both ways: a slab written through the library
// is what raw HDF4 reads back, and a slab raw HDF4 wrote is what the library
// reads. Each start and edge is used, so a transfer that reports success but
// moves a shorter (or empty) slab shows up as wrong values.
TEST_F(Transfer, EveryRankRoundTripsItsValues)
{
    struct {
        const char *label;
        const char *name;
        std::vector<int32> dims, start, edge; // start and edge: three each
    } cases[] = {
        {"rank 1", "r1", {9}, {2, 0, 0}, {5, 0, 0}},
        {"rank 2", "r2", {4, 6}, {1, 2, 0}, {3, 4, 0}},
        {"rank 3", "r3", {3, 4, 5}, {1, 1, 2}, {2, 3, 3}},
        {"rank 3 whole", "r3w", {2, 3, 4}, {0, 0, 0}, {2, 3, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        make_sds(sd, c.name, DFNT_INT32, c.dims);
        const std::size_t rank = c.dims.size();
        // Raw HDF4 calls take one entry per dimension, so the three-entry vectors of the table are
        // cut to the rank.
        std::vector<int32> start(c.start.begin(), c.start.begin() + rank);
        std::vector<int32> edge(c.edge.begin(), c.edge.begin() + rank);
        std::size_t n = 1;
        for (int32 e : edge)
            n *= static_cast<std::size_t>(e);

        // Values from 1 upwards differ from each other and from the zero fill, so both a missing
        // and a misplaced value can be seen.
        std::vector<int32> written(n);
        for (std::size_t i = 0; i < n; ++i)
            written[i] = static_cast<int32>(i) + 1;
        EXPECT_EQ(transfer(way::write, sd, c.name, written.data(), c.start, c.edge), 0);
        EXPECT_EQ(raw_read<int32>(sd, c.name, start, edge), written);

        // A second set of values that shares none with the first, so a read that returned what the
        // library had written earlier would be noticed.
        std::vector<int32> raw(n);
        for (std::size_t i = 0; i < n; ++i)
            raw[i] = -1000 - static_cast<int32>(i);
        {
            raw_sds s(sd, c.name);
            ASSERT_EQ(SDwritedata(s.id, start.data(), nullptr, edge.data(), raw.data()), 0);
        }
        std::vector<int32> back(n + 1, 77); // one beyond the slab stays untouched
        EXPECT_EQ(transfer(way::read, sd, c.name, back.data(), c.start, c.edge), 0);
        EXPECT_EQ(std::vector<int32>(back.begin(), back.begin() + n), raw);
        EXPECT_EQ(back[n], 77);
    }
}

// Each write starts one record after the last, so three calls extend the dataset from 0 to 3
// records. No call is needed to enlarge it first.
TEST_F(Transfer, UnlimitedDimensionGrowsWithWrites)
{
    int32 row[3] = {7, 8, 9};
    for (int32 r = 0; r < 3; ++r)
        ASSERT_EQ(sd_writedata(sd, "rows", row, r, 0, 0, 1, 3, 0), 0);
    raw_sds s(sd, "rows");
    EXPECT_EQ(info_of(s.id).dims, (std::vector<int32>{3, 3}));
}

TEST_F(Transfer, MissingNameIsSilentAndLeavesBufferUntouched)
{
    struct {
        const char *label;
        int32 sd_id;
        const char *name;
    } cases[] = {{"unknown name", sd, "nope"}, {"identifier -1", -1, "grid"}};
    for (const auto &c : cases) {
        for (way d : {way::write, way::read}) {
            SCOPED_TRACE(std::string(c.label) + (d == way::write ? " write" : " read"));
            faults::reset();
            unsigned char buf[16];
            // A pattern that the zero-filled datasets do not contain, so even a partial read into
            // the buffer would show.
            std::memset(buf, 0xA5, sizeof buf);
            int status = -1;
            expect_silent(support::capture([&] { status = transfer(d, c.sd_id, c.name, buf, {0, 0, 0}, {1, 1, 1}); }));
            EXPECT_EQ(status, HDF_CALL_FAILED);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), sizeof buf), std::string(sizeof buf, '\xA5'));
            EXPECT_EQ(faults::calls("SDselect"), 0);
        }
    }
}

// "grid" has 4 rows: a start of 4 is past the end, and 3 + 2 = 5 rows is one too many. "line" has
// 8 values: 6 + 4 = 10 goes beyond them, and 9 starts outside. The report shows all six numbers as
// given, even those that rank 1 does not use.
TEST_F(Transfer, FailedTransferReportsItsOwnSiteAndEndsTheAccess)
{
    const int32 grid = id_of("grid"), line = id_of("line");
    int16 buf[64] = {};
    struct {
        const char *label;
        way d;
        const char *name;
        int32 id;
        std::vector<int32> start, edge;
        const char *call;
    } cases[] = {
        {"write beyond a fixed dimension", way::write, "grid", grid, {4, 0, 0}, {1, 6, 0}, "SDwritedata"},
        {"read beyond a fixed dimension", way::read, "grid", grid, {3, 0, 0}, {2, 6, 0}, "SDreaddata"},
        {"rank-1 write shows all six numbers", way::write, "line", line, {6, 99, -5}, {4, 77, 123}, "SDwritedata"},
        {"rank-1 read shows all six numbers", way::read, "line", line, {9, 1, 2}, {1, 3, 4}, "SDreaddata"},
    };
    std::vector<int> write_site, read_site;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        faults::reset();
        int status = -1;
        auto o = support::capture([&] { status = transfer(c.d, sd, c.name, buf, c.start, c.edge); });
        EXPECT_EQ(status, HDF_CALL_FAILED);
        EXPECT_EQ(o.out, "");
        // The dataset identifier, not sd_id; the buffer address after "0x".
        EXPECT_EQ(sites(o.err).text,
                  format("<E>%s(%d,[%d,%d,%d],NULL,[%d,%d,%d],0x%p) failed.\n", c.call, c.id, c.start[0], c.start[1],
                       c.start[2], c.edge[0], c.edge[1], c.edge[2], static_cast<void *>(buf)));
        EXPECT_EQ(faults::calls("SDendaccess"), 1);
        (c.d == way::write ? write_site : read_site) = sites(o.err).lines;

        // An end that fails as well adds nothing to the one report.
        faults::reset();
        // Now the transfer and the end fail together. The first failure is the one to report, so
        // the output must be the same as before.
        faults::arm("SDendaccess");
        auto twice = support::capture([&] { transfer(c.d, sd, c.name, buf, c.start, c.edge); });
        EXPECT_EQ(twice.err, o.err);
        EXPECT_EQ(twice.out, "");
    }
    ASSERT_EQ(write_site.size(), 1u);
    ASSERT_EQ(read_site.size(), 1u);
    // Writes and reads report from separate places. Each vector holds the last report of its kind,
    // with a single line in it.
    EXPECT_NE(write_site, read_site);
}

TEST_F(Transfer, WriteToReadOnlyFileFails)
{
    int16 row[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(sd_writedata(sd, "grid", row, 0, 0, 0, 1, 6, 0), 0);
    reopen(DFACC_READ);
    // Fetched after reopening, because the expected message must show the identifier of the
    // current session.
    const int32 grid = id_of("grid");
    int16 other[6] = {9, 9, 9, 9, 9, 9};
    int status = -1;
    auto o = support::capture([&] { status = sd_writedata(sd, "grid", other, 0, 0, 0, 1, 6, 0); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(sites(o.err).text, format("<E>SDwritedata(%d,[0,0,0],NULL,[1,6,0],0x%p) failed.\n", grid,
                                      static_cast<void *>(other)));
    // The refused write must have left the stored row as it was: the old values come back, not the
    // nines.
    int16 back[6] = {};
    expect_silent(support::capture([&] { status = sd_readdata(sd, "grid", back, 0, 0, 0, 1, 6, 0); }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::vector<int16>(back, back + 6), (std::vector<int16>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Transfer, SelectionFailurePrintsSdSelectReport)
{
    int32 id;
    faults::arm("SDselect");
    auto direct = support::capture([&] { sd_select(sd, "line", &id); });
    EXPECT_EQ(sites(direct.err).text, format("<E>SDselect(%d,1) failed.\n", sd));
    for (way d : {way::write, way::read}) {
        SCOPED_TRACE(d == way::write ? "write" : "read");
        faults::reset();
        faults::arm("SDselect");
        // Values that cannot come from the zero-filled dataset; if the buffer still starts with 5,
        // nothing was read into it.
        float buf[2] = {5, 6};
        int status = -1;
        auto o = support::capture([&] { status = transfer(d, sd, "line", buf, {0, 0, 0}, {2, 0, 0}); });
        EXPECT_EQ(status, HDF_CALL_FAILED);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, direct.err);
        EXPECT_EQ(faults::calls("SDreaddata") + faults::calls("SDwritedata"), 0);
        // Nothing was selected, so there is nothing to end and no transfer is tried.
        EXPECT_EQ(faults::calls("SDendaccess"), 0);
        EXPECT_EQ(buf[0], 5);
    }
}

// The status covers the whole call, not the transfer alone. When the end fails, the caller gets a
// failure although the values have been written or read, so a failed status does not mean that the
// data are unchanged.
TEST_F(Transfer, EndFailureAfterGoodTransferIsOpenReport)
{
    const int32 line = id_of("line");
    faults::arm("SDendaccess");
    auto direct = support::capture([&] { sd_endaccess(line); });
    EXPECT_EQ(sites(direct.err).text, format("<E>SDendaccess(%d) failed.  ", line));

    float vals[2] = {4.25f, -1};
    faults::reset();
    faults::arm("SDendaccess");
    int status = -1;
    auto w = support::capture([&] { status = sd_writedata(sd, "line", vals, 0, 0, 0, 2, 0, 0); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(w.out, "");
    // The report is that of sd_endaccess, line number included, and the transfer adds none of its
    // own.
    EXPECT_EQ(w.err, direct.err);
    EXPECT_EQ(faults::calls("SDendaccess"), 1);
    EXPECT_EQ(raw_read<float>(sd, "line", {0}, {2}), (std::vector<float>{4.25f, -1}));

    float back[2] = {};
    faults::reset();
    faults::arm("SDendaccess", 1, 1); // any non-zero result
    auto r = support::capture([&] { status = sd_readdata(sd, "line", back, 0, 0, 0, 2, 0, 0); });
    EXPECT_EQ(status, HDF_CALL_FAILED);
    EXPECT_EQ(r.err, direct.err);
    EXPECT_EQ(back[0], 4.25f);
    EXPECT_EQ(back[1], -1);
}

} // namespace
