#include "engine/frame_pool/internal/planning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/quality/api/auto_quality.h"
#include "engine/render/api/screen_census.h"
#include "engine/render/api/services.h"
#include "engine/render/passes/temporal/api/temporal.h"

namespace kemlin::frame_pool {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNominalFullMs = 12.0f;
constexpr float kMeasuredShare = 0.75f;  // of the GPU time, the resolution dial's share
constexpr int kLowestStep = 5;           // sixteenths

struct ToggleRow {
  float weight;
  std::uint8_t sky;
  float cost_ms;
};
// bloom, reflections, clouds, shadows: auto quality's steps 1 to 4.
constexpr ToggleRow kToggleRows[] = {{0.2f, 0, 1.1f}, {0.15f, 2, 0.5f}, {0.8f, 1, 2.1f}, {1.0f, 2, 2.3f}};

void MirrorResolution(const kecs::world& world, Dial& dial) {
  float current = 1.0f;
  float full_ms = kNominalFullMs;
  int lowest = 16;
  if (const auto* resolution = world.get<render::temporal::DynamicResolution>()) {
    if (resolution->enabled) {
      current = std::clamp(resolution->scale, 0.0f, 1.0f);
      lowest = resolution->min_scale > 1.0f
                   ? 16
                   : static_cast<int>(std::ceil(16.0f * std::max(resolution->min_scale, 0.0625f) - 0.001f));
    }
    if (current > 0.0f && resolution->gpu_ms > 0.0f) {
      full_ms = resolution->gpu_ms * kMeasuredShare / (current * current);
    }
  }
  lowest = std::max(lowest, kLowestStep);
  dial = Dial{};
  dial.weight = 1.0f;
  dial.count = static_cast<std::uint8_t>(17 - lowest);
  float nearest = kInfinity;
  for (int k = lowest; k <= 16; ++k) {
    const float scale = static_cast<float>(k) / 16.0f;
    const std::size_t i = static_cast<std::size_t>(k - lowest);
    dial.versions[i] = {scale, full_ms * scale * scale, 1.0f - (1.0f - scale) * (1.0f - scale)};
    const float distance = std::fabs(scale - current);
    if (distance < nearest) {
      nearest = distance;
      dial.current = static_cast<std::uint8_t>(i);
    }
  }
}

void MirrorToggle(const ToggleRow& row, std::uint8_t step, const quality::AutoQuality* shedding, Dial& dial) {
  dial = Dial{};
  dial.weight = row.weight;
  dial.sky = row.sky;
  dial.count = 2;
  dial.versions[0] = {0.0f, 0.0f, 0.0f};
  dial.versions[1] = {1.0f, row.cost_ms, 1.0f};
  dial.current = shedding != nullptr && shedding->enabled && shedding->level >= step ? 0 : 1;
}

Dial* DialOf(const kecs::world& world, std::uint64_t id) {
  if (id == 0 || !world.is_alive(id)) return nullptr;
  return world.entity(id).get_mut<Dial>();
}

// Formats a version's value: "off"/"on" for a two-version dial at 0/1.
void ValueText(const Dial& dial, std::uint8_t index, char (&out)[32]) {
  const float value = dial.versions[index].value;
  if (dial.count == 2 && value == 0.0f) {
    std::snprintf(out, sizeof(out), "off");
  } else if (dial.count == 2 && value == 1.0f) {
    std::snprintf(out, sizeof(out), "on");
  } else {
    std::snprintf(out, sizeof(out), "%.2f", value);
  }
}

}  // namespace

Allocation Allocate(const WorkingList& list, std::uint8_t* choices, float budget_ms, float target_look) {
  Allocation total;
  if (list.count == 0) return total;
  for (std::uint32_t i = 0; i < list.count; ++i) {
    const WorkingDial& dial = list.dials[i];
    choices[i] = std::min<std::uint8_t>(dial.floor, static_cast<std::uint8_t>(dial.count - 1));
    total.cost += dial.versions[choices[i]].cost_ms;
    total.look += dial.weight * dial.versions[choices[i]].look;
  }
  while (total.look < target_look) {
    bool found = false;
    std::uint32_t best_dial = 0;
    std::uint8_t best_version = 0;
    float best_worth = 0.0f;
    float best_gain = 0.0f;
    float best_extra = 0.0f;
    for (std::uint32_t i = 0; i < list.count; ++i) {
      const WorkingDial& dial = list.dials[i];
      const DialVersion& from = dial.versions[choices[i]];
      for (std::uint8_t u = static_cast<std::uint8_t>(choices[i] + 1); u < dial.count; ++u) {
        const float gain = (dial.versions[u].look - from.look) * dial.weight;
        if (gain <= 0.0f) continue;
        const float extra = dial.versions[u].cost_ms - from.cost_ms;
        if (total.cost + extra > budget_ms) continue;
        const float worth = extra <= 0.0f ? kInfinity : gain / extra;
        if (!found || worth > best_worth) {
          found = true;
          best_dial = i;
          best_version = u;
          best_worth = worth;
          best_gain = gain;
          best_extra = extra;
        }
      }
    }
    if (!found) break;
    choices[best_dial] = best_version;
    total.cost += best_extra;
    total.look += best_gain;
  }
  return total;
}

void Mirror(const kecs::world& world, const MirrorDials& mirror) {
  if (Dial* dial = DialOf(world, mirror.resolution)) MirrorResolution(world, *dial);
  const quality::AutoQuality* shedding = world.get<quality::AutoQuality>();
  const std::uint64_t toggles[] = {mirror.bloom, mirror.reflections, mirror.clouds, mirror.shadows};
  for (std::uint8_t step = 1; step <= 4; ++step) {
    if (Dial* dial = DialOf(world, toggles[step - 1])) MirrorToggle(kToggleRows[step - 1], step, shedding, *dial);
  }
}

void Plan(const kecs::world& world, const DialQuery& query) {
  const PoolSettings* settings = world.get<PoolSettings>();
  PoolPlan* plan = world.get_mut<PoolPlan>();
  if (settings == nullptr || plan == nullptr || !settings->enabled) return;
  if (const MirrorDials* mirror = world.get<MirrorDials>()) Mirror(world, *mirror);

  const render::RenderWorldRef* ref = world.get<render::RenderWorldRef>();
  const kecs::world& census_world = ref != nullptr && ref->world != nullptr ? *ref->world : world;
  const render::ScreenCensus* census = census_world.get<render::ScreenCensus>();
  const bool usable = census != nullptr && census->width != 0 && census->height != 0;
  const float sky = usable ? static_cast<float>(census->counters[8]) /
                                 (static_cast<float>(census->width) * static_cast<float>(census->height))
                           : 1.0f;

  WorkingList list;
  query.each([&](const Dial& dial, DialPlan& dial_plan) {
    float factor = 1.0f;
    if (usable && dial.sky == 1) factor = sky;
    if (usable && dial.sky == 2) factor = 1.0f - sky;
    dial_plan.weight = dial.weight * factor;
    if (list.count < kMaxDials && dial.count > 0) {
      WorkingDial& entry = list.dials[list.count++];
      entry.weight = dial_plan.weight;
      entry.count = std::min<std::uint8_t>(dial.count, kMaxVersions);
      entry.floor = dial.floor;
      entry.current = dial.current;
      entry.versions = dial.versions;
    }
  });

  float now_ms = 0.0f;
  float now_look = 0.0f;
  for (std::uint32_t i = 0; i < list.count; ++i) {
    const WorkingDial& dial = list.dials[i];
    const DialVersion& version = dial.versions[std::min<std::uint8_t>(dial.current, dial.count - 1)];
    now_ms += version.cost_ms;
    now_look += dial.weight * version.look;
  }
  const auto* resolution = world.get<render::temporal::DynamicResolution>();
  plan->measured = resolution != nullptr && resolution->gpu_ms > 0.0f;
  plan->gpu_ms = plan->measured ? resolution->gpu_ms : 0.0f;
  plan->fixed_ms = plan->measured && plan->gpu_ms - now_ms > 0.0f ? plan->gpu_ms - now_ms : 0.0f;
  plan->pool_ms = settings->frame_ms * settings->fill;
  plan->spend_ms = plan->pool_ms - plan->fixed_ms;
  plan->now_ms = now_ms;
  plan->now_look = now_look;

  std::uint8_t best[kMaxDials] = {};
  std::uint8_t same[kMaxDials] = {};
  const Allocation chosen = Allocate(list, best, plan->spend_ms, kInfinity);
  plan->plan_ms = chosen.cost;
  plan->plan_look = chosen.look;
  plan->same_look_ms = Allocate(list, same, kInfinity, now_look).cost;
  plan->dials = list.count;
  plan->sky_share = usable ? sky : 1.0f;
  plan->census_frame = census != nullptr ? census->frame : 0;
  plan->changes = 0;

  std::uint32_t gathered = 0;
  query.each([&](const Dial& dial, DialPlan& dial_plan) {
    if (dial.count == 0 || gathered >= list.count) return;
    dial_plan.planned = best[gathered++];
    if (dial_plan.planned != dial.current) ++plan->changes;
  });
}

void WriteOverlay(const PoolPlan& plan, const DialQuery& query, FramePoolOverlay& overlay) {
  constexpr std::size_t kRoom = sizeof(overlay.text);
  // Lengths asked for, even where the text was cut: a cut text takes no further lines.
  std::size_t length = static_cast<std::size_t>(std::max(
      0, std::snprintf(overlay.text, kRoom,
                       "Shadow mode%s, pool %.1f ms (fixed %.1f), sky %.0f%%\nNow  %.1f ms, look %.2f\nPlan %.1f ms, "
                       "look %.2f\nSame look for %.1f ms: %.1f ms to win",
                       plan.measured ? "" : " (nominal costs)", plan.pool_ms, plan.fixed_ms, plan.sky_share * 100.0f,
                       plan.now_ms, plan.now_look, plan.plan_ms, plan.plan_look, plan.same_look_ms,
                       plan.now_ms - plan.same_look_ms)));
  query.each([&](kecs::entity entity, const Dial& dial, const DialPlan& dial_plan) {
    if (dial.count == 0 || length >= kRoom) return;
    const std::string name = entity.name();
    char now[32];
    char planned[32] = "";
    ValueText(dial, std::min<std::uint8_t>(dial.current, dial.count - 1), now);
    const bool moves = dial_plan.planned != dial.current;
    if (moves) ValueText(dial, std::min<std::uint8_t>(dial_plan.planned, dial.count - 1), planned);
    length += static_cast<std::size_t>(std::max(0, std::snprintf(overlay.text + length, kRoom - length, "\n%s %s%s%s",
                                                                 name.c_str(), now, moves ? " -> " : "", planned)));
  });
}

}  // namespace kemlin::frame_pool
