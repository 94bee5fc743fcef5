#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/input/api/actions.h"
#include "engine/input/api/device.h"
#include "engine/math/api/maths.h"

namespace kemlin::input {
namespace {

constexpr std::size_t kListCapacity = 16;

struct Read {
  float x = 0;
  float y = 0;
  bool press = false;
  bool release = false;
  bool digital = false;
};

bool Bit(std::uint64_t word, std::uint32_t bit) { return ((word >> bit) & 1u) != 0; }

Read ReadSource(const platform::InputFrame& f, std::uint32_t source) {
  Read r;
  const std::uint16_t code = static_cast<std::uint16_t>(source >> 16);
  switch (static_cast<SourceKind>(source & 0xff)) {
    case SourceKind::Key:
      r.digital = true;
      if (code < 512) {
        const bool down = platform::KeyBit(f.keys_down, code) || platform::KeyBit(f.keys_pressed, code);
        r.x = down ? 1.0f : 0.0f;
        r.press = platform::KeyBit(f.keys_pressed, code);
        r.release = platform::KeyBit(f.keys_released, code);
      }
      break;
    case SourceKind::MouseButton:
      r.digital = true;
      if (code < 8) {
        r.x = Bit(f.buttons_down, code) || Bit(f.buttons_pressed, code) ? 1.0f : 0.0f;
        r.press = Bit(f.buttons_pressed, code);
        r.release = Bit(f.buttons_released, code);
      }
      break;
    case SourceKind::PadButton:
      r.digital = true;
      if (code < 32) {
        r.x = Bit(f.pad_down, code) || Bit(f.pad_pressed, code) ? 1.0f : 0.0f;
        r.press = Bit(f.pad_pressed, code);
        r.release = Bit(f.pad_released, code);
      }
      break;
    case SourceKind::MouseAxis:
      if (code == 0) r.x = f.mouse_delta[0];
      if (code == 1) r.x = f.mouse_delta[1];
      if (code == 2) r.x = f.wheel;
      if (code == 16) r.x = f.mouse_delta[0], r.y = f.mouse_delta[1];
      break;
    case SourceKind::PadAxis:
      if (code <= 5) r.x = f.axes[code];
      if (code == 16) r.x = f.axes[0], r.y = f.axes[1];
      if (code == 17) r.x = f.axes[2], r.y = f.axes[3];
      break;
    default:
      break;
  }
  return r;
}

float DeadZoneAxis(float v, float lower, float upper) {
  const float magnitude = std::fabs(v);
  if (magnitude <= lower) return std::copysign(0.0f, v);
  return std::copysign(std::min(1.0f, (magnitude - lower) / std::max(0.000001f, upper - lower)), v);
}

void Modify(const ModifierRecord& m, float& x, float& y) {
  const float len = std::sqrt(x * x + y * y);
  switch (static_cast<ModifierKind>(m.kind)) {
    case ModifierKind::DeadZone:
      if (m.radial != 0) {
        if (len == 0.0f) return;
        if (len <= m.param0) {
          x = 0;
          y = 0;
          return;
        }
        const float s = std::min(1.0f, (len - m.param0) / std::max(0.000001f, m.param1 - m.param0));
        x *= s / len;
        y *= s / len;
      } else {
        x = DeadZoneAxis(x, m.param0, m.param1);
        y = DeadZoneAxis(y, m.param0, m.param1);
      }
      return;
    case ModifierKind::Curve: {
      if (len == 0.0f) return;
      const float factor = static_cast<float>(math::Pow(static_cast<double>(len), static_cast<double>(m.param0) - 1.0));
      x *= factor;
      y *= factor;
      return;
    }
    case ModifierKind::Negate:
      if (m.negate_x != 0) x = -x;
      if (m.negate_y != 0) y = -y;
      return;
    case ModifierKind::Scale:
      x *= m.param0;
      y *= m.param1;
      return;
    case ModifierKind::Swap:
      std::swap(x, y);
      return;
  }
}

void Apply(ActionState& out, const ActionMap& map, std::uint8_t action, float x, float y) {
  out.down |= 1u << action;
  ActionValue& value = out.values[action];
  switch (static_cast<ActionKind>(map.kinds[action])) {
    case ActionKind::Button:
      value = {1.0f, 0.0f};
      break;
    case ActionKind::Axis:
      value.x += x;
      break;
    case ActionKind::Vector:
      value.x += x;
      value.y += y;
      break;
  }
}

}  // namespace

void EvaluateActions(ActionState& out, const ActionMap& map, const platform::InputFrame& frame,
                     std::uint32_t context_mask, Triggers& triggers, float dt) {
  constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();
  std::int32_t top = kLowest;
  std::int32_t floor = kLowest;
  auto enabled = [&](std::uint8_t c) { return c < kMaxContexts && map.contexts[c].present != 0 && ((context_mask >> c) & 1u) != 0; };
  for (std::uint8_t c = 0; c < kMaxContexts; ++c) {
    if (!enabled(c)) continue;
    top = std::max(top, map.contexts[c].priority);
    if (map.contexts[c].blocks_lower != 0) floor = std::max(floor, map.contexts[c].priority);
  }
  out = ActionState{};

  std::uint32_t chord_sources[kListCapacity];
  std::size_t chord_source_count = 0;
  const std::uint32_t count = std::min<std::uint32_t>(map.binding_count, kMaxBindings);
  for (std::uint32_t k = 0; k < count && chord_source_count < kListCapacity; ++k) {
    if (map.bindings[k].chord != 0) chord_sources[chord_source_count++] = map.bindings[k].source;
  }
  std::uint32_t taken[kListCapacity];
  std::size_t taken_count = 0;
  struct Deferred {
    std::uint32_t binding;
    float x, y;
  };
  Deferred deferred[kListCapacity];
  std::size_t deferred_count = 0;
  std::uint32_t held = 0;

  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint32_t k = 0; k < count; ++k) {
      const BindingRecord& b = map.bindings[k];
      if ((b.chord != 0) != (pass == 1)) continue;
      const std::int32_t priority = b.context < kMaxContexts ? map.contexts[b.context].priority : kLowest;
      bool gated = b.context >= kMaxContexts || ((context_mask >> b.context) & 1u) == 0 || priority < floor;
      if (!gated && priority < top) {
        for (std::uint32_t j = 0; j < k && !gated; ++j) {
          const BindingRecord& earlier = map.bindings[j];
          gated = enabled(earlier.context) && map.contexts[earlier.context].priority > priority &&
                  earlier.source == b.source;
        }
      }
      if (gated) {
        triggers.hold_time[k] = 0;
        triggers.active[k] = 0;
        continue;
      }
      const bool chord_ok = (b.chord & held) == b.chord;
      if (b.chord != 0 && chord_ok && taken_count < kListCapacity) taken[taken_count++] = b.source;

      Read r = ReadSource(frame, b.source);
      for (std::uint8_t m = 0; m < std::min<std::uint8_t>(b.modifier_count, kMaxModifiers); ++m) Modify(b.modifiers[m], r.x, r.y);
      const float mag = std::sqrt(r.x * r.x + r.y * r.y);
      const bool above = mag > b.threshold;
      const bool was = triggers.active[k] != 0;
      const float h = triggers.hold_time[k];
      const float t = above ? h + dt : h;
      const bool release = r.digital ? r.release : (was && !above);
      bool fires = false;
      switch (static_cast<Trigger>(b.trigger)) {
        case Trigger::Down: fires = above; break;
        case Trigger::Pressed: fires = r.digital ? r.press : (!was && above); break;
        case Trigger::Released: fires = release; break;
        case Trigger::Hold: fires = above && !release && t >= b.duration; break;
        case Trigger::Tap: fires = release && t > 0 && t <= b.duration; break;
      }
      triggers.hold_time[k] = (!above || release) ? 0.0f : h + dt;
      triggers.active[k] = (above && !release) ? 1 : 0;
      if (!fires || !chord_ok || b.action >= kMaxActions) continue;

      if (pass == 0) {
        held |= 1u << b.action;
        const bool chorded_source =
            std::find(chord_sources, chord_sources + chord_source_count, b.source) != chord_sources + chord_source_count;
        if (chorded_source && deferred_count < kListCapacity) {
          deferred[deferred_count++] = {k, r.x, r.y};
          continue;
        }
      }
      Apply(out, map, b.action, r.x, r.y);
    }
  }
  for (std::size_t i = 0; i < deferred_count; ++i) {
    const BindingRecord& b = map.bindings[deferred[i].binding];
    if (std::find(taken, taken + taken_count, b.source) != taken + taken_count) continue;
    Apply(out, map, b.action, deferred[i].x, deferred[i].y);
  }

  out.pressed = out.down & ~triggers.previous_down;
  out.released = triggers.previous_down & ~out.down;
  triggers.previous_down = out.down;
  for (std::uint32_t a = 0; a < kMaxActions; ++a) {
    const std::uint32_t bit = 1u << a;
    if ((out.pressed & bit) != 0 && map.buffer_seconds[a] > 0) {
      triggers.buffered |= bit;
      triggers.buffer_age[a] = 0;
    } else if ((triggers.buffered & bit) != 0) {
      triggers.buffer_age[a] += dt;
      if (triggers.buffer_age[a] > map.buffer_seconds[a]) triggers.buffered &= ~bit;
    }
  }
  out.buffered = triggers.buffered;
  out.sequence = ++triggers.evaluations;
  triggers.device = DetectInputDevice(triggers.device, frame);
  out.device = triggers.device;
  out.pad_family = frame.pad_layout;
}

}  // namespace kemlin::input
