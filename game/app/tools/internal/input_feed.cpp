#include "game/app/tools/internal/input_feed.h"

#include <algorithm>
#include <utility>

namespace kemlin::app::tools {
namespace {

const InputSpan kIdle{};

}  // namespace

InputFeed::InputFeed(std::shared_ptr<const Replay> replay) : replay_(std::move(replay)) {
  previous_ = platform::InputFrame{};
  previous_.focused = true;
}

platform::InputFrame InputFeed::Next() {
  const std::vector<InputSpan>& spans = replay_->input;
  const InputSpan& span = span_index_ < spans.size() ? spans[span_index_] : kIdle;

  platform::InputFrame frame = previous_;
  frame.keys_pressed = {};
  frame.keys_released = {};
  frame.mouse_delta[0] = frame.mouse_delta[1] = 0.0f;
  frame.wheel = 0.0f;
  frame.buttons_pressed = frame.buttons_released = 0;
  frame.quit = false;
  frame.pad_pressed = frame.pad_released = 0;

  for (std::uint32_t code = 0; code < platform::kKeyCount; ++code) {
    const bool held = std::binary_search(span.keys.begin(), span.keys.end(), static_cast<std::uint16_t>(code));
    const std::uint64_t bit = 1ull << (code % 64);
    std::uint64_t& down = frame.keys_down[code / 64];
    if (held == ((down & bit) != 0)) continue;
    down ^= bit;
    (held ? frame.keys_pressed : frame.keys_released)[code / 64] |= bit;
  }

  const std::uint8_t buttons = span.buttons & 0x1f;
  const std::uint8_t changed = static_cast<std::uint8_t>((frame.buttons_down ^ buttons) & 0x1f);
  frame.buttons_pressed = changed & buttons;
  frame.buttons_released = changed & frame.buttons_down;
  frame.buttons_down = static_cast<std::uint8_t>((frame.buttons_down & ~0x1f) | buttons);

  frame.mouse_delta[0] = span.mouse_dx;
  frame.mouse_delta[1] = span.mouse_dy;
  frame.wheel = span.wheel;

  const std::uint32_t pad = span.pad ? span.pad->buttons : 0;
  const std::uint32_t pad_changed = frame.pad_down ^ pad;
  frame.pad_pressed = pad_changed & pad;
  frame.pad_released = pad_changed & frame.pad_down;
  frame.pad_down = pad;
  for (std::size_t i = 0; i < 6; ++i) frame.axes[i] = span.pad ? span.pad->axes[i] : 0.0f;
  frame.pad_connected = span.pad.has_value();

  frame.quit = false;
  frame.focused = true;
  previous_ = frame;

  if (span_index_ < spans.size()) {
    ++span_tick_;
    if (span_tick_ >= span.ticks) {
      ++span_index_;
      span_tick_ = 0;
    }
  }
  return frame;
}

}  // namespace kemlin::app::tools
