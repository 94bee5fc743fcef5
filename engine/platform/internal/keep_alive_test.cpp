#include "engine/platform/api/keep_alive.h"

#include "libs/kecs/api/kecs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kemlin::platform {
namespace {

struct Recorded {
  Recorded(std::vector<std::string>* log_to, std::string recorded_name, std::weak_ptr<const void> uses = {})
      : log(log_to), name(std::move(recorded_name)), needs(std::move(uses)) {}
  Recorded(const Recorded&) = delete;
  Recorded& operator=(const Recorded&) = delete;
  std::vector<std::string>* log;
  std::string name;
  std::weak_ptr<const void> needs;  // an object this one still uses while it dies
  ~Recorded() { log->push_back(name + (needs.expired() ? "" : " (with its dependency)")); }
};

TEST(KeepWithWorld, ReleasesLastKeptFirstWhenTheWorldDies) {
  std::vector<std::string> log;
  std::weak_ptr<const void> watched;
  {
    std::optional<kecs::world> world(std::in_place);
    auto device = std::make_shared<Recorded>(&log, "device");
    auto swapchain = std::make_shared<Recorded>(&log, "swapchain", device);
    watched = device;
    KeepWithWorld(*world, device);
    KeepWithWorld(*world, swapchain);
    KeepWithWorld(*world, std::make_shared<Recorded>(&log, "window"));
    device.reset();
    swapchain.reset();
    EXPECT_FALSE(watched.expired());  // the world holds the last reference
    EXPECT_TRUE(log.empty());
    world.reset();
    EXPECT_TRUE(watched.expired());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"window", "swapchain (with its dependency)", "device"}));
}

TEST(KeepWithWorld, EachWorldKeepsItsOwn) {
  std::vector<std::string> log;
  kecs::world first;
  {
    kecs::world second;
    KeepWithWorld(first, std::make_shared<Recorded>(&log, "first"));
    KeepWithWorld(second, std::make_shared<Recorded>(&log, "second"));
  }
  EXPECT_EQ(log, std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace kemlin::platform
