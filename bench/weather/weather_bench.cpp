// The two weather field kernels in Mtexel/s beside a plain loop of the same
// SimplexNoise2 calls at the same points (10 a wind texel, 12 a map texel), on 1 and 16
// threads; and the regime walk's reset from J2000.0 to the last day of the clock's range.

#include <benchmark/benchmark.h>

#include <vector>

#include "engine/weather/api/field_kernels.h"
#include "engine/weather/api/weather.h"
#include "engine/weather/internal/data.h"

namespace kemlin::weather {
namespace {

constexpr std::uint32_t kResolution = 128;

const FieldParams& Block() {
  static const FieldParams block = [] {
    env::WeatherState weather;
    weather.wind_mps = {6.0f, 0.0f, -2.0f};
    weather.gustiness = 0.4f;
    weather.coverage = 0.6f;
    weather.precipitation_rate = 0.5f;
    weather.storm = 0.3f;
    return WindConstants(weather, 17, 12345.0, PlaceField(300.0, -900.0, kResolution, 512.0f), CompileFieldLook());
  }();
  return block;
}

template <void (*Grid)(const KernelRange*, const FieldKernelParams*)>
void BM_Kernel(benchmark::State& state) {
  const FieldParams& p = Block();
  std::vector<float> out(std::size_t{kResolution} * kResolution * 4);
  const FieldKernelParams kp{&p, out.data()};
  const std::uint32_t groups = kResolution * kResolution / kFieldGroupSize;
  for (auto _ : state) {
    const KernelRange range{{0, 0, 0}, {groups, 1, 1}};
    Grid(&range, &kp);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mtexel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kResolution * kResolution / 1e6,
                                                  benchmark::Counter::kIsRate);
}

// The noise calls alone: per texel the same octave stacks, seeds and points.
template <int kFirstOctaves, int kSecondOctaves>
void BM_Baseline_SimplexLoop(benchmark::State& state) {
  const FieldParams& p = Block();
  const float scale_a = kFirstOctaves == 3 ? p.look.turbulence_m : p.look.cover_scale_m;
  const float scale_b = kFirstOctaves == 3 ? p.look.meander_m : p.look.type_scale_m;
  std::vector<float> out(std::size_t{kResolution} * kResolution);
  for (auto _ : state) {
    for (std::uint32_t y = 0; y < kResolution; ++y) {
      for (std::uint32_t x = 0; x < kResolution; ++x) {
        const float px = p.originX + (static_cast<float>(x) + 0.5f) * p.texelM;
        const float pz = p.originZ + (static_cast<float>(y) + 0.5f) * p.texelM;
        float sum = 0.0f;
        for (const auto& [octaves, scale_m] : {std::pair{kFirstOctaves, scale_a}, std::pair{kSecondOctaves, scale_b}}) {
          const knoise::shader::SimplexParams s{1.0f / scale_m, 0, -1.0f, 2.0f};
          float f = 1.0f;
          for (int i = 0; i < octaves; ++i) {
            sum += knoise::shader::SimplexNoise2(s, static_cast<int>(p.seedA + i), (px - p.advAX) * f, (pz - p.advAZ) * f);
            sum += knoise::shader::SimplexNoise2(s, static_cast<int>(p.seedB + i), (px - p.advBX) * f, (pz - p.advBZ) * f);
            f *= 2.0f;
          }
        }
        out[std::size_t{y} * kResolution + x] = sum;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mtexel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kResolution * kResolution / 1e6,
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Kernel<&weather_wind_grid>)->Name("WindField")->Threads(1)->Threads(16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_SimplexLoop<3, 2>)->Name("Baseline_WindSimplexLoop")->Threads(1)->Threads(16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel<&weather_map_grid>)->Name("WeatherMap")->Threads(1)->Threads(16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_SimplexLoop<4, 2>)->Name("Baseline_MapSimplexLoop")->Threads(1)->Threads(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// A new world (or a clock set back before the current epoch) walks every epoch from J2000.0.
void BM_RegimeResetWalkAtDay35893(benchmark::State& state) {
  const Climate climate = CompileClimate();
  std::uint64_t epochs = 0;
  for (auto _ : state) {
    Forecast f;
    AdvanceRegimes(climate, 12345, 35893.0 * 86400.0, f);
    epochs = f.epoch;
    benchmark::DoNotOptimize(f);
  }
  state.counters["epochs"] = static_cast<double>(epochs);
}
BENCHMARK(BM_RegimeResetWalkAtDay35893)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemlin::weather

