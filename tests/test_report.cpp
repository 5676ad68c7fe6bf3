// The report form shared by every reporting wrapper, and the file-open
// reporters for calling programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "faults.h"
#include "hdf_utils.h"
#include "support.h"

namespace {

// The lead-in of every wrapper report. The build maps the source directory
// away, so the file name is the same wherever the tree is built.
const std::regex lead_in(R"(-E- src/write\.cpp line ([1-9][0-9]*): )");

std::vector<int> lines_of(const std::string &s)
{
    std::vector<int> lines;
    for (std::sregex_iterator it(s.begin(), s.end(), lead_in), end; it != end; ++it)
        lines.push_back(std::stoi((*it)[1]));
    return lines;
}

std::string without_lead_in(const std::string &s) { return std::regex_replace(s, lead_in, "<E>"); }

// ---- fopen_warn / fopen_err ----------------------------------------------

struct open_case {
    const char *label;
    const char *filename, *src_file;
    int line;
    const char *text; // after the "-W- " or "-E- " prefix
};

const open_case open_cases[] = {
    {"plain", "/data/in.hdf", "main.c", 42, "main.c:42: Cannot open file: /data/in.hdf\n"},
    {"empty file name", "", "prog.c", 7, "prog.c:7: Cannot open file: \n"},
    {"negative line, blanks and percent", "a b%d.hdf", "dir/x.cpp", -3, "dir/x.cpp:-3: Cannot open file: a b%d.hdf\n"},
};

TEST(FileOpen, WarnWritesOneLineToStandardErrorAndReturns)
{
    for (const open_case &c : open_cases) {
        SCOPED_TRACE(c.label);
        bool returned = false;
        auto o = support::capture([&] {
            fopen_warn(c.filename, c.src_file, c.line);
            returned = true;
        });
        EXPECT_TRUE(returned);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, std::string("-W- ") + c.text);
    }
}

TEST(FileOpen, ErrWritesOneLineAndExitsWithStatusOne)
{
    for (const open_case &c : open_cases) {
        SCOPED_TRACE(c.label);
        auto r = support::run_in_child([&] {
            // Pending buffered output survives: the exit is the standard one.
            std::fputs("pending", stdout);
            fopen_err(c.filename, c.src_file, c.line);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.streams.out, "pending");
        EXPECT_EQ(r.streams.err, std::string("-E- ") + c.text);
    }
}

// ---- the wrapper report form -----------------------------------------------

// A file with one dataset, for reports that need real identifiers.
class ReportForm : public ::testing::Test {
protected:
    support::temp_dir dir;
    faults::scope guard;
    int32 sd = FAIL;
    void SetUp() override
    {
        sd = SDstart(dir.file("r.hdf").c_str(), DFACC_CREATE);
        ASSERT_NE(sd, FAIL);
        int32 dims[1] = {4};
        int32 id = SDcreate(sd, "v", DFNT_INT16, 1, dims);
        SDendaccess(id);
    }
    void TearDown() override { SDend(sd); }
};

// Every reporting statement of the writing side, made to report once. The
// message texts themselves are checked in test_write.cpp; here it is the
// form: one lead-in, the stream, the ending, and a site of its own.
struct reporter {
    const char *label;
    std::function<int(int32 sd)> call;
    int status;
    bool to_stdout;
    bool open; // leaves the line open
};

std::vector<reporter> reporters()
{
    return {
        {"sd_setattr", [](int32) { return sd_setattr(-1, "a", DFNT_CHAR8, 1, ""); }, 3, false, true},
        {"sd_create rank", [](int32 sd) { int32 id; return sd_create(sd, "w", DFNT_INT16, 4, 1, 1, 1, &id); }, 4, false, true},
        {"sd_create", [](int32) { int32 id; return sd_create(-1, "w", DFNT_INT16, 1, 1, 1, 1, &id); }, 3, false, true},
        {"sd_endaccess", [](int32) { return sd_endaccess(-1); }, 3, false, true},
        {"SDgetdimid", [](int32) { return sd_setdimname(-1, 0, "x"); }, 3, false, false},
        {"SDsetdimname", [](int32 sd) {
             faults::arm("SDsetdimname");
             int32 id = SDselect(sd, 0);
             int status = sd_setdimname(id, 0, "x");
             SDendaccess(id);
             return status;
         }, 3, false, false},
        {"SDselect", [](int32 sd) { faults::arm("SDselect"); int32 id; return sd_select(sd, "v", &id); }, 3, false, false},
        {"SDwritedata", [](int32 sd) { int16 b[2] = {}; return sd_writedata(sd, "v", b, 3, 0, 0, 2, 0, 0); }, 3, false, false},
        {"SDreaddata", [](int32 sd) { int16 b[2] = {}; return sd_readdata(sd, "v", b, 3, 0, 0, 2, 0, 0); }, 3, false, false},
        {"SDidtoref", [](int32 sd) { faults::arm("SDidtoref"); return AddSdsToVgroup(sd, 1, "v"); }, 3, false, false},
        {"Vaddtagref", [](int32 sd) { return AddSdsToVgroup(sd, -1, "v"); }, 3, false, false},
        {"Vattach", [](int32) { int32 vg; return v_attach(-1, &vg); }, 3, false, false},
        {"block size", [](int32 sd) {
             faults::arm("SDsetblocksize");
             return static_cast<int>(CreateSDS(sd, "u", "", nullptr, nullptr, 0, 0, 1, 0, DFNT_INT16, 1, 0, 1, 1,
                                               "x", nullptr, nullptr));
         }, 3, true, false},
        {"unsupported type", [](int32 sd) {
             return static_cast<int>(CreateSDS(sd, "f", "", nullptr, nullptr, 0, 1, 1, 0, DFNT_FLOAT64, 1, 4, 1, 1,
                                               "x", nullptr, nullptr));
         }, 4, false, true},
    };
}

TEST_F(ReportForm, EveryReportHasOneLeadInItsStreamAndItsOwnSite)
{
    std::set<int> seen;
    for (const reporter &r : reporters()) {
        SCOPED_TRACE(r.label);
        faults::reset();
        int status = -1;
        auto o = support::capture([&] { status = r.call(sd); });
        EXPECT_EQ(status, r.status);
        const std::string &text = r.to_stdout ? o.out : o.err;
        EXPECT_EQ(r.to_stdout ? o.err : o.out, "");
        // One report, and it starts with the lead-in.
        ASSERT_EQ(lines_of(text).size(), 1u) << text;
        EXPECT_EQ(text.rfind("-E- src/write.cpp line ", 0), 0u) << text;
        // Open messages end in two blanks (or a comma and a blank), closed
        // ones in exactly one line end.
        ASSERT_GE(text.size(), 2u);
        if (r.open) {
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;
            EXPECT_EQ(text.back(), ' ') << text;
        } else {
            EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        }
        // One site per reporting statement.
        EXPECT_TRUE(seen.insert(lines_of(text)[0]).second) << "site shared: " << text;
    }
}

TEST_F(ReportForm, RankMessageIsItsExactFortySevenCharacters)
{
    int32 id = 12345;
    auto o = support::capture([&] { sd_create(sd, "w", DFNT_INT16, 4, 1, 1, 1, &id); });
    std::string message = std::regex_replace(o.err, lead_in, "");
    EXPECT_EQ(message, "sd_create() expects to be passed a rank <= 3.  ");
    EXPECT_EQ(message.size(), 47u);
}

TEST_F(ReportForm, OpenReportsShareTheLineWithWhatFollows)
{
    // Two open reports in a row, then a closed one: all on one line, each
    // lead-in right after the previous message's two blanks.
    auto o = support::capture([&] {
        EXPECT_EQ(sd_endaccess(-1), HDF_CALL_FAILED);
        EXPECT_EQ(sd_setattr(-1, "units", DFNT_CHAR8, 2, "K"), HDF_CALL_FAILED);
        EXPECT_EQ(sd_setdimname(-1, 1, "y"), HDF_CALL_FAILED);
    });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(without_lead_in(o.err),
              "<E>SDendaccess(-1) failed.  <E>SDsetattr(-1,\"units\",4,2,data) failed.  "
              "<E>SDgetdimid(-1,1) failed.\n");
    EXPECT_EQ(lines_of(o.err).size(), 3u);
}

TEST_F(ReportForm, SuccessfulCallsPrintNothing)
{
    auto o = support::capture([&] {
        EXPECT_EQ(CreateSDS(sd, "ok", "fine", "std", "m", 0, 5, 2, 1, DFNT_INT32, 2, 3, 2, 0, "r", "c", nullptr), 0);
        int32 vals[2] = {1, 2};
        EXPECT_EQ(sd_writedata(sd, "ok", vals, 1, 0, 0, 1, 2, 0), 0);
        EXPECT_EQ(sd_readdata(sd, "ok", vals, 0, 0, 0, 1, 2, 0), 0);
        int32 id = FAIL;
        EXPECT_EQ(sd_select(sd, "ok", &id), 0);
        EXPECT_EQ(sd_setattr(id, "note", DFNT_CHAR8, 3, "hi"), 0);
        EXPECT_EQ(sd_setdimnames(id, "r", "c", nullptr), 0);
        EXPECT_EQ(sd_endaccess(id), 0);
    });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
}

} // namespace
