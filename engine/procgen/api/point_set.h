#pragma once

// A column-wise table of scattered points: identities, positions and named value columns,
// with its byte form (what the cache keeps for the candidate graphs) and the operations
// that filter and merge tables.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/procgen/api/cell_key.h"

namespace kemlin::procgen {

// Element types by tag: 0 float, 1 double, 2 int32, 3 uint32, 4 uint64.
enum class ColumnTag : std::uint8_t { Float = 0, Wide = 1, Int = 2, Unsigned = 3, Word = 4 };

using ColumnValues = std::variant<std::vector<float>, std::vector<double>, std::vector<std::int32_t>,
                                  std::vector<std::uint32_t>, std::vector<std::uint64_t>>;

struct PointColumn {
  std::string name;
  ColumnTag tag = ColumnTag::Float;
  ColumnValues values;
};

// Bounded little-endian reads: a read past the end, or any read after one failed, clears
// `ok`, yields zero and does not move.
struct ByteReader {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  bool ok = true;

  std::uint64_t remaining() const { return ok ? size - position : 0; }
  std::uint8_t Read8();
  std::uint16_t Read16();
  std::uint32_t Read32();
  std::uint64_t Read64();
  // Copies `count` bytes into `out`; fails without copying when fewer remain.
  bool ReadBytes(void* out, std::uint64_t count);
  // Steps over `count` bytes; fails without moving when fewer remain.
  bool Skip(std::uint64_t count);
};

struct PointSet {
  std::vector<PointId> ids;
  std::vector<double> x;
  std::vector<float> y;
  std::vector<double> z;
  std::vector<PointColumn> columns;

  std::size_t size() const { return ids.size(); }

  // Appends the byte form. Throws std::bad_variant_access for a column without a value.
  void Write(std::vector<std::uint8_t>& bytes) const;
  // Parses the byte form at the reader's position; on failure `ok` is false and the set is
  // to be thrown away. Does not check that the reader is at its end.
  static PointSet Read(ByteReader& reader);

  // T is float (tag 0) or uint32 (tag 3). Appends a zero column when `name` is absent;
  // throws std::bad_variant_access when it has another tag. Valid until the set changes.
  template <class T>
  std::span<T> Column(const std::string& name);

  // Keeps the points whose bit is set (bit i mod 32 of word i / 32); the mask has at least
  // size() bits.
  void Keep(std::span<const std::uint32_t> mask);
  // Appends the other set's points; every column of both sets is kept, this set's first,
  // and values missing on either side (or of another tag) read zero.
  void Append(const PointSet& other);
};

// Cache entry of a candidate graph: format word 1, then the byte form; the whole entry
// must be consumed. False when it is refused.
bool ReadPointSetEntry(std::span<const std::uint8_t> entry, PointSet& out);
void WritePointSetEntry(const PointSet& set, std::vector<std::uint8_t>& bytes);

extern template std::span<float> PointSet::Column<float>(const std::string&);
extern template std::span<std::uint32_t> PointSet::Column<std::uint32_t>(const std::string&);

}  // namespace kemlin::procgen
