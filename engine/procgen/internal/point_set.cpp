#include "engine/procgen/api/point_set.h"

#include <cstring>

#include "engine/procgen/internal/bytes.h"

namespace kemlin::procgen {

namespace {

constexpr std::uint32_t kVersion = 1;

std::uint64_t Width(std::uint8_t tag) { return (tag == 1 || tag == 4) ? 8 : 4; }

ColumnValues MakeValues(std::uint8_t tag) {
  switch (tag) {
    case 0: return std::vector<float>();
    case 1: return std::vector<double>();
    case 2: return std::vector<std::int32_t>();
    case 3: return std::vector<std::uint32_t>();
    default: return std::vector<std::uint64_t>();
  }
}

template <class V>
void AppendRaw(std::vector<std::uint8_t>& bytes, const std::vector<V>& values) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(values.data());
  bytes.insert(bytes.end(), begin, begin + values.size() * sizeof(V));
}

template <class V>
bool ReadRaw(ByteReader& reader, std::vector<V>& values, std::uint64_t count) {
  if (reader.remaining() / sizeof(V) < count) {
    reader.ok = false;
    return false;
  }
  values.resize(static_cast<std::size_t>(count));
  return reader.ReadBytes(values.data(), count * sizeof(V));
}

void Resize(ColumnValues& values, std::size_t n) {
  std::visit([n](auto& v) { v.resize(n); }, values);
}

template <class T>
constexpr ColumnTag TagOf();
template <>
constexpr ColumnTag TagOf<float>() { return ColumnTag::Float; }
template <>
constexpr ColumnTag TagOf<std::uint32_t>() { return ColumnTag::Unsigned; }

template <class V>
void KeepIn(std::vector<V>& values, std::span<const std::uint32_t> mask) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if ((mask[i / 32] >> (i % 32)) & 1u) values[kept++] = values[i];
  }
  values.resize(kept);
}

}  // namespace

std::uint8_t ByteReader::Read8() {
  std::uint8_t v = 0;
  ReadBytes(&v, 1);
  return v;
}

std::uint16_t ByteReader::Read16() {
  std::uint8_t b[2];
  return ReadBytes(b, 2) ? static_cast<std::uint16_t>(b[0] | (b[1] << 8)) : std::uint16_t{0};
}

std::uint32_t ByteReader::Read32() {
  std::uint8_t b[4];
  return ReadBytes(b, 4) ? LoadLe32(b) : 0;
}

std::uint64_t ByteReader::Read64() {
  std::uint8_t b[8];
  return ReadBytes(b, 8) ? LoadLe64(b) : 0;
}

bool ByteReader::ReadBytes(void* out, std::uint64_t count) {
  if (!ok || size - position < count) {
    ok = false;
    return false;
  }
  if (count != 0) std::memcpy(out, data + position, static_cast<std::size_t>(count));
  position += count;
  return true;
}

bool ByteReader::Skip(std::uint64_t count) {
  if (!ok || size - position < count) {
    ok = false;
    return false;
  }
  position += count;
  return true;
}

void PointSet::Write(std::vector<std::uint8_t>& bytes) const {
  std::uint8_t word[8];
  StoreLe32(word, kVersion);
  bytes.insert(bytes.end(), word, word + 4);
  StoreLe64(word, ids.size());
  bytes.insert(bytes.end(), word, word + 8);
  for (const PointId& id : ids) {
    StoreLe64(word, id.w0);
    bytes.insert(bytes.end(), word, word + 8);
    StoreLe64(word, id.w1);
    bytes.insert(bytes.end(), word, word + 8);
  }
  AppendRaw(bytes, x);
  AppendRaw(bytes, y);
  AppendRaw(bytes, z);
  StoreLe32(word, static_cast<std::uint32_t>(columns.size()));
  bytes.insert(bytes.end(), word, word + 4);
  for (const PointColumn& column : columns) {
    StoreLe32(word, static_cast<std::uint32_t>(column.name.size()));
    bytes.insert(bytes.end(), word, word + 4);
    bytes.insert(bytes.end(), column.name.begin(), column.name.end());
    bytes.push_back(static_cast<std::uint8_t>(column.tag));
    std::visit([&bytes](const auto& values) { AppendRaw(bytes, values); }, column.values);
  }
}

PointSet PointSet::Read(ByteReader& reader) {
  PointSet set;
  if (reader.Read32() != kVersion) {
    reader.ok = false;
    return set;
  }
  const std::uint64_t n = reader.Read64();
  if (!reader.ok || reader.remaining() / 36 < n) {
    reader.ok = false;
    return set;
  }
  set.ids.resize(static_cast<std::size_t>(n));
  for (PointId& id : set.ids) {
    id.w0 = reader.Read64();
    id.w1 = reader.Read64();
  }
  if (!ReadRaw(reader, set.x, n) || !ReadRaw(reader, set.y, n) || !ReadRaw(reader, set.z, n)) return set;
  const std::uint32_t m = reader.Read32();
  for (std::uint32_t c = 0; c < m && reader.ok; ++c) {
    const std::uint32_t length = reader.Read32();
    if (!reader.ok || reader.remaining() < length) {
      reader.ok = false;
      break;
    }
    PointColumn column;
    column.name.assign(reinterpret_cast<const char*>(reader.data + reader.position), length);
    reader.position += length;
    const std::uint8_t tag = reader.Read8();
    if (!reader.ok || tag > 4 || reader.remaining() / Width(tag) < n) {
      reader.ok = false;
      break;
    }
    column.tag = static_cast<ColumnTag>(tag);
    column.values = MakeValues(tag);
    std::visit([&](auto& values) { ReadRaw(reader, values, n); }, column.values);
    set.columns.push_back(std::move(column));
  }
  return set;
}

template <class T>
std::span<T> PointSet::Column(const std::string& name) {
  for (PointColumn& column : columns) {
    if (column.name == name) return std::get<std::vector<T>>(column.values);
  }
  columns.push_back(PointColumn{name, TagOf<T>(), std::vector<T>(size())});
  return std::get<std::vector<T>>(columns.back().values);
}

template std::span<float> PointSet::Column<float>(const std::string&);
template std::span<std::uint32_t> PointSet::Column<std::uint32_t>(const std::string&);

void PointSet::Keep(std::span<const std::uint32_t> mask) {
  KeepIn(ids, mask);
  KeepIn(x, mask);
  KeepIn(y, mask);
  KeepIn(z, mask);
  for (PointColumn& column : columns) {
    std::visit([mask](auto& values) { KeepIn(values, mask); }, column.values);
  }
}

void PointSet::Append(const PointSet& other) {
  const std::size_t n = size();
  ids.insert(ids.end(), other.ids.begin(), other.ids.end());
  x.insert(x.end(), other.x.begin(), other.x.end());
  y.insert(y.end(), other.y.begin(), other.y.end());
  z.insert(z.end(), other.z.begin(), other.z.end());
  const std::size_t total = size();
  const auto find = [](const std::vector<PointColumn>& in, const std::string& name) -> const PointColumn* {
    for (const PointColumn& column : in) {
      if (column.name == name) return &column;
    }
    return nullptr;
  };
  for (const PointColumn& theirs : other.columns) {
    if (find(columns, theirs.name) != nullptr) continue;
    PointColumn added{theirs.name, theirs.tag, MakeValues(static_cast<std::uint8_t>(theirs.tag))};
    Resize(added.values, n);
    columns.push_back(std::move(added));
  }
  for (PointColumn& mine : columns) {
    const PointColumn* theirs = find(other.columns, mine.name);
    if (theirs != nullptr && theirs->tag == mine.tag && theirs->values.index() == mine.values.index()) {
      Resize(mine.values, n);
      std::visit(
          [&](auto& values) {
            using V = std::decay_t<decltype(values)>;
            const V& more = std::get<V>(theirs->values);
            values.insert(values.end(), more.begin(), more.end());
          },
          mine.values);
    } else {
      Resize(mine.values, total);
    }
  }
}

bool ReadPointSetEntry(std::span<const std::uint8_t> entry, PointSet& out) {
  if (entry.size() < 4 || LoadLe32(entry.data()) != 1) return false;
  ByteReader reader{entry.data(), entry.size(), 4, true};
  PointSet set = PointSet::Read(reader);
  if (!reader.ok || reader.position != entry.size()) return false;
  out = std::move(set);
  return true;
}

void WritePointSetEntry(const PointSet& set, std::vector<std::uint8_t>& bytes) {
  std::uint8_t word[4];
  StoreLe32(word, 1);
  bytes.insert(bytes.end(), word, word + 4);
  set.Write(bytes);
}

}  // namespace kemlin::procgen
