#pragma once

// The renderer's settings: start-up fills them from the command line before the render
// module is imported; the renderer copies the fields from `backend` to `context_options`.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kemlin::render {

// 0 auto, 1 d3d12, 2 vulkan, 3 warp, 4 null.
using GpuBackend = std::uint8_t;
inline constexpr GpuBackend kBackendAuto = 0;
inline constexpr GpuBackend kBackendD3d12 = 1;
inline constexpr GpuBackend kBackendVulkan = 2;
inline constexpr GpuBackend kBackendWarp = 3;
inline constexpr GpuBackend kBackendNull = 4;

// The exact lower-case names "auto", "d3d12", "vulkan", "warp", "null"; none otherwise.
std::optional<GpuBackend> ParseGpuBackend(std::string_view name);
// The name of a backend value; "?" above 4.
std::string_view GpuBackendName(GpuBackend backend);

// A window as the GPU sees it: kind 0 none, 1 Win32, 2 Xlib, 3 Wayland.
struct NativeWindowRecord {
  std::uint64_t kind = 0;
  std::uint64_t display = 0;  // module instance or display connection
  std::uint64_t window = 0;   // window handle or surface
};
static_assert(sizeof(NativeWindowRecord) == 24);

// Options the GPU context takes that these settings have no field of their own for.
// The luminances stand in for a display's when the context renders offscreen.
struct ContextOptions {
  bool vsync = true;
  bool hdr_output = false;
  std::uint8_t reserved[2] = {};
  float peak_nits = 0.0f;
  float black_nits = 0.0f;
  float paper_white_nits = 0.0f;
};
static_assert(sizeof(ContextOptions) == 16);

struct Settings {
  GpuBackend backend = kBackendAuto;
  NativeWindowRecord native_window;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  bool context_window = true;
  bool gpu_validation = false;
  bool mesh_shaders = true;
  bool async_compute = true;
  bool occlusion_culling = true;
  float lod_error_pixels = 1.0f;
  float resolution_scale = 1.0f;
  bool memory_aliasing = true;
  std::uint32_t descriptor_capacity = 65536;
  std::uint32_t meshlet_capacity = 262144;
  std::uint32_t vertex_capacity = 4194304;
  std::uint32_t instance_capacity = 65536;
  std::uint32_t static_task_capacity = 1048576;
  std::uint32_t max_assemblies = 4096;
  std::uint32_t max_assembly_parts = 65536;
  std::uint32_t max_assembly_instances = 65536;
  std::uint32_t extra_instance_capacity = 131072;
  std::uint32_t dynamic_task_capacity = 524288;
  std::uint32_t sway_capacity = 4096;
  float assembly_part_pixels = 0.0f;
  bool ray_tracing = true;
  bool gpu_timing = false;
  bool parallel_record = false;
  std::uint32_t record_group_width = 8;
  ContextOptions context_options;
  // Read by the render module only.
  bool windowed = false;
  bool pipelined = true;
  // Start-up's own: a benchmark run; handed on unchanged.
  bool bench = false;
};

}  // namespace kemlin::render
