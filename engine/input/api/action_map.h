#pragma once

// The input action map: which actions exist and how each is formed, the contexts with
// their priorities, and the bindings of keys, mouse and gamepad inputs to actions. One
// map per process, parsed once from the built-in "KMIA" buffer into fixed-size tables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kemlin::input {

enum class Context : std::uint8_t { OnFoot = 0, Vehicle = 1 };
enum class Action : std::uint8_t {
  Move = 0, Look, Turn, Jump, Sprint, Crouch, Fire, Aim, Reload, Interact,
  SensitivityHold, SensitivityStep, KeyLook, InvertLookToggle, Possess,
};
enum class ActionKind : std::uint8_t { Button = 0, Axis = 1, Vector = 2 };
enum class Trigger : std::uint8_t { Down = 0, Pressed = 1, Released = 2, Hold = 3, Tap = 4 };
enum class ModifierKind : std::uint8_t { DeadZone = 0, Curve = 1, Negate = 2, Scale = 3, Swap = 4 };
enum class SourceKind : std::uint8_t { None = 0, Key = 1, MouseButton = 2, MouseAxis = 3, PadButton = 4, PadAxis = 5 };

inline constexpr std::size_t kMaxActions = 32;
inline constexpr std::size_t kMaxContexts = 8;
inline constexpr std::size_t kMaxBindings = 128;
inline constexpr std::size_t kMaxModifiers = 4;

// "" for an id without a name.
std::string_view ContextName(std::uint8_t id);
std::string_view ActionName(std::uint8_t id);

struct ModifierRecord {
  std::uint8_t kind = static_cast<std::uint8_t>(ModifierKind::Scale);
  std::uint8_t negate_x = 0;
  std::uint8_t negate_y = 0;
  std::uint8_t radial = 0;
  float param0 = 1.0f;
  float param1 = 1.0f;
  friend bool operator==(const ModifierRecord&, const ModifierRecord&) = default;
};

struct BindingRecord {
  std::uint32_t source = 0;  // low byte SourceKind, high 16 bits the source code
  std::uint8_t action = 0;
  std::uint8_t context = 0;
  std::uint8_t trigger = 0;
  std::uint8_t modifier_count = 0;
  float threshold = 0.0f;
  float duration = 0.5f;
  std::uint32_t chord = 0;  // bit a: action a must be held
  std::array<ModifierRecord, kMaxModifiers> modifiers{};

  SourceKind source_kind() const { return static_cast<SourceKind>(source & 0xff); }
  std::uint16_t source_code() const { return static_cast<std::uint16_t>(source >> 16); }
  friend bool operator==(const BindingRecord&, const BindingRecord&) = default;
};

struct ContextRecord {
  std::int32_t priority = 0;
  std::uint8_t present = 0;
  std::uint8_t blocks_lower = 0;
  friend bool operator==(const ContextRecord&, const ContextRecord&) = default;
};

struct ActionMap {
  std::array<std::uint8_t, kMaxActions> kinds{};  // ActionKind per action id
  std::array<ContextRecord, kMaxContexts> contexts{};
  std::array<BindingRecord, kMaxBindings> bindings{};
  std::uint32_t binding_count = 0;
  std::array<float, kMaxActions> buffer_seconds{};
  friend bool operator==(const ActionMap&, const ActionMap&) = default;
};

inline constexpr std::uint32_t MakeSource(SourceKind kind, std::uint16_t code) {
  return static_cast<std::uint32_t>(kind) | (static_cast<std::uint32_t>(code) << 16);
}

// Parses an "actions.fbs" buffer. False with `error` set, and `out` untouched, when the
// buffer breaks a rule.
bool ParseActionMap(const std::uint8_t* data, std::size_t size, ActionMap& out, std::string& error);

// The built-in map; the empty map when the built-in buffer does not parse.
ActionMap BuildActionMap();

// The process-wide map, built once on first use; the same immutable map afterwards.
const ActionMap& GetActionMap();

}  // namespace kemlin::input
