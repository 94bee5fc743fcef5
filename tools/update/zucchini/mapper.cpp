#include "tools/update/zucchini/mapper.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "tools/update/zucchini/disassembler.h"

namespace kemlin::update::zucchini {

OffsetMapper::OffsetMapper(std::vector<Equivalence> eqs, std::uint32_t oldSize,
                           std::uint32_t newSize)
    : oldSize_(oldSize), newSize_(newSize) {
  std::sort(eqs.begin(), eqs.end(), [](const Equivalence& a, const Equivalence& b) {
    if (a.src != b.src) return a.src < b.src;
    if (a.length != b.length) return a.length > b.length;
    return a.dst < b.dst;
  });
  // One pass: a longer equivalence that starts inside the current one cuts it short and
  // the walk jumps to it; otherwise the current one cuts the front of those it overlaps.
  for (std::size_t i = 0; i < eqs.size();) {
    Equivalence& c = eqs[i];
    if (c.length == 0) {
      ++i;
      continue;
    }
    const std::uint64_t end = std::uint64_t{c.src} + c.length;
    std::size_t j = i + 1;
    std::optional<std::size_t> longer;
    for (; j < eqs.size() && eqs[j].src < end; ++j) {
      if (eqs[j].length > c.length) {
        longer = j;
        break;
      }
    }
    if (longer) {
      c.length = eqs[*longer].src - c.src;
      for (std::size_t k = i + 1; k < *longer; ++k) eqs[k].length = 0;
      i = *longer;
      continue;
    }
    for (std::size_t k = i + 1; k < j; ++k) {
      const auto d =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(eqs[k].length, end - eqs[k].src));
      eqs[k].length -= d;
      eqs[k].src = static_cast<std::uint32_t>(end);
      eqs[k].dst += d;
    }
    ++i;
  }
  std::erase_if(eqs, [](const Equivalence& q) { return q.length == 0; });
  eqs_ = std::move(eqs);
}

std::vector<std::uint32_t> OffsetMapper::forwardProjectAll(
    const std::vector<std::uint32_t>& sorted) const {
  std::vector<std::uint32_t> out;
  std::size_t k = 0;
  for (const std::uint32_t a : sorted) {
    while (k < eqs_.size() && std::uint64_t{eqs_[k].src} + eqs_[k].length <= a) ++k;
    if (k == eqs_.size()) break;
    if (a < eqs_[k].src) continue;
    const std::uint32_t projected = a - eqs_[k].src + eqs_[k].dst;
    if (projected != kInvalidOffset) out.push_back(projected);
  }
  return out;
}

std::uint32_t OffsetMapper::extendedForwardProject(std::uint32_t a) const {
  if (a >= oldSize_) {
    const std::int64_t fake = std::int64_t{a} - oldSize_;
    if (fake < std::int64_t{kOffsetBound} - newSize_)
      return static_cast<std::uint32_t>(fake + newSize_);
    return kOffsetBound - 1;
  }
  if (eqs_.empty()) return 0;
  const auto next = std::upper_bound(
      eqs_.begin(), eqs_.end(), a, [](std::uint32_t x, const Equivalence& q) { return x < q.src; });
  const Equivalence* chosen = nullptr;
  if (next == eqs_.begin()) {
    chosen = &*next;
  } else {
    const Equivalence& before = *(next - 1);
    const std::uint64_t beforeEnd = std::uint64_t{before.src} + before.length;
    if (next == eqs_.end() || a < beforeEnd || a - beforeEnd < next->src - a) {
      chosen = &before;
    } else {
      chosen = &*next;
    }
  }
  const std::int64_t projected = std::int64_t{a} - chosen->src + chosen->dst;
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(projected, 0, std::int64_t{newSize_} - 1));
}

std::uint32_t nearestKey(const std::vector<std::uint32_t>& targets, std::uint32_t t) {
  const auto it = std::lower_bound(targets.begin(), targets.end(), t);
  if (it == targets.begin()) return 0;
  if (it == targets.end()) return static_cast<std::uint32_t>(targets.size() - 1);
  const auto i = static_cast<std::uint32_t>(it - targets.begin());
  return *it - t < t - *(it - 1) ? i : i - 1;
}

}  // namespace kemlin::update::zucchini
