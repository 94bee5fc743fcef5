#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/matter/flow/api/basin_seed.h"

namespace kemlin::matter::flow {
namespace {

// Leaves 0 and 1 merge into 2; 3 is a separate top lake.
BasinSeed Valid() {
  BasinSeed seed;
  seed.stages = {{0, 0, 10}, {100, 1000, 30}, {50, 0, 5}, {100, 500, 15},
                 {100, 1500, 50}, {200, 3500, 70}, {300, 0, 1}, {310, 100, 2}};
  seed.basins = {
      {2, 1, 100, 0, 1000, 1000, 0, 2, -1},
      {2, 0, 100, 50, 500, 500, 2, 2, -1},
      {-1, -1, 200, 100, 3500, 4000, 4, 2, -1},
      {-1, -1, 310, 300, 100, 100, 6, 2, 2},
  };
  return seed;
}

struct CheckCase {
  const char* text;  // empty: valid
  std::function<void(BasinSeed&)> change;
};

TEST(BasinSeedCheck, RulesTable) {
  const std::vector<CheckCase> cases = {
      {"", [](BasinSeed&) {}},
      {"", [](BasinSeed& s) { s = BasinSeed{}; }},
      {"", [](BasinSeed& s) { s = BasinSeed{{{-1, -1, 7, 7, 0, 0, 0, 1, -1}}, {{7, 0, 0}}}; }},
      {"basin 3: parent 1 is not after it", [](BasinSeed& s) { s.basins[3].parent = 1; }},
      {"basin 2: parent 2 is not after it", [](BasinSeed& s) { s.basins[2].parent = 2; }},
      {"basin 3: parent 4 is not after it", [](BasinSeed& s) { s.basins[3].parent = 4; }},
      {"basin 3: more than two children",
       [](BasinSeed& s) {
         s.basins.push_back(s.basins[2]);
         s.basins[0].parent = s.basins[1].parent = s.basins[2].parent = 3;
         s.basins[3].parent = -1;
       }},
      {"basin 2: one child", [](BasinSeed& s) { s.basins[1].parent = -1; s.basins[1].outlet = -1; }},
      {"basin 1: spill_cm is not its parent's floor_cm", [](BasinSeed& s) { s.basins[1].spill_cm = 99; s.stages[3].level_cm = 99; }},
      {"basin 3: capacity out of range", [](BasinSeed& s) { s.basins[3].capacity_ml = std::int64_t{1} << 62; }},
      {"basin 3: capacity out of range", [](BasinSeed& s) { s.basins[3].capacity_ml = -1; }},
      {"basin 0: negative catchment", [](BasinSeed& s) { s.basins[0].catchment_m2 = -1; }},
      {"basin 3: stage range out of the table", [](BasinSeed& s) { s.basins[3].stage_count = 3; }},
      {"basin 3: stage range out of the table", [](BasinSeed& s) { s.basins[3].stage_count = 0; }},
      {"basin 3: stage table does not run from floor_cm to spill_cm", [](BasinSeed& s) { s.basins[3].floor_cm = 299; }},
      {"basin 3: last stage volume is not capacity_ml", [](BasinSeed& s) { s.stages[7].volume_ml = 99; }},
      {"basin 2: first stage volume is not its children's capacity", [](BasinSeed& s) { s.stages[4].volume_ml = 1499; }},
      {"basin 3: negative wet area", [](BasinSeed& s) { s.stages[6].wet_area_m2 = -1; }},
      {"basin 3: stage levels not rising", [](BasinSeed& s) { s.stages[7].level_cm = 300; s.basins[3].spill_cm = 300; }},
      {"basin 3: stage volume or area falls", [](BasinSeed& s) { s.stages[7].wet_area_m2 = 0; }},
      {"basin 3: a basin without a parent overflows off the map (outlet -1)", [](BasinSeed& s) { s.basins[3].outlet = 0; }},
      {"basin 0: outlet out of range", [](BasinSeed& s) { s.basins[0].outlet = 4; }},
      {"basin 0: outlet is not in its sibling's subtree", [](BasinSeed& s) { s.basins[0].outlet = 3; }},
      {"", [](BasinSeed& s) { s.basins[0].outlet = -1; }},
      {"basin 0: only a basin without a parent runs on downstream", [](BasinSeed& s) { s.basins[0].downstream = 3; }},
      {"basin 3: downstream out of range", [](BasinSeed& s) { s.basins[3].downstream = 3; }},
      {"basin 3: downstream is not a top basin", [](BasinSeed& s) { s.basins[3].downstream = 1; }},
      {"basin 2: downstream runs in a circle", [](BasinSeed& s) { s.basins[2].downstream = 3; }},
  };
  for (const CheckCase& c : cases) {
    BasinSeed seed = Valid();
    c.change(seed);
    const std::optional<std::string> broken = CheckBasinSeed(seed);
    EXPECT_EQ(broken.value_or(""), c.text) << c.text;
  }
}

}  // namespace
}  // namespace kemlin::matter::flow
