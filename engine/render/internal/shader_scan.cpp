#include "engine/render/internal/shader_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kemlin::render {
namespace {

constexpr std::uint32_t kMagic = 0x07230203;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kMaxMatches = 4;

enum Opcode : std::uint32_t {
  kOpName = 5,
  kOpMemberName = 6,
  kOpTypeArray = 28,
  kOpTypeRuntimeArray = 29,
  kOpTypeStruct = 30,
  kOpTypePointer = 32,
  kOpConstant = 43,
  kOpFunctionParameter = 55,
  kOpVariable = 59,
  kOpLoad = 61,
  kOpAccessChain = 65,
  kOpInBoundsAccessChain = 66,
  kOpPtrAccessChain = 67,
  kOpInBoundsPtrAccessChain = 70,
  kOpCopyObject = 83,
  kOpSelect = 169,
  kOpPhi = 245,
};

struct Match {
  std::uint32_t id = 0;
  std::size_t first_member = 0;
  std::uint32_t member_count = 0;
  std::uint64_t mask = 0;
};

struct IdInfo {
  std::uint32_t element = kNone;
  std::uint32_t pointee = kNone;
  std::uint32_t constant = kNone;
  std::uint32_t type = kNone;
};

// The zero-terminated string starting at word `at` of an instruction ending before `end`.
std::string_view LiteralString(const std::uint32_t* words, std::size_t at, std::size_t end) {
  const char* text = reinterpret_cast<const char*>(words + at);
  const std::size_t room = (end - at) * 4;
  const void* zero = std::memchr(text, 0, room);
  return {text, zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : room};
}

std::uint64_t AllMembers(std::uint32_t count) {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Visits every instruction from word 5: (opcode, word count, position).
template <class F>
void Walk(const std::uint32_t* words, std::size_t count, F f) {
  std::size_t at = 5;
  while (at < count) {
    const std::uint32_t length = words[at] >> 16;
    if (length == 0 || length > count - at) return;
    f(words[at] & 0xFFFFu, length, at);
    at += length;
  }
}

}  // namespace

void ScanStructMemberReads(std::span<const std::byte> spirv, std::string_view struct_name,
                           const std::function<void(std::string_view)>& member) {
  if (spirv.size() % 4 != 0 || spirv.size() < 20) return;
  if (struct_name.empty() || struct_name.size() > spirv.size()) return;
  const std::string_view bytes(reinterpret_cast<const char*>(spirv.data()), spirv.size());
  if (bytes.find(struct_name) == std::string_view::npos) return;
  // The module's bytes may sit at any address: read the words from an aligned copy only
  // when they are not aligned already.
  std::vector<std::uint32_t> copy;
  const std::uint32_t* words = reinterpret_cast<const std::uint32_t*>(spirv.data());
  if (reinterpret_cast<std::uintptr_t>(spirv.data()) % alignof(std::uint32_t) != 0) {
    copy.resize(spirv.size() / 4);
    std::memcpy(copy.data(), spirv.data(), spirv.size());
    words = copy.data();
  }
  const std::size_t count = spirv.size() / 4;
  if (words[0] != kMagic) return;
  const std::uint32_t bound = words[3];
  if (bound == 0 || bound > spirv.size() / 4 * 4) return;

  std::array<Match, kMaxMatches> matches{};
  std::size_t match_count = 0;
  auto find_match = [&](std::uint32_t id) -> Match* {
    for (std::size_t i = 0; i < match_count; ++i) {
      if (matches[i].id == id) return &matches[i];
    }
    return nullptr;
  };

  Walk(words, count, [&](std::uint32_t op, std::uint32_t length, std::size_t at) {
    if (op == kOpName && length >= 3 && match_count < kMaxMatches) {
      const std::string_view name = LiteralString(words, at + 2, at + length);
      if (name.size() >= struct_name.size() && name.substr(0, struct_name.size()) == struct_name) {
        matches[match_count++].id = words[at + 1];
      }
    } else if (op == kOpTypeStruct && length >= 2 && match_count > 0) {
      if (Match* m = find_match(words[at + 1])) {
        m->first_member = at + 2;
        m->member_count = length - 2;
      }
    }
  });
  if (match_count == 0) return;

  std::vector<IdInfo> ids(bound);
  Walk(words, count, [&](std::uint32_t op, std::uint32_t length, std::size_t at) {
    switch (op) {
      case kOpTypeArray:
      case kOpTypeRuntimeArray:
        if (length >= 3 && words[at + 1] < bound) ids[words[at + 1]].element = words[at + 2];
        break;
      case kOpTypePointer:
        if (length >= 4 && words[at + 1] < bound) ids[words[at + 1]].pointee = words[at + 3];
        break;
      case kOpConstant:
        if (length == 4 && words[at + 2] < bound) ids[words[at + 2]].constant = words[at + 3];
        break;
      case kOpFunctionParameter:
      case kOpVariable:
      case kOpLoad:
      case kOpAccessChain:
      case kOpInBoundsAccessChain:
      case kOpPtrAccessChain:
      case kOpInBoundsPtrAccessChain:
      case kOpCopyObject:
      case kOpSelect:
      case kOpPhi:
        if (length >= 3 && words[at + 2] < bound) ids[words[at + 2]].type = words[at + 1];
        break;
      default: break;
    }
  });

  auto walk_chain = [&](std::uint32_t base, std::size_t index, std::size_t end) {
    if (base >= bound) return;
    const std::uint32_t pointer_type = ids[base].type;
    if (pointer_type >= bound) return;
    std::uint32_t type = ids[pointer_type].pointee;
    if (type == kNone) return;
    if (index >= end) return;
    while (type < bound && ids[type].element != kNone) {
      type = ids[type].element;
      if (++index >= end) return;
    }
    Match* m = find_match(type);
    if (m == nullptr) return;
    const std::uint32_t index_id = words[index];
    if (index_id < bound && ids[index_id].constant != kNone && ids[index_id].constant <= 63 &&
        ids[index_id].constant < m->member_count) {
      m->mask |= std::uint64_t{1} << ids[index_id].constant;
    } else {
      m->mask |= AllMembers(m->member_count);
    }
  };

  Walk(words, count, [&](std::uint32_t op, std::uint32_t length, std::size_t at) {
    switch (op) {
      case kOpLoad:
        if (length >= 4) {
          if (Match* m = find_match(words[at + 1])) m->mask |= AllMembers(m->member_count);
        }
        break;
      case kOpAccessChain:
      case kOpInBoundsAccessChain:
        if (length >= 4) walk_chain(words[at + 3], at + 4, at + length);
        break;
      case kOpPtrAccessChain:
      case kOpInBoundsPtrAccessChain:
        if (length >= 5) walk_chain(words[at + 3], at + 5, at + length);
        break;
      default: break;
    }
  });

  Walk(words, count, [&](std::uint32_t op, std::uint32_t length, std::size_t at) {
    if (op != kOpMemberName || length < 4) return;
    const Match* m = find_match(words[at + 1]);
    const std::uint32_t number = words[at + 2];
    if (m == nullptr || number >= 64 || (m->mask >> number & 1u) == 0) return;
    member(LiteralString(words, at + 3, at + length));
  });
}

}  // namespace kemlin::render
