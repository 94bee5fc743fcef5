#pragma once

// Data components in a kecs world.

#include "engine/datareload/internal/data_fields.h"

#include "libs/kecs/api/kecs.h"

#include <map>

namespace kemlin::datareload {

class KecsDataWorld final : public DataComponentWorld {
 public:
  explicit KecsDataWorld(const kecs::world& world) : world_(world) {}

  std::optional<Made> MakeStruct(const std::string& name,
                                 const std::vector<std::pair<std::string, flatbuffers::BaseType>>& members) override;
  void SetFileEntry(std::uint64_t component, const tune::DataFileEntry& entry) override;
  void SetMemberRange(std::uint64_t component, std::size_t member, const tune::Range& range) override;
  void SetMemberBrief(std::uint64_t component, std::size_t member, const std::string& brief) override;
  void ObserveSet(std::uint64_t component, bool* changed) override;
  const void* Value(std::uint64_t component) const override;
  void SetValue(std::uint64_t component, const void* bytes) override;
  void RegisterTypes() override;

 private:
  kecs::world world_;
};

}  // namespace kemlin::datareload
