#include "engine/render/internal/shader_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/internal/testdata/shader_list.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::render {
namespace {

std::vector<std::string> Scan(std::span<const std::byte> spirv, std::string_view name = "FrameLighting") {
  std::vector<std::string> members;
  ScanStructMemberReads(spirv, name, [&](std::string_view m) { members.emplace_back(m); });
  return members;
}

using Names = std::vector<std::string>;

TEST(ScanStructMemberReads, ReportsWhatGlslcOutputReads) {
  EXPECT_EQ(Scan(scan_testdata::scan_reads().spirv), (Names{"a", "c"}));
  EXPECT_EQ(Scan(scan_testdata::scan_whole().spirv), (Names{"sun", "sky", "exposure"}));
  EXPECT_EQ(Scan(scan_testdata::scan_array().spirv), (Names{"radius"}));
  // Another name: nothing; and two scans one after the other report independently.
  EXPECT_EQ(Scan(scan_testdata::scan_reads().spirv, "SkyLighting"), Names{});
  EXPECT_EQ(Scan(scan_testdata::scan_reads().spirv), (Names{"a", "c"}));
}

// The member chains spirv-dis prints for the block are exactly the members the scan
// reports.
TEST(ScanStructMemberReads, AgreesWithTheDisassembly) {
  testkit::TempFolder folder;
  const auto blob = scan_testdata::scan_reads().spirv;
  const std::string path =
      folder.Write("scan_reads.spv", std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
  const std::string command = std::string(KEMLIN_SPIRV_DIS) + " " + testkit::ShellQuote(path);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe.get())) text.append(chunk, n);
  // Members a and c (numbers 0 and 2) are reached through the block; b (1) never is.
  EXPECT_NE(text.find("OpAccessChain %_ptr_Uniform_v4float %lighting %int_0"), std::string::npos) << text;
  EXPECT_NE(text.find("OpAccessChain %_ptr_Uniform_v4float %lighting %int_2"), std::string::npos);
  EXPECT_EQ(text.find("%lighting %int_1"), std::string::npos);
  EXPECT_EQ(Scan(blob), (Names{"a", "c"}));
}

// A small module written word by word, for what glslc never emits.
class Module {
 public:
  Module() { words_ = {0x07230203, 0x00010600, 0, 0, 0}; }
  std::uint32_t Id() { return next_++; }
  void Op(std::uint32_t op, std::vector<std::uint32_t> operands) {
    words_.push_back(static_cast<std::uint32_t>(operands.size() + 1) << 16 | op);
    words_.insert(words_.end(), operands.begin(), operands.end());
  }
  void Named(std::uint32_t op, std::vector<std::uint32_t> operands, const std::string& text) {
    std::vector<std::uint32_t> packed((text.size() + 4) / 4, 0);
    std::memcpy(packed.data(), text.data(), text.size());
    operands.insert(operands.end(), packed.begin(), packed.end());
    Op(op, operands);
  }
  std::vector<std::byte> Bytes() {
    words_[3] = next_;
    std::vector<std::byte> bytes(words_.size() * 4);
    std::memcpy(bytes.data(), words_.data(), bytes.size());
    return bytes;
  }

 private:
  std::vector<std::uint32_t> words_;
  std::uint32_t next_ = 1;
};

// A FrameLighting struct of `members` floats, a pointer to it and a variable; the caller
// adds the reads.
struct Lighting {
  std::uint32_t uint_type, struct_type, pointer, variable, float_pointer;
};
Lighting Declare(Module& m, std::uint32_t members, const std::string& name = "FrameLighting") {
  Lighting l{};
  const std::uint32_t float_type = m.Id();
  l.uint_type = m.Id();
  l.struct_type = m.Id();
  l.pointer = m.Id();
  l.variable = m.Id();
  l.float_pointer = m.Id();
  m.Named(5, {l.struct_type}, name);
  for (std::uint32_t i = 0; i < members; ++i) m.Named(6, {l.struct_type, i}, "m" + std::to_string(i));
  m.Op(22, {float_type, 32});
  m.Op(21, {l.uint_type, 32, 0});
  std::vector<std::uint32_t> st = {l.struct_type};
  for (std::uint32_t i = 0; i < members; ++i) st.push_back(float_type);
  m.Op(30, st);
  m.Op(32, {l.pointer, 2, l.struct_type});
  m.Op(32, {l.float_pointer, 2, float_type});
  m.Op(59, {l.pointer, l.variable, 2});
  return l;
}
std::uint32_t Constant(Module& m, const Lighting& l, std::uint32_t value) {
  const std::uint32_t id = m.Id();
  m.Op(43, {l.uint_type, id, value});
  return id;
}

TEST(ScanStructMemberReads, AComputedMemberIndexReadsEveryMember) {
  Module m;
  const Lighting l = Declare(m, 3);
  const std::uint32_t uint_pointer = m.Id(), index_variable = m.Id(), index = m.Id(), chain = m.Id();
  m.Op(32, {uint_pointer, 7, l.uint_type});
  m.Op(59, {uint_pointer, index_variable, 7});
  m.Op(61, {l.uint_type, index, index_variable});
  m.Op(65, {l.float_pointer, chain, l.variable, index});
  EXPECT_EQ(Scan(m.Bytes()), (Names{"m0", "m1", "m2"}));
}

TEST(ScanStructMemberReads, ConstantChainsPtrChainsAndOutOfRangeIndices) {
  Module m;
  const Lighting l = Declare(m, 4);
  const std::uint32_t one = Constant(m, l, 1), three = Constant(m, l, 3), zero = Constant(m, l, 0);
  m.Op(65, {l.float_pointer, m.Id(), l.variable, one});
  m.Op(67, {l.float_pointer, m.Id(), l.variable, zero, three});  // element operand skipped
  EXPECT_EQ(Scan(m.Bytes()), (Names{"m1", "m3"}));

  Module n;
  const Lighting k = Declare(n, 2);
  n.Op(65, {k.float_pointer, n.Id(), k.variable, Constant(n, k, 5)});  // beyond the members
  EXPECT_EQ(Scan(n.Bytes()), (Names{"m0", "m1"}));
}

TEST(ScanStructMemberReads, MembersFrom64OnAreNeverReported) {
  Module m;
  const Lighting l = Declare(m, 70);
  m.Op(61, {l.struct_type, m.Id(), l.variable});  // the whole struct
  const Names names = Scan(m.Bytes());
  ASSERT_EQ(names.size(), 64u);
  EXPECT_EQ(names.back(), "m63");
}

TEST(ScanStructMemberReads, AFifthMatchingStructIsIgnored) {
  Module m;
  std::vector<Lighting> structs;
  for (int i = 0; i < 5; ++i) structs.push_back(Declare(m, 1, "FrameLighting" + std::to_string(i)));
  for (const Lighting& l : structs) m.Op(61, {l.struct_type, m.Id(), l.variable});
  EXPECT_EQ(Scan(m.Bytes()).size(), 4u);
}

TEST(ScanStructMemberReads, MalformedModulesReportNothing) {
  Module m;
  const Lighting l = Declare(m, 2);
  m.Op(61, {l.struct_type, m.Id(), l.variable});
  const std::vector<std::byte> good = m.Bytes();
  ASSERT_EQ(Scan(good).size(), 2u);
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"not whole words", std::vector<std::byte>(good.begin(), good.end() - 1)});
  cases.push_back({"shorter than a header", std::vector<std::byte>(good.begin(), good.begin() + 16)});
  auto magic = good;
  magic[0] = std::byte{0};
  cases.push_back({"another magic", magic});
  auto bound = good;
  std::memset(bound.data() + 12, 0, 4);
  cases.push_back({"bound 0", bound});
  auto huge = good;
  const std::uint32_t too_big = static_cast<std::uint32_t>(good.size()) + 1;
  std::memcpy(huge.data() + 12, &too_big, 4);
  cases.push_back({"bound beyond the module", huge});
  for (const Case& c : cases) EXPECT_TRUE(Scan(c.bytes).empty()) << c.what;
  // Rejected before any parsing when the name's bytes are nowhere in the module.
  EXPECT_TRUE(Scan(good, "SkyLighting").empty());
  EXPECT_TRUE(Scan(good, "").empty());
  // Unaligned bytes read the same.
  std::vector<std::byte> shifted(good.size() + 1);
  std::memcpy(shifted.data() + 1, good.data(), good.size());
  EXPECT_EQ(Scan(std::span(shifted).subspan(1)).size(), 2u);
}

}  // namespace
}  // namespace kemlin::render
