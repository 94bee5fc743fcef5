#include "engine/render/graph/api/components.h"

#include <gtest/gtest.h>

#include <string_view>

#include "engine/render/graph/api/callbacks.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render::graph {
namespace {

SlotHandle AddCounting() {
  return AddPassCallback([](const PassContext&) {});
}

bool Live(SlotHandle handle) {
  return GetPassCallback(handle) != nullptr;
}

TEST(GraphComponents, HooksFreeSlotsOnRemoveReplaceAndDelete) {
  kecs::world world;
  RegisterComponents(world);
  RegisterComponents(world);  // repeated set-up installs nothing twice

  const SlotHandle first = AddCounting();
  kecs::entity pass = world.entity("Pass");
  pass.set(PassExecute{first});
  pass.set(PassExecute{first});
  EXPECT_TRUE(Live(first));

  const SlotHandle second = AddCounting();
  pass.set(PassExecute{second});
  EXPECT_FALSE(Live(first));
  EXPECT_TRUE(Live(second));

  pass.remove<PassExecute>();
  EXPECT_FALSE(Live(second));
  // Freed exactly once: the next two adds take two different slots.
  const SlotHandle a = AddCounting();
  const SlotHandle b = AddCounting();
  EXPECT_NE(a.index(), b.index());

  kecs::entity doomed = world.entity("Doomed");
  doomed.set(PassExecute{a});
  doomed.set(PassPrecompile{});
  doomed.destruct();
  EXPECT_FALSE(Live(a));
  EXPECT_TRUE(Live(b));
  PassCallbacks().Erase(b);
}

TEST(GraphComponents, DefaultsOfAddedComponents) {
  kecs::world world;
  RegisterComponents(world);
  kecs::entity pass = world.entity("Pass");
  pass.add<RenderPass>();
  ASSERT_NE(pass.get<RenderPass>(), nullptr);
  EXPECT_EQ(pass.get<RenderPass>()->stage, 1);
  EXPECT_EQ(pass.get<RenderPass>()->order, 0);
  const PassToggles toggles;
  for (bool PassToggles::*member :
       {&PassToggles::async_compute, &PassToggles::vfx, &PassToggles::sky}) {
    EXPECT_TRUE(toggles.*member);
  }
}

TEST(GraphComponents, TogglesSwitchOffByNamePrefix) {
  struct Case {
    bool PassToggles::*member;
    std::string_view pass;
    bool off;
  };
  const Case cases[] = {
      {&PassToggles::shadows, "Shadows", true},
      {&PassToggles::shadows, "CloudShadowMap", false},
      {&PassToggles::clouds, "CloudShadowMap", false},
      {&PassToggles::cloud_shadows, "CloudShadowMap", true},
      {&PassToggles::global_illumination, "Gi", true},
      {&PassToggles::global_illumination, "G", false},
      {&PassToggles::auto_exposure, "LuminanceHistogram", true},
      {&PassToggles::auto_exposure, "AutoExposureApply", true},
      {&PassToggles::clouds, "CirrusDraw", true},
      {&PassToggles::bloom, "bloom", false},
      {&PassToggles::async_compute, "Bloom", false},
  };
  for (const Case& c : cases) {
    PassToggles toggles;
    EXPECT_FALSE(SwitchedOff(toggles, c.pass)) << c.pass;
    toggles.*c.member = false;
    EXPECT_EQ(SwitchedOff(toggles, c.pass), c.off) << c.pass;
  }
}

}  // namespace
}  // namespace kemlin::render::graph
