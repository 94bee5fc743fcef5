#pragma once

// Tunable paths "<component>.<member>" and value texts: resolving a path to a component
// member, writing a value text into a member and turning a member back into text.

#include <optional>
#include <string>
#include <string_view>

#include "engine/tune/api/tunable.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/result.h"

namespace kemlin::settings {
class Setting;
}

namespace kemlin::tune {

struct TunableTarget {
  kecs::entity_t component = 0;
  kecs::entity_t member = 0;  // 0 when the member has no entity
  std::string member_name;
};

// The component symbol a path uses: the type's symbol with "::" written as "." for a
// component declared in code, else its path from the root joined with ".".
std::string ComponentSymbol(const kecs::world& world, kecs::entity_t component);

// The path the listing shows for a member: ComponentSymbol, ".", the member's name. Every
// spelling of a component that resolves (with "::" or "." between the parts) has this one
// path.
std::string MemberPath(const kecs::world& world, kecs::entity_t component, std::string_view member_name);

// Fails with a message that begins with the path.
kecs::result<TunableTarget> ParseTunablePath(const kecs::world& world, std::string_view path);

struct WriteResult {
  std::string error;       // empty on success; never names the path
  std::string normalised;  // the member's new value as text
};

// Writes `text` into `member_name` of the value at `value` (of type `component`). A
// number is clamped to [min, max] when min < max and rounded, halves away from zero, for
// integer members.
WriteResult WriteMemberValue(const kecs::world& world, kecs::entity_t component, void* value,
                             const std::string& member_name, std::string_view text, double min, double max);

// The Range on a member entity, none for 0 or a member without one.
std::optional<Range> TunableRange(const kecs::world& world, kecs::entity_t member);

// The normalised text of a primitive value of `type`; empty for other types.
std::string FormatMemberValue(const kecs::world& world, kecs::entity_t type, const void* value);
// The same for one member of a component value; empty when it cannot be reached.
std::string FormatMember(const kecs::world& world, kecs::entity_t component, const void* value,
                         const std::string& member_name);

// Why a launch setting cannot be set while the game runs, and how to give it at start.
std::string LaunchSwitchMessage(const settings::Setting& setting);

}  // namespace kemlin::tune
