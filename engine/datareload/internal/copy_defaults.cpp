#include "engine/datareload/internal/copy_defaults.h"

#include <flatbuffers/flatbuffers.h>
#include <flatbuffers/reflection.h>

#include <cstring>
#include <string>

namespace kemlin::datareload {
namespace {

std::size_t BaseTypeSize(reflection::BaseType type) {
  switch (type) {
    case reflection::UType:
    case reflection::Bool:
    case reflection::Byte:
    case reflection::UByte: return 1;
    case reflection::Short:
    case reflection::UShort: return 2;
    case reflection::Int:
    case reflection::UInt:
    case reflection::Float:
    case reflection::String:
    case reflection::Vector:
    case reflection::Obj:
    case reflection::Union: return 4;
    case reflection::Long:
    case reflection::ULong:
    case reflection::Double: return 8;
    default: return 0;
  }
}

bool Present(const flatbuffers::Table& table, const reflection::Field& field) {
  return table.GetOptionalFieldOffset(field.offset()) != 0;
}

const reflection::Object* UnionMember(const reflection::Schema& schema, const reflection::Object& object,
                                      const reflection::Field& field, const flatbuffers::Table& table) {
  const auto* enums = schema.enums();
  const auto index = field.type()->index();
  if (enums == nullptr || index < 0 || static_cast<flatbuffers::uoffset_t>(index) >= enums->size()) return nullptr;
  const reflection::Enum* union_enum = enums->Get(static_cast<flatbuffers::uoffset_t>(index));
  const std::string type_name = field.name()->str() + "_type";
  const reflection::Field* type_field = object.fields()->LookupByKey(type_name.c_str());
  if (type_field == nullptr) return nullptr;
  const auto fallback = static_cast<std::uint8_t>(type_field->default_integer() & 0xFF);
  const std::uint8_t type_value = table.GetField<std::uint8_t>(type_field->offset(), fallback);
  const reflection::EnumVal* value = union_enum->values()->LookupByKey(type_value);
  if (value == nullptr || value->union_type() == nullptr) return nullptr;
  const auto object_index = value->union_type()->index();
  if (object_index < 0 || static_cast<flatbuffers::uoffset_t>(object_index) >= schema.objects()->size())
    return nullptr;
  return schema.objects()->Get(static_cast<flatbuffers::uoffset_t>(object_index));
}

std::uint32_t CopyRawVector(flatbuffers::FlatBufferBuilder& builder, const flatbuffers::VectorOfAny& vector,
                            std::size_t element_size, std::size_t alignment) {
  const std::size_t count = vector.size();
  builder.ForceVectorAlignment(count, element_size, alignment);
  builder.StartVector(count, element_size);
  builder.PushBytes(vector.Data(), count * element_size);
  return builder.EndVector(count);
}

}  // namespace

std::uint32_t CopyTableWithDefaults(flatbuffers::FlatBufferBuilder& builder,
                                    const reflection::Schema& schema,
                                    const reflection::Object& object,
                                    const flatbuffers::Table& table, bool& ok) {
  const auto& fields = *object.fields();
  const auto& objects = *schema.objects();
  std::vector<std::uint32_t> offsets;

  // Strings, vectors and sub-tables must be finished before the table starts.
  for (const reflection::Field* field : fields) {
    if (!Present(table, *field)) continue;
    const reflection::Type& type = *field->type();
    std::uint32_t offset = 0;
    switch (type.base_type()) {
      case reflection::String: {
        const auto* text = table.GetPointer<const flatbuffers::String*>(field->offset());
        offset = builder.CreateString(text->c_str(), text->size()).o;
        break;
      }
      case reflection::Obj: {
        const reflection::Object* child = objects.Get(static_cast<flatbuffers::uoffset_t>(type.index()));
        if (!child->is_struct()) {
          const auto* sub = table.GetPointer<const flatbuffers::Table*>(field->offset());
          offset = CopyTableWithDefaults(builder, schema, *child, *sub, ok);
        }
        break;
      }
      case reflection::Union: {
        const reflection::Object* member = UnionMember(schema, object, *field, table);
        if (member == nullptr) {
          ok = false;  // a type value that names no member: the data does not match its schema
          break;
        }
        const auto* sub = table.GetPointer<const flatbuffers::Table*>(field->offset());
        offset = CopyTableWithDefaults(builder, schema, *member, *sub, ok);
        break;
      }
      case reflection::Vector: {
        const auto* vector = table.GetPointer<const flatbuffers::VectorOfAny*>(field->offset());
        switch (type.element()) {
          case reflection::String: {
            const auto* strings = reinterpret_cast<const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>*>(vector);
            std::vector<flatbuffers::Offset<flatbuffers::String>> copies;
            copies.reserve(strings->size());
            for (const flatbuffers::String* text : *strings)
              copies.push_back(builder.CreateString(text->c_str(), text->size()));
            offset = builder.CreateVector(copies).o;
            break;
          }
          case reflection::Union:
            ok = false;
            break;
          case reflection::Obj: {
            const reflection::Object* element = objects.Get(static_cast<flatbuffers::uoffset_t>(type.index()));
            if (element->is_struct()) {
              offset = CopyRawVector(builder, *vector, static_cast<std::size_t>(element->bytesize()),
                                     static_cast<std::size_t>(element->minalign()));
            } else {
              const auto* tables = reinterpret_cast<const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::Table>>*>(vector);
              std::vector<flatbuffers::Offset<flatbuffers::Table>> copies;
              copies.reserve(tables->size());
              for (const flatbuffers::Table* sub : *tables)
                copies.emplace_back(CopyTableWithDefaults(builder, schema, *element, *sub, ok));
              offset = builder.CreateVector(copies).o;
            }
            break;
          }
          default: {
            const std::size_t size = BaseTypeSize(type.element());
            if (size == 0) {
              ok = false;  // no element type: nothing sound to copy
              break;
            }
            offset = CopyRawVector(builder, *vector, size, size);
            break;
          }
        }
        break;
      }
      default:
        break;
    }
    if (offset != 0) offsets.push_back(offset);
  }
  if (!ok) return 0;

  std::size_t next = 0;
  const flatbuffers::uoffset_t start = builder.StartTable();
  for (const reflection::Field* field : fields) {
    const reflection::Type& type = *field->type();
    const bool present = Present(table, *field);
    const flatbuffers::voffset_t slot = field->offset();
    switch (type.base_type()) {
      case reflection::String:
      case reflection::Vector:
      case reflection::Union:
        if (present && next < offsets.size()) builder.AddOffset(slot, flatbuffers::Offset<void>(offsets[next++]));
        break;
      case reflection::Obj: {
        const reflection::Object* child = objects.Get(static_cast<flatbuffers::uoffset_t>(type.index()));
        if (!present) break;
        if (child->is_struct()) {
          builder.Align(static_cast<std::size_t>(child->minalign()));
          builder.PushBytes(table.GetStruct<const std::uint8_t*>(slot),
                            static_cast<std::size_t>(child->bytesize()));
          builder.AddStructOffset(slot, builder.GetSize());
        } else if (next < offsets.size()) {
          builder.AddOffset(slot, flatbuffers::Offset<void>(offsets[next++]));
        }
        break;
      }
      default: {
        const std::size_t size = BaseTypeSize(type.base_type());
        if (size == 0) break;
        if (present) {
          builder.Align(size);
          builder.PushBytes(table.GetAddressOf(slot), size);
          builder.AddStructOffset(slot, builder.GetSize());
        } else if (!field->optional()) {
          std::uint8_t bytes[8] = {};
          if (type.base_type() == reflection::Double) {
            const double value = field->default_real();
            std::memcpy(bytes, &value, 8);
          } else if (type.base_type() == reflection::Float) {
            const float value = static_cast<float>(field->default_real());
            std::memcpy(bytes, &value, 4);
          } else {
            const auto value = static_cast<std::uint64_t>(field->default_integer());
            for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
          }
          builder.Align(size);
          builder.PushBytes(bytes, size);
          builder.AddStructOffset(slot, builder.GetSize());
        }
        break;
      }
    }
  }
  return builder.EndTable(start);
}

std::vector<std::uint8_t> CopyWithDefaults(std::span<const std::byte> schema_bytes,
                                           std::span<const std::byte> buffer) {
  if (schema_bytes.size() < 12 || std::memcmp(schema_bytes.data() + 4, "BFBS", 4) != 0) return {};
  std::uint32_t root_offset = 0;
  std::memcpy(&root_offset, schema_bytes.data(), 4);
  const auto signed_root = static_cast<std::int32_t>(root_offset);
  if (signed_root < 1 || static_cast<std::size_t>(signed_root) > schema_bytes.size() - 1) return {};
  const auto* schema_data = reinterpret_cast<const std::uint8_t*>(schema_bytes.data());
  flatbuffers::Verifier verifier(schema_data, schema_bytes.size());
  if (!reflection::VerifySchemaBuffer(verifier)) return {};
  const reflection::Schema* schema = reflection::GetSchema(schema_data);
  if (buffer.size() <= 3 || schema->root_table() == nullptr) return {};

  flatbuffers::FlatBufferBuilder builder(buffer.size() * 2, nullptr, false, 8);
  bool ok = true;
  const auto* root = flatbuffers::GetRoot<flatbuffers::Table>(buffer.data());
  const std::uint32_t copied = CopyTableWithDefaults(builder, *schema, *schema->root_table(), *root, ok);
  if (!ok) return {};
  const flatbuffers::String* ident = schema->file_ident();
  const bool with_ident = ident != nullptr && ident->size() == 4;
  builder.Finish(flatbuffers::Offset<flatbuffers::Table>(copied), with_ident ? ident->c_str() : nullptr);
  const std::uint8_t* data = builder.GetBufferPointer();
  return std::vector<std::uint8_t>(data, data + builder.GetSize());
}

}  // namespace kemlin::datareload
