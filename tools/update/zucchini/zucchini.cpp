#include "tools/update/zucchini/zucchini.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "tools/update/base/text.h"
#include "tools/update/zucchini/disassembler.h"
#include "tools/update/zucchini/mapper.h"

namespace kemlin::update::zucchini {

namespace {

Error corrupt() {
  return makeError("zucchini: corrupt patch");
}

std::uint32_t crc32Of(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB at a time; sizes here are 32-bit anyway.
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  return static_cast<std::uint32_t>(crc);
}

// Reads the patch's fixed-width numbers, buffers and varints; every read checks what remains.
struct Stream {
  std::string_view data;

  bool empty() const { return data.empty(); }
  bool u8(std::uint8_t& value) {
    if (data.empty()) return false;
    value = static_cast<std::uint8_t>(data[0]);
    data.remove_prefix(1);
    return true;
  }
  bool fixed(std::uint64_t& value, int width) {
    if (data.size() < static_cast<std::size_t>(width)) return false;
    value = 0;
    for (int i = width - 1; i >= 0; --i)
      value = value << 8 | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
    data.remove_prefix(static_cast<std::size_t>(width));
    return true;
  }
  bool u16(std::uint32_t& value) {
    std::uint64_t v = 0;
    if (!fixed(v, 2)) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
  }
  bool u32(std::uint32_t& value) {
    std::uint64_t v = 0;
    if (!fixed(v, 4)) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
  }
  bool buffer(std::string_view& out) {
    std::uint32_t size = 0;
    if (!u32(size) || size > data.size()) return false;
    out = data.substr(0, size);
    data.remove_prefix(size);
    return true;
  }
  // At most 5 bytes, the fifth ending the varint; bits beyond 32 are dropped.
  bool varint(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 5; ++i) {
      if (data.empty()) return false;
      const auto byte = static_cast<unsigned char>(data[0]);
      data.remove_prefix(1);
      value |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * i);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool signedVarint(std::int32_t& value) {
    std::uint32_t raw = 0;
    if (!varint(raw)) return false;
    value = (raw & 1) == 0 ? static_cast<std::int32_t>(raw >> 1)
                           : static_cast<std::int32_t>(-static_cast<std::int64_t>(raw >> 1) - 1);
    return true;
  }
};

struct Element {
  std::uint32_t oldOffset, oldLength, newOffset, newLength, exeType;
  std::vector<Equivalence> equivalences;
  bool equivalencesDone = false;
  std::string_view extraData, rawSkip, rawDiff, refDelta;
  std::map<std::uint8_t, std::string_view> extraTargets;
};

struct Patch {
  std::uint32_t oldSize, oldCRC, newSize, newCRC;
  std::vector<Element> elements;
};

std::string typeText(std::uint32_t type) {
  std::string text;
  for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>(type >> (8 * i)));
  return quote(text);
}

void decodeEquivalences(Element& element, std::string_view srcSkips, std::string_view dstSkips,
                        std::string_view copies) {
  Stream src{srcSkips}, dst{dstSkips}, count{copies};
  std::int64_t srcEnd = 0;
  std::int64_t dstEnd = 0;
  constexpr std::int64_t kMax = 0xFFFFFFFFll;
  while (true) {
    if (src.empty() && dst.empty() && count.empty()) {
      element.equivalencesDone = true;
      return;
    }
    std::uint32_t length = 0, dstSkip = 0;
    std::int32_t srcSkip = 0;
    if (!count.varint(length) || !src.signedVarint(srcSkip) || !dst.varint(dstSkip)) return;
    const std::int64_t s = srcEnd + srcSkip;
    const std::int64_t d = dstEnd + dstSkip;
    if (s < 0 || s > kMax || d > kMax) return;
    element.equivalences.push_back(
        {static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(d), length});
    srcEnd = s + length;
    dstEnd = d + length;
  }
}

std::variant<Patch, Error> parse(std::string_view bytes) {
  if (bytes.size() < 24 || bytes.substr(0, 4) != "Zucc")
    return makeError("zucchini: not a Zucchini patch");
  Stream in{bytes.substr(4)};
  std::uint32_t major = 0, minor = 0;
  in.u16(major);
  in.u16(minor);
  if (major != 2) return makeError("zucchini: patch version " + std::to_string(major) + ", want 2");
  Patch patch{};
  in.u32(patch.oldSize);
  in.u32(patch.oldCRC);
  in.u32(patch.newSize);
  in.u32(patch.newCRC);
  std::uint32_t count = 0;
  if (!in.u32(count)) return corrupt();
  std::uint64_t newEnd = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (in.data.size() < 22) return corrupt();
    Element e{};
    std::uint32_t version = 0;
    in.u32(e.oldOffset);
    in.u32(e.oldLength);
    in.u32(e.newOffset);
    in.u32(e.newLength);
    in.u32(e.exeType);
    in.u16(version);
    if (e.exeType != kTypeX86 && e.exeType != kTypeX64 && e.exeType != kTypeNoOp) {
      return makeError("zucchini: unsupported element type " + typeText(e.exeType));
    }
    if (version != 1) return makeError("zucchini: element version " + std::to_string(version));
    std::string_view srcSkips, dstSkips, copies;
    if (e.oldLength == 0 || e.newLength == 0 || !in.buffer(srcSkips) || !in.buffer(dstSkips) ||
        !in.buffer(copies) || !in.buffer(e.extraData) || !in.buffer(e.rawSkip) ||
        !in.buffer(e.rawDiff) || !in.buffer(e.refDelta)) {
      return corrupt();
    }
    decodeEquivalences(e, srcSkips, dstSkips, copies);
    std::uint64_t previousDstEnd = 0;
    std::uint64_t total = 0;
    for (const Equivalence& q : e.equivalences) {
      if (q.src >= e.oldLength || q.length > e.oldLength - q.src || q.dst >= e.newLength ||
          q.length > e.newLength - q.dst || std::uint64_t{q.dst} + q.length < previousDstEnd) {
        return corrupt();
      }
      previousDstEnd = std::uint64_t{q.dst} + q.length;
      total += q.length;
    }
    if (total > 0xFFFFFFFFull || total > e.newLength || e.extraData.size() != e.newLength - total)
      return corrupt();
    std::uint32_t pools = 0;
    if (!in.u32(pools)) return corrupt();
    for (std::uint32_t k = 0; k < pools; ++k) {
      std::uint8_t tag = 0;
      std::string_view targets;
      if (!in.u8(tag) || tag == 255 || e.extraTargets.count(tag) != 0 || !in.buffer(targets))
        return corrupt();
      e.extraTargets.emplace(tag, targets);
    }
    if (e.oldOffset > patch.oldSize || e.oldLength > patch.oldSize - e.oldOffset ||
        e.newOffset > patch.newSize || e.newLength > patch.newSize - e.newOffset ||
        e.newOffset != newEnd) {
      return corrupt();
    }
    newEnd = std::uint64_t{e.newOffset} + e.newLength;
    patch.elements.push_back(std::move(e));
  }
  if (newEnd != patch.newSize || !in.empty()) return corrupt();
  return patch;
}

Status copyAndExtra(const Element& e, std::string_view o, std::uint8_t* n) {
  std::uint64_t p = 0;
  std::string_view extra = e.extraData;
  const auto takeExtra = [&](std::uint64_t count) -> Status {
    if (extra.size() < count) return makeError("zucchini: error reading extra_data");
    std::copy_n(extra.data(), count, n + p);
    extra.remove_prefix(count);
    return std::nullopt;
  };
  for (const Equivalence& q : e.equivalences) {
    if (q.dst < p) return corrupt();
    if (Status status = takeExtra(q.dst - p)) return status;
    std::copy_n(o.data() + q.src, q.length, n + q.dst);
    p = std::uint64_t{q.dst} + q.length;
  }
  if (Status status = takeExtra(e.newLength - p)) return status;
  if (!e.equivalencesDone || !extra.empty())
    return makeError("zucchini: trailing equivalence and extra_data");
  return std::nullopt;
}

Status rawDelta(const Element& e, std::uint8_t* n) {
  Stream skips{e.rawSkip}, diffs{e.rawDiff};
  std::uint64_t base = 0;
  std::size_t k = 0;
  std::int64_t previous = -1;
  while (!skips.empty() && !diffs.empty()) {
    std::uint32_t skip = 0;
    std::uint8_t diff = 0;
    if (!skips.varint(skip) || !diffs.u8(diff) || diff == 0) break;
    const std::int64_t offset = previous + 1 + skip;
    if (offset > 0xFFFFFFFFll) break;
    previous = offset;
    while (k < e.equivalences.size() &&
           base + e.equivalences[k].length <= static_cast<std::uint64_t>(offset)) {
      base += e.equivalences[k].length;
      ++k;
    }
    if (k == e.equivalences.size()) return makeError("zucchini: error reading equivalences");
    const std::uint64_t at =
        std::uint64_t{e.equivalences[k].dst} + static_cast<std::uint64_t>(offset) - base;
    if (at >= e.newLength) return corrupt();
    n[at] = static_cast<std::uint8_t>(n[at] + diff);
  }
  if (!skips.empty() || !diffs.empty()) return makeError("zucchini: trailing raw_delta");
  return std::nullopt;
}

Status correctReferences(const Element& e, std::string_view o, std::uint8_t* n) {
  // The old bytes are only read; the disassembler interface is shared with the new image's.
  auto* oldBytes = reinterpret_cast<std::uint8_t*>(const_cast<char*>(o.data()));
  auto madeOld = makeDisassembler(e.exeType, std::span<std::uint8_t>(oldBytes, o.size()));
  if (auto* error = std::get_if<Error>(&madeOld)) return *error;
  auto madeNew = makeDisassembler(e.exeType, std::span<std::uint8_t>(n, e.newLength));
  if (auto* error = std::get_if<Error>(&madeNew)) return *error;
  Disassembler& oldImage = *std::get<std::unique_ptr<Disassembler>>(madeOld);
  Disassembler& newImage = *std::get<std::unique_ptr<Disassembler>>(madeNew);
  if (oldImage.size() != e.oldLength || newImage.size() != e.newLength) {
    return makeError("zucchini: disassembler and element size mismatch");
  }
  const OffsetMapper mapper(e.equivalences, e.oldLength, e.newLength);
  std::vector<RefGroup> groups = oldImage.groups();
  std::stable_sort(groups.begin(), groups.end(),
                   [](const RefGroup& a, const RefGroup& b) { return a.pool < b.pool; });
  const std::size_t newGroups = newImage.groups().size();
  Stream deltas{e.refDelta};
  for (std::size_t first = 0; first < groups.size();) {
    std::size_t last = first;
    while (last < groups.size() && groups[last].pool == groups[first].pool) ++last;
    std::vector<std::uint32_t> oldTargets;
    for (std::size_t g = first; g < last; ++g) {
      for (const Reference& reference : oldImage.read(groups[g].typ, 0, oldImage.size())) {
        oldTargets.push_back(reference.target);
      }
    }
    std::sort(oldTargets.begin(), oldTargets.end());
    oldTargets.erase(std::unique(oldTargets.begin(), oldTargets.end()), oldTargets.end());
    std::vector<std::uint32_t> targets = mapper.forwardProjectAll(oldTargets);
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    if (const auto extra = e.extraTargets.find(groups[first].pool); extra != e.extraTargets.end()) {
      Stream stream{extra->second};
      std::int64_t previous = -1;
      while (!stream.empty()) {
        std::uint32_t step = 0;
        if (!stream.varint(step)) return makeError("zucchini: trailing extra_targets");
        previous = previous + 1 + step;
        targets.push_back(static_cast<std::uint32_t>(previous));
      }
      std::sort(targets.begin(), targets.end());
      targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    }
    for (std::size_t g = first; g < last; ++g) {
      if (groups[g].typ >= newGroups) return corrupt();
      const std::unique_ptr<ReferenceWriter> writer = newImage.writer(groups[g].typ);
      for (const Equivalence& q : e.equivalences) {
        for (const Reference& reference : oldImage.read(groups[g].typ, q.src, q.src + q.length)) {
          const std::uint32_t expected =
              nearestKey(targets, mapper.extendedForwardProject(reference.target));
          std::int32_t delta = 0;
          if (!deltas.signedVarint(delta))
            return makeError("zucchini: error reading reference_delta");
          const std::uint32_t key = expected + static_cast<std::uint32_t>(delta);
          if (key >= targets.size()) return makeError("zucchini: invalid reference_delta");
          if (Status status = writer->put({reference.location - q.src + q.dst, targets[key]}))
            return status;
        }
      }
    }
    first = last;
  }
  if (!deltas.empty()) return makeError("zucchini: trailing reference_delta");
  return std::nullopt;
}

}  // namespace

std::variant<std::string, Error> Apply(std::string_view old, std::string_view patch) {
  auto parsed = parse(patch);
  if (auto* error = std::get_if<Error>(&parsed)) return *error;
  const Patch& p = std::get<Patch>(parsed);
  if (old.size() != p.oldSize || crc32Of(old) != p.oldCRC) {
    return makeError("zucchini: old file does not match the patch");
  }
  std::string result(p.newSize, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(result.data());
  for (const Element& e : p.elements) {
    const std::string_view o = old.substr(e.oldOffset, e.oldLength);
    std::uint8_t* n = out + e.newOffset;
    if (Status status = copyAndExtra(e, o, n)) return *status;
    if (Status status = rawDelta(e, n)) return *status;
    if (Status status = correctReferences(e, o, n)) return *status;
  }
  if (crc32Of(result) != p.newCRC)
    return makeError("zucchini: patched file does not match the patch");
  return result;
}

}  // namespace kemlin::update::zucchini
