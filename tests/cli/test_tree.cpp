// hdfutil tree: the Vgroup hierarchy and what no Vgroup holds.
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

// Outer and SPGrid are the only roots, while NPGrid shows up only beneath Outer, so a Vgroup held
// by another must not be listed again at the top.
TEST_F(HdfutilObjects, TreeShowsTheHierarchyAndWhatNoVgroupHolds)
{
    run_result r = hdfutil({"tree", file});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = lines(r.out);
    const std::vector<std::string> head = {"Outer (vgroup #19, class Top)",
                                           "  NPGrid (vgroup #20, class GRID)",
                                           "    Data Fields (vgroup #21, class GRID Vgroup)",
                                           "      dataset Temperature (#6)",
                                           "      vdata LevelWritten (#20)",
                                           "SPGrid (vgroup #22, class GRID)",
                                           "  dataset Temperature (#7)",
                                           "  vdata LevelWritten (#21)",
                                           "in no Vgroup:",
                                           "  dataset temp (#0)"};
    // Guards the iterator arithmetic below, which would run past the end of got if fewer lines had
    // come back.
    ASSERT_GE(got.size(), head.size());
    // Only the first lines are fixed in order; the other ungrouped objects are looked up one by
    // one.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(head.size())), head);
    EXPECT_NE(r.out.find("  vdata table (#22)\n"), std::string::npos);
    EXPECT_NE(r.out.find("  image gr_comp (#1)\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Var0.0"), std::string::npos);

    json doc = parsed(hdfutil({"tree", "--json", file}));
    ASSERT_EQ(doc["vgroups"].size(), 2u);
    // The path goes Outer, then NPGrid, then its first member, the same nesting as the text above.
    const json &fields = doc["vgroups"][0]["members"][0]["members"][0];
    EXPECT_EQ(fields["name"], "Data Fields");
    EXPECT_EQ(fields["members"][0]["name"], "Temperature");
    EXPECT_EQ(fields["members"][0]["index"], 6);
    EXPECT_EQ(doc["ungrouped"].size(), 12u);

    // The counterpart of the check that Var0.0 is absent by default: the flag brings the internal
    // class back and labels it.
    run_result internal = hdfutil({"tree", "--internal", file});
    EXPECT_NE(internal.out.find("class Var0.0, internal"), std::string::npos);
}
