#pragma once

// Plain records the renderer interfaces take and return. GPU records are little-endian
// with 32-bit fields, laid out as the shaders read them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/render/api/screen_census.h"
#include "engine/render/graph/api/shader_registry.h"

namespace kemlin::render {

// What the renderer found on the device; `DeviceInfo` returns it.
struct GpuDeviceInfo {
  std::uint8_t backend = 0;  // the backend in use: 1 d3d12, 2 vulkan, 4 null
  bool mesh_shaders = false;
  bool async_compute = false;
  std::int32_t work_graphs_tier = 0;  // 0 none, 10 version 1.0, 11 version 1.1
  bool ray_tracing = false;
  bool discrete = false;
  std::uint64_t video_memory = 0;  // dedicated bytes
  std::string gpu_name;
  std::string adapter_text;
};

// The 18 texture format kinds modules pass to the renderer.
enum class TextureFormat : std::uint8_t {
  R8Uint = 0,
  R32Sint = 1,
  R32Uint = 2,
  R32Float = 3,
  Rgba8Unorm = 4,
  Rgba16Float = 5,
  Rgba32Float = 6,
  Srgba8Unorm = 7,
  Bc5Unorm = 8,
  Bc7Unorm = 9,
  Bc7UnormSrgb = 10,
  R8Unorm = 11,
  Rg16Float = 12,
  Rg32Float = 13,
  R16Float = 14,
  R16Uint = 15,
  Rg8Unorm = 16,
  R10G10B10A2Unorm = 17,
};

struct TextureDesc {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth_or_slices = 1;
  std::uint32_t mips = 1;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  bool writable = false;
  std::string_view name;
};

// The byte size comes first: whoever records buffer sizes reads only it.
struct BufferDesc {
  std::uint64_t byte_size = 0;
  std::uint32_t stride = 0;
  bool writable = false;
  bool indirect_arguments = false;
  std::string_view name;
};

// {usage, budget} of the adapter's video memory, in bytes.
struct VideoMemoryFigures {
  std::uint64_t usage = 0;
  std::uint64_t budget = 0;
};

// The SPIR-V and DXIL code of one entry point, as the shader lists hand it out.
using ShaderBlobPair = ShaderBlobs;

// Fixed-function state of a draw pipeline, six bytes as modules pass it.
struct DrawState {
  std::uint8_t color_format = 4;  // a TextureFormat kind, 0..17
  // 0 opaque; premultiplied colour with alpha written as 0 (1), destination alpha kept (2),
  // alpha premultiplied too (3); above 3 as 0.
  std::uint8_t blend = 0;
  // 0 none; 1 test greater-or-equal without writing; 2 test greater with writing; other
  // values test less with writing.
  std::uint8_t depth = 0;
  std::uint8_t cull = 0;           // 1: back faces culled
  std::uint8_t output_target = 0;  // 1: the final output (its format replaces byte 0)
  std::uint8_t back_buffer = 0;    // 1: the back buffer (its format); wins over output_target
};
static_assert(sizeof(DrawState) == 6);
// Bindings of a bound compute pipeline.
struct BoundPipelineDesc;
// What a pass callback records into.
struct PassContext;
struct VirtualTextureDesc;
struct AssemblyDesc;
struct InstanceDesc;
struct FrameConstants;
class LowLatency;

struct Meshlet {
  std::uint32_t words[12] = {};
};
static_assert(sizeof(Meshlet) == 48);

struct MeshletLod {
  float self_center[3] = {};
  float self_radius = 0.0f;
  float parent_center[3] = {};
  float parent_radius = 0.0f;
  float self_error = -1.0f;
  float parent_error = 1.0e30f;
  std::uint32_t refine_page = 0;
  std::uint32_t page = 0;
};
static_assert(sizeof(MeshletLod) == 48);

struct MeshVertex {
  std::uint32_t words[4] = {};
};
static_assert(sizeof(MeshVertex) == 16);

struct MeshVertexAttr {
  std::uint32_t words[2] = {};
};
static_assert(sizeof(MeshVertexAttr) == 8);

struct MeshData {
  std::span<const Meshlet> meshlets;
  std::span<const std::uint32_t> vertex_indices;
  std::span<const std::uint32_t> triangles;
  std::span<const MeshVertex> vertices;
  std::span<const MeshletLod> lods;
  std::span<const MeshVertexAttr> attributes;
  std::span<const std::uint32_t> meshlet_materials;
};

// All zero means failure.
struct MeshRange {
  std::uint32_t first_meshlet = 0;
  std::uint32_t meshlet_count = 0;
  std::uint32_t vertex_base = 0;
  bool operator==(const MeshRange&) const = default;
};

struct GeometryPayload {
  std::span<const std::uint32_t> vertex_indices;
  std::span<const std::uint32_t> triangles;
  std::span<const MeshVertex> vertices;
  std::span<const MeshVertexAttr> attributes;
};

// All zero with valid 0 means failure.
struct GeometryAllocation {
  std::uint32_t vertex_index_base = 0;
  std::uint32_t triangle_base = 0;
  std::uint32_t vertex_base = 0;
  std::uint32_t vertex_index_count = 0;
  std::uint32_t triangle_count = 0;
  std::uint32_t vertex_count = 0;
  std::uint8_t valid = 0;
  bool operator==(const GeometryAllocation&) const = default;
};

struct Occupancy {
  std::uint64_t used = 0;
  std::uint64_t capacity = 0;
};
// Meshlets, vertices, triangles, vertex indices.
using GeometryOccupancyRecord = std::array<Occupancy, 4>;

struct AssemblyTransform {
  double position[3] = {};
  float rotation[4] = {0, 0, 0, 1};
  float scale = 1.0f;
  std::uint32_t material_base = 0;
};

struct RayTracingInfoRecord {
  std::uint32_t instances_enabled = 0;
  std::uint32_t instances_read_index = 0;
  std::uint32_t zero = 0;
  std::uint64_t materials = 0;
};

struct RayTracingGeometryRequest {
  std::uint32_t vertex_count = 0;
  std::uint32_t triangle_count = 0;
  std::string_view name;
};

// All zero on refusal.
struct RayTracingGeometry {
  std::uint32_t geometry = 0;
  std::uint32_t vertex_buffer = 0;
  std::uint32_t index_buffer = 0;
  std::uint32_t albedo_buffer = 0;
};

struct SizeU32 {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SizeU32&) const = default;
};

// The GPU context's native handles for vendor latency libraries; api 0 when there is none.
struct NativeHandles {
  std::uint8_t api = 0;
  std::uint64_t device = 0;
  std::uint64_t queue = 0;
  std::uint64_t swapchain = 0;
  std::uint64_t physical_device = 0;
  std::uint64_t instance = 0;
  void* get_instance_proc_addr = nullptr;
  std::uint32_t vendor_id = 0;
  std::uint8_t vsync = 1;
  void* swapchain_getter = nullptr;
  void* context = nullptr;
  void* present_wait = nullptr;
};

struct SceneStats {
  std::uint32_t counters[4] = {};
};
struct AssemblyStats {
  std::uint32_t counters[6] = {};
};

// The render frame's CPU figures (ms); -1 in the pipeline figures until they are known.
struct FrameCpuTimelineRecord {
  std::uint64_t frames = 0;
  double build_ms = 0.0;
  double execute_ms = 0.0;
  double submit_ms = 0.0;
  std::int64_t pipelines_since_first_frame = -1;
  std::int64_t pipelines_at_first_frame = -1;
  std::int64_t second_pipeline_statistic = -1;
};

// One pass's (or one scope's) pipeline statistics from the GPU.
struct PassStatistics {
  std::uint64_t ia_vertices = 0;
  std::uint64_t ia_primitives = 0;
  std::uint64_t vs_invocations = 0;
  std::uint64_t clipping_primitives = 0;
  std::uint64_t ps_invocations = 0;
  std::uint64_t cs_invocations = 0;
  std::uint64_t as_invocations = 0;
  std::uint64_t ms_invocations = 0;
  std::uint64_t ms_primitives = 0;
};


}  // namespace kemlin::render
