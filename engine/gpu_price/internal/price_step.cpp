#include "engine/gpu_price/internal/price_step.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/gpu_price/internal/tuning_data_file.h"

namespace kemlin::gpu_price {
namespace {

constexpr float kNever = 1.0e9f;

float Clamp(float value, float low, float high) { return std::min(std::max(value, low), high); }

}  // namespace

std::string_view PriceStateName(std::uint8_t state) {
  constexpr std::string_view kNames[] = {"untimed", "warmup", "follow", "rise", "fall", "hold"};
  return state < std::size(kNames) ? kNames[state] : "?";
}

PriceTuning ReadTuning(const config::GpuPriceTuning& root) {
  PriceTuning tuning;
  tuning.min_per_ms = root.min_per_ms();
  tuning.max_per_ms = root.max_per_ms();
  tuning.follow_s = root.follow_s();
  tuning.rise_per_s = root.rise_per_s();
  tuning.fall_per_s = root.fall_per_s();
  tuning.headroom = root.headroom();
  tuning.floor_fill = root.floor_fill();
  tuning.calm_s = root.calm_s();
  tuning.max_calm_s = root.max_calm_s();
  tuning.thrash_s = root.thrash_s();
  tuning.warmup_s = root.warmup_s();
  tuning.pixel_fraction = root.pixel_fraction();
  tuning.probe_s = root.probe_s();
  tuning.probe_blend = root.probe_blend();
  tuning.probe_price = root.probe_price();
  if (const auto* points = root.resolution()) {
    for (const config::ResolutionPoint* point : *points) {
      if (tuning.point_count == kMaxResolutionPoints) break;
      ResolutionPoint& out = tuning.points[tuning.point_count++];
      if (point != nullptr) out = {point->scale(), point->loss()};
    }
  }
  return tuning;
}

float ResolutionValue(const ResolutionPoint* points, int count, float scale, float pixel_ms) {
  if (scale <= 0.0f || pixel_ms <= 0.0f || count < 2) return 0.0f;
  const auto mid = [&](int k) { return (points[k].scale + points[k - 1].scale) / 2.0f; };
  const auto slope = [&](int k) {
    const float width = points[k].scale - points[k - 1].scale;
    if (!(width > 0.0f)) return 0.0f;
    const float value = (points[k - 1].loss - points[k].loss) / width;
    return value > 0.0f ? value : 0.0f;
  };
  float at = slope(count - 1);
  if (count == 2 || scale <= mid(1)) {
    at = slope(1);
  } else {
    for (int k = 2; k < count; ++k) {
      if (mid(k) < scale) continue;
      const float span = mid(k) - mid(k - 1);
      const float factor = span == 0.0f ? 1.0f : (scale - mid(k - 1)) / span;
      at = slope(k - 1) + factor * (slope(k) - slope(k - 1));
      break;
    }
  }
  // Error saved per unit of scale over GPU time per unit of scale (d/ds of D * s^2).
  return at / (scale * 2.0f * pixel_ms);
}

Price StepPrice(Price p, loop::Memory& m, const PriceTuning& t, const PriceInputs& in) {
  const float d = std::max(0.0f, in.dt);

  // Per-pixel cost: how the GPU time moved across a resolution step, measured a little later.
  if (in.enabled) {
    if (in.timed && m.last_scale > 0.0f && in.scale != m.last_scale) {
      if (m.probe_left_s < 0.0f) {
        m.step_scale = m.last_scale;
        // The governor rescaled gpu_ms by new^2 / old^2 on this frame: undo it.
        m.step_gpu_ms = in.gpu_ms * m.last_scale * m.last_scale / std::max(in.scale * in.scale, 0.0001f);
        m.step_per_ms = p.per_ms;
      }
      m.probe_left_s = std::max(0.0f, t.probe_s);
    } else if (in.timed && m.probe_left_s >= 0.0f) {
      m.probe_left_s -= d;
      if (m.probe_left_s < 0.0f) {
        const float now_area = in.scale * in.scale;
        const float step_area = m.step_scale * m.step_scale;
        const float low = std::min(p.per_ms, m.step_per_ms);
        const float high = std::max(p.per_ms, m.step_per_ms);
        // Knobs that switched meanwhile moved the time too: such a measurement is void.
        const bool price_moved = low > 0.0f && low * (1.0f + std::max(0.0f, t.probe_price)) < high;
        if (!price_moved && std::fabs(now_area - step_area) > 0.02f && m.step_gpu_ms > 0.0f) {
          const float upper = in.gpu_ms / std::max(0.01f, now_area);
          const float slope = (in.gpu_ms - m.step_gpu_ms) / (now_area - step_area);
          const float measured = upper < slope ? upper : std::max(0.0f, slope);
          p.pixel_ms = p.pixel_ms > 0.0f ? p.pixel_ms + Clamp(t.probe_blend, 0.0f, 1.0f) * (measured - p.pixel_ms)
                                         : measured;
        }
      }
    }
    m.last_scale = in.scale;
  }

  if (!(in.timed && in.gpu_ms > 0.0f && in.target_gpu_ms > 0.0f)) {
    if (!(p.timed_s > 0.0f)) {
      p.per_ms = 0.0f;
      p.state = kUntimed;
    }
    return p;
  }
  p.gpu_ms = in.gpu_ms;
  p.target_ms = in.target_gpu_ms;
  p.scale = in.scale;
  float pixel_cost = p.pixel_ms;
  if (!(pixel_cost > 0.0f)) {
    const float share = Clamp(t.pixel_fraction, 0.01f, 1.0f);
    pixel_cost = p.gpu_ms * share / (share * p.scale * p.scale + 1.0f - share);
  }
  const float value = ResolutionValue(t.points, t.point_count, p.scale, pixel_cost);
  p.resolution_per_ms = value;

  const float floor = std::max(0.0f, t.min_per_ms);
  const float ceiling = std::max(t.max_per_ms, floor);
  if (p.per_ms < floor) p.per_ms = floor;
  if (p.timed_s < t.warmup_s) {
    p.timed_s = std::min(t.warmup_s, p.timed_s + d);
    if (!(p.timed_s > 0.0f)) p.timed_s = 0.0001f;
    p.state = kWarmup;
    return p;
  }

  const float lowest = in.min_scale > 1.0f ? 1.0001f : (in.min_scale < 0.0f ? 0.0001f : in.min_scale + 0.0001f);
  const bool at_floor = !in.enabled || in.scale <= lowest;
  const bool at_full = !in.enabled || in.scale >= 0.9999f;
  const float weight = t.follow_s <= 0.0f ? 1.0f : 1.0f - std::exp(-d / t.follow_s);
  if (m.calm_now_s <= 0.0f) m.calm_now_s = t.calm_s;
  m.since_fall_s += d;
  const float gpu = p.gpu_ms;
  const float target = p.target_ms;
  const auto follow = [&] {
    m.room_s = 0.0f;
    p.per_ms = p.per_ms + weight * (value - p.per_ms);
    p.state = kFollow;
  };
  const auto hold = [&] {
    m.room_s = gpu < target * t.floor_fill ? m.room_s + d : 0.0f;
    p.state = kHold;
  };
  if (at_floor && gpu > target) {
    // A rise soon after a fall at the floor: the price oscillates, so calm down for longer.
    if (p.state != kRise && m.since_fall_s < t.thrash_s) {
      m.calm_now_s = std::min(std::max(t.calm_s, t.max_calm_s), 2.0f * m.calm_now_s);
      m.since_fall_s = kNever;
    }
    m.room_s = 0.0f;
    p.per_ms = std::max(p.per_ms + weight * (value - p.per_ms), p.per_ms * std::exp(d * std::max(0.0f, t.rise_per_s)));
    p.state = kRise;
  } else if (at_floor && !at_full) {
    if (value > p.per_ms) {
      follow();
    } else if (gpu < target * t.floor_fill && m.room_s + d >= m.calm_now_s) {
      p.per_ms = std::max(p.per_ms * std::exp(-d * std::max(0.0f, t.fall_per_s)), value);
      m.since_fall_s = 0.0f;
      p.state = kFall;
    } else {
      hold();
    }
  } else if (!at_floor && !at_full) {
    follow();
  } else if (gpu < t.headroom * target) {
    p.per_ms = p.per_ms * std::exp(-d * std::max(0.0f, t.fall_per_s));
    p.state = kFall;
  } else {
    hold();
  }
  p.per_ms = Clamp(p.per_ms, floor, ceiling);
  return p;
}

void FormatPrice(const Price& price, PriceText& out) {
  std::snprintf(out, sizeof(out),
                "gpu price: %.2f /ms (%s), resolution %.2f /ms at scale %.3f, gpu %.2f of %.2f ms (%.2f per pixel)",
                price.per_ms, PriceStateName(price.state).data(), price.resolution_per_ms, price.scale, price.gpu_ms,
                price.target_ms, price.pixel_ms);
}

std::string DescribePrice(const Price& price) {
  PriceText text;
  FormatPrice(price, text);
  return text;
}

}  // namespace kemlin::gpu_price
