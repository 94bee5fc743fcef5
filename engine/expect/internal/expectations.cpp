#include "engine/expect/api/expect.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace kemlin::expect {
namespace {

using json = nlohmann::json;
using Result = kecs::result<std::vector<Expectation>>;

constexpr std::array<std::string_view, 6> kOps = {">", "<", ">=", "<=", "==", "!="};

bool IsTick(const json& value) { return value.is_number_unsigned(); }

std::string Text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? std::string() : it->get<std::string>();
}

// Appends the comparisons of one comparison object; empty on success.
std::string ReadComparisons(const json& value, std::vector<Comparison>& out) {
  if (!value.is_object() || value.empty()) return "a comparison is not an object like {\">=\": 1}";
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (std::find(kOps.begin(), kOps.end(), it.key()) == kOps.end()) return "unknown comparison " + it.key();
    if (!it.value().is_number()) return "comparison " + it.key() + " needs a number";
    out.push_back({it.key(), it.value().get<double>()});
  }
  return {};
}

json ComparisonObject(const std::vector<Comparison>& comparisons) {
  json object = json::object();
  for (const Comparison& c : comparisons) object[c.op] = c.operand;
  return object;
}

}  // namespace

std::string DottedName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      out += '.';
      ++i;
    } else {
      out += name[i];
    }
  }
  if (!out.empty() && out.front() == '.') out.erase(0, 1);
  return out;
}

Result ParseExpectations(std::string_view text) {
  const json array = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (array.is_discarded()) return Result::failure("the expectations are not JSON");
  if (!array.is_array()) return Result::failure("\"expect\" is not an array");
  std::vector<Expectation> list;
  for (const json& element : array) {
    if (!element.is_object()) return Result::failure("an expectation is not an object");
    Expectation e;
    e.name = Text(element, "name");
    if (e.name.empty()) return Result::failure("an expectation has no \"name\"");
    const std::string prefix = "expectation \"" + e.name + "\": ";
    auto fail = [&prefix](const std::string& what) { return Result::failure(prefix + what); };

    const bool at = element.contains("at");
    const bool by = element.contains("by");
    const bool during = element.contains("during");
    if (int{at} + int{by} + int{during} != 1) return fail("needs exactly one of \"at\", \"by\" or \"during\"");
    if (at) {
      const json& v = element["at"];
      if (!IsTick(v)) return fail("\"at\" is not a tick");
      e.timing = Timing::At;
      e.first = e.last = v.get<std::uint64_t>();
    } else if (by) {
      const json& v = element["by"];
      if (!IsTick(v)) return fail("\"by\" is not a tick");
      e.timing = Timing::By;
      e.first = 1;
      e.last = v.get<std::uint64_t>();
    } else {
      const json& v = element["during"];
      if (!v.is_array() || v.size() != 2 || !IsTick(v[0]) || !IsTick(v[1])) return fail("\"during\" is not [first, last]");
      e.timing = Timing::During;
      e.first = v[0].get<std::uint64_t>();
      e.last = v[1].get<std::uint64_t>();
    }
    if (!(e.first - 1 < e.last)) return fail("ticks start at 1 and must not run backwards");

    e.query = Text(element, "query");
    e.component = Text(element, "component");
    e.member = Text(element, "member");
    if (e.query.empty() && e.component.empty()) return fail("needs a \"query\" or a \"component\"");
    const json* comparisons = nullptr;
    if (!e.component.empty()) {
      if (e.member.empty()) return fail("a component needs a \"member\"");
      const bool all = element.contains("all");
      const bool any = element.contains("any");
      if (all == any) return fail("needs one of \"all\" or \"any\"");
      e.any = any;
      comparisons = &element[any ? "any" : "all"];
    } else {
      if (!element.contains("count")) return fail("without a component it compares \"count\"");
      comparisons = &element["count"];
    }
    if (const std::string error = ReadComparisons(*comparisons, e.comparisons); !error.empty()) return fail(error);
    list.push_back(std::move(e));
  }
  return list;
}

std::string WriteExpectations(const std::vector<Expectation>& list) {
  json array = json::array();
  for (const Expectation& e : list) {
    json object = json::object();
    object["name"] = e.name;
    switch (e.timing) {
      case Timing::At:
        object["at"] = e.last;
        break;
      case Timing::By:
        object["by"] = e.last;
        break;
      case Timing::During:
        object["during"] = json::array({e.first, e.last});
        break;
    }
    if (!e.query.empty()) object["query"] = e.query;
    if (!e.component.empty()) {
      object["component"] = e.component;
      object["member"] = e.member;
      object[e.any ? "any" : "all"] = ComparisonObject(e.comparisons);
    } else {
      object["count"] = ComparisonObject(e.comparisons);
    }
    array.push_back(std::move(object));
  }
  return array.dump();
}

}  // namespace kemlin::expect
