#include "game/app/tools/internal/stuck.h"

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"
#include "engine/expect/api/expect.h"
#include "engine/log/api/log.h"
#include "libs/kecs/api/expr.h"

#include <algorithm>

namespace kemlin::app::tools {

Stuck::Stuck(kecs::world world, const StuckSpec& spec)
    : world_(world), query_text_(spec.query), every_(spec.every), min_m_(spec.min_m) {}

Stuck::~Stuck() {
  if (query_.valid()) query_.destruct();
}

std::optional<std::string> Stuck::Start() {
  const std::string dotted = expect::DottedName(query_text_);
  if (query_.valid()) query_.destruct();
  query_ = {};
  kecs::query_builder builder = world_.query_builder();
  builder.with(ecs::Register<ecs::Position>(world_).id()).in();
  if (!kecs::parse_query_expr(world_, dotted, builder.desc())) return "stuck: the query does not parse: " + dotted;
  query_ = builder.build();
  return std::nullopt;
}

void Stuck::AfterTick(std::uint64_t tick) {
  if (query_.valid()) {
    kecs::iter it = query_.iterate();
    while (it.next()) {
      const auto* positions = it.field<const ecs::Position>(0);
      const bool self = it.is_self(0);
      const std::int32_t rows = it.count();
      for (std::int32_t row = 0; row < rows; ++row) {
        const ecs::Position& p = positions[self ? row : 0];
        if (!any_) {
          any_ = true;
          min_x_ = max_x_ = p.x;
          min_z_ = max_z_ = p.z;
        } else {
          min_x_ = std::min(min_x_, p.x);
          max_x_ = std::max(max_x_, p.x);
          min_z_ = std::min(min_z_, p.z);
          max_z_ = std::max(max_z_, p.z);
        }
      }
    }
  }
  if (tick % every_ != 0) return;
  const std::uint64_t first = tick - every_ + 1;
  if (any_) {
    const double extent = std::max(max_z_ - min_z_, max_x_ - min_x_);
    if (min_m_ > extent) {
      ++failures_;
      KEMLIN_LOG_ERROR("stuck: ticks {} to {}: moved within {:.3f} m of ({:.2f}, {:.2f}), wants at least {} m", first,
                       tick, extent, min_x_, min_z_, min_m_);
    }
  } else {
    ++failures_;
    KEMLIN_LOG_ERROR("stuck: ticks {} to {}: nothing matches {}", first, tick, query_text_);
  }
  any_ = false;
}

}  // namespace kemlin::app::tools
