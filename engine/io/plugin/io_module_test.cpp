#include "engine/io/plugin/io_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/io/api/io.h"
#include "engine/io/internal/test_support.h"
#include "libs/testkit/api/testkit.h"
#include "engine/plugin/api/import.h"
#include "engine/plugin/api/start.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::io {
namespace {

using testing::Pattern;
using testkit::TempFolder;

TEST(IoModule, ConfigureIoSetsSettingsOrLeavesTheWorldAlone) {
  kecs::world world;
  std::string error;
  EXPECT_FALSE(ConfigureIo(world, "Threads", "/opt/kemlin/kemlin", error));
  EXPECT_EQ(error, "unknown --io=Threads (auto, directstorage, io_uring or threads)");
  EXPECT_EQ(world.get<IoSettings>(), nullptr);

  error.clear();
  ASSERT_TRUE(ConfigureIo(world, "threads", "/opt/kemlin/kemlin", error));
  EXPECT_EQ(error, "");
  const IoSettings* settings = world.get<IoSettings>();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->backend, Backend::Threads);
  EXPECT_EQ(settings->program_folder, "/opt/kemlin");
}

// Each row is one world: what start-up configured, and what the module publishes.
TEST(IoModule, PublishesTheReaderOrNothing) {
  const struct {
    const char* option;  // null: start-up set no IoSettings
    const char* program;
    bool started;
    const char* root;  // when started; else the start error
  } cases[] = {
      {nullptr, "", true, ""},
      {"auto", "/opt/kemlin/kemlin", true, "/opt/kemlin"},
      {"threads", "kemlin", true, ""},
      {"io_uring", "/opt/kemlin/kemlin", false, "--io=io_uring: io_uring: Linux only"},
      {"directstorage", "/opt/kemlin/kemlin", false, "--io=directstorage: directstorage: dstorage.dll not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option != nullptr ? c.option : "(no settings)");
    kecs::world world;
    std::string error;
    if (c.option != nullptr) {
      ASSERT_TRUE(ConfigureIo(world, c.option, c.program, error));
    }
    plugin::ImportFunction import = plugin::FindImport("kemlin::io::IoModule");
    ASSERT_NE(import, nullptr);
    import(world);
    const Io* io = world.get<Io>();
    const AssetRoot* root = world.get<AssetRoot>();
    const plugin::StartError* start_error = world.get<plugin::StartError>();
    if (!c.started) {
      EXPECT_EQ(io, nullptr);
      EXPECT_EQ(root, nullptr);
      ASSERT_NE(start_error, nullptr);
      EXPECT_EQ(start_error->reason, c.root);
      continue;
    }
    EXPECT_EQ(start_error, nullptr);
    ASSERT_NE(io, nullptr);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(io->reader, nullptr);
    EXPECT_EQ(io->reader->Name(), "threads");
    EXPECT_EQ(root->dir->Root(), c.root);
    // Importing again keeps the one reader.
    import(world);
    EXPECT_EQ(world.get<Io>()->reader, io->reader);
  }
}

// The module tags its components with the engine's traits when the world has them: Derived
// everywhere but AssetRoot, which is Local; the owning handles are singletons.
TEST(IoModule, ComponentsCarryTheTraitsTheWorldKnows) {
  kecs::world world;
  const kecs::entity derived = world.component("::kemlin::ecs::trait::Derived", 0, 0).value();
  const kecs::entity local = world.component("::kemlin::ecs::trait::Local", 0, 0).value();
  world.import<IoModule>();
  const struct {
    const char* path;
    bool derived;
    bool local;
    bool singleton;
  } cases[] = {
      {"::kemlin::io::IoSettings", true, false, true},
      {"::kemlin::io::Io", true, false, false},
      {"::kemlin::io::AssetRoot", false, true, false},
      {"::kemlin::io::ReaderHandle", true, false, true},
      {"::kemlin::io::AssetsHandle", true, false, true},
  };
  for (const auto& c : cases) {
    const kecs::entity component = world.lookup(c.path);
    ASSERT_NE(component.id(), 0u) << c.path;
    EXPECT_EQ(component.has(derived.id()), c.derived) << c.path;
    EXPECT_EQ(component.has(local.id()), c.local) << c.path;
    EXPECT_EQ(component.has(kecs::Singleton), c.singleton) << c.path;
  }
}

TEST(IoModule, ModulesReadAssetsThroughTheWorld) {
  TempFolder dir;
  dir.Write("meshes/rock.bin", Pattern(4, 512));
  kecs::world world;
  std::string error;
  ASSERT_TRUE(ConfigureIo(world, "auto", dir.File("kemlin"), error));
  world.import<IoModule>();

  Reader* reader = world.get<Io>()->reader;
  const AssetDir* assets = world.get<AssetRoot>()->dir;
  EXPECT_TRUE(assets->Exists("meshes/rock.bin"));
  EXPECT_EQ(assets->Resolve("../kemlin"), "");
  const FileId file = reader->Open(assets->Resolve("meshes/rock.bin"));
  ASSERT_NE(file, 0u);
  std::vector<std::uint8_t> bytes(512);
  Request request;
  request.file = file;
  request.size = 512;
  request.dst = bytes.data();
  request.channel = 3;
  reader->Submit({&request, 1});
  reader->WaitAll();
  std::vector<Completion> out;
  ASSERT_EQ(reader->Poll(out, 3), 1u);
  EXPECT_TRUE(out[0].ok);
  EXPECT_EQ(bytes, Pattern(4, 512));
  reader->Close(file);
}

}  // namespace
}  // namespace kemlin::io
