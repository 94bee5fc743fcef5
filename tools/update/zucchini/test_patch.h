#pragma once
// Tests only: Zucchini patches and PE images made by hand, and the patch of a small x86 image
// whose code and data moved.
#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kemlin::update::zucchini::testing {

inline void put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}
inline void poke(std::string& out, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

inline std::string varint(std::uint32_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}
inline std::string signedVarint(std::int32_t value) {
  return varint(value >= 0
                    ? static_cast<std::uint32_t>(value) * 2
                    : static_cast<std::uint32_t>(-(static_cast<std::int64_t>(value) + 1)) * 2 + 1);
}
inline std::string buffer(const std::string& bytes) {
  std::string out;
  put(out, bytes.size(), 4);
  return out + bytes;
}

inline std::uint32_t crc(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

struct Eq {
  std::uint32_t src, dst, length;
};

struct ElementSpec {
  std::uint32_t oldOffset = 0, oldLength = 0, newOffset = 0, newLength = 0;
  std::string type = "NoOp";
  std::uint32_t version = 1;
  std::vector<Eq> eqs;
  std::string extra;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> rawDeltas;  // copy offset, diff
  std::vector<std::int32_t> refDeltas;
  std::map<std::uint8_t, std::vector<std::uint32_t>> extraTargets;
  // Stream bytes appended after the encoded ones, and pool entries written as given.
  std::string srcTail, copyTail, rawSkipTail, rawDiffTail, refTail;
  std::vector<std::pair<std::uint8_t, std::string>> rawPools;

  std::string bytes() const {
    std::string out;
    put(out, oldOffset, 4);
    put(out, oldLength, 4);
    put(out, newOffset, 4);
    put(out, newLength, 4);
    out += type;
    put(out, version, 2);
    std::string src, dst, copies;
    std::int64_t srcEnd = 0, dstEnd = 0;
    for (const Eq& q : eqs) {
      src += signedVarint(static_cast<std::int32_t>(q.src - srcEnd));
      dst += varint(static_cast<std::uint32_t>(q.dst - dstEnd));
      copies += varint(q.length);
      srcEnd = std::int64_t{q.src} + q.length;
      dstEnd = std::int64_t{q.dst} + q.length;
    }
    std::string skips, diffs;
    std::int64_t previous = -1;
    for (const auto& [offset, diff] : rawDeltas) {
      skips += varint(static_cast<std::uint32_t>(offset - (previous + 1)));
      diffs.push_back(static_cast<char>(diff));
      previous = offset;
    }
    std::string refs;
    for (std::int32_t d : refDeltas) refs += signedVarint(d);
    out += buffer(src + srcTail) + buffer(dst) + buffer(copies + copyTail) + buffer(extra) +
           buffer(skips + rawSkipTail) + buffer(diffs + rawDiffTail) + buffer(refs + refTail);
    put(out, extraTargets.size() + rawPools.size(), 4);
    for (const auto& [pool, targets] : extraTargets) {
      std::string stream;
      std::int64_t last = -1;
      for (std::uint32_t t : targets) {
        stream += varint(static_cast<std::uint32_t>(t - (last + 1)));
        last = t;
      }
      out.push_back(static_cast<char>(pool));
      out += buffer(stream);
    }
    for (const auto& [pool, stream] : rawPools) {
      out.push_back(static_cast<char>(pool));
      out += buffer(stream);
    }
    return out;
  }
};

inline std::string patchOf(const std::string& old, const std::string& next,
                           const std::vector<ElementSpec>& elements) {
  std::string out = "Zucc";
  put(out, 2, 2);
  put(out, 0, 2);
  put(out, old.size(), 4);
  put(out, crc(old), 4);
  put(out, next.size(), 4);
  put(out, crc(next), 4);
  put(out, elements.size(), 4);
  for (const ElementSpec& e : elements) out += e.bytes();
  return out;
}

struct PeSection {
  std::uint32_t va, vsize, rawOffset, rawSize, characteristics;
};
inline constexpr std::uint32_t kCode = 0x60000020, kData = 0xC0000040, kRelocs = 0x42000040;

struct PeSpec {
  bool x64 = false;
  std::uint64_t base = 0x400000;
  std::uint32_t sizeOfImage = 0x4000;
  std::vector<PeSection> sections;
  std::uint32_t relocRva = 0, relocSize = 0;
  std::uint32_t fileSize = 0x800;
  int optionalSize = -1;  // -1: the full header with 16 directories
  std::uint32_t directories = 16;
};

inline std::size_t sectionTable(bool x64) {
  return 64 + 24 + (x64 ? 240 : 224);
}

inline std::string buildPe(const PeSpec& spec) {
  std::string image(spec.fileSize, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  poke(image, 60, 64, 4);
  const std::size_t p = 64;
  image.replace(p, 4, std::string("PE\0\0", 4));
  poke(image, p + 4, spec.x64 ? 0x8664 : 0x14c, 2);
  poke(image, p + 6, spec.sections.size(), 2);
  const std::uint32_t fixed = spec.x64 ? 112 : 96;
  poke(image, p + 20,
       spec.optionalSize >= 0 ? static_cast<std::uint32_t>(spec.optionalSize) : fixed + 128, 2);
  const std::size_t opt = p + 24;
  poke(image, opt, spec.x64 ? 0x20B : 0x10B, 2);
  if (spec.x64) {
    poke(image, opt + 24, spec.base, 8);
  } else {
    poke(image, opt + 28, spec.base, 4);
  }
  poke(image, opt + 32, 0x1000, 4);  // section alignment
  poke(image, opt + 36, 0x200, 4);   // file alignment
  poke(image, opt + 56, spec.sizeOfImage, 4);
  poke(image, opt + 60, 0x200, 4);  // size of headers
  poke(image, opt + fixed - 4, spec.directories, 4);
  poke(image, opt + fixed + 40, spec.relocRva, 4);
  poke(image, opt + fixed + 44, spec.relocSize, 4);
  for (std::size_t i = 0; i < spec.sections.size(); ++i) {
    const std::size_t h = sectionTable(spec.x64) + 40 * i;
    const PeSection& s = spec.sections[i];
    image.replace(h, 8, std::string(".s") + static_cast<char>('0' + i) + std::string(5, '\0'));
    poke(image, h + 8, s.vsize, 4);
    poke(image, h + 12, s.va, 4);
    poke(image, h + 16, s.rawSize, 4);
    poke(image, h + 20, s.rawOffset, 4);
    poke(image, h + 36, s.characteristics, 4);
  }
  return image;
}

// An x86 image with four functions in .text, a table of pointers to them in .data and the
// base relocations of the table; `moved` inserts a function before them and 8 bytes before the
// table, points the third entry at the second function and the fourth at the new one, and adds
// one to a byte of the second function.
inline std::string movingImage(bool moved) {
  PeSpec spec;
  spec.sections = {{0x1000, 0x200, 0x200, 0x200, kCode},
                   {0x2000, 0x200, 0x400, 0x200, kData},
                   {0x3000, 0x200, 0x600, 0x200, kRelocs}};
  spec.relocRva = 0x3000;
  spec.relocSize = 16;
  std::string image = buildPe(spec);
  const std::uint32_t textShift = moved ? 16 : 0;
  const std::uint32_t dataShift = moved ? 8 : 0;
  const std::uint32_t functions[] = {0x00, 0x40, 0x80, 0xC0};
  std::string text(0x200 + 16, static_cast<char>(0x90));
  for (std::uint32_t f : functions) text[f + 0x3F] = static_cast<char>(0xC3);
  // f0 calls f1 and f3.
  text[0] = static_cast<char>(0xE8);
  poke(text, 1, 0x40 - 5, 4);
  text[5] = static_cast<char>(0xE8);
  poke(text, 6, 0xC0 - 10, 4);
  if (moved) {
    text[0x41] = static_cast<char>(0x91);
    text.insert(0, std::string(15, static_cast<char>(0x90)) + static_cast<char>(0xC3));
  }
  image.replace(0x200, 0x200, text.substr(0, 0x200));
  const std::uint32_t pointsAt[] = {0, 1, moved ? 1u : 2u, 3};
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t rva =
        moved && k == 3 ? 0x1000 : 0x1000 + textShift + functions[pointsAt[k]];
    poke(image, 0x400 + dataShift + 0x10 + 4 * k, spec.base + rva, 4);
  }
  poke(image, 0x600, 0x2000, 4);
  poke(image, 0x604, 16, 4);
  for (std::uint32_t k = 0; k < 4; ++k)
    poke(image, 0x608 + 2 * k, (3u << 12) | (dataShift + 0x10 + 4 * k), 2);
  return image;
}

// The element that turns movingImage(false) into movingImage(true).
inline ElementSpec movingElement() {
  const std::string next = movingImage(true);
  ElementSpec e;
  e.type = "Px86";
  e.oldLength = e.newLength = 0x800;
  e.eqs = {{0, 0, 0x200}, {0x200, 0x210, 0x1F0}, {0x400, 0x408, 0x1F8}, {0x600, 0x600, 0x200}};
  e.extra = next.substr(0x200, 16) + next.substr(0x400, 8);
  e.rawDeltas = {{0x200 + 0x41, 1}};
  // Relocations, then the pointers (the third moves one key down, the fourth to the new
  // function, key 0), then the two calls.
  e.refDeltas = {0, 0, 0, 0, 0, 0, -1, -4, 0, 0};
  e.extraTargets = {{1, {0x200}}};
  return e;
}

}  // namespace kemlin::update::zucchini::testing
