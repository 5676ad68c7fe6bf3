// Fault-injection sweep: every exported routine, one representative call,
// then the same call once per HDF4 call it makes with exactly that call
// failing. Each run is checked for the documented result and report (text,
// stream, site) or silence, for the dataset accesses and files the routine
// opened itself being ended and closed, and, in a leak-checking build, for
// no memory of the library's own left behind.
//
// A routine is covered by one entry of the table in sweep_cases(): its name,
// the call, and what each failure must give. The sweep finds the calls by
// itself (faults::calls_made) and prints every (routine, failing call) pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "faults.h"
#include "hdf_utils.h"
#include "support.h"
#if defined(HDF_UTILS_WITH_EOS)
#include <HdfEosDef.h>

#include "eos_fixtures.h"
#include "hdf_utils_eos.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with the macro tested here, Clang through __has_feature. The
// second test is nested because a preprocessor without __has_feature could not parse its use in
// the same condition as the defined() check.
#define SWEEP_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWEEP_LEAK_CHECK 1
#endif
#endif
#ifdef SWEEP_LEAK_CHECK
// Declared by hand so that no sanitizer header is needed. The function comes with LeakSanitizer,
// returns nonzero when it finds leaks and can be called repeatedly, which lets each run be checked
// separately instead of once at exit.
extern "C" int __lsan_do_recoverable_leak_check();
#endif

namespace {

namespace fs = std::filesystem;

using support::format;

// The lead-in of a report made at the one statement of `source` that uses
// the message `message` (e.g. "msg::select"), with that statement's line.
std::string site(const std::string &source, const std::string &message)
{
    // The source is read while the test runs, so an expected report follows the statement when
    // edits move it. If the file cannot be opened the loop finds nothing, and the hit count of 0
    // fails the expectation below.
    std::ifstream in(std::string(HDF_UTILS_SOURCE_DIR) + "/" + source);
    // The word boundary keeps a message name from matching a longer one. An underscore is a word
    // character, so "msg::create" does not match "msg::create_any", and "msg::setdimname" is told
    // from any name that merely begins with it.
    std::regex token(message + "\\b");
    std::string line;
    int number = 0;
    int found = 0;
    int hits = 0;
    while (std::getline(in, line)) {
        ++number;
        // The call and its message name must stand on the same source line to be counted. A
        // report() statement wrapped so that the message falls on the next line would give no hit
        // and fail here.
        if (line.find("report(") != std::string::npos && std::regex_search(line, token)) {
            found = number;
            ++hits;
        }
    }
    // A message used by two statements would make the reported position ambiguous, so exactly one
    // hit is required. The check is not fatal: the function still returns a lead-in, built from
    // the last hit or from 0, and the text comparison of the run then fails too.
    EXPECT_EQ(hits, 1) << message << " is reported from " << hits << " places in " << source;
    return format("-E- %s line %d: ", source.c_str(), found);
}

const std::string write_src = "src/write.cpp";
// This message names the source file but no line, so it is spelled out here instead of being built
// by site(). The cases of getDims, get_type and getHDFattr share it for a dataset name that cannot
// be looked up.
const std::string seek_line = "-E- src/readers.cpp:  Error seeking SDS\n";
// It differs from FAIL on purpose, so a check can tell an output that was left alone from one that
// was set to FAIL. For example, sd_select leaves it untouched when the name lookup fails but
// writes FAIL when the selection fails.
constexpr int32 unset = 12345; // what an out-parameter holds before the call

// ---- the fixture file ------------------------------------------------------

constexpr int32 temp_rows = 4;
constexpr int32 temp_cols = 5;
// The array includes its terminating null. The file attribute is written with the full sizeof,
// null included, while hdfu_odl_parse is given sizeof minus one, the length of the text alone.
const char odl_text[] =
    "GROUP = INVENTORYMETADATA\n"
    "  OBJECT = SHORTNAME\n"
    "    NUM_VAL = 1\n"
    "    VALUE = \"MOD04_L2\"\n"
    "  END_OBJECT = SHORTNAME\n"
    "END_GROUP = INVENTORYMETADATA\n";
// The final line end is part of the test: GetFileDesc is expected to return this text with a
// semicolon in its place, "A sweep fixture;".
const char description[] = "A sweep fixture\n";

// Datasets "temp" (int16 4 x 5, three attributes), "grid" (float32 3) and
// "cube" (int32 2 x 3 x 4); file attributes "title", "coremetadata" and
// "bigmetadata" (ODL longer than get_hdfeos_meta's fixed buffer); a Vdata
// "vd" of ten int32 records; a file description. All made with raw HDF4.
bool make_fixture(const std::string &path)
{
    // The flag gathers the outcome of all steps. Because each step is joined with &&, the first
    // failure skips the later writes, while the closing calls at the end of each half still run.
    bool ok = true;
    int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    if (sd == FAIL)
        return false;
    // Creates one dataset and writes it whole, starting at the origin with edges equal to its
    // dimensions and no stride. It returns the access still open, so the caller can add attributes
    // and must end it. The const_cast is needed because SDwritedata takes a pointer to non-const
    // data.
    auto put = [&](const char *name, int32 nt, std::vector<int32> dims, const void *data) {
        int32 sds = SDcreate(sd, name, nt, static_cast<int32>(dims.size()), dims.data());
        std::vector<int32> start(dims.size(), 0);
        ok = ok && sds != FAIL && SDwritedata(sds, start.data(), nullptr, dims.data(), const_cast<void *>(data)) == 0;
        return sds;
    };
    // Element (r, c) holds 10 * (5r + c): (0,1) is 10, (1,0) is 50, (1,1) is 60 and the last one
    // 190. Many expectations in the table rest on these values, so changing the pattern or the
    // shape means reworking them.
    std::vector<int16> temp(temp_rows * temp_cols);
    for (int32 i = 0; i < temp_rows * temp_cols; ++i)
        temp[i] = static_cast<int16>(i * 10);
    int32 sds = put("temp", DFNT_INT16, {temp_rows, temp_cols}, temp.data());
    float32 scale = 0.5f;
    int16 range[2] = {-100, 100};
    // The order of writing fixes the attribute indexes that later cases use: long_name is 0, scale
    // is 1 and valid_range is 2. The count 12 is the eleven letters of "Temperature" and the
    // terminating null.
    ok = ok && SDsetattr(sds, "long_name", DFNT_CHAR8, 12, "Temperature") == 0 &&
         SDsetattr(sds, "scale", DFNT_FLOAT32, 1, &scale) == 0 &&
         SDsetattr(sds, "valid_range", DFNT_INT16, 2, range) == 0 && SDendaccess(sds) == 0;
    float32 grid[3] = {1.5f, 2.5f, 3.5f};
    ok = ok && SDendaccess(put("grid", DFNT_FLOAT32, {3}, grid)) == 0;
    std::vector<int32> cube(24, 7);
    ok = ok && SDendaccess(put("cube", DFNT_INT32, {2, 3, 4}, cube.data())) == 0;
    // The blanks put the only object of this text 40000 characters in, so a reader that looks at
    // just the start of the attribute would not find TAIL.
    std::string big(40000, ' ');
    big += "OBJECT = TAIL\n  VALUE = \"end\"\nEND_OBJECT = TAIL\n";
    // "title" is stored as five characters without a terminating null, so its readers have to
    // compare exactly five characters. The two metadata attributes are stored with their null.
    ok = ok && SDsetattr(sd, "title", DFNT_CHAR8, 5, "sweep") == 0 &&
         SDsetattr(sd, "coremetadata", DFNT_CHAR8, static_cast<int32>(sizeof odl_text), odl_text) == 0 &&
         SDsetattr(sd, "bigmetadata", DFNT_CHAR8, static_cast<int32>(big.size() + 1), big.c_str()) == 0;
    // SDend stands first in the condition so that the file is closed even when an earlier step
    // failed; with the operands swapped, a false flag would skip the close.
    ok = SDend(sd) == 0 && ok;

    // The Vdata and the file description are written through the H interface, in a second opening
    // made only after the SD interface has been ended and has written out its part.
    int32 f = Hopen(path.c_str(), DFACC_WRITE, 0);
    if (f == FAIL)
        return false;
    Vstart(f);
    // A reference of -1 with "w" makes a new Vdata. Its field is then defined and selected before
    // the write, an order the Vdata interface needs: VSwrite stores the fields named by
    // VSsetfields.
    int32 vs = VSattach(f, -1, "w");
    int32 records[10];
    // Record i holds 100 + i. The rdvdata case reads records 2 to 6 and so expects 106 as its
    // fifth value.
    for (int32 i = 0; i < 10; ++i)
        records[i] = 100 + i;
    ok = ok && vs != FAIL && VSfdefine(vs, "f1", DFNT_INT32, 1) == 0 && VSsetname(vs, "vd") == 0 &&
         VSsetfields(vs, "f1") == 0 &&
         VSwrite(vs, reinterpret_cast<uint8 *>(records), 10, FULL_INTERLACE) == 10;
    VSdetach(vs);
    Vend(f);
    ok = ok && DFANaddfds(f, const_cast<char *>(description), static_cast<int32>(std::strlen(description))) == 0;
    // As with SDend above, the close comes first so that it happens whatever the flag says, and
    // its own failure also makes the fixture count as not made.
    return Hclose(f) == 0 && ok;
}

// ---- one run -----------------------------------------------------------

// Everything one run of a routine works on: a fresh copy of the fixture,
// open through the SD interface for writing, and the caller-side state.
struct run_ctx {
    // GetFileDesc is given this file by name rather than the run's copy, which is open through the
    // SD interface at that moment.
    std::string fixture;  // the pristine fixture (never opened for writing)
    std::string path;     // this run's copy
    // Opened by Sweep::run before prepare and ended by it last, after every other identifier of
    // the run has been released.
    int32 sd = FAIL;
    int32 fid = FAIL;     // Hopen + Vstart, for the Vgroup and Vdata cases
    int32 sds = FAIL;     // an access selected by the test itself
    int32 vs = FAIL;
    int32 vg = FAIL;
    // Release code has to rule out both FAIL and the starting value, since neither is an
    // identifier HDF4 gave out.
    int32 out_id = unset; // out-parameter of sd_create, sd_select, v_attach
    int32 att_index = FAIL;
    sds_record rec{};
    att_record att{};
    bool have_rec = false;
    bool have_att = false;
    // The buffer serves for several value types, hence the alignment to 8 bytes. Its 128 bytes
    // hold the largest transfers made into it, such as the 40 bytes of the whole "temp" dataset.
    // It starts as zeros, which is also what the write cases store.
    alignas(8) int16 buf[64] = {};
    int32 dims[H4_MAX_VAR_DIMS] = {};
    // The starting text shows whether a routine wrote its result: get_hdfeos_meta is expected to
    // leave "marker" in place when it fails.
    char value[64] = "marker";
    std::string text;     // a text result, copied
    bool text_null = false;
    // Identifiers listed here are exempt from the check that whatever the routine opened was also
    // ended. A case may add FAIL as well, which has no effect because failed opens are not
    // tracked.
    std::vector<int32> handed; // SD accesses the routine hands to its caller

    void open_v()
    {
        // Opens the run's copy a second time, through the H interface, beside the SD interface
        // already open on it. Vstart must follow before any Vgroup or Vdata call. run() undoes
        // both with Vend and Hclose once fid is no longer FAIL.
        fid = Hopen(path.c_str(), DFACC_WRITE, 0);
        Vstart(fid);
    }
    // Used from prepare, so these two calls are not part of the count. run() ends the access
    // afterwards unless the case has set sds back to FAIL.
    void select(const char *name) { sds = SDselect(sd, SDnametoindex(sd, name)); }
};

// The failing call of a run (k = 0: none) and the calls the run made.
struct failure {
    // Counted from 1 in the order the routine makes its calls, so it is also the position in calls
    // plus one.
    int k = 0;
    // Empty when nothing fails. An expectation that only compares this name therefore falls
    // through to its successful outcome for k = 0.
    std::string function;
    // Filled only when the call ran in this process. For a case run in a child it stays empty, and
    // result_of then gives its out-of-range value.
    std::vector<faults::call> calls;

    // The result the nth call (1-based) of this run returned.
    long result_of(int n) const
    {
        // An identifier printed in a report is known only after the run, so expectations take it
        // from the recorded calls. A number outside the record gives -999, which turns up as a
        // mismatch in the text instead of reading past the vector.
        return n >= 1 && n <= static_cast<int>(calls.size()) ? calls[n - 1].result : -999;
    }
};

// What one run must give: the value the call returns, or the exit status when it ends the process,
// and the exact text on both streams. The defaults describe a silent success.
struct expected {
    long result = 0;
    std::string out;
    std::string err;
};

// One row of the sweep table. run() uses the members in the order prepare, call, expect, state,
// cleanup; only call is counted and made to fail. call and expect must be set, while the others
// may be null and are then skipped. expect and state run after the fault is disarmed, so they may
// make HDF4 calls of their own.
struct routine_case {
    std::string routine; // the exported name
    std::string variant; // what makes this call representative, when there are several
    std::function<void(run_ctx &)> prepare;                        // before the counted call
    std::function<long(run_ctx &)> call;                           // the call itself
    std::function<expected(run_ctx &, const failure &)> expect;    // documented outcome
    std::function<void(run_ctx &, const failure &)> state;         // further checks, optional
    std::function<bool(const failure &)> exits;                    // the call ends the process
    std::function<void(run_ctx &)> cleanup;                        // caller-side release

    std::string label() const { return variant.empty() ? routine : routine + " (" + variant + ")"; }
};

// These three helpers build an expectation that allows text on at most one stream. With ok() even
// a nonzero result must come without any output, which is how a failure that is documented as
// silent is checked.
expected ok(long result = 0) { return {result, "", ""}; }
expected on_err(long result, std::string err) { return {result, "", std::move(err)}; }
expected on_out(long result, std::string out) { return {result, std::move(out), ""}; }

// Pads on the right like a left-aligned printf field with a minimum width: a text already that
// long is returned whole, not cut.
std::string padded(const std::string &s, std::size_t width)
{
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

#if defined(HDF_UTILS_WITH_EOS)
// The HDF-EOS2 fixture (every kind of object), written once by the sweep.
std::string &eos_fixture()
{
    // SetUpTestSuite sets the path through the returned reference. It is still empty when the
    // table is built for the coverage test alone, which is harmless there because that test only
    // reads routine names and makes none of the calls.
    static std::string path;
    return path;
}

// A MODIS-like scanner of two scans, Number_of_Instrument_Scans and
// Sensor_Zenith in it.
std::string &scanner_fixture()
{
    static std::string path;
    return path;
}

// A description as lines, one per object and one per field, leaving out
// fill values: under a failure an object or field may instead carry a
// problem, but what is listed must be what is there.
std::vector<std::string> digest(const hdfu_eos_file *d)
{
    // Turning the description into lines lets two descriptions be compared in order without a
    // comparison for each structure. Field and level lines are indented under their object, and
    // geolocation fields come before data fields.
    std::vector<std::string> out;
    auto fields = [&](const hdfu_eos_field *f, int32 n) {
        for (int32 i = 0; i < n; ++i) {
            std::string line = std::string("  field ") + f[i].name;
            // For a field with a problem only the name is used; its rank, sizes and type are not
            // read. The " problem" ending is what expect_listed_or_problem looks for.
            if (f[i].problem) {
                out.push_back(line + " problem");
                continue;
            }
            // A field without dimension names gives an empty name before the equals sign, so a
            // size of 4 reads " =4".
            for (int32 k = 0; k < f[i].rank; ++k)
                line += " " + std::string(f[i].dims ? f[i].dims[k] : "") + "=" + std::to_string(f[i].sizes[k]);
            out.push_back(line + " type " + std::to_string(f[i].number_type));
        }
    };
    for (int32 i = 0; i < d->nswaths; ++i) {
        const hdfu_eos_swath &s = d->swaths[i];
        // A swath with a problem is reduced to its name and its dimensions, maps and fields are
        // left out. The comparison must then step over the lines that the baseline has for them.
        if (s.problem) {
            out.push_back(std::string("swath ") + s.name + " problem");
            continue;
        }
        std::string line = std::string("swath ") + s.name;
        for (int32 k = 0; k < s.ndims; ++k)
            line += " " + std::string(s.dims[k].name) + "=" + std::to_string(s.dims[k].size);
        for (int32 k = 0; k < s.nmaps; ++k)
            line += " map " + std::string(s.maps[k].geo) + "/" + s.maps[k].data + " " +
                    std::to_string(s.maps[k].offset) + " " + std::to_string(s.maps[k].increment);
        out.push_back(line);
        fields(s.geo_fields, s.ngeo_fields);
        fields(s.data_fields, s.ndata_fields);
    }
    for (int32 i = 0; i < d->ngrids; ++i) {
        const hdfu_eos_grid &g = d->grids[i];
        if (g.problem) {
            out.push_back(std::string("grid ") + g.name + " problem");
            continue;
        }
        out.push_back(std::string("grid ") + g.name + " " + std::to_string(g.x_size) + "x" + std::to_string(g.y_size) +
                      " projection " + std::to_string(g.projection) + " origin " + std::to_string(g.origin) +
                      " registration " + std::to_string(g.pixel_registration));
        fields(g.fields, g.nfields);
    }
    for (int32 i = 0; i < d->npoints; ++i) {
        const hdfu_eos_point &p = d->points[i];
        out.push_back(std::string("point ") + p.name + (p.problem ? " problem" : ""));
        // The problem test stands in the loop condition, so the levels of a point that could not
        // be described are not looked at.
        for (int32 k = 0; !p.problem && k < p.nlevels; ++k) {
            // A level with a problem is listed without its name. Cut to "  level", it matches the
            // next level line of the baseline, whichever name that one has.
            if (p.levels[k].problem) {
                out.push_back("  level problem");
                continue;
            }
            out.push_back(std::string("  level ") + p.levels[k].name + " " + std::to_string(p.levels[k].records));
            fields(p.levels[k].fields, p.levels[k].nfields);
        }
    }
    return out;
}

// Each line is the baseline's, or says that that object has a problem (and
// then what belonged to it is gone).
void expect_listed_or_problem(const std::vector<std::string> &got, const std::vector<std::string> &base)
{
    // The position in the baseline only moves forward, so the lines must come in the baseline's
    // order. A matched line is used up, and a second identical line would need a second one in the
    // baseline.
    std::size_t b = 0;
    for (const std::string &line : got) {
        // The ending " problem" is eight characters long. It is taken off to get the beginning
        // that the baseline line of the same object must share: "swath polar problem" looks for a
        // line beginning with "swath polar".
        const bool problem = line.size() > 8 && line.compare(line.size() - 8, 8, " problem") == 0;
        const std::string head = problem ? line.substr(0, line.size() - 8) : line;
        // The baseline line of the same object or field, from where we are.
        while (b < base.size() && base[b].compare(0, head.size(), head) != 0)
            ++b;
        // Without this stop the next statement would read past the end of the baseline. Getting
        // here means that the description lists something the undisturbed run did not, or lists it
        // out of order.
        ASSERT_LT(b, base.size()) << "listed, but not in the file: " << line;
        // The search matches beginnings only, so a full line must still be compared: one ending in
        // "type 2" would otherwise be accepted against one ending in "type 22".
        if (!problem)
            EXPECT_EQ(line, base[b]);
        ++b;
    }
}
#endif

// Builds the whole table in the order in which it is run. Several entries share static objects
// declared between them, because lambdas without captures can use statics and because a prepare
// step has to pass its result on to the call. The table is built once by the sweep and once by the
// coverage test.
std::vector<routine_case> sweep_cases()
{
    std::vector<routine_case> t;

    // ---- reporting wrappers ----------------------------------------------
    static int32 attr_value = 42;
    // The routine makes a single HDF4 call. The 24 in the message is the number of DFNT_INT32,
    // followed by the count of values.
    t.push_back({"sd_setattr", "", nullptr,
                 [](run_ctx &c) { return long{sd_setattr(c.sd, "added", DFNT_INT32, 1, &attr_value)}; },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0)
                         return ok();
                     return on_err(3, site(write_src, "msg::setattr") +
                                          format("SDsetattr(%d,\"added\",24,1,data) failed.  ", c.sd));
                 },
                 [](run_ctx &c, const failure &f) {
                     // A failed SDsetattr must leave no attribute behind; the lookup asks HDF4
                     // itself instead of relying on the returned status.
                     EXPECT_EQ(SDfindattr(c.sd, "added") != FAIL, f.k == 0);
                 }});

    t.push_back({"sd_create", "", nullptr,
                 [](run_ctx &c) {
                     // Rank 2 is given with three sizes. The report prints all three as passed,
                     // [3,4,9], even though the last one is beyond the rank.
                     long r = sd_create(c.sd, "made", DFNT_FLOAT32, 2, 3, 4, 9, &c.out_id);
                     c.handed.push_back(c.out_id);
                     return r;
                 },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0)
                         return ok();
                     return on_err(3, site(write_src, "msg::create") +
                                          format("SDcreate(%d,\"made\",5,2,[3,4,9]) failed.  ", c.sd));
                 },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0)
                         EXPECT_NE(c.out_id, FAIL);
                     else
                         EXPECT_EQ(c.out_id, FAIL);
                 },
                 nullptr,
                 [](run_ctx &c) {
                     // The routine hands its access to the caller, so the case ends it. A failed
                     // run leaves FAIL here, which must not be passed on.
                     if (c.out_id != FAIL && c.out_id != unset)
                         SDendaccess(c.out_id);
                 }});

    // The access is selected in prepare so that SDendaccess is the only counted call. Setting sds
    // to FAIL in cleanup keeps run() from ending the same access a second time.
    t.push_back({"sd_endaccess", "", [](run_ctx &c) { c.select("temp"); },
                 [](run_ctx &c) { return long{sd_endaccess(c.sds)}; },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0)
                         return ok();
                     return on_err(3, site(write_src, "msg::endaccess") + format("SDendaccess(%d) failed.  ", c.sds));
                 },
                 nullptr, nullptr,
                 [](run_ctx &c) { c.sds = FAIL; }}); // ended by the call, or left to SDend

    t.push_back({"sd_setdimname", "", [](run_ctx &c) { c.select("cube"); },
                 [](run_ctx &c) { return long{sd_setdimname(c.sds, 1, "y")}; },
                 [](run_ctx &c, const failure &f) {
                     if (f.function == "SDgetdimid")
                         return on_err(3, site(write_src, "msg::getdimid") + format("SDgetdimid(%d,1) failed.\n", c.sds));
                     // The second message prints the dimension identifier and not the dataset's,
                     // so it is taken from the first recorded call, SDgetdimid.
                     if (f.function == "SDsetdimname")
                         return on_err(3, site(write_src, "msg::setdimname") +
                                              format("SDsetdimname(%ld,\"y\") failed.\n", f.result_of(1)));
                     return ok();
                 }});

    t.push_back({"sd_setdimnames", "rank 3, three names", [](run_ctx &c) { c.select("cube"); },
                 [](run_ctx &c) { return long{sd_setdimnames(c.sds, "x", "y", "z")}; },
                 [](run_ctx &c, const failure &f) {
                     static const char *names[] = {"x", "y", "z"};
                     if (f.k == 0)
                         return ok();
                     // Each dimension takes two calls, SDgetdimid and then SDsetdimname, so the
                     // six calls map to dimensions 0, 0, 1, 1, 2, 2. For k = 4 the dimension is 1,
                     // the name "y", and the identifier printed is the result of call 3.
                     int dim = (f.k - 1) / 2;
                     if (f.function == "SDgetdimid")
                         return on_err(3, site(write_src, "msg::getdimid") + format("SDgetdimid(%d,%d) failed.\n", c.sds, dim));
                     return on_err(3, site(write_src, "msg::setdimname") +
                                          format("SDsetdimname(%ld,\"%s\") failed.\n", f.result_of(f.k - 1), names[dim]));
                 }});

    t.push_back({"sd_select", "", nullptr,
                 [](run_ctx &c) {
                     long r = sd_select(c.sd, "temp", &c.out_id);
                     c.handed.push_back(c.out_id);
                     return r;
                 },
                 [](run_ctx &c, const failure &f) {
                     if (f.function == "SDnametoindex")
                         return ok(3); // a name not found is not reported
                     if (f.function == "SDselect")
                         return on_err(3, site(write_src, "msg::select") + format("SDselect(%d,%ld) failed.\n", c.sd, f.result_of(1)));
                     return ok();
                 },
                 [](run_ctx &c, const failure &f) {
                     // Two different failures, two different outputs: an unknown name leaves the
                     // caller's variable alone, while a failed selection stores FAIL in it.
                     if (f.function == "SDnametoindex")
                         EXPECT_EQ(c.out_id, unset);
                     else if (f.function == "SDselect")
                         EXPECT_EQ(c.out_id, FAIL);
                     else
                         EXPECT_NE(c.out_id, FAIL);
                 },
                 nullptr,
                 [](run_ctx &c) {
                     if (c.out_id != FAIL && c.out_id != unset)
                         SDendaccess(c.out_id);
                 }});

    t.push_back({"AddSdsToVgroup", "",
                 [](run_ctx &c) {
                     // The Vgroup is made ahead of the counted call and belongs to the test: run()
                     // detaches it, and the ending check does not count it against the routine.
                     c.open_v();
                     c.vg = Vattach(c.fid, -1, "w");
                 },
                 [](run_ctx &c) { return long{AddSdsToVgroup(c.sd, c.vg, "temp")}; },
                 [](run_ctx &c, const failure &f) {
                     if (f.function == "SDnametoindex")
                         return ok(3);
                     if (f.function == "SDselect")
                         return on_err(3, site(write_src, "msg::select") + format("SDselect(%d,%ld) failed.\n", c.sd, f.result_of(1)));
                     // The routine selects the dataset itself to learn its reference, so the
                     // identifiers in its messages are results of its own calls: the access is
                     // call 2 and the reference is call 3.
                     if (f.function == "SDidtoref")
                         return on_err(3, site(write_src, "msg::idtoref") + format("SDidtoref(%ld) failed.\n", f.result_of(2)));
                     if (f.function == "Vaddtagref")
                         return on_err(3, site(write_src, "msg::addtagref") +
                                              format("Vaddtagref(%d,720,%ld) failed.\n", c.vg, f.result_of(3)));
                     return ok(); // the silent end of the access it selected for the reference
                 },
                 [](run_ctx &c, const failure &f) {
                     // Ending the access comes after the entry has been added to the Vgroup, so
                     // its failure does not undo the addition and the result is still 0. A failure
                     // of an earlier call must leave the Vgroup empty.
                     bool added = f.k == 0 || f.function == "SDendaccess";
                     EXPECT_EQ(Vntagrefs(c.vg), added ? 1 : 0);
                 }});

    t.push_back({"v_attach", "", [](run_ctx &c) { c.open_v(); },
                 [](run_ctx &c) { return long{v_attach(c.fid, &c.out_id)}; },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0)
                         return ok();
                     return on_err(3, site(write_src, "msg::vattach") + format("Vattach(%d,-1,\"w\") failed.\n", c.fid));
                 },
                 [](run_ctx &c, const failure &f) { EXPECT_EQ(c.out_id == FAIL, f.k != 0); },
                 nullptr,
                 [](run_ctx &c) {
                     if (c.out_id != FAIL && c.out_id != unset)
                         Vdetach(c.out_id);
                 }});

    // ---- dataset creation ------------------------------------------------
    t.push_back({"CreateSDS", "rank 2, named dimensions, every attribute", nullptr,
                 [](run_ctx &c) {
                     // A valid range, a scale pair, units and both names are given, so that every
                     // optional attribute step is taken. The third size, 99, lies beyond rank 2
                     // and is not used.
                     return long{CreateSDS(c.sd, "made", "Made", "air_temperature", "K", -10.0, 40.0, 2.0f, 0.5f,
                                           DFNT_INT16, 2, 6, 7, 99, "rows", "cols", "unused")};
                 },
                 [](run_ctx &c, const failure &f) {
                     long sds = f.result_of(1);
                     auto attr = [&](const char *name, int nt, int count) {
                         return on_err(3, site(write_src, "msg::setattr") +
                                              format("SDsetattr(%ld,\"%s\",%d,%d,data) failed.  ", sds, name, nt, count));
                     };
                     // The cases follow the routine's fixed order of calls: creation, a pair of
                     // calls for each dimension, six attributes, then the end of the access as
                     // call 12. Reordering the steps in the routine changes which message belongs
                     // to which number.
                     switch (f.k) {
                     case 0: return ok();
                     // The unused third size is printed as 1, not as the 99 that was passed. This
                     // differs from sd_create, which prints the size it was given.
                     case 1: return on_err(3, site(write_src, "msg::create") +
                                                  format("SDcreate(%d,\"made\",22,2,[6,7,1]) failed.  ", c.sd));
                     case 2: return on_err(3, site(write_src, "msg::getdimid") + format("SDgetdimid(%ld,0) failed.\n", sds));
                     case 3: return on_err(3, site(write_src, "msg::setdimname") +
                                                  format("SDsetdimname(%ld,\"rows\") failed.\n", f.result_of(2)));
                     case 4: return on_err(3, site(write_src, "msg::getdimid") + format("SDgetdimid(%ld,1) failed.\n", sds));
                     case 5: return on_err(3, site(write_src, "msg::setdimname") +
                                                  format("SDsetdimname(%ld,\"cols\") failed.\n", f.result_of(4)));
                     case 6: return attr("long_name", 4, 5);
                     // The text counts include the terminating null: "Made" gives 5, "K" gives 2
                     // and "air_temperature" gives 16. The range is written as two values of the
                     // dataset's own type, 22 being DFNT_INT16.
                     case 7: return attr("valid_range", 22, 2);
                     case 8: return attr("slope", 5, 1);
                     case 9: return attr("intercept", 5, 1);
                     case 10: return attr("units", 4, 2);
                     case 11: return attr("standard_name", 4, 16);
                     default: return on_err(3, site(write_src, "msg::endaccess") + format("SDendaccess(%ld) failed.  ", sds));
                     }
                 },
                 [](run_ctx &c, const failure &f) {
                     // What the file holds: attributes up to the failing step.
                     static const char *attrs[] = {"long_name", "valid_range", "slope", "intercept", "units", "standard_name"};
                     int32 sds = SDselect(c.sd, SDnametoindex(c.sd, "made"));
                     // Only a failed SDcreate leaves no dataset. A failure at any later step
                     // returns an error, yet the dataset made so far stays in the file.
                     EXPECT_EQ(sds != FAIL, f.k != 1);
                     if (sds == FAIL)
                         return;
                     for (int i = 0; i < 6; ++i) {
                         // Attribute i is written by call 6 + i, so it exists only if a later call
                         // was the one that failed. With k = 8, where slope fails, long_name and
                         // valid_range are there and the other four are not.
                         bool written = f.k == 0 || f.k > 6 + i;
                         EXPECT_EQ(SDfindattr(sds, attrs[i]) != FAIL, written) << attrs[i];
                     }
                     SDendaccess(sds);
                 }});

    t.push_back({"CreateSDS", "unlimited first dimension", nullptr,
                 [](run_ctx &c) {
                     // A first size of 0 makes the dimension unlimited and brings in the block
                     // size call. Equal range limits, a scale of 1 with an offset of 0, and null
                     // texts add no attribute, so long_name is the only one among the four counted
                     // calls.
                     return long{CreateSDS(c.sd, "grow", "Grow", nullptr, nullptr, 0.0, 0.0, 1.0f, 0.0f, DFNT_FLOAT32, 1, 0,
                                           5, 5, "t", "u", "v")};
                 },
                 [](run_ctx &c, const failure &f) {
                     long sds = f.result_of(1);
                     switch (f.k) {
                     case 0: return ok();
                     case 1: return on_err(3, site(write_src, "msg::create") +
                                                  format("SDcreate(%d,\"grow\",5,1,[0,1,1]) failed.  ", c.sd));
                     // This report goes to standard output, unlike the other reports of CreateSDS,
                     // so it needs on_out.
                     case 2: return on_out(3, site(write_src, "msg::blocksize") + "Could not enlarge the HDF block size.\n");
                     case 3: return on_err(3, site(write_src, "msg::setattr") +
                                                  format("SDsetattr(%ld,\"long_name\",4,5,data) failed.  ", sds));
                     default: return on_err(3, site(write_src, "msg::endaccess") + format("SDendaccess(%ld) failed.  ", sds));
                     }
                 }});

    // ---- dataset creation with options -------------------------------------
    t.push_back({"hdfu_create_check", "SZIP, which needs HDF4's encoder", nullptr,
                 [](run_ctx &c) {
                     hdfu_create_options o{};
                     o.compression = HDFU_COMPRESS_SZIP;
                     o.szip_pixels_per_block = 8;
                     const int32 dims[1] = {64};
                     char why[128] = "";
                     long r = hdfu_create_check(DFNT_INT16, 1, dims, &o, why, sizeof why);
                     c.text = why;
                     return r;
                 },
                 [](run_ctx &, const failure &f) {
                     // A failed inquiry of HDF4's build reads as no encoder.
                     uint32 config = 0;
                     // The expected result depends on how the HDF4 library in use was built, so
                     // the test asks it. The fault is already disarmed here and the inquiry gives
                     // a true answer; if it fails all the same, config stays 0 and counts as no
                     // encoder.
                     HCget_config_info(COMP_CODE_SZIP, &config);
                     return ok(f.k == 0 && (config & COMP_ENCODER_ENABLED) ? 0 : HDF_BAD_REQUEST);
                 },
                 [](run_ctx &c, const failure &f) {
                     if (f.k != 0)
                         EXPECT_EQ(c.text, "SZIP compression needs an HDF4 built with the SZIP encoder, and this HDF4 has none");
                 }});

    t.push_back({"hdfu_create_sds", "chunked deflate, fill value, calibration, every attribute, access handed", nullptr,
                 [](run_ctx &c) {
                     // These options switch on every step the routine can take for a fixed-size
                     // dataset in this case, so that each gets its own failing call. The names
                     // array is static and the other texts are literals, so the pointers in the
                     // options stay valid throughout the call.
                     static const char *const names[] = {"rows", "cols"};
                     hdfu_create_options o{};
                     o.compression = HDFU_COMPRESS_DEFLATE;
                     o.deflate_level = 6;
                     o.chunked = 1;
                     o.chunk[0] = 3;
                     o.chunk[1] = 7;
                     o.has_fill_value = 1;
                     o.fill_value = -999;
                     o.fill_mode = HDFU_FILL_OFF;
                     o.has_calibration = 1;
                     o.scale_factor = 0.5;
                     o.add_offset = 10;
                     o.calibrated_type = DFNT_FLOAT32;
                     o.valid = HDFU_VALID_RANGE;
                     o.valid_min = -100;
                     o.valid_max = 100;
                     o.long_name = "Made";
                     o.units = "K";
                     o.standard_name = "air_temperature";
                     o.dim_names = names;
                     const int32 dims[2] = {6, 7};
                     // Passing a place for the identifier makes the routine leave the access open
                     // for the caller, which is why it is added to handed and ended in cleanup.
                     long r = hdfu_create_sds(c.sd, "made", DFNT_INT16, 2, dims, &o, &c.out_id);
                     c.handed.push_back(c.out_id);
                     return r;
                 },
                 [](run_ctx &c, const failure &f) {
                     const std::string create_src = "src/create.cpp";
                     long sds = f.result_of(1);
                     auto attr = [&](const char *name, int nt, int count) {
                         return on_err(3, site(write_src, "msg::setattr") +
                                              format("SDsetattr(%ld,\"%s\",%d,%d,data) failed.  ", sds, name, nt, count));
                     };
                     // The settings come in a fixed order: dimension names, fill mode, fill value,
                     // calibration, attributes and, as call 13, the chunk layout with its
                     // compression. The numbers below hold only as long as the routine keeps that
                     // order.
                     switch (f.k) {
                     case 0: return ok();
                     case 1: return on_err(3, site(create_src, "msg::create_any") +
                                                  format("SDcreate(%d,\"made\",22,2,[6,7]) failed.\n", c.sd));
                     case 2: return on_err(3, site(write_src, "msg::getdimid") + format("SDgetdimid(%ld,0) failed.\n", sds));
                     case 3: return on_err(3, site(write_src, "msg::setdimname") +
                                                  format("SDsetdimname(%ld,\"rows\") failed.\n", f.result_of(2)));
                     case 4: return on_err(3, site(write_src, "msg::getdimid") + format("SDgetdimid(%ld,1) failed.\n", sds));
                     case 5: return on_err(3, site(write_src, "msg::setdimname") +
                                                  format("SDsetdimname(%ld,\"cols\") failed.\n", f.result_of(4)));
                     // The message carries the SD interface's identifier and not the dataset's,
                     // because SDsetfillmode acts on the whole file.
                     case 6: return on_err(3, site(create_src, "msg::setfillmode") +
                                                  format("SDsetfillmode(%d,%d) failed.\n", c.sd, SD_NOFILL));
                     case 7: return on_err(3, site(create_src, "msg::setfillvalue") +
                                                  format("SDsetfillvalue(%ld,-999) failed.\n", sds));
                     // The arguments of SDsetcal are the scale, its error, the offset, its error
                     // and the type: 0.5 and 10 come from the options, both errors are 0, and 5 is
                     // DFNT_FLOAT32.
                     case 8: return on_err(3, site(create_src, "msg::setcal") +
                                                  format("SDsetcal(%ld,0.5,0,10,0,5) failed.\n", sds));
                     case 9: return attr("long_name", 4, 5);
                     case 10: return attr("units", 4, 2);
                     case 11: return attr("standard_name", 4, 16);
                     case 12: return attr("valid_range", 22, 2);
                     default: return on_err(3, site(create_src, "msg::setchunk") +
                                                   format("SDsetchunk(%ld,[3,7],3) failed.\n", sds));
                     }
                 },
                 [](run_ctx &c, const failure &f) {
                     EXPECT_EQ(c.out_id == FAIL, f.k != 0) << "the access is handed only on success";
                     if (f.k != 0)
                         return;
                     // Asks HDF4 how the dataset is stored, to make sure that the chunking and
                     // compression took effect and were not just accepted.
                     HDF_CHUNK_DEF def;
                     int32 flags = 0;
                     EXPECT_EQ(SDgetchunkinfo(c.out_id, &def, &flags), 0);
                     EXPECT_EQ(flags, HDF_CHUNK | HDF_COMP);
                 },
                 nullptr,
                 [](run_ctx &c) {
                     if (c.out_id != FAIL && c.out_id != unset)
                         SDendaccess(c.out_id);
                 }});

    t.push_back({"hdfu_create_sds", "unlimited first dimension, no options, access ended", nullptr,
                 [](run_ctx &c) {
                     // With no place given for the identifier the routine ends the access itself,
                     // which adds SDendaccess as the last counted call. SD_UNLIMITED is printed as
                     // 0 in the creation message.
                     const int32 dims[2] = {SD_UNLIMITED, 5};
                     return long{hdfu_create_sds(c.sd, "grow", DFNT_FLOAT32, 2, dims, nullptr, nullptr)};
                 },
                 [](run_ctx &c, const failure &f) {
                     long sds = f.result_of(1);
                     switch (f.k) {
                     case 0: return ok();
                     case 1: return on_err(3, site("src/create.cpp", "msg::create_any") +
                                                  format("SDcreate(%d,\"grow\",5,2,[0,5]) failed.\n", c.sd));
                     // The words are those of CreateSDS's block size report, but this one comes
                     // from another source file and goes to standard error.
                     case 2: return on_err(3, site("src/create.cpp", "msg::blocksize") + "Could not enlarge the HDF block size.\n");
                     default: return on_err(3, site(write_src, "msg::endaccess") + format("SDendaccess(%ld) failed.  ", sds));
                     }
                 }});

    // ---- files published whole --------------------------------------------
    // The final name of a run's publishing, and the temporaries beside it.
    static auto final_of = [](const run_ctx &c) { return fs::path(c.path).parent_path().string() + "/pub.hdf"; };
    // Counts the files in the run's directory whose name starts with the final name and the mark
    // of an unfinished file. rfind with position 0 tests just the beginning, and the comparison
    // adds 1 or 0.
    static auto temporaries = [](const run_ctx &c) {
        int n = 0;
        for (const auto &e : fs::directory_iterator(fs::path(c.path).parent_path()))
            n += e.path().filename().string().rfind("pub.hdf" HDFU_PARTIAL_MARK, 0) == 0;
        return n;
    };
    // All runs share one directory, so anything left of an earlier publishing, finished or not,
    // would upset the counts and the existence checks of the next run.
    static auto sweep_away = [](run_ctx &c) {
        for (const auto &e : fs::directory_iterator(fs::path(c.path).parent_path()))
            if (e.path().filename().string().rfind("pub.hdf", 0) == 0)
                fs::remove(e.path());
    };
    // Leaves a started file with one dataset and one file attribute in out_id, ready to be
    // committed or abandoned. It runs as prepare, so neither the start nor the writes are counted
    // or made to fail.
    static auto begin_with_a_dataset = [](run_ctx &c) {
        sweep_away(c);
        hdfu_create_begin(final_of(c).c_str(), 0, &c.out_id, nullptr, 0);
        int32 dims[2] = {2, 3};
        SDendaccess(SDcreate(c.out_id, "v", DFNT_INT16, 2, dims));
        SDsetattr(c.out_id, "title", DFNT_CHAR8, 3, "pub");
    };

    t.push_back({"hdfu_create_begin", "a temporary beside the final name", [](run_ctx &c) { sweep_away(c); },
                 [](run_ctx &c) {
                     char why[512] = "";
                     long r = hdfu_create_begin(final_of(c).c_str(), 0, &c.out_id, why, sizeof why);
                     c.text = why;
                     c.handed.push_back(c.out_id);
                     return r;
                 },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : HDF_CALL_FAILED); },
                 [](run_ctx &c, const failure &f) {
                     // The start makes only the temporary; the final name must not appear before
                     // the commit, whether the start succeeded or not.
                     EXPECT_EQ(temporaries(c), f.k == 0 ? 1 : 0) << "a failed start removes its temporary";
                     EXPECT_FALSE(fs::exists(final_of(c)));
                     if (f.k != 0) {
                         EXPECT_EQ(c.out_id, FAIL);
                         // The reason names the temporary, whose name goes on after the mark, so
                         // only its beginning can be compared.
                         EXPECT_EQ(c.text.rfind("HDF4 cannot create " + final_of(c) + HDFU_PARTIAL_MARK, 0), 0u) << c.text;
                     }
                 },
                 nullptr,
                 [](run_ctx &c) {
                     // A started file must be either committed or abandoned. Abandoning it ends
                     // its SD interface, after which the directory is cleared for the next run.
                     if (c.out_id != FAIL && c.out_id != unset)
                         hdfu_create_abandon(c.out_id);
                     sweep_away(c);
                 }});

    t.push_back({"hdfu_create_commit", "one dataset and a file attribute", begin_with_a_dataset,
                 [](run_ctx &c) {
                     char why[512] = "";
                     long r = hdfu_create_commit(c.out_id, why, sizeof why);
                     c.text = why;
                     return r;
                 },
                 [](run_ctx &, const failure &f) {
                     // The ends of accesses and files opened only to look,
                     // and a search cut short, change nothing checked.
                     const bool harmless = f.function == "SDendaccess" || f.function == "Hfind" ||
                                           f.function == "Hclose" || (f.function == "SDend" && f.k > 7);
                     // Call 7 is the SDend that closes the written file, and its failure must stop
                     // the publishing. A later SDend only closes the file after it has been opened
                     // again for checking, so its failure is allowed, as are those of the other
                     // calls listed as harmless.
                     return ok(f.k == 0 || harmless ? 0 : HDF_CALL_FAILED);
                 },
                 [](run_ctx &c, const failure &f) {
                     const std::string name = final_of(c);
                     const bool harmless = f.function == "SDendaccess" || f.function == "Hfind" ||
                                           f.function == "Hclose" || (f.function == "SDend" && f.k > 7);
                     const bool published = f.k == 0 || harmless;
                     // The status and the directory must agree: the final name exists exactly when
                     // the commit reports success.
                     EXPECT_EQ(fs::exists(name), published);
                     // Only a temporary whose name HDF4 would not give stays.
                     EXPECT_EQ(temporaries(c), f.function == "SDgetfilename" ? 1 : 0);
                     if (published)
                         return;
                     std::string want;
                     // This failure is told by its function before the tests on position, since it
                     // has a reason of its own. The rest follow the commit's course: listing what
                     // was written before call 7, closing at call 7, then opening the file again
                     // and listing it once more.
                     if (f.function == "SDgetfilename")
                         want = format("SD interface %d has no file name HDF4 can give", c.out_id);
                     else if (f.k < 7)
                         want = name + " does not hold what was written: HDF4 cannot list the datasets written";
                     else if (f.k == 7)
                         want = "closing " + name + " failed: no reason given by the system";
                     else if (f.function == "SDstart" || f.function == "Hopen")
                         want = name + " does not hold what was written: HDF4 cannot open it again";
                     else
                         want = name + " does not hold what was written: HDF4 cannot list its datasets";
                     EXPECT_EQ(c.text, want);
                 },
                 nullptr, [](run_ctx &c) { sweep_away(c); }});

    t.push_back({"hdfu_create_abandon", "", begin_with_a_dataset,
                 [](run_ctx &c) { return long{hdfu_create_abandon(c.out_id)}; },
                 [](run_ctx &, const failure &f) { return ok(f.function == "SDend" ? -1 : 0); },
                 [](run_ctx &c, const failure &f) {
                     EXPECT_FALSE(fs::exists(final_of(c)));
                     // Without the file's name the routine cannot remove the temporary, so that
                     // one file stays, yet the result is 0. A failed SDend gives -1, but the
                     // temporary is removed all the same.
                     EXPECT_EQ(temporaries(c), f.function == "SDgetfilename" ? 1 : 0);
                 },
                 nullptr, [](run_ctx &c) { sweep_away(c); }});

    // A file the caller writes makes no HDF4 call: one run each.
    static hdfu_whole_file *whole = nullptr;
    // Starts a plain file and writes three bytes through the descriptor it is given. The handle is
    // kept in the static whole, from where the commit or abandon case takes it; the test does not
    // close the descriptor itself.
    static auto begin_whole = [](run_ctx &c) {
        sweep_away(c);
        int fd = -1;
        hdfu_publish_begin(final_of(c).c_str(), 0, &whole, &fd, nullptr, 0);
        EXPECT_EQ(write(fd, "pub", 3), 3);
    };
    t.push_back({"hdfu_publish_begin", "", [](run_ctx &c) { sweep_away(c); },
                 [](run_ctx &c) {
                     int fd = -1;
                     return long{hdfu_publish_begin(final_of(c).c_str(), 0, &whole, &fd, nullptr, 0)};
                 },
                 [](run_ctx &, const failure &) { return ok(); },
                 [](run_ctx &c, const failure &) { EXPECT_EQ(temporaries(c), 1); }, nullptr,
                 [](run_ctx &c) {
                     hdfu_publish_abandon(whole);
                     whole = nullptr;
                     sweep_away(c);
                 }});
    t.push_back({"hdfu_publish_commit", "", begin_whole,
                 [](run_ctx &) {
                     // The handle is spent by the commit whatever the result, so the static is set
                     // to null at once and is not used again.
                     const long r = hdfu_publish_commit(whole, nullptr, 0);
                     whole = nullptr;
                     return r;
                 },
                 [](run_ctx &, const failure &) { return ok(); },
                 [](run_ctx &c, const failure &) {
                     EXPECT_EQ(temporaries(c), 0);
                     // Reads the file under its final name, to show that the bytes written through
                     // the descriptor arrived there and not only that the name exists.
                     EXPECT_EQ(support::read_file(final_of(c)), "pub");
                 },
                 nullptr, [](run_ctx &c) { sweep_away(c); }});
    t.push_back({"hdfu_publish_abandon", "", begin_whole,
                 [](run_ctx &) {
                     hdfu_publish_abandon(whole);
                     whole = nullptr;
                     return 0L;
                 },
                 [](run_ctx &, const failure &) { return ok(); },
                 [](run_ctx &c, const failure &) {
                     EXPECT_EQ(temporaries(c), 0);
                     EXPECT_FALSE(fs::exists(final_of(c)));
                 },
                 nullptr, [](run_ctx &c) { sweep_away(c); }});

    // ---- named transfers -------------------------------------------------
    for (bool writing : {true, false}) {
        // One loop makes the entries for both directions. The lambdas capture writing by value
        // because they run long after the loop variable is gone.
        t.push_back({writing ? "sd_writedata" : "sd_readdata", "", nullptr,
                     [writing](run_ctx &c) {
                         return long{writing ? sd_writedata(c.sd, "temp", c.buf, 0, 1, 0, 2, 3, 0)
                                             : sd_readdata(c.sd, "temp", c.buf, 0, 1, 0, 2, 3, 0)};
                     },
                     [writing](run_ctx &c, const failure &f) {
                         // The lookup is call 1 and the selection call 2, so the access printed in
                         // the later messages is the second result.
                         long sds = f.result_of(2);
                         if (f.function == "SDnametoindex")
                             return ok(3);
                         if (f.function == "SDselect")
                             return on_err(3, site(write_src, "msg::select") + format("SDselect(%d,%ld) failed.\n", c.sd, f.result_of(1)));
                         if (f.function == "SDwritedata" || f.function == "SDreaddata")
                             return on_err(3, site(write_src, writing ? "msg::writedata" : "msg::readdata") +
                                                  format(writing ? "SDwritedata(%ld,[0,1,0],NULL,[2,3,0],0x%p) "
                                                                 : "SDreaddata(%ld,[0,1,0],NULL,[2,3,0],0x%p) ",
                                                         sds, static_cast<void *>(c.buf)) +
                                                  "failed.\n");
                         if (f.function == "SDendaccess")
                             return on_err(3, site(write_src, "msg::endaccess") + format("SDendaccess(%ld) failed.  ", sds));
                         return ok();
                     },
                     [writing](run_ctx &c, const failure &f) {
                         // Ending the access comes after the transfer. Its failure is reported as
                         // an error, but the values read are already in the caller's buffer.
                         if (!writing && (f.k == 0 || f.function == "SDendaccess"))
                             EXPECT_EQ(c.buf[0], 10); // element (0, 1)
                     }});
    }

    // ---- inquiries and transfers on held identifiers ----------------------
    static hdfu_sds_info sds_info;
    t.push_back({"hdfu_sds_getinfo", "", [](run_ctx &c) { c.select("temp"); },
                 [](run_ctx &c) { return long{hdfu_sds_getinfo(c.sds, &sds_info)}; },
                 [](run_ctx &, const failure &f) {
                     // Rank first, then sizes, then whether it grows; the
                     // last answer is not a failure of its own.
                     return ok(f.k == 0 || f.function == "SDisrecord" ? 0 : -1);
                 },
                 [](run_ctx &, const failure &f) {
                     // The inquiry fills a static structure, so it is looked at only after a run
                     // in which it must have been filled; after a failure it may still hold an
                     // earlier result.
                     if (f.k == 0) {
                         EXPECT_STREQ(sds_info.name, "temp");
                         EXPECT_EQ(sds_info.dims[1], temp_cols);
                     }
                 }});
    t.push_back({"hdfu_sds_read", "rows 1-2", [](run_ctx &c) { c.select("temp"); },
                 [](run_ctx &c) {
                     // Starts at row 1 and takes two whole rows, ten values. The second of them is
                     // element (1, 1), which is 60.
                     const int32 start[2] = {1, 0}, edge[2] = {2, temp_cols};
                     return long{hdfu_sds_read(c.sds, start, nullptr, edge, c.buf)};
                 },
                 [](run_ctx &, const failure &f) {
                     // The element size only picks the read path.
                     return ok(f.k == 0 || f.function == "DFKNTsize" ? 0 : -1);
                 },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0 || f.function == "DFKNTsize")
                         EXPECT_EQ(c.buf[1], 60);
                 }});
    t.push_back({"hdfu_sds_write", "one row", [](run_ctx &c) { c.select("temp"); },
                 [](run_ctx &c) {
                     const int32 start[2] = {3, 0}, edge[2] = {1, temp_cols};
                     // The row written is four zeros from the cleared buffer and 77 as its last
                     // value.
                     c.buf[4] = 77;
                     return long{hdfu_sds_write(c.sds, start, nullptr, edge, c.buf)};
                 },
                 // The element size only picks the write path.
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 || f.function == "DFKNTsize" ? 0 : -1); }});
    t.push_back({"hdfu_attr_getinfo", "", [](run_ctx &c) { c.select("temp"); },
                 [](run_ctx &c) {
                     // The structure lives only inside this lambda, so the two members to be
                     // checked are copied into the run's state. Index 1 is "scale", the second
                     // attribute written to the fixture.
                     hdfu_attr_info info;
                     long r = hdfu_attr_getinfo(c.sds, 1, &info);
                     c.text = info.name;
                     c.dims[0] = info.value_size;
                     return r;
                 },
                 // A type HDF4 cannot size is still described, with size 0.
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 || f.function == "DFKNTsize" ? 0 : -1); },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0 || f.function == "DFKNTsize")
                         EXPECT_EQ(c.text, "scale");
                     // One float32 takes four bytes. In every failing run the size must read 0,
                     // which includes the run where the attribute is otherwise described in full.
                     EXPECT_EQ(c.dims[0], f.k == 0 ? 4 : 0);
                 }});
    t.push_back({"hdfu_attr_read", "", [](run_ctx &c) { c.select("temp"); },
                 [](run_ctx &c) { return long{hdfu_attr_read(c.sds, 2, c.buf, sizeof c.buf)}; },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0)
                         EXPECT_EQ(c.buf[1], 100);
                 }});

    // ---- storage and data location ------------------------------------------
    // "temp" is contiguous, not compressed, written.
    static hdfu_storage_info storage;
    t.push_back({"hdfu_sds_storage", "", [](run_ctx &c) { c.select("temp"); },
                 [](run_ctx &c) {
                     // Set before each call, so that a failed inquiry can be shown to have written
                     // nothing, even though the static may hold the result of an earlier run.
                     storage.layout = unset;
                     return long{hdfu_sds_storage(c.sds, &storage)};
                 },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &, const failure &f) {
                     // A failed inquiry leaves the result as it was.
                     EXPECT_EQ(storage.layout, f.k == 0 ? HDFU_LAYOUT_CONTIGUOUS : unset);
                     if (f.k == 0) {
                         EXPECT_EQ(storage.empty, 0);
                         EXPECT_EQ(storage.compression, HDFU_COMPRESS_NONE);
                         EXPECT_EQ(storage.decoder_present, 1);
                     }
                 }});
    t.push_back({"hdfu_sds_data_blocks", "", [](run_ctx &c) { c.select("temp"); },
                 [](run_ctx &c) {
                     // There is room for two blocks although one is expected, so a wrong second
                     // block would show in the count. The lengths are local, and the first is
                     // copied out for the check.
                     int32 offsets[2] = {0, 0}, lengths[2] = {0, 0};
                     c.dims[0] = unset;
                     long r = hdfu_sds_data_blocks(c.sds, nullptr, 0, 2, offsets, lengths, &c.dims[0]);
                     c.dims[1] = lengths[0];
                     return r;
                 },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0) {
                         EXPECT_EQ(c.dims[0], 1);
                         EXPECT_EQ(c.dims[1], temp_rows * temp_cols * 2); // int16 values, one block
                     }
                 }});

    t.push_back({"hdfu_vdata_getinfo", "",
                 [](run_ctx &c) {
                     // Opening the file and attaching the Vdata happen before the count starts.
                     // The identifier is kept in vs, which run() detaches before it closes the
                     // file.
                     c.open_v();
                     c.vs = VSattach(c.fid, VSfind(c.fid, "vd"), "r");
                 },
                 [](run_ctx &c) { return long{hdfu_vdata_getinfo(c.vs, &c.dims[0], &c.dims[1])}; },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &c, const failure &f) {
                     // The fixture's Vdata has ten records. The 0 expected after a failure is also
                     // what dims held before the call.
                     EXPECT_EQ(c.dims[0], f.k == 0 ? 10 : 0);
                 }});
    t.push_back({"hdfu_vdata_field", "",
                 [](run_ctx &c) {
                     c.open_v();
                     c.vs = VSattach(c.fid, VSfind(c.fid, "vd"), "r");
                 },
                 [](run_ctx &c) {
                     hdfu_vdata_field_info info;
                     long r = hdfu_vdata_field(c.vs, 0, &info);
                     c.dims[0] = info.record_bytes;
                     return r;
                 },
                 [](run_ctx &, const failure &f) {
                     // An element size HDF4 cannot give is a claim that
                     // cannot be checked.
                     return ok(f.k == 0 ? 0 : f.function == "DFKNTsize" ? HDFU_CLAIMS_DISAGREE : -1);
                 },
                 [](run_ctx &c, const failure &f) { EXPECT_EQ(c.dims[0], f.k == 0 ? 4 : 0); }});
    t.push_back({"hdfu_vdata_record_bytes", "",
                 [](run_ctx &c) {
                     c.open_v();
                     c.vs = VSattach(c.fid, VSfind(c.fid, "vd"), "r");
                 },
                 [](run_ctx &c) { return long{hdfu_vdata_record_bytes(c.vs, "f1")}; },
                 [](run_ctx &, const failure &f) {
                     return ok(f.k == 0 ? 4 : f.function == "DFKNTsize" ? HDFU_CLAIMS_DISAGREE : -1);
                 }});
    // Read from the SD interface's own record: no HDF4 call to fail. The
    // identifier answers Vdata calls once their interface is started on it.
    t.push_back({"hdfu_sd_file_id", "", nullptr,
                 [](run_ctx &c) { return long{hdfu_sd_file_id(c.sd, &c.dims[0])}; },
                 // The file's name, asked to confirm the identifier, cannot
                 // be had: no identifier is handed out.
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &c, const failure &f) {
                     const int32 file = c.dims[0];
                     // The check stops here for a failed run, because FAIL must not be handed to
                     // Vstart below.
                     if (f.k != 0) {
                         EXPECT_EQ(file, FAIL);
                         return;
                     }
                     ASSERT_NE(file, FAIL);
                     ASSERT_NE(Vstart(file), FAIL);
                     EXPECT_NE(VSfind(file, "vd"), 0);
                     // Vend matches the Vstart above. The file itself is not closed here, since
                     // the identifier belongs to the SD interface, which run() ends later.
                     Vend(file);
                 }});

    // ---- physical values ---------------------------------------------------
    // "temp" holds 0, 10, ..., 190 with valid_range -100..100 and no scale
    // attribute of any rule: stored values, the nine above 100 masked.
    static hdfu_calibration cal;
    t.push_back({"hdfu_rule_name", "", nullptr,
                 [](run_ctx &c) {
                     c.text = hdfu_rule_name(HDFU_RULE_HDF4);
                     c.text_null = hdfu_rule_name(HDFU_RULE_AUTO) == nullptr;
                     return 0L;
                 },
                 [](run_ctx &, const failure &) { return ok(); },
                 [](run_ctx &c, const failure &) {
                     EXPECT_EQ(c.text, "hdf4");
                     EXPECT_TRUE(c.text_null);
                 }});
    t.push_back({"hdfu_sds_calibration", "valid range, no scale", [](run_ctx &c) { c.select("temp"); },
                 [](run_ctx &c) { return long{hdfu_sds_calibration(c.sd, c.sds, HDFU_RULE_AUTO, &cal)}; },
                 [](run_ctx &, const failure &f) {
                     // A failed lookup is an attribute not there; an element
                     // size HDF4 cannot give is a value that cannot be read.
                     if (f.function == "SDfindattr")
                         return ok();
                     return ok(f.k == 0 ? 0 : f.function == "DFKNTsize" ? HDFU_BAD_CALIBRATION : -1);
                 },
                 [](run_ctx &, const failure &f) {
                     if (f.k != 0)
                         return;
                     EXPECT_EQ(cal.rule, HDFU_RULE_NONE);
                     EXPECT_EQ(cal.has_valid_max, 1);
                     EXPECT_EQ(cal.valid_max, 100.0);
                 }});
    static double physical[2 * temp_cols];
    static long long masked;
    // Reads the calibration before the count starts, so only the reading routine's own calls are
    // made to fail. masked is set to -1, a count no run can give, to show that a failed read
    // leaves it alone.
    auto with_cal = [](run_ctx &c) {
        c.select("temp");
        hdfu_sds_calibration(c.sd, c.sds, HDFU_RULE_AUTO, &cal);
        masked = -1;
    };
    t.push_back({"hdfu_sds_read_physical", "rows 1-2", with_cal,
                 [](run_ctx &c) {
                     const int32 start[2] = {1, 0}, edge[2] = {2, temp_cols};
                     return long{hdfu_sds_read_physical(c.sds, &cal, start, edge, physical, &masked)};
                 },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &, const failure &f) {
                     // Rows 1 and 2 hold 50, 60, ..., 140. The valid maximum is 100, so 110, 120,
                     // 130 and 140 are masked, and the last position reads as NaN.
                     EXPECT_EQ(masked, f.k == 0 ? 4 : -1);
                     if (f.k == 0) {
                         EXPECT_EQ(physical[0], 50.0);
                         EXPECT_TRUE(std::isnan(physical[9]));
                     }
                 }});
    static float physical32[2 * temp_cols];
    t.push_back({"hdfu_sds_read_physical_float", "rows 1-2", with_cal,
                 [](run_ctx &c) {
                     const int32 start[2] = {1, 0}, edge[2] = {2, temp_cols};
                     return long{hdfu_sds_read_physical_float(c.sds, &cal, start, edge, physical32, &masked)};
                 },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &, const failure &f) {
                     EXPECT_EQ(masked, f.k == 0 ? 4 : -1);
                     // Index 5 is element (2, 0) with the value 100, exactly the valid maximum:
                     // the limit itself counts as valid.
                     if (f.k == 0)
                         EXPECT_EQ(physical32[5], 100.0f);
                 }});
    static hdfu_stats stats;
    t.push_back({"hdfu_sds_stats", "whole dataset", with_cal,
                 [](run_ctx &c) {
                     const int32 start[2] = {0, 0}, edge[2] = {temp_rows, temp_cols};
                     return long{hdfu_sds_stats(c.sds, &cal, start, edge, &stats)};
                 },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &, const failure &f) {
                     if (f.k != 0)
                         return;
                     // The eleven values 0, 10, ..., 100 are valid and the nine from 110 to 190
                     // are masked. The mean is taken over the valid ones alone, 550 / 11 = 50.
                     EXPECT_EQ(stats.valid, 11);
                     EXPECT_EQ(stats.masked, 9);
                     EXPECT_EQ(stats.mean, 50.0);
                 }});
    // The blocks land in order, as one read of the slab gives them.
    static std::vector<double> streamed;
    t.push_back({"hdfu_sds_stream_physical", "rows 1-2", with_cal,
                 [](run_ctx &c) {
                     streamed.clear();
                     const int32 start[2] = {1, 0}, edge[2] = {2, temp_cols};
                     // The routine takes a plain function pointer, so the lambda may not capture
                     // anything; that is why the values are collected in a static vector. It must
                     // be emptied before each run, because the blocks are appended.
                     auto keep = [](void *, const double *v, size_t n) {
                         streamed.insert(streamed.end(), v, v + n);
                         return 0;
                     };
                     return long{hdfu_sds_stream_physical(c.sds, &cal, start, edge, keep, nullptr, &masked)};
                 },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &, const failure &f) {
                     EXPECT_EQ(masked, f.k == 0 ? 4 : -1);
                     if (f.k == 0) {
                         ASSERT_EQ(streamed.size(), std::size_t{2 * temp_cols});
                         EXPECT_EQ(streamed[0], 50.0);
                         EXPECT_TRUE(std::isnan(streamed[9]));
                     }
                 }});

    // ---- number types and value text -------------------------------------
    t.push_back({"hdf_sizeof", "", nullptr, [](run_ctx &) { return long{hdf_sizeof(DFNT_NATIVE | DFNT_FLOAT32)}; },
                 [](run_ctx &, const failure &) { return ok(4); }});
    t.push_back({"hdf_typename", "", nullptr,
                 [](run_ctx &c) {
                     c.text = hdf_typename(DFNT_UINT16);
                     return 0L;
                 },
                 [](run_ctx &, const failure &) { return ok(); },
                 [](run_ctx &c, const failure &) { EXPECT_EQ(c.text, "uint16"); }});
    t.push_back({"fmt_hdf_val", "", nullptr,
                 [](run_ctx &c) {
                     static const int16 v[2] = {7, -300};
                     char *s = fmt_hdf_val(v, 1, DFNT_INT16);
                     c.text = s;
                     std::free(s);
                     // The text of the second call is appended to that of the first. Since the
                     // whole must still be "-300", an unknown type has to give an empty string,
                     // not a null pointer, along with its message on standard error.
                     char *u = fmt_hdf_val(v, 0, 99); // the one report of the routine
                     c.text += u;
                     std::free(u);
                     return 0L;
                 },
                 [](run_ctx &, const failure &) { return on_err(0, "Unknown type code: 99\n"); },
                 [](run_ctx &c, const failure &) { EXPECT_EQ(c.text, "-300"); }});

    // ---- records ---------------------------------------------------------
    t.push_back({"init_sds_byname", "", nullptr,
                 [](run_ctx &c) {
                     // Set before the call, so that run() releases the record even when the
                     // routine fails halfway.
                     c.have_rec = true;
                     long r = init_sds_byname(c.sd, "temp", &c.rec);
                     c.handed.push_back(c.rec.sds_id); // the record owns it until free_sds
                     return r;
                 },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &c, const failure &f) {
                     EXPECT_STREQ(c.rec.name, "temp");
                     EXPECT_EQ(c.rec.data, nullptr);
                     EXPECT_EQ(c.rec.atts, nullptr);
                     // When only SDgetinfo fails the dataset has already been selected, and the
                     // record keeps that access. free_sds then has to end it, even though the
                     // routine returned an error.
                     bool selected = f.k == 0 || f.function == "SDgetinfo";
                     EXPECT_EQ(c.rec.sds_id != FAIL, selected);
                     if (f.k == 0) {
                         EXPECT_EQ(c.rec.rank, 2);
                         EXPECT_EQ(c.rec.natts, 3);
                     }
                 }});

    t.push_back({"load_att", "file attribute",
                 [](run_ctx &c) { c.att_index = SDfindattr(c.sd, "title"); },
                 [](run_ctx &c) {
                     c.have_att = true;
                     return long{load_att(c.sd, c.att_index, &c.att)};
                 },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &c, const failure &f) {
                     EXPECT_EQ(c.att.index, c.att_index);
                     // Only a failed read leaves the buffer in the record.
                     EXPECT_EQ(c.att.data != nullptr, f.k == 0 || f.function == "SDreadattr");
                     // The attribute was stored without a terminating null, so the comparison is
                     // limited to its five characters.
                     if (f.k == 0)
                         EXPECT_EQ(std::string(static_cast<char *>(c.att.data), 5), "sweep");
                 }});

    t.push_back({"load_att_byname", "dataset attribute", [](run_ctx &c) { c.select("temp"); },
                 [](run_ctx &c) {
                     c.have_att = true;
                     return long{load_att_byname(c.sds, "scale", &c.att)};
                 },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &c, const failure &f) {
                     // The index is FAIL only if the lookup itself failed. After a later failure
                     // it keeps the position found, 1 for "scale".
                     EXPECT_EQ(c.att.index, f.function == "SDfindattr" ? FAIL : 1);
                     EXPECT_EQ(c.att.data != nullptr, f.k == 0 || f.function == "SDreadattr");
                     if (f.k == 0)
                         EXPECT_EQ(*static_cast<float32 *>(c.att.data), 0.5f);
                 }});

    t.push_back({"init_attlist", "three attributes",
                 [](run_ctx &c) {
                     c.have_rec = true;
                     init_sds_byname(c.sd, "temp", &c.rec);
                 },
                 [](run_ctx &c) { return long{init_attlist(&c.rec)}; },
                 [](run_ctx &, const failure &f) {
                     // Only the last attribute's status is the result.
                     return ok(f.k == 0 || (f.k - 1) / 3 < 2 ? 0 : -1);
                 },
                 [](run_ctx &c, const failure &f) {
                     ASSERT_NE(c.rec.atts, nullptr);
                     for (int i = 0; i < 3; ++i) {
                         // Each attribute takes three calls, so (k - 1) / 3 tells which one was
                         // hit: calls 4 to 6 belong to attribute 1. The others must still be
                         // loaded, and only calls 7 to 9, those of the last attribute, change the
                         // returned status.
                         bool failed_here = f.k != 0 && (f.k - 1) / 3 == i;
                         bool has_data = !failed_here || f.function == "SDreadattr";
                         EXPECT_EQ(c.rec.atts[i].data != nullptr, has_data) << "attribute " << i;
                     }
                 }});

    t.push_back({"readall_sds", "",
                 [](run_ctx &c) {
                     c.have_rec = true;
                     init_sds_byname(c.sd, "temp", &c.rec);
                 },
                 [](run_ctx &c) { return long{readall_sds(&c.rec)}; },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &c, const failure &f) {
                     // As with attributes, a failed read leaves the buffer already obtained in the
                     // record, to be released by free_sds.
                     EXPECT_EQ(c.rec.data != nullptr, f.k == 0 || f.function == "SDreaddata");
                     if (f.k == 0) {
                         EXPECT_EQ(c.rec.nvals, temp_rows * temp_cols);
                         EXPECT_EQ(static_cast<int16 *>(c.rec.data)[7], 70);
                     }
                 }});

    t.push_back({"free_sds", "with data and attributes",
                 [](run_ctx &c) {
                     // Loads everything a record can own, so that the release has the access, the
                     // attributes and the data to deal with. The record must come out emptied even
                     // if ending the access fails; run() calls free_sds on it once more.
                     c.have_rec = true;
                     init_sds_byname(c.sd, "temp", &c.rec);
                     init_attlist(&c.rec);
                     readall_sds(&c.rec);
                 },
                 [](run_ctx &c) { return long{free_sds(&c.rec)}; },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); },
                 [](run_ctx &c, const failure &) {
                     EXPECT_EQ(c.rec.sds_id, FAIL);
                     EXPECT_EQ(c.rec.data, nullptr);
                     EXPECT_EQ(c.rec.atts, nullptr);
                 }});

    // ---- printers --------------------------------------------------------
    t.push_back({"print_sds_info", "",
                 [](run_ctx &c) {
                     c.have_rec = true;
                     init_sds_byname(c.sd, "temp", &c.rec);
                 },
                 [](run_ctx &c) {
                     print_sds_info(c.rec);
                     return 0L;
                 },
                 [](run_ctx &, const failure &) { return on_out(0, "    " + padded("temp", 22) + "     int16 [4,5]\n"); }});

    t.push_back({"print_att_info", "",
                 [](run_ctx &c) {
                     c.have_att = true;
                     c.select("temp");
                     load_att_byname(c.sds, "scale", &c.att);
                 },
                 [](run_ctx &c) {
                     print_att_info(c.att);
                     return 0L;
                 },
                 [](run_ctx &, const failure &) {
                     return on_out(0, "        " + padded("scale", 22) + "     float32 [1] = 0.500000\n");
                 }});

    t.push_back({"print_att_vals", "",
                 [](run_ctx &c) {
                     c.have_att = true;
                     c.select("temp");
                     load_att_byname(c.sds, "valid_range", &c.att);
                 },
                 [](run_ctx &c) {
                     print_att_vals(c.att);
                     return 0L;
                 },
                 [](run_ctx &, const failure &) { return on_out(0, padded("valid_range", 22) + " = [-100, 100]\n"); }});

    t.push_back({"init_sdslist", "a name the file lacks between two datasets", nullptr,
                 [](run_ctx &c) {
                     // The list ends with a null pointer. The name in the middle checks that a
                     // missing dataset neither stops the listing nor disturbs the lines around it;
                     // the result counts all three names.
                     static const char *const names[] = {"temp", "nosuch", "grid", nullptr};
                     return long{init_sdslist(c.sd, names)};
                 },
                 [](run_ctx &, const failure &f) {
                     // Calls 1-4 fill "temp" (lookup, selection, rank, sizes),
                     // 5-7 "nosuch" (its inquiry fails, so no sizes are asked
                     // for), 8-11 "grid"; then the two accesses are ended
                     // silently.
                     auto line = [&](const std::string &name, const std::string &tail,
                                     const std::string &unsized, int first) {
                         // first is the number of the name's first call, 1 for "temp" and 8 for
                         // "grid". The lookup and the selection both lead to the bare name; a
                         // failed rank inquiry and a failed size inquiry each have a form of their
                         // own.
                         if (f.k == first || f.k == first + 1)
                             return "    " + padded(name, 22) + "\n"; // not selected: the name only
                         if (f.k == first + 2)
                             return "    " + padded(name, 22) + "   unknown [\n"; // selected, not described
                         if (f.k == first + 3)
                             return "    " + padded(name, 22) + unsized; // rank and type, no sizes
                         return "    " + padded(name, 22) + tail;
                     };
                     // The line for "nosuch" is the same in every run, because its calls fail even
                     // without a forced fault.
                     return on_out(3, line("temp", "     int16 [4,5]\n", "     int16 [0,0]\n", 1) + "    " +
                                          padded("nosuch", 22) + "\n" +
                                          line("grid", "   float32 [3]\n", "   float32 [0]\n", 8));
                 }});

    // ---- direct readers --------------------------------------------------
    t.push_back({"rdSDS", "rows 1-2 of a 2-D dataset", nullptr,
                 [](run_ctx &c) { return long{rdSDS(c.sd, "temp", 1, 0, 2, 0, c.buf)}; },
                 [](run_ctx &, const failure &f) {
                     // The routine ends the process for an unknown name, so the 1 expected here is
                     // the child's exit status. The message goes to standard output.
                     if (f.function == "SDnametoindex")
                         return on_out(1, "-E- rdSDS: SDS \"temp\" not found.\n"); // the exit status
                     return ok();
                 },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0 || f.function == "SDendaccess")
                         EXPECT_EQ(c.buf[0], 50);
                 },
                 [](const failure &f) { return f.function == "SDnametoindex"; }});

    t.push_back({"read_SDS", "", nullptr, [](run_ctx &c) { return long{read_SDS(c.sd, "temp", c.buf)}; },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -2); },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0)
                         EXPECT_EQ(c.buf[19], 190);
                 }});

    t.push_back({"getDims", "", nullptr, [](run_ctx &c) { return long{getDims(c.sd, "temp", c.dims)}; },
                 [](run_ctx &, const failure &f) {
                     // Only an unknown name gives a nonzero result. When the selection or the
                     // inquiry fails the routine returns 0, and the caller can tell only by the
                     // output, which the next check expects to be still 0.
                     return f.function == "SDnametoindex" ? on_out(1, seek_line) : ok();
                 },
                 [](run_ctx &c, const failure &f) {
                     bool filled = f.k == 0 || f.function == "SDendaccess";
                     EXPECT_EQ(c.dims[0], filled ? temp_rows : 0);
                     EXPECT_EQ(c.dims[1], filled ? temp_cols : 0);
                 }});

    t.push_back({"get_type", "", nullptr, [](run_ctx &c) { return long{get_type(c.sd, "temp", &c.dims[0])}; },
                 [](run_ctx &, const failure &f) {
                     return f.function == "SDnametoindex" ? on_out(1, seek_line) : ok();
                 },
                 [](run_ctx &c, const failure &f) {
                     EXPECT_EQ(c.dims[0], f.k == 0 || f.function == "SDendaccess" ? DFNT_INT16 : 0);
                 }});

    t.push_back({"getHDFattr", "dataset attribute", nullptr,
                 [](run_ctx &c) { return long{getHDFattr(c.sd, "valid_range", "temp", c.buf)}; },
                 [](run_ctx &, const failure &f) {
                     if (f.function == "SDnametoindex")
                         return on_out(1, seek_line);
                     if (f.function == "SDselect" || f.function == "SDfindattr")
                         return ok(-1);
                     return ok(); // a failed read of the attribute is not examined
                 },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0 || f.function == "SDendaccess")
                         EXPECT_EQ(c.buf[1], 100);
                 }});

    t.push_back({"getHDFattr", "file attribute", nullptr,
                 [](run_ctx &c) { return long{getHDFattr(c.sd, "title", "", c.buf)}; },
                 [](run_ctx &, const failure &f) { return ok(f.function == "SDfindattr" ? -1 : 0); },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0)
                         EXPECT_EQ(std::string(reinterpret_cast<char *>(c.buf), 5), "sweep");
                 }});

    t.push_back({"rdvdata", "records 2-6",
                 [](run_ctx &c) {
                     c.open_v();
                     c.vs = VSattach(c.fid, VSfind(c.fid, "vd"), "r");
                 },
                 [](run_ctx &c) { return long{rdvdata(c.vs, "f1", 2, 5, c.buf)}; },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 5 : -1); },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0)
                         EXPECT_EQ(reinterpret_cast<int32 *>(c.buf)[4], 106);
                 }});

    t.push_back({"attach_vdata", "", [](run_ctx &c) { c.open_v(); },
                 [](run_ctx &c) {
                     // The identifier is kept so that run() detaches it. Its value cannot be
                     // predicted, so any that is not negative is turned into 0 for the comparison,
                     // while an error status is passed on.
                     c.vs = attach_vdata(c.fid, "vd");
                     return long{c.vs >= 0 ? 0 : c.vs};
                 },
                 [](run_ctx &, const failure &f) { return ok(f.k == 0 ? 0 : -1); }});

    // ---- file description and ODL metadata -------------------------------
    t.push_back({"GetFileDesc", "", nullptr,
                 [](run_ctx &c) {
                     const char *d = GetFileDesc(c.fixture.c_str());
                     c.text_null = d == nullptr;
                     c.text = d != nullptr ? d : "";
                     return 0L;
                 },
                 [](run_ctx &, const failure &) { return ok(); },
                 [](run_ctx &c, const failure &f) {
                     // A failed open, length query or read gives null; the
                     // close's result is not examined.
                     bool text = f.k == 0 || f.function == "Hclose";
                     // The returned text is copied and its null pointer recorded in the call, so
                     // that a missing description can be told from an empty one.
                     EXPECT_EQ(c.text_null, !text);
                     if (text)
                         EXPECT_EQ(c.text, "A sweep fixture;");
                 }});

    t.push_back({"parse_odl", "", nullptr,
                 [](run_ctx &c) { return long{parse_odl(odl_text, "SHORTNAME", c.value)}; },
                 [](run_ctx &, const failure &) { return ok(); },
                 [](run_ctx &c, const failure &) { EXPECT_STREQ(c.value, "MOD04_L2"); }});

    t.push_back({"hdfu_parse_odl", "value cut to the buffer", nullptr,
                 [](run_ctx &c) { return long{hdfu_parse_odl(odl_text, "SHORTNAME", c.value, 4)}; },
                 [](run_ctx &, const failure &) { return ok(1); },
                 [](run_ctx &c, const failure &) { EXPECT_STREQ(c.value, "MOD"); }});

    // The ODL tree works on text alone: no HDF4 call to fail, one run each.
    static hdfu_odl_tree *tree = nullptr;
    // Parses the text afresh for each case that needs a tree, leaving out the terminating null.
    // The static holds a single tree, so every case using it must release it and set it back to
    // null before the next one starts.
    auto with_tree = [](run_ctx &) { tree = hdfu_odl_parse(odl_text, sizeof odl_text - 1); };
    auto free_tree = [](run_ctx &) {
        hdfu_odl_free(tree);
        tree = nullptr;
    };
    t.push_back({"hdfu_odl_parse", "", nullptr,
                 [](run_ctx &) {
                     tree = hdfu_odl_parse(odl_text, sizeof odl_text - 1);
                     return long{tree != nullptr};
                 },
                 [](run_ctx &, const failure &) { return ok(1); },
                 [](run_ctx &, const failure &) { EXPECT_GT(hdfu_odl_count(tree), 0); }, nullptr, free_tree});
    t.push_back({"hdfu_odl_error", "", with_tree,
                 [](run_ctx &c) {
                     // Starts at -1 so that the expected 0 must have been written by the routine.
                     // The text has no error, so the message buffer, which held "marker", must
                     // come back empty.
                     int32 line = -1;
                     long r = hdfu_odl_error(tree, &line, c.value, sizeof c.value);
                     c.text = std::to_string(line);
                     return r;
                 },
                 [](run_ctx &, const failure &) { return ok(0); },
                 [](run_ctx &c, const failure &) {
                     EXPECT_EQ(c.text, "0");
                     EXPECT_STREQ(c.value, "");
                 },
                 nullptr, free_tree});
    t.push_back({"hdfu_odl_count", "", with_tree, [](run_ctx &) { return long{hdfu_odl_count(tree) > 0}; },
                 [](run_ctx &, const failure &) { return ok(1); }, nullptr, nullptr, free_tree});
    t.push_back({"hdfu_odl_node_at", "", with_tree,
                 [](run_ctx &c) {
                     hdfu_odl_node n{};
                     long r = hdfu_odl_node_at(tree, 0, &n);
                     c.text = n.name != nullptr ? n.name : "";
                     return r;
                 },
                 [](run_ctx &, const failure &) { return ok(0); }, nullptr, nullptr, free_tree});
    t.push_back({"hdfu_odl_find", "", with_tree,
                 [](run_ctx &c) {
                     int32 first = -1;
                     // The path names a node and its parent. No array is given for the matches,
                     // only a place for the first, which is then looked up to get at the value
                     // without its quotes.
                     long r = hdfu_odl_find(tree, "SHORTNAME/VALUE", &first, nullptr, 0);
                     hdfu_odl_node n{};
                     hdfu_odl_node_at(tree, first, &n);
                     // The node's text is copied before the cleanup step releases the tree.
                     c.text = n.text != nullptr ? n.text : "";
                     return r;
                 },
                 [](run_ctx &, const failure &) { return ok(1); },
                 [](run_ctx &c, const failure &) { EXPECT_EQ(c.text, "MOD04_L2"); }, nullptr, free_tree});
    t.push_back({"hdfu_odl_free", "", with_tree,
                 [](run_ctx &) {
                     hdfu_odl_free(tree);
                     tree = nullptr;
                     return 0L;
                 },
                 [](run_ctx &, const failure &) { return ok(); }});

    for (const char *attr : {"coremetadata", "bigmetadata"}) {
        // The variant flag picks the object to look for and the value to expect, and goes into the
        // lambdas by value since they run after the loop.
        bool big = std::strcmp(attr, "bigmetadata") == 0;
        t.push_back({"get_hdfeos_meta", big ? "attribute beyond the fixed buffer" : "", nullptr,
                     [attr, big](run_ctx &c) {
                         return long{get_hdfeos_meta(c.sd, attr, big ? "TAIL" : "SHORTNAME", c.value)};
                     },
                     [attr](run_ctx &, const failure &f) {
                         if (f.k == 0)
                             return ok();
                         return on_out(-1, format("Error reading attribute %s\n", attr));
                     },
                     [big](run_ctx &c, const failure &f) {
                         // Every failing call must leave the caller's buffer untouched, so
                         // "marker" is expected next to the error status.
                         EXPECT_STREQ(c.value, f.k != 0 ? "marker" : big ? "end" : "MOD04_L2");
                     }});
    }

    // ---- file-open reporters (no HDF4 call) -------------------------------
    t.push_back({"fopen_warn", "", nullptr,
                 [](run_ctx &) {
                     fopen_warn("in.hdf", "prog.c", 7);
                     return 0L;
                 },
                 [](run_ctx &, const failure &) { return on_err(0, "-W- prog.c:7: Cannot open file: in.hdf\n"); }});
    t.push_back({"fopen_err", "", nullptr,
                 [](run_ctx &) {
                     // The exits member of this entry answers true even without a fault, so the
                     // call always runs in a child and the 1 expected is its exit status.
                     fopen_err("in.hdf", "prog.c", 8);
                     return 0L;
                 },
                 [](run_ctx &, const failure &) { return on_err(1, "-E- prog.c:8: Cannot open file: in.hdf\n"); },
                 nullptr, [](const failure &) { return true; }});
#if defined(HDF_UTILS_WITH_EOS)
    // ---- the HDF-EOS2 component -------------------------------------------
    // A failure either fails the routine with a status of its own or shows
    // as a problem of the object it hit; what is listed or located is never
    // other than what the file holds.
    static hdfu_eos_file *described = nullptr;
    // Holds the description from the run without a failure, which comes first, as the measure for
    // the failing runs of the same routine.
    static std::vector<std::string> listed;
    t.push_back({"hdfu_eos_describe", "", nullptr,
                 [](run_ctx &c) {
                     char why[256] = "";
                     long r = hdfu_eos_describe(eos_fixture().c_str(), &described, why, sizeof why);
                     c.text = why;
                     return r;
                 },
                 [](run_ctx &, const failure &f) {
                     // Only the first open of the file fails the whole routine.
                     return ok(f.k == 1 && f.function == "SDstart" ? HDF_CALL_FAILED : 0);
                 },
                 [](run_ctx &c, const failure &f) {
                     if (f.k == 0) {
                         ASSERT_NE(described, nullptr);
                         listed = digest(described);
                         EXPECT_EQ(described->nswaths, 2);
                         EXPECT_EQ(described->ngrids, 4);
                         EXPECT_EQ(described->npoints, 1);
                     } else if (described != nullptr) {
                         // A failing run may still succeed with problems noted in the description.
                         // What it does list is then held against the undisturbed listing.
                         expect_listed_or_problem(digest(described), listed);
                     } else {
                         EXPECT_NE(c.text.find("cannot open"), std::string::npos) << c.text;
                     }
                 },
                 nullptr,
                 [](run_ctx &) {
                     // Runs after each call, including one that gave no description, so the
                     // pointer must go back to null before the next run.
                     hdfu_eos_free(described);
                     described = nullptr;
                 }});
    t.push_back({"hdfu_eos_free", "", nullptr,
                 [](run_ctx &) {
                     hdfu_eos_file *d = nullptr;
                     if (hdfu_eos_describe(eos_fixture().c_str(), &d, nullptr, 0) != 0)
                         return -1L;
                     faults::reset(); // only the release is counted
                     hdfu_eos_free(d);
                     return 0L;
                 },
                 [](run_ctx &, const failure &) { return ok(); }});
    t.push_back({"hdfu_eos_projection_name", "", nullptr,
                 [](run_ctx &c) {
                     c.text = hdfu_eos_projection_name(GCTP_SNSOID);
                     c.text_null = hdfu_eos_projection_name(1000) == nullptr;
                     return 0L;
                 },
                 [](run_ctx &, const failure &) { return ok(); },
                 [](run_ctx &c, const failure &) {
                     EXPECT_EQ(c.text, "GCTP_SNSOID");
                     EXPECT_TRUE(c.text_null);
                 }});
    // No HDF4 call: PROJ alone answers, the same under every failure.
    t.push_back({"hdfu_eos_grid_crs", "", nullptr,
                 [](run_ctx &c) {
                     // Only the first parameter is set, the radius of the sphere in metres, and it
                     // returns as +R in the text. The others stay 0 and give the zero longitude
                     // and offsets.
                     const double params[13] = {6371007.181};
                     hdfu_eos_crs *crs = nullptr;
                     char why[256] = "";
                     long r = hdfu_eos_grid_crs(GCTP_SNSOID, 0, -1, params, &crs, why, sizeof why);
                     c.text = crs ? crs->proj : why;
                     hdfu_eos_crs_free(crs);
                     return r;
                 },
                 [](run_ctx &, const failure &) { return ok(); },
                 [](run_ctx &c, const failure &) {
                     EXPECT_EQ(c.text, "+proj=sinu +lon_0=0 +x_0=0 +y_0=0 +R=6371007.181 +units=m +no_defs +type=crs");
                 }});
    t.push_back({"hdfu_eos_crs_free", "", nullptr,
                 [](run_ctx &) {
                     const double params[13] = {};
                     hdfu_eos_crs *crs = nullptr;
                     if (hdfu_eos_grid_crs(GCTP_GEO, 0, 12, params, &crs, nullptr, 0) != 0)
                         return -1L;
                     faults::reset(); // only the release is counted
                     hdfu_eos_crs_free(crs);
                     return 0L;
                 },
                 [](run_ctx &, const failure &) { return ok(); }});
    // One geolocation request: the routine to call, the object and field, and the block of
    // elements wanted. The two lists must have the same length, since the rank is taken from
    // start.
    struct located {
        const char *name, *variant, *object, *field;
        std::vector<int32> start, count;
        int32 scan_rows = HDFU_EOS_NO_SCANS; // hdfu_eos_geolocate_scans's
        bool scanner = false;                // on scanner_fixture()
    };
    for (const located &l :
         {located{"hdfu_eos_geolocate", "swath field through dimension maps", "polar", "temp", {20, 10}, {6, 5}},
          located{"hdfu_eos_geolocate", "grid field", "north_polar", "layers", {1, 0, 2}, {1, 5, 3}},
          located{"hdfu_eos_geolocate_scans", "scans from the file", "scanner", "temp", {6, 1340}, {8, 14},
                  HDFU_EOS_SCANS_FROM_FILE, true},
          located{"hdfu_eos_geolocate_scans", "rows a scan asked for", "polar", "temp", {20, 10}, {6, 5}, 10}}) {
        // Shared by all four entries and keyed by variant, so each variant text has to be
        // different. The run without a failure fills it, and the failing runs compare against it.
        static std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> baseline;
        // Under a failure the routine gives one of its statuses with the
        // reason, or the very positions it gives without one: the call
        // answers 0 for either, and the status itself otherwise.
        t.push_back({l.name, l.variant, nullptr,
                     [l](run_ctx &c) {
                         // The number of positions is the product of the counts, 6 * 5 = 30 for
                         // the first request. Both result arrays need that many elements.
                         std::size_t n = 1;
                         for (int32 x : l.count)
                             n *= static_cast<std::size_t>(x);
                         std::vector<double> lat(n, -1), lon(n, -1);
                         char why[256] = "";
                         const std::string &file = l.scanner ? scanner_fixture() : eos_fixture();
                         const int32 rank = static_cast<int32>(l.start.size());
                         long r = std::string(l.name) == "hdfu_eos_geolocate"
                                      ? hdfu_eos_geolocate(file.c_str(), l.object, l.field, rank, l.start.data(),
                                                           l.count.data(), lat.data(), lon.data(), why, sizeof why)
                                      : hdfu_eos_geolocate_scans(file.c_str(), l.object, l.field, rank,
                                                                 l.start.data(), l.count.data(), l.scan_rows,
                                                                 lat.data(), lon.data(), why, sizeof why);
                         c.text = why;
                         // One of the three documented statuses passes as 0, but only with a
                         // reason text and only once a baseline exists. The run without a failure
                         // has none yet, so an error there is returned as it is and fails the
                         // comparison.
                         if (r != 0)
                             return (r == HDF_CALL_FAILED || r == HDFU_EOS_NOT_FOUND || r == HDFU_EOS_NO_GEOLOCATION) &&
                                            !c.text.empty() && baseline.count(l.variant)
                                        ? 0L
                                        : r;
                         if (!baseline.count(l.variant))
                             baseline[l.variant] = {lat, lon};
                         // The positions must be exactly equal, with no tolerance: a failure may
                         // not make the routine fall back on a less accurate answer without saying
                         // so.
                         EXPECT_EQ(lat, baseline[l.variant].first) << "positions differ under a failure";
                         EXPECT_EQ(lon, baseline[l.variant].second);
                         return 0L;
                     },
                     [](run_ctx &, const failure &) { return ok(0); }});
    }
#endif
    return t;
}

// ---- the sweep ---------------------------------------------------------

class Sweep : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The files are made once for the whole suite, as each run only copies or reads them. The
        // outcome is kept in ready_, so that SetUp can fail the test before any case runs on an
        // incomplete file.
        dir_ = new support::temp_dir;
        fixture_ = dir_->file("fixture.hdf");
        ready_ = make_fixture(fixture_);
#if defined(HDF_UTILS_WITH_EOS)
        eos_fixture() = dir_->file("eos.hdf");
        ready_ = ready_ && eosfix::write_everything(eos_fixture());
        scanner_fixture() = dir_->file("scanner.hdf");
        eosfix::scanner_spec scanner;
        scanner.scans = 2;
        ready_ = ready_ && eosfix::write_scanner(scanner_fixture(), scanner);
#endif
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // A fatal failure in SetUp keeps googletest from running the test body.
    void SetUp() override { ASSERT_TRUE(ready_) << "the fixture file could not be made"; }

    // Runs `rc` once with call k failing (0: none). Returns the calls made.
    std::vector<faults::call> run(const routine_case &rc, int k, const std::string &function)
    {
        run_ctx c;
        c.fixture = fixture_;
        c.path = dir_->file("run.hdf");
        // Every run uses the same file name, so the copy replaces whatever the run before it
        // wrote. Nothing a routine changes can reach the next run this way.
        fs::copy_file(fixture_, c.path, fs::copy_options::overwrite_existing);
        c.sd = SDstart(c.path.c_str(), DFACC_WRITE);
        EXPECT_NE(c.sd, FAIL);
        // Before the recording is reset below, so that calls made in preparation are neither
        // counted nor hit by the fault.
        if (rc.prepare)
            rc.prepare(c);

        failure f;
        f.k = k;
        f.function = function;
        long result = 0;
        support::output streams;
        if (rc.exits && rc.exits(f)) {
            // Ends the process: run in a child, where the exit status is the result.
            support::child_result child = support::run_in_child([&] {
                // The caller's interface ends before the exit's leak check,
                // as a program's own exit path would end it.
                static int32 child_sd;
                // atexit takes a function without captures, so the identifier has to go through a
                // static. The handler runs in the child only, when the routine calls exit.
                child_sd = c.sd;
                std::atexit([] { SDend(child_sd); });
                faults::reset();
                if (k > 0)
                    faults::arm_call(k);
                rc.call(c);
            });
            EXPECT_TRUE(child.exited) << "ended by signal " << child.status;
            // An end by a signal is turned into a number below -1000, which no expectation uses,
            // so a crash cannot pass for an exit status.
            result = child.exited ? child.status : -1000 - child.status;
            streams = child.streams;
            faults::reset();
        } else {
            // Clears what prepare recorded and starts the numbering at 1. The fault is armed after
            // the reset, which would otherwise remove it.
            faults::reset();
            if (k > 0)
                faults::arm_call(k);
            streams = support::capture([&] { result = rc.call(c); });
            // The record is taken before the reset and the fault is then disarmed, so the HDF4
            // calls made by the checks below neither fail nor appear among the routine's.
            f.calls = faults::calls_made();
            faults::reset();
            if (k > 0) {
                EXPECT_GE(static_cast<int>(f.calls.size()), k);
                if (static_cast<int>(f.calls.size()) >= k) {
                    // The fault is set by position alone. This makes sure that the call it hit is
                    // the one found in the run without a failure; otherwise the expectation chosen
                    // for this function would be applied to a different failure.
                    EXPECT_EQ(f.calls[k - 1].function, function) << "the run departs from the counted one";
                    EXPECT_TRUE(f.calls[k - 1].forced);
                }
            }
            // Must come before the releases below: it also carries out the ends that a fault kept
            // from HDF4, while those identifiers are still known.
            check_ended(c, f);
        }

        // Evaluated after the call because many expected texts contain identifiers that exist only
        // once the run has been made.
        expected want = rc.expect(c, f);
        EXPECT_EQ(result, want.result);
        EXPECT_EQ(streams.out, want.out) << "standard output";
        EXPECT_EQ(streams.err, want.err) << "standard error";
        if (rc.state)
            rc.state(c, f);

        // The releases go from the inside out: the case's own, then the record and accesses, then
        // the Vgroup and Vdata interface with its file, and the SD interface last. Ending an
        // interface before its accesses would leave them without one.
        if (rc.cleanup)
            rc.cleanup(c);
        if (c.have_rec)
            free_sds(&c.rec);
        if (c.have_att)
            std::free(c.att.data);
        if (c.sds != FAIL)
            SDendaccess(c.sds);
        if (c.vs != FAIL)
            VSdetach(c.vs);
        if (c.vg != FAIL)
            Vdetach(c.vg);
        if (c.fid != FAIL) {
            Vend(c.fid);
            Hclose(c.fid);
        }
        SDend(c.sd);
        faults::reset();
#ifdef SWEEP_LEAK_CHECK
        // Placed after all releases so that only memory the routine lost is still unreachable.
        // Checking after each run ties a leak to the failing call named in the trace.
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory left unreleased";
#endif
        // The caller takes the length of this list as the number of failures to try. It is empty
        // for a call run in a child, so such a case has no failing runs.
        return f.calls;
    }

    // Every dataset access the routine opened is ended, unless it handed it
    // to its caller; every file it opened is closed.
    static void check_ended(run_ctx &c, const failure &f)
    {
        // The recorded calls are replayed as a ledger of what is open. Multisets are used so that
        // the same number opened twice needs two ends; erasing through find() removes just one
        // entry, where erasing by value would remove them all.
        std::multiset<long> open_access, open_files;
        for (const faults::call &x : f.calls) {
            if ((x.function == "SDselect" || x.function == "SDcreate") && !x.forced && x.result != FAIL)
                open_access.insert(x.result);
            else if (x.function == "SDendaccess" && open_access.count(x.first_arg))
                open_access.erase(open_access.find(x.first_arg));
            else if ((x.function == "Hopen" || x.function == "SDstart") && !x.forced && x.result != FAIL)
                open_files.insert(x.result);
            else if (x.function == "SDend" && open_files.count(x.first_arg)) {
                // A forced end still counts as done, since the routine did call it. HDF4 never saw
                // it, though, so the test makes the call now to keep the file from staying open
                // for later runs.
                open_files.erase(open_files.find(x.first_arg));
                if (x.forced)
                    SDend(static_cast<int32>(x.first_arg)); // the end the fault kept from HDF4
            } else if (x.function == "SDend" && x.forced && x.first_arg != c.sd)
                SDend(static_cast<int32>(x.first_arg)); // an interface the caller handed in
            else if (x.function == "Hclose" && open_files.count(x.first_arg)) {
                open_files.erase(open_files.find(x.first_arg));
                if (x.forced)
                    Hclose(static_cast<int32>(x.first_arg)); // the close the fault kept from HDF4
            }
        }
        // The Vgroup and Vdata accesses and the HDF-EOS2 component's
        // handles: each opened one is ended (the interposers release them
        // even when the end is made to fail).
        struct pair {
            const char *open, *end;
        };
        // Each opening call is matched with its end by the identifier it returned. Vinitialize is
        // the exception: it is matched by its first argument, the file, which Vfinish is given as
        // well.
        static const pair pairs[] = {
            {"Vattach", "Vdetach"}, {"VSattach", "VSdetach"}, {"Vinitialize", "Vfinish"},
#if defined(HDF_UTILS_WITH_EOS)
            {"SWopen", "SWclose"},  {"SWattach", "SWdetach"}, {"GDopen", "GDclose"},
            {"GDattach", "GDdetach"}, {"PTopen", "PTclose"},  {"PTattach", "PTdetach"},
#endif
        };
        for (const pair &p : pairs) {
            std::multiset<long> open;
            for (const faults::call &x : f.calls) {
                if (x.function == p.open && !x.forced && x.result != FAIL)
                    open.insert(p.open == std::string("Vinitialize") ? x.first_arg : x.result);
                else if (x.function == p.end && open.count(x.first_arg))
                    open.erase(open.find(x.first_arg));
            }
            // Identifiers the caller is meant to keep are exempt: those in handed, the output
            // parameter, and the Vdata or Vgroup stored in the run's state, as after attach_vdata.
            for (long id : open)
                if (std::find(c.handed.begin(), c.handed.end(), id) == c.handed.end() && id != c.out_id &&
                    id != c.vs && id != c.vg)
                    ADD_FAILURE() << p.open << " " << id << " not ended by " << p.end;
        }
        for (long id : open_access)
            EXPECT_TRUE(std::find(c.handed.begin(), c.handed.end(), id) != c.handed.end())
                << "dataset access " << id << " left open";
        for (long id : open_files)
            EXPECT_TRUE(std::find(c.handed.begin(), c.handed.end(), id) != c.handed.end())
                << "file " << id << " left open";
    }

    // Static because googletest makes a new fixture object for each test, while the directory and
    // the files are to last for the whole suite.
    static support::temp_dir *dir_;
    static std::string fixture_;
    static bool ready_;
};

support::temp_dir *Sweep::dir_ = nullptr;
std::string Sweep::fixture_;
bool Sweep::ready_ = false;

// HDF_UTILS_SWEEP_SHARD=K/N runs the K-th of N parts of the (routine,
// failing call) pairs, so that a slow run (valgrind) can spread them over
// processes; every part still counts each routine's calls without a fault.
static std::pair<int, int> sweep_shard()
{
    const char *v = std::getenv("HDF_UTILS_SWEEP_SHARD");
    int k = 1, n = 1;
    // Without the variable both numbers stay 1, which means the whole sweep in one part. A
    // malformed value is reported as a failure, and the sweep then still runs in full instead of
    // skipping pairs without notice.
    if (v != nullptr && (std::sscanf(v, "%d/%d", &k, &n) != 2 || n < 1 || k < 1 || k > n)) {
        ADD_FAILURE() << "HDF_UTILS_SWEEP_SHARD is K/N with 1 <= K <= N, not " << v;
        k = n = 1;
    }
    // The part is returned counted from 0, to be compared directly with a remainder.
    return {k - 1, n};
}

TEST_F(Sweep, EveryHdf4CallOfEveryRoutineFailsOnceAsDocumented)
{
    const auto [shard, shards] = sweep_shard();
    // Runs on across all routines, so the pairs are dealt out evenly and the parts differ by one
    // at most. With three parts, the first takes pairs 0, 3, 6 and so on.
    long position = -1;
    int pairs = 0;
    for (const routine_case &rc : sweep_cases()) {
        std::vector<faults::call> counted;
        {
            SCOPED_TRACE(rc.label() + ", no failure");
            // This run has to come first, and in every part: it finds the calls to be failed, and
            // some cases store in it the result that their failing runs are compared with.
            counted = run(rc, 0, "");
        }
        std::printf("sweep: %-58s %zu HDF4 call(s)\n", rc.label().c_str(), counted.size());
        for (std::size_t k = 1; k <= counted.size(); ++k) {
            // The counter is advanced in the condition itself, so it also moves for pairs that
            // belong to another part. All parts number the pairs alike that way.
            if (++position % shards != shard)
                continue;
            const std::string &fn = counted[k - 1].function;
            SCOPED_TRACE(rc.label() + ", call " + std::to_string(k) + " " + fn + " failing");
            run(rc, static_cast<int>(k), fn);
            std::printf("sweep:   (%s, call %zu %s)\n", rc.label().c_str(), k, fn.c_str());
            ++pairs;
        }
        // An ASSERT inside a case only leaves its own lambda. The sweep therefore looks for one
        // here and stops after the routine concerned, whereas plain expectation failures let it go
        // on.
        if (HasFatalFailure())
            return;
    }
    std::printf("sweep: %d (routine, failing call) pairs\n", pairs);
}

TEST(SweepTable, CoversEveryExportedRoutine)
{
    // The list holds one name after another, separated by white space. Only one direction is
    // checked: each listed name needs a table entry, while an entry for a name not in the list is
    // not noticed.
    std::ifstream in(std::string(HDF_UTILS_SOURCE_DIR) + "/tests/exported_symbols.txt");
    std::set<std::string> covered;
    for (const routine_case &rc : sweep_cases())
        covered.insert(rc.routine);
    std::string name;
    int n = 0;
    while (in >> name) {
        ++n;
#if !defined(HDF_UTILS_WITH_EOS)
        if (name.rfind("hdfu_eos_", 0) == 0)
            continue; // the HDF-EOS2 component is not built
#endif
        EXPECT_TRUE(covered.count(name)) << name << " has no entry in the sweep table";
    }
    // If the list could not be read the loop would not run and the test would pass without
    // checking anything; the minimum count rules that out.
    EXPECT_GT(n, 30);
}

} // namespace
