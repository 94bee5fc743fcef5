#pragma once
// How an element's equivalences carry offsets from its old region to its new one, and which
// target key an offset is nearest to: the rules the reference deltas are counted from.
#include <cstdint>
#include <vector>

namespace kemlin::update::zucchini {

struct Equivalence {
  std::uint32_t src, dst, length;
  bool operator==(const Equivalence&) const = default;
};

class OffsetMapper {
 public:
  // Sorts the equivalences by source and prunes their overlaps in source.
  OffsetMapper(std::vector<Equivalence> eqs, std::uint32_t oldSize, std::uint32_t newSize);

  const std::vector<Equivalence>& equivalences() const { return eqs_; }
  // Offsets inside no equivalence are dropped, and so is a result equal to the invalid offset.
  std::vector<std::uint32_t> forwardProjectAll(const std::vector<std::uint32_t>& sorted) const;
  // Any offset, projected through the nearest equivalence (fake offsets past the old region
  // keep their distance past the new one).
  std::uint32_t extendedForwardProject(std::uint32_t a) const;

 private:
  std::vector<Equivalence> eqs_;
  std::uint32_t oldSize_;
  std::uint32_t newSize_;
};

// The position of the target nearest to `t` in a sorted list; ties go to the lower position.
std::uint32_t nearestKey(const std::vector<std::uint32_t>& targets, std::uint32_t t);

}  // namespace kemlin::update::zucchini
