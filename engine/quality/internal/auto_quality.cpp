#include "engine/quality/internal/auto_quality.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "engine/render/graph/api/pass_toggles.h"
#include "engine/render/passes/temporal/api/temporal.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::quality {
namespace {

constexpr float kWarmupS = 10.0f;
constexpr float kOverBeforeShedS = 1.0f;
constexpr float kPauseS = 1.0f;
constexpr float kFirstRestoreDelayS = 10.0f;
constexpr float kMaxRestoreDelayS = 160.0f;
constexpr float kThrashWindowS = 30.0f;
constexpr float kRestoreShare = 0.9f;
constexpr float kLearnWarmupS = 10.0f;
constexpr float kLearnCountS = 60.0f;
constexpr float kComfortableShare = 0.6f;
constexpr float kStepDownShare = 0.5f;
constexpr float kStepUpShare = 0.9f;

constexpr std::string_view kNames[] = {"nothing", "bloom", "reflections", "clouds", "shadows"};
constexpr float kPrices[] = {0.0f, 1.1f, 0.5f, 2.1f, 2.3f};
constexpr bool render::graph::PassToggles::*kToggles[] = {
    &render::graph::PassToggles::bloom, &render::graph::PassToggles::reflections,
    &render::graph::PassToggles::clouds, &render::graph::PassToggles::shadows};

}  // namespace

std::string_view ShedName(std::uint8_t level) { return level < std::size(kNames) ? kNames[level] : "?"; }
float ShedPrice(std::uint8_t level) { return level < std::size(kPrices) ? kPrices[level] : 0.0f; }

AutoQuality ShedStep(AutoQuality s, const ShedInput& in) {
  if (!s.enabled) {
    AutoQuality reset{};
    reset.enabled = false;
    reset.owned = s.owned;
    return reset;
  }
  if (!(s.restore_after_s > 0.0f)) {
    s.restore_after_s = kFirstRestoreDelayS;
    s.since_restore_s = kThrashWindowS;
  }
  if (!(in.valid && in.gpu_ms > 0.0f && in.target_ms > 0.0f)) return s;
  const float d = std::max(in.dt, 0.0f);
  if (s.warmup_s < kWarmupS) {
    s.warmup_s = std::min(kWarmupS, s.warmup_s + d);
    return s;
  }
  s.since_restore_s = std::min(kThrashWindowS, s.since_restore_s + d);
  if (s.hold_s > 0.0f) {
    s.hold_s = std::max(0.0f, s.hold_s - d);
    return s;
  }
  if (in.at_floor && in.gpu_ms > in.target_ms && s.level <= kShedSteps - 1) {
    s.under_s = 0.0f;
    s.over_s += d;
    if (s.over_s >= kOverBeforeShedS) {
      // Shedding soon after a restore means the restore was premature: wait longer next time.
      if (s.since_restore_s < kThrashWindowS) {
        s.restore_after_s = std::min(kMaxRestoreDelayS, 2.0f * s.restore_after_s);
        s.since_restore_s = kThrashWindowS;
      }
      ++s.level;
      s.over_s = 0.0f;
      s.hold_s = kPauseS;
    }
    return s;
  }
  if (in.at_full && s.level > 0) {
    if (kRestoreShare * in.target_ms > in.gpu_ms + ShedPrice(s.level)) {
      s.over_s = 0.0f;
      s.under_s += d;
      if (s.under_s >= s.restore_after_s) {
        --s.level;
        s.under_s = 0.0f;
        s.hold_s = kPauseS;
        s.since_restore_s = 0.0f;
      }
    } else {
      s.over_s = 0.0f;
      s.under_s = 0.0f;
    }
    return s;
  }
  s.over_s = 0.0f;
  s.under_s = 0.0f;
  return s;
}

bool ApplyShedToggles(AutoQuality& s, render::graph::PassToggles& toggles) {
  bool changed = false;
  for (std::uint8_t k = 1; k <= kShedSteps; ++k) {
    bool& toggle = toggles.*kToggles[k - 1];
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (k - 1));
    if (s.level >= k && toggle) {
      toggle = false;
      s.owned |= bit;
      changed = true;
    } else if (s.level < k && (s.owned & bit) != 0) {
      toggle = true;
      s.owned &= static_cast<std::uint8_t>(~bit);
      changed = true;
    }
  }
  return changed;
}

ShedInput MakeShedInput(const render::temporal::DynamicResolution& resolution, float dt) {
  ShedInput in;
  in.dt = dt;
  in.valid = resolution.gpu_ms > 0.0f;
  in.gpu_ms = resolution.gpu_ms;
  in.target_ms = resolution.target_gpu_ms;
  const float floor = resolution.min_scale > 1.0f ? 1.0f : (resolution.min_scale < 0.0f ? 0.0f : resolution.min_scale);
  in.at_floor = !resolution.enabled || resolution.scale <= floor + 0.0001f;
  in.at_full = !resolution.enabled || resolution.scale >= 1.0f;
  return in;
}

std::optional<std::string> LearnStep(Learning& learning, Tier active, const ShedInput& in, std::uint8_t level) {
  if (learning.path.empty() || learning.decided || !in.valid || !(in.target_ms > 0.0f)) return std::nullopt;
  const float d = std::max(in.dt, 0.0f);
  learning.elapsed_s += d;
  if (learning.elapsed_s <= kLearnWarmupS) return std::nullopt;
  learning.counted_s += d;
  if (level > 0) {
    learning.shed_s += d;
  } else if (in.gpu_ms < kComfortableShare * in.target_ms && in.at_full) {
    learning.comfortable_s += d;
  }
  if (learning.counted_s < kLearnCountS) return std::nullopt;
  learning.decided = true;
  Tier next = active;
  if (active > kLow && learning.shed_s > kStepDownShare * learning.counted_s) {
    next = static_cast<Tier>(active - 1);
  } else if (active < learning.features_tier && learning.comfortable_s > kStepUpShare * learning.counted_s) {
    next = static_cast<Tier>(active + 1);
  }
  const bool saved = SaveTierMemory(learning, learning.gpu, next);
  return fmt::format("quality: next start at {} (this run {}; shed {:.0f}% of {:.0f} s){}", TierName(next),
                     TierName(active), 100.0f * learning.shed_s / learning.counted_s, learning.counted_s,
                     saved ? "" : " - could not save");
}

void InstallAutoQuality(kecs::world& world, std::shared_ptr<Learning> learning) {
  world.import<ecs::Phases>();
  ecs::RegisterTraits(world);
  ecs::AddTrait<ecs::trait::Local>(world.component<AutoQuality>(kecs::root));
  if (!world.has<AutoQuality>()) world.set(AutoQuality{});
  ecs::SystemKind<ecs::phase::FrameBegin>(world.system("QualityAutoShed"))
      .run([learning = std::move(learning)](kecs::iter& it) {
        while (it.next()) {
        }
        const kecs::world world = it.world();
        AutoQuality* state = world.get_mut<AutoQuality>();
        const render::temporal::DynamicResolution* resolution = world.get<render::temporal::DynamicResolution>();
        if (state == nullptr || resolution == nullptr) return;
        const ShedInput input = MakeShedInput(*resolution, it.delta_time());
        const std::uint8_t before = state->level;
        *state = ShedStep(*state, input);
        if (const ActiveTier* active = world.get<ActiveTier>()) {
          if (std::optional<std::string> line = LearnStep(*learning, active->tier, input, state->level)) {
            KEMLIN_LOG_INFO("{}", *line);
          }
        }
        if (render::graph::PassToggles* toggles = world.get_mut<render::graph::PassToggles>()) {
          ApplyShedToggles(*state, *toggles);
        }
        if (state->level != before) {
          KEMLIN_LOG_INFO("auto quality: {} shed (gpu {:.1f} ms for {:.1f}, render scale {:.2f})",
                          ShedName(state->level), resolution->gpu_ms, resolution->target_gpu_ms, resolution->scale);
        }
      });
}

}  // namespace kemlin::quality
