// Dual contouring of one sampled chunk, and the welding merge of chunk meshes.
//
// Cells -1 .. 31 on each axis get records (one vertex per separate piece of surface, the
// pieces found with a union-find over the cell's twelve edges and the saddle rule on its
// faces); only the chunk's own cells 0 .. 31 emit quads, so each crossed edge belongs to
// exactly one chunk. The cells at -1 are the neighbours' cells computed again from the same
// bricks with the same arithmetic, which is what lets MergeMesh weld without a tolerance.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/procgen/api/volume.h"

namespace kemlin::procgen::volume {
namespace {

constexpr int kTableSide = kChunkCells + 1;  // local cells -1 .. 31
constexpr int kSlotCount = kChunkBricks * kChunkBricks * kChunkBricks;
constexpr int kMaxComponents = 4;

struct Vertex {
  Float3 position;
  Float3 normal;
};

struct CellRecord {
  std::array<std::int8_t, 12> component{};
  std::int32_t component_count = 0;
  std::array<Vertex, kMaxComponents> vertices{};
  std::array<std::int32_t, kMaxComponents> output{};
};

struct QuadEntry {
  std::int32_t record;
  std::int32_t component;
};

using Quad = std::array<QuadEntry, 4>;

int FloorDiv8(int value) { return value >= 0 ? value / 8 : -((-value + 7) / 8); }

int TableIndex(int x, int y, int z) { return ((z + 1) * kTableSide + (y + 1)) * kTableSide + (x + 1); }

// The brick slot of local cell coordinate -1 .. 31 on one axis, and its corner within.
int SlotOf(int local) { return FloorDiv8(local) + 1; }
int InBrick(int local) { return local - 8 * FloorDiv8(local); }

float& Axis(Float3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

struct UnionFind {
  std::array<int, 12> parent;
  UnionFind() {
    for (int e = 0; e < 12; ++e) parent[static_cast<std::size_t>(e)] = e;
  }
  int Root(int e) const {
    while (parent[static_cast<std::size_t>(e)] != e) e = parent[static_cast<std::size_t>(e)];
    return e;
  }
  void Join(int a, int b) {
    const int ra = Root(a);
    const int rb = Root(b);
    if (ra == rb) return;
    if (ra < rb) {
      parent[static_cast<std::size_t>(rb)] = ra;
    } else {
      parent[static_cast<std::size_t>(ra)] = rb;
    }
  }
};

class Extractor {
 public:
  Extractor(const SampledVolume& volume, const MeshSettings& settings)
      : volume_(volume), settings_(settings), table_(kTableSide * kTableSide * kTableSide, -1) {
    slots_.fill(nullptr);
    for (const Brick& brick : volume.bricks) {
      if (brick.values.size() != static_cast<std::size_t>(kBrickCorners) ||
          brick.edges.size() != static_cast<std::size_t>(3 * kBrickCorners)) {
        continue;
      }
      int slot[3];
      bool inside = true;
      for (int a = 0; a < 3; ++a) {
        const std::int64_t b = FloorDiv8Wide(brick.corner[static_cast<std::size_t>(a)]);
        const std::int64_t s = b - (std::int64_t{4} * volume.chunk[static_cast<std::size_t>(a)] - 1);
        inside = inside && s >= 0 && s < kChunkBricks;
        slot[a] = static_cast<int>(s);
      }
      if (inside) slots_[static_cast<std::size_t>((slot[2] * kChunkBricks + slot[1]) * kChunkBricks + slot[0])] = &brick;
    }
  }

  void Run(VolumeMesh& out) {
    for (int z = -1; z < kChunkCells; ++z) {
      for (int y = -1; y < kChunkCells; ++y) {
        for (int x = -1; x < kChunkCells; ++x) BuildRecord(x, y, z);
      }
    }
    std::vector<Quad> quads;
    for (int z = 0; z < kChunkCells; ++z) {
      for (int y = 0; y < kChunkCells; ++y) {
        for (int x = 0; x < kChunkCells; ++x) AddQuads(x, y, z, quads);
      }
    }
    for (const Quad& quad : quads) {
      for (const QuadEntry& entry : quad) {
        records_[static_cast<std::size_t>(entry.record)].output[static_cast<std::size_t>(entry.component)] = 0;
      }
    }
    for (CellRecord& record : records_) {
      for (int k = 0; k < record.component_count; ++k) {
        std::int32_t& output = record.output[static_cast<std::size_t>(k)];
        if (output < 0) continue;
        output = static_cast<std::int32_t>(out.positions.size());
        out.positions.push_back(record.vertices[static_cast<std::size_t>(k)].position);
        out.normals.push_back(record.vertices[static_cast<std::size_t>(k)].normal);
      }
    }
    out.indices.reserve(out.indices.size() + 6 * quads.size());
    for (const Quad& quad : quads) {
      std::uint32_t i[4];
      Float3 p[4];
      for (int n = 0; n < 4; ++n) {
        const CellRecord& record = records_[static_cast<std::size_t>(quad[static_cast<std::size_t>(n)].record)];
        const auto component = static_cast<std::size_t>(quad[static_cast<std::size_t>(n)].component);
        i[n] = static_cast<std::uint32_t>(record.output[component]);
        p[n] = out.positions[i[n]];
      }
      if (Distance2(p[0], p[2]) <= Distance2(p[1], p[3])) {
        out.indices.insert(out.indices.end(), {i[0], i[1], i[2], i[0], i[2], i[3]});
      } else {
        out.indices.insert(out.indices.end(), {i[0], i[1], i[3], i[1], i[2], i[3]});
      }
    }
  }

 private:
  static std::int64_t FloorDiv8Wide(std::int64_t value) { return value >= 0 ? value / 8 : -((-value + 7) / 8); }

  static float Distance2(const Float3& a, const Float3& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
  }

  const Brick* BrickOf(int x, int y, int z) const {
    return slots_[static_cast<std::size_t>((SlotOf(z) * kChunkBricks + SlotOf(y)) * kChunkBricks + SlotOf(x))];
  }

  // Brick corner index of the cell's lowest corner moved by `offset` (0/1 per axis).
  static int CornerIndex(const int low[3], int dx, int dy, int dz) {
    return (low[0] + dx) + kBrickSide * (low[1] + dy) + kBrickSide * kBrickSide * (low[2] + dz);
  }

  // Brick edge index of cell edge e = 4a + bu + 2bv.
  static int BrickEdge(const int low[3], int e) {
    const int a = e / 4;
    const int bu = e % 2;
    const int bv = (e / 2) % 2;
    int offset[3] = {0, 0, 0};
    offset[(a + 1) % 3] = bu;
    offset[(a + 2) % 3] = bv;
    return 3 * CornerIndex(low, offset[0], offset[1], offset[2]) + a;
  }

  void BuildRecord(int x, int y, int z) {
    const Brick* brick = BrickOf(x, y, z);
    if (brick == nullptr) return;
    const int low[3] = {InBrick(x), InBrick(y), InBrick(z)};
    int negative = 0;
    for (int c = 0; c < 8; ++c) {
      if (brick->values[static_cast<std::size_t>(CornerIndex(low, c & 1, (c >> 1) & 1, c >> 2))] < 0) ++negative;
    }
    if (negative == 0 || negative == 8) return;

    std::array<bool, 12> crossed{};
    std::array<QefSample, 12> edge_samples{};
    for (int e = 0; e < 12; ++e) {
      const EdgeSample& sample = brick->edges[static_cast<std::size_t>(BrickEdge(low, e))];
      if (std::isnan(sample.t)) continue;
      crossed[static_cast<std::size_t>(e)] = true;
      const int a = e / 4;
      Float3 point;
      Axis(point, a) = sample.t;
      Axis(point, (a + 1) % 3) = static_cast<float>(e % 2);
      Axis(point, (a + 2) % 3) = static_cast<float>((e / 2) % 2);
      edge_samples[static_cast<std::size_t>(e)] = QefSample{point, sample.normal};
    }

    UnionFind groups;
    for (int h = 0; h < 3; ++h) {
      for (int s = 0; s < 2; ++s) {
        const int a = (h + 1) % 3;
        const int b = (h + 2) % 3;
        const int k_edge = 4 * a + 2 * s;
        const int n_edge = 4 * a + 2 * s + 1;
        const int l_edge = 4 * b + s;
        const int m_edge = 4 * b + s + 2;
        const int face[4] = {k_edge, n_edge, l_edge, m_edge};
        int found[4];
        int count = 0;
        for (int f : face) {
          if (crossed[static_cast<std::size_t>(f)]) found[count++] = f;
        }
        if (count == 2) {
          groups.Join(found[0], found[1]);
        } else if (count == 4) {
          const float c00 = FaceCorner(*brick, low, h, s, a, 0, b, 0);
          const float c10 = FaceCorner(*brick, low, h, s, a, 1, b, 0);
          const float c01 = FaceCorner(*brick, low, h, s, a, 0, b, 1);
          const float c11 = FaceCorner(*brick, low, h, s, a, 1, b, 1);
          const float centre = (c10 + c00 + c01 + c11) * 0.25f;
          if ((c00 < 0) == (centre < 0)) {
            groups.Join(k_edge, m_edge);
            groups.Join(n_edge, l_edge);
          } else {
            groups.Join(k_edge, l_edge);
            groups.Join(n_edge, m_edge);
          }
        }
      }
    }

    CellRecord record;
    record.component.fill(-1);
    record.output.fill(-1);
    std::array<int, 12> number;
    number.fill(-1);
    for (int e = 0; e < 12; ++e) {
      if (!crossed[static_cast<std::size_t>(e)]) continue;
      const auto root = static_cast<std::size_t>(groups.Root(e));
      // Sign-consistent bricks never give more than four pieces; a field that answered NaN
      // inside a crossing could, and its extra pieces are left out.
      if (number[root] < 0 && record.component_count < kMaxComponents) number[root] = record.component_count++;
      record.component[static_cast<std::size_t>(e)] = static_cast<std::int8_t>(number[root]);
    }

    const GridFrame& frame = volume_.frame;
    const float m = settings_.clamp_margin;
    const Float3 box_min{-m, -m, -m};
    const Float3 box_max{1 + m, 1 + m, 1 + m};
    const std::int64_t global[3] = {std::int64_t{kChunkCells} * volume_.chunk[0] + x,
                                    std::int64_t{kChunkCells} * volume_.chunk[1] + y,
                                    std::int64_t{kChunkCells} * volume_.chunk[2] + z};
    const Float3 corner{frame.origin.x + frame.cell * static_cast<float>(global[0]),
                        frame.origin.y + frame.cell * static_cast<float>(global[1]),
                        frame.origin.z + frame.cell * static_cast<float>(global[2])};
    for (int k = 0; k < record.component_count; ++k) {
      std::array<QefSample, 12> samples;
      std::size_t count = 0;
      Float3 normal;
      for (int e = 0; e < 12; ++e) {
        if (record.component[static_cast<std::size_t>(e)] != k) continue;
        const QefSample& sample = edge_samples[static_cast<std::size_t>(e)];
        samples[count++] = sample;
        normal = Float3{normal.x + sample.normal.x, normal.y + sample.normal.y, normal.z + sample.normal.z};
      }
      const Float3 local = SolveQef(std::span(samples.data(), count), settings_.qef_cutoff, box_min, box_max);
      Vertex& vertex = record.vertices[static_cast<std::size_t>(k)];
      vertex.position = Float3{corner.x + frame.cell * local.x, corner.y + frame.cell * local.y,
                               corner.z + frame.cell * local.z};
      const float length2 = normal.x * normal.x + normal.y * normal.y + normal.z * normal.z;
      if (length2 > 0) {
        const float length = std::sqrt(length2);
        vertex.normal = Float3{normal.x / length, normal.y / length, normal.z / length};
      } else {
        vertex.normal = Float3{0.0f, 1.0f, 0.0f};
      }
    }
    table_[static_cast<std::size_t>(TableIndex(x, y, z))] = static_cast<std::int32_t>(records_.size());
    records_.push_back(record);
  }

  // Value of the corner of face (h, s) at a-side `ia` and b-side `ib`.
  static float FaceCorner(const Brick& brick, const int low[3], int h, int s, int a, int ia, int b, int ib) {
    int offset[3] = {0, 0, 0};
    offset[h] = s;
    offset[a] = ia;
    offset[b] = ib;
    return brick.values[static_cast<std::size_t>(CornerIndex(low, offset[0], offset[1], offset[2]))];
  }

  // The quad of each crossed edge starting at the cell's lowest corner.
  void AddQuads(int x, int y, int z, std::vector<Quad>& quads) const {
    const Brick* brick = BrickOf(x, y, z);
    if (brick == nullptr) return;
    const int low[3] = {InBrick(x), InBrick(y), InBrick(z)};
    const int cell[3] = {x, y, z};
    for (int l = 0; l < 3; ++l) {
      const EdgeSample& sample = brick->edges[static_cast<std::size_t>(3 * CornerIndex(low, 0, 0, 0) + l)];
      if (std::isnan(sample.t)) continue;
      const int u = (l + 1) % 3;
      const int v = (l + 2) % 3;
      // Diagonal, v-neighbour, the cell, u-neighbour, with the edge's number in each.
      const int du[4] = {1, 0, 0, 1};
      const int dv[4] = {1, 1, 0, 0};
      const int edge[4] = {4 * l + 3, 4 * l + 2, 4 * l, 4 * l + 1};
      QuadEntry around[4];
      bool complete = true;
      for (int n = 0; n < 4 && complete; ++n) {
        int at[3] = {cell[0], cell[1], cell[2]};
        at[u] -= du[n];
        at[v] -= dv[n];
        const std::int32_t index = table_[static_cast<std::size_t>(TableIndex(at[0], at[1], at[2]))];
        if (index < 0) {
          complete = false;
          break;
        }
        const int component = records_[static_cast<std::size_t>(index)].component[static_cast<std::size_t>(edge[n])];
        if (component < 0) {
          complete = false;
          break;
        }
        around[n] = QuadEntry{index, component};
      }
      if (!complete) continue;
      if (brick->values[static_cast<std::size_t>(CornerIndex(low, 0, 0, 0))] < 0) {
        quads.push_back(Quad{around[0], around[1], around[2], around[3]});
      } else {
        quads.push_back(Quad{around[0], around[3], around[2], around[1]});
      }
    }
  }

  const SampledVolume& volume_;
  const MeshSettings& settings_;
  std::array<const Brick*, kSlotCount> slots_;
  std::vector<std::int32_t> table_;
  std::vector<CellRecord> records_;
};

}  // namespace

void ExtractMesh(VolumeMesh& out, const SampledVolume& volume, const MeshSettings& settings) {
  Extractor(volume, settings).Run(out);
}

void MergeMesh(VolumeMesh& target, const VolumeMesh& source) {
  using Key = std::array<std::uint32_t, 3>;
  const auto key_of = [](const Float3& p) {
    return Key{std::bit_cast<std::uint32_t>(p.x), std::bit_cast<std::uint32_t>(p.y),
               std::bit_cast<std::uint32_t>(p.z)};
  };
  std::map<Key, std::uint32_t> index;
  for (std::size_t i = 0; i < target.positions.size(); ++i) {
    index.emplace(key_of(target.positions[i]), static_cast<std::uint32_t>(i));
  }
  std::vector<std::uint32_t> mapped(source.positions.size());
  for (std::size_t i = 0; i < source.positions.size(); ++i) {
    const auto [at, added] = index.emplace(key_of(source.positions[i]), static_cast<std::uint32_t>(target.positions.size()));
    if (added) {
      target.positions.push_back(source.positions[i]);
      target.normals.push_back(i < source.normals.size() ? source.normals[i] : Float3{});
    }
    mapped[i] = at->second;
  }
  target.indices.reserve(target.indices.size() + source.indices.size());
  for (const std::uint32_t i : source.indices) target.indices.push_back(mapped[i]);
}

}  // namespace kemlin::procgen::volume
