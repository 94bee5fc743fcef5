// Fuzzes the JSON reader of reflected values: the first byte picks the type read into
// (a struct with nested struct arrays, strings, enums, bitmasks and entities, or one of
// its parts), the rest is the JSON text.

#include "libs/kecs/api/json.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kfuzz {

enum class Mode : std::int32_t { Off = 0, Slow = 1, Fast = 2 };
struct Flags {
  std::uint32_t bits;
};
struct Inner {
  float a;
  std::uint8_t b[3];
  Mode modes[2];
};
struct Outer {
  std::int32_t id;
  double scale;
  Inner inner[2];
  std::string label;
  bool on;
  Mode mode;
  Flags flags;
  kecs::entity_t target;
  std::int64_t big;
  std::uint16_t small[4];
  std::string names[2];
  char letter;
};

}  // namespace kfuzz

namespace {

using namespace kfuzz;

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Types {
  kecs::world w;
  kecs::entity_t list[5] = {};
};

Types& World() {
  static Types* types = [] {
    auto* made = new Types();
    kecs::world& w = made->w;
    const kecs::entity mode = w.component<Mode>(kecs::root);
    const kecs::entity flags = w.component<Flags>(kecs::root);
    const kecs::entity inner = w.component<Inner>(kecs::root);
    const kecs::entity outer = w.component<Outer>(kecs::root);
    w.entity("::people::bob");
    w.entity("::people::bob::pet");
    Require(kecs::meta::enum_init(w, mode, {{"Off", 0}, {"Slow", 1}, {"Fast", 2}}).ok());
    Require(kecs::meta::bitmask_init(w, flags, {{"Red", 1}, {"Green", 2}, {"Blue", 4}}).ok());
    Require(kecs::meta::struct_builder(w, inner)
                .member<float>("a")
                .member<std::uint8_t>("b", 3)
                .member(mode, "modes", 2)
                .build()
                .ok());
    Require(kecs::meta::struct_builder(w, outer)
                .member<std::int32_t>("id")
                .member<double>("scale")
                .member(inner, "inner", 2)
                .member<std::string>("label")
                .member<bool>("on")
                .member(mode, "mode")
                .member(flags, "flags")
                .member(kecs::meta::Entity, "target")
                .member<std::int64_t>("big")
                .member<std::uint16_t>("small", 4)
                .member<std::string>("names", 2)
                .member<char>("letter")
                .build()
                .ok());
    made->list[0] = outer;
    made->list[1] = inner;
    made->list[2] = mode;
    made->list[3] = flags;
    made->list[4] = kecs::meta::F32;
    return made;
  }();
  return *types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Types& types = World();
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Each value has an allocation of exactly its size, so a write past it is caught.
  switch (data[0] % 5) {
    case 0: {
      auto* v = new Outer{};
      (void)kecs::meta::from_json(types.w, types.list[0], v, text);
      delete v;
      break;
    }
    case 1: {
      auto* v = new Inner{};
      (void)kecs::meta::from_json(types.w, types.list[1], v, text);
      delete v;
      break;
    }
    case 2: {
      auto* v = new Mode{};
      (void)kecs::meta::from_json(types.w, types.list[2], v, text);
      delete v;
      break;
    }
    case 3: {
      auto* v = new Flags{};
      (void)kecs::meta::from_json(types.w, types.list[3], v, text);
      delete v;
      break;
    }
    default: {
      auto* v = new float{};
      (void)kecs::meta::from_json(types.w, types.list[4], v, text);
      delete v;
      break;
    }
  }
  return 0;
}
