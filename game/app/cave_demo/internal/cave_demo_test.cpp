#include "game/app/cave_demo/api/cave_demo.h"

#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>

#include "engine/datareload/api/data_file.h"
#include "engine/jobs/api/lane.h"
#include "game/app/api/launch.h"
#include "game/caves/api/caves.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app {
namespace {

TEST(CaveDemo, PlacesTheShippedSiteNearTheSpawnPoint) {
  kecs::world world;
  world.import<CaveDemo>();
  const kecs::entity cave = world.lookup("DemoCave");
  ASSERT_NE(cave.id(), 0u);
  EXPECT_EQ(cave.parent().id(), 0u);
  const caves::CaveSite* site = cave.get<caves::CaveSite>();
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->x, 50.0);
  EXPECT_EQ(site->z, 67.0);
  EXPECT_EQ(site->yaw_deg, 135.0f);
  EXPECT_EQ(site->seed, 0xc4fe5eedull);
  EXPECT_EQ(site->depth_m, 0.0f);
  EXPECT_EQ(site->length_m, 0.0f);
  EXPECT_FALSE(world.has<caves::CavesSettings>());
}

TEST(CaveDemo, KeepsAnExistingSite) {
  kecs::world world;
  world.component<caves::CaveSite>(kecs::root);
  world.entity("DemoCave").set(caves::CaveSite{1, 2, 3, 4, 5, 6});
  world.import<CaveDemo>();
  const caves::CaveSite* site = world.lookup("DemoCave").get<caves::CaveSite>();
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->x, 1.0);
  EXPECT_EQ(site->seed, 3u);
}

TEST(CaveDemo, LockstepOrTheLaunchFlagMakeBuildsSynchronous) {
  struct Case {
    bool lockstep, land_at_once, launch, want;
  } cases[] = {{false, false, false, false}, {true, false, false, true}, {false, true, true, true},
               {false, false, true, false}};
  for (const Case& c : cases) {
    kecs::world world;
    if (c.lockstep) {
      world.component<jobs::Lockstep>(kecs::root).add_trait(kecs::Singleton);
      kecs::entity tag = world.singleton<jobs::Lockstep>();
      tag.add(tag.id());
    }
    if (c.launch) {
      Launch launch;
      launch.land_at_once = c.land_at_once;
      world.set(launch);
    }
    world.import<CaveDemo>();
    const caves::CavesSettings* settings = world.get<caves::CavesSettings>();
    EXPECT_EQ(settings != nullptr && settings->synchronous, c.want) << c.lockstep << c.land_at_once;
    EXPECT_EQ(settings != nullptr, c.want);
  }
}

TEST(CaveDemo, AFileThatSetsOnlyTheHeadingKeepsTheOffsets) {
  const datareload::DataFileRegistration* file = datareload::FindDataFile("game/app/cave_demo/internal/demo_cave.json");
  ASSERT_NE(file, nullptr);
  kecs::world scratch;
  EXPECT_EQ(file->apply(scratch, {}), "empty file");
  const std::byte zeros[12] = {};
  EXPECT_EQ(file->apply(scratch, std::span<const std::byte>(zeros)), "not a valid buffer of the schema");
  flatbuffers::FlatBufferBuilder fbb;
  const flatbuffers::uoffset_t start = fbb.StartTable();
  fbb.AddElement<float>(8, 90.0f, 135.0f);  // yaw_deg
  fbb.Finish(flatbuffers::Offset<void>(fbb.EndTable(start)));
  EXPECT_EQ(file->apply(scratch, {reinterpret_cast<const std::byte*>(fbb.GetBufferPointer()), fbb.GetSize()}), "");
  kecs::world world;
  world.import<CaveDemo>();
  const caves::CaveSite* site = world.lookup("DemoCave").get<caves::CaveSite>();
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->yaw_deg, 90.0f);
  EXPECT_EQ(site->x, 50.0);
  EXPECT_EQ(site->z, 67.0);
}

}  // namespace
}  // namespace kemlin::app
