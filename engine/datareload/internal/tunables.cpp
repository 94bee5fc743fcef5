#include "engine/datareload/internal/tunables.h"

#include "engine/datareload/internal/scalar_text.h"
#include "engine/log/api/log.h"

#include <cstring>
#include <set>

namespace kemlin::datareload {
namespace {

const JsonNode* MemberOf(const JsonNode& object, const std::string& name) {
  for (std::size_t i = 0; i < object.keys.size(); ++i)
    if (object.keys[i] == name) return &object.children[i];
  return nullptr;
}

// New value texts for members of one object of a file: a member the object holds has its
// value replaced in place; the others are inserted together, after its last member.
class MemberTexts {
 public:
  explicit MemberTexts(const JsonNode& object) : object_(object) {}

  void Set(const std::string& name, std::string text, std::vector<JsonEdit>& edits) {
    if (const JsonNode* node = MemberOf(object_, name)) {
      edits.push_back({node->start, node->end, std::move(text)});
    } else {
      added_.emplace_back(name, std::move(text));
    }
  }

  void InsertAdded(std::string_view file_text, std::vector<JsonEdit>& edits) const {
    if (!added_.empty()) edits.push_back(InsertMembersEdit(file_text, object_, added_));
  }

 private:
  const JsonNode& object_;
  std::vector<std::pair<std::string, std::string>> added_;
};

bool IsTableOrStruct(const flatbuffers::Type& type) {
  return type.base_type == flatbuffers::BASE_TYPE_STRUCT && type.struct_def != nullptr;
}

bool IsVectorOfTablesOrStructs(const flatbuffers::Type& type) {
  return type.base_type == flatbuffers::BASE_TYPE_VECTOR && type.element == flatbuffers::BASE_TYPE_STRUCT &&
         type.struct_def != nullptr;
}

std::string ElementLabel(const flatbuffers::StructDef& table, const JsonNode& element, std::size_t index) {
  for (const flatbuffers::FieldDef* field : table.fields.vec) {
    if (field->value.type.base_type != flatbuffers::BASE_TYPE_STRING) continue;
    if (!field->key && field->name != "name") continue;
    const JsonNode* member = MemberOf(element, field->name);
    if (member != nullptr && member->kind == JsonKind::String && !member->text.empty()) return member->text;
    break;
  }
  if (!table.fields.vec.empty() && table.fields.vec.front()->value.type.enum_def != nullptr) {
    const JsonNode* member = MemberOf(element, table.fields.vec.front()->name);
    if (member != nullptr && member->kind == JsonKind::String && !member->text.empty()) return member->text;
  }
  return std::to_string(index);
}

// A member's text in the file, or its schema default when the object does not mention it.
std::string_view ValueText(const JsonNode& object, const flatbuffers::FieldDef& field) {
  const JsonNode* member = MemberOf(object, field.name);
  return member != nullptr ? std::string_view(member->text) : std::string_view(field.value.constant);
}

// Optional scalars have no default value; their absence is not a conversion failure.
bool AbsentOptional(const JsonNode& object, const flatbuffers::FieldDef& field) {
  const JsonNode* member = MemberOf(object, field.name);
  return field.IsScalarOptional() && (member == nullptr || member->kind == JsonKind::Null);
}

// The file's value of a component; `converted` tells which members read.
std::vector<std::uint8_t> FileValue(const DataComponent& component, const JsonNode& object,
                                    std::vector<bool>* converted) {
  std::vector<std::uint8_t> value(static_cast<std::size_t>(component.size), 0);
  for (const DataMember& member : component.members) {
    const bool ok = ParseScalarText(member.field->value.type.base_type, ValueText(object, *member.field),
                                    value.data() + member.offset);
    if (converted != nullptr) converted->push_back(ok);
  }
  return value;
}

}  // namespace

DataTunables::DataTunables(DataComponentWorld& world, std::string file_path, bool* changed, tune::SaveCallback save)
    : world_(world),
      file_path_(std::move(file_path)),
      root_name_(DataRootName(file_path_)),
      changed_(changed),
      save_(std::move(save)),
      parser_(std::make_unique<flatbuffers::Parser>()) {}

std::unique_ptr<DataTunables> DataTunables::Create(DataComponentWorld& world, std::string file_path,
                                                   const std::string& schema_text, const std::string& schema_include,
                                                   const std::string& second_include, const std::string& json_text,
                                                   bool* changed, tune::SaveCallback save, std::string& error) {
  std::unique_ptr<DataTunables> tunables(new DataTunables(world, std::move(file_path), changed, std::move(save)));
  const char* include_paths[3] = {schema_include.c_str(), nullptr, nullptr};
  if (!second_include.empty()) include_paths[1] = second_include.c_str();
  if (!tunables->parser_->Parse(schema_text.c_str(), include_paths, nullptr) ||
      tunables->parser_->root_struct_def_ == nullptr) {
    error = "schema: " + tunables->parser_->error_;
    return nullptr;
  }
  if (!ParseJson(json_text, &error)) return nullptr;
  world.RegisterTypes();
  tunables->Sync(json_text);
  return tunables;
}

void DataTunables::Walk(const JsonNode& top, const Visitor& visitor) const {
  if (top.kind != JsonKind::Object) return;
  WalkObject(root_name_, *parser_->root_struct_def_, top, nullptr, visitor);
}

void DataTunables::WalkObject(const std::string& path, const flatbuffers::StructDef& table, const JsonNode& object,
                              const JsonNode* siblings, const Visitor& visitor) const {
  visitor(path, table, object, siblings);
  for (const flatbuffers::FieldDef* field : table.fields.vec) {
    if (field->deprecated) continue;
    const flatbuffers::Type& type = field->value.type;
    if (!IsTableOrStruct(type) && !IsVectorOfTablesOrStructs(type)) continue;
    const JsonNode* member = MemberOf(object, field->name);
    if (member == nullptr) continue;
    const std::string child_path = path + "." + field->name;
    if (IsTableOrStruct(type)) {
      if (member->kind == JsonKind::Object) WalkObject(child_path, *type.struct_def, *member, nullptr, visitor);
    } else if (member->kind == JsonKind::Array) {
      for (std::size_t i = 0; i < member->children.size(); ++i) {
        const JsonNode& element = member->children[i];
        if (element.kind != JsonKind::Object) continue;
        WalkObject(child_path + "." + ElementLabel(*type.struct_def, element, i), *type.struct_def, element, member,
                   visitor);
      }
    }
  }
}

const DataComponent* DataTunables::Expose(const std::string& path, const flatbuffers::StructDef& table,
                                          const JsonNode* siblings) {
  if (auto found = components_.find(path); found != components_.end()) return &found->second;
  RangeCallback range;
  if (siblings != nullptr) {
    range = [siblings](const flatbuffers::FieldDef& field) {
      std::vector<double> values;
      for (const JsonNode& element : siblings->children) {
        if (element.kind != JsonKind::Object) continue;
        if (std::optional<double> number = text::ReadFiniteDouble(ValueText(element, field))) values.push_back(*number);
      }
      return EstimateRange(field, values);
    };
  }
  std::vector<flatbuffers::FieldDef*> fields(table.fields.vec.begin(), table.fields.vec.end());
  DataComponent component = MakeDataComponent(world_, path, fields, {file_path_, save_}, changed_, range);
  if (component.component == 0) return nullptr;
  return &components_.emplace(path, std::move(component)).first->second;
}

void DataTunables::SetFrom(const DataComponent& component, const JsonNode& object) {
  std::vector<bool> converted;
  const std::vector<std::uint8_t> value = FileValue(component, object, &converted);
  for (std::size_t i = 0; i < component.members.size(); ++i) {
    const flatbuffers::FieldDef& field = *component.members[i].field;
    if (!converted[i] && !AbsentOptional(object, field))
      KEMLIN_LOG_WARNING("data tunables: {}: {} is not a {}", file_path_, field.name,
                         ScalarTypeName(field.value.type.base_type));
  }
  const void* current = world_.Value(component.component);
  if (current != nullptr && std::memcmp(current, value.data(), value.size()) == 0) return;
  world_.SetValue(component.component, value.data());
}

void DataTunables::Sync(std::string text) {
  text_ = std::move(text);
  const std::optional<JsonNode> top = ParseJson(text_);
  if (!top) return;
  Walk(*top, [this](const std::string& path, const flatbuffers::StructDef& table, const JsonNode& object,
                    const JsonNode* siblings) {
    if (const DataComponent* component = Expose(path, table, siblings)) SetFrom(*component, object);
  });
}

std::string DataTunables::Effective() const {
  const std::optional<JsonNode> top = ParseJson(text_);
  if (!top) return text_;
  std::vector<JsonEdit> edits;
  Walk(*top, [&](const std::string& path, const flatbuffers::StructDef&, const JsonNode& object, const JsonNode*) {
    const auto found = components_.find(path);
    if (found == components_.end()) return;
    const DataComponent& component = found->second;
    const auto* current = static_cast<const std::uint8_t*>(world_.Value(component.component));
    if (current == nullptr) return;
    std::vector<bool> converted;
    const std::vector<std::uint8_t> file_value = FileValue(component, object, &converted);
    MemberTexts texts(object);
    for (std::size_t i = 0; i < component.members.size(); ++i) {
      const DataMember& member = component.members[i];
      const flatbuffers::BaseType type = member.field->value.type.base_type;
      if (!converted[i] ||
          std::memcmp(file_value.data() + member.offset, current + member.offset, ScalarSize(type)) == 0)
        continue;
      texts.Set(member.field->name, FormatScalarText(type, current + member.offset), edits);
    }
    texts.InsertAdded(text_, edits);
  });
  return ApplyJsonEdits(text_, std::move(edits));
}

std::string DataTunables::Edit(const tune::MemberValues& values, std::string& error) const {
  std::string reader_error;
  const std::optional<JsonNode> top = ParseJson(text_, &reader_error);
  if (!top) {
    error = reader_error;
    return {};
  }
  std::string failure;
  // Counted once per request entry, so a member that appears in two objects of the file
  // (elements sharing a label) is not taken for a value the file lacks.
  std::set<std::size_t> applied;
  std::vector<JsonEdit> edits;
  Walk(*top, [&](const std::string& path, const flatbuffers::StructDef&, const JsonNode& object, const JsonNode*) {
    const auto found = components_.find(path);
    if (found == components_.end()) return;
    MemberTexts texts(object);
    for (const DataMember& member : found->second.members) {
      const std::string key = path + "." + member.field->name;
      const flatbuffers::BaseType type = member.field->value.type.base_type;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].first != key) continue;
        std::uint8_t scratch[8] = {};
        if (!ParseScalarText(type, values[i].second, scratch)) {
          failure = key + ": not a " + ScalarTypeName(type) + ": " + values[i].second;
          continue;
        }
        applied.insert(i);
        texts.Set(member.field->name, FormatScalarText(type, scratch), edits);
      }
    }
    texts.InsertAdded(text_, edits);
  });
  if (!failure.empty()) {
    error = failure;
    return {};
  }
  if (applied.size() != values.size()) {
    error = "a value is not in " + file_path_;
    return {};
  }
  return ApplyJsonEdits(text_, std::move(edits));
}

}  // namespace kemlin::datareload
