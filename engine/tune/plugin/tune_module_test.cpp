#include "engine/tune/api/tune_module.h"

#include <gtest/gtest.h>

#include "engine/ecs/api/phases.h"
#include "engine/log/api/log.h"
#include "engine/tune/api/registry.h"
#include "engine/tune/tests/test_world.h"

namespace kemlin::tune {
namespace {

TEST(TuneModule, PublishesTheRegistryAndAppliesQueuedValuesAtTheStartOfEachFrame) {
  log::Init(log::Options{});
  tunetest::TestWorld t;
  t.world.import<TuneModule>();
  t.world.import<TuneModule>();  // a second import finds the first
  const Service* service = t.world.get<Service>();
  ASSERT_NE(service, nullptr);
  ASSERT_NE(service->registry, nullptr);
  EXPECT_TRUE(ecs::TraitsOf(t.world, t.world.id<Service>()).derived);

  ASSERT_EQ(service->registry->Set("kemlin.tunetest.Look.steps", "12", ValueSource::Live), "");
  EXPECT_EQ(t.world.get<tunetest::Look>()->steps, 4);
  t.world.run_pipeline(ecs::FramePipeline(t.world), 0.0f);
  EXPECT_EQ(t.world.get<tunetest::Look>()->steps, 12);
  const std::vector<AppliedChange> applied = service->registry->TakeApplied();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].value, "12");
}

// The module's own handle keeps the registry the service points at, and a world without
// tunable components lists only the launch settings.
TEST(TuneModule, TheServiceAndTheHandleShareOneEmptyRegistry) {
  log::Init(log::Options{});
  kecs::world world;
  world.import<TuneModule>();
  const Service* service = world.get<Service>();
  ASSERT_NE(service, nullptr);
  ASSERT_NE(service->registry, nullptr);
  const kecs::entity handle = world.lookup("::kemlin::tune::RegistryHandle");
  ASSERT_NE(handle.id(), 0u);
  const auto* record = static_cast<const kecs::component_t*>(handle.get(kecs::Component));
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->size, static_cast<std::int32_t>(sizeof(std::shared_ptr<Registry>)));
  const auto* owner = static_cast<const std::shared_ptr<Registry>*>(handle.get(handle.id()));
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->get(), service->registry);
  for (const TunableInfo& row : service->registry->ListTunables()) EXPECT_TRUE(row.launch) << row.path;
}

}  // namespace
}  // namespace kemlin::tune
