#pragma once

// Dig requests and what digs yield, as components. A requester makes one entity per dig
// with DigRequest; "RigidDig" handles and deletes it in the next Sim phase and publishes
// the removed matter as Dug entities that "RigidClear" deletes in the following PreSim.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/traits.h"

namespace kemlin::matter::rigid {

struct DigRequest {
  ecs::StableId digger;
  std::int64_t x_mm = 0;
  std::int64_t y_mm = 0;
  std::int64_t z_mm = 0;
  std::uint32_t radius_mm = 0;
  float max_hardness_mohs = 0;

  static constexpr std::array<ecs::MemberDecl, 6> Members() {
    return {ecs::StructMember<ecs::StableId>("digger", offsetof(DigRequest, digger)),
            ecs::Member<std::int64_t>("x_mm", offsetof(DigRequest, x_mm)),
            ecs::Member<std::int64_t>("y_mm", offsetof(DigRequest, y_mm)),
            ecs::Member<std::int64_t>("z_mm", offsetof(DigRequest, z_mm)),
            ecs::Member<std::uint32_t>("radius_mm", offsetof(DigRequest, radius_mm)),
            ecs::Member<float>("max_hardness_mohs", offsetof(DigRequest, max_hardness_mohs))};
  }
};

struct DugPart {
  std::int64_t mass_mg = 0;
  std::uint16_t matter = 0xFFFF;
  std::uint8_t phase = 0;  // 0 solid, 1 liquid, 2 gas
  std::uint8_t pad0 = 0;
  std::uint32_t pad1 = 0;

  static constexpr std::array<ecs::MemberDecl, 5> Members() {
    return {ecs::Member<std::int64_t>("mass_mg", offsetof(DugPart, mass_mg)),
            ecs::Member<std::uint16_t>("matter", offsetof(DugPart, matter)),
            ecs::Member<std::uint8_t>("phase", offsetof(DugPart, phase)),
            ecs::Member<std::uint8_t>("pad0", offsetof(DugPart, pad0)),
            ecs::Member<std::uint32_t>("pad1", offsetof(DugPart, pad1))};
  }
};
static_assert(sizeof(DugPart) == 16);

inline constexpr std::uint32_t kDugParts = 8;

struct Dug {
  ecs::StableId digger;
  DugPart parts[kDugParts];
  std::int64_t x_mm = 0;
  std::int64_t y_mm = 0;
  std::int64_t z_mm = 0;
  std::uint32_t count = 0;  // parts in use
  std::uint32_t cells = 0;  // cells the request dug, on its first Dug only

  static constexpr std::array<ecs::MemberDecl, 7> Members() {
    return {ecs::StructMember<ecs::StableId>("digger", offsetof(Dug, digger)),
            ecs::StructMember<DugPart>("parts", offsetof(Dug, parts), kDugParts),
            ecs::Member<std::int64_t>("x_mm", offsetof(Dug, x_mm)),
            ecs::Member<std::int64_t>("y_mm", offsetof(Dug, y_mm)),
            ecs::Member<std::int64_t>("z_mm", offsetof(Dug, z_mm)),
            ecs::Member<std::uint32_t>("count", offsetof(Dug, count)),
            ecs::Member<std::uint32_t>("cells", offsetof(Dug, cells))};
  }
};

}  // namespace kemlin::matter::rigid
