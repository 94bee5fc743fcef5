#include <algorithm>

#include "engine/relevance/internal/levels.h"

namespace kemlin::relevance {

void BeginViewers(ViewerGather& gather, double lookahead_s, ViewerSet& set) {
  set.count = 0;
  gather.lookahead_s = lookahead_s;
  gather.ahead_count = 0;
}

void AddViewer(ViewerGather& gather, const ecs::Position& position, const ecs::Velocity* velocity, ViewerSet& set,
               ViewerSpots& spots) {
  if (set.count >= kMaxViewers) return;
  const std::uint8_t i = set.count;
  set.xz[i] = {position.x, position.z};
  spots.spot[i] = {position.x, position.y, position.z};
  set.count = static_cast<std::uint8_t>(i + 1);
  if (velocity == nullptr || !(gather.lookahead_s > 0)) return;
  const float speed2 = velocity->x * velocity->x + velocity->y * velocity->y + velocity->z * velocity->z;
  if (!(speed2 > 0)) return;
  const double l = gather.lookahead_s;
  gather.ahead[gather.ahead_count++] = {position.x + l * static_cast<double>(velocity->x),
                                        position.y + l * static_cast<double>(velocity->y),
                                        position.z + l * static_cast<double>(velocity->z)};
}

void EndViewers(const ViewerGather& gather, const ViewerSet& set, ViewerSpots& spots) {
  spots.viewers = set.count;
  spots.count = static_cast<std::uint8_t>(set.count + gather.ahead_count);
  for (std::uint8_t p = 0; p < gather.ahead_count; ++p) spots.spot[set.count + p] = gather.ahead[p];
}

}  // namespace kemlin::relevance
