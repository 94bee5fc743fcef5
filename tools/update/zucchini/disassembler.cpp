#include "tools/update/zucchini/disassembler.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace kemlin::update::zucchini {

namespace {

Error notPe() {
  return makeError("zucchini: not a PE image of the patch's type");
}

std::uint16_t u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t u64(const std::uint8_t* p) {
  return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class NoOp final : public Disassembler {
 public:
  explicit NoOp(std::uint32_t n) : n_(n) {}
  std::uint32_t size() const override { return n_; }
  std::vector<RefGroup> groups() const override { return {}; }
  std::vector<Reference> read(std::uint8_t, std::uint32_t, std::uint32_t) override { return {}; }
  std::unique_ptr<ReferenceWriter> writer(std::uint8_t) override { return nullptr; }

 private:
  std::uint32_t n_;
};

struct Unit {
  std::uint32_t offsetBegin, offsetSize, rvaBegin, rvaSize;
  std::uint64_t offsetEnd() const { return std::uint64_t{offsetBegin} + offsetSize; }
  std::uint64_t rvaEnd() const { return std::uint64_t{rvaBegin} + rvaSize; }
  bool dangling() const { return rvaSize > offsetSize; }
  bool operator==(const Unit&) const = default;
};

}  // namespace

// Offsets and RVAs of one image: file ranges and the RVA ranges they load at; RVAs not backed
// by the file map to fake offsets from `fakeOffsetBegin` on.
class Translator {
 public:
  Status init(std::vector<Unit> units) {
    for (Unit& unit : units) {
      if (unit.offsetBegin >= kOffsetBound || unit.offsetSize > kOffsetBound - unit.offsetBegin ||
          unit.rvaBegin >= kOffsetBound || unit.rvaSize > kOffsetBound - unit.rvaBegin) {
        return makeError("zucchini: section overflow");
      }
      unit.offsetSize = std::min(unit.offsetSize, unit.rvaSize);
    }
    std::erase_if(units, [](const Unit& unit) { return unit.rvaSize == 0; });
    std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
      return a.rvaBegin != b.rvaBegin ? a.rvaBegin < b.rvaBegin : a.rvaSize < b.rvaSize;
    });
    units.erase(std::unique(units.begin(), units.end()), units.end());
    std::size_t s = 0;
    for (std::size_t f = 1; f < units.size(); ++f) {
      Unit& slow = units[s];
      const Unit& fast = units[f];
      if (slow.rvaEnd() < fast.rvaBegin) {
        units[++s] = fast;
        continue;
      }
      const bool consistent =
          fast.offsetBegin >= slow.offsetBegin &&
          fast.offsetBegin - slow.offsetBegin == fast.rvaBegin - slow.rvaBegin &&
          !(fast.dangling() && fast.offsetEnd() < slow.offsetEnd()) &&
          !(slow.dangling() && slow.offsetEnd() < fast.offsetEnd());
      if (consistent) {
        slow.rvaSize = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(slow.rvaSize, fast.rvaEnd() - slow.rvaBegin));
        slow.offsetSize = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(slow.offsetSize, fast.offsetEnd() - slow.offsetBegin));
      } else if (slow.rvaEnd() == fast.rvaBegin) {
        units[++s] = fast;
      } else {
        return makeError("zucchini: bad section overlap");
      }
    }
    if (!units.empty()) units.resize(s + 1);
    byOffset_ = units;
    std::stable_sort(byOffset_.begin(), byOffset_.end(),
                     [](const Unit& a, const Unit& b) { return a.offsetBegin < b.offsetBegin; });
    std::uint64_t offsetEnd = 0;
    std::uint64_t rvaEnd = 0;
    for (std::size_t i = 0; i < byOffset_.size(); ++i) {
      if (i > 0 && byOffset_[i].offsetBegin < byOffset_[i - 1].offsetEnd()) {
        return makeError("zucchini: bad section overlap");
      }
      offsetEnd = std::max(offsetEnd, byOffset_[i].offsetEnd());
      rvaEnd = std::max(rvaEnd, byOffset_[i].rvaEnd());
    }
    if (offsetEnd >= kOffsetBound || rvaEnd > kOffsetBound - offsetEnd) {
      return makeError("zucchini: fake offsets too large");
    }
    fakeOffsetBegin_ = static_cast<std::uint32_t>(offsetEnd);
    byRva_ = units;
    std::stable_sort(byRva_.begin(), byRva_.end(),
                     [](const Unit& a, const Unit& b) { return a.rvaBegin < b.rvaBegin; });
    return std::nullopt;
  }

  std::uint32_t offsetToRva(std::uint32_t offset) const {
    if (offset < fakeOffsetBegin_) {
      const Unit* unit = byOffsetOf(offset);
      return unit != nullptr ? offset - unit->offsetBegin + unit->rvaBegin : kInvalidOffset;
    }
    const std::uint32_t rva = offset - fakeOffsetBegin_;
    const Unit* unit = byRvaOf(rva);
    if (unit != nullptr && unit->dangling() && rva - unit->rvaBegin >= unit->offsetSize) return rva;
    return kInvalidOffset;
  }

  std::uint32_t rvaToOffset(std::uint32_t rva) const {
    const Unit* unit = byRvaOf(rva);
    if (unit == nullptr) return kInvalidOffset;
    if (rva - unit->rvaBegin < unit->offsetSize) return rva - unit->rvaBegin + unit->offsetBegin;
    return rva + fakeOffsetBegin_;
  }

  bool inSomeUnit(std::uint32_t rva) const { return byRvaOf(rva) != nullptr; }

 private:
  const Unit* byOffsetOf(std::uint32_t offset) const {
    auto it =
        std::upper_bound(byOffset_.begin(), byOffset_.end(), offset,
                         [](std::uint32_t x, const Unit& unit) { return x < unit.offsetBegin; });
    if (it == byOffset_.begin()) return nullptr;
    --it;
    return offset < it->offsetEnd() ? &*it : nullptr;
  }
  const Unit* byRvaOf(std::uint32_t rva) const {
    auto it = std::upper_bound(byRva_.begin(), byRva_.end(), rva,
                               [](std::uint32_t x, const Unit& unit) { return x < unit.rvaBegin; });
    if (it == byRva_.begin()) return nullptr;
    --it;
    return rva < it->rvaEnd() ? &*it : nullptr;
  }

  std::vector<Unit> byOffset_;
  std::vector<Unit> byRva_;
  std::uint32_t fakeOffsetBegin_ = 0;
};

class Win32Disassembler final : public Disassembler {
 public:
  explicit Win32Disassembler(bool x64) : x64_(x64) {}

  Status parse(std::span<std::uint8_t> bytes) {
    const std::uint64_t n = bytes.size();
    const std::uint8_t* b = bytes.data();
    if (n < 64 || b[0] != 'M' || b[1] != 'Z') return notPe();
    const std::uint64_t p = u32(b + 60);
    if (p % 8 != 0 || p < 64 || n < p + 24) return notPe();
    if (b[p] != 'P' || b[p + 1] != 'E' || b[p + 2] != 0 || b[p + 3] != 0) return notPe();
    const std::uint64_t fixed = x64_ ? 112 : 96;
    const std::uint64_t full = x64_ ? 240 : 224;
    const std::uint32_t optionalSize = u16(b + p + 20);
    if (optionalSize < fixed || n < p + 24 + full) return notPe();
    const std::uint8_t* optional = b + p + 24;
    if (u16(optional) != (x64_ ? 0x20B : 0x10B)) return notPe();
    const std::uint32_t directories = u32(optional + fixed - 4);
    if ((optionalSize - fixed) % 8 != 0 || directories != (optionalSize - fixed) / 8 ||
        directories > 16 || directories < 6) {
      return notPe();
    }
    relocVa_ = u32(optional + fixed + 40);
    relocDirSize_ = u32(optional + fixed + 44);
    imageBase_ = x64_ ? u64(optional + 24) : u32(optional + 28);
    const std::uint32_t imageSize = u32(b + p + 80);
    if (imageSize >= kOffsetBound) return notPe();
    const std::uint32_t count = u16(b + p + 6);
    const std::uint64_t table = p + 24 + full;
    if ((n - table) / 40 < count) return notPe();
    std::uint64_t bound = table;
    bool code = false;
    std::vector<Unit> units;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* h = b + table + 40 * std::uint64_t{i};
      Section section{u32(h + 8), u32(h + 12), u32(h + 16), u32(h + 20), u32(h + 36)};
      if (section.rawOffset > n || section.rawSize > n - section.rawOffset ||
          section.virtualAddress >= imageSize ||
          section.virtualSize > imageSize - section.virtualAddress) {
        return notPe();
      }
      sections_.push_back(section);
      units.push_back(
          {section.rawOffset, section.rawSize, section.virtualAddress, section.virtualSize});
      bound = std::max(bound, std::uint64_t{section.rawOffset} + section.rawSize);
      code = code || (section.characteristics & 0x60000000u) == 0x60000000u;
    }
    if (!code || bound > n) return notPe();
    if (Status status = translator_.init(std::move(units))) return status;
    image_ = bytes.first(static_cast<std::size_t>(bound));
    return std::nullopt;
  }

  std::uint32_t size() const override { return static_cast<std::uint32_t>(image_.size()); }
  std::vector<RefGroup> groups() const override { return {{0, 0}, {1, 1}, {2, 2}}; }

  std::vector<Reference> read(std::uint8_t typ, std::uint32_t lo, std::uint32_t hi) override {
    switch (typ) {
      case 0:
        return readRelocs(lo, hi);
      case 1:
        return readAbs32(lo, hi);
      case 2:
        return readRel32(lo, hi);
      default:
        return {};
    }
  }

  std::unique_ptr<ReferenceWriter> writer(std::uint8_t typ) override;

  const Translator& translator() const { return translator_; }
  const std::vector<Section>& sections() const { return sections_; }
  std::uint64_t imageBase() const { return imageBase_; }
  std::span<std::uint8_t> image() const { return image_; }
  bool x64() const { return x64_; }
  std::uint32_t width() const { return x64_ ? 8 : 4; }

  const std::vector<std::uint32_t>& abs32() {
    if (!parsedAbs32_) {
      parsedAbs32_ = true;
      std::vector<std::uint32_t> candidates;
      for (const Reference& reference : readRelocs(0, size()))
        candidates.push_back(reference.target);
      std::sort(candidates.begin(), candidates.end());
      std::optional<std::uint32_t> last;
      for (std::uint32_t location : candidates) {
        if (resolve(location) == kInvalidOffset) continue;
        if (last && location - *last < width()) continue;
        abs32_.push_back(location);
        last = location;
      }
    }
    return abs32_;
  }

  const std::vector<std::uint32_t>& rel32() {
    if (!parsedRel32_) {
      parsedRel32_ = true;
      const std::vector<std::uint32_t>& absolute = abs32();
      for (const Section& section : sections_) {
        if ((section.characteristics & 0x60000000u) != 0x60000000u) continue;
        scanSection(section, absolute);
      }
      std::sort(rel32_.begin(), rel32_.end());
    }
    return rel32_;
  }

  // The target offset of the absolute address stored at `location`, or the invalid offset.
  std::uint32_t resolve(std::uint32_t location) const {
    if (std::uint64_t{location} + width() > image_.size()) return kInvalidOffset;
    const std::uint64_t address =
        x64_ ? u64(image_.data() + location) : u32(image_.data() + location);
    const std::uint64_t base = x64_ ? imageBase_ : static_cast<std::uint32_t>(imageBase_);
    if (address < base || address - base > kOffsetBound - 1) return kInvalidOffset;
    return translator_.rvaToOffset(static_cast<std::uint32_t>(address - base));
  }

  std::uint32_t rel32Target(std::uint32_t location) const {
    const std::uint32_t rva = translator_.offsetToRva(location) + 4 + u32(image_.data() + location);
    return translator_.rvaToOffset(rva);
  }

  // Parsed once: the relocation blocks' offsets, or none when the data is unusable.
  bool relocations() {
    if (parsedRelocs_) return relocOK_;
    parsedRelocs_ = true;
    const std::uint32_t a = translator_.rvaToOffset(relocVa_);
    const std::uint64_t n = image_.size();
    if (a == kInvalidOffset || a > n || relocDirSize_ > n - a || relocDirSize_ >= kOffsetBound)
      return false;
    const std::uint64_t end = std::uint64_t{a} + relocDirSize_;
    std::uint64_t at = a;
    while (end - at >= 8) {
      const std::uint32_t blockSize = u32(image_.data() + at + 4);
      if (blockSize < 8 || blockSize % 4 != 0 || blockSize > end - at) {
        relocBlocks_.clear();
        return false;
      }
      relocBlocks_.push_back(static_cast<std::uint32_t>(at));
      at += blockSize;
    }
    if (at != end) {
      relocBlocks_.clear();
      return false;
    }
    relocLo_ = a;
    relocSize_ = relocDirSize_;
    relocOK_ = true;
    return true;
  }

  // The offset of the last relocation block starting at or before `offset`, or none.
  std::optional<std::uint32_t> blockAtOrBefore(std::uint32_t offset) const {
    auto it = std::upper_bound(relocBlocks_.begin(), relocBlocks_.end(), offset);
    if (it == relocBlocks_.begin()) return std::nullopt;
    return *(it - 1);
  }

 private:
  std::vector<Reference> readRelocs(std::uint32_t lo, std::uint32_t hi) {
    std::vector<Reference> out;
    if (!relocations() || image_.size() < width()) return out;
    const std::uint64_t relocHi = std::uint64_t{relocLo_} + relocSize_;
    const std::uint64_t from = std::clamp<std::uint64_t>(lo, relocLo_, relocHi);
    const std::uint64_t stop = std::clamp<std::uint64_t>(hi, relocLo_, relocHi);
    const auto first = blockAtOrBefore(static_cast<std::uint32_t>(from));
    if (!first) return out;
    const std::uint8_t* b = image_.data();
    const std::uint32_t absType = x64_ ? 10 : 3;
    std::uint64_t block = *first;
    std::uint64_t blockEnd = 0;
    std::uint32_t page = 0;
    const auto load = [&](std::uint64_t at) {
      if (at + 8 + 2 > stop) return false;
      const std::uint32_t blockSize = u32(b + at + 4);
      if (blockSize < 8 || blockSize % 2 != 0) return false;
      block = at;
      page = u32(b + at);
      blockEnd = at + blockSize;
      return true;
    };
    if (!load(block)) return out;
    std::uint64_t cur = block + 8;
    if (from > cur) cur = std::min(blockEnd, cur + ((from - cur + 1) & ~std::uint64_t{1}));
    while (true) {
      if (cur >= blockEnd && !load(blockEnd)) break;
      if (cur < block + 8) cur = block + 8;
      if (cur + 2 > stop) break;
      const std::uint16_t entry = u16(b + cur);
      const std::uint32_t location = static_cast<std::uint32_t>(cur);
      cur += 2;
      if ((entry >> 12) != absType) continue;
      const std::uint32_t target = translator_.rvaToOffset(page + (entry & 0xFFFu));
      if (target == kInvalidOffset || std::uint64_t{target} >= image_.size() - width() + 1)
        continue;
      out.push_back({location, target});
    }
    return out;
  }

  std::vector<Reference> readAbs32(std::uint32_t lo, std::uint32_t hi) {
    std::vector<Reference> out;
    const std::vector<std::uint32_t>& all = abs32();
    for (auto it = std::lower_bound(all.begin(), all.end(), lo); it != all.end() && *it < hi;
         ++it) {
      const std::uint32_t target = resolve(*it);
      if (target != kInvalidOffset) out.push_back({*it, target});
    }
    return out;
  }

  std::vector<Reference> readRel32(std::uint32_t lo, std::uint32_t hi) {
    std::vector<Reference> out;
    const std::vector<std::uint32_t>& all = rel32();
    for (auto it = std::lower_bound(all.begin(), all.end(), lo); it != all.end() && *it < hi;
         ++it) {
      out.push_back({*it, rel32Target(*it)});
    }
    return out;
  }

  void scanSection(const Section& section, const std::vector<std::uint32_t>& absolute) {
    const std::uint64_t regionBegin = section.rawOffset;
    const std::uint64_t regionEnd = regionBegin + std::min(section.rawSize, section.virtualSize);
    const std::uint64_t targetBegin = section.virtualAddress;
    const std::uint64_t targetEnd = targetBegin + section.virtualSize;
    std::uint64_t start = regionBegin;
    auto it = std::lower_bound(absolute.begin(), absolute.end(), regionBegin);
    if (it != absolute.begin()) start = std::max(start, std::uint64_t{*(it - 1)} + width());
    const auto scanGap = [&](std::uint64_t c, std::uint64_t end) {
      const std::uint8_t* b = image_.data();
      while (c < end) {
        std::uint64_t candidate = 0;
        bool anywhere = false;
        const std::uint8_t op = b[c];
        if (end - c >= 5 && (op == 0xE8 || op == 0xE9)) {
          candidate = c + 1;
        } else if (end - c >= 6) {
          const std::uint8_t next = b[c + 1];
          if (op == 0x0F && next >= 0x80 && next <= 0x8F) {
            candidate = c + 2;
          } else if (x64_ &&
                     ((op == 0xFF && (next == 0x15 || next == 0x25)) ||
                      ((op == 0x89 || op == 0x8B || op == 0x8D) && (next & 0xC7) == 0x05))) {
            candidate = c + 2;
            anywhere = true;
          }
        }
        if (candidate != 0) {
          const auto location = static_cast<std::uint32_t>(candidate);
          const std::uint32_t rva = translator_.offsetToRva(location) + 4 + u32(b + location);
          if (rva != kInvalidOffset && translator_.inSomeUnit(rva) &&
              (anywhere || (rva >= targetBegin && rva < targetEnd))) {
            rel32_.push_back(location);
            c = candidate + 4;
            continue;
          }
        }
        ++c;
      }
    };
    for (; it != absolute.end() && *it < regionEnd; ++it) {
      if (*it > start) scanGap(start, *it);
      start = std::max(start, std::uint64_t{*it} + width());
    }
    if (start < regionEnd) scanGap(start, regionEnd);
  }

  bool x64_;
  std::span<std::uint8_t> image_;
  std::uint64_t imageBase_ = 0;
  std::uint32_t relocVa_ = 0;
  std::uint32_t relocDirSize_ = 0;
  Translator translator_;
  std::vector<Section> sections_;
  bool parsedRelocs_ = false, parsedAbs32_ = false, parsedRel32_ = false, relocOK_ = false;
  std::uint32_t relocLo_ = 0, relocSize_ = 0;
  std::vector<std::uint32_t> relocBlocks_;
  std::vector<std::uint32_t> abs32_;
  std::vector<std::uint32_t> rel32_;
};

namespace {

class RelocWriter final : public ReferenceWriter {
 public:
  explicit RelocWriter(Win32Disassembler& image) : image_(image), usable_(image.relocations()) {}
  Status put(Reference reference) override {
    if (!usable_) return std::nullopt;
    const auto block = image_.blockAtOrBefore(reference.location);
    const std::span<std::uint8_t> bytes = image_.image();
    if (!block || std::uint64_t{reference.location} + 2 > bytes.size())
      return makeError("zucchini: corrupt patch");
    const std::uint32_t page = u32(bytes.data() + *block);
    const std::uint32_t target = image_.translator().offsetToRva(reference.target);
    const std::uint32_t low = (target - page) % 4096;
    if (page + low == target) {
      put16(bytes.data() + reference.location,
            static_cast<std::uint16_t>(low | (image_.x64() ? 10u : 3u) << 12));
    }
    return std::nullopt;
  }

 private:
  Win32Disassembler& image_;
  bool usable_;
};

class Abs32Writer final : public ReferenceWriter {
 public:
  explicit Abs32Writer(Win32Disassembler& image) : image_(image), last_(image.imageBase()) {
    if (!image.x64()) last_ = static_cast<std::uint32_t>(last_);
  }
  Status put(Reference reference) override {
    const std::uint32_t rva = image_.translator().offsetToRva(reference.target);
    if (rva == kInvalidOffset) return std::nullopt;
    const std::uint64_t base = image_.imageBase();
    if (rva < kOffsetBound) {
      if (image_.x64()) {
        if (base + rva >= base) last_ = base + rva;
      } else {
        const auto sum = static_cast<std::uint32_t>(base + rva);
        if (sum >= static_cast<std::uint32_t>(base)) last_ = sum;
      }
    }
    const std::span<std::uint8_t> bytes = image_.image();
    if (std::uint64_t{reference.location} + image_.width() > bytes.size()) return std::nullopt;
    if (image_.x64()) {
      put64(bytes.data() + reference.location, last_);
    } else {
      put32(bytes.data() + reference.location, static_cast<std::uint32_t>(last_));
    }
    return std::nullopt;
  }

 private:
  Win32Disassembler& image_;
  std::uint64_t last_;
};

class Rel32Writer final : public ReferenceWriter {
 public:
  explicit Rel32Writer(Win32Disassembler& image) : image_(image) {}
  Status put(Reference reference) override {
    const std::span<std::uint8_t> bytes = image_.image();
    if (std::uint64_t{reference.location} + 4 > bytes.size())
      return makeError("zucchini: corrupt patch");
    const Translator& tr = image_.translator();
    put32(bytes.data() + reference.location,
          tr.offsetToRva(reference.target) - tr.offsetToRva(reference.location) - 4);
    return std::nullopt;
  }

 private:
  Win32Disassembler& image_;
};

}  // namespace

std::unique_ptr<ReferenceWriter> Win32Disassembler::writer(std::uint8_t typ) {
  switch (typ) {
    case 0:
      return std::make_unique<RelocWriter>(*this);
    case 1:
      return std::make_unique<Abs32Writer>(*this);
    default:
      return std::make_unique<Rel32Writer>(*this);
  }
}

std::variant<std::unique_ptr<Disassembler>, Error> makeDisassembler(std::uint32_t type,
                                                                    std::span<std::uint8_t> bytes) {
  if (type == kTypeNoOp)
    return std::unique_ptr<Disassembler>(
        std::make_unique<NoOp>(static_cast<std::uint32_t>(bytes.size())));
  if (type == kTypeX86 || type == kTypeX64) {
    return parseWin32(type == kTypeX64, bytes);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%#x", type);
  return makeError(std::string("zucchini: no disassembler for element type ") + text);
}

std::variant<std::unique_ptr<Disassembler>, Error> parseWin32(bool x64,
                                                              std::span<std::uint8_t> bytes) {
  auto image = std::make_unique<Win32Disassembler>(x64);
  if (Status status = image->parse(bytes)) return *status;
  return std::unique_ptr<Disassembler>(std::move(image));
}

PeView view(const Disassembler& image) {
  const auto& win32 = static_cast<const Win32Disassembler&>(image);
  return PeView{win32.sections(), win32.imageBase(), win32.size()};
}
std::uint32_t offsetToRva(const Disassembler& image, std::uint32_t offset) {
  return static_cast<const Win32Disassembler&>(image).translator().offsetToRva(offset);
}
std::uint32_t rvaToOffset(const Disassembler& image, std::uint32_t rva) {
  return static_cast<const Win32Disassembler&>(image).translator().rvaToOffset(rva);
}
std::vector<std::uint32_t> abs32Locations(Disassembler& image) {
  return static_cast<Win32Disassembler&>(image).abs32();
}
std::vector<std::uint32_t> rel32Locations(Disassembler& image) {
  return static_cast<Win32Disassembler&>(image).rel32();
}

}  // namespace kemlin::update::zucchini
