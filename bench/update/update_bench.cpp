// The launcher's file hashing beside Debian's `sha256sum`, assembly from a loopback store beside
// `casync extract`, and chunk decoding (zstd plus the id check) beside `zstd -d` over the same
// chunks, each in the same run. Figures are MB/s.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "libs/kcasync/api/kcasync.h"
#include "bench/update/run_tool.h"
#include "libs/testkit/api/testkit.h"
#include "tools/update/stage.h"
#include "tools/update/test_server.h"

extern char** environ;

namespace kemlin::update {
namespace {

using bench::runTool;

constexpr std::size_t kHashBytes = std::size_t{1} << 30;
constexpr std::size_t kChunkedBytes = std::size_t{64} << 20;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

struct Fixture {
  testkit::TempFolder scratch{"kemlin-bench-"};
  std::filesystem::path dir = scratch.path();
  std::string big;           // kHashBytes of random bytes
  std::string chunksFile;    // every stored chunk, concatenated
  kcasync::Index index;
  std::vector<std::string> stored;

  Fixture() {
    big = (dir / "big").string();
    {
      std::ofstream out(big, std::ios::binary);
      std::mt19937_64 random(1);
      std::vector<std::uint64_t> block(1 << 17);
      for (std::size_t done = 0; done < kHashBytes; done += block.size() * 8) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      }
    }
    // Text-like data, so chunks compress as game files do.
    const std::string blob = (dir / "blob").string();
    {
      static const char* const kWords[] = {"vertex ", "meshlet ", "index ", "rock ", "0.125 ", "tree ", "4096 "};
      std::mt19937 random(2);
      std::string text;
      text.reserve(kChunkedBytes);
      while (text.size() < kChunkedBytes) text += kWords[random() % 7];
      std::ofstream(blob, std::ios::binary) << text;
    }
    runTool({"casync", "make", "--store=" + (dir / "store").string(), (dir / "blob.caibx").string(), blob});
    auto parsed = kcasync::parseIndex(readFile((dir / "blob.caibx").string()));
    index = std::get<kcasync::Index>(parsed);
    std::ofstream all((dir / "chunks.zst").string(), std::ios::binary);
    for (const auto& chunk : index.chunks) {
      stored.push_back(readFile((dir / "store" / kcasync::chunkPath(chunk.id)).string()));
      all << stored.back();
    }
    chunksFile = (dir / "chunks.zst").string();
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_Sha256sum(benchmark::State& state) {
  for (auto _ : state) runTool({"sha256sum", fixture().big});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHashBytes));
}

void BM_FileSHA256(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fileSHA256(fixture().big));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHashBytes));
}

void BM_ZstdDecompressChunks(benchmark::State& state) {
  for (auto _ : state) runTool({"zstd", "-q", "-d", "-c", fixture().chunksFile});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().index.blobSize()));
}

// Decoding plus the size and id checks every chunk gets.
void BM_DecodeChunks(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    for (std::size_t i = 0; i < f.stored.size(); ++i) {
      auto decoded = kcasync::decodeChunk(f.stored[i], f.index.chunks[i], f.index.digest);
      if (!std::holds_alternative<std::string>(decoded)) std::abort();
      benchmark::DoNotOptimize(decoded);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.index.blobSize()));
}

// A loopback depot serving the same 64 MiB blob's index and store to both.
struct Served {
  testing::TestServer server;
  std::string indexName;
  std::string want;
  Served() {
    Fixture& f = fixture();
    const std::string index = readFile((f.dir / "blob.caibx").string());
    indexName = std::get<std::string>(fileSHA256((f.dir / "blob.caibx").string()));
    want = std::get<std::string>(fileSHA256((f.dir / "blob").string()));
    server.set("/indexes/" + indexName + ".caibx", {200, index, 0, {}});
    for (std::size_t i = 0; i < f.stored.size(); ++i) {
      server.set("/chunks/" + kcasync::chunkPath(f.index.chunks[i].id), {200, f.stored[i], 0, {}});
    }
  }
};

Served& served() {
  static Served instance;
  return instance;
}

void BM_CasyncExtract(benchmark::State& state) {
  Served& depot = served();
  const std::string out = (fixture().dir / "extracted").string();
  for (auto _ : state) {
    std::filesystem::remove(out);
    runTool({"casync", "extract", "--store=" + depot.server.url() + "/chunks", (fixture().dir / "blob.caibx").string(), out});
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().index.blobSize()));
}

// `assemble` without a seed: every chunk comes from the store, verified, then the whole file.
void BM_Assemble(benchmark::State& state) {
  Served& depot = served();
  const Store indexes(depot.server.url() + "/indexes", StoreSettings{});
  const Store chunks(depot.server.url() + "/chunks", StoreSettings{});
  const std::string place = (fixture().dir / "assembled").string();
  for (auto _ : state) {
    std::filesystem::remove(place);
    auto stats = assemble(indexes, chunks, place, "", depot.indexName, "", depot.want);
    if (!std::holds_alternative<AssemblyStats>(stats)) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().index.blobSize()));
}

BENCHMARK(BM_CasyncExtract)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Assemble)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileSHA256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZstdDecompressChunks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeChunks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kemlin::update
