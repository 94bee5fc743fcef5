#include "engine/render/tests/test_gpu_context.h"

#include <algorithm>
#include <span>
#include <cstdio>

namespace kemlin::render::test {
namespace {

thread_local std::string thread_pass_name;

}  // namespace

TestGpuContext::TestGpuContext(const TestGpuContextDesc& desc) : desc_(desc), size_(desc.size) {
  device_ = krhi::CreateRecordingDevice(desc.device);
  MakeBackBuffer();
  for (auto& query : frame_queries_) query = device_->CreateEventQuery();
}

TestGpuContext::~TestGpuContext() { device_->WaitForIdle(); }

void TestGpuContext::MakeBackBuffer() {
  krhi::TextureDesc texture;
  texture.width = static_cast<std::uint32_t>(std::max(size_.width, 1));
  texture.height = static_cast<std::uint32_t>(std::max(size_.height, 1));
  texture.format = desc_.back_buffer_format;
  texture.debug_name = "Offscreen back buffer";
  texture.is_render_target = true;
  texture.initial_state = krhi::ResourceStates::RenderTarget;
  texture.keep_initial_state = true;
  back_buffer_ = device_->CreateTexture(texture);
  ++generation_;
}

std::map<std::string, std::uint64_t> TestGpuContext::CommandStatistics() {
  if (!desc_.count_commands) return {};
  std::map<std::string, std::uint64_t> totals = {{"command_buffers", 0}, {"draws", 0},       {"mesh_draws", 0},
                                                 {"dispatches", 0},      {"dispatch_workgroups", 0}, {"trace_rays", 0}};
  // Counted from what was executed, by the same kinds a counting Vulkan context uses.
  const std::string executed = device_->ExecutedText();
  std::size_t at = 0;
  while (at < executed.size()) {
    std::size_t end = executed.find('\n', at);
    if (end == std::string::npos) end = executed.size();
    std::string_view line(executed.data() + at, end - at);
    at = end + 1;
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    auto starts = [&](std::string_view word) { return line.rfind(word, 0) == 0 && (line.size() == word.size() || line[word.size()] == ' '); };
    if (starts("open")) ++totals["command_buffers"];
    if (starts("draw") || starts("drawIndexed") || starts("drawIndirect")) ++totals["draws"];
    if (starts("dispatchMesh") || starts("dispatchMeshIndirect")) ++totals["mesh_draws"];
    if (starts("dispatch") || starts("dispatchIndirect")) ++totals["dispatches"];
    if (starts("dispatch")) {
      std::uint64_t x = 0, y = 0, z = 0;
      if (std::sscanf(std::string(line).c_str(), "dispatch %lu %lu %lu", &x, &y, &z) == 3) {
        totals["dispatch_workgroups"] += x * y * z;
      }
    }
  }
  return totals;
}

void TestGpuContext::SetThreadPassName(const std::string& name) { thread_pass_name = name; }
std::string TestGpuContext::ThreadPassName() const { return thread_pass_name; }

bool TestGpuContext::StartFrame() {
  device_->WaitEventQuery(frame_queries_[frame_slot_]);
  device_->ResetEventQuery(frame_queries_[frame_slot_]);
  if (!start_frame_result_) return false;
  frame_begun_ = true;
  return true;
}

void TestGpuContext::Present() {
  if (!frame_begun_) return;
  frame_begun_ = false;
  ++presented_;
  present_ids_.push_back(present_id_);
  device_->SetEventQuery(frame_queries_[frame_slot_], krhi::QueueType::Graphics);
  frame_slot_ ^= 1u;
  device_->RunGarbageCollection();
}

void TestGpuContext::Resize(IntSize size) {
  if (size.width == size_.width && size.height == size_.height) return;
  // Offscreen: the new back buffer exists at once.
  device_->WaitForIdle();
  size_ = size;
  MakeBackBuffer();
}

NativeHandles TestGpuContext::GetNativeHandles() {
  NativeHandles handles;
  handles.api = 0;  // no native API: latency reducers find nothing to drive
  handles.vendor_id = desc_.vendor_id;
  handles.context = this;
  return handles;
}

void RecordingPassProbe::BeginQuery(krhi::ICommandList* list, std::uint32_t index) {
  list->BeginMarker("query " + std::to_string(index));
}

void RecordingPassProbe::EndQuery(krhi::ICommandList* list, std::uint32_t) { list->EndMarker(); }

void RecordingPassProbe::ResolveQueries(krhi::ICommandList* list, std::uint32_t first, std::uint32_t count,
                                        const krhi::BufferHandle& readback) {
  std::vector<std::uint64_t> raw(std::size_t{count} * 6, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    raw[i * 6] = first + i + 1;
    raw[i * 6 + 5] = count;
  }
  list->WriteBuffer(readback, std::as_bytes(std::span(raw)), 0);
}

std::unique_ptr<PassProbe> TestGpuContext::CreatePassProbe(bool statistics) {
  if (!statistics || !device_->QueryFeatureSupport(krhi::Feature::PipelineStatistics)) return nullptr;
  auto probe = std::make_unique<RecordingPassProbe>(device_.get());
  if (!probe->Enabled()) return nullptr;
  return probe;
}

std::unique_ptr<TestGpuContext> CreateTestGpuContext(const TestGpuContextDesc& desc) {
  return std::make_unique<TestGpuContext>(desc);
}

}  // namespace kemlin::render::test
