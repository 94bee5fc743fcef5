#include "game/app/tools/internal/snapshot_tool.h"

#include "engine/devui/api/snapshot_keys.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/tune/api/registry.h"
#include "libs/testkit/api/testkit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace kemlin::app::tools::snapshot_test {

struct Speed {
  double value = 1;
  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<double>("value", offsetof(Speed, value))};
  }
};

namespace {

constexpr const char* kPath = "kemlin.test.Speed.value";

// A registry of one simulation tunable, Speed.value, that keeps the source of its last value.
class OneTunable final : public tune::Registry {
 public:
  explicit OneTunable(kecs::world world) : world_(world) {}
  std::string Set(std::string_view path, std::string_view value, tune::ValueSource source) override {
    if (path != kPath) return "no tunable " + std::string(path);
    queued_ = {std::strtod(std::string(value).c_str(), nullptr), static_cast<std::uint8_t>(source)};
    has_queued_ = true;
    return {};
  }
  std::string Reset(std::string_view) override { return {}; }
  std::vector<tune::TunableInfo> ListTunables() override {
    tune::TunableInfo row;
    row.path = kPath;
    row.value = std::to_string(world_.get<Speed>()->value);
    row.source = source_;
    row.sim = true;
    return {row};
  }
  void Flush() override {
    if (!has_queued_) return;
    world_.get_mut<Speed>()->value = queued_.first;
    source_ = queued_.second;
    has_queued_ = false;
  }
  std::string Save(const std::string&) override { return {}; }
  std::string SaveValue(const std::string&, std::string_view, std::string_view) override { return {}; }
  std::vector<tune::AppliedChange> TakeApplied() override { return {}; }

 private:
  kecs::world world_;
  std::pair<double, std::uint8_t> queued_{};
  bool has_queued_ = false;
  std::uint8_t source_ = 0;
};

class SnapshotWorld : public ::testing::Test {
 protected:
  SnapshotWorld() : registry(w) {
    w.import<ecs::Identity>();
    ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<ecs::Position>(w));
    ecs::SetSingleton(ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<Speed>(w)));
    w.set(Speed{});
    walker = w.entity().set(ecs::Position{0, 0, 0});
    w.component<tune::Service>(kecs::root);
    w.set(tune::Service{&registry});
  }
  void Tick(SnapshotTool& tool) {
    platform::InputFrame input;
    tool.BeforeTick(0, input);
    walker.get_mut<ecs::Position>()->x += w.get<Speed>()->value;
  }
  devui::SnapshotKeys& Keys() {
    w.component<devui::SnapshotKeys>(kecs::root);
    if (!w.has<devui::SnapshotKeys>()) w.set(devui::SnapshotKeys{});
    return *w.get_mut<devui::SnapshotKeys>();
  }
  std::uint64_t Hash() const { return serialize::HashState(w, serialize::kSelectAll); }

  testkit::ScopedEnv no_checkout{"BUILD_WORKSPACE_DIRECTORY", std::nullopt};
  kecs::world w;
  OneTunable registry;
  kecs::entity walker;
};

TEST_F(SnapshotWorld, F5ThenF9RestoresTheSameStateAndKeepsACommandLineTunable) {
  SnapshotTool tool(w, Launch{});
  std::string error;
  ASSERT_TRUE(tool.Start(error));
  Tick(tool);  // without the overlay's singleton keys are ignored

  Keys().restore = true;
  Tick(tool);
  EXPECT_EQ(Keys().status, "F9: nothing saved yet (F5 saves)");
  EXPECT_FALSE(Keys().restore);

  ASSERT_EQ(registry.Set(kPath, "3", tune::ValueSource::CommandLine), "");
  registry.Flush();
  Tick(tool);
  Keys().save = true;
  const std::uint64_t saved = Hash();
  const double saved_x = walker.get<ecs::Position>()->x;
  Tick(tool);
  EXPECT_EQ(Keys().status.rfind("saved tick ", 0), 0u) << Keys().status;
  EXPECT_NE(Keys().status.find(fmt::format("{:016x}", saved)), std::string::npos);
  Tick(tool);
  Tick(tool);
  EXPECT_NE(Hash(), saved);

  for (int i = 0; i < 3; ++i) {  // the same slot restores again and again
    Keys().restore = true;
    platform::InputFrame input;
    tool.BeforeTick(0, input);
    EXPECT_EQ(Hash(), saved);
    EXPECT_EQ(w.get<Speed>()->value, 3.0);
    EXPECT_EQ(Keys().status.rfind("restored tick ", 0), 0u) << Keys().status;
    Tick(tool);
  }

  // A command-line value set after the save survives the restore of older state.
  ASSERT_EQ(registry.Set(kPath, "5", tune::ValueSource::CommandLine), "");
  registry.Flush();
  Keys().restore = true;
  Tick(tool);
  EXPECT_EQ(w.get<Speed>()->value, 5.0);
  EXPECT_EQ(walker.get<ecs::Position>()->x, saved_x + 5.0);  // the saved place, then one tick at the new speed

  // Both requests in one frame: the save runs first, the restore brings it back.
  Tick(tool);
  Keys().save = true;
  Keys().restore = true;
  const std::uint64_t now = Hash();
  platform::InputFrame input;
  tool.BeforeTick(0, input);
  EXPECT_EQ(Hash(), now);
  EXPECT_EQ(Keys().status.rfind("restored tick ", 0), 0u);
}

TEST_F(SnapshotWorld, StartSnapshotRestoresBeforeTheFirstTick) {
  const std::uint64_t start_hash = Hash();
  const serialize::Snapshot start = serialize::SaveSnapshot(w, serialize::kSelectAll);
  walker.get_mut<ecs::Position>()->x = 50;
  Launch launch;
  launch.snapshot = std::make_shared<const std::vector<std::uint8_t>>(serialize::EncodeSnapshot(start));
  SnapshotTool tool(w, launch);
  std::string error;
  ASSERT_TRUE(tool.Start(error)) << error;
  EXPECT_NE(Hash(), start_hash);
  platform::InputFrame input;
  tool.BeforeTick(0, input);
  EXPECT_EQ(Hash(), start_hash);
  // F9 before any F5 returns to the start state.
  walker.get_mut<ecs::Position>()->x = 70;
  Keys().restore = true;
  tool.BeforeTick(1, input);
  EXPECT_EQ(Hash(), start_hash);

  for (const std::vector<std::uint8_t>& bytes :
       {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'K', 'M'},
        std::vector<std::uint8_t>(launch.snapshot->begin(), launch.snapshot->end() - 1)}) {
    Launch bad;
    bad.snapshot = std::make_shared<const std::vector<std::uint8_t>>(bytes);
    SnapshotTool refused(w, bad);
    std::string why;
    EXPECT_FALSE(refused.Start(why));
    EXPECT_EQ(why, "--snapshot: not a snapshot of this version");
  }
}

}  // namespace
}  // namespace kemlin::app::tools::snapshot_test
