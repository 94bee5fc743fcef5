#include "engine/render/internal/bound_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/internal/testdata/shader_list.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

// The frame's textures as the renderer hands them over.
std::array<krhi::ITexture*, 1> One(const krhi::TextureHandle& texture) {
  return {texture.get()};
}

class BoundPipelineTest : public ::testing::Test {
 protected:
  BoundPipelineTest() {
    desc.texture_space = 0;
    desc.constants_space = 1;
    desc.input_count = 1;
    desc.output_count = 1;
    desc.constants_size = 16;
    desc.sampler_kinds = kinds;
    desc.sampler_kind_count = 2;
    desc.entry_point = "main";
    list = device->CreateCommandList({});
    list->Open();
  }
  ~BoundPipelineTest() override { EXPECT_EQ(device->ErrorCount(), 0u); }
  krhi::TextureHandle Texture(const std::string& name) {
    krhi::TextureDesc t;
    t.width = t.height = 8;
    t.format = krhi::Format::RGBA16_FLOAT;
    t.is_uav = true;
    t.debug_name = name;
    return device->CreateTexture(t);
  }
  static constexpr std::uint8_t kVulkan = 2;
  static constexpr std::uint8_t kD3d12 = 1;
  std::shared_ptr<BoundPipeline> Create(const BoundPipelineDesc& d) {
    return BoundPipeline::Create(*device, kVulkan, scan_testdata::empty_cs(), d, constants);
  }
  std::vector<krhi::Op> Ops() const {
    std::vector<krhi::Op> ops;
    for (const krhi::Command& c : device->Commands(*list)) ops.push_back(c.op);
    return ops;
  }
  const std::uint8_t kinds[2] = {1, 0};
  std::shared_ptr<krhi::RecordingDevice> device = krhi::CreateRecordingDevice();
  BoundConstantsList constants;
  BoundPipelineDesc desc;
  krhi::CommandListHandle list;
  std::array<std::byte, 16> bytes{std::byte{1}, std::byte{2}, std::byte{3}};
};

TEST_F(BoundPipelineTest, RefusesWhatCannotBind) {
  BoundPipelineDesc same = desc;
  same.constants_space = same.texture_space;
  EXPECT_EQ(Create(same), nullptr);
  BoundPipelineDesc no_entry = desc;
  no_entry.entry_point = nullptr;
  EXPECT_EQ(Create(no_entry), nullptr);
  no_entry.entry_point = "";
  EXPECT_EQ(Create(no_entry), nullptr);
  // The Direct3D 12 half of the code is empty in this build.
  EXPECT_EQ(BoundPipeline::Create(*device, kD3d12, scan_testdata::empty_cs(), desc, constants),
            nullptr);

  const auto bound = Create(desc);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->Pipeline()->Desc().cs->Desc().entry_name, "main");
  EXPECT_TRUE(bound->TexturesFirst());
  ASSERT_NE(bound->Constants(), nullptr);
  ASSERT_EQ(bound->Constants()->samplers.size(), 2u);
  EXPECT_EQ(bound->Constants()->samplers[0]->Desc().filter, krhi::SamplerFilter::Linear);
  EXPECT_EQ(bound->Constants()->samplers[1]->Desc().filter, krhi::SamplerFilter::Point);
  EXPECT_EQ(bound->Constants()->samplers[1]->Desc().address, krhi::SamplerAddress::Clamp);
  // Constants in the lower register space put their bindings first.
  BoundPipelineDesc low = desc;
  low.constants_space = 0;
  low.texture_space = 3;
  const auto constants_first = Create(low);
  ASSERT_NE(constants_first, nullptr);
  EXPECT_FALSE(constants_first->TexturesFirst());
}

TEST_F(BoundPipelineTest, ConstantBuffersRoundUpTo256) {
  struct Case {
    std::uint32_t size;
    std::uint64_t bytes;
  };
  for (const Case c : {Case{16, 256}, Case{256, 256}, Case{300, 512}}) {
    BoundConstantsList pool;
    BoundPipelineDesc d = desc;
    d.constants_size = c.size;
    auto bound = BoundPipeline::Create(*device, kVulkan, scan_testdata::empty_cs(), d, pool);
    ASSERT_NE(bound, nullptr);
    const krhi::TextureHandle in = Texture("in"), out = Texture("out");
    ASSERT_TRUE(bound->Dispatch(*device, *list, One(in), One(out), bytes, 1, 1, 1));
    ASSERT_EQ(bound->Constants()->buffers.size(), 1u);
    const krhi::BufferDesc& made = bound->Constants()->buffers[0]->Desc();
    EXPECT_EQ(made.byte_size, c.bytes) << c.size;
    EXPECT_EQ(made.debug_name, "bound constants 0");
    EXPECT_TRUE(made.is_constant_buffer);
    EXPECT_EQ(made.initial_state, krhi::ResourceStates::ConstantBuffer);
    EXPECT_TRUE(made.keep_initial_state);
  }
}

TEST_F(BoundPipelineTest, PipelinesWithOneLayoutShareTheirPoolFrameAfterFrame) {
  const auto a = Create(desc);
  const auto b = Create(desc);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(constants.Size(), 1u);
  EXPECT_EQ(a->Constants(), b->Constants());
  BoundConstants& pool = *a->Constants();
  const krhi::TextureHandle in = Texture("in"), out = Texture("out");

  list->Close();  // each frame below records its own list
  const auto frame = [&] {
    std::vector<std::string> written;
    constants.BeginFrame();
    list->Open();
    for (BoundPipeline* bound : {a.get(), b.get(), a.get()}) {
      EXPECT_TRUE(bound->Dispatch(*device, *list, One(in), One(out), bytes, 4, 2, 1));
    }
    for (const krhi::Command& c : device->Commands(*list)) {
      if (c.op == krhi::Op::WriteBuffer) written.push_back(c.objects.at(0).name);
    }
    list->Close();
    return written;
  };
  const std::vector<std::string> names{"bound constants 0", "bound constants 1",
                                       "bound constants 2"};
  EXPECT_EQ(frame(), names);
  EXPECT_EQ(frame(), names);
  EXPECT_EQ(pool.buffers.size(), 3u);

  // Another sampler layout is another record.
  BoundPipelineDesc other = desc;
  other.sampler_kind_count = 1;
  ASSERT_NE(Create(other), nullptr);
  EXPECT_EQ(constants.Size(), 2u);
}

TEST_F(BoundPipelineTest, DispatchRecordsConstantsStateAndGroups) {
  const auto bound = Create(desc);
  const krhi::TextureHandle in = Texture("in"), out = Texture("out");
  ASSERT_TRUE(bound->Dispatch(*device, *list, One(in), One(out), bytes, 8, 4, 2));
  std::vector<krhi::Op> work;
  for (krhi::Op op : Ops()) {
    if (op != krhi::Op::Open && op != krhi::Op::Barrier) work.push_back(op);
  }
  EXPECT_EQ(work, (std::vector<krhi::Op>{krhi::Op::WriteBuffer, krhi::Op::SetComputeState,
                                         krhi::Op::Dispatch}));
  const krhi::Command& dispatch = device->Commands(*list).back();
  EXPECT_EQ(dispatch.values, (std::vector<std::uint64_t>{8, 4, 2}));
  // The written bytes are the constants.
  for (const krhi::Command& c : device->Commands(*list)) {
    if (c.op == krhi::Op::WriteBuffer) {
      EXPECT_EQ(std::vector<std::byte>(bytes.begin(), bytes.end()), c.data);
    }
  }
}

TEST_F(BoundPipelineTest, WrongListsOrOversizedConstantsRecordNothing) {
  const auto pipeline = Create(desc);
  BoundPipeline& bound = *pipeline;
  const krhi::TextureHandle in = Texture("in"), out = Texture("out"), none;
  const std::array<krhi::ITexture*, 2> two{in.get(), in.get()};
  std::array<std::byte, 17> oversized{};
  const std::size_t before = device->Commands(*list).size();
  EXPECT_FALSE(bound.Dispatch(*device, *list, two, One(out), bytes, 1, 1, 1));
  EXPECT_FALSE(bound.Dispatch(*device, *list, One(in), {}, bytes, 1, 1, 1));
  EXPECT_FALSE(bound.Dispatch(*device, *list, One(in), One(out), oversized, 1, 1, 1));
  EXPECT_FALSE(bound.Dispatch(*device, *list, One(none), One(out), bytes, 1, 1, 1));
  EXPECT_EQ(device->Commands(*list).size(), before);
  EXPECT_TRUE(bound.Constants()->buffers.empty());
}

TEST_F(BoundPipelineTest, SetCacheKeepsTwoGenerationsOf64) {
  BoundPipelineDesc plain = desc;
  plain.constants_size = 0;
  plain.sampler_kind_count = 0;
  const auto pipeline = Create(plain);
  BoundPipeline& bound = *pipeline;
  EXPECT_EQ(bound.Constants(), nullptr);
  const krhi::TextureHandle out = Texture("out");
  std::vector<krhi::TextureHandle> inputs;
  for (int i = 0; i < 65; ++i) inputs.push_back(Texture("in" + std::to_string(i)));
  const auto dispatch = [&](int i) {
    return bound.Dispatch(*device, *list, One(inputs[i]), One(out), {}, 1, 1, 1);
  };
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(dispatch(i));
  EXPECT_EQ(bound.CachedSets(), 64u);
  EXPECT_EQ(bound.PreviousCachedSets(), 0u);
  ASSERT_TRUE(dispatch(0));  // a hit creates nothing
  EXPECT_EQ(bound.CachedSets(), 64u);
  ASSERT_TRUE(dispatch(64));  // the 65th combination swaps the generations
  EXPECT_EQ(bound.CachedSets(), 1u);
  EXPECT_EQ(bound.PreviousCachedSets(), 64u);
  ASSERT_TRUE(dispatch(64));
  EXPECT_EQ(bound.CachedSets(), 1u);
  ASSERT_TRUE(dispatch(3));  // seen only before the swap: a new set
  EXPECT_EQ(bound.CachedSets(), 2u);
}

// A texture made where a freed one lived is another texture: its set is made anew.
TEST_F(BoundPipelineTest, ATextureAtAFreedAddressGetsItsOwnSet) {
  BoundPipelineDesc plain = desc;
  plain.constants_size = 0;
  plain.sampler_kind_count = 0;
  const auto bound = Create(plain);
  const krhi::TextureHandle out = Texture("out");
  krhi::TextureHandle first = Texture("first");
  const krhi::ITexture* freed = first.get();
  ASSERT_TRUE(bound->Dispatch(*device, *list, One(first), One(out), {}, 1, 1, 1));
  list->Close();  // the list lets go of the texture
  list->Open();
  first.reset();
  const krhi::TextureHandle second = Texture("second");
  if (second.get() != freed) GTEST_SKIP() << "the allocator placed the new texture elsewhere";
  ASSERT_TRUE(bound->Dispatch(*device, *list, One(second), One(out), {}, 1, 1, 1));
  EXPECT_EQ(bound->CachedSets(), 2u);
}

// Job workers dispatching one pipeline at once, each on its own list: every dispatch takes
// its own constant buffer and the set cache stays whole.
TEST_F(BoundPipelineTest, ConcurrentDispatchesTakeDistinctConstantBuffers) {
  const auto bound = Create(desc);
  ASSERT_NE(bound, nullptr);
  constexpr int kThreads = 4;
  constexpr int kDispatches = 40;
  std::vector<krhi::TextureHandle> inputs;
  for (int i = 0; i < 8; ++i) inputs.push_back(Texture("in" + std::to_string(i)));
  const krhi::TextureHandle out = Texture("out");
  std::vector<krhi::CommandListHandle> lists;
  for (int t = 0; t < kThreads; ++t) {
    lists.push_back(device->CreateCommandList({}));
    lists.back()->Open();
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDispatches; ++i) {
        const krhi::TextureHandle& in = inputs[(t + i) % inputs.size()];
        if (!bound->Dispatch(*device, *lists[t], One(in), One(out), bytes, 1, 1, 1)) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  std::set<std::string> written;
  std::size_t writes = 0;
  for (const krhi::CommandListHandle& l : lists) {
    for (const krhi::Command& c : device->Commands(*l)) {
      if (c.op != krhi::Op::WriteBuffer) continue;
      ++writes;
      written.insert(c.objects.at(0).name);
    }
  }
  EXPECT_EQ(writes, std::size_t{kThreads * kDispatches});
  EXPECT_EQ(written.size(), writes);  // no buffer written twice in the frame
  EXPECT_EQ(bound->Constants()->buffers.size(), writes);
  EXPECT_LE(bound->CachedSets(), BoundPipeline::kSetsPerGeneration);
}

}  // namespace
}  // namespace kemlin::render
