#pragma once

// The GPU price: what one GPU millisecond is worth in image error (milli-FLIP per ms),
// fitted every frame from dynamic resolution, and the one rule by which priced quality
// knobs pick a version with it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kecs {
class world;
}

namespace kemlin::gpu_price {

enum PriceState : std::uint8_t {
  kUntimed = 0,  // no timed frame yet; the price is 0
  kWarmup = 1,   // timed, inside the warm-up; the price holds
  kFollow = 2,   // moves toward resolution's value
  kRise = 3,     // at the resolution floor and over the target
  kFall = 4,     // room to spare
  kHold = 5,
};

// "untimed", "warmup", "follow", "rise", "fall", "hold"; "?" above 5.
std::string_view PriceStateName(std::uint8_t state);

// World singleton (Local), the module's output.
struct Price {
  float per_ms = 0.0f;             // 0 while untimed
  float resolution_per_ms = 0.0f;  // marginal value of resolution at the current scale
  float gpu_ms = 0.0f;
  float target_ms = 0.0f;
  float scale = 1.0f;
  float timed_s = 0.0f;  // timed seconds, counted up to the warm-up
  std::uint8_t state = kUntimed;
  float render_ratio = 1.0f;  // render width / display width
  float pixel_ms = 0.0f;      // GPU ms of the render pixels at full size; 0 until measured
  float switch_margin = 0.0f;
};

// One version of a priced knob.
struct PricedVersion {
  float value = 1.0f;  // what the knob applies
  float ms = 0.0f;     // GPU ms above the cheapest version
  float loss = 0.0f;   // milli-FLIP against the tier's own setting
};

// The version to use among the first 8 of `menu`, given the one in effect (`current`; at
// or past the versions considered: none). 0 for an empty menu.
std::size_t PickVersion(std::span<const PricedVersion> menu, const Price& price, std::size_t current);

// The module: Price, and the system "GpuPriceLoop" (Interpolate).
struct GpuPrice {
  explicit GpuPrice(kecs::world& world);
};

}  // namespace kemlin::gpu_price
