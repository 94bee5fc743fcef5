#include "engine/procgen/plugin/cache_module.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/datareload/tests/captured_log.h"
#include "libs/testkit/api/testkit.h"
#include "engine/ecs/api/traits.h"
#include "engine/ecs/api/world_types.h"
#include "engine/io/api/io.h"
#include "engine/plugin/api/import.h"
#include "engine/procgen/api/cache.h"
#include "engine/procgen/api/cache_service.h"
#include "engine/procgen/api/deltas.h"
#include "engine/serialize/api/ecs_state.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::procgen {
namespace {

namespace fs = std::filesystem;
using datareload::test::CapturedLog;
using testkit::ScopedEnv;
using testkit::TempFolder;

// Imports the module as the host does and returns what it logged.
std::string Import(kecs::world& world) {
  const plugin::ImportFunction import = plugin::FindImport("kemlin::procgen::CacheModule");
  if (import == nullptr) {
    ADD_FAILURE() << "the module registered no import function";
    return {};
  }
  ::testing::internal::CaptureStderr();
  import(world);
  return CapturedLog();
}

TEST(CacheModule, WithLocalAppDataTheCacheLivesOnDisk) {
  TempFolder folder;
  ScopedEnv env("LOCALAPPDATA", folder.path().string());
  kecs::world world;
  const std::string log = Import(world);
  const std::string directory = folder.File("Kemlin/procgen");
  EXPECT_NE(log.find("procgen cache: " + directory + "\n"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_directory(directory));
  const CacheService* service = world.get<CacheService>();
  ASSERT_NE(service, nullptr);
  ASSERT_NE(service->cache, nullptr);
  EXPECT_EQ(service->cache->directory(), directory);
  const Hash128 key{0x0123456789abcdefull, 0x1122334455667788ull};
  service->cache->Store(key, std::vector<std::uint8_t>(100, 1));
  EXPECT_TRUE(fs::is_regular_file(directory + "/01/0123456789abcdef1122334455667788.kpack"));
  EXPECT_EQ(ProcgenCacheDirectory(), directory);
}

TEST(CacheModule, WithoutLocalAppDataTheCacheIsInMemory) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("LOCALAPPDATA", value);
    kecs::world world;
    const std::string log = Import(world);
    EXPECT_NE(log.find("procgen cache: memory only\n"), std::string::npos) << log;
    const CacheService* service = world.get<CacheService>();
    ASSERT_NE(service, nullptr);
    ASSERT_NE(service->cache, nullptr);
    EXPECT_EQ(service->cache->directory(), "");
    const Hash128 key{1, 2};
    service->cache->Store(key, std::vector<std::uint8_t>(10, 3));
    ASSERT_NE(service->cache->Load(key), nullptr);
    EXPECT_EQ(ProcgenCacheDirectory(), "");
  }
}

TEST(CacheModule, AnUncreatableFolderIsAWarningAndMemoryServes) {
  TempFolder folder;
  const std::string blocker = folder.Write("LocalAppData", "a file, not a folder");
  ScopedEnv env("LOCALAPPDATA", blocker);
  const std::string directory = blocker + "/Kemlin/procgen";
  std::error_code expected;
  fs::create_directories(directory, expected);
  ASSERT_TRUE(expected);
  kecs::world world;
  const std::string log = Import(world);
  EXPECT_NE(log.find("procgen cache: disk cache " + directory + ": " + expected.message() + "\n"),
            std::string::npos)
      << log;
  const CacheService* service = world.get<CacheService>();
  ASSERT_NE(service, nullptr);
  ASSERT_NE(service->cache, nullptr);
  const Payload stored = service->cache->Store(Hash128{3, 4}, std::vector<std::uint8_t>(10, 3));
  EXPECT_EQ(service->cache->Load(Hash128{3, 4}), stored);
}

TEST(CacheModule, KeepsCellDeltasAndTheirSaversAndMarksEverythingDerived) {
  ScopedEnv env("LOCALAPPDATA", std::nullopt);
  kecs::world world;
  ecs::SetSingleton(ecs::Register<CellDeltas>(world));
  world.set(CellDeltas{});
  RegisterSaver(world, 2, 1, [](const kecs::world&, DeltaLog&, PayloadStore&) { return std::vector<CellKey>{}; });
  Import(world);
  const CellDeltas* deltas = world.get<CellDeltas>();
  ASSERT_NE(deltas, nullptr);
  EXPECT_EQ(deltas->savers->count((2u << 16) | 1u), 1u);
  EXPECT_EQ(deltas->log, nullptr);
  EXPECT_EQ(deltas->payloads, nullptr);
  for (const kecs::entity_t component : {world.id<CellDeltas>(), world.id<CacheService>(), world.id<io::Io>()}) {
    EXPECT_TRUE(ecs::TraitsOf(world, component).derived);
  }
  // A snapshot holds none of the module's singletons (the cache owner included), beside
  // the world seed that it does hold.
  ecs::RegisterWorldSeed(world);
  world.set(ecs::WorldSeed{5, 1});
  const std::vector<serialize::SnapshotComponent> saved =
      serialize::ListSnapshotComponents(world, serialize::kSelectAll);
  bool seed_saved = false;
  for (const serialize::SnapshotComponent& component : saved) {
    const std::string path = world.path(component.id);
    seed_saved = seed_saved || component.id == world.id<ecs::WorldSeed>();
    EXPECT_EQ(path.find("procgen"), std::string::npos) << path;
    EXPECT_NE(component.id, world.id<io::Io>());
  }
  EXPECT_TRUE(seed_saved);

  // A fresh world gets an empty CellDeltas whose savers can be registered.
  kecs::world fresh;
  Import(fresh);
  ASSERT_NE(fresh.get<CellDeltas>(), nullptr);
  ASSERT_NE(fresh.get<CellDeltas>()->savers, nullptr);
  EXPECT_TRUE(fresh.get<CellDeltas>()->savers->empty());
}

}  // namespace
}  // namespace kemlin::procgen
