// The FrameLighting member scan over every built-in SPIR-V blob, beside the disassembly
// spirv-dis makes of the same blobs (SPIRV-Tools' spvBinaryToText, which is what the
// spirv-dis program runs). Compare Kemlin/ScanStructMemberReads with
// Baseline/SpirvDis (goal: 10x faster or better).

#include <benchmark/benchmark.h>
#include <spirv-tools/libspirv.h>

#include <vector>

#include "engine/render/internal/shader_scan.h"
#include "engine/render/internal/testdata/shader_list.h"
#include "engine/render/shaders/shader_list.h"

namespace {

std::vector<kemlin::render::ShaderBlobs> Blobs() {
  using namespace kemlin::render;
  return {shaders::hiz_cs(), shaders::display_encode_cs(), scan_testdata::scan_reads(),
          scan_testdata::scan_whole(), scan_testdata::scan_array()};
}

std::int64_t TotalBytes(const std::vector<kemlin::render::ShaderBlobs>& blobs) {
  std::int64_t bytes = 0;
  for (const auto& b : blobs) bytes += static_cast<std::int64_t>(b.spirv.size());
  return bytes;
}

void Baseline_SpirvDis(benchmark::State& state) {
  const auto blobs = Blobs();
  spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_3);
  for (auto _ : state) {
    for (const auto& b : blobs) {
      spv_text text = nullptr;
      spv_diagnostic diagnostic = nullptr;
      spvBinaryToText(context, reinterpret_cast<const std::uint32_t*>(b.spirv.data()), b.spirv.size() / 4,
                      SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES, &text, &diagnostic);
      benchmark::DoNotOptimize(text);
      spvTextDestroy(text);
      spvDiagnosticDestroy(diagnostic);
    }
  }
  spvContextDestroy(context);
  state.SetBytesProcessed(state.iterations() * TotalBytes(blobs));
}
BENCHMARK(Baseline_SpirvDis);

void Kemlin_ScanStructMemberReads(benchmark::State& state) {
  const auto blobs = Blobs();
  std::size_t members = 0;
  for (auto _ : state) {
    for (const auto& b : blobs) {
      kemlin::render::ScanStructMemberReads(b.spirv, "FrameLighting", [&](std::string_view) { ++members; });
    }
  }
  benchmark::DoNotOptimize(members);
  state.SetBytesProcessed(state.iterations() * TotalBytes(blobs));
}
BENCHMARK(Kemlin_ScanStructMemberReads);

}  // namespace
