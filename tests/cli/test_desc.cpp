// hdfutil desc and annot: the file description, every label and description,
// and a description that cannot be read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mfhdf.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "run.h"
#include "support.h"

using nlohmann::json;
using namespace clitest;

// Runs the hdfutil command on small HDF4 files and checks its exit status, text and JSON against
// known strings. The files come from the test fixtures or are built in a temporary directory.
// Status 1 goes with a file that has no description, status 2 with one whose description cannot be
// read.
TEST_F(Hdfutil, DescPrintsTheFileDescription)
{
    run_result r = hdfutil({"desc", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("fixture description", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(';'), std::string::npos);
}

TEST(HdfutilDesc, AnUnreadableDescriptionIsAReadFailure)
{
    support::temp_dir dir;
    std::string good = make_vdata_file(dir.file("table.hdf"), 3);
    std::string b = support::read_file(good);
    // The description's element now points past the end of the file.
    support::descriptor fd = support::only(b, DFTAG_FD);
    // In an HDF4 data descriptor the 4-byte offset follows the 2-byte tag and 2-byte ref, hence +
    // 4. The tag stays, so the description is still found but its bytes are not there to read.
    support::set_be(b, fd.at + 4, 4, static_cast<unsigned>(b.size() + 100000));
    std::string cut = dir.file("cut.hdf");
    support::write_bytes(cut, b);
    expect_failure(hdfutil({"desc", cut}), 2, "cannot read the file description of " + cut,
                   "desc past the end");

    std::string none = dir.file("none.hdf");
    // Creating and closing at once leaves a valid HDF4 file without a description.
    int32 sd = SDstart(none.c_str(), DFACC_CREATE);
    SDend(sd);
    expect_failure(hdfutil({"desc", none}), 1, "no file description in " + none, "desc none");
}

TEST_F(HdfutilObjects, DescAllAndAnnotShowEveryLabelAndDescription)
{
    run_result r = hdfutil({"desc", "--all", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "file label #0: file label two\nfile label #1: file label one\n"
                     "file description #0: the file's description\n");
    json doc = parsed(hdfutil({"desc", "--all", "--json", file}));
    EXPECT_EQ(doc["file_labels"].size(), 2u);
    EXPECT_EQ(doc["file_descriptions"][0]["text"], "the file's description");
    // Without --all: the first description, as ever.
    r = hdfutil({"desc", file});
    // The single form ends the text with a semicolon, in JSON too; --all prints it bare.
    EXPECT_EQ(r.out, "the file's description;\n");
    EXPECT_EQ(parsed(hdfutil({"desc", "--json", file}))["description"], "the file's description;");

    doc = parsed(hdfutil({"annot", "--json", file, "table"}));
    EXPECT_EQ(doc["object"]["kind"], "vdata");
    ASSERT_EQ(doc["labels"].size(), 1u);
    EXPECT_EQ(doc["labels"][0]["text"], "table label");
    EXPECT_TRUE(doc["descriptions"].empty());
    doc = parsed(hdfutil({"annot", "--json", file}));
    EXPECT_EQ(doc["annotations"]["object_labels"].size(), 3u);
    // An object without annotations is a success with empty output, not an error.
    r = hdfutil({"annot", file, "loner"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}
