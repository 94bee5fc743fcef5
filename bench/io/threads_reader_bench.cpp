// The threads reader reading 256 files of 1 MiB each from the page cache, beside plain
// pread of the same files on one thread in the same run. Both figures are in MB/s (the
// "MB" rate counter).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/io/reader_batches.h"
#include "engine/io/api/reader.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::io {
namespace {

constexpr int kFiles = 256;
constexpr std::size_t kFileSize = std::size_t{1} << 20;

// The files, written once and read once so that every run reads from the page cache.
struct Fixture {
  testkit::TempFolder dir{"kemlin-bench-"};
  std::vector<std::string> paths;
  std::vector<std::vector<char>> buffers;

  Fixture() {
    std::string bytes(kFileSize, '\0');
    for (int f = 0; f < kFiles; ++f) {
      for (std::size_t i = 0; i < kFileSize; ++i) bytes[i] = static_cast<char>(i * 31 + f);
      paths.push_back(dir.Write("asset" + std::to_string(f) + ".bin", bytes));
    }
    buffers.assign(kFiles, std::vector<char>(kFileSize));
  }
};

Fixture& Files() {
  static Fixture fixture;
  return fixture;
}

void BM_PlainPreadOneThread(benchmark::State& state) {
  Fixture& fixture = Files();
  std::vector<int> fds;
  for (const auto& path : fixture.paths) fds.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  for (auto _ : state) {
    for (int f = 0; f < kFiles; ++f) {
      std::size_t done = 0;
      while (done < kFileSize) {
        const ssize_t got = ::pread(fds[f], fixture.buffers[f].data() + done, kFileSize - done,
                                    static_cast<off_t>(done));
        if (got <= 0) {
          state.SkipWithError("pread failed");
          break;
        }
        done += static_cast<std::size_t>(got);
      }
    }
    benchmark::DoNotOptimize(fixture.buffers.data());
  }
  for (const int fd : fds) ::close(fd);
  SetMegabytesPerSecond(state, std::uint64_t{kFiles} * kFileSize);
}

void BM_ThreadsReader(benchmark::State& state) {
  Fixture& fixture = Files();
  std::string reason;
  const std::unique_ptr<Reader> reader = CreateReader({Backend::Threads, 2, 1024}, reason);
  std::vector<Request> requests(kFiles);
  for (int f = 0; f < kFiles; ++f) {
    requests[f].file = reader->Open(fixture.paths[f]);
    requests[f].size = kFileSize;
    requests[f].dst = fixture.buffers[f].data();
    requests[f].tag = static_cast<std::uint64_t>(f);
  }
  RunReaderBatches(state, *reader, requests, "read failed");
  for (const Request& request : requests) reader->Close(request.file);
  SetMegabytesPerSecond(state, std::uint64_t{kFiles} * kFileSize);
}

BENCHMARK(BM_PlainPreadOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreadsReader)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kemlin::io
