// The procedural cache storing a 4 MiB payload to its directory and loading it back
// (pack file written, read whole, parsed, decoded, checked), beside the same work done
// directly: zstd level 3 and XXH3-64 over the same bytes, a plain file write and read, and
// the decode with its check. And the scatterer's points per second beside one seeded
// XXH3-128 per point, which every point costs for its identity.

#include <benchmark/benchmark.h>
#include <xxhash.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/text/api/text_file.h"
#include "engine/procgen/api/cache.h"
#include "engine/procgen/api/scatter.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::procgen {
namespace {

constexpr std::size_t kPayloadBytes = std::size_t{4} << 20;

// Text-like bytes: they compress about as well as generated cell data does.
std::vector<std::uint8_t> PayloadData() {
  static const char* const kWords[] = {"height ", "0.125 ", "-3.5 ", "tree ", "17 ", "4096 ", "species ", "rock "};
  std::vector<std::uint8_t> data;
  data.reserve(kPayloadBytes);
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  while (data.size() < kPayloadBytes) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    for (const char* c = kWords[(state >> 33) % std::size(kWords)]; *c != '\0' && data.size() < kPayloadBytes; ++c) {
      data.push_back(static_cast<std::uint8_t>(*c));
    }
  }
  return data;
}

void BM_CacheStoreThenLoad(benchmark::State& state) {
  const testkit::TempFolder folder("kemlin-bench-");
  const std::vector<std::uint8_t> payload = PayloadData();
  CacheSettings settings;
  settings.directory = folder.File("procgen");
  std::string error;
  Cache cache(std::move(settings), &error);
  const Hash128 key{0x0123456789abcdefull, 0xfedcba9876543210ull};
  for (auto _ : state) {
    // Callers hand their payload over; the copy that stands in for it is not timed.
    state.PauseTiming();
    std::vector<std::uint8_t> handed = payload;
    state.ResumeTiming();
    cache.Store(key, std::move(handed), false);
    const Payload loaded = cache.Load(key, false);
    if (loaded == nullptr || loaded->size() != payload.size()) state.SkipWithError("cache lost the payload");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_CacheStoreThenLoad)->Unit(benchmark::kMillisecond);

// The floor: the same compression, hashing and file traffic without the cache around it.
void BM_BaselineZstdXxh3FileWriteRead(benchmark::State& state) {
  const testkit::TempFolder folder("kemlin-bench-");
  const std::vector<std::uint8_t> payload = PayloadData();
  const std::string path = folder.File("payload.zst");
  std::vector<std::uint8_t> frame(ZSTD_compressBound(payload.size()));
  std::vector<std::uint8_t> decoded(payload.size());
  for (auto _ : state) {
    const std::uint64_t hash = XXH3_64bits(payload.data(), payload.size());
    const std::size_t size = ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), 3);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(size));
    }
    const std::optional<std::string> image = text::ReadTextFile(path);
    const std::size_t made = ZSTD_decompress(decoded.data(), decoded.size(), image->data(), image->size());
    if (made != payload.size() || XXH3_64bits(decoded.data(), made) != hash) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(decoded.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_BaselineZstdXxh3FileWriteRead)->Unit(benchmark::kMillisecond);

const CellKey kCell{2, 6, 6, 0, 0, 17, -23};

void BM_ScatterPoints(benchmark::State& state) {
  const ScatterParams params{1.0, 0.25f, 3};  // 4096 points in a 64 m cell
  BlueNoiseTable();
  std::size_t points = 0;
  for (auto _ : state) {
    const PointSet set = ScatterPoints(0x5EED, kCell, params);
    points += set.size();
    benchmark::DoNotOptimize(set.x.data());
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScatterPoints);

void BM_BaselineXxh3128PerPoint(benchmark::State& state) {
  std::size_t points = 0;
  std::vector<XXH128_hash_t> ids(4096);
  const std::uint64_t hash = HashCellKey(kCell);
  for (auto _ : state) {
    for (std::uint64_t k = 0; k < ids.size(); ++k) {
      const std::uint64_t words[2] = {hash, k};
      ids[k] = XXH3_128bits_withSeed(words, sizeof words, 0x5EED);
    }
    points += ids.size();
    benchmark::DoNotOptimize(ids.data());
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BaselineXxh3128PerPoint);

}  // namespace
}  // namespace kemlin::procgen
