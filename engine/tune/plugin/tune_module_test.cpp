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

}  // namespace
}  // namespace kemlin::tune
