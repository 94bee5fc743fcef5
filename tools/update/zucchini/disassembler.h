#pragma once
// The references of one element: none for raw bytes ("NoOp"), base relocations, absolute
// addresses and rel32 displacements for PE images ("Px86", "Px64").
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "tools/update/base/error.h"

namespace kemlin::update::zucchini {

inline constexpr std::uint32_t kInvalidOffset = 0xFFFFFFFEu;  // also the invalid RVA
inline constexpr std::uint32_t kOffsetBound = 0x7FFFFFFFu;    // also the RVA bound

// Element types as their four ASCII bytes read little-endian.
inline constexpr std::uint32_t kTypeX86 = 0x36387850u;   // "Px86"
inline constexpr std::uint32_t kTypeX64 = 0x34367850u;   // "Px64"
inline constexpr std::uint32_t kTypeNoOp = 0x704f6f4eu;  // "NoOp"

struct Reference {
  std::uint32_t location;
  std::uint32_t target;
  bool operator==(const Reference&) const = default;
};

struct RefGroup {
  std::uint8_t typ;
  std::uint8_t pool;
};

class ReferenceWriter {
 public:
  virtual ~ReferenceWriter() = default;
  virtual Status put(Reference reference) = 0;
};

class Disassembler {
 public:
  virtual ~Disassembler() = default;
  virtual std::uint32_t size() const = 0;
  virtual std::vector<RefGroup> groups() const = 0;
  // The references of group `typ` whose locations lie in [lo, hi), in location order.
  virtual std::vector<Reference> read(std::uint8_t typ, std::uint32_t lo, std::uint32_t hi) = 0;
  // A writer of group `typ` into the image's own bytes.
  virtual std::unique_ptr<ReferenceWriter> writer(std::uint8_t typ) = 0;
};

// `bytes` must stay alive while the disassembler lives; writers change them in place.
std::variant<std::unique_ptr<Disassembler>, Error> makeDisassembler(std::uint32_t type,
                                                                    std::span<std::uint8_t> bytes);

// A PE image's parts, for checks against other readers.
struct Section {
  std::uint32_t virtualSize, virtualAddress, rawSize, rawOffset, characteristics;
};
struct PeView {
  std::vector<Section> sections;
  std::uint64_t imageBase = 0;
  std::uint32_t size = 0;  // bytes up to the end of the last section's raw data
};
// Parses `bytes` as a 32-bit or 64-bit PE image. The functions below take only images made here.
std::variant<std::unique_ptr<Disassembler>, Error> parseWin32(bool x64,
                                                              std::span<std::uint8_t> bytes);
PeView view(const Disassembler& image);
std::uint32_t offsetToRva(const Disassembler& image, std::uint32_t offset);
std::uint32_t rvaToOffset(const Disassembler& image, std::uint32_t rva);
std::vector<std::uint32_t> abs32Locations(Disassembler& image);
std::vector<std::uint32_t> rel32Locations(Disassembler& image);

}  // namespace kemlin::update::zucchini
