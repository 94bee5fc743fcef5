#pragma once

// Rebuilds a built-in default buffer through its binary schema so that every
// non-optional scalar field of every table is present (absent ones take their schema
// default), which lets tuned values be written straight into the buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace flatbuffers {
class FlatBufferBuilder;
class Table;
}  // namespace flatbuffers

namespace reflection {
struct Schema;
struct Object;
}  // namespace reflection

namespace kemlin::datareload {

// Empty when the schema is not a valid binary schema, the buffer is too short, or the
// data holds something the copy refuses (vectors of unions).
std::vector<std::uint8_t> CopyWithDefaults(std::span<const std::byte> schema,
                                           std::span<const std::byte> buffer);

// Copies one table; clears ok when it meets something it refuses and goes on.
std::uint32_t CopyTableWithDefaults(flatbuffers::FlatBufferBuilder& builder,
                                    const reflection::Schema& schema,
                                    const reflection::Object& object,
                                    const flatbuffers::Table& table, bool& ok);

}  // namespace kemlin::datareload
