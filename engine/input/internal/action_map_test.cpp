#include "engine/input/api/action_map.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/input/internal/actions_generated.h"

namespace kemlin::input {
namespace {

namespace fb = ::flatbuffers;
using config::BindingDef;
using config::ContextDef;
using config::ModifierDef;

std::vector<std::uint8_t> Finish(fb::FlatBufferBuilder& b, fb::Offset<config::ActionMapDef> root) {
  config::FinishActionMapDefBuffer(b, root);
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// One OnFoot-less map: each context {id, priority, bindings made by `bindings`}.
struct ContextSpec {
  std::uint8_t id;
  std::int32_t priority;
  std::function<std::vector<fb::Offset<BindingDef>>(fb::FlatBufferBuilder&)> bindings;
};

std::vector<std::uint8_t> MapBuffer(const std::vector<ContextSpec>& contexts) {
  fb::FlatBufferBuilder b;
  std::vector<fb::Offset<ContextDef>> defs;
  for (const ContextSpec& c : contexts) {
    auto bindings = c.bindings ? c.bindings(b) : std::vector<fb::Offset<BindingDef>>{};
    defs.push_back(config::CreateContextDef(b, c.id, c.priority, false, b.CreateVector(bindings)));
  }
  return Finish(b, config::CreateActionMapDef(b, 0, b.CreateVector(defs)));
}

fb::Offset<BindingDef> Key(fb::FlatBufferBuilder& b, std::uint8_t action, std::uint16_t key) {
  return config::CreateBindingDef(b, action, key);
}

std::string ErrorOf(const std::vector<std::uint8_t>& bytes) {
  ActionMap map;
  map.binding_count = 77;
  std::string error;
  if (ParseActionMap(bytes.data(), bytes.size(), map, error)) return "parsed";
  EXPECT_EQ(map.binding_count, 77u) << "a failed parse must leave the map alone";
  return error;
}

TEST(ActionMapParse, MessagesFromCraftedBuffers) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  std::vector<std::uint8_t> wrong_id = MapBuffer({{0, 0, nullptr}});
  wrong_id[4] = 'X';
  const auto many = [](std::size_t n) {
    return [n](fb::FlatBufferBuilder& b) {
      std::vector<fb::Offset<BindingDef>> out;
      for (std::size_t i = 0; i < n; ++i) out.push_back(Key(b, 3, 44));
      return out;
    };
  };
  const auto modifiers = [](std::size_t n) {
    return [n](fb::FlatBufferBuilder& b) {
      std::vector<fb::Offset<ModifierDef>> mods;
      for (std::size_t i = 0; i < n; ++i) mods.push_back(config::CreateModifierDef(b, 3));
      const auto vec = b.CreateVector(mods);
      return std::vector<fb::Offset<BindingDef>>{config::CreateBindingDef(b, 0, 4, 0, 255, 255, vec)};
    };
  };
  fb::FlatBufferBuilder action_b;
  const std::vector<fb::Offset<config::ActionDef>> bad_action = {config::CreateActionDef(action_b, 32)};
  const std::vector<std::uint8_t> action_out =
      Finish(action_b, config::CreateActionMapDef(action_b, action_b.CreateVector(bad_action)));
  const std::vector<Case> cases = {
      {"short", {1, 2, 3, 4, 'K', 'M', 'I', 'A', 0, 0, 0}, "not an actions FlatBuffer (actions.fbs)"},
      {"other identifier", wrong_id, "not an actions FlatBuffer (actions.fbs)"},
      {"action out of range", action_out, "action out of range"},
      {"context out of range", MapBuffer({{8, 0, nullptr}}), "context out of range"},
      {"OnFoot twice", MapBuffer({{0, 0, nullptr}, {0, 1, nullptr}}), "context OnFoot twice"},
      {"unnamed context twice", MapBuffer({{5, 0, nullptr}, {5, 1, nullptr}}), "context  twice"},
      {"128 bindings", MapBuffer({{0, 0, many(100)}, {1, 0, many(28)}}), "parsed"},
      {"129 bindings", MapBuffer({{0, 0, many(100)}, {1, 0, many(29)}}), "more than 128 bindings"},
      {"key and pad button",
       MapBuffer({{0, 0, [](fb::FlatBufferBuilder& b) {
                     return std::vector<fb::Offset<BindingDef>>{config::CreateBindingDef(b, 3, 44, 0, 0)};
                   }}}),
       "a binding of action Jump must name exactly one of key, mouse, pad_button, pad_axis"},
      {"no source, unnamed action",
       MapBuffer({{0, 0, [](fb::FlatBufferBuilder& b) {
                     return std::vector<fb::Offset<BindingDef>>{config::CreateBindingDef(b, 20)};
                   }}}),
       "a binding of action  must name exactly one of key, mouse, pad_button, pad_axis"},
      {"action 32", MapBuffer({{0, 0, [](fb::FlatBufferBuilder& b) {
                                  return std::vector<fb::Offset<BindingDef>>{Key(b, 32, 4)};
                                }}}),
       "binding out of range"},
      {"trigger 5", MapBuffer({{0, 0, [](fb::FlatBufferBuilder& b) {
                                  return std::vector<fb::Offset<BindingDef>>{
                                      config::CreateBindingDef(b, 0, 4, 0, 255, 255, 0, 5)};
                                }}}),
       "binding out of range"},
      {"4 modifiers", MapBuffer({{0, 0, modifiers(4)}}), "parsed"},
      {"5 modifiers", MapBuffer({{0, 0, modifiers(5)}}), "more than 4 modifiers on a binding"},
      {"chord 32", MapBuffer({{0, 0, [](fb::FlatBufferBuilder& b) {
                                 const std::vector<std::uint8_t> chord = {10, 32};
                                 const auto vec = b.CreateVector(chord);
                                 return std::vector<fb::Offset<BindingDef>>{
                                     config::CreateBindingDef(b, 0, 4, 0, 255, 255, 0, 0, 0, 0.5f, vec)};
                               }}}),
       "chord action out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.bytes), c.error) << c.what;
}

TEST(ActionMapParse, SourcesModifiersAndPriorityOrder) {
  const std::vector<std::uint8_t> bytes = MapBuffer(
      {{0, 0, [](fb::FlatBufferBuilder& b) {
          const std::vector<fb::Offset<ModifierDef>> mods = {config::CreateModifierDef(b, 7, 0.2f, 1, true, 2, 2, 3, 4),
                                                            config::CreateModifierDef(b, 2)};
          const auto vec = b.CreateVector(mods);
          return std::vector<fb::Offset<BindingDef>>{config::CreateBindingDef(b, 1, 0, 19),
                                                     config::CreateBindingDef(b, 1, 0, 20, 255, 255, vec)};
        }},
       {1, 5, [](fb::FlatBufferBuilder& b) {
          return std::vector<fb::Offset<BindingDef>>{config::CreateBindingDef(b, 2, 0, 0, 255, 17), Key(b, 3, 44)};
        }}});
  ActionMap map;
  std::string error;
  ASSERT_TRUE(ParseActionMap(bytes.data(), bytes.size(), map, error)) << error;
  ASSERT_EQ(map.binding_count, 4u);
  EXPECT_EQ(map.bindings[0].source, MakeSource(SourceKind::PadAxis, 17));  // priority 5 first
  EXPECT_EQ(map.bindings[0].context, 1);
  EXPECT_EQ(map.bindings[1].source, MakeSource(SourceKind::Key, 44));
  EXPECT_EQ(map.bindings[2].source, MakeSource(SourceKind::MouseAxis, 16));  // mouse 19: the pair
  EXPECT_EQ(map.bindings[3].source, MakeSource(SourceKind::MouseAxis, 4));   // mouse 20
  const BindingRecord& scaled = map.bindings[3];
  ASSERT_EQ(scaled.modifier_count, 2);
  EXPECT_EQ(scaled.modifiers[0], (ModifierRecord{3, 0, 0, 0, 3.0f, 4.0f}));  // kind 7 reads as Scale
  EXPECT_EQ(scaled.modifiers[1], (ModifierRecord{2, 1, 1, 0, 1.0f, 1.0f}));  // Negate without axes: both
  EXPECT_EQ(scaled.modifiers[2], ModifierRecord{});
  EXPECT_EQ(map.kinds[5], static_cast<std::uint8_t>(ActionKind::Button));
  EXPECT_EQ(map.contexts[1].priority, 5);
}

// The built-in map, written out from the binding table independently of the JSON.
ActionMap ExpectedBuiltIn() {
  ActionMap m;
  const std::uint8_t vector = 2;
  for (int a : {0, 1, 2, 12}) m.kinds[a] = vector;
  m.kinds[11] = 1;
  for (int a : {3, 6, 8, 9}) m.buffer_seconds[a] = 0.1f;
  m.contexts[0] = {0, 1, 0};
  const ModifierRecord swap{4, 0, 0, 0, 1, 1};
  const ModifierRecord neg_x{2, 1, 0, 0, 1, 1};
  const ModifierRecord neg_y{2, 0, 1, 0, 1, 1};
  auto add = [&m](Action action, SourceKind kind, std::uint16_t code, std::vector<ModifierRecord> mods = {},
                  Trigger trigger = Trigger::Down, float threshold = 0, float duration = 0.5f, std::uint32_t chord = 0) {
    BindingRecord& b = m.bindings[m.binding_count++];
    b.source = MakeSource(kind, code);
    b.action = static_cast<std::uint8_t>(action);
    b.trigger = static_cast<std::uint8_t>(trigger);
    b.threshold = threshold;
    b.duration = duration;
    b.chord = chord;
    for (const ModifierRecord& mod : mods) b.modifiers[b.modifier_count++] = mod;
  };
  using A = Action;
  using S = SourceKind;
  add(A::Move, S::Key, 26, {swap});
  add(A::Move, S::Key, 22, {swap, neg_y});
  add(A::Move, S::Key, 4, {neg_x});
  add(A::Move, S::Key, 7);
  add(A::Move, S::PadAxis, 16, {ModifierRecord{0, 0, 0, 1, 0.15f, 0.95f}, neg_y});
  add(A::Look, S::MouseAxis, 16);
  add(A::KeyLook, S::Key, 79);
  add(A::KeyLook, S::Key, 80, {neg_x});
  add(A::KeyLook, S::Key, 81, {swap});
  add(A::KeyLook, S::Key, 82, {swap, neg_y});
  add(A::Turn, S::PadAxis, 17, {ModifierRecord{0, 0, 0, 1, 0.12f, 0.98f}, ModifierRecord{1, 0, 0, 0, 2.0f, 1.0f}});
  add(A::Jump, S::Key, 44);
  add(A::Jump, S::PadButton, 0);
  add(A::Sprint, S::Key, 225);
  add(A::Sprint, S::PadButton, 7);
  add(A::Crouch, S::Key, 224);
  add(A::Crouch, S::PadButton, 1);
  add(A::Fire, S::MouseButton, 0);
  add(A::Fire, S::PadAxis, 5, {}, Trigger::Down, 0.5f);
  add(A::Aim, S::MouseButton, 2);
  add(A::Aim, S::PadAxis, 4, {}, Trigger::Down, 0.5f);
  add(A::Reload, S::Key, 21, {}, Trigger::Pressed);
  add(A::Reload, S::PadButton, 2, {}, Trigger::Tap, 0, 0.3f);
  add(A::Interact, S::Key, 8, {}, Trigger::Pressed);
  add(A::Interact, S::PadButton, 2, {}, Trigger::Hold, 0, 0.4f);
  add(A::Possess, S::Key, 19, {}, Trigger::Pressed);
  add(A::SensitivityHold, S::MouseButton, 3);
  add(A::SensitivityStep, S::MouseAxis, 2, {}, Trigger::Down, 0, 0.5f, 1u << 10);
  add(A::InvertLookToggle, S::MouseButton, 1, {}, Trigger::Pressed, 0, 0.5f, 1u << 10);
  return m;
}

TEST(ActionMapBuiltIn, EqualsTheBindingTables) {
  const ActionMap& map = GetActionMap();
  const ActionMap want = ExpectedBuiltIn();
  ASSERT_EQ(map.binding_count, 29u);
  for (std::uint32_t i = 0; i < 29; ++i) EXPECT_EQ(map.bindings[i], want.bindings[i]) << "binding " << i + 1;
  EXPECT_EQ(map.kinds, want.kinds);
  EXPECT_EQ(map.buffer_seconds, want.buffer_seconds);
  EXPECT_EQ(map.contexts, want.contexts);
  EXPECT_TRUE(map == want);
  EXPECT_EQ(ContextName(1), "Vehicle");
  EXPECT_EQ(ActionName(14), "Possess");
  EXPECT_EQ(ActionName(15), "");
}

TEST(ActionMapBuiltIn, BuiltOnceForAllThreads) {
  const ActionMap* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &GetActionMap(); });
  for (std::thread& t : threads) t.join();
  for (const ActionMap* map : seen) EXPECT_EQ(map, &GetActionMap());
}

}  // namespace
}  // namespace kemlin::input
