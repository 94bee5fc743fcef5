#pragma once

// Terrain edit requests numbered into one world-wide order. A caller sets
// TerrainEditRequest on an entity; at the next PostSim the request becomes a TerrainEdit
// with the next sequence number on the same entity, and TerrainEditLog::head is the last
// number given out. Nothing here changes the ground: consumers apply the records in `seq`
// order. Edits and the log are saved with the world and sent to peers.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/ecs/api/traits.h"

namespace kemlin::terrain_edits {

// Where an edit is centred, in millimetres along world x, y and z, like the edit's lengths.
struct EditPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;

  static constexpr std::array<ecs::MemberDecl, 3> Members() {
    return {ecs::Member<std::int32_t>("x", offsetof(EditPoint, x)),
            ecs::Member<std::int32_t>("y", offsetof(EditPoint, y)),
            ecs::Member<std::int32_t>("z", offsetof(EditPoint, z))};
  }
};

// Operation and shape codes; the values are recorded unchecked.
enum class EditOp : std::uint8_t { Dig = 0, Fill = 1, Flatten = 2 };
enum class EditShape : std::uint8_t { Sphere = 0, Cylinder = 1, Box = 2 };

struct TerrainEdit {
  std::uint64_t seq = 0;  // 1 for a world's first edit
  EditPoint centre;
  std::uint32_t radius_mm = 0;
  std::uint32_t half_height_mm = 0;
  std::uint8_t op = 0;
  std::uint8_t shape = 0;
  std::uint16_t material = 0;

  static constexpr std::array<ecs::MemberDecl, 7> Members() {
    return {ecs::Member<std::uint64_t>("seq", offsetof(TerrainEdit, seq)),
            ecs::StructMember<EditPoint>("centre", offsetof(TerrainEdit, centre)),
            ecs::Member<std::uint32_t>("radius_mm", offsetof(TerrainEdit, radius_mm)),
            ecs::Member<std::uint32_t>("half_height_mm", offsetof(TerrainEdit, half_height_mm)),
            ecs::Member<std::uint8_t>("op", offsetof(TerrainEdit, op)),
            ecs::Member<std::uint8_t>("shape", offsetof(TerrainEdit, shape)),
            ecs::Member<std::uint16_t>("material", offsetof(TerrainEdit, material))};
  }
};
static_assert(sizeof(TerrainEdit) == 32);

// A pending edit; its `seq` is ignored and replaced.
struct TerrainEditRequest {
  TerrainEdit edit;

  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::StructMember<TerrainEdit>("edit", offsetof(TerrainEditRequest, edit))};
  }
};

struct TerrainEditLog {
  std::uint64_t head = 0;  // the last number given out; 0 before the first edit

  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<std::uint64_t>("head", offsetof(TerrainEditLog, head))};
  }
};

}  // namespace kemlin::terrain_edits
