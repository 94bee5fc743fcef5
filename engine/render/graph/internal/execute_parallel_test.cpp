// Parallel recording on the job pool: the gate's turns and shared recording, the segment
// lists and their submission, and the same commands for any worker count.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/jobs/api/parallel_for.h"
#include "engine/jobs/tests/test_pool.h"
#include "engine/render/graph/internal/execute_test_support.h"

namespace kemlin::render::graph {
namespace {

using testing::Accesses;
using testing::CreatesBuffer;
using testing::CreatesTexture;
using testing::TextureOf;
using Names = std::vector<std::string>;

RenderGraph::ParallelFor OnPool(jobs::Scheduler* scheduler) {
  return [scheduler](std::uint64_t count, const std::function<void(std::uint64_t)>& body) {
    jobs::ParallelFor(scheduler, count, [&body](std::uint64_t index) { body(index); });
  };
}

void Spin(std::chrono::microseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// 64 passes in segments of two; every third records in parallel. A segment can wait for a
// turn held by an earlier one, which the pool's in-order claiming must let finish.
TEST(RecordGate, PassesRecordAloneInPassOrderAndParallelOnesTogether) {
  jobs::test::TestPool pool(14);
  ASSERT_NE(pool.scheduler(), nullptr);
  testing::GraphFixture f;
  f.graph.SetParallelFor(OnPool(pool.scheduler()), 2);

  constexpr int kPasses = 64;
  std::atomic<int> alone{0};
  std::atomic<int> together{0};
  std::atomic<int> clashes{0};
  std::vector<int> order;  // guarded by the gate itself
  std::mutex threads_mutex;
  std::set<std::thread::id> threads;
  for (int i = 0; i < kPasses; ++i) {
    const bool parallel = i % 3 == 0;
    kecs::entity e = f.world.entity(("P" + std::to_string(i)).c_str());
    e.set(RenderPass{1, static_cast<std::int16_t>(i)});
    e.add<SideEffect>();
    if (parallel) e.add<ParallelRecord>();
    e.set(PassExecute{AddPassCallback([&, i, parallel](const PassContext&) {
      {
        std::lock_guard hold(threads_mutex);
        threads.insert(std::this_thread::get_id());
      }
      if (parallel) {
        together.fetch_add(1);
        if (alone.load() != 0) clashes.fetch_add(1);
        Spin(std::chrono::microseconds(200));
        together.fetch_sub(1);
      } else {
        if (alone.fetch_add(1) != 0 || together.load() != 0) clashes.fetch_add(1);
        order.push_back(i);
        Spin(std::chrono::microseconds(50));
        alone.fetch_sub(1);
      }
    })});
  }
  std::vector<int> expected;
  for (int i = 0; i < kPasses; ++i) {
    if (i % 3 != 0) expected.push_back(i);
  }
  for (int frame = 0; frame < 8; ++frame) {
    order.clear();
    EXPECT_EQ(f.graph.Build(f.world, 0, 0).segmentCount, kPasses / 2);
    f.graph.Execute(nullptr, nullptr);
    EXPECT_EQ(order, expected);
  }
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_GT(threads.size(), 1u);
}

// A graph with every kind of recorded work: async passes with queue waits, placed
// transients with poison fills, an import that keeps its initial state, passes that record
// alone and in parallel. Four frames; the last records in parallel when a pool is given.
struct Recorded {
  std::string executed;  // the last frame as the device executed it
  Names log;             // sorted
};

Recorded RecordOnPool(int workers) {
  std::unique_ptr<jobs::test::TestPool> jobs_pool;
  if (workers > 0) jobs_pool = std::make_unique<jobs::test::TestPool>(workers);
  auto device = krhi::CreateRecordingDevice(testing::WithComputeQueue());
  TransientPool pool(device.get(), {true, false, true});
  testing::GraphFixture f;
  f.graph.SetTransientPool(&pool);
  if (jobs_pool) f.graph.SetParallelFor(OnPool(jobs_pool->scheduler()), 3);
  krhi::TextureDesc kept = TextureOf(krhi::Format::RGBA8_UNORM, false, false);
  kept.keep_initial_state = true;
  kept.initial_state = krhi::ResourceStates{0x40};
  kept.debug_name = "Kept";
  const krhi::TextureHandle kept_texture = device->CreateTexture(kept);
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    const std::string make = "Make" + n, blur = "Blur" + n, count = "Count" + n, use = "Use" + n;
    const std::string t = "T" + n, c = "C" + n;
    const auto order = static_cast<std::int16_t>(i * 4);
    f.Pass(make.c_str(), order, Accesses({{"Kept", 0x40}}), 0,
           CreatesTexture(t.c_str(), TextureOf(krhi::Format::RGBA16_FLOAT, true, false), 0x100))
        .add<ParallelRecord>();
    f.Pass(count.c_str(), static_cast<std::int16_t>(order + 1), 0, 0, 0,
           CreatesBuffer(c.c_str(), 64, true, 0x80))
        .add<AsyncCompute>();
    f.Pass(blur.c_str(), static_cast<std::int16_t>(order + 2), Accesses({{t.c_str(), 0x20}}), 0)
        .add<SideEffect>();
    f.Pass(use.c_str(), static_cast<std::int16_t>(order + 3),
           Accesses({{t.c_str(), 0x20}, {c.c_str(), 0x40}, {"Kept", 0x20}}), 0)
        .add<SideEffect>();
  }
  krhi::CommandListHandle list = device->CreateCommandList({});
  list->Open();
  Recorded out;
  std::size_t seen = 0;
  for (int frame = 0; frame < 4; ++frame) {
    f.graph.ImportTexture("Kept", kept_texture);
    list->BeginMarker("before");
    list->EndMarker();
    f.graph.Build(f.world, 0, 1);
    f.log.clear();
    f.graph.Execute(list.get(), nullptr);
    list->Close();
    device->ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Graphics);
    list->Open();
    pool.EndFrame(3);
    const std::string all = device->ExecutedText();
    out.executed = all.substr(seen);
    seen = all.size();
  }
  out.log = f.log;
  std::sort(out.log.begin(), out.log.end());
  EXPECT_EQ(device->ErrorCount(), 0u);
  return out;
}

TEST(ParallelRecording, TheListsHoldTheSameCommandsForAnyWorkerCount) {
  const Recorded serial = RecordOnPool(0);
  const Recorded one = RecordOnPool(1);
  // The parallel frame submits a list per segment, not only the caller's.
  EXPECT_NE(one.executed, serial.executed);
  EXPECT_EQ(one.log.size(), 32u);
  EXPECT_EQ(one.log, serial.log);
  for (int workers : {2, 4, 14}) {
    SCOPED_TRACE(workers);
    const Recorded many = RecordOnPool(workers);
    EXPECT_EQ(many.executed, one.executed);
    EXPECT_EQ(many.log, one.log);
  }
}

// Segment 0 records on the compute queue, so the caller's list, with what it held before
// the execution, goes at the first graphics submission; later segments follow in pass order.
TEST(ParallelRecording, SubmitsTheSegmentListsInPassOrderAfterRecording) {
  jobs::test::TestPool jobs_pool(4);
  auto device = krhi::CreateRecordingDevice(testing::WithComputeQueue());
  TransientPool pool(device.get(), {false, false, false});
  testing::GraphFixture f;
  f.graph.SetTransientPool(&pool);
  f.graph.SetParallelFor(OnPool(jobs_pool.scheduler()), 1);
  f.Pass("C0", 0, 0, 0, 0, CreatesBuffer("X", 64, true, 0x80)).add<AsyncCompute>();
  f.Pass("G1", 1, 0, 0).add<SideEffect>();
  f.Pass("G2", 2, 0, 0).add<SideEffect>();
  f.Pass("G3", 3, Accesses({{"X", 0x40}}), 0).add<SideEffect>();
  krhi::CommandListHandle list = device->CreateCommandList({});
  list->Open();
  EXPECT_EQ(f.graph.Build(f.world, 0, 1).segmentCount, 4);
  f.graph.Execute(list.get(), nullptr);  // the first frame records serially
  list->Close();
  list->Open();
  pool.EndFrame(3);
  f.Executed(*device);
  list->BeginMarker("before");
  list->EndMarker();
  f.graph.Build(f.world, 0, 1);
  f.graph.Execute(list.get(), nullptr);
  // The first frame submitted graphics twice and made the serial path's compute list (3).
  EXPECT_EQ(f.Executed(*device),
            "submit graphics 3\n"
            "  list 1\n"
            "    open\n"
            "    beginMarker (before)\n"
            "    endMarker\n"
            "    close\n"
            "wait compute for graphics 3\n"
            "submit compute 2\n"
            "  list 4\n"
            "    open\n"
            "    uavBarrier buffer#2 'X'\n"
            "    beginMarker (C0)\n"
            "    endMarker\n"
            "    uavBarrier buffer#2 'X'\n"
            "    close\n"
            "submit graphics 4\n"
            "  list 5\n"
            "    open\n"
            "    beginMarker (G1)\n"
            "    endMarker\n"
            "    close\n"
            "  list 6\n"
            "    open\n"
            "    beginMarker (G2)\n"
            "    endMarker\n"
            "    close\n"
            "wait graphics for compute 2\n"
            "submit graphics 5\n"
            "  list 7\n"
            "    open\n"
            "    barrier buffer#2 'X' 0x80->0x40\n"
            "    beginMarker (G3)\n"
            "    endMarker\n"
            "    barrier buffer#2 'X' 0x40->0x80\n"
            "    close\n");
  // The caller's list is open again and empty.
  EXPECT_EQ(device->CommandsText(*list), "open\n");
  EXPECT_EQ(device->ErrorCount(), 0u);
}

// Pooled segment lists belong to one device: a list from another device brings new ones,
// and going back makes them again.
TEST(ParallelRecording, ANewDeviceGetsItsOwnSegmentLists) {
  jobs::test::TestPool jobs_pool(2);
  testing::GraphFixture f;
  f.graph.SetParallelFor(OnPool(jobs_pool.scheduler()), 1);
  f.Pass("A", 0, 0, 0).add<SideEffect>();
  f.Pass("B", 1, 0, 0).add<SideEffect>();
  f.Pass("C", 2, 0, 0).add<SideEffect>();
  auto first = krhi::CreateRecordingDevice();
  auto second = krhi::CreateRecordingDevice();
  krhi::CommandListHandle first_list = first->CreateCommandList({});
  krhi::CommandListHandle second_list = second->CreateCommandList({});
  first_list->Open();
  second_list->Open();
  const auto frame = [&](krhi::CommandListHandle& list) {
    f.graph.Build(f.world, 0, 0);
    f.graph.Execute(list.get(), nullptr);
  };
  frame(first_list);  // a new order: serial
  frame(first_list);
  const std::string first_text = first->ExecutedText();
  // The caller's list goes first, with the serial frame's work and segment 0's.
  EXPECT_EQ(first_text,
            "submit graphics 1\n"
            "  list 1\n    open\n"
            "    beginMarker (A)\n    endMarker\n    beginMarker (B)\n    endMarker\n"
            "    beginMarker (C)\n    endMarker\n    beginMarker (A)\n    endMarker\n    close\n"
            "  list 2\n    open\n    beginMarker (B)\n    endMarker\n    close\n"
            "  list 3\n    open\n    beginMarker (C)\n    endMarker\n    close\n");
  frame(second_list);
  EXPECT_EQ(first->ExecutedText(), first_text);
  EXPECT_EQ(second->ExecutedText(),
            "submit graphics 1\n"
            "  list 1\n    open\n    beginMarker (A)\n    endMarker\n    close\n"
            "  list 2\n    open\n    beginMarker (B)\n    endMarker\n    close\n"
            "  list 3\n    open\n    beginMarker (C)\n    endMarker\n    close\n");
  frame(first_list);
  const std::string again = first->ExecutedText().substr(first_text.size());
  EXPECT_EQ(
      again.substr(0, again.find("  list 4\n")),
      "submit graphics 2\n  list 1\n    open\n    beginMarker (A)\n    endMarker\n    close\n");
  EXPECT_NE(again.find("  list 5\n"), std::string::npos);
  EXPECT_EQ(first->ErrorCount() + second->ErrorCount(), 0u);
}

// A plan marked changed from outside (another display) records its next frame on the
// caller's list alone, as a new plan does, and the frame after goes parallel again.
TEST(ParallelRecording, AMarkedPlanRecordsItsNextFrameSerially) {
  jobs::test::TestPool jobs_pool(2);
  testing::GraphFixture f;
  f.graph.SetParallelFor(OnPool(jobs_pool.scheduler()), 1);
  f.Pass("A", 0, 0, 0).add<SideEffect>();
  f.Pass("B", 1, 0, 0).add<SideEffect>();
  f.Pass("C", 2, 0, 0).add<SideEffect>();
  auto device = krhi::CreateRecordingDevice();
  krhi::CommandListHandle list = device->CreateCommandList({});
  list->Open();
  // The lists one frame submitted (the caller's included).
  const auto frame = [&] {
    f.graph.Build(f.world, 0, 0);
    f.graph.Execute(list.get(), nullptr);
    list->Close();
    device->ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Graphics);
    list->Open();
    const std::string text = f.Executed(*device);
    std::size_t lists = 0;
    for (std::size_t at = text.find("  list "); at != std::string::npos; at = text.find("  list ", at + 1)) ++lists;
    return lists;
  };
  EXPECT_EQ(frame(), 1u);  // a new plan
  EXPECT_EQ(frame(), 4u);  // the graph submits the caller's list and two segment lists, then ours
  f.graph.MarkOrderChanged();
  EXPECT_TRUE(f.graph.OrderChanged());
  EXPECT_EQ(frame(), 1u);
  EXPECT_FALSE(f.graph.OrderChanged());
  EXPECT_EQ(frame(), 4u);
  EXPECT_EQ(device->ErrorCount(), 0u);
}

}  // namespace
}  // namespace kemlin::render::graph
