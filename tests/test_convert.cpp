// The conversion component's C++ entry point: what hdf_utils::convert
// reports, what it refuses, and that a failed output leaves nothing. What
// landed is read by netCDF-C through python3-netcdf4.
#include <gtest/gtest.h>

#include <hdf_utils/convert.hpp>
#include <hdf_utils/error.hpp>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "objects.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

TEST(Convert, ReportsWhatItWroteAndWhatItLeftOut)
{
    support::temp_dir dir;
    const std::string hdf = dir.file("objects.hdf"), nc = dir.file("objects.nc");
    support::write_objects_file(hdf, true); // the "ext" Vdata's records are gone
    const hdf_utils::convert_result r = hdf_utils::convert(hdf, nc);
    EXPECT_TRUE(r.partial());
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].object, "Vdata \"ext\"");
    EXPECT_NE(r.skipped[0].reason.find("ext.dat"), std::string::npos) << r.skipped[0].reason;
    // 8 datasets less the never-written ones left out, Vgroups, Vdata, images.
    EXPECT_GT(r.converted, 10);
    const std::string out = support::python_output("tests/convert/values.py", {nc, "temp", "table/id"});
    if (out.empty())
        GTEST_SKIP() << "Debian's python3 was not found";
    const nlohmann::json v = nlohmann::json::parse(out);
    EXPECT_EQ(v["temp"]["values"], nlohmann::json({{0, 1, 2}, {3, 4, 5}}));
    EXPECT_EQ(v["table/id"]["values"].size(), 3u);
}

TEST(Convert, RefusesItsInputAsOutputAndLeavesNoFileWhenTheOutputFails)
{
    support::temp_dir dir;
    const std::string hdf = dir.file("objects.hdf");
    support::write_objects_file(hdf, false);
    const std::string bytes = support::read_file(hdf);
    try {
        hdf_utils::convert(hdf, hdf);
        ADD_FAILURE() << "converted into itself";
    } catch (const hdf_utils::error &e) {
        EXPECT_EQ(e.why(), hdf_utils::error::reason::bad_request);
    }
    EXPECT_EQ(support::read_file(hdf), bytes);

    const std::string nowhere = dir.file("no/such/dir/out.nc");
    EXPECT_THROW(hdf_utils::convert(hdf, nowhere), hdf_utils::convert_output_error);
    EXPECT_FALSE(fs::exists(dir.file("no")));

    // An input that is no HDF4 file is the input's failure, not the output's.
    support::write_bytes(dir.file("text.hdf"), "not HDF4");
    EXPECT_THROW(hdf_utils::convert(dir.file("text.hdf"), dir.file("text.nc")), hdf_utils::error);
    EXPECT_FALSE(fs::exists(dir.file("text.nc")));
}

} // namespace
