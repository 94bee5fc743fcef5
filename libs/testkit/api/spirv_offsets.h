#pragma once

// The member offsets a SPIR-V module gives its structs, for tests that hold a shader's
// block layout to the C++ record the CPU fills.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>
#include <initializer_list>

namespace kemlin::testkit {

// Struct name (OpName) -> member index -> every offset an OpMemberDecorate Offset gives it.
// Several struct types of one name (a record declared by more than one block) pool their
// offsets, so a test sees any disagreement as a member with two offsets. Structs without a
// name are left out; a truncated or malformed module is read up to its first bad
// instruction.
using SpirvMemberOffsets = std::map<std::string, std::map<std::uint32_t, std::set<std::uint32_t>>>;

SpirvMemberOffsets ReadSpirvMemberOffsets(std::span<const std::byte> code);

// The same read flattened: struct name -> the offsets of its members in member order (a
// member that two declarations place differently shows both), to compare with
// `OffsetList` of the C++ record's offsetof values.
std::map<std::string, std::vector<std::uint32_t>> ReadSpirvOffsetLists(std::span<const std::byte> code);
std::vector<std::uint32_t> OffsetList(std::initializer_list<std::size_t> offsets);

}  // namespace kemlin::testkit
