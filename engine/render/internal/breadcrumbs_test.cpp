#include "engine/render/internal/breadcrumbs.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

struct Fixture {
  Fixture() {
    krhi::RecordingDeviceDesc desc;
    desc.features[static_cast<std::size_t>(krhi::Feature::ComputeQueue)] = true;
    device = krhi::CreateRecordingDevice(desc);
    EXPECT_TRUE(crumbs.Create(device.get()));
    crumbs.SetFrameOpen(true);
  }
  krhi::CommandListHandle List(krhi::QueueType queue = krhi::QueueType::Graphics) {
    krhi::CommandListParameters params;
    params.queue_type = queue;
    auto list = device->CreateCommandList(params);
    if (list) list->Open();
    return list;
  }
  void Execute(const krhi::CommandListHandle& list) {
    list->Close();
    const krhi::CommandListHandle lists[] = {list};
    device->ExecuteCommandLists(lists, krhi::QueueType::Graphics);
  }
  std::string Lost() {
    testing::internal::CaptureStderr();
    crumbs.OnDeviceLost("Vulkan");
    return testing::internal::GetCapturedStderr();
  }

  std::shared_ptr<krhi::RecordingDevice> device;
  Breadcrumbs crumbs;
};

TEST(Breadcrumbs, TheLossPrintsTheNeighbourhoodOfTheLastReachedMark) {
  Fixture f;
  // The GPU finished the first list (three marks) but not the second (seven).
  auto done = f.List();
  auto stuck = f.List();
  for (int i = 0; i < 3; ++i) f.crumbs.Mark(done.get(), "dispatch, pipeline", i + 1);
  for (int i = 0; i < 7; ++i) f.crumbs.Mark(stuck.get(), "draw indirect, pipeline", -1);
  f.Execute(done);
  EXPECT_EQ(f.crumbs.NextPassIndex(), 11u);
  EXPECT_EQ(f.crumbs.FaultMessage(), "device lost in pass 3 of 10 (dispatch, pipeline 3)");
  EXPECT_EQ(f.Lost(),
            "render: GPU device lost; rendering stopped\n"
            "[gpu] breadcrumbs: GPU reached pass 3 of 10 recorded\n"
            "[gpu]      1 dispatch, pipeline 1\n"
            "[gpu]      2 dispatch, pipeline 2\n"
            "[gpu]   -> 3 dispatch, pipeline 3\n"
            "[gpu]    ? 4 draw indirect, pipeline\n"
            "[gpu]    ? 5 draw indirect, pipeline\n"
            "[gpu]    ? 6 draw indirect, pipeline\n"
            "[gpu]    ? 7 draw indirect, pipeline\n"
            "[gpu]    ? 8 draw indirect, pipeline\n"
            "[gpu]    ? 9 draw indirect, pipeline\n");
  EXPECT_TRUE(f.crumbs.DeviceLost());
  // Reported once.
  EXPECT_EQ(f.Lost(), "");
}

TEST(Breadcrumbs, ALossBeforeTheFirstReachedMark) {
  Fixture f;
  auto list = f.List();
  f.crumbs.Mark(list.get(), "scene clear", -1);
  f.crumbs.Mark(list.get(), "hi-z build", 0);
  EXPECT_EQ(f.crumbs.Label(2), "hi-z build 0");
  EXPECT_EQ(f.crumbs.FaultMessage(), "device lost before the first pass of 2");
  EXPECT_EQ(f.Lost(),
            "render: GPU device lost; rendering stopped\n"
            "[gpu] breadcrumbs: GPU reached pass 0 of 2 recorded\n"
            "[gpu]    ? 1 scene clear\n"
            "[gpu]    ? 2 hi-z build 0\n");
}

TEST(Breadcrumbs, OnlyTheNewestLabelsArePrinted) {
  const struct {
    std::uint32_t reached;
    std::uint32_t first;
    std::uint32_t last;
  } cases[] = {{50, 0, 0}, {80, 77, 86}, {1100, 1094, 1100}};
  for (const auto& c : cases) {
    Fixture f;
    auto list = f.List();
    for (int i = 0; i < 1100; ++i) f.crumbs.Mark(list.get(), "m", i + 1);
    f.crumbs.View()[0] = c.reached;
    const std::string text = f.Lost();
    std::size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    const std::size_t expected = c.first == 0 ? 0 : c.last - c.first + 1;
    EXPECT_EQ(lines, 2 + expected) << c.reached;
    if (c.first != 0) {
      EXPECT_NE(text.find(fmt::format(" {} m {}\n", c.first, c.first)), std::string::npos) << text;
      EXPECT_EQ(text.find(fmt::format(" {} m {}\n", c.first - 1, c.first - 1)), std::string::npos) << text;
    }
  }
}

TEST(Breadcrumbs, MarksNeedAnOpenFrameAndTheGraphicsQueue) {
  Fixture f;
  auto compute = f.List(krhi::QueueType::Compute);
  ASSERT_TRUE(compute);
  f.crumbs.Mark(compute.get(), "async", -1);
  f.crumbs.SetFrameOpen(false);
  auto graphics = f.List();
  f.crumbs.Mark(graphics.get(), "closed", -1);
  EXPECT_EQ(f.crumbs.NextPassIndex(), 1u);
  EXPECT_TRUE(f.device->Commands(*graphics).size() == 1);  // just the open

  // Each list of a generation gets its own slot; a new generation hands out new ones.
  f.crumbs.SetFrameOpen(true);
  auto other = f.List();
  f.crumbs.Mark(graphics.get(), "a", -1);
  f.crumbs.Mark(other.get(), "b", -1);
  f.crumbs.NextGeneration();
  f.crumbs.Mark(other.get(), "c", -1);
  f.Execute(graphics);
  f.Execute(other);
  EXPECT_EQ(f.crumbs.View()[0], 1u);
  EXPECT_EQ(f.crumbs.View()[1], 2u);
  EXPECT_EQ(f.crumbs.View()[2], 3u);
  // An empty marker region named by the label, then the number's write.
  const auto& commands = f.device->Commands(*graphics);
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(commands[1].op, krhi::Op::BeginMarker);
  EXPECT_EQ(commands[1].label, "a");
  EXPECT_EQ(commands[2].op, krhi::Op::EndMarker);
  EXPECT_NE(std::find_if(commands.begin(), commands.end(),
                         [](const krhi::Command& c) { return c.op == krhi::Op::WriteBuffer; }),
            commands.end());
}

TEST(Breadcrumbs, WithoutTheBufferALossPrintsOneLine) {
  Breadcrumbs crumbs;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(crumbs.OnDeviceLost("D3D12"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "render: GPU device lost; rendering stopped\n");
  EXPECT_EQ(crumbs.FaultMessage(), "device lost");
}

}  // namespace
}  // namespace kemlin::render

namespace kemlin::render {
namespace {

TEST(Breadcrumbs, MarksFromRecordingThreadsGetDistinctNumbersAndSlots) {
  Fixture f;
  std::vector<krhi::CommandListHandle> lists;
  for (int i = 0; i < 4; ++i) lists.push_back(f.List());
  std::vector<std::thread> threads;
  for (auto& list : lists) {
    threads.emplace_back([&f, list] {
      for (int i = 0; i < 100; ++i) f.crumbs.Mark(list.get(), "pass", i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(f.crumbs.NextPassIndex(), 401u);
  for (auto& list : lists) f.Execute(list);
  // Each list wrote its own slot, ending with its last number; together the four hold the
  // newest mark.
  std::uint32_t newest = 0;
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    EXPECT_NE(f.crumbs.View()[slot], 0u);
    newest = std::max(newest, f.crumbs.View()[slot]);
  }
  EXPECT_EQ(newest, 400u);
  EXPECT_EQ(f.crumbs.View()[4], 0u);
}

}  // namespace
}  // namespace kemlin::render
