#include "engine/input/api/action_map.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/input/internal/actions_embedded.h"
#include "engine/input/internal/actions_generated.h"

namespace kemlin::input {
namespace {

constexpr std::string_view kContextNames[] = {"OnFoot", "Vehicle"};
constexpr std::string_view kActionNames[] = {"Move",     "Look",           "Turn",           "Jump",
                                             "Sprint",   "Crouch",         "Fire",           "Aim",
                                             "Reload",   "Interact",       "SensitivityHold", "SensitivityStep",
                                             "KeyLook",  "InvertLookToggle", "Possess"};

ModifierRecord CompileModifier(const config::ModifierDef& def) {
  ModifierRecord m;
  std::uint8_t kind = def.kind();
  if (kind > static_cast<std::uint8_t>(ModifierKind::Swap)) kind = static_cast<std::uint8_t>(ModifierKind::Scale);
  m.kind = kind;
  switch (static_cast<ModifierKind>(kind)) {
    case ModifierKind::DeadZone:
      m.radial = def.radial() ? 1 : 0;
      m.param0 = def.lower();
      m.param1 = def.upper();
      break;
    case ModifierKind::Curve:
      m.param0 = def.exponent();
      break;
    case ModifierKind::Negate:
      m.negate_x = def.axes() != 1 ? 1 : 0;
      m.negate_y = def.axes() != 0 ? 1 : 0;
      break;
    case ModifierKind::Scale:
      m.param0 = def.x();
      m.param1 = def.y();
      break;
    case ModifierKind::Swap:
      break;
  }
  return m;
}

struct Keyed {
  std::int32_t priority;
  BindingRecord record;
};

}  // namespace

std::string_view ContextName(std::uint8_t id) { return id < std::size(kContextNames) ? kContextNames[id] : ""; }
std::string_view ActionName(std::uint8_t id) { return id < std::size(kActionNames) ? kActionNames[id] : ""; }

bool ParseActionMap(const std::uint8_t* data, std::size_t size, ActionMap& out, std::string& error) {
  if (data == nullptr || size < 12 || !::flatbuffers::BufferHasIdentifier(data, config::ActionMapDefIdentifier())) {
    error = "not an actions FlatBuffer (actions.fbs)";
    return false;
  }
  ::flatbuffers::Verifier verifier(data, size);
  if (!config::VerifyActionMapDefBuffer(verifier)) {
    error = "not an actions FlatBuffer (actions.fbs)";
    return false;
  }
  const config::ActionMapDef* root = config::GetActionMapDef(data);
  ActionMap map;
  if (root->actions() != nullptr) {
    for (const config::ActionDef* def : *root->actions()) {
      if (def->id() >= kMaxActions) {
        error = "action out of range";
        return false;
      }
      if (def->kind() <= static_cast<std::uint8_t>(ActionKind::Vector)) map.kinds[def->id()] = def->kind();
      map.buffer_seconds[def->id()] = static_cast<float>(def->buffer_ms()) / 1000.0f;
    }
  }
  std::vector<Keyed> keyed;
  if (root->contexts() != nullptr) {
    for (const config::ContextDef* context : *root->contexts()) {
      if (context->id() >= kMaxContexts) {
        error = "context out of range";
        return false;
      }
      ContextRecord& record = map.contexts[context->id()];
      if (record.present != 0) {
        error = "context " + std::string(ContextName(context->id())) + " twice";
        return false;
      }
      record.priority = context->priority();
      record.present = 1;
      record.blocks_lower = context->blocks_lower() ? 1 : 0;
      if (context->bindings() == nullptr) continue;
      for (const config::BindingDef* def : *context->bindings()) {
        if (keyed.size() >= kMaxBindings) {
          error = "more than " + std::to_string(kMaxBindings) + " bindings";
          return false;
        }
        int sources = 0;
        std::uint32_t source = 0;
        if (def->key() != 0) {
          ++sources;
          source = MakeSource(SourceKind::Key, def->key());
        }
        if (def->mouse() != 0) {
          ++sources;
          const std::uint8_t mouse = def->mouse();
          source = mouse < 16 ? MakeSource(SourceKind::MouseButton, static_cast<std::uint16_t>(mouse - 1))
                              : MakeSource(SourceKind::MouseAxis, static_cast<std::uint16_t>(mouse == 19 ? 16 : mouse - 16));
        }
        if (def->pad_button() != 255) {
          ++sources;
          source = MakeSource(SourceKind::PadButton, def->pad_button());
        }
        if (def->pad_axis() != 255) {
          ++sources;
          source = MakeSource(SourceKind::PadAxis, def->pad_axis());
        }
        if (sources != 1) {
          error = "a binding of action " + std::string(ActionName(def->action())) +
                  " must name exactly one of key, mouse, pad_button, pad_axis";
          return false;
        }
        if (def->action() >= kMaxActions || def->trigger() > static_cast<std::uint8_t>(Trigger::Tap)) {
          error = "binding out of range";
          return false;
        }
        BindingRecord binding;
        binding.source = source;
        binding.action = def->action();
        binding.context = context->id();
        binding.trigger = def->trigger();
        binding.threshold = def->threshold();
        binding.duration = def->duration();
        if (def->modifiers() != nullptr) {
          if (def->modifiers()->size() > kMaxModifiers) {
            error = "more than 4 modifiers on a binding";
            return false;
          }
          for (const config::ModifierDef* modifier : *def->modifiers()) {
            binding.modifiers[binding.modifier_count++] = CompileModifier(*modifier);
          }
        }
        if (def->chord() != nullptr) {
          for (const std::uint8_t action : *def->chord()) {
            if (action >= kMaxActions) {
              error = "chord action out of range";
              return false;
            }
            binding.chord |= 1u << action;
          }
        }
        keyed.push_back({record.priority, binding});
      }
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.priority > b.priority; });
  for (std::size_t i = 0; i < keyed.size(); ++i) map.bindings[i] = keyed[i].record;
  map.binding_count = static_cast<std::uint32_t>(keyed.size());
  out = map;
  return true;
}

ActionMap BuildActionMap() {
  const std::span<const std::byte> bytes = actions_default();
  ActionMap map;
  std::string error;
  if (!ParseActionMap(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), map, error)) return ActionMap{};
  return map;
}

const ActionMap& GetActionMap() {
  static const ActionMap map = BuildActionMap();
  return map;
}

}  // namespace kemlin::input
