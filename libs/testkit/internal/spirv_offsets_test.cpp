#include "libs/testkit/api/spirv_offsets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace kemlin::testkit {
namespace {

// A module assembled word by word: only the instructions the reader looks at.
class Module {
 public:
  Module() : words_{0x07230203u, 0x00010600u, 0u, 16u, 0u} {}

  Module& Name(std::uint32_t id, std::string_view name) {
    std::vector<std::uint32_t> text((name.size() + 4) / 4, 0u);  // NUL-terminated, padded
    std::memcpy(text.data(), name.data(), name.size());
    Op(5, {id}, text);
    return *this;
  }
  Module& MemberDecorate(std::uint32_t id, std::uint32_t member, std::uint32_t decoration, std::uint32_t value) {
    Op(72, {id, member, decoration, value}, {});
    return *this;
  }
  Module& Raw(std::vector<std::uint32_t> words) {
    words_.insert(words_.end(), words.begin(), words.end());
    return *this;
  }
  std::vector<std::byte> Bytes() const {
    std::vector<std::byte> bytes(words_.size() * 4);
    std::memcpy(bytes.data(), words_.data(), bytes.size());
    return bytes;
  }

 private:
  void Op(std::uint32_t opcode, std::vector<std::uint32_t> operands, const std::vector<std::uint32_t>& tail) {
    operands.insert(operands.end(), tail.begin(), tail.end());
    words_.push_back(static_cast<std::uint32_t>(operands.size() + 1) << 16 | opcode);
    words_.insert(words_.end(), operands.begin(), operands.end());
  }
  std::vector<std::uint32_t> words_;
};

using Members = std::map<std::uint32_t, std::set<std::uint32_t>>;

TEST(SpirvMemberOffsetsTest, NamedStructsGetTheirMembersOffsets) {
  const auto bytes = Module()
                         .Name(1, "FrameConstants")  // fourteen characters and the NUL: four words
                         .Name(2, "Tile")            // exactly one word of text, then the NUL word
                         .MemberDecorate(1, 0, 35, 0)
                         .MemberDecorate(1, 1, 35, 64)
                         .MemberDecorate(1, 1, 7, 16)  // MatrixStride: not an offset
                         .MemberDecorate(2, 3, 35, 12)
                         .MemberDecorate(9, 0, 35, 4)  // no name: left out
                         .Bytes();
  const SpirvMemberOffsets offsets = ReadSpirvMemberOffsets(bytes);
  EXPECT_EQ(offsets.size(), 2u);
  EXPECT_EQ(offsets.at("FrameConstants"), (Members{{0, {0}}, {1, {64}}}));
  EXPECT_EQ(offsets.at("Tile"), (Members{{3, {12}}}));
}

TEST(SpirvMemberOffsetsTest, TypesOfOneNamePoolTheirOffsets) {
  // Two blocks declaring one record: a disagreement shows as a member with two offsets.
  const auto bytes = Module()
                         .Name(4, "Rec")
                         .Name(5, "Rec")
                         .MemberDecorate(4, 0, 35, 0)
                         .MemberDecorate(5, 0, 35, 0)
                         .MemberDecorate(4, 1, 35, 16)
                         .MemberDecorate(5, 1, 35, 8)
                         .Bytes();
  EXPECT_EQ(ReadSpirvMemberOffsets(bytes).at("Rec"), (Members{{0, {0}}, {1, {8, 16}}}));
  // Flattened in member order, both offsets of the disputed member show, so a list of the
  // C++ offsets cannot match it.
  EXPECT_EQ(ReadSpirvOffsetLists(bytes).at("Rec"), (std::vector<std::uint32_t>{0, 8, 16}));
  EXPECT_NE(ReadSpirvOffsetLists(bytes).at("Rec"), OffsetList({0, 16}));
}

TEST(SpirvMemberOffsetsTest, BadInputStopsTheReadWithoutOverrunning) {
  // Each tail follows a good name and offset; an instruction after it counts only when the
  // read can go on.
  struct Case {
    const char* what;
    std::vector<std::uint32_t> tail;
    SpirvMemberOffsets expected;
  };
  const Case cases[] = {
      {"a zero word count", {0u << 16 | 72u, 1u, 0u, 35u, 99u}, {{"A", {{0, {8}}}}}},
      {"a count past the end", {(64u << 16) | 72u, 1u, 0u, 35u, 99u}, {{"A", {{0, {8}}}}}},
      // Whole, so the read goes on past it; the name ends with its instruction.
      {"a name without its NUL", {(3u << 16) | 5u, 7u, 0x41414141u}, {{"A", {{0, {8}}}}, {"AAAA", {{0, {4}}}}}},
  };
  for (const Case& c : cases) {
    const auto bytes = Module().Name(1, "A").MemberDecorate(1, 0, 35, 8).Raw(c.tail).MemberDecorate(7, 0, 35, 4).Bytes();
    EXPECT_EQ(ReadSpirvMemberOffsets(bytes), c.expected) << c.what;
  }
  EXPECT_TRUE(ReadSpirvMemberOffsets({}).empty());
  const std::byte odd[7] = {};
  EXPECT_TRUE(ReadSpirvMemberOffsets(odd).empty());
}

}  // namespace
}  // namespace kemlin::testkit
