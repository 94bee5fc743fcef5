#include "engine/weather/api/field_kernels.h"

namespace kemlin::weather {
namespace {

using TexelFunction = shader::vec4 (*)(const shader::FieldParams&, std::uint32_t, std::uint32_t);

void Texel(std::uint32_t index, const FieldKernelParams& kp, TexelFunction texel) {
  const shader::FieldParams& p = *kp.params;
  const std::uint64_t r = p.resolution;
  if (index >= r * r) return;
  const auto x = static_cast<std::uint32_t>(index % r);
  const auto y = static_cast<std::uint32_t>(index / r);
  const shader::vec4 v = texel(p, x, y);
  float* out = kp.output + std::uint64_t{index} * 4;
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
  out[3] = v.w;
}

void Range(const KernelRange& r, const FieldKernelParams& kp, void (*at)(std::uint32_t, const FieldKernelParams&)) {
  for (std::uint32_t z = r.start_group.z; z < r.end_group.z; ++z) {
    for (std::uint32_t y = r.start_group.y; y < r.end_group.y; ++y) {
      for (std::uint32_t x = r.start_group.x; x < r.end_group.x; ++x) {
        for (std::uint32_t t = 0; t < kFieldGroupSize; ++t) at(x * kFieldGroupSize + t, kp);
      }
    }
  }
}

}  // namespace

void WindTexelAt(std::uint32_t index, const FieldKernelParams& params) { Texel(index, params, &shader::WindTexel); }
void MapTexelAt(std::uint32_t index, const FieldKernelParams& params) { Texel(index, params, &shader::MapTexel); }

}  // namespace kemlin::weather

using kemlin::weather::FieldKernelParams;
using kemlin::weather::kFieldGroupSize;
using kemlin::weather::KernelIds;
using kemlin::weather::KernelRange;
using kemlin::weather::KernelThreadInput;

extern "C" __attribute__((visibility("default"))) void weather_wind_grid(const KernelRange* range,
                                                                         const FieldKernelParams* params) {
  kemlin::weather::Range(*range, *params, &kemlin::weather::WindTexelAt);
}
extern "C" __attribute__((visibility("default"))) void weather_wind_grid_Group(const KernelIds* group,
                                                                               const FieldKernelParams* params) {
  for (std::uint32_t t = 0; t < kFieldGroupSize; ++t) kemlin::weather::WindTexelAt(group->x * kFieldGroupSize + t, *params);
}
extern "C" __attribute__((visibility("default"))) void weather_wind_grid_Thread(const KernelThreadInput* input,
                                                                                const FieldKernelParams* params) {
  kemlin::weather::WindTexelAt(input->group.x * kFieldGroupSize + input->thread.x, *params);
}
extern "C" __attribute__((visibility("default"))) void weather_map_grid(const KernelRange* range,
                                                                        const FieldKernelParams* params) {
  kemlin::weather::Range(*range, *params, &kemlin::weather::MapTexelAt);
}
extern "C" __attribute__((visibility("default"))) void weather_map_grid_Group(const KernelIds* group,
                                                                              const FieldKernelParams* params) {
  for (std::uint32_t t = 0; t < kFieldGroupSize; ++t) kemlin::weather::MapTexelAt(group->x * kFieldGroupSize + t, *params);
}
extern "C" __attribute__((visibility("default"))) void weather_map_grid_Thread(const KernelThreadInput* input,
                                                                               const FieldKernelParams* params) {
  kemlin::weather::MapTexelAt(input->group.x * kFieldGroupSize + input->thread.x, *params);
}
