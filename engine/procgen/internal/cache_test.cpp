#include "engine/procgen/api/cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/text/api/text_file.h"
#include "libs/testkit/api/testkit.h"
#include "engine/jobs/api/wait.h"

namespace kemlin::procgen {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testkit::TempFolder;

Bytes Filled(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 7));
  return bytes;
}

std::vector<fs::path> FilesUnder(const std::string& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

CacheSettings InFolder(const std::string& directory, std::uint64_t budget = 33'554'432) {
  CacheSettings settings;
  settings.directory = directory;
  settings.memory_budget = budget;
  return settings;
}

const Hash128 kKey{0xAB00000000000001ull, 0x00000000000000FFull};

TEST(Cache, WithoutADirectoryKeepsPayloadsInMemoryOnly) {
  std::string error;
  Cache cache(InFolder(""), &error);
  EXPECT_EQ(error, "");
  const Payload stored = cache.Store(kKey, Filled(100, 1));
  EXPECT_EQ(cache.Load(kKey), stored);
  cache.Write(Hash128{1, 2}, Filled(10, 2));
  EXPECT_EQ(cache.Load(Hash128{1, 2}), nullptr);
  cache.Store(Hash128{3, 4}, Filled(10, 3), false);
  EXPECT_EQ(cache.Load(Hash128{3, 4}), nullptr);
}

TEST(Cache, FilesCarryResultsIntoTheNextRun) {
  TempFolder folder;
  const std::string directory = folder.File("Kemlin/procgen");
  const Bytes payload = Filled(5000, 9);
  {
    std::string error;
    Cache cache(InFolder(directory), &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(fs::is_directory(directory));
    cache.Store(kKey, payload);
    EXPECT_EQ(cache.PackPath(kKey), directory + "/ab/ab0000000000000100000000000000ff.kpack");
  }
  const std::vector<fs::path> files = FilesUnder(directory);
  ASSERT_EQ(files.size(), 1u);
  const std::string relative = fs::relative(files[0], directory).string();
  EXPECT_EQ(relative, "ab/ab0000000000000100000000000000ff.kpack");

  std::string error;
  Cache next(InFolder(directory), &error);
  EXPECT_EQ(next.resident_bytes(), 0u);
  const Payload loaded = next.Load(kKey);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(*loaded, payload);
  EXPECT_EQ(next.resident_bytes(), payload.size());
  // Without keep the payload stays out of memory.
  Cache third(InFolder(directory), &error);
  ASSERT_NE(third.Load(kKey, false), nullptr);
  EXPECT_EQ(third.resident_bytes(), 0u);
}

TEST(Cache, ReportsADirectoryItCannotCreateAndWorksFromMemory) {
  TempFolder folder;
  const std::string blocker = folder.Write("file", "not a folder");
  const std::string directory = blocker + "/Kemlin/procgen";
  std::error_code expected;
  fs::create_directories(directory, expected);
  ASSERT_TRUE(expected);
  std::string error = "earlier\n";
  Cache cache(InFolder(directory), &error);
  EXPECT_EQ(error, "earlier\ndisk cache " + directory + ": " + expected.message() + "\n");
  EXPECT_EQ(cache.directory(), "");
  const Payload stored = cache.Store(kKey, Filled(64, 4));
  EXPECT_EQ(cache.Load(kKey), stored);
}

TEST(Cache, PacksWithoutAReaderAreReported) {
  CacheSettings settings;
  settings.packs = {"base.kpack"};
  std::string error;
  Cache cache(std::move(settings), &error);
  EXPECT_EQ(error, "packs need an io::Reader\n");
}

TEST(Cache, ADamagedFileIsRemovedByItsFirstLoad) {
  TempFolder folder;
  std::string error;
  Cache writer(InFolder(folder.path()), &error);
  const Bytes payload = Filled(2000, 5);
  writer.Write(kKey, payload);
  const std::string path = writer.PackPath(kKey);
  const std::optional<std::string> image = text::ReadTextFile(path);
  ASSERT_TRUE(image);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"truncated", image->substr(0, image->size() - 1)},
      {"one byte changed", std::string(*image).replace(image->size() - 1, 1, 1, static_cast<char>((*image)[image->size() - 1] ^ 0x40))},
      {"not a pack", "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    Cache cache(InFolder(folder.path()), &error);
    EXPECT_EQ(cache.Load(kKey), nullptr);
    EXPECT_FALSE(fs::exists(path));
  }
  // A file larger than any one-entry pack is removed without being read whole.
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "KPAK";
    fs::resize_file(path, 32 + 48 + 268'435'456 + 1);
    Cache cache(InFolder(folder.path()), &error);
    EXPECT_EQ(cache.Load(kKey), nullptr);
    EXPECT_FALSE(fs::exists(path));
  }
  // A good file under another key's name holds no entry for this key.
  Cache cache(InFolder(folder.path()), &error);
  cache.Write(Hash128{1, 1}, payload);
  fs::copy_file(cache.PackPath(Hash128{1, 1}), path, fs::copy_options::overwrite_existing);
  EXPECT_EQ(cache.Load(kKey), nullptr);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(error, "");
}

TEST(Cache, EvictsTheLeastRecentlyUsedAndKeepsTheNewest) {
  std::string error;
  Cache cache(InFolder("", 300), &error);
  cache.Store(Hash128{0, 1}, Filled(100, 1));
  cache.Store(Hash128{0, 2}, Filled(100, 2));
  cache.Store(Hash128{0, 3}, Filled(100, 3));
  ASSERT_NE(cache.Load(Hash128{0, 1}), nullptr);  // now most recent
  cache.Store(Hash128{0, 4}, Filled(100, 4));
  EXPECT_EQ(cache.Load(Hash128{0, 2}), nullptr);
  EXPECT_NE(cache.Load(Hash128{0, 1}), nullptr);
  EXPECT_NE(cache.Load(Hash128{0, 3}), nullptr);
  EXPECT_EQ(cache.resident_bytes(), 300u);

  Cache big(InFolder(""), &error);
  big.Store(Hash128{1, 1}, Bytes(40u << 20, 7));
  EXPECT_EQ(big.resident_bytes(), 40u << 20);
  ASSERT_NE(big.Load(Hash128{1, 1}), nullptr);
  big.Store(Hash128{1, 2}, Bytes(10, 8));
  EXPECT_EQ(big.Load(Hash128{1, 1}), nullptr);
  EXPECT_EQ(big.resident_bytes(), 10u);
}

TEST(Cache, RememberWithoutReplaceKeepsWhatIsInMemory) {
  std::string error;
  Cache cache(InFolder(""), &error);
  const Payload first = cache.Store(kKey, Filled(10, 1));
  cache.Remember(kKey, std::make_shared<const Bytes>(Filled(20, 2)), false);
  EXPECT_EQ(cache.Load(kKey), first);
  EXPECT_EQ(cache.resident_bytes(), 10u);
  const Payload second = std::make_shared<const Bytes>(Filled(20, 2));
  cache.Remember(kKey, second, true);
  EXPECT_EQ(cache.Load(kKey), second);
  EXPECT_EQ(cache.resident_bytes(), 20u);
}

TEST(Cache, StoringAgainReplacesFileAndMemory) {
  TempFolder folder;
  std::string error;
  Cache cache(InFolder(folder.path()), &error);
  cache.Store(kKey, Filled(50, 1));
  const Bytes second = Filled(70, 2);
  cache.Store(kKey, second);
  EXPECT_EQ(*cache.Load(kKey), second);
  Cache fresh(InFolder(folder.path()), &error);
  EXPECT_EQ(*fresh.Load(kKey), second);
  EXPECT_EQ(FilesUnder(folder.path()).size(), 1u);
}

TEST(Cache, ConcurrentStoresOfOneKeyLeaveOneValidFile) {
  TempFolder folder;
  std::string error;
  Cache cache(InFolder(folder.path()), &error);
  std::vector<Bytes> payloads;
  for (int t = 0; t < 8; ++t) payloads.push_back(Filled(20000 + static_cast<std::size_t>(t), static_cast<std::uint8_t>(t)));
  std::vector<std::thread> threads;
  std::atomic<bool> writing{true};
  std::atomic<int> partial{0};
  std::atomic<int> read_from_disk{0};
  // A reader of the same folder goes to the file every time: it sees a whole payload or
  // none, never a mix.
  Cache reader(InFolder(folder.path()), &error);
  std::thread watcher([&] {
    while (writing.load()) {
      const Payload seen = reader.Load(kKey, false);
      if (seen == nullptr) continue;
      ++read_from_disk;
      if (std::find(payloads.begin(), payloads.end(), *seen) == payloads.end()) ++partial;
    }
  });
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        cache.Store(kKey, payloads[static_cast<std::size_t>(t)]);
        cache.Load(Hash128{0, static_cast<std::uint64_t>(round)});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  writing = false;
  watcher.join();
  EXPECT_EQ(partial.load(), 0);
  const std::vector<fs::path> files = FilesUnder(folder.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].string(), cache.PackPath(kKey));
  Cache fresh(InFolder(folder.path()), &error);
  const Payload loaded = fresh.Load(kKey);
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(std::find(payloads.begin(), payloads.end(), *loaded), payloads.end());
}

TEST(Cache, CountsItsLockOnCountingThreads) {
  std::atomic<std::uint64_t> counter{0};
  jobs::SetThreadLockCounter(&counter);
  std::string error;
  Cache cache(InFolder(""), &error);
  cache.Store(kKey, Filled(10, 1));
  const std::uint64_t after_store = counter.load();
  EXPECT_GE(after_store, 1u);
  cache.Load(kKey);
  EXPECT_EQ(counter.load(), after_store + 1);
  jobs::SetThreadLockCounter(nullptr);
}

}  // namespace
}  // namespace kemlin::procgen
