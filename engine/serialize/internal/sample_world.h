#pragma once

// Components of a typical game world for tests and benchmarks of the state walk and
// snapshots: a quantised position, plain health, a tag, a singleton clock, a local
// component that is not world state and a replicated one with scope 0.

#include "engine/serialize/internal/memory_world.h"

#include <cstdint>

namespace kemlin::serialize::sample {

struct Position {
  float x, y;
};
struct Health {
  std::int32_t hp;
  std::uint8_t armour;
};
struct Clock {
  std::uint64_t ticks;
};

inline const CodecType kFloat{"::f32", CodecTypeKind::Float32, 4, {}};
inline const CodecType kI32{"::i32", CodecTypeKind::Primitive, 4, {}};
inline const CodecType kU8{"::u8", CodecTypeKind::Primitive, 1, {}};
inline const CodecType kU64{"::u64", CodecTypeKind::Primitive, 8, {}};

struct Ids {
  std::uint64_t position, health, marked, clock, cursor, silent;
};

// Position.x carries Quant {0, 100, 8 bits}, so the hash sees it in steps of 100/255.
inline Ids Register(MemoryWorld& world) {
  Ids ids{};
  CodecMember x{"x", &kFloat, 0, 0, QuantTrait{0, 100, 8}, {}, {}};
  CodecMember y{"y", &kFloat, 4, 0, {}, {}, {}};
  ids.position = world.AddComponent(
      {"kemlin::test::Position", sizeof(Position), true, 3, false,
       {"::kemlin::test::Position", CodecTypeKind::Struct, sizeof(Position), {x, y}}});
  ids.health = world.AddComponent(
      {"kemlin::test::Health", sizeof(Health), true, 0, false,
       {"::kemlin::test::Health", CodecTypeKind::Struct, sizeof(Health),
        {{"hp", &kI32, 0, 0, {}, {}, {}}, {"armour", &kU8, 4, 0, {}, {}, {}}}}});
  ids.marked = world.AddComponent({"kemlin::test::Marked", 0, true, 0, false,
                                   {"::kemlin::test::Marked", CodecTypeKind::Struct, 0, {}}});
  ids.clock = world.AddComponent(
      {"kemlin::test::Clock", sizeof(Clock), true, 2, true,
       {"::kemlin::test::Clock", CodecTypeKind::Struct, sizeof(Clock),
        {{"ticks", &kU64, 0, 0, {}, {}, {}}}}});
  ids.cursor = world.AddComponent(
      {"kemlin::test::Cursor", sizeof(Clock), false, 0, false,
       {"::kemlin::test::Cursor", CodecTypeKind::Struct, sizeof(Clock),
        {{"at", &kU64, 0, 0, {}, {}, {}}}}});
  ids.silent = world.AddComponent(
      {"kemlin::test::Silent", sizeof(Clock), false, 0, false,
       {"::kemlin::test::Silent", CodecTypeKind::Struct, sizeof(Clock),
        {{"at", &kU64, 0, 0, {}, {}, {}}}}});
  return ids;
}

}  // namespace kemlin::serialize::sample
