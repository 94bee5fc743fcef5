#pragma once

// Each tick's input frame turned into game actions through the action map: values,
// edges, buffered presses and the device in use. The system "InputActions" (Input phase)
// writes ActionState; consumers read it in later phases and mark a buffered press they
// used in ConsumedActions.

#include <array>
#include <cstdint>

#include "engine/input/api/action_map.h"
#include "engine/platform/api/input.h"

namespace kecs {
class world;
}

namespace kemlin::input {

struct ActionValue {
  float x = 0;
  float y = 0;
  friend bool operator==(const ActionValue&, const ActionValue&) = default;
};

struct ActionState {
  std::array<ActionValue, kMaxActions> values{};
  std::uint32_t down = 0;
  std::uint32_t pressed = 0;
  std::uint32_t released = 0;
  std::uint32_t sequence = 0;
  std::uint32_t buffered = 0;
  std::uint8_t device = 0;      // 0 keyboard and mouse, 1 gamepad
  std::uint8_t pad_family = 0;  // the frame's pad_layout
};

// Bit c enables context c.
struct InputContexts {
  std::uint32_t mask = 1;
};

// Bit a: a consumer used action a's buffered press.
struct ConsumedActions {
  std::uint32_t mask = 0;
};

// The evaluation's memory between ticks.
struct Triggers {
  std::array<float, kMaxBindings> hold_time{};
  std::array<std::uint8_t, kMaxBindings> active{};
  std::uint32_t previous_down = 0;
  std::uint32_t evaluations = 0;
  std::uint32_t buffered = 0;
  std::array<float, kMaxActions> buffer_age{};
  std::uint8_t device = 0;
};

// Evaluates every binding of `map` on `frame` under the enabled contexts, filling `out`
// and updating `triggers`. Touches nothing else and never allocates.
void EvaluateActions(ActionState& out, const ActionMap& map, const platform::InputFrame& frame,
                     std::uint32_t context_mask, Triggers& triggers, float dt);

// Registers ActionState, InputContexts, ConsumedActions, Triggers and InputFrame as Local
// singletons.
void RegisterInputComponents(const kecs::world& world);

}  // namespace kemlin::input
