#pragma once

// Components the tune tests share: a tunable component with members of every kind a
// path can name, a Local one, one without the tag, one without a value, and a component
// made at run time under a dotted name as data files make theirs.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ecs/api/traits.h"
#include "engine/tune/api/tunable.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

namespace kemlin::tunetest {

struct Look {
  float scale = 1.0f;
  std::int32_t steps = 4;
  std::uint8_t small = 0;
  bool invert = false;
  double fine = 0.5;
  std::string label = "look";
};

struct Audio {
  float volume = 0.8f;
};

struct Plain {
  std::int32_t x = 0;
};

struct Shape {
  tune::Range bounds;
  float pair[2] = {0, 0};
  std::int32_t sides = 3;
};

inline constexpr const char* kDataComponent = "data.vfx.draw";

class TestWorld {
 public:
  TestWorld() {
    ecs::RegisterTraits(world);
    tune::RegisterTypes(world);
    look = world.component<Look>().id();
    Check(kecs::meta::struct_builder(world, look)
              .member<float>("scale", 1, offsetof(Look, scale))
              .member<std::int32_t>("steps", 1, offsetof(Look, steps))
              .member<std::uint8_t>("small", 1, offsetof(Look, small))
              .member<bool>("invert", 1, offsetof(Look, invert))
              .member<double>("fine", 1, offsetof(Look, fine))
              .member<std::string>("label", 1, offsetof(Look, label))
              .build());
    world.entity(look).add(world.id<tune::Tunable>());
    world.set(Look{});

    audio = world.component<Audio>().id();
    Check(kecs::meta::struct_builder(world, audio).member<float>("volume", 1, offsetof(Audio, volume)).build());
    ecs::AddTrait<ecs::trait::Local>(world.entity(audio)).add(world.id<tune::Tunable>());
    world.set(Audio{});

    plain = world.component<Plain>().id();
    Check(kecs::meta::struct_builder(world, plain).member<std::int32_t>("x", 1, offsetof(Plain, x)).build());
    world.set(Plain{});

    // Tagged, with no value in the world.
    shape = world.component<Shape>().id();
    Check(kecs::meta::struct_builder(world, shape)
              .member(world.id<tune::Range>(), "bounds", 1, offsetof(Shape, bounds))
              .member<float>("pair", 2, offsetof(Shape, pair))
              .member<std::int32_t>("sides", 1, offsetof(Shape, sides))
              .build());
    world.entity(shape).add(world.id<tune::Tunable>());

    kecs::entity data = world.entity();
    data.set_name(kDataComponent);
    const kecs::result<kecs::entity_t> made =
        kecs::meta::struct_init(world, data.id(), {{"quality", kecs::meta::I32, 1, -1}});
    if (!made) kecs::fatal(made.error());
    ecs::AddTrait<ecs::trait::Local>(world.entity(data.id())).add(world.id<tune::Tunable>());
    data_component = data.id();
  }

  static void Check(const kecs::result<kecs::entity_t>& r) {
    if (!r) kecs::fatal(r.error());
  }

  kecs::world world;
  kecs::entity_t look = 0, audio = 0, plain = 0, shape = 0, data_component = 0;
};

}  // namespace kemlin::tunetest
