#pragma once

// The only implementation of kemlin::tune::Registry. It holds no values: the components
// do. It queues checked changes, applies them once per flush and remembers per path the
// text before the first change and the source of the last applied one.

#include <map>
#include <string>
#include <vector>

#include "engine/tune/api/registry.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::tune {

struct PendingChange {
  kecs::entity_t component = 0;
  kecs::entity_t member = 0;
  std::string member_name;
  std::string path;   // as the caller gave it, for logs and the run recorder
  std::string key;    // MemberPath: the states are kept under it, whatever the spelling
  std::string value;  // normalised
  ValueSource source = ValueSource::Default;
};

struct TunableState {
  std::string initial;  // empty until captured
  ValueSource source = ValueSource::Default;
};

class RegistryImpl final : public Registry {
 public:
  explicit RegistryImpl(kecs::world world) : world_(std::move(world)) {}

  std::string Set(std::string_view path, std::string_view value, ValueSource source) override;
  std::string Reset(std::string_view path) override;
  std::vector<TunableInfo> ListTunables() override;
  void Flush() override;
  std::string Save(const std::string& file) override;
  std::string SaveValue(const std::string& file, std::string_view key, std::string_view value) override;
  std::vector<AppliedChange> TakeApplied() override;

  const std::map<std::string, TunableState, std::less<>>& states() const { return states_; }

 private:
  kecs::world world_;
  std::vector<PendingChange> pending_;
  std::vector<AppliedChange> applied_;
  // By MemberPath, the listing's path: a path spelled another way ("::" for ".") finds
  // the same state, so it cannot get past a stronger source.
  std::map<std::string, TunableState, std::less<>> states_;
};

}  // namespace kemlin::tune
