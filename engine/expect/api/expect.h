#pragma once

// Expectations of a replay scenario: checks on the game world that must hold at a tick,
// by a tick or during a range of ticks, their JSON form (the scenario's "expect" array)
// and the checker that tests them after every tick.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/kecs/api/result.h"

namespace kemlin::expect {

enum class Timing : std::uint8_t { At = 0, By = 1, During = 2 };

struct Comparison {
  std::string op;  // ">", "<", ">=", "<=", "==" or "!="
  double operand = 0.0;

  friend bool operator==(const Comparison&, const Comparison&) = default;
};

struct Expectation {
  std::string name;
  Timing timing = Timing::At;
  std::uint64_t first = 1;
  std::uint64_t last = 1;
  std::string query;      // as written; may be empty with a component
  std::string component;  // as written ("::" or "." between parts); empty: count the query
  std::string member;     // "a.b[2]"; set exactly with a component
  bool any = false;       // with a component: some entity (true) or every entity (false)
  std::vector<Comparison> comparisons;  // in the ops' byte order; all must hold

  friend bool operator==(const Expectation&, const Expectation&) = default;
};

// Reads the JSON text of the "expect" array. Returns the first error's text and nothing
// else when an element is refused. A string member of another JSON type throws the JSON
// library's type error, which the replay file reader reports.
kecs::result<std::vector<Expectation>> ParseExpectations(std::string_view text);

// The list as a compact JSON array that ParseExpectations reads back equal.
std::string WriteExpectations(const std::vector<Expectation>& list);

// "::" becomes "." and one leading "." goes: the form the ECS library writes paths in.
std::string DottedName(std::string_view name);

}  // namespace kemlin::expect
