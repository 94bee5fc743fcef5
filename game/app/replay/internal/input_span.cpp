#include "game/app/replay/api/input_span.h"

#include <algorithm>
#include <initializer_list>

#include "game/app/replay/internal/names.h"

namespace kemlin::app {
namespace {

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

constexpr std::uint16_t kW = 26, kA = 4, kD = 7, kS = 22, kSpace = 44, kLeftShift = 225;

}  // namespace

std::int32_t KeyCodeOfName(std::string_view name) {
  for (const KeyName& key : kKeyNames) {
    if (key.name == name) return key.code;
  }
  return -1;
}

std::vector<InputSpan> ExploreSpans(std::uint64_t seed, std::uint64_t ticks) {
  std::vector<InputSpan> spans;
  std::uint64_t total = 0;
  auto append = [&](std::initializer_list<std::uint16_t> keys, std::uint64_t length, float dx) {
    if (total >= ticks) return;
    InputSpan span;
    span.ticks = static_cast<std::uint32_t>(std::min(length, ticks - total));
    span.keys.assign(keys);
    std::sort(span.keys.begin(), span.keys.end());
    span.mouse_dx = dx;
    total += span.ticks;
    spans.push_back(std::move(span));
  };
  SplitMix64 random(seed);
  while (total < ticks) {
    const std::uint64_t length = random.Next() % 161 + 32;
    const std::uint64_t choice = random.Next() % 100;
    if (choice < 25) {
      append({kW}, length, static_cast<float>(random.Next() % 49) * 0.0625f - 1.5f);
    } else if (choice < 50) {
      append({kW, kLeftShift}, length, static_cast<float>(random.Next() % 49) * 0.0625f - 1.5f);
    } else if (choice < 62) {
      if (random.Next() % 2 == 1) {
        append({kD, kW}, length, 0.0f);
      } else {
        append({kA, kW}, length, 0.0f);
      }
    } else if (choice < 74) {
      append({}, length / 4, static_cast<float>(random.Next() % 257) * 0.0625f - 8.0f);
    } else if (choice < 86) {
      append({kW, kLeftShift}, length / 2, 0.0f);
      append({kW, kSpace, kLeftShift}, 2, 0.0f);
      append({kW, kLeftShift}, 48, 0.0f);
    } else if (choice < 93) {
      append({kS}, length / 2, 0.0f);
    } else {
      append({}, length / 2, 0.0f);
    }
  }
  return spans;
}

void RecordInputTick(std::vector<InputSpan>& spans, const platform::InputFrame& frame) {
  if (!spans.empty()) {
    InputSpan& last = spans.back();
    bool same = last.buttons == (frame.buttons_down & 0x1f) && last.mouse_dx == frame.mouse_delta[0] &&
                last.mouse_dy == frame.mouse_delta[1] && last.wheel == frame.wheel &&
                last.pad.has_value() == frame.pad_connected;
    if (same && last.pad) {
      same = last.pad->buttons == frame.pad_down &&
             std::equal(last.pad->axes.begin(), last.pad->axes.end(), std::begin(frame.axes));
    }
    if (same) {
      // The held keys, compared without building a list.
      std::size_t next = 0;
      for (std::uint32_t code = 0; code < platform::kKeyCount && same; ++code) {
        if (!platform::KeyBit(frame.keys_down, code)) continue;
        same = next < last.keys.size() && last.keys[next] == code;
        ++next;
      }
      same = same && next == last.keys.size();
    }
    if (same && last.ticks != UINT32_MAX) {
      ++last.ticks;
      return;
    }
  }
  InputSpan span;
  for (std::uint32_t code = 0; code < platform::kKeyCount; ++code) {
    if (platform::KeyBit(frame.keys_down, code)) span.keys.push_back(static_cast<std::uint16_t>(code));
  }
  span.buttons = static_cast<std::uint8_t>(frame.buttons_down & 0x1f);
  span.mouse_dx = frame.mouse_delta[0];
  span.mouse_dy = frame.mouse_delta[1];
  span.wheel = frame.wheel;
  if (frame.pad_connected) {
    PadState pad;
    std::copy(std::begin(frame.axes), std::end(frame.axes), pad.axes.begin());
    pad.buttons = frame.pad_down;
    span.pad = pad;
  }
  spans.push_back(std::move(span));
}

}  // namespace kemlin::app
