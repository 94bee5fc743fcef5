#include "engine/render/internal/pass_probe.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/render/tests/test_gpu_context.h"

namespace kemlin::render {
namespace {

struct Record {
  std::uint32_t frame;
  std::string pass;
  std::uint64_t vertices;
};

class ProbeFixture : public ::testing::Test {
 protected:
  ProbeFixture() {
    test::TestGpuContextDesc desc;
    desc.device.features[static_cast<std::size_t>(krhi::Feature::PipelineStatistics)] = true;
    desc.device.features[static_cast<std::size_t>(krhi::Feature::ComputeQueue)] = true;
    context = test::CreateTestGpuContext(desc);
    probe = context->CreatePassProbe(true);
    consumer = [this](std::uint32_t frame, const std::string& pass, const std::string&, const PassStatistics& s) {
      records.push_back({frame, pass, s.ia_vertices});
    };
  }
  krhi::IDevice& device() { return *context->Device(); }

  // One frame with `passes` passes on the main list; the probe's frame ends after submission.
  void Frame(std::uint32_t number, int passes) {
    auto list = device().CreateCommandList({});
    list->Open();
    probe->StartProbeFrame(list.get(), number, consumer);
    for (int p = 0; p < passes; ++p) {
      probe->BeginPass(list.get(), "pass" + std::to_string(p));
      probe->EndPass(list.get());
    }
    probe->ResolveFrame(list.get());
    list->Close();
    device().ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Graphics);
    probe->EndProbeFrame();
    last_text = context->Recording().CommandsText(*list);
  }

  std::unique_ptr<test::TestGpuContext> context;
  std::unique_ptr<PassProbe> probe;
  PassStatisticsConsumer consumer;
  std::vector<Record> records;
  std::string last_text;
};

TEST_F(ProbeFixture, AFrameOf130PassesDeliversTheFirst128) {
  ASSERT_NE(probe, nullptr);
  Frame(1, 130);
  EXPECT_NE(last_text.find("beginMarker (query 0)"), std::string::npos) << last_text;
  EXPECT_EQ(last_text.find("query 128"), std::string::npos);
  probe->CollectResults(consumer, true);
  ASSERT_EQ(records.size(), 128u);
  EXPECT_EQ(records[0].pass, "pass0");
  EXPECT_EQ(records[0].vertices, 1u);
  EXPECT_EQ(records[127].pass, "pass127");
  EXPECT_EQ(records[127].vertices, 128u);
  EXPECT_EQ(records[127].frame, 1u);
  records.clear();
  probe->CollectResults(consumer, true);  // read once only
  EXPECT_TRUE(records.empty());
}

TEST_F(ProbeFixture, CollectingWithoutWaitingStopsAtTheFirstUnfinishedSlot) {
  context->Recording().HoldEventQueries(true);
  Frame(1, 1);
  Frame(2, 2);
  probe->CollectResults(consumer, false);
  EXPECT_TRUE(records.empty());
  context->Recording().HoldEventQueries(false);
  probe->CollectResults(consumer, false);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].frame, 1u);  // oldest first
  EXPECT_EQ(records[1].frame, 2u);
  EXPECT_EQ(records[1].vertices, 1u * 128 + 1);  // slot 1's first query
}

TEST_F(ProbeFixture, TheRingReadsASlotStillPendingBeforeReusingIt) {
  for (std::uint32_t frame = 1; frame <= 8; ++frame) Frame(frame, 1);
  EXPECT_TRUE(records.empty());
  Frame(9, 1);  // slot 0 again: frame 1's result comes first
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].frame, 1u);
  probe->CollectResults(consumer, true);
  EXPECT_EQ(records.size(), 9u);
  EXPECT_EQ(records.back().frame, 9u);
}

TEST_F(ProbeFixture, PassesOnOtherQueuesAndWithoutAFrameGetNoQuery) {
  auto compute = device().CreateCommandList({krhi::QueueType::Compute});
  ASSERT_NE(compute, nullptr);
  probe->BeginPass(compute.get(), "before any frame");
  auto list = device().CreateCommandList({});
  list->Open();
  compute->Open();
  probe->StartProbeFrame(list.get(), 1, consumer);
  probe->BeginPass(compute.get(), "async");
  probe->EndPass(compute.get());
  probe->BeginPass(list.get(), "main");
  probe->EndPass(list.get());
  probe->ResolveFrame(list.get());
  list->Close();
  compute->Close();
  device().ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Graphics);
  probe->EndProbeFrame();
  probe->CollectResults(consumer, true);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pass, "main");
  EXPECT_EQ(context->Recording().CommandsText(*compute), "open\nclose\n");
}

TEST(PassProbe, NoProbeWithoutStatistics) {
  auto context = test::CreateTestGpuContext();
  EXPECT_EQ(context->CreatePassProbe(true), nullptr);  // the device has no statistics
  test::TestGpuContextDesc desc;
  desc.device.features[static_cast<std::size_t>(krhi::Feature::PipelineStatistics)] = true;
  EXPECT_EQ(test::CreateTestGpuContext(desc)->CreatePassProbe(false), nullptr);
}

TEST(PassProbe, VulkanResultsDecodeInTheirBitOrder) {
  const std::uint64_t raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const PassStatistics plain = DecodeVulkanStatistics(reinterpret_cast<const std::byte*>(raw), false);
  EXPECT_EQ(plain.ia_vertices, 1u);
  EXPECT_EQ(plain.cs_invocations, 6u);
  EXPECT_EQ(plain.as_invocations, 0u);
  const PassStatistics mesh = DecodeVulkanStatistics(reinterpret_cast<const std::byte*>(raw), true);
  EXPECT_EQ(mesh.as_invocations, 7u);
  EXPECT_EQ(mesh.ms_invocations, 8u);
  EXPECT_EQ(mesh.ms_primitives, 0u);
}

}  // namespace
}  // namespace kemlin::render
