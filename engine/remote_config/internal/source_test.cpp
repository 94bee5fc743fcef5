#include "engine/remote_config/api/source.h"
#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kemlin::remote_config {
namespace {

namespace fs = std::filesystem;

class SourceTest : public ::testing::Test {
 protected:

  void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  // Generous: the machine may be loaded.
  static std::optional<std::string> WaitTake(Source& source, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (auto text = source.Take()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  testkit::TempFolder temp_{"kemlin-source-"};
  const fs::path dir_ = temp_.path();
};

TEST_F(SourceTest, DeliversFirstContentThenOnlyChanges) {
  const fs::path file = dir_ / "data.json";
  Write(file, "{ a: 1 }");
  auto source = Source::Start(file.string(), 1, "", "");
  EXPECT_EQ(WaitTake(*source), "{ a: 1 }");
  EXPECT_FALSE(source->Take());

  Write(file, "{ a: 2 }");
  EXPECT_EQ(WaitTake(*source), "{ a: 2 }");

  // Rewriting the same bytes delivers nothing; a later change still arrives.
  Write(file, "{ a: 2 }");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(source->Take());
  Write(file, "{ a: 3 }");
  EXPECT_EQ(WaitTake(*source), "{ a: 3 }");
}

TEST_F(SourceTest, MissingOrEmptyFileDeliversNothingUntilItHasContent) {
  const fs::path file = dir_ / "later.json";
  auto source = Source::Start(file.string(), 1, "", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(source->Take());
  Write(file, "");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(source->Take());
  Write(file, "x");
  EXPECT_EQ(WaitTake(*source), "x");
}

TEST_F(SourceTest, CacheIsLoadedAtStartAndRewrittenWithoutLeftovers) {
  const fs::path file = dir_ / "remote.json";
  const fs::path cache = dir_ / "cache.json";
  Write(cache, "cached");
  // The remote file does not exist yet, so nothing can replace the cached copy.
  auto source = Source::Start(file.string(), 1, cache.string(), "");
  EXPECT_EQ(source->Take(), "cached");
  Write(file, "fresh");
  EXPECT_EQ(WaitTake(*source), "fresh");
  source->Release();
  std::ifstream in(cache, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "fresh");
  EXPECT_FALSE(fs::exists(dir_ / "cache.json.tmp"));
}

}  // namespace
}  // namespace kemlin::remote_config
