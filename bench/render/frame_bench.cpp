// The renderer's frame over the test GPU context beside the parts it is made of.
//
// - BM_GraphBuildExecute: a 100-pass graph's own Build + Execute into an open command list
//   (the baseline); BM_RendererFrame: BeginFrame + EndFrame of the renderer core with the
//   same 100 passes in its render world. "ratio" = renderer frame / baseline (goal <= 1.5).
// - BM_ConditionVariablePingPong: a bare hand-off of one empty task to a worker thread and
//   the wait for it (the baseline); BM_PipelinedHandOff: the same through the core's render
//   worker (post, then the wait rule). "ratio" = hand-off / ping-pong (goal <= 2).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/render_graph.h"
#include "engine/render/graph/api/transient_pool.h"
#include "engine/render/internal/renderer_core.h"
#include "engine/render/tests/test_gpu_context.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/recording.h"

namespace {

using namespace kemlin;

constexpr int kPasses = 100;
double g_graph_ns = 0;
double g_ping_pong_ns = 0;

// Pass i makes the transient T<i> and reads T<i-1>; every pass has a side effect, so none
// is culled. Each callback clears the texture it made.
void DeclarePasses(kecs::world& world) {
  render::graph::RegisterComponents(world);
  for (int i = 0; i < kPasses; ++i) {
    const std::string made = "T" + std::to_string(i);
    const std::string read = "T" + std::to_string(i - 1);
    render::graph::TextureCreate t{made, {}, 0x80u, 0};
    t.desc.width = 64;
    t.desc.height = 64;
    t.desc.format = krhi::Format::RGBA16_FLOAT;
    t.desc.is_uav = true;
    const std::array<render::graph::TextureCreate, 1> creates{t};
    const std::array<render::graph::ResourceAccess, 1> reads{render::graph::ResourceAccess{read, 0, 0}};
    kecs::entity e = world.entity(("P" + std::to_string(i)).c_str());
    e.set(render::graph::RenderPass{1, static_cast<std::int16_t>(i)});
    e.set(render::graph::Creates{render::graph::TextureLists::Intern(creates), 0});
    if (i > 0) e.set(render::graph::Reads{render::graph::ResourceLists::Intern(reads)});
    e.add<render::graph::SideEffect>();
    e.set(render::graph::PassExecute{render::graph::AddPassCallback([made](const render::graph::PassContext& c) {
      if (c.commandList == nullptr || c.resources == nullptr) return;
      for (const render::graph::ResolvedTexture& texture : c.resources->textures) {
        if (texture.name == made && texture.texture != nullptr) {
          c.commandList->ClearTextureFloat(krhi::TextureHandle(krhi::TextureHandle(), texture.texture),
                                           krhi::kAllSubresources, {0.0f, 0.0f, 0.0f, 0.0f});
          break;
        }
      }
    })});
  }
}

krhi::RecordingDeviceDesc DeviceDesc() {
  krhi::RecordingDeviceDesc desc;
  desc.features[static_cast<std::size_t>(krhi::Feature::TimerQueries)] = true;
  return desc;
}

void BM_GraphBuildExecute(benchmark::State& state) {
  auto device = krhi::CreateRecordingDevice(DeviceDesc());
  render::graph::TransientPool pool(device.get(), {});
  render::graph::RenderGraph graph;
  graph.SetTransientPool(&pool);
  kecs::world world;
  DeclarePasses(world);
  krhi::CommandListHandle list = device->CreateCommandList({});
  const auto frame = [&] {
    list->Open();
    graph.Build(world, 0, 0);
    graph.Execute(list.get(), nullptr);
    list->Close();
    const krhi::CommandListHandle lists[] = {list};
    device->ExecuteCommandLists(lists, krhi::QueueType::Graphics);
    pool.EndFrame(3);
    device->RunGarbageCollection();
  };
  frame();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) frame();
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) g_graph_ns = ns / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GraphBuildExecute)->Unit(benchmark::kMicrosecond);

std::unique_ptr<render::RendererCore> BootCore() {
  render::test::TestGpuContextDesc desc;
  desc.device = DeviceDesc();
  desc.adapter_name = "Recording GPU";
  desc.size = {1280, 720};
  return render::RendererCore::Boot(
      render::Settings{},
      [&](const render::Settings&, std::uint8_t& backend_used, std::string*) -> std::unique_ptr<render::GpuContext> {
        backend_used = render::kBackendVulkan;
        return render::test::CreateTestGpuContext(desc);
      },
      nullptr);
}

void BM_RendererFrame(benchmark::State& state) {
  std::unique_ptr<render::RendererCore> core = BootCore();
  kecs::world world;
  DeclarePasses(world);
  core->SetRenderWorld(&world);
  const auto frame = [&] {
    core->BeginFrame(render::FrameConstants{}, {});
    core->EndFrame();
  };
  frame();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) frame();
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0 && g_graph_ns > 0) {
    state.counters["ratio"] = ns / static_cast<double>(state.iterations()) / g_graph_ns;
  }
  core->SetRenderWorld(nullptr);
}
BENCHMARK(BM_RendererFrame)->Unit(benchmark::kMicrosecond);

void BM_ConditionVariablePingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  bool posted = false;
  bool done = true;
  bool stop = false;
  std::thread worker([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return posted || stop; });
      if (stop) return;
      posted = false;
      done = true;
      cv.notify_all();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
    done = false;
    posted = true;
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) g_ping_pong_ns = ns / static_cast<double>(state.iterations());
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  cv.notify_all();
  worker.join();
}
BENCHMARK(BM_ConditionVariablePingPong)->Unit(benchmark::kMicrosecond);

void BM_PipelinedHandOff(benchmark::State& state) {
  std::unique_ptr<render::RendererCore> core = BootCore();
  core->SetPipelined(true);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    core->RunRenderWork([] {});
    core->WaitRenderThread();
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0 && g_ping_pong_ns > 0) {
    state.counters["ratio"] = ns / static_cast<double>(state.iterations()) / g_ping_pong_ns;
  }
  core->SetPipelined(false);
}
BENCHMARK(BM_PipelinedHandOff)->Unit(benchmark::kMicrosecond);

}  // namespace
