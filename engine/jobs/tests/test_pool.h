#pragma once

// For tests of other modules: a world with the jobs module imported through its
// registration, for a frame pool of a chosen worker count (the pool gets threads - 2
// workers from 4 threads up, else 1).

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/jobs/api/lane.h"
#include "engine/plugin/api/import.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::jobs::test {

class TestPool {
 public:
  explicit TestPool(std::int32_t workers) {
    world_.component<jobs::PoolSettings>().add_trait(kecs::Singleton);
    world_.set(jobs::PoolSettings{workers <= 1 ? 1 : workers + 2, nullptr, false});
    const plugin::ImportFunction import = plugin::FindImport("kemlin::jobs::JobsModule");
    EXPECT_NE(import, nullptr);
    if (import != nullptr) import(world_);
  }
  jobs::Scheduler* scheduler() const {
    const jobs::Jobs* found = world_.get<jobs::Jobs>();
    return found != nullptr ? found->scheduler : nullptr;
  }

 private:
  kecs::world world_;
};

}  // namespace kemlin::jobs::test
