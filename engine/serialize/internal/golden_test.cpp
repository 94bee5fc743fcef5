// Saved files and state hashes are read by other runs and other builds: the bytes a world
// saves and the hash it gives must not move when the code behind them changes. Each world
// here is built the same way every run; its file image and its hash are compared with the
// ones kept under testdata/, and the kept file restored into a fresh world must give the
// same hash and save the same bytes again.
//
// KEMLIN_WRITE_GOLDEN=1 rewrites the kept files from the current code (only after a
// deliberate change of the format or the hash).

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/traits.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/serialize/api/snapshot.h"
#include "engine/serialize/api/state_hash.h"
#include "engine/serialize/internal/memory_world.h"
#include "engine/serialize/internal/sample_world.h"
#include "libs/kecs/api/kecs.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fmt/core.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kemlin::golden {

struct Vec3 {
  float x, y, z;
  static constexpr std::array<ecs::MemberDecl, 3> Members() {
    return {ecs::Member<float>("x", offsetof(Vec3, x)), ecs::Member<float>("y", offsetof(Vec3, y)),
            ecs::Member<float>("z", offsetof(Vec3, z))};
  }
};
struct Place {
  float x, y;
  double z;
  static constexpr std::array<ecs::MemberDecl, 3> Members() {
    return {ecs::Member<float>("x", offsetof(Place, x)), ecs::Member<float>("y", offsetof(Place, y)),
            ecs::Member<double>("z", offsetof(Place, z))};
  }
};
struct Vitals {
  std::int32_t hp;
  std::uint8_t armour;
  std::uint16_t flags;
  static constexpr std::array<ecs::MemberDecl, 3> Members() {
    return {ecs::Member<std::int32_t>("hp", offsetof(Vitals, hp)),
            ecs::Member<std::uint8_t>("armour", offsetof(Vitals, armour)),
            ecs::Member<std::uint16_t>("flags", offsetof(Vitals, flags))};
  }
};
struct Facing {
  Vec3 dir;
  float yaw;
  std::int64_t marks[3];
  static constexpr std::array<ecs::MemberDecl, 3> Members() {
    return {ecs::StructMember<Vec3>("dir", offsetof(Facing, dir)),
            ecs::Member<float>("yaw", offsetof(Facing, yaw)),
            ecs::Member<std::int64_t>("marks", offsetof(Facing, marks), 3)};
  }
};
struct Carried {};
struct Weather {
  std::uint64_t ticks;
  float rain;
  static constexpr std::array<ecs::MemberDecl, 2> Members() {
    return {ecs::Member<std::uint64_t>("ticks", offsetof(Weather, ticks)),
            ecs::Member<float>("rain", offsetof(Weather, rain))};
  }
};
struct Scratch {  // not world state: never saved or hashed
  std::int32_t value;
};

}  // namespace kemlin::golden

namespace kemlin::serialize {
namespace {

namespace fs = std::filesystem;
using golden::Carried;
using golden::Facing;
using golden::Place;
using golden::Vitals;
using golden::Weather;

fs::path GoldenDir() {
  const char* source = std::getenv("KEMLIN_SOURCE_DIR");
  EXPECT_NE(source, nullptr) << "tests run with KEMLIN_SOURCE_DIR set";
  return fs::path(source != nullptr ? source : ".") / "engine/serialize/internal/testdata";
}

bool Rewriting() {
  const char* flag = std::getenv("KEMLIN_WRITE_GOLDEN");
  return flag != nullptr && std::string(flag) == "1";
}

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The origin names the process and world object, so the kept image carries 0 there.
std::vector<std::uint8_t> ImageWithoutOrigin(Snapshot snapshot) {
  snapshot.origin = 0;
  return EncodeSnapshot(snapshot);
}

// The kept image and hash of one world, or (when rewriting) the new ones written down.
struct Kept {
  std::vector<std::uint8_t> image;
  std::uint64_t hash = 0;
};

Kept Keep(const std::string& name, const std::vector<std::uint8_t>& image, std::uint64_t hash) {
  const fs::path dir = GoldenDir();
  if (Rewriting()) {
    fs::create_directories(dir);
    WriteFile(dir / (name + ".kmsnap"), image);
    std::ofstream(dir / (name + ".hash"), std::ios::trunc) << fmt::format("{:016x}\n", hash);
  }
  Kept kept;
  kept.image = ReadFile(dir / (name + ".kmsnap"));
  std::ifstream hash_in(dir / (name + ".hash"));
  std::string text;
  hash_in >> text;
  EXPECT_FALSE(kept.image.empty()) << "missing " << (dir / (name + ".kmsnap"));
  EXPECT_EQ(text.size(), 16u) << "missing " << (dir / (name + ".hash"));
  kept.hash = text.empty() ? 0 : std::stoull(text, nullptr, 16);
  return kept;
}

// A deterministic stream of numbers, so every run builds the same worlds.
struct Numbers {
  std::uint64_t state;
  std::uint64_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 17;
  }
  float Float() { return static_cast<float>(Next() % 100000) / 37.0f - 1000.0f; }
};

// A kecs world with several component types, identified and raw-id entities (and one whose
// identity is zero), a singleton, a tag, value traits that quantise the hash, a component
// that is not world state and a state block.
struct KecsGoldenWorld {
  kecs::world w;
  std::vector<std::uint8_t> cells;

  explicit KecsGoldenWorld(std::size_t entities, bool populate) {
    w.import<ecs::Identity>();
    kecs::entity place = ecs::Register<Place>(w);
    ecs::AddTrait<ecs::trait::Persistent>(place);
    ecs::SetReplicated(place, ecs::kScopeRelevant);
    EXPECT_TRUE(ecs::SetQuant(place, "x", -1000.0, 2000.0, 12).ok());
    kecs::entity vitals = ecs::Register<Vitals>(w);
    ecs::AddTrait<ecs::trait::Persistent>(vitals);
    kecs::entity facing = ecs::Register<Facing>(w);
    ecs::AddTrait<ecs::trait::Persistent>(facing);
    EXPECT_TRUE(ecs::SetUnitVector(facing, "dir", 10).ok());
    EXPECT_TRUE(ecs::SetAngle(facing, "yaw", 9).ok());
    ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<Carried>(w));
    kecs::entity weather = ecs::Register<Weather>(w);
    ecs::AddTrait<ecs::trait::Persistent>(weather);
    ecs::SetSingleton(weather);
    ecs::AddTrait<ecs::trait::Local>(ecs::Register<golden::Scratch>(w));

    StateStore store{"kemlin::golden::Cells", true, false, {}, {}};
    store.save = [this](const kecs::world&, std::vector<StateChunk>& chunks) {
      for (std::size_t i = 0; i < cells.size(); i += 3) {
        chunks.push_back({1000 - i, {cells.begin() + static_cast<std::ptrdiff_t>(i),
                                     cells.begin() + static_cast<std::ptrdiff_t>(std::min(i + 3, cells.size()))}});
      }
    };
    store.restore = [this](kecs::world&, std::span<const StateChunk> chunks) {
      cells.clear();
      for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
        cells.insert(cells.end(), it->bytes.begin(), it->bytes.end());
      }
      return true;
    };
    AddStateStore(w, std::move(store));
    if (!populate) return;

    Numbers n{entities};
    for (std::size_t i = 0; i < 11; ++i) cells.push_back(static_cast<std::uint8_t>(n.Next()));
    w.set(Weather{n.Next(), n.Float()});
    // Identified entities first: a fresh world makes them at the lowest ids, so the raw
    // ids above stay free for the restore to make alive.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < entities; ++i) {
      if (i % 5 < 2) order.push_back(i);
    }
    for (std::size_t i = 0; i < entities; ++i) {
      if (i % 5 >= 2) order.push_back(i);
    }
    for (const std::size_t i : order) {
      kecs::entity e = w.entity();
      switch (i % 5) {
        case 0:
          e.set(ecs::DeriveStableId(3, i, 99));
          break;
        case 1:
          e.set(ecs::AssignedStableId(1000 + i));
          break;
        case 2:
          e.set(ecs::StableId{});  // zero: keyed like an entity without one
          break;
        default:
          break;  // raw id
      }
      if (i % 7 != 3) e.set(Place{n.Float(), n.Float(), static_cast<double>(n.Float()) * 1e-3});
      if (i % 3 != 1) {
        e.set(Vitals{static_cast<std::int32_t>(n.Next()), static_cast<std::uint8_t>(n.Next()),
                     static_cast<std::uint16_t>(n.Next())});
      }
      if (i % 4 == 0) {
        e.set(Facing{{0.0f, 0.6f, 0.8f}, n.Float(), {static_cast<std::int64_t>(n.Next()), -1, 2}});
      }
      if (i % 6 == 5) e.add<Carried>();
      if (i % 2 == 0) e.set(golden::Scratch{static_cast<std::int32_t>(i)});
    }
    w.set_frame_count_total(static_cast<std::int64_t>(4096 + entities));
  }
};

// The same kind of world behind the in-memory seam.
struct MemoryGoldenWorld {
  MemoryWorld world;
  sample::Ids ids = sample::Register(world);

  explicit MemoryGoldenWorld(bool populate) {
    if (!populate) return;
    Numbers n{77};
    world.Put(ids.clock, ids.clock, sample::Clock{n.Next()});
    for (std::size_t i = 0; i < 40; ++i) {
      const std::uint64_t e = world.Create();
      if (i < 14) world.SetStableId(e, {n.Next(), n.Next()});
      if (i % 4 != 1) world.Put(e, ids.position, sample::Position{n.Float(), n.Float()});
      if (i % 5 != 2) world.Put(e, ids.health, sample::Health{static_cast<std::int32_t>(n.Next()), 3});
      if (i % 6 == 0) world.Put(e, ids.marked, std::uint8_t{0});
    }
    world.SetTick(321);
  }
};

struct KecsCase {
  const char* name;
  std::size_t entities;
  friend std::ostream& operator<<(std::ostream& out, const KecsCase& c) { return out << c.name; }
};

class KecsGolden : public ::testing::TestWithParam<KecsCase> {};

TEST_P(KecsGolden, SavesTheKeptBytesAndHashAndRestoresThem) {
  const KecsCase& c = GetParam();
  KecsGoldenWorld built(c.entities, true);
  const std::uint64_t hash = HashState(built.w, kSelectAll);
  const Snapshot saved = SaveSnapshot(built.w, kSelectAll);
  const Kept kept = Keep(c.name, ImageWithoutOrigin(saved), hash);
  EXPECT_EQ(ImageWithoutOrigin(saved), kept.image) << "the saved bytes moved";
  EXPECT_EQ(hash, kept.hash) << "the state hash moved";

  // Onto the world it came from, changed in every way a restore undoes: unchanged bytes
  // and hash come back.
  Snapshot parsed;
  ASSERT_TRUE(ParseSnapshot(kept.image, parsed));
  parsed.origin = saved.origin;
  std::vector<kecs::entity_t> all;
  built.w.each<const Vitals>([&](kecs::entity e, const Vitals&) { all.push_back(e.id()); });
  ASSERT_GE(all.size(), 4u);
  for (const kecs::entity_t e : all) {
    if (!built.w.entity(e).has<ecs::StableId>()) {
      built.w.entity(e).destruct();  // a raw id, made alive again by the restore
      break;
    }
  }
  built.w.entity(all[0]).destruct();
  built.w.entity(all[1]).set(Vitals{-1, 0, 0});
  built.w.entity(all[2]).remove<Vitals>();
  built.w.entity(all[3]).add<Carried>();
  built.w.entity().set(ecs::DeriveStableId(8, 8, 8)).set(Place{1, 2, 3});
  built.w.set(Weather{1, 1});
  built.cells.push_back(9);
  ASSERT_NE(HashState(built.w, kSelectAll), kept.hash);
  const RestoreCounts counts = RestoreSnapshot(built.w, parsed, kSelectAll);
  EXPECT_EQ(counts.skipped, 0u);
  EXPECT_EQ(HashState(built.w, kSelectAll), kept.hash);
  EXPECT_EQ(ImageWithoutOrigin(SaveSnapshot(built.w, kSelectAll)), kept.image);
  EXPECT_EQ(RestoreSnapshot(built.w, parsed, kSelectAll).set, 0u) << "a second restore changes nothing";

  // Into a fresh world of the same registrations that holds the raw ids alive (and no
  // state on them), with the raw ids trusted there.
  KecsGoldenWorld fresh(c.entities, false);
  for (std::size_t i = 0; i < c.entities; ++i) fresh.w.entity();
  parsed.origin = SaveSnapshot(fresh.w, kSelectAll).origin;
  const RestoreCounts into = RestoreSnapshot(fresh.w, parsed, kSelectAll);
  EXPECT_EQ(into.skipped, 0u);
  EXPECT_EQ(into.deleted + into.removed, 0u);
  EXPECT_EQ(HashState(fresh.w, kSelectAll), kept.hash);
  EXPECT_EQ(ImageWithoutOrigin(SaveSnapshot(fresh.w, kSelectAll)), kept.image);
}

INSTANTIATE_TEST_SUITE_P(Worlds, KecsGolden,
                         ::testing::Values(KecsCase{"kecs_small", 23}, KecsCase{"kecs_large", 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The shape saves and restores take their fast ways on: every entity identified, made in
// identity order, with all its components exact-coded (identity, place, vitals), so the
// save reads its columns straight and a restore into an empty world makes each entity
// with all its values at once.
struct OrderedGoldenWorld {
  kecs::world w;

  explicit OrderedGoldenWorld(bool populate) {
    w.import<ecs::Identity>();
    ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<Place>(w));
    ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<Vitals>(w));
    if (!populate) return;
    Numbers n{5};
    for (std::size_t i = 0; i < 2500; ++i) {
      kecs::entity e = w.entity();
      e.set(ecs::AssignedStableId(i + 1));
      e.set(Place{n.Float(), n.Float(), static_cast<double>(n.Float())});
      if (i % 9 != 4) {
        e.set(Vitals{static_cast<std::int32_t>(n.Next()), static_cast<std::uint8_t>(n.Next()),
                     static_cast<std::uint16_t>(n.Next())});
      }
    }
  }
};

TEST(OrderedGolden, SavesTheKeptBytesAndHashAndRestoresThem) {
  OrderedGoldenWorld built(true);
  const std::uint64_t hash = HashState(built.w, kSelectAll);
  const Snapshot saved = SaveSnapshot(built.w, kSelectAll);
  const Kept kept = Keep("kecs_ordered", ImageWithoutOrigin(saved), hash);
  EXPECT_EQ(ImageWithoutOrigin(saved), kept.image) << "the saved bytes moved";
  EXPECT_EQ(hash, kept.hash) << "the state hash moved";

  Snapshot parsed;
  ASSERT_TRUE(ParseSnapshot(kept.image, parsed));
  EXPECT_EQ(RestoreSnapshot(built.w, parsed, kSelectAll).set, 0u) << "a restore onto the same state changes nothing";
  EXPECT_EQ(HashState(built.w, kSelectAll), kept.hash);

  OrderedGoldenWorld fresh(false);
  const RestoreCounts into = RestoreSnapshot(fresh.w, parsed, kSelectAll);
  EXPECT_EQ(into.made, 2500u);
  EXPECT_EQ(into.skipped, 0u);
  EXPECT_EQ(HashState(fresh.w, kSelectAll), kept.hash);
  EXPECT_EQ(ImageWithoutOrigin(SaveSnapshot(fresh.w, kSelectAll)), kept.image);
  for (const std::uint64_t n : {1u, 777u, 2500u}) {
    const kecs::entity e = ecs::FindByStableId(fresh.w, ecs::AssignedStableId(n));
    ASSERT_TRUE(e.is_alive()) << n;
    EXPECT_EQ(e.get<Place>()->x, built.w.entity(ecs::FindByStableId(built.w, ecs::AssignedStableId(n))).get<Place>()->x);
  }
}

TEST(MemoryGolden, SavesTheKeptBytesAndHashAndRestoresThem) {
  MemoryGoldenWorld built(true);
  const std::uint64_t hash = HashState(built.world, kSelectAll);
  const Snapshot saved = SaveSnapshot(built.world, kSelectAll);
  const Kept kept = Keep("memory", ImageWithoutOrigin(saved), hash);
  EXPECT_EQ(ImageWithoutOrigin(saved), kept.image) << "the saved bytes moved";
  EXPECT_EQ(hash, kept.hash) << "the state hash moved";

  Snapshot parsed;
  ASSERT_TRUE(ParseSnapshot(kept.image, parsed));
  MemoryGoldenWorld fresh(false);
  for (int i = 0; i < 40; ++i) fresh.world.Create();  // the raw ids, alive without state
  parsed.origin = fresh.world.Origin();
  const RestoreCounts into = RestoreSnapshot(fresh.world, parsed, kSelectAll);
  EXPECT_EQ(into.skipped, 0u);
  EXPECT_EQ(HashState(fresh.world, kSelectAll), kept.hash);
  EXPECT_EQ(ImageWithoutOrigin(SaveSnapshot(fresh.world, kSelectAll)), kept.image);
}

}  // namespace
}  // namespace kemlin::serialize
