#include "engine/expect/api/checker.h"

#include "engine/log/api/log.h"
#include "libs/kecs/api/expr.h"
#include "libs/kecs/api/meta.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kemlin::expect {
namespace {

bool Holds(const Comparison& c, double value) {
  if (c.op == ">") return value > c.operand;
  if (c.op == "<") return value < c.operand;
  if (c.op == ">=") return value >= c.operand;
  if (c.op == "<=") return value <= c.operand;
  if (c.op == "==") return value == c.operand;
  return value != c.operand;  // "!=": also what a value that is not a number passes
}

bool AllHold(const std::vector<Comparison>& comparisons, double value) {
  for (const Comparison& c : comparisons) {
    if (!Holds(c, value)) return false;
  }
  return true;
}

std::string ComparisonText(const std::vector<Comparison>& comparisons) {
  std::string text;
  for (const Comparison& c : comparisons) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{} {}", c.op, c.operand);
  }
  return text;
}

}  // namespace

Checker::Checker(kecs::world world, std::vector<Expectation> list) : world_(world) {
  entries_.reserve(list.size());
  for (Expectation& e : list) entries_.push_back(Entry{std::move(e), {}, 0, {}, false});
}

Checker::~Checker() {
  for (Entry& entry : entries_) {
    if (entry.query.valid()) entry.query.destruct();
  }
}

std::optional<std::string> Checker::Start() {
  for (Entry& entry : entries_) {
    const Expectation& e = entry.expectation;
    const std::string prefix = "expectation \"" + e.name + "\": ";
    std::string query = DottedName(e.query);
    if (!e.component.empty()) {
      const std::string dotted = DottedName(e.component);
      std::string symbol;
      for (char c : dotted) symbol += c == '.' ? std::string("::") : std::string(1, c);
      kecs::entity found = world_.lookup_symbol(symbol);
      if (found.id() == 0) found = world_.lookup_from(0, dotted, ".", "", false);
      if (found.id() == 0 || !found.is_alive() || !found.has(kecs::Component)) {
        return prefix + "no component " + e.component;
      }
      if (!kecs::meta::has_struct(world_, found.id())) {
        return prefix + e.component + " is not reflected (only persistent or replicated components are)";
      }
      const auto* record = static_cast<const kecs::component_t*>(found.get(kecs::Component));
      entry.scratch.assign(record != nullptr ? static_cast<std::size_t>(record->size) : 0, 0);
      kecs::meta::cursor cursor(world_, found.id(), entry.scratch.data());
      if (!cursor.seek(e.member)) return prefix + e.component + " has no member " + e.member;
      entry.component = found.id();
      query = query.empty() ? dotted : query + ", " + dotted;
    }
    kecs::result<kecs::query> made = kecs::query_from_expr(world_, query);
    if (!made) return prefix + "the query does not parse: " + query;
    entry.query = made.value();
  }
  return std::nullopt;
}

double Checker::ReadMember(const Entry& entry, const void* value) const {
  kecs::meta::cursor cursor(world_, entry.component, const_cast<void*>(value));
  (void)cursor.seek(entry.expectation.member);
  switch (cursor.kind()) {
    case kecs::meta::type_kind::Enum: {
      std::int32_t v = 0;
      std::memcpy(&v, cursor.ptr(), sizeof v);
      return v;
    }
    case kecs::meta::type_kind::Bitmask: {
      std::uint32_t v = 0;
      std::memcpy(&v, cursor.ptr(), sizeof v);
      return v;
    }
    default:
      break;
  }
  if (kecs::meta::primitive_kind(world_, cursor.type()) == kecs::meta::String) {
    const kecs::result<std::string> text = cursor.get_string();
    return text ? std::strtod(text.value().c_str(), nullptr) : 0.0;
  }
  const kecs::result<double> v = cursor.get_float();
  return v ? v.value() : 0.0;
}

void Checker::AfterTick(std::uint64_t tick) {
  for (Entry& entry : entries_) {
    if (entry.decided || tick < entry.expectation.first || tick > entry.expectation.last) continue;
    Evaluate(entry, tick);
  }
}

void Checker::Evaluate(Entry& entry, std::uint64_t tick) {
  const Expectation& e = entry.expectation;
  if (!entry.query.valid()) return;  // not started
  bool holds = false;
  std::string detail;
  if (entry.component == 0) {
    const std::int64_t n = entry.query.count();
    holds = AllHold(e.comparisons, static_cast<double>(n));
    if (!holds) detail = fmt::format("count {}", n);
  } else {
    std::uint64_t matched = 0;
    bool any_passed = false;
    bool any_failed = false;
    kecs::entity_t first = 0, first_failed = 0;
    double first_value = 0, failed_value = 0;
    // The component is the query's last term.
    const std::int32_t field = entry.query.field_count() - 1;
    kecs::iter it = entry.query.iterate();
    while (it.next()) {
      const std::size_t size = it.field_size(field);
      const auto* base = static_cast<const std::uint8_t*>(it.field_ptr(field));
      const std::int32_t rows = it.count();
      for (std::int32_t row = 0; row < rows; ++row) {
        const void* value = base + (it.is_self(field) ? size * static_cast<std::size_t>(row) : 0);
        const double v = ReadMember(entry, value);
        const bool pass = AllHold(e.comparisons, v);
        if (matched == 0) {
          first = it.entity_id(row);
          first_value = v;
        }
        ++matched;
        if (pass) {
          any_passed = true;
        } else if (!any_failed) {
          any_failed = true;
          first_failed = it.entity_id(row);
          failed_value = v;
        }
      }
    }
    auto describe = [&](kecs::entity_t id, double value) {
      const std::string name = world_.entity(id).name();
      const std::string who = name.empty() ? fmt::format("#{}", kecs::entity_index(id)) : name;
      return fmt::format("{} {}.{} = {}", who, e.component, e.member, value);
    };
    if (matched == 0) {
      detail = "no entity matches";
    } else if (!e.any) {
      holds = !any_failed;
      if (!holds) detail = describe(first_failed, failed_value);
    } else {
      holds = any_passed;
      if (!holds) detail = fmt::format("{} match, none pass; e.g. {}", matched, describe(first, first_value));
    }
  }

  switch (e.timing) {
    case Timing::At:
      if (holds) {
        entry.decided = true;
        ++passed_;
      } else {
        Fail(entry, tick, detail);
      }
      break;
    case Timing::By:
      if (holds) {
        entry.decided = true;
        ++passed_;
      } else if (tick == e.last) {
        Fail(entry, tick, "never held; last " + detail);
      }
      break;
    case Timing::During:
      if (!holds) {
        Fail(entry, tick, detail);
      } else if (tick == e.last) {
        entry.decided = true;
        ++passed_;
      }
      break;
  }
}

void Checker::Fail(Entry& entry, std::uint64_t tick, const std::string& detail) {
  const Expectation& e = entry.expectation;
  entry.decided = true;
  ++failed_;
  const std::string wanted =
      e.component.empty() ? "count " + ComparisonText(e.comparisons)
                          : fmt::format("{} {}.{} {}", e.any ? "some" : "every", e.component, e.member,
                                        ComparisonText(e.comparisons));
  std::string message = fmt::format("expectation \"{}\" failed at tick {}: {}; wants {}", e.name, tick, detail, wanted);
  KEMLIN_LOG_ERROR("{}", message);
  messages_.push_back(std::move(message));
}

void Checker::Finish(std::uint64_t tick) {
  for (Entry& entry : entries_) {
    if (entry.decided) continue;
    Fail(entry, tick, fmt::format("the replay ended after tick {}, before tick {}", tick, entry.expectation.last));
  }
}

}  // namespace kemlin::expect
