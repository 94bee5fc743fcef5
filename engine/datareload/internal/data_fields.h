#pragma once

// Data components: one reflected, tunable singleton component per table (or struct) of a
// data file, with one member per scalar field that can be tunable. The world side
// (entities, reflection, observers) is reached through DataComponentWorld, so the rules
// here do not depend on how the ECS lays things out.

#include "engine/tune/api/tunable.h"

#include <flatbuffers/idl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::datareload {

inline constexpr int kMaxDataMembers = 32;

struct DataMember {
  const flatbuffers::FieldDef* field = nullptr;  // owned by the caller's schema parser
  std::int32_t offset = 0;                       // in the component, as the ECS laid it out
};

struct DataComponent {
  std::uint64_t component = 0;  // 0: the table has no field that can be tunable
  std::int32_t size = 0;
  std::vector<DataMember> members;
};

// What data components need of the world.
class DataComponentWorld {
 public:
  struct Made {
    std::uint64_t component = 0;
    std::int32_t size = 0;
    std::vector<std::int32_t> offsets;  // per member, as laid out by the ECS
  };

  virtual ~DataComponentWorld() = default;
  // A new entity named `name` (the whole text, points included) holding a reflected
  // struct with these members in order; marked local and tunable.
  virtual std::optional<Made> MakeStruct(const std::string& name,
                                         const std::vector<std::pair<std::string, flatbuffers::BaseType>>& members) = 0;
  virtual void SetFileEntry(std::uint64_t component, const tune::DataFileEntry& entry) = 0;
  virtual void SetMemberRange(std::uint64_t component, std::size_t member, const tune::Range& range) = 0;
  virtual void SetMemberBrief(std::uint64_t component, std::size_t member, const std::string& brief) = 0;
  // Every later set of the component's value, whoever makes it, raises the flag.
  virtual void ObserveSet(std::uint64_t component, bool* changed) = 0;
  // The value on the component's own entity, or null when it has none.
  virtual const void* Value(std::uint64_t component) const = 0;
  virtual void SetValue(std::uint64_t component, const void* bytes) = 0;
  // Registers the component traits and the tune types in the world.
  virtual void RegisterTypes() = 0;
};

using RangeCallback = std::function<std::optional<tune::Range>(const flatbuffers::FieldDef&)>;

// Whether a schema field becomes a member: a scalar that is neither deprecated nor of an
// enumeration type.
bool CanBeTunable(const flatbuffers::FieldDef& field);

DataComponent MakeDataComponent(DataComponentWorld& world, const std::string& name,
                                const std::vector<flatbuffers::FieldDef*>& fields,
                                const tune::DataFileEntry& entry, bool* changed, const RangeCallback& range);

// "engine/life/internal/species.json" -> "data.life.species".
std::string DataRootName(std::string_view json_path);

std::optional<tune::Range> EstimateRange(const flatbuffers::FieldDef& field, const std::vector<double>& values);

std::optional<double> AttributeNumber(const flatbuffers::FieldDef& field, const std::string& name);

// The field's documentation lines, leading spaces removed, empty lines dropped, joined by
// one space.
std::string BriefOf(const flatbuffers::FieldDef& field);

}  // namespace kemlin::datareload
