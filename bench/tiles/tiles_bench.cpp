// One channel block of a tile (1024 int32, 4 KiB) encoded and decoded in each of the four
// modes, beside a memcpy of the same 4 KiB in the same run. Mode 2 (raw values) is the
// one with a target: within twice the copy.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/tiles/api/tile_codec.h"

namespace kemlin::tiles {
namespace {

std::vector<std::int32_t> Block(int mode) {
  std::vector<std::int32_t> values(kTileCells, 0);
  std::uint32_t state = 12345;
  for (int i = 0; i < kTileCells; ++i) {
    state = state * 1664525u + 1013904223u;
    const auto index = static_cast<std::size_t>(i);
    switch (mode) {
      case 0:
        values[index] = 17;
        break;
      case 1:
        values[index] = -300 + static_cast<std::int32_t>(state >> 20);  // 0 .. 4095 apart
        break;
      case 2:
        values[index] = static_cast<std::int32_t>(state);
        break;
      default:
        values[index] = i % 9 == 0 ? static_cast<std::int32_t>(state >> 8) : 0;  // 114 cells
        break;
    }
  }
  return values;
}

void BM_EncodeBlock(benchmark::State& state) {
  const std::vector<std::int32_t> values = Block(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> out;
  out.reserve(8192);
  for (auto _ : state) {
    out.clear();
    EncodeBlock(values, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (out[0] != state.range(0)) state.SkipWithError("block not in the mode measured");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4 * kTileCells);
}
BENCHMARK(BM_EncodeBlock)->DenseRange(0, 3);

void BM_DecodeBlock(benchmark::State& state) {
  std::vector<std::uint8_t> bytes;
  EncodeBlock(Block(static_cast<int>(state.range(0))), bytes);
  std::vector<std::int32_t> out(kTileCells);
  for (auto _ : state) {
    ByteReader reader{bytes.data(), bytes.size(), 0, true};
    if (!DecodeBlock(reader, out)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4 * kTileCells);
}
BENCHMARK(BM_DecodeBlock)->DenseRange(0, 3);

void BM_BaselineMemcpy4KiB(benchmark::State& state) {
  const std::vector<std::int32_t> values = Block(2);
  std::vector<std::int32_t> out(kTileCells);
  for (auto _ : state) {
    benchmark::DoNotOptimize(values.data());
    std::memcpy(out.data(), values.data(), 4 * kTileCells);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4 * kTileCells);
}
BENCHMARK(BM_BaselineMemcpy4KiB);

}  // namespace
}  // namespace kemlin::tiles
