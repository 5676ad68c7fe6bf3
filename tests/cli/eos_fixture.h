// The HDF-EOS2 file the eos and geo tests share: swaths, grids and points
// written once for the suite with HDF-EOS2 itself.
#ifndef HDFUTIL_TEST_EOS_FIXTURE_H
#define HDFUTIL_TEST_EOS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "eos_fixtures.h"
#include "support.h"

namespace clitest {

class HdfutilEos : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new support::temp_dir;
        file_ = dir_->file("eos.hdf");
        ready_ = eosfix::write_everything(file_);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ready_); }

    inline static support::temp_dir *dir_ = nullptr;
    inline static std::string file_;
    inline static bool ready_ = false;
    support::temp_dir own_;
};

} // namespace clitest

#endif
