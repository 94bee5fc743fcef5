#pragma once

// A world for data component tests: lays members out in order, naturally aligned, as the
// ECS does, and keeps values, ranges, briefs, file entries and set observers in maps.

#include "engine/datareload/internal/data_fields.h"
#include "engine/datareload/internal/scalar_text.h"

#include <cstring>
#include <map>

namespace kemlin::datareload::test {

class FakeDataWorld final : public DataComponentWorld {
 public:
  struct Component {
    std::string name;
    std::vector<std::string> members;
    Made layout;
    std::map<std::size_t, tune::Range> ranges;
    std::map<std::size_t, std::string> briefs;
    std::vector<bool*> observers;
    std::vector<std::uint8_t> value;
    bool has_value = false;
  };

  std::optional<Made> MakeStruct(const std::string& name,
                                 const std::vector<std::pair<std::string, flatbuffers::BaseType>>& members) override {
    Component component;
    component.name = name;
    std::int32_t offset = 0;
    std::int32_t align = 1;
    for (const auto& [member, type] : members) {
      const auto size = static_cast<std::int32_t>(ScalarSize(type));
      offset = (offset + size - 1) / size * size;
      component.members.push_back(member);
      component.layout.offsets.push_back(offset);
      offset += size;
      align = std::max(align, size);
    }
    component.layout.size = (offset + align - 1) / align * align;
    component.layout.component = next_id++;
    components[component.layout.component] = component;
    return component.layout;
  }
  void SetFileEntry(std::uint64_t component, const tune::DataFileEntry& entry) override {
    files.entries[component] = entry;
  }
  void SetMemberRange(std::uint64_t component, std::size_t member, const tune::Range& range) override {
    components.at(component).ranges[member] = range;
  }
  void SetMemberBrief(std::uint64_t component, std::size_t member, const std::string& brief) override {
    components.at(component).briefs[member] = brief;
  }
  void ObserveSet(std::uint64_t component, bool* changed) override {
    components.at(component).observers.push_back(changed);
  }
  const void* Value(std::uint64_t component) const override {
    const Component& c = components.at(component);
    return c.has_value ? c.value.data() : nullptr;
  }
  void SetValue(std::uint64_t component, const void* bytes) override {
    Component& c = components.at(component);
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    c.value.assign(begin, begin + c.layout.size);
    c.has_value = true;
    ++sets;
    for (bool* flag : c.observers) *flag = true;
  }
  void RegisterTypes() override { ++type_registrations; }

  const Component* Find(const std::string& name) const {
    for (const auto& [id, component] : components)
      if (component.name == name) return &component;
    return nullptr;
  }
  // Writes one member by name as text, the way the tune registry sets a value.
  bool SetMember(const std::string& name, const std::string& member, flatbuffers::BaseType type,
                 const std::string& text) {
    const Component* found = Find(name);
    if (found == nullptr || !found->has_value) return false;
    std::vector<std::uint8_t> value = found->value;
    for (std::size_t i = 0; i < found->members.size(); ++i) {
      if (found->members[i] != member) continue;
      if (!ParseScalarText(type, text, value.data() + found->layout.offsets[i])) return false;
      SetValue(found->layout.component, value.data());
      return true;
    }
    return false;
  }
  template <typename T>
  T Get(const std::string& name, const std::string& member) const {
    const Component* found = Find(name);
    T out{};
    for (std::size_t i = 0; found != nullptr && i < found->members.size(); ++i)
      if (found->members[i] == member) std::memcpy(&out, found->value.data() + found->layout.offsets[i], sizeof(T));
    return out;
  }

  std::map<std::uint64_t, Component> components;
  tune::DataFiles files;
  std::uint64_t next_id = 1000;
  int sets = 0;
  int type_registrations = 0;
};

}  // namespace kemlin::datareload::test
