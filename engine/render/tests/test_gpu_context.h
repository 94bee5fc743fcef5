#pragma once

// A GPU context for tests, over krhi's recording device: every one of the context's
// operations answers from configurable facts, frames begin and present with the same
// bookkeeping a real context keeps, and the renderer's CPU side records into a device
// whose commands the test can read. Never reachable through `--gpu`.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/render/internal/gpu_context.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render::test {

struct TestGpuContextDesc {
  krhi::RecordingDeviceDesc device;  // features and formats of the recording device
  bool mesh_shaders = false;
  bool ray_tracing = false;
  bool async_compute = false;
  bool discrete = false;
  bool heaps_mix_resources = true;
  bool count_commands = false;
  std::uint64_t video_memory = 0;
  std::string adapter_name = "Recording GPU";
  std::string driver = "krhi recording device";
  std::int32_t work_graphs_tier = 0;
  IntSize size{1280, 720};
  DisplayInfo display;
  krhi::Format back_buffer_format = krhi::Format::SRGBA8_UNORM;
  std::optional<VideoMemoryFigures> memory_budget;
  std::optional<std::uint64_t> peak_device_memory;
  std::uint32_t vendor_id = 0;
};

// A pass probe on the recording device: queries are recorded as markers ("query <n>"), and
// resolving writes a made-up result per query into the readback buffer: input-assembler
// vertices = the query's global index + 1, compute invocations = the number resolved.
class RecordingPassProbe final : public PassProbe {
 public:
  explicit RecordingPassProbe(krhi::IDevice* device) : PassProbe(device, true, 48, false) {}

 protected:
  void BeginQuery(krhi::ICommandList* list, std::uint32_t index) override;
  void EndQuery(krhi::ICommandList* list, std::uint32_t index) override;
  void ResolveQueries(krhi::ICommandList* list, std::uint32_t first, std::uint32_t count,
                      const krhi::BufferHandle& readback) override;
  PassStatistics DecodeStatistics(const std::byte* raw) const override { return DecodeVulkanStatistics(raw, false); }
};

class TestGpuContext final : public GpuContext {
 public:
  explicit TestGpuContext(const TestGpuContextDesc& desc);
  ~TestGpuContext() override;

  krhi::IDevice* Device() override { return device_.get(); }
  bool HasMeshShaders() const override { return desc_.mesh_shaders; }
  bool HasRayTracing() const override { return desc_.ray_tracing; }
  bool IsDiscreteGpu() const override { return desc_.discrete; }
  std::uint64_t DedicatedVideoMemory() const override { return desc_.video_memory; }
  const std::string& AdapterName() const override { return desc_.adapter_name; }
  std::string DriverVersion() const override { return desc_.driver; }
  bool HasAsyncCompute() const override { return desc_.async_compute; }
  std::map<std::string, std::uint64_t> CommandStatistics() override;
  void SetThreadPassName(const std::string& name) override;
  std::optional<std::uint64_t> PipelinesCreated() override { return device_->PipelinesCreated(); }
  std::optional<std::uint64_t> PeakDeviceMemory() override { return desc_.peak_device_memory; }
  std::map<std::string, std::uint64_t> MemoryByCategory() override { return {}; }
  std::optional<VideoMemoryFigures> MemoryBudget() override { return desc_.memory_budget; }
  std::int32_t WorkGraphsTier() const override { return desc_.work_graphs_tier; }
  D3d12Features ShaderFeatures() const override { return {}; }
  bool HeapsMixResources() const override { return desc_.heaps_mix_resources; }
  krhi::Format BackBufferFormat() const override { return desc_.back_buffer_format; }
  DisplayInfo DisplayState() const override { return desc_.display; }
  IntSize BackBufferSize() const override { return size_; }
  bool StartFrame() override;
  krhi::ITexture* CurrentBackBuffer() override { return back_buffer_.get(); }
  void Present() override;
  void Resize(IntSize size) override;
  bool SetSyncInterval(std::uint32_t) override { return false; }
  NativeHandles GetNativeHandles() override;
  void SetPresentId(std::uint64_t id) override { present_id_ = id; }
  bool WaitForFrameLatency() override {
    ++latency_waits_;
    return false;
  }
  // A recording probe when statistics are wanted and the device offers them.
  std::unique_ptr<PassProbe> CreatePassProbe(bool statistics) override;

  // What tests look at and steer.
  krhi::RecordingDevice& Recording() { return *device_; }
  void SetStartFrameResult(bool result) { start_frame_result_ = result; }
  // Another display description from now on; a context without a back buffer (until the
  // next resize).
  void SetDisplay(const DisplayInfo& display) { desc_.display = display; }
  void DropBackBuffer() { back_buffer_.reset(); }
  // How often the frame-latency wait was asked for.
  std::uint64_t LatencyWaits() const { return latency_waits_; }
  bool FrameBegun() const { return frame_begun_; }
  std::uint32_t FrameSlot() const { return frame_slot_; }
  std::uint64_t FramesPresented() const { return presented_; }
  // The present id each present carried (0 when none was set).
  const std::vector<std::uint64_t>& PresentIds() const { return present_ids_; }
  std::uint32_t BackBufferGeneration() const { return generation_; }
  std::string ThreadPassName() const;

 private:
  void MakeBackBuffer();

  TestGpuContextDesc desc_;
  std::shared_ptr<krhi::RecordingDevice> device_;
  krhi::TextureHandle back_buffer_;
  std::array<krhi::EventQueryHandle, 2> frame_queries_;
  IntSize size_;
  bool start_frame_result_ = true;
  bool frame_begun_ = false;
  std::uint32_t frame_slot_ = 0;
  std::uint64_t presented_ = 0;
  std::uint64_t present_id_ = 0;
  std::vector<std::uint64_t> present_ids_;
  std::uint32_t generation_ = 0;
  std::uint64_t latency_waits_ = 0;
};

std::unique_ptr<TestGpuContext> CreateTestGpuContext(const TestGpuContextDesc& desc = {});

}  // namespace kemlin::render::test
