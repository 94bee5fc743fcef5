#include "engine/datareload/internal/data_fields.h"

#include "engine/datareload/internal/scalar_text.h"
#include "engine/log/api/log.h"

#include <algorithm>
#include <cmath>

namespace kemlin::datareload {

bool CanBeTunable(const flatbuffers::FieldDef& field) {
  return !field.deprecated && field.value.type.enum_def == nullptr &&
         ScalarSize(field.value.type.base_type) != 0;
}

std::optional<double> AttributeNumber(const flatbuffers::FieldDef& field, const std::string& name) {
  const flatbuffers::Value* value = field.attributes.Lookup(name);
  if (value == nullptr) return std::nullopt;
  return text::ReadFiniteDouble(value->constant);
}

std::string BriefOf(const flatbuffers::FieldDef& field) {
  std::string brief;
  for (const std::string& line : field.doc_comment) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    if (!brief.empty()) brief += ' ';
    brief.append(line, first);
  }
  return brief;
}

DataComponent MakeDataComponent(DataComponentWorld& world, const std::string& name,
                                const std::vector<flatbuffers::FieldDef*>& fields,
                                const tune::DataFileEntry& entry, bool* changed, const RangeCallback& range) {
  std::vector<const flatbuffers::FieldDef*> chosen;
  for (const flatbuffers::FieldDef* field : fields) {
    if (!CanBeTunable(*field)) continue;
    if (chosen.size() == kMaxDataMembers) {
      KEMLIN_LOG_WARNING("data tunables: {} has more than {} values; {} and later are not tunable", name,
                         kMaxDataMembers, field->name);
      break;
    }
    chosen.push_back(field);
  }
  DataComponent result;
  if (chosen.empty()) return result;

  std::vector<std::pair<std::string, flatbuffers::BaseType>> members;
  members.reserve(chosen.size());
  for (const flatbuffers::FieldDef* field : chosen) members.emplace_back(field->name, field->value.type.base_type);
  std::optional<DataComponentWorld::Made> made = world.MakeStruct(name, members);
  if (!made || made->offsets.size() != chosen.size()) return result;
  world.SetFileEntry(made->component, entry);

  result.component = made->component;
  result.size = made->size;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const flatbuffers::FieldDef& field = *chosen[i];
    result.members.push_back({&field, made->offsets[i]});
    const std::optional<double> min = AttributeNumber(field, "min");
    const std::optional<double> max = AttributeNumber(field, "max");
    if (min && max) {
      world.SetMemberRange(made->component, i, {*min, *max, AttributeNumber(field, "step").value_or(0.0)});
    } else if (range) {
      if (std::optional<tune::Range> estimate = range(field)) world.SetMemberRange(made->component, i, *estimate);
    }
    if (std::string brief = BriefOf(field); !brief.empty()) world.SetMemberBrief(made->component, i, brief);
  }
  world.ObserveSet(made->component, changed);
  return result;
}

std::string DataRootName(std::string_view json_path) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t slash = json_path.find('/', begin);
    parts.push_back(json_path.substr(begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin));
    if (slash == std::string_view::npos) break;
    begin = slash + 1;
  }
  std::string_view& last = parts.back();
  if (last.size() > 4 && last.ends_with(".json")) last.remove_suffix(5);
  if (parts.size() >= 2 && (parts.front() == "engine" || parts.front() == "game")) parts.erase(parts.begin());
  std::erase(parts, std::string_view("internal"));
  if (parts.size() >= 2 && parts[parts.size() - 1] == parts[parts.size() - 2]) parts.pop_back();
  std::string name = "data";
  for (std::string_view part : parts) {
    name += '.';
    name += part;
  }
  return name;
}

std::optional<tune::Range> EstimateRange(const flatbuffers::FieldDef& field, const std::vector<double>& values) {
  const flatbuffers::BaseType type = field.value.type.base_type;
  if (type == flatbuffers::BASE_TYPE_BOOL) return std::nullopt;
  const std::optional<double> fallback = text::ReadFiniteDouble(field.value.constant);
  if (!fallback && values.empty()) return std::nullopt;
  double lo = fallback ? *fallback : values.front();
  double hi = lo;
  for (double value : values) {
    lo = std::min(lo, value);
    hi = std::max(hi, value);
  }
  double max = hi > 0 ? 4 * hi : hi < 0 ? hi / 4 : (lo < 0 ? 0.0 : 1.0);
  double min = lo > 0 ? lo / 4 : 4 * lo;
  if (type == flatbuffers::BASE_TYPE_FLOAT || type == flatbuffers::BASE_TYPE_DOUBLE) return tune::Range{min, max, 0};

  const double floor_min = std::floor(min);
  min = (lo >= 1 && floor_min <= 1) ? 1.0 : floor_min;
  max = std::ceil(max);
  const auto clamp = [&](double low, double high) {
    min = std::clamp(min, low, high);
    max = std::clamp(max, low, high);
  };
  switch (type) {
    case flatbuffers::BASE_TYPE_CHAR: clamp(-128, 127); break;
    case flatbuffers::BASE_TYPE_UCHAR: clamp(0, 255); break;
    case flatbuffers::BASE_TYPE_SHORT: clamp(-32768, 32767); break;
    case flatbuffers::BASE_TYPE_USHORT: clamp(0, 65535); break;
    default: break;
  }
  return tune::Range{min, max, 1};
}

}  // namespace kemlin::datareload
