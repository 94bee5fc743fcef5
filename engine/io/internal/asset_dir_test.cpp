#include "engine/io/api/asset_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "engine/io/internal/test_support.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::io {
namespace {

using testkit::TempFolder;

TEST(AssetDir, TrimTrailingSeparators) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"D:/games/", "D:/games"}, {"D:\\game\\\\", "D:\\game"}, {"/", "/"},
               {"\\\\", "\\"},             {"", ""},                    {"a/b", "a/b"}};
  for (const auto& c : cases) EXPECT_EQ(TrimTrailingSeparators(c.in), c.out) << c.in;
}

TEST(AssetDir, ResolveJoinsSafeNamesAndRefusesEscapes) {
  const struct {
    const char* root;
    std::string name;
    const char* resolved;  // "" when refused
  } cases[] = {
      {"D:\\game\\", "meshes/rock.bin", "D:\\game/meshes/rock.bin"},
      {"", "meshes/rock.bin", "meshes/rock.bin"},
      {"/data", "a/./b..c/..d", "/data/a/./b..c/..d"},
      {"/data", "..", ""},
      {"/data", "meshes/../../etc/passwd", ""},
      {"/data", "meshes\\..\\..\\secret", ""},
      {"/data", "/etc/passwd", ""},
      {"/data", "\\server\\share", ""},
      {"/data", "C:\\Windows\\x", ""},
      {"/data", std::string("a\0b", 3), ""},
      {"", "../outside", ""},
  };
  for (const auto& c : cases) {
    AssetDir dir(c.root);
    EXPECT_EQ(dir.Resolve(c.name), c.resolved) << c.root << " + " << c.name;
  }
}

TEST(AssetDir, MakeRelative) {
  AssetDir dir("D:\\game");
  const struct {
    const char* path;
    const char* relative;
  } cases[] = {
      {"D:\\game", ""},
      {"D:\\game\\", ""},
      {"D:\\game\\sub\\x.bin", "sub/x.bin"},
      {"D:\\game/sub/x.bin", "sub/x.bin"},
      {"D:\\gamez\\x.bin", ""},
      {"E:\\game\\x.bin", ""},
      {"x.bin", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dir.MakeRelative(c.path), c.relative) << c.path;
  EXPECT_EQ(AssetDir("").MakeRelative("a/b"), "");
}

TEST(AssetDir, ExistsAcceptsNamesAndPathsBelowTheRootOnly) {
  TempFolder temp;
  temp.Write("root/meshes/rock.bin", {1, 2, 3});
  temp.Write("secret.txt", {4});
  AssetDir dir(temp.File("root") + "/");
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {"meshes/rock.bin", true},
      {temp.File("root/meshes/rock.bin"), true},
      {"meshes", false},  // a directory
      {"meshes/missing.bin", false},
      {"../secret.txt", false},
      {temp.File("secret.txt"), false},  // absolute, outside the root
      {temp.File("root/../secret.txt"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(dir.Exists(c.path), c.exists) << c.path;
  EXPECT_TRUE(FileExists(temp.File("secret.txt")));
  EXPECT_FALSE(FileExists(temp.File("root")));
}

TEST(AssetDir, WaitForAnswersAtOnceWhenNothingIsPending) {
  TempFolder temp;
  temp.Write("present.bin", {1});
  AssetDir dir(temp.path().string());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(dir.WaitFor("present.bin", 300000));
  EXPECT_FALSE(dir.WaitFor("missing.bin", 300000));
  dir.SetPending(true);
  EXPECT_FALSE(dir.WaitFor("../present.bin", 300000));  // refused names never arrive
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_FALSE(dir.WaitFor("missing.bin", 0));
}

// While files are pending, WaitFor sees a file that arrives under a new root, and gives up
// once nothing is pending any more.
TEST(AssetDir, WaitForFollowsRootChangesWhilePending) {
  TempFolder temp;
  temp.Write("v2/textures/sky.ktx2", {9});
  AssetDir dir(temp.File("v1"));
  dir.SetPending(true);
  EXPECT_TRUE(dir.HasPending());
  std::thread updater([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dir.SetRoot(temp.File("v2") + "//");
  });
  EXPECT_TRUE(dir.WaitFor("textures/sky.ktx2", 300000));
  updater.join();
  EXPECT_EQ(dir.Root(), temp.File("v2"));

  // The longest timeout waits too; it must not wrap into a deadline already passed.
  std::thread late_arrival([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    temp.Write("v2/textures/late.ktx2", {7});
    dir.SetPending(true);
  });
  EXPECT_TRUE(dir.WaitFor("textures/late.ktx2", std::numeric_limits<std::uint64_t>::max()));
  late_arrival.join();

  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dir.SetPending(false);
  });
  EXPECT_FALSE(dir.WaitFor("textures/never.ktx2", 300000));
  finisher.join();
  EXPECT_FALSE(dir.HasPending());
}

TEST(AssetDir, ConcurrentResolveSeesWholeRootsOnly) {
  AssetDir dir("/first");
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread resolver([&] {
    while (!done.load()) {
      const std::string path = dir.Resolve("x.bin");
      if (path != "/first/x.bin" && path != "/second/root/x.bin" && path != "/third/x.bin") {
        mixed.fetch_add(1);
      }
    }
  });
  for (int i = 0; i < 2000; ++i) dir.SetRoot(i % 2 ? "/second/root/" : "/third");
  done.store(true);
  resolver.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace kemlin::io
