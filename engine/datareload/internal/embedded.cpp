#include "engine/datareload/internal/embedded.h"

#include "engine/datareload/internal/copy_defaults.h"
#include "engine/datareload/internal/scalar_text.h"

#include <flatbuffers/flatbuffers.h>

#include <cmath>
#include <cstring>

namespace kemlin::datareload {
namespace {

const flatbuffers::Table& AsTable(const std::uint8_t* data) { return *reinterpret_cast<const flatbuffers::Table*>(data); }

bool IsIntegerType(flatbuffers::BaseType type) {
  return type >= flatbuffers::BASE_TYPE_UTYPE && type <= flatbuffers::BASE_TYPE_ULONG;
}

}  // namespace

EmbeddedTunables::EmbeddedTunables(DataComponentWorld& world, std::string json_path, bool* changed)
    : world_(world), json_path_(std::move(json_path)), changed_(changed), parser_(std::make_unique<flatbuffers::Parser>()) {}

std::unique_ptr<EmbeddedTunables> EmbeddedTunables::Create(DataComponentWorld& world, const std::string& json_path,
                                                           std::span<const std::byte> schema,
                                                           std::span<const std::byte> default_buffer, bool* changed,
                                                           std::string& error) {
  std::unique_ptr<EmbeddedTunables> tunables(new EmbeddedTunables(world, json_path, changed));
  const auto* schema_data = reinterpret_cast<const std::uint8_t*>(schema.data());
  if (!tunables->parser_->Deserialize(schema_data, schema.size()) || tunables->parser_->root_struct_def_ == nullptr) {
    error = "not a binary schema";
    return nullptr;
  }
  if (default_buffer.size() <= 3) {
    error = "no data";
    return nullptr;
  }
  tunables->buffer_ = CopyWithDefaults(schema, default_buffer);
  if (tunables->buffer_.empty()) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(default_buffer.data());
    tunables->buffer_.assign(begin, begin + default_buffer.size());
  }
  world.RegisterTypes();
  const std::uint8_t* root = tunables->buffer_.data() + flatbuffers::ReadScalar<flatbuffers::uoffset_t>(tunables->buffer_.data());
  tunables->Visit(DataRootName(json_path), *tunables->parser_->root_struct_def_, root, true, nullptr);
  return tunables;
}

const std::uint8_t* EmbeddedTunables::FieldAddress(const flatbuffers::FieldDef& field, const std::uint8_t* data,
                                                   bool table) const {
  if (data == nullptr) return nullptr;
  if (!table) return data + field.value.offset;
  const auto slot = static_cast<flatbuffers::voffset_t>(field.value.offset);
  if (AsTable(data).GetOptionalFieldOffset(slot) == 0) return nullptr;
  return AsTable(data).GetAddressOf(slot);
}

void EmbeddedTunables::Visit(const std::string& path, const flatbuffers::StructDef& definition,
                             const std::uint8_t* data, bool table, const Items* items) {
  auto node = nodes_.find(path);
  if (node == nodes_.end()) {
    RangeCallback range;
    if (items != nullptr) {
      range = [this, items = *items](const flatbuffers::FieldDef& field) {
        std::vector<double> values;
        for (const std::uint8_t* element : items.elements) {
          const std::uint8_t* at = FieldAddress(field, element, items.tables);
          if (at == nullptr) continue;
          if (std::optional<double> number = ScalarToDouble(field.value.type.base_type, at)) values.push_back(*number);
        }
        return EstimateRange(field, values);
      };
    }
    std::vector<flatbuffers::FieldDef*> fields(definition.fields.vec.begin(), definition.fields.vec.end());
    DataComponent made = MakeDataComponent(world_, path, fields, {json_path_, {}}, changed_, range);
    if (made.component != 0) {
      std::vector<std::uint8_t> value(static_cast<std::size_t>(made.size), 0);
      for (const DataMember& member : made.members) {
        const flatbuffers::BaseType type = member.field->value.type.base_type;
        if (const std::uint8_t* at = FieldAddress(*member.field, data, table)) {
          std::memcpy(value.data() + member.offset, at, ScalarSize(type));
        } else {
          ParseScalarText(type, member.field->value.constant, value.data() + member.offset);
        }
      }
      world_.SetValue(made.component, value.data());
      node = nodes_.emplace(path, Node{made.component, made.size, std::move(made.members), {}}).first;
    }
  }
  if (node != nodes_.end()) {
    std::vector<std::int64_t> positions;
    for (const DataMember& member : node->second.members) {
      const std::uint8_t* at = FieldAddress(*member.field, data, table);
      positions.push_back(at != nullptr ? static_cast<std::int64_t>(at - buffer_.data()) : -1);
    }
    node->second.instances.push_back(std::move(positions));
  }

  for (const flatbuffers::FieldDef* field : definition.fields.vec) {
    const flatbuffers::Type& type = field->value.type;
    if (field->deprecated || type.struct_def == nullptr) continue;
    const std::string child = path + "." + field->name;
    const flatbuffers::StructDef& child_definition = *type.struct_def;
    if (type.base_type == flatbuffers::BASE_TYPE_VECTOR && type.element == flatbuffers::BASE_TYPE_STRUCT) {
      if (!table || data == nullptr) continue;
      const auto slot = static_cast<flatbuffers::voffset_t>(field->value.offset);
      const auto* vector = AsTable(data).GetPointer<const flatbuffers::VectorOfAny*>(slot);
      if (vector == nullptr) continue;
      Items elements;
      elements.tables = !child_definition.fixed;
      for (flatbuffers::uoffset_t i = 0; i < vector->size(); ++i) {
        if (elements.tables) {
          const auto* offsets = reinterpret_cast<const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::Table>>*>(vector);
          elements.elements.push_back(reinterpret_cast<const std::uint8_t*>(offsets->Get(i)));
        } else {
          elements.elements.push_back(vector->Data() + i * child_definition.bytesize);
        }
      }
      for (std::size_t i = 0; i < elements.elements.size(); ++i) {
        const std::uint8_t* element = elements.elements[i];
        std::string label;
        if (elements.tables) {
          for (const flatbuffers::FieldDef* candidate : child_definition.fields.vec) {
            if (candidate->value.type.base_type != flatbuffers::BASE_TYPE_STRING) continue;
            if (!candidate->key && candidate->name != "name") continue;
            const auto* text = AsTable(element).GetPointer<const flatbuffers::String*>(
                static_cast<flatbuffers::voffset_t>(candidate->value.offset));
            if (text != nullptr && text->size() > 0) label = text->str();
            break;
          }
        }
        if (label.empty() && !child_definition.fields.vec.empty()) {
          const flatbuffers::FieldDef& first = *child_definition.fields.vec.front();
          const flatbuffers::EnumDef* enumeration = first.value.type.enum_def;
          if (enumeration != nullptr && IsIntegerType(first.value.type.base_type)) {
            std::optional<double> number;
            if (const std::uint8_t* at = FieldAddress(first, element, elements.tables)) {
              number = ScalarToDouble(first.value.type.base_type, at);
            } else {
              number = text::ReadFiniteDouble(first.value.constant);
            }
            if (number && std::abs(*number) < 9.2e18) {
              const auto wanted = static_cast<std::int64_t>(std::trunc(*number));
              for (const flatbuffers::EnumVal* value : enumeration->Vals()) {
                if (value->GetAsInt64() == wanted) {
                  label = value->name;
                  break;
                }
              }
            }
          }
        }
        if (label.empty()) label = std::to_string(i);
        Visit(child + "." + label, child_definition, element, elements.tables, &elements);
      }
    } else if (type.base_type == flatbuffers::BASE_TYPE_STRUCT) {
      if (child_definition.fixed) {
        // Structs lie inline, in a table as in an enclosing struct.
        const std::uint8_t* at = FieldAddress(*field, data, table);
        if (at != nullptr) Visit(child, child_definition, at, false, nullptr);
      } else if (table && data != nullptr) {
        const auto* sub = AsTable(data).GetPointer<const std::uint8_t*>(static_cast<flatbuffers::voffset_t>(field->value.offset));
        if (sub != nullptr) Visit(child, child_definition, sub, true, nullptr);
      }
    }
  }
}

std::vector<std::uint8_t> EmbeddedTunables::Collect() const {
  std::vector<std::uint8_t> copy = buffer_;
  for (const auto& [path, node] : nodes_) {
    const auto* value = static_cast<const std::uint8_t*>(world_.Value(node.component));
    if (value == nullptr) continue;
    for (const std::vector<std::int64_t>& positions : node.instances) {
      for (std::size_t i = 0; i < node.members.size(); ++i) {
        if (positions[i] < 0) continue;
        const DataMember& member = node.members[i];
        std::memcpy(copy.data() + positions[i], value + member.offset, ScalarSize(member.field->value.type.base_type));
      }
    }
  }
  if (copy == buffer_) return {};
  return copy;
}

}  // namespace kemlin::datareload
