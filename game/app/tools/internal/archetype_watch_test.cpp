#include "game/app/tools/internal/archetype_watch.h"

#include "engine/log/api/log.h"
#include "game/app/tools/internal/look_goal_start.h"
#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kemlin::app::tools::archetype_test {

struct Position {
  double x, y, z;
};
struct Velocity {
  float x, y, z;
};
struct Frozen {};
struct Likes {};

namespace {

// Logged lines written while `fn` runs.
template <class Fn>
std::string Logged(Fn fn) {
  testing::internal::CaptureStderr();
  fn();
  log::FlushLog();
  return testing::internal::GetCapturedStderr();
}

class ArchetypeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    position = world.component<Position>().id();
    velocity = world.component<Velocity>().id();
    frozen = world.component<Frozen>().id();
    likes = world.component<Likes>().id();
    world.entity("::kemlin::test::Bob");
  }
  void Frames(std::uint64_t complete) { world.set(FrameState{complete, complete, 0.0f, 0.0f}); }

  kecs::world world;
  kecs::id_t position = 0, velocity = 0, frozen = 0, likes = 0;
  const std::string pos_name = "kemlin.app.tools.archetype_test.Position";
  const std::string vel_name = "kemlin.app.tools.archetype_test.Velocity";
  const std::string frozen_name = "kemlin.app.tools.archetype_test.Frozen";
  const std::string likes_name = "kemlin.app.tools.archetype_test.Likes";
};

TEST_F(ArchetypeFixture, NamesAndLookupsRoundTrip) {
  EXPECT_EQ(EntityName(world, position), pos_name);
  EXPECT_EQ(LookupPath(world, pos_name), position);
  // The library's own entities have no name, but ChildOf and Disabled do.
  EXPECT_EQ(EntityName(world, kecs::Component), std::nullopt);
  EXPECT_EQ(EntityName(world, kecs::OnAdd), std::nullopt);
  EXPECT_EQ(EntityName(world, kecs::ChildOf), "kecs.core.ChildOf");
  EXPECT_EQ(EntityName(world, kecs::Disabled), "kecs.core.Disabled");
  EXPECT_EQ(LookupPath(world, "kecs.core.Disabled"), kecs::Disabled);
  EXPECT_EQ(EntityName(world, 0), std::nullopt);
  kecs::entity gone = world.entity();
  const kecs::entity_t gone_id = gone.id();
  gone.destruct();
  EXPECT_EQ(EntityName(world, gone_id), std::nullopt);
  // Unnamed entities print and resolve by number.
  kecs::entity unnamed = world.entity();
  ASSERT_TRUE(EntityName(world, unnamed.id()).has_value());
  EXPECT_EQ(LookupPath(world, *EntityName(world, unnamed.id())), unnamed.id());
  for (const char* nothing : {"", "*", "_", "kemlin.nothing", "Position"}) EXPECT_EQ(LookupPath(world, nothing), 0u) << nothing;
}

TEST_F(ArchetypeFixture, LinesOfTables) {
  const kecs::entity_t bob = LookupPath(world, "kemlin.test.Bob");
  ASSERT_NE(bob, 0u);
  EXPECT_EQ(ArchetypeLine(world, world.table({velocity, position})), pos_name + " " + vel_name);
  EXPECT_EQ(ArchetypeLine(world, world.table({position, kecs::pair(likes, bob)})),
            pos_name + " (" + likes_name + ",kemlin.test.Bob)");
  EXPECT_EQ(ArchetypeLine(world, world.table({position, kecs::Disabled})), "kecs.core.Disabled " + pos_name);
  // Children, the library's own tables and ids without a name are not listed.
  EXPECT_EQ(ArchetypeLine(world, world.table({position, kecs::pair(kecs::ChildOf, bob)})), "");
  EXPECT_EQ(ArchetypeLine(world, world.table({position, kecs::Component})), "");
  EXPECT_EQ(ArchetypeLine(world, world.table({position, kecs::System})), "");
  EXPECT_EQ(ArchetypeLine(world, world.table({})), "");
  EXPECT_EQ(ArchetypeLine(world, kecs::table()), "");
}

TEST_F(ArchetypeFixture, MakeCountsMadePresentAndLacking) {
  const std::string text = "# a comment\n\n" + pos_name + " " + vel_name + "\n" +  // made
                           vel_name + " " + pos_name + " " + vel_name + "\n" +       // the same table
                           pos_name + " kemlin.nothing\n" +                          // lacking
                           "(" + likes_name + ",kemlin.test.Bob) " + frozen_name + "\n" +  // made
                           "()\n(" + likes_name + ")\n(" + likes_name + ",@x)\n(" + likes_name + ",@1)\n" +
                           "(kemlin.nothing,kemlin.test.Bob)\n" + frozen_name;  // last line without a line feed
  const std::int32_t before = world.table_count();
  const ArchetypeTally first = MakeArchetypes(world, text);
  EXPECT_EQ(first.made, 3u);
  EXPECT_EQ(first.present, 1u);
  EXPECT_EQ(first.lacking, 6u);
  EXPECT_EQ(world.table_count(), before + 3);
  const ArchetypeTally again = MakeArchetypes(world, text);
  EXPECT_EQ(again.made, 0u);
  EXPECT_EQ(again.present, 4u);
  EXPECT_EQ(world.table_count(), before + 3);
}

TEST_F(ArchetypeFixture, RenderedListIsSortedAndMakesTheSameTables) {
  const kecs::entity_t bob = LookupPath(world, "kemlin.test.Bob");
  world.entity().set(Position{}).set(Velocity{});
  world.entity().set(Position{}).add(likes, bob);
  world.entity().set(Velocity{}).child_of(bob);  // never listed
  world.table({frozen});                           // empty tables count too
  const std::string rendered = RenderArchetypes(world);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < rendered.size(); at = end + 1) {
    end = rendered.find('\n', at);
    lines.push_back(rendered.substr(at, end - at));
  }
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end());
  EXPECT_EQ(rendered.find("kemlin.test.Bob\n"), std::string::npos);
  EXPECT_EQ(rendered.find("#"), std::string::npos);
  for (const std::string& want : {pos_name + " " + vel_name, frozen_name, pos_name + " (" + likes_name + ",kemlin.test.Bob)"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << rendered;
  }

  // The list made in a fresh world of the same components renders the same list.
  kecs::world other;
  other.component<Position>();
  other.component<Velocity>();
  other.component<Frozen>();
  other.component<Likes>();
  other.entity("::kemlin::test::Bob");
  const ArchetypeTally tally = MakeArchetypes(other, "# Archetypes\n# Generated: here\n" + rendered);
  EXPECT_EQ(tally.lacking, 0u);
  EXPECT_EQ(RenderArchetypes(other), rendered);
}

TEST_F(ArchetypeFixture, WatchCountsTablesAfterWarmupAndWritesTheList) {
  testkit::TempFolder folder;
  const std::string out = folder.File("a.golden");
  const std::string list = pos_name + " " + vel_name + "\n";
  ArchetypeWatch watch(world, out, list);
  std::string error;
  ASSERT_TRUE(watch.Start(error));
  EXPECT_EQ(watch.tally().made, 1u);
  watch.Started({});

  Frames(2);
  world.entity().set(Velocity{}).add<Frozen>();  // during warm-up: not counted
  EXPECT_EQ(watch.tables_after_warmup(), 0u);

  Frames(5);
  std::string logged = Logged([&] { world.table({frozen, likes}); });
  EXPECT_EQ(watch.tables_after_warmup(), 1u);
  EXPECT_NE(logged.find("archetype made mid-run (not in archetypes.golden): " + frozen_name + " " + likes_name),
            std::string::npos)
      << logged;
  // The listed table exists already; a child's table is counted but never logged.
  logged = Logged([&] {
    world.entity().add<Frozen>().add<Likes>();  // both tables exist
    world.entity().set(Position{}).set(Velocity{});
    world.table({likes, kecs::pair(kecs::ChildOf, world.lookup("::kemlin::test::Bob").id())});
  });
  EXPECT_EQ(watch.tables_after_warmup(), 4u);  // [Frozen], [Position], and the child's
  EXPECT_EQ(logged.find("ChildOf"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(vel_name), std::string::npos) << logged;

  std::map<std::string, double> metrics;
  watch.AddMetrics(metrics);
  EXPECT_EQ(metrics["archetypes_after_warmup"], 4.0);
  EXPECT_EQ(watch.Finish(), 0);
  const std::string written = testkit::ReadFileBytes(out);
  EXPECT_EQ(written, RenderArchetypes(world));
  EXPECT_EQ(written.find("ChildOf"), std::string::npos);
  EXPECT_EQ(written.find("# "), std::string::npos);
  ASSERT_EQ(watch.Finish(), 0);
  EXPECT_EQ(testkit::ReadFileBytes(out), written);  // byte for byte again
}

TEST_F(ArchetypeFixture, WatchWithoutAPathWritesNothingAndAFailedWriteIsExitOne) {
  testkit::TempFolder folder;
  ArchetypeWatch quiet(world, "", "");
  std::string error;
  ASSERT_TRUE(quiet.Start(error));
  EXPECT_EQ(quiet.Finish(), 0);
  ArchetypeWatch broken(world, folder.File("missing/a.golden"), "");
  ASSERT_TRUE(broken.Start(error));
  const std::string logged = Logged([&] { EXPECT_EQ(broken.Finish(), 1); });
  EXPECT_NE(logged.find("could not write " + folder.File("missing/a.golden")), std::string::npos) << logged;
  EXPECT_FALSE(std::filesystem::exists(folder.File("missing/a.golden.tmp")));
}

TEST_F(ArchetypeFixture, TheWatchStopsListeningWhenDestroyed) {
  auto watch = std::make_unique<ArchetypeWatch>(world, "", "");
  watch->Started({});
  const std::int32_t observers_before = static_cast<std::int32_t>(world.query_builder().with(kecs::Observer).build().count());
  watch.reset();
  Frames(9);
  world.entity().add<Frozen>().set(Position{});  // would call into the freed watch
  EXPECT_EQ(static_cast<std::int32_t>(world.query_builder().with(kecs::Observer).build().count()), observers_before - 1);
}

TEST(BuiltInArchetypes, StartsWithItsTwoCommentLines) {
  const std::string_view text = BuiltInArchetypes();
  EXPECT_TRUE(text.starts_with("# Archetypes the host makes at load, one per line (engine/ecs/api/archetypes.h).\n# Generated: "));
  EXPECT_TRUE(text.ends_with("\n"));
}

}  // namespace
}  // namespace kemlin::app::tools::archetype_test
