#pragma once

// The CPU entry points of the weather field kernels, exported by the program (and by
// libkemlin_kernels.so) with C linkage so that another program can compute the fields
// into memory. Each call computes texels group x × 64 + thread x of a resolution ×
// resolution field, four floats a texel, row y (world z) after row; an index of
// resolution² or more writes nothing.

#include <cstdint>

#include "engine/weather/api/weather_field_body.h"

namespace kemlin::weather {

struct KernelIds {
  std::uint32_t x = 0, y = 0, z = 0;
};
struct KernelThreadInput {
  KernelIds group;
  KernelIds thread;
};
struct KernelRange {
  KernelIds start_group;
  KernelIds end_group;
};
struct FieldKernelParams {
  const shader::FieldParams* params = nullptr;
  float* output = nullptr;  // resolution² × 4 floats
};

inline constexpr std::uint32_t kFieldGroupSize = 64;

void WindTexelAt(std::uint32_t index, const FieldKernelParams& params);
void MapTexelAt(std::uint32_t index, const FieldKernelParams& params);

}  // namespace kemlin::weather

extern "C" {
void weather_wind_grid(const kemlin::weather::KernelRange* range, const kemlin::weather::FieldKernelParams* params);
void weather_wind_grid_Group(const kemlin::weather::KernelIds* group, const kemlin::weather::FieldKernelParams* params);
void weather_wind_grid_Thread(const kemlin::weather::KernelThreadInput* input,
                              const kemlin::weather::FieldKernelParams* params);
void weather_map_grid(const kemlin::weather::KernelRange* range, const kemlin::weather::FieldKernelParams* params);
void weather_map_grid_Group(const kemlin::weather::KernelIds* group, const kemlin::weather::FieldKernelParams* params);
void weather_map_grid_Thread(const kemlin::weather::KernelThreadInput* input,
                             const kemlin::weather::FieldKernelParams* params);
}
