#pragma once

// Tests a scenario's expectations against the game world after every tick. Queries,
// component ids and member paths are resolved once at Start; a failure is counted,
// kept and logged at error level, and the run goes on.

#include "engine/expect/api/expect.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/kecs/api/kecs.h"

namespace kemlin::expect {

class Checker {
 public:
  Checker(kecs::world world, std::vector<Expectation> list);
  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // Nothing, or why an expectation cannot be tested (its name first).
  std::optional<std::string> Start();
  // Evaluates the undecided expectations whose window holds the tick just run.
  void AfterTick(std::uint64_t tick);
  // Fails every expectation still undecided after the last tick.
  void Finish(std::uint64_t tick);

  std::uint64_t passed() const { return passed_; }
  std::uint64_t failed() const { return failed_; }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  struct Entry {
    Expectation expectation;
    kecs::query query;
    kecs::entity_t component = 0;
    std::vector<std::uint8_t> scratch;
    bool decided = false;
  };
  void Evaluate(Entry& entry, std::uint64_t tick);
  void Fail(Entry& entry, std::uint64_t tick, const std::string& detail);
  double ReadMember(const Entry& entry, const void* value) const;

  kecs::world world_;
  std::vector<Entry> entries_;
  std::uint64_t passed_ = 0;
  std::uint64_t failed_ = 0;
  std::vector<std::string> messages_;
};

}  // namespace kemlin::expect
