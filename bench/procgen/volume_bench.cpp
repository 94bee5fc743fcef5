// One volume chunk cut by a sphere: SampleBricks then ExtractMesh, reported as triangles
// per second, beside the field's own cost for the same points (every point SampleBricks
// handed the field, in the same batches, replayed without the volume code).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/procgen/api/volume.h"

namespace kemlin::procgen::volume {
namespace {

// A sphere whose centre lies in the chunk's upper corner, so the surface cuts the chunk
// (0, 0, 0) of 0.5 m cells through about an eighth of it.
class SphereField final : public Field {
 public:
  void Sample(std::span<const Float3> points, std::span<float> values) const override {
    for (std::size_t i = 0; i < points.size(); ++i) {
      const float dx = points[i].x - 14.3f;
      const float dy = points[i].y - 13.1f;
      const float dz = points[i].z - 12.7f;
      values[i] = std::sqrt(dx * dx + dy * dy + dz * dz) - 9.5f;
    }
  }
  float LipschitzBound() const override { return 1.0f; }
};

class RecordingField final : public Field {
 public:
  explicit RecordingField(const Field& inner) : inner_(inner) {}
  void Sample(std::span<const Float3> points, std::span<float> values) const override {
    batches_.emplace_back(points.begin(), points.end());
    inner_.Sample(points, values);
  }
  float LipschitzBound() const override { return inner_.LipschitzBound(); }
  std::vector<std::vector<Float3>>& batches() const { return batches_; }

 private:
  const Field& inner_;
  mutable std::vector<std::vector<Float3>> batches_;
};

const GridFrame kFrame{Float3{0, 0, 0}, 0.5f};

void BM_SampleAndExtractChunk(benchmark::State& state) {
  const SphereField field;
  std::size_t triangles = 0;
  std::size_t samples = 0;
  for (auto _ : state) {
    SampledVolume volume;
    SampleBricks(volume, field, kFrame, Int3{0, 0, 0});
    VolumeMesh mesh;
    ExtractMesh(mesh, volume, MeshSettings{0.1f, 0.0f});
    triangles = mesh.indices.size() / 3;
    samples = static_cast<std::size_t>(volume.samples);
    benchmark::DoNotOptimize(mesh.indices.data());
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["triangles/s"] =
      benchmark::Counter(static_cast<double>(triangles) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SampleAndExtractChunk)->Unit(benchmark::kMillisecond);

void BM_BaselineFieldAlone(benchmark::State& state) {
  const SphereField field;
  const RecordingField recording(field);
  SampledVolume volume;
  SampleBricks(volume, recording, kFrame, Int3{0, 0, 0});
  const std::vector<std::vector<Float3>>& batches = recording.batches();
  std::vector<float> values;
  for (auto _ : state) {
    for (const std::vector<Float3>& batch : batches) {
      values.resize(batch.size());
      field.Sample(batch, values);
      benchmark::DoNotOptimize(values.data());
    }
  }
  state.counters["samples"] = static_cast<double>(volume.samples);
}
BENCHMARK(BM_BaselineFieldAlone)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemlin::procgen::volume
