#include "engine/tune/internal/paths.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/text/api/number_text.h"
#include "engine/tune/api/launch_settings.h"
#include "engine/tune/internal/number_text.h"
#include "libs/kecs/api/meta.h"

namespace kemlin::tune {
namespace {

std::string Replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(from, start);
    out.append(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    out.append(to);
    start = at + from.size();
  }
}

// The scalar kind of a primitive kind a tunable can hold; none for the others (text,
// entities, opaque types).
std::optional<text::ScalarKind> ScalarKindOf(kecs::entity_t kind) {
  using text::ScalarKind;
  constexpr ScalarKind kUnsignedPointer = sizeof(std::uintptr_t) == 8 ? ScalarKind::U64 : ScalarKind::U32;
  constexpr ScalarKind kSignedPointer = sizeof(std::intptr_t) == 8 ? ScalarKind::I64 : ScalarKind::I32;
  switch (kind) {
    case kecs::meta::Bool: return ScalarKind::Bool;
    case kecs::meta::Byte:
    case kecs::meta::U8: return ScalarKind::U8;
    case kecs::meta::U16: return ScalarKind::U16;
    case kecs::meta::U32: return ScalarKind::U32;
    case kecs::meta::U64: return ScalarKind::U64;
    case kecs::meta::UPtr: return kUnsignedPointer;
    case kecs::meta::I8: return ScalarKind::I8;
    case kecs::meta::I16: return ScalarKind::I16;
    case kecs::meta::I32: return ScalarKind::I32;
    case kecs::meta::I64: return ScalarKind::I64;
    case kecs::meta::IPtr: return kSignedPointer;
    case kecs::meta::F32: return ScalarKind::F32;
    case kecs::meta::F64: return ScalarKind::F64;
    default: return std::nullopt;
  }
}

}  // namespace

std::string ComponentSymbol(const kecs::world& world, kecs::entity_t component) {
  const kecs::entity entity = world.entity(component);
  const std::string symbol = entity.symbol();
  if (!symbol.empty()) return Replaced(symbol, "::", ".");
  return entity.path(".", "");
}

std::string MemberPath(const kecs::world& world, kecs::entity_t component, std::string_view member_name) {
  std::string path = ComponentSymbol(world, component);
  path += '.';
  path += member_name;
  return path;
}

kecs::result<TunableTarget> ParseTunablePath(const kecs::world& world, std::string_view path) {
  using Result = kecs::result<TunableTarget>;
  const std::size_t dot = path.rfind('.');
  if (path.empty() || dot == std::string_view::npos) {
    return Result::failure(std::string(path) + ": expected <component>.<member>");
  }
  const std::string_view component_part = path.substr(0, dot);
  const std::string_view member_part = path.substr(dot + 1);

  kecs::entity_t component = 0;
  if (!component_part.empty()) {
    // Names under the root joined by ".", then the symbols (declared in code they use
    // "::"), then one root entity named by the whole text (data components' names hold
    // points).
    component = world.lookup_from(0, component_part, ".", "", false).id();
    if (component == 0) component = world.lookup_symbol(Replaced(component_part, ".", "::")).id();
    if (component == 0) component = world.lookup_symbol(component_part).id();
    if (component == 0) component = world.lookup_from(0, component_part, "", "", false).id();
  }
  if (component == 0 || !world.entity(component).has<Tunable>()) {
    return Result::failure(std::string(path) + ": no tunable component " + std::string(component_part));
  }
  for (const kecs::meta::member_info& member : kecs::meta::members_of(world, component)) {
    if (!member_part.empty() && member.name == member_part) {
      const kecs::entity_t entity = world.is_alive(member.entity) ? member.entity : 0;
      return TunableTarget{component, entity, std::string(member_part)};
    }
  }
  return Result::failure(std::string(path) + ": no member " + std::string(member_part));
}

WriteResult WriteMemberValue(const kecs::world& world, kecs::entity_t component, void* value,
                             const std::string& member_name, std::string_view text, double min, double max) {
  kecs::meta::cursor cursor(world, component, value);
  if (!cursor.member(member_name)) return {"no member " + member_name, {}};
  const kecs::entity_t type = cursor.type();
  const kecs::entity_t kind = kecs::meta::primitive_kind(world, type);
  bool array = false;
  for (const kecs::meta::member_info& member : kecs::meta::members_of(world, component)) {
    if (member.name == member_name) array = member.count != 1;
  }
  if (array || !ScalarKindOf(kind)) return {member_name + " is not a number or bool", {}};

  if (kind == kecs::meta::Bool) {
    const std::optional<bool> flag = text::ReadBoolText(text);
    if (!flag || !cursor.set_bool(*flag)) return {"expected true or false", {}};
    return {{}, FormatMemberValue(world, type, cursor.ptr())};
  }

  std::optional<double> number = text::ReadFiniteDouble(text);
  if (!number) return {"expected a number, got " + std::string(text), {}};
  if (min < max) *number = std::clamp(*number, min, max);
  // std::round takes halves away from zero.
  if (kind != kecs::meta::F32 && kind != kecs::meta::F64) *number = IntegerInRange(std::round(*number), min, max);
  if (!cursor.set_float(*number)) return {std::string(text) + " is out of range for " + member_name, {}};
  return {{}, FormatMemberValue(world, type, cursor.ptr())};
}

std::optional<Range> TunableRange(const kecs::world& world, kecs::entity_t member) {
  if (member == 0 || !world.is_alive(member)) return std::nullopt;
  const Range* range = world.entity(member).get<Range>();
  if (range == nullptr) return std::nullopt;
  return *range;
}

std::string FormatMemberValue(const kecs::world& world, kecs::entity_t type, const void* value) {
  if (value == nullptr) return {};
  const std::optional<text::ScalarKind> kind = ScalarKindOf(kecs::meta::primitive_kind(world, type));
  return kind ? text::FormatScalar(*kind, value) : std::string();
}

std::string FormatMember(const kecs::world& world, kecs::entity_t component, const void* value,
                         const std::string& member_name) {
  if (value == nullptr) return {};
  kecs::meta::cursor cursor(world, component, const_cast<void*>(value));
  if (!cursor.member(member_name)) return {};
  return FormatMemberValue(world, cursor.type(), cursor.ptr());
}

std::string LaunchSwitchMessage(const settings::Setting& setting) {
  std::string message = setting.key + " is a launch switch: pass --set=" + setting.key + "=<value>";
  if (!setting.env.empty()) message += " or " + setting.env;
  return message + " at start";
}

}  // namespace kemlin::tune
