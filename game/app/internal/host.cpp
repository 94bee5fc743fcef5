#include "game/app/api/host.h"

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/singleton.h"
#include "engine/ecs/api/traits.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/thread_role.h"
#include "engine/jobs/api/wait.h"
#include "engine/log/api/log.h"
#include "engine/memory/api/memory.h"
#include "engine/platform/api/input.h"
#include "engine/platform/api/startup_clock.h"
#include "engine/platform/api/window.h"
#include "engine/tick_graph/api/tick_graph.h"
#include "game/app/api/cpu_time.h"
#include "game/app/internal/frame_module.h"
#include "game/app/internal/run.h"
#include "game/app/plugins/api/loader.h"
#include "game/app/plugins/api/product.h"
#include "libs/kecs/api/kecs.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>

namespace kemlin::app {
namespace {

// Set from signal handlers; the next Step turns it into the world's quit request.
std::atomic<bool> g_quit_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr std::string_view kInputFramePath = "::kemlin::platform::InputFrame";
constexpr std::string_view kCursorPath = "::kemlin::platform::Cursor";
constexpr std::string_view kPendingInputPath = "::kemlin::platform::PendingInput";
constexpr std::string_view kServicePath = "::kemlin::platform::Service";
constexpr std::string_view kFrameStatePath = "::kemlin::app::FrameState";
constexpr std::string_view kRunPlanPath = "::kemlin::app::RunPlan";
constexpr std::string_view kTickRunnerPath = "::kemlin::jobs::TickRunner";

std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}


// Sets a singleton the host writes every tick or frame, registering T at its path when
// nothing is there yet; a component of another layout at the path is left alone.
template <class T>
void PutHostSingleton(kecs::world& world, ecs::SingletonAt<T>& slot, const T& value) {
  if (slot.Put(world, value) || ecs::FindComponent(world, slot.path()) != 0) return;
  world.component<T>(kecs::root).add_trait(kecs::Singleton);
  world.set(value);
}

template <class T>
kecs::entity RegisterHostComponent(kecs::world& world, bool singleton) {
  ecs::RegisterTraits(world);
  kecs::entity component = world.component<T>(kecs::root);
  if (singleton) component.add(kecs::Singleton);
  return component;
}

}  // namespace

void RequestQuit() { g_quit_requested.store(true, std::memory_order_relaxed); }

struct HostImpl {
  explicit HostImpl(const Options& copy) : options(copy) {}
  ~HostImpl();
  HostImpl(const HostImpl&) = delete;
  HostImpl& operator=(const HostImpl&) = delete;

  bool DeliverFrameInput(bool deliver);

  Options options;
  // Declared before the world: job workers the world owns read it until the world ends.
  std::atomic<bool> stopping{false};
  kecs::world world;
  // The null window unless the platform module opened one; only a real window's input
  // reaches the frame pipeline and the cursor.
  platform::Window* window = &platform::NullWindow();
  bool windowed = false;
  platform::InputFrame pending{};
  bool mouse_captured = true;
  plugin::PluginLoad load;
  double accumulator = 0.0;
  platform::InputFrame input{};
  std::uint64_t tick_count = 0;
  std::uint64_t frame_count = 0;
  std::shared_ptr<jobs::TickGraph> tick_runner;
  bool drives_frames = false;
  std::uint64_t tick_limit = 0;
  std::vector<loop::ToolEntry> tools;
  bool reported_missing_cursor = false;
  ecs::SingletonAt<platform::Cursor> cursor_slot{kCursorPath};
  ecs::SingletonAt<platform::InputFrame> input_slot{kInputFramePath};
  ecs::SingletonAt<platform::PendingInput> pending_slot{kPendingInputPath};
  ecs::SingletonAt<FrameState> frame_state_slot{kFrameStatePath};
};

HostImpl::~HostImpl() {
  if (world.has<loop::Tools>()) world.get_mut<loop::Tools>()->entries.clear();
  tools.clear();
  stopping.store(true, std::memory_order_release);
  tick_runner.reset();
  plugin::TearDownWorld(world, load);
  tools.shrink_to_fit();
  load = {};
}

std::unique_ptr<Host> Host::Create(const Options& options, std::string* error, const plugin::Product* product) {
  auto fail = [error](std::string message) -> std::unique_ptr<Host> {
    if (error != nullptr) *error = std::move(message);
    return nullptr;
  };
  log::Get();
  const std::int64_t start_ns = MonotonicNs();
  const double cpu_start_ms = ProcessCpuMs();
  const std::int64_t ecs_start = memory::EcsAllocationCount();

  auto impl = std::make_unique<HostImpl>(options);
  kecs::world& world = impl->world;
  // The calling thread becomes the game thread: its waits and locks count with the frame's.
  jobs::MarkGameThread();
  jobs::ApplyProcessQos();
  jobs::ApplyThreadQos(jobs::ThreadRole::Game);

  ecs::AddTrait<ecs::trait::Derived>(RegisterHostComponent<jobs::PoolSettings>(world, false));
  ecs::AddTrait<ecs::trait::Local>(RegisterHostComponent<Options>(world, true));
  ecs::AddTrait<ecs::trait::Derived>(RegisterHostComponent<loop::Tools>(world, true));
  ecs::AddTrait<ecs::trait::Local>(RegisterHostComponent<loop::LoopDriver>(world, true));
  ecs::AddTrait<ecs::trait::Local>(RegisterHostComponent<plugin::BootTasks>(world, true));
  ecs::AddTrait<ecs::trait::Local>(RegisterHostComponent<plugin::BootReport>(world, true));
  plugin::RegisterLoaderComponents(world);

  world.set(options);
  const bool recording = !options.replay.empty() || !options.record.empty();
  world.set(jobs::PoolSettings{options.threads, &impl->stopping,
                               options.lockstep || (recording && !options.live_streaming)});
  world.import<Frame>();

  if (product == nullptr) {
    product = options.manifest.empty() ? &plugin::DefaultProduct() : plugin::FindProduct(options.manifest);
    if (product == nullptr) {
      return fail("unknown --manifest=" + options.manifest + " (" + plugin::ProductNames() + ")");
    }
  }
  KEMLIN_LOG_INFO("product: {}", product->name);

  plugin::FeatureSwitches switches;
  plugin::ParseFeatureSwitches(options.features, switches);
  impl->load = plugin::LoadPlugins(world, std::move(switches), *product);
  if (!impl->load.error.empty()) return fail(impl->load.error);

  if (const auto* service = ecs::FindSingleton<platform::Service>(world, kServicePath)) {
    if (service->window != nullptr) {
      impl->window = service->window;
      impl->windowed = true;
    }
    impl->pending = {};
    impl->mouse_captured = true;
  }
  for (const plugin::PluginStart& record : impl->load.plugins) {
    if (record.feature.empty()) continue;
    KEMLIN_LOG_INFO("feature {}: {}{}{}", record.feature, record.imported ? "on" : "off",
                    record.imported ? "" : ", ", record.reason);
  }
  KEMLIN_LOG_INFO("plugins: {}", plugin::ImportReport(impl->load.plugins));
  world.set(plugin::BootReport{plugin::BuildBootReport(impl->load.plugins)});

  if (world.has<loop::Tools>()) impl->tools = world.get<loop::Tools>()->entries;
  std::stable_sort(impl->tools.begin(), impl->tools.end(),
                   [](const loop::ToolEntry& a, const loop::ToolEntry& b) { return a.order < b.order; });
  for (const loop::ToolEntry& entry : impl->tools) {
    std::string message;
    if (!entry.tool->Start(message)) {
      // The run ends with this text as its only explanation; an empty one would log a blank line.
      return fail(message.empty() ? "run tools: a tool refused to start without a reason" : message);
    }
    if (!impl->drives_frames) impl->drives_frames = entry.tool->DrivesFrames();
  }

  // Looked up by path, never registered: a world without the tick graph module keeps the
  // library's own runner.
  if (const auto* runner = ecs::FindSingleton<jobs::TickRunner>(world, kTickRunnerPath)) {
    impl->tick_runner = runner->graph;
  }
  if (const auto* plan = ecs::FindSingleton<RunPlan>(world, kRunPlanPath)) impl->tick_limit = plan->ticks;

  loop::StartTimes times;
  times.wall_ms = static_cast<double>(MonotonicNs() - start_ns) / 1e6;
  const double cpu_now_ms = ProcessCpuMs();
  times.cpu_ms = cpu_now_ms - cpu_start_ms;
  times.cpu_before_ms = cpu_start_ms;
  times.heap_allocations = -1;  // heap allocations are not counted in this build
  times.flecs_allocations = memory::EcsAllocationCount() - ecs_start;
  for (const loop::ToolEntry& entry : impl->tools) entry.tool->Started(times);
  platform::InitStartupClock();
  platform::MarkMilestone(platform::Milestone::Started);

  return std::unique_ptr<Host>(new Host(std::move(impl)));
}

Host::Host(std::unique_ptr<HostImpl> impl) : impl_(std::move(impl)) {}
Host::~Host() = default;

kecs::world& Host::World() { return impl_->world; }
const std::vector<loop::ToolEntry>& Host::SortedTools() const { return impl_->tools; }
bool Host::ToolDrivesFrames() const { return impl_->drives_frames; }
std::uint64_t Host::TickCount() const { return impl_->tick_count; }
bool Host::EndedOnError() const { return impl_->reported_missing_cursor; }
std::uint64_t Host::FrameCount() { return impl_->frame_count; }
bool Host::WindowFocused() { return impl_->pending.focused; }
void Host::ClearInputDeltas() { platform::ClearPerTick(impl_->input); }

bool Host::PumpInput() {
  HostImpl& h = *impl_;
  h.window->Pump(h.pending);
  platform::MergePumped(h.input, h.pending);
  platform::ClearPerTick(h.input);
  return !h.pending.quit;
}

bool HostImpl::DeliverFrameInput(bool deliver) {
  if (!windowed) return true;
  const platform::InputFrame remembered = pending;
  window->Pump(pending);
  platform::MergePumped(input, pending);
  platform::InputFrame since_first_pump = remembered;
  platform::MergePumped(since_first_pump, pending);
  pending = since_first_pump;
  if (input.quit) return false;
  const bool escape = platform::KeyBit(pending.keys_pressed, platform::kEscapeScancode);
  if (!deliver || escape) return !escape;
  const platform::Cursor* cursor = cursor_slot.Find(world);
  platform::PendingInput frame_input;
  frame_input.input = cursor != nullptr ? platform::TickFrame(input, *cursor) : input;
  frame_input.leftover = static_cast<float>(accumulator);
  PutHostSingleton(world, pending_slot, frame_input);
  return true;
}

bool Host::Step(double dt) {
  HostImpl& h = *impl_;
  for (const loop::ToolEntry& entry : h.tools) entry.tool->BeforeInput(h.frame_count, h.tick_count);
  h.window->Pump(h.pending);
  platform::MergePumped(h.input, h.pending);
  const bool go_on = !h.input.quit && !platform::KeyBit(h.pending.keys_pressed, platform::kEscapeScancode);
  for (const loop::ToolEntry& entry : h.tools) entry.tool->AfterInput();
  if (!go_on) return false;

  const double available = std::max(0.0, dt) + h.accumulator;
  const auto whole = static_cast<std::uint64_t>(available * kTicksPerSecond);
  std::uint64_t ticks = whole;
  if (whole <= kMaxTicksPerStep) {
    h.accumulator = available - static_cast<double>(whole) / kTicksPerSecond;
  } else {
    h.accumulator = 0.0;  // a long stall is dropped, not caught up later
    ticks = kMaxTicksPerStep;
  }

  if (ticks > 0) {
    const platform::Cursor* found = h.cursor_slot.Find(h.world);
    if (found == nullptr) {
      if (!h.reported_missing_cursor) KEMLIN_LOG_ERROR("host: no kemlin::platform::Cursor singleton; the run ends");
      h.reported_missing_cursor = true;
      return false;
    }
    const platform::Cursor cursor = *found;
    for (std::uint64_t i = 0; i < ticks; ++i) {
      platform::InputFrame tick_input = platform::TickFrame(h.input, cursor);
      for (const loop::ToolEntry& entry : h.tools) entry.tool->BeforeTick(h.tick_count, tick_input);
      PutHostSingleton(h.world, h.input_slot, tick_input);
      platform::ClearPerTick(h.input);
      if (h.tick_runner) {
        h.tick_runner->Run(static_cast<float>(kTickSeconds));
      } else {
        h.world.progress(static_cast<float>(kTickSeconds));
      }
      ++h.tick_count;
      for (auto it = h.tools.rbegin(); it != h.tools.rend(); ++it) it->tool->AfterTick(h.tick_count, tick_input);
      if (h.tick_limit != 0 && h.tick_count >= h.tick_limit) break;
    }
  }

  for (const loop::ToolEntry& measuring : h.tools) {
    const double value = measuring.tool->Measure();
    if (!(value >= 0.0)) continue;  // negative or NaN: no measurement
    for (const loop::ToolEntry& entry : h.tools) entry.tool->Measured(h.frame_count, value);
  }

  if (!h.DeliverFrameInput(!h.drives_frames)) return false;
  ++h.frame_count;
  PutHostSingleton(
      h.world, h.frame_state_slot, FrameState{h.tick_count, h.frame_count, static_cast<float>(h.accumulator * kTicksPerSecond), static_cast<float>(dt)});
  platform::Cursor* cursor = h.cursor_slot.FindMutable(h.world);
  if (h.windowed && cursor != nullptr) {
    platform::UpdateCursor(*cursor, h.pending);
    h.cursor_slot.MarkModified(h.world);
  }

  if (const kecs::entity_t frame_pipeline = ecs::FramePipeline(h.world)) {
    h.world.run_pipeline(frame_pipeline, static_cast<float>(dt));
  }

  if (cursor != nullptr) {
    cursor = h.cursor_slot.FindMutable(h.world);
    if (cursor != nullptr && cursor->visible == h.mouse_captured) {
      h.mouse_captured = !cursor->visible;
      h.window->SetRelativeMouse(platform::RelativeMouseWanted(cursor->visible, h.options.window_hidden));
    }
  }
  for (const loop::ToolEntry& entry : h.tools) entry.tool->AfterFrame(h.tick_count, h.frame_count);
  for (const loop::ToolEntry& entry : h.tools) {
    if (entry.tool->AbortRequested()) return false;
  }
  if (g_quit_requested.exchange(false, std::memory_order_relaxed)) h.world.quit();
  if (h.world.should_quit()) return false;
  return h.tick_limit == 0 || h.tick_count < h.tick_limit;
}

}  // namespace kemlin::app
