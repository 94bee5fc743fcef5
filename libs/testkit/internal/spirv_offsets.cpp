#include "libs/testkit/api/spirv_offsets.h"

#include <array>
#include <cstring>
#include <vector>

namespace kemlin::testkit {
namespace {

constexpr std::size_t kHeaderWords = 5;
constexpr std::uint32_t kOpName = 5;
constexpr std::uint32_t kOpMemberDecorate = 72;
constexpr std::uint32_t kDecorationOffset = 35;

}  // namespace

SpirvMemberOffsets ReadSpirvMemberOffsets(std::span<const std::byte> code) {
  std::vector<std::uint32_t> words(code.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), code.data(), words.size() * 4);
  std::map<std::uint32_t, std::string> names;
  std::vector<std::array<std::uint32_t, 3>> offsets;  // struct id, member, offset
  for (std::size_t at = kHeaderWords; at < words.size();) {
    const std::uint32_t count = words[at] >> 16;
    const std::uint32_t opcode = words[at] & 0xFFFFu;
    if (count == 0 || count > words.size() - at) break;
    if (opcode == kOpName && count >= 3) {
      // The literal string is NUL-terminated within the instruction; stop at its end even
      // when the terminator is missing.
      const char* text = reinterpret_cast<const char*>(&words[at + 2]);
      const std::size_t limit = (count - 2) * 4;
      names[words[at + 1]] = std::string(text, strnlen(text, limit));
    } else if (opcode == kOpMemberDecorate && count >= 5 && words[at + 3] == kDecorationOffset) {
      offsets.push_back({words[at + 1], words[at + 2], words[at + 4]});
    }
    at += count;
  }
  SpirvMemberOffsets result;
  for (const auto& [id, member, offset] : offsets) {
    const auto name = names.find(id);
    if (name != names.end()) result[name->second][member].insert(offset);
  }
  return result;
}

std::map<std::string, std::vector<std::uint32_t>> ReadSpirvOffsetLists(std::span<const std::byte> code) {
  std::map<std::string, std::vector<std::uint32_t>> result;
  for (const auto& [name, members] : ReadSpirvMemberOffsets(code)) {
    for (const auto& [member, offsets] : members) result[name].insert(result[name].end(), offsets.begin(), offsets.end());
  }
  return result;
}

std::vector<std::uint32_t> OffsetList(std::initializer_list<std::size_t> offsets) {
  std::vector<std::uint32_t> list;
  for (std::size_t offset : offsets) list.push_back(static_cast<std::uint32_t>(offset));
  return list;
}

}  // namespace kemlin::testkit
