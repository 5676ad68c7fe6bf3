// The fixtures the command-line tests share: files written with raw HDF4
// that several commands' tests read, the checks against the truth files,
// and the forms a run's result is checked in.
#ifndef HDFUTIL_TEST_FIXTURES_H
#define HDFUTIL_TEST_FIXTURES_H

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "objects.h"
#include "run.h"
#include "support.h"

namespace clitest {

constexpr int32 no_id = -1;

// A char8 attribute holding `text` as it is (NULs included).
void text_attr(int32 id, const std::string &name, const std::string &text);

// ---- the product every command reads -------------------------------------

// A product with file attributes, split metadata, datasets whose names hold
// a blank or a non-ASCII byte, a Vdata and a file description.
std::string make_fixture(const support::temp_dir &dir);

class Hdfutil : public ::testing::Test {
protected:
    support::temp_dir dir;
    std::string file = make_fixture(dir);
};

// ---- checks against the truth files of the samples -----------------------

std::string strip_nul(std::string s);
void expect_numbers(const nlohmann::json &got, const nlohmann::json &want, const std::string &what);
void expect_attributes(const nlohmann::json &got, const nlohmann::json &want, const std::string &where);
// Blanks, quotes, brackets and line structure aside, the same text.
std::string odl_normal(std::string s);

// ---- failures and large files --------------------------------------------

std::size_t line_count(const std::string &text);

// A failure as the tool promises it: the status, one line on standard error
// beginning "hdfutil: " and saying `says`, and nothing of the C++ runtime.
void expect_failure(const run_result &r, int status, const std::string &says,
                    const std::string &what);

// Datasets: "grid" int16 [30000,100] of known values in its first rows,
// "huge" float32 [2^30,2^30] never written (its values are the fill value),
// and two float64 datasets whose rows or planes exceed one read block.
std::string make_datasets(const support::temp_dir &dir);

// A Vdata "table" of 100,000 records {int32 id, int32 vec[4]}: 2 MB, more
// than one read block.
constexpr int32 table_records = 100000;

std::string make_vdata_file(const std::string &path, int32 records = table_records);

// ---- values of every flagged type ----------------------------------------

// A run that must succeed with nothing on standard error.
std::string clean_out(const std::vector<std::string> &args);

void sds(int32 sd, const char *name, int32 type, std::vector<int32> dims, const void *values,
         std::vector<std::pair<const char *, std::pair<int32, std::string>>> attrs = {});

template <class T> std::pair<int32, std::string> typed(int32 type, std::vector<T> v)
{
    return {type, std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T))};
}

struct values_file {
    support::temp_dir dir;
    std::string path = dir.file("values.hdf");
    values_file();
};

// ---- every kind of object ------------------------------------------------

// The lines of ls's section `title` (after "title:", up to the blank line).
std::vector<std::string> section(const std::string &out, const std::string &title);

class HdfutilObjects : public ::testing::Test {
protected:
    support::temp_dir dir;
    std::string file = dir.file("objects.hdf");
    void SetUp() override { support::write_objects_file(file); }
};

// ---- calibrated values ---------------------------------------------------

// A run's JSON output, with nothing on standard error.
nlohmann::json quiet_parsed(const run_result &r);

// "counts" int16 [2, 3] = {-9999, 0, 4; 8, 9, 2} with scale_factor 0.5,
// add_offset 2, _FillValue -9999, valid_range 0..8; "zero" with
// scale_factor 0; "words" char8. A file Conventions attribute when cf.
struct fixture {
    support::temp_dir dir;
    std::string path = dir.file("physical.hdf");
    explicit fixture(bool cf = false)
    {
        int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        int32 dims[2] = {2, 3}, start[2] = {0, 0};
        int16 v[6] = {-9999, 0, 4, 8, 9, 2};
        double scale = 0.5, offset = 2, zero = 0;
        int16 fill = -9999, range[2] = {0, 8};
        int32 sds = SDcreate(sd, "counts", DFNT_INT16, 2, dims);
        EXPECT_EQ(SDwritedata(sds, start, nullptr, dims, v), 0);
        EXPECT_EQ(SDsetattr(sds, "scale_factor", DFNT_FLOAT64, 1, &scale), 0);
        EXPECT_EQ(SDsetattr(sds, "add_offset", DFNT_FLOAT64, 1, &offset), 0);
        EXPECT_EQ(SDsetattr(sds, "_FillValue", DFNT_INT16, 1, &fill), 0);
        EXPECT_EQ(SDsetattr(sds, "valid_range", DFNT_INT16, 2, range), 0);
        SDendaccess(sds);
        sds = SDcreate(sd, "zero", DFNT_INT16, 2, dims);
        EXPECT_EQ(SDwritedata(sds, start, nullptr, dims, v), 0);
        EXPECT_EQ(SDsetattr(sds, "scale_factor", DFNT_FLOAT64, 1, &zero), 0);
        SDendaccess(sds);
        int32 len[1] = {4}, at[1] = {0};
        sds = SDcreate(sd, "words", DFNT_CHAR8, 1, len);
        EXPECT_EQ(SDwritedata(sds, at, nullptr, len, const_cast<char *>("abcd")), 0);
        SDendaccess(sds);
        if (cf)
            EXPECT_EQ(SDsetattr(sd, "Conventions", DFNT_CHAR8, 6, const_cast<char *>("CF-1.6")), 0);
        SDend(sd);
    }
};

} // namespace clitest

#endif
