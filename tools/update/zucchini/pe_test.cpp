#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "libs/testkit/api/testkit.h"
#include "tools/update/zucchini/disassembler.h"
#include "tools/update/zucchini/test_patch.h"

namespace kemlin::update::zucchini {
namespace {

using testing::buildPe;
using testing::kCode;
using testing::kData;
using testing::kRelocs;
using testing::PeSpec;
using testing::poke;

std::span<std::uint8_t> bytesOf(std::string& image) {
  return {reinterpret_cast<std::uint8_t*>(image.data()), image.size()};
}

std::unique_ptr<Disassembler> parsed(bool x64, std::string& image) {
  auto made = parseWin32(x64, bytesOf(image));
  if (auto* error = std::get_if<Error>(&made)) {
    ADD_FAILURE() << error->message;
    return nullptr;
  }
  return std::get<std::unique_ptr<Disassembler>>(std::move(made));
}

std::string parseError(bool x64, std::string image) {
  auto made = parseWin32(x64, bytesOf(image));
  const auto* error = std::get_if<Error>(&made);
  return error != nullptr ? error->message : std::string("ok");
}

// What pefile reads from an image: lines of "base", "section", "reloc", "rva" and "offset".
const char kPefileScript[] = R"(
import sys, pefile
pe = pefile.PE(sys.argv[1])
print('base', pe.OPTIONAL_HEADER.ImageBase)
for s in pe.sections:
    print('section', s.Misc_VirtualSize, s.VirtualAddress, s.SizeOfRawData, s.PointerToRawData, s.Characteristics)
    backed = min(s.Misc_VirtualSize, s.SizeOfRawData)
    for d in sorted({0, backed // 2, backed - 1}):
        print('rva', s.VirtualAddress + d, pe.get_offset_from_rva(s.VirtualAddress + d))
        print('offset', s.PointerToRawData + d, pe.get_rva_from_offset(s.PointerToRawData + d))
for block in getattr(pe, 'DIRECTORY_ENTRY_BASERELOC', []):
    for e in block.entries:
        if e.type in (3, 10):
            print('reloc', e.struct.get_file_offset(), pe.get_offset_from_rva(e.rva))
)";

const char kProgram[] = R"(
int counter = 3;
static int add(int a, int b) { return a + b + counter; }
__attribute__((noinline)) int twice(int x) { return add(x, x); }
__attribute__((noinline)) int thrice(int x) { return add(x, twice(x)); }
int (*table[])(int) = {twice, thrice, twice};
int *where = &counter;
int start(void) {
  int s = 0;
  for (int i = 0; i < 3; ++i) s += table[i](*where);
  return s;
}
)";

TEST(ZucchiniPe, ReadsBuiltImagesAsPefileDoes) {
  testkit::TempFolder folder;
  folder.Write("a.c", kProgram);
  folder.Write("read.py", kPefileScript);
  for (const bool x64 : {false, true}) {
    SCOPED_TRACE(x64 ? "x64" : "x86");
    const std::string exe = folder.File(x64 ? "a64.exe" : "a32.exe");
    const std::string build =
        std::string("clang-14 --target=") + (x64 ? "x86_64" : "i686") +
        "-pc-windows-msvc -O1 -fuse-ld=lld -nostdlib -Wl,/entry:start -Wl,/subsystem:console "
        "-Wl,/dynamicbase -o " +
        testkit::ShellQuote(exe) + " " + testkit::ShellQuote(folder.File("a.c"));
    ASSERT_EQ(std::system(build.c_str()), 0)
        << "clang-14 and lld-14 are needed (tools/setup/packages.txt)";
    const std::string read = "/usr/bin/python3 " + testkit::ShellQuote(folder.File("read.py")) +
                             " " + testkit::ShellQuote(exe) + " > " +
                             testkit::ShellQuote(folder.File("pefile.txt"));
    ASSERT_EQ(std::system(read.c_str()), 0)
        << "python3-pefile is needed (tools/setup/packages.txt)";
    std::string image = testkit::ReadFileBytes(exe);
    const auto disassembler = parsed(x64, image);
    ASSERT_TRUE(disassembler);
    const PeView pe = view(*disassembler);
    std::set<std::pair<std::uint32_t, std::uint32_t>> wantRelocs;
    std::size_t section = 0;
    int translations = 0;
    std::istringstream lines(testkit::ReadFileBytes(folder.File("pefile.txt")));
    for (std::string kind; lines >> kind;) {
      if (kind == "base") {
        std::uint64_t base = 0;
        lines >> base;
        EXPECT_EQ(pe.imageBase, base);
      } else if (kind == "section") {
        Section s{};
        lines >> s.virtualSize >> s.virtualAddress >> s.rawSize >> s.rawOffset >> s.characteristics;
        ASSERT_LT(section, pe.sections.size());
        const Section& ours = pe.sections[section++];
        EXPECT_EQ(ours.virtualSize, s.virtualSize);
        EXPECT_EQ(ours.virtualAddress, s.virtualAddress);
        EXPECT_EQ(ours.rawSize, s.rawSize);
        EXPECT_EQ(ours.rawOffset, s.rawOffset);
        EXPECT_EQ(ours.characteristics, s.characteristics);
      } else if (kind == "rva" || kind == "offset") {
        std::uint32_t from = 0, to = 0;
        lines >> from >> to;
        EXPECT_EQ(
            kind == "rva" ? rvaToOffset(*disassembler, from) : offsetToRva(*disassembler, from), to)
            << kind << " " << from;
        ++translations;
      } else if (kind == "reloc") {
        std::uint32_t location = 0, target = 0;
        lines >> location >> target;
        wantRelocs.emplace(location, target);
      }
    }
    EXPECT_EQ(section, pe.sections.size());
    EXPECT_GT(translations, 6);
    std::set<std::pair<std::uint32_t, std::uint32_t>> gotRelocs;
    for (const Reference& r : disassembler->read(0, 0, disassembler->size()))
      gotRelocs.emplace(r.location, r.target);
    EXPECT_GE(wantRelocs.size(), 4U);
    EXPECT_EQ(gotRelocs, wantRelocs);
    // Every relocation of these images points at an address inside the image.
    std::set<std::uint32_t> wantAbs;
    for (const auto& [location, target] : wantRelocs) wantAbs.insert(target);
    const std::vector<std::uint32_t> abs = abs32Locations(*disassembler);
    EXPECT_EQ(std::set<std::uint32_t>(abs.begin(), abs.end()), wantAbs);
    // Every rel32 call or jump, and in x64 every RIP-relative operand of the recognised forms,
    // that llvm-objdump decodes is a rel32 location.
    const std::string listing = folder.File("listing.txt");
    const std::string dump =
        "llvm-objdump-14 -d " + testkit::ShellQuote(exe) + " > " + testkit::ShellQuote(listing);
    ASSERT_EQ(std::system(dump.c_str()), 0) << "llvm-14 is needed (tools/setup/packages.txt)";
    const std::vector<std::uint32_t> rel32 = rel32Locations(*disassembler);
    std::istringstream listed(testkit::ReadFileBytes(listing));
    int instructions = 0;
    for (std::string line; std::getline(listed, line);) {
      const std::size_t colon = line.find(':');
      const std::size_t tab = line.find('\t');
      if (colon == std::string::npos || tab == std::string::npos || colon > tab) continue;
      std::vector<unsigned> code;
      std::istringstream hex(line.substr(colon + 1, tab - colon - 1));
      for (std::string byte; hex >> byte;)
        code.push_back(static_cast<unsigned>(std::stoul(byte, nullptr, 16)));
      if (code.empty()) continue;
      const std::uint64_t address = std::stoull(line.substr(0, colon), nullptr, 16);
      std::size_t op = 0;
      while (op < code.size() && (code[op] == 0x66 || code[op] == 0xF2 || code[op] == 0xF3 ||
                                  (x64 && code[op] >= 0x40 && code[op] <= 0x4F))) {
        ++op;
      }
      if (op + 1 >= code.size()) continue;
      std::size_t displacement = 0;
      if ((code[op] == 0xE8 || code[op] == 0xE9) && code.size() - op == 5) {
        displacement = op + 1;
      } else if (code[op] == 0x0F && (code[op + 1] & 0xF0) == 0x80) {
        displacement = op + 2;
      } else if (x64 && ((code[op] == 0xFF && (code[op + 1] == 0x15 || code[op + 1] == 0x25)) ||
                         ((code[op] == 0x89 || code[op] == 0x8B || code[op] == 0x8D) &&
                          (code[op + 1] & 0xC7) == 0x05))) {
        displacement = op + 2;
      } else {
        continue;
      }
      const std::uint32_t location = rvaToOffset(
          *disassembler, static_cast<std::uint32_t>(address - pe.imageBase + displacement));
      EXPECT_TRUE(std::binary_search(rel32.begin(), rel32.end(), location)) << line;
      ++instructions;
    }
    EXPECT_GE(instructions, x64 ? 3 : 1);
  }
}

PeSpec threeSections(bool x64 = false) {
  PeSpec spec;
  spec.x64 = x64;
  spec.sections = {{0x1000, 0x200, 0x200, 0x200, kCode},
                   {0x2000, 0x200, 0x400, 0x200, kData},
                   {0x3000, 0x200, 0x600, 0x200, kRelocs}};
  return spec;
}

TEST(ZucchiniPe, HeaderAndSectionRules) {
  PeSpec shortHeader = threeSections();
  shortHeader.optionalSize = 96 + 6 * 8;
  shortHeader.directories = 6;
  std::string image = buildPe(shortHeader);
  auto read = parsed(false, image);
  ASSERT_TRUE(read);
  EXPECT_EQ(view(*read).sections.size(), 3U);
  EXPECT_EQ(rvaToOffset(*read, 0x2010), 0x410U);

  PeSpec five = shortHeader;
  five.optionalSize = 96 + 5 * 8;
  five.directories = 5;
  PeSpec noCode = threeSections();
  noCode.sections[0].characteristics = kData;
  PeSpec overlap = threeSections();
  overlap.sections[1] = {0x1100, 0x200, 0x400, 0x200, kData};
  PeSpec fileOverlap = threeSections();
  fileOverlap.sections[1].rawOffset = 0x300;
  PeSpec fake = threeSections();
  fake.sizeOfImage = 0x7FFFFFF0;
  fake.sections[1] = {0x7FFF0000, 0xFFF0, 0x400, 0x200, kData};
  PeSpec pastFile = threeSections();
  pastFile.sections[2].rawSize = 0x201;
  PeSpec pastImage = threeSections();
  pastImage.sections[2].vsize = 0x1001;
  std::string notMz = buildPe(threeSections());
  notMz[0] = 'N';
  std::string odd = buildPe(threeSections());
  poke(odd, 60, 68, 4);
  const struct {
    const char* case_;
    bool x64;
    std::string image, message;
  } cases[] = {
      {"six directories", false, buildPe(shortHeader), "ok"},
      {"five directories", false, buildPe(five), "zucchini: not a PE image of the patch's type"},
      {"no code section", false, buildPe(noCode), "zucchini: not a PE image of the patch's type"},
      {"x64 magic on x86", true, buildPe(threeSections()),
       "zucchini: not a PE image of the patch's type"},
      {"x86 magic on x64", false, buildPe(threeSections(true)),
       "zucchini: not a PE image of the patch's type"},
      {"no MZ", false, notMz, "zucchini: not a PE image of the patch's type"},
      {"header not 8-aligned", false, odd, "zucchini: not a PE image of the patch's type"},
      {"raw data past the file", false, buildPe(pastFile),
       "zucchini: not a PE image of the patch's type"},
      {"section past the image", false, buildPe(pastImage),
       "zucchini: not a PE image of the patch's type"},
      {"short", false, buildPe(threeSections()).substr(0, 63),
       "zucchini: not a PE image of the patch's type"},
      {"RVA overlap with other shifts", false, buildPe(overlap), "zucchini: bad section overlap"},
      {"file overlap with disjoint RVAs", false, buildPe(fileOverlap),
       "zucchini: bad section overlap"},
      {"fake offsets", false, buildPe(fake), "zucchini: fake offsets too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_);
    EXPECT_EQ(parseError(c.x64, c.image), c.message);
  }
}

TEST(ZucchiniPe, TranslatesDanglingAndTangentSections) {
  PeSpec spec = threeSections();
  // Uninitialised data after .data, and a section tangent in RVA to .text but elsewhere in the
  // file.
  spec.sections.push_back({0x4000, 0x1000, 0, 0, kData});
  spec.sections[1] = {0x1200, 0x200, 0x600, 0x200, kData};
  spec.sections[2] = {0x3000, 0x200, 0x400, 0x200, kRelocs};
  spec.sizeOfImage = 0x6000;
  std::string image = buildPe(spec);
  auto read = parsed(false, image);
  ASSERT_TRUE(read);
  EXPECT_EQ(rvaToOffset(*read, 0x11FF), 0x3FFU);
  EXPECT_EQ(rvaToOffset(*read, 0x1200), 0x600U);
  EXPECT_EQ(offsetToRva(*read, 0x600), 0x1200U);
  EXPECT_EQ(offsetToRva(*read, 0x5FF), 0x31FFU);
  const std::uint32_t fakeBegin = 0x800;
  EXPECT_EQ(rvaToOffset(*read, 0x4010), 0x4010U + fakeBegin);
  EXPECT_EQ(offsetToRva(*read, 0x4010 + fakeBegin), 0x4010U);
  EXPECT_EQ(offsetToRva(*read, 0x1010 + fakeBegin), kInvalidOffset);
  EXPECT_EQ(rvaToOffset(*read, 0x5000), kInvalidOffset);
  EXPECT_EQ(offsetToRva(*read, 0x100), kInvalidOffset);
}

// An x86 or x64 image with relocation entries at 0x608 for the given data offsets.
std::string withRelocs(bool x64, const std::vector<std::uint32_t>& dataOffsets,
                       std::uint32_t blockSize = 0) {
  PeSpec spec = threeSections(x64);
  spec.base = 0x400000;
  spec.relocRva = 0x3000;
  const std::uint32_t size =
      blockSize != 0 ? blockSize : static_cast<std::uint32_t>(8 + 2 * dataOffsets.size() + 3) & ~3u;
  spec.relocSize = size;
  std::string image = buildPe(spec);
  poke(image, 0x600, 0x2000, 4);
  poke(image, 0x604, size, 4);
  for (std::size_t k = 0; k < dataOffsets.size(); ++k) {
    poke(image, 0x608 + 2 * k, ((x64 ? 10u : 3u) << 12) | dataOffsets[k], 2);
  }
  return image;
}

TEST(ZucchiniPe, RelocationsAndAbsoluteAddresses) {
  // Targets 2 bytes apart: only the first becomes an absolute address.
  std::string image = withRelocs(false, {0x10, 0x12, 0x20});
  poke(image, 0x410, 0x401000, 4);
  poke(image, 0x412, 0x0040, 2);
  poke(image, 0x420, 0x401100, 4);
  auto read = parsed(false, image);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->read(0, 0, read->size()).size(), 3U);
  EXPECT_EQ(abs32Locations(*read), (std::vector<std::uint32_t>{0x410, 0x420}));
  EXPECT_EQ(read->read(1, 0, read->size()),
            (std::vector<Reference>{{0x410, 0x200}, {0x420, 0x300}}));
  EXPECT_EQ(read->read(1, 0x411, 0x421), (std::vector<Reference>{{0x420, 0x300}}));
  EXPECT_EQ(read->read(0, 0x60A, 0x60C), (std::vector<Reference>{{0x60A, 0x412}}));

  // x64: 8-byte addresses and type-10 entries; the writer forms base + RVA.
  std::string wide = withRelocs(true, {0x10});
  poke(wide, 0x410, 0x401000, 8);
  auto x64read = parsed(true, wide);
  ASSERT_TRUE(x64read);
  EXPECT_EQ(x64read->read(1, 0, x64read->size()), (std::vector<Reference>{{0x410, 0x200}}));
  EXPECT_FALSE(x64read->writer(1)->put({0x410, 0x230}));
  EXPECT_EQ(wide.substr(0x410, 8), std::string("\x30\x10\x40\0\0\0\0\0", 8));

  // x86: an address that would wrap past 4 GiB repeats the last one formed.
  PeSpec high = threeSections();
  high.base = 0xFFFF0000;
  high.sizeOfImage = 0x20000;
  high.sections.push_back({0x10000, 0x200, 0, 0, kData});
  std::string highImage = buildPe(high);
  auto highRead = parsed(false, highImage);
  ASSERT_TRUE(highRead);
  const std::uint32_t wrapping = rvaToOffset(*highRead, 0x10010);
  ASSERT_NE(wrapping, kInvalidOffset);
  auto abs = highRead->writer(1);
  EXPECT_FALSE(abs->put({0x420, wrapping}));
  EXPECT_EQ(highImage.substr(0x420, 4), std::string("\0\0\xFF\xFF", 4));  // the image base
  EXPECT_FALSE(abs->put({0x424, 0x230}));
  EXPECT_FALSE(abs->put({0x428, wrapping}));
  EXPECT_EQ(highImage.substr(0x424, 8), std::string("\x30\x10\xFF\xFF\x30\x10\xFF\xFF", 8));

  // Blocks leaving 4 bytes over: no relocations at all, and writes are dropped.
  std::string leftOver = withRelocs(false, {0x10, 0x20}, 16);
  poke(leftOver, 0x604, 12, 4);
  auto none = parsed(false, leftOver);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->read(0, 0, none->size()).empty());
  EXPECT_TRUE(abs32Locations(*none).empty());
  EXPECT_FALSE(none->writer(0)->put({0x608, 0x430}));
  EXPECT_EQ(leftOver.substr(0x608, 2), withRelocs(false, {0x10, 0x20}, 16).substr(0x608, 2));

  // A target 4096 bytes or more above the block's page leaves the entry as it was.
  std::string writable = withRelocs(true, {0x10});
  auto x64 = parsed(true, writable);
  ASSERT_TRUE(x64);
  EXPECT_FALSE(x64->writer(0)->put({0x608, 0x430}));
  EXPECT_EQ(static_cast<unsigned char>(writable[0x608]), 0x30);
  EXPECT_EQ(static_cast<unsigned char>(writable[0x609]), 0xA0);
  const std::string before = writable.substr(0x608, 2);
  EXPECT_FALSE(x64->writer(0)->put({0x608, 0x200}));  // RVA 0x1000, below the page
  EXPECT_EQ(writable.substr(0x608, 2), before);
  EXPECT_EQ(x64->writer(0)->put({0x100, 0x430})->message, "zucchini: corrupt patch");
}

TEST(ZucchiniPe, Rel32Candidates) {
  // x86: a call whose displacement runs into the body of an absolute address is no candidate,
  // though the displacement would reach into .text; the calls after the body are.
  PeSpec spec = threeSections();
  spec.relocRva = 0x3000;
  spec.relocSize = 12;
  std::string image = buildPe(spec);
  poke(image, 0x600, 0x1000, 4);
  poke(image, 0x604, 12, 4);
  poke(image, 0x608, (3u << 12) | 0x10, 2);
  image[0x20C] = static_cast<char>(0xE8);
  image[0x20D] = 0x20;
  poke(image, 0x210, 0x401100, 4);  // an absolute address in code, at offset 0x210
  image[0x220] = static_cast<char>(0xE8);
  poke(image, 0x221, 0x20, 4);  // to RVA 0x1045, inside .text
  image[0x230] = static_cast<char>(0xE8);
  poke(image, 0x231, 0x1000, 4);  // to RVA 0x2035: another section, refused
  image[0x240] = static_cast<char>(0x0F);
  image[0x241] = static_cast<char>(0x85);
  poke(image, 0x242, static_cast<std::uint32_t>(-0x46), 4);  // back to RVA 0x1000
  auto x86 = parsed(false, image);
  ASSERT_TRUE(x86);
  EXPECT_EQ(abs32Locations(*x86), (std::vector<std::uint32_t>{0x210}));
  EXPECT_EQ(rel32Locations(*x86), (std::vector<std::uint32_t>{0x221, 0x242}));
  EXPECT_EQ(x86->read(2, 0x222, 0x300), (std::vector<Reference>{{0x242, 0x200}}));

  // x64: a RIP-relative load into another section counts, a call there does not.
  std::string wide = buildPe(threeSections(true));
  wide[0x200] = static_cast<char>(0x8B);
  wide[0x201] = static_cast<char>(0x05);
  poke(wide, 0x202, 0x2000 - 0x1006, 4);  // to RVA 0x2000 in .data
  wide[0x210] = static_cast<char>(0xE8);
  poke(wide, 0x211, 0x2000 - 0x1015, 4);
  auto x64 = parsed(true, wide);
  ASSERT_TRUE(x64);
  EXPECT_EQ(rel32Locations(*x64), (std::vector<std::uint32_t>{0x202}));
  EXPECT_EQ(x64->read(2, 0, x64->size()), (std::vector<Reference>{{0x202, 0x400}}));
  // Written back in the same image, a reference to .data's 0x10th byte.
  EXPECT_FALSE(x64->writer(2)->put({0x202, 0x410}));
  EXPECT_EQ(x64->read(2, 0, x64->size()), (std::vector<Reference>{{0x202, 0x410}}));
  EXPECT_EQ(x64->writer(2)->put({0x7FE, 0x410})->message, "zucchini: corrupt patch");
}

}  // namespace
}  // namespace kemlin::update::zucchini
