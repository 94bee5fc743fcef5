#pragma once

// Visibility resolvers: module callbacks the material resolve pass runs in registration
// order, the reads they add to that pass, and the indirect dispatch over one material
// kind's screen tiles.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/render/api/renderer.h"

namespace kecs {
class world;
}

namespace kemlin::render {

class DrawCommandHost;
class DrawCommands;

inline constexpr std::uint32_t kMaxVisibilityResolvers = 7;
inline constexpr std::uint8_t kMaterialKinds = 8;

class VisibilityResolvers {
 public:
  // The new count (the resolver's id); 0 when seven exist.
  std::uint32_t Add(VisibilityResolver resolver);
  // As `Add`; on success appends `reads` to the reads of the world's "MaterialResolve"
  // pass when it has a read list.
  std::uint32_t AddReading(kecs::world* world, VisibilityResolver resolver,
                           std::span<const std::string_view> reads);
  // Calls every resolver in order, each after the mark "visibility resolver" with its id.
  void Run(PassContext& context, const std::function<void(std::string_view, std::int64_t)>& breadcrumb) const;
  std::size_t Count() const { return resolvers_.size(); }

 private:
  std::vector<VisibilityResolver> resolvers_;
};

// Dispatches a compute pipeline indirectly with the arguments of one material kind (12
// bytes each at the head of `material_tiles`). Nothing for a kind of 8 or more, pipeline 0
// or past the table, no open frame or a pipeline that is not compute; the mark comes before
// the check for the tiles buffer.
void DispatchVisibilityTiles(DrawCommandHost& host, DrawCommands& commands, std::uint32_t material_tiles,
                             std::uint32_t pipeline, std::uint32_t constants, std::uint8_t kind);

}  // namespace kemlin::render
