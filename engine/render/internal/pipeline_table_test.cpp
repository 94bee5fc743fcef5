#include "engine/render/internal/pipeline_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/render/internal/testdata/shader_list.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

// Runs posted tasks on one thread of its own.
class ThreadQueue final : public CompileQueue {
 public:
  ThreadQueue() : thread_([this] { Run(); }) {}
  ~ThreadQueue() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
  }
  void WaitAll() override {
    ++waits;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return tasks_.empty() && !running_; });
  }
  // Holds the queue's thread inside its next task until released.
  void Hold(bool hold) {
    {
      std::lock_guard lock(mutex_);
      held_ = hold;
    }
    wake_.notify_all();
  }
  std::atomic<int> waits{0};
  std::atomic<int> ran{0};

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || (!tasks_.empty() && !held_); });
      if (stop_) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      running_ = true;
      lock.unlock();
      task();
      ++ran;
      lock.lock();
      running_ = false;
      idle_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
  bool held_ = false;
  bool stop_ = false;
  std::thread thread_;
};

class PipelineTableTest : public ::testing::Test {
 protected:
  PipelineTableTest() {
    krhi::BindingLayoutDesc desc;
    desc.max_descriptors = 16;
    layout = device->CreateBindingLayout(desc);
  }
  krhi::ShaderHandle Shader(krhi::ShaderType type) {
    return CreateShader(*device, GraphicsBackend::Vulkan, type, scan_testdata::empty_cs());
  }
  std::shared_ptr<krhi::RecordingDevice> device = krhi::CreateRecordingDevice();
  krhi::BindingLayoutHandle layout;
};

TEST_F(PipelineTableTest, ShadersComeFromTheBackendsHalf) {
  EXPECT_NE(CreateShader(*device, GraphicsBackend::Vulkan, krhi::ShaderType::Compute,
                         scan_testdata::empty_cs()),
            nullptr);
  // No DXIL in this build: the Direct3D 12 half is empty, so there is no shader.
  EXPECT_EQ(CreateShader(*device, GraphicsBackend::D3d12, krhi::ShaderType::Compute,
                         scan_testdata::empty_cs()),
            nullptr);
  const krhi::ShaderHandle shader = Shader(krhi::ShaderType::Mesh);
  EXPECT_EQ(shader->Desc().entry_name, "main");
  EXPECT_EQ(shader->Desc().type, krhi::ShaderType::Mesh);
  EXPECT_EQ(shader->DebugName(), "");
}

TEST_F(PipelineTableTest, ImmediateCompilesWithoutAQueue) {
  PipelineTable table(device.get(), {layout}, nullptr);
  EXPECT_EQ(table.AddComputePipeline(nullptr), 0u);
  const std::uint32_t id = table.AddComputePipeline(Shader(krhi::ShaderType::Compute));
  EXPECT_EQ(id, 1u);
  ASSERT_NE(table.Find(id), nullptr);
  EXPECT_NE(table.Find(id)->compute, nullptr);
  EXPECT_EQ(table.Find(id)->compute->Desc().layout, layout);
  EXPECT_FALSE(table.HasPendingCompiles());
  // A compile that fails at once hands out no id.
  EXPECT_EQ(table.AddComputePipeline(Shader(krhi::ShaderType::Pixel)), 0u);
  EXPECT_EQ(table.Size(), 2u);
  EXPECT_EQ(table.Find(0), nullptr);
  EXPECT_EQ(table.Find(2), nullptr);
}

TEST_F(PipelineTableTest, BackgroundCompilesResolveOnceAndReportFailures) {
  ThreadQueue queue;
  PipelineTable table(device.get(), {layout}, &queue);
  // Nothing posted: no wait on the queue.
  EXPECT_TRUE(table.ResolvePipelines().empty());
  EXPECT_EQ(queue.waits, 0);

  const std::uint32_t good = table.AddComputePipeline(Shader(krhi::ShaderType::Compute));
  const std::uint32_t bad = table.AddComputePipeline(Shader(krhi::ShaderType::Pixel));
  EXPECT_EQ(good, 1u);
  EXPECT_EQ(bad, 2u);  // handed out at once, although it will fail
  EXPECT_TRUE(table.HasPendingCompiles());
  EXPECT_EQ(table.ResolvePipelines(), std::vector<std::uint32_t>{bad});
  EXPECT_EQ(queue.waits, 1);
  EXPECT_FALSE(table.HasPendingCompiles());
  EXPECT_NE(table.Find(good)->compute, nullptr);
  EXPECT_EQ(table.Find(good)->pending, nullptr);
  EXPECT_EQ(table.Find(bad)->compute, nullptr);
  EXPECT_EQ(table.Find(bad)->pending, nullptr);
  // Reported once: a second resolution finds nothing pending.
  EXPECT_TRUE(table.ResolvePipelines().empty());
  EXPECT_EQ(queue.waits, 1);
}

TEST_F(PipelineTableTest, ResolutionWaitsForARunningCompile) {
  ThreadQueue queue;
  PipelineTable table(device.get(), {layout}, &queue);
  queue.Hold(true);
  const std::uint32_t id = table.AddComputePipeline(Shader(krhi::ShaderType::Compute));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.Hold(false);
  });
  EXPECT_TRUE(table.ResolvePipelines().empty());
  release.join();
  EXPECT_EQ(queue.ran, 1);
  EXPECT_NE(table.Find(id)->compute, nullptr);
}

TEST_F(PipelineTableTest, PendingCompileRunsItsCallbackWhenTheLastShareGoes) {
  int completed = 0;
  {
    auto pending = std::make_shared<PendingCompute>();
    pending->on_complete = [&] { ++completed; };
    auto second = pending;
    pending.reset();
    EXPECT_EQ(completed, 0);
  }
  EXPECT_EQ(completed, 1);
}

TEST_F(PipelineTableTest, LightingReadsShareBitsByMemberName) {
  PipelineTable table(device.get(), {layout}, nullptr);
  const std::uint32_t first = table.AddComputePipeline(Shader(krhi::ShaderType::Compute));
  const std::uint32_t second = table.AddComputePipeline(Shader(krhi::ShaderType::Compute));
  // scan_reads reads a and c; scan_whole reads sun, sky and exposure.
  EXPECT_EQ(table.NoteLightingReads(first, scan_testdata::scan_reads(), {}, {}), first);
  EXPECT_EQ(
      table.NoteLightingReads(second, {}, scan_testdata::scan_whole(), scan_testdata::scan_reads()),
      second);
  EXPECT_EQ(table.LightingMembers(),
            (std::vector<std::string>{"a", "c", "sun", "sky", "exposure"}));
  EXPECT_EQ(table.Find(first)->lighting_reads, 0b00011u);
  EXPECT_EQ(table.Find(second)->lighting_reads, 0b11111u);
  // Unknown ids are returned unchanged and note nothing.
  EXPECT_EQ(table.NoteLightingReads(0, scan_testdata::scan_whole(), {}, {}), 0u);
  EXPECT_EQ(table.NoteLightingReads(9, scan_testdata::scan_whole(), {}, {}), 9u);
  EXPECT_EQ(table.LightingMembers().size(), 5u);
}

}  // namespace
}  // namespace kemlin::render
