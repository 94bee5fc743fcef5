#include "engine/render/internal/gpu_resources.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

struct Fixture {
  explicit Fixture(std::uint32_t capacity = 64, std::uint32_t max_index = kHandleIndexMask) {
    device = krhi::CreateRecordingDevice();
    krhi::BindingLayoutDesc layout_desc;
    layout_desc.max_descriptors = capacity;
    layout = device->CreateBindingLayout(layout_desc);
    table = device->CreateDescriptorTable(layout);
    GpuResourcesDesc desc;
    desc.device = device.get();
    desc.table = table;
    desc.descriptor_capacity = capacity;
    desc.max_index = max_index;
    desc.device_lost = &lost;
    resources = std::make_unique<GpuResources>(desc);
  }
  krhi::DescriptorItem Entry(std::uint32_t index) const { return device->DescriptorEntries(table).at(index); }

  std::shared_ptr<krhi::RecordingDevice> device;
  krhi::BindingLayoutHandle layout;
  krhi::DescriptorTableHandle table;
  std::atomic<bool> lost{false};
  std::unique_ptr<GpuResources> resources;
};

BufferDesc Structured(std::uint64_t bytes, bool writable = false) {
  BufferDesc desc;
  desc.byte_size = bytes;
  desc.stride = 4;
  desc.writable = writable;
  desc.name = "scene data";
  return desc;
}

TextureDesc Texture(std::uint32_t slices, std::uint32_t mips, bool writable = false) {
  TextureDesc desc;
  desc.width = 16;
  desc.height = 16;
  desc.depth_or_slices = slices;
  desc.mips = mips;
  desc.format = TextureFormat::Rgba8Unorm;
  desc.writable = writable;
  desc.name = "albedo";
  return desc;
}

std::span<const std::byte> Bytes(const std::vector<std::uint8_t>& bytes) {
  return std::as_bytes(std::span(bytes));
}

TEST(DescriptorHeap, SlotZeroIsNeverHandedOutAndAFullHeapWritesNothing) {
  Fixture f(4);
  DescriptorHeap& heap = f.resources->Heap();
  EXPECT_EQ(heap.Allocate(), 1u);
  EXPECT_EQ(heap.Allocate(), 2u);
  EXPECT_EQ(heap.Allocate(), 3u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(heap.Allocate(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "render: descriptor heap full (4)\n");
  EXPECT_FALSE(heap.Write(0, {0, krhi::DescriptorKind::ConstantBuffer}));
  EXPECT_EQ(f.Entry(0).kind, krhi::DescriptorKind::None);
  EXPECT_EQ(heap.Index(0), 0u);

  // A refused creation keeps its resource with no slot: its index reads as none, and a
  // live slot is never overwritten or freed twice.
  testing::internal::CaptureStderr();
  const std::uint32_t buffer = f.resources->CreateBuffer(Structured(64));
  testing::internal::GetCapturedStderr();
  ASSERT_NE(buffer, 0u);
  EXPECT_EQ(f.resources->BufferReadIndex(buffer), 0u);
  f.resources->DestroyBuffer(buffer);
  f.resources->WaitGpuIdle(false);
  EXPECT_EQ(heap.FreeCount(), 0u);
}

TEST(DescriptorHeap, FreedSlotsComeBackLastInFirstOut) {
  Fixture f(16);
  DescriptorHeap& heap = f.resources->Heap();
  heap.Free(5);
  heap.Free(9);
  heap.Free(0);
  EXPECT_EQ(heap.Allocate(), 9u);
  EXPECT_EQ(heap.Allocate(), 5u);
  EXPECT_EQ(heap.Allocate(), 1u);
}

TEST(GpuResources, ARecreatedIndexCarriesTheNextGenerationAndTheStaleHandleAnswersNothing) {
  Fixture f;
  GpuResources& r = *f.resources;
  const std::uint32_t first = r.CreateBuffer(Structured(64, true));
  ASSERT_NE(first, 0u);
  EXPECT_EQ(HandleIndex(first), 1u);
  EXPECT_EQ(HandleGeneration(first), 0u);
  EXPECT_EQ(r.BufferReadIndex(first), 1u);
  EXPECT_EQ(r.BufferWriteIndex(first), 2u);
  r.DestroyBuffer(first);
  const std::uint32_t second = r.CreateBuffer(Structured(64));
  EXPECT_EQ(HandleIndex(second), 1u);
  EXPECT_EQ(HandleGeneration(second), 1u);
  EXPECT_EQ(r.BufferReadIndex(first), 0u);
  EXPECT_EQ(r.BufferWriteIndex(first), 0u);
  EXPECT_EQ(r.Buffer(first), nullptr);
  EXPECT_NE(r.Buffer(second), nullptr);
  // The first buffer's slots are still waiting for their fence, so the second got new ones.
  EXPECT_EQ(r.BufferReadIndex(second), 3u);

  // A stale handle's upload, state change and destroy do nothing.
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4};
  r.UploadBuffer(first, Bytes(bytes), 0);
  r.RequireBufferState(first, 1);
  EXPECT_FALSE(r.ImmediateOpen());
  r.DestroyBuffer(first);
  EXPECT_EQ(r.Buffers().Live(), 1u);
  EXPECT_EQ(r.Fences().PendingReleases(), 1u);
}

TEST(GpuResources, GenerationWrapsAndAFullTableRefuses) {
  Fixture f(64, 2);
  GpuResources& r = *f.resources;
  const std::uint32_t a = r.CreateTexture(Texture(1, 1));
  r.Textures().SetGenerationAt(HandleIndex(a), 4095);
  const std::uint32_t old = MakeHandle(HandleIndex(a), 4095);
  r.DestroyTexture(old);
  EXPECT_EQ(r.Textures().GenerationAt(HandleIndex(a)), 0u);
  const std::uint32_t again = r.CreateTexture(Texture(1, 1));
  EXPECT_EQ(again, MakeHandle(HandleIndex(a), 0));
  EXPECT_NE(r.CreateTexture(Texture(1, 1)), 0u);
  EXPECT_EQ(r.CreateTexture(Texture(1, 1)), 0u);
  EXPECT_EQ(r.Textures().Live(), 2u);
}

TEST(GpuResources, TexturesAndBuffersGetTheirViews) {
  Fixture f;
  GpuResources& r = *f.resources;
  const std::uint32_t plain = r.CreateTexture(Texture(1, 3, true));
  const std::uint32_t array = r.CreateTexture(Texture(2, 1));
  const std::uint32_t constants = r.CreateBuffer({256, 0, false, false, "constants"});
  ASSERT_TRUE(plain && array && constants);
  EXPECT_EQ(r.Texture(plain)->Desc().dimension, krhi::TextureDimension::Texture2D);
  EXPECT_EQ(r.Texture(array)->Desc().dimension, krhi::TextureDimension::Texture2DArray);
  EXPECT_EQ(r.Texture(plain)->Desc().initial_state, krhi::ResourceStates::ShaderResource);
  EXPECT_TRUE(r.Texture(plain)->Desc().is_uav);

  const krhi::DescriptorItem read = f.Entry(r.TextureReadIndex(plain));
  EXPECT_EQ(read.kind, krhi::DescriptorKind::TextureSrv);
  EXPECT_EQ(read.subresources.mip_count, krhi::TextureSubresourceSet::kAll);
  const krhi::DescriptorItem write = f.Entry(r.TextureWriteIndex(plain));
  EXPECT_EQ(write.kind, krhi::DescriptorKind::TextureUav);
  EXPECT_EQ(write.subresources.base_mip, 0u);
  EXPECT_EQ(write.subresources.mip_count, 1u);
  EXPECT_EQ(r.TextureWriteIndex(array), 0u);
  EXPECT_EQ(f.Entry(r.BufferReadIndex(constants)).kind, krhi::DescriptorKind::ConstantBuffer);
  EXPECT_EQ(r.Buffer(constants)->Desc().initial_state, krhi::ResourceStates::ConstantBuffer);
  EXPECT_EQ(r.BufferWriteIndex(constants), 0u);

  // Mip views: an array's cover both slices, a plain texture's one; past the mips, none.
  const std::uint32_t mip = r.TextureMipReadIndex(r.Texture(array), 0);
  EXPECT_EQ(f.Entry(mip).subresources.slice_count, krhi::TextureSubresourceSet::kAll);
  EXPECT_EQ(f.Entry(r.TextureMipReadIndex(r.Texture(plain), 2)).subresources.slice_count, 1u);
  EXPECT_EQ(f.Entry(r.TextureMipReadIndex(r.Texture(plain), 2)).subresources.base_mip, 2u);
  EXPECT_EQ(r.TextureMipReadIndex(r.Texture(plain), 3), 0u);
  EXPECT_EQ(r.TextureMipWriteIndex(r.Texture(plain), 3), 0u);
  EXPECT_EQ(r.TextureViewReadIndex(nullptr), 0u);
  EXPECT_EQ(r.BufferViewWriteIndex(nullptr), 0u);
  EXPECT_EQ(f.Entry(r.BufferViewReadIndex(r.Buffer(constants))).kind, krhi::DescriptorKind::ConstantBuffer);
}

TEST(GpuResources, UploadsOutsideAFrameWaitInTheImmediateListUntilTheGpuWait) {
  Fixture f;
  GpuResources& r = *f.resources;
  const std::uint32_t buffer = r.CreateBuffer(Structured(16));
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4};
  r.UploadBuffer(buffer, Bytes(bytes), 8);
  r.UploadBuffer(buffer, {}, 0);
  ASSERT_TRUE(r.ImmediateOpen());
  EXPECT_EQ(f.device->ExecutedText(), "");
  r.WaitGpuIdle(false);
  EXPECT_FALSE(r.ImmediateOpen());
  const auto contents = f.device->BufferContents(r.Buffer(buffer));
  ASSERT_EQ(contents.size(), 16u);
  EXPECT_EQ(std::memcmp(contents.data() + 8, bytes.data(), 4), 0);
  const std::string executed = f.device->ExecutedText();
  EXPECT_NE(executed.find("submit graphics 1"), std::string::npos) << executed;
  EXPECT_EQ(executed.find("submit graphics 2"), std::string::npos) << executed;

  // A lost device writes nothing.
  f.lost = true;
  r.UploadBuffer(buffer, Bytes(bytes), 0);
  r.RequireBufferState(buffer, 0);
  EXPECT_FALSE(r.ImmediateOpen());
}

TEST(GpuResources, TextureUploadsReadOnlyTheSubresourcesBytes) {
  Fixture f;
  GpuResources& r = *f.resources;
  const std::uint32_t texture = r.CreateTexture(Texture(2, 2));  // 16 x 16 RGBA8, two slices
  // Mip 1 of slice 1: 8 rows of 32 bytes at a pitch of 40, the last row cut at its end.
  const std::vector<std::byte> data(7 * 40 + 32);
  r.UploadTexture(texture, 1, 1, data.data(), 40);
  r.UploadTexture(texture, 1, 1, data.data(), 16);  // a pitch shorter than a row: refused
  r.UploadTexture(texture, 2, 0, data.data(), 64);  // no such slice
  // The shader-read state is required of that one subresource; the next work commits it.
  r.RecordingTarget()->CommitBarriers();
  const auto& commands = f.device->Commands(*r.RecordingTarget());
  std::vector<const krhi::Command*> writes;
  for (const krhi::Command& c : commands) {
    if (c.op == krhi::Op::WriteTexture) writes.push_back(&c);
  }
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]->values, (std::vector<std::uint64_t>{1, 1, 40, data.size()}));
  EXPECT_EQ(commands.back().op, krhi::Op::Barrier);
  EXPECT_EQ(commands.back().after, krhi::ResourceStates::ShaderResource);
}

TEST(GpuResources, WritesGoToTheThreadListThenTheFrameList) {
  Fixture f;
  GpuResources& r = *f.resources;
  const std::uint32_t buffer = r.CreateBuffer(Structured(16, true));
  auto frame = f.device->CreateCommandList({});
  auto pass = f.device->CreateCommandList({});
  frame->Open();
  pass->Open();
  r.SetFrameCommandList(frame.get());
  const std::vector<std::uint8_t> bytes{9, 9, 9, 9};
  r.UploadBuffer(buffer, Bytes(bytes), 0);
  r.SetThreadCommandList(pass.get());
  r.RequireBufferState(buffer, 7);
  r.SetThreadCommandList(nullptr);
  r.SetFrameCommandList(nullptr);
  EXPECT_FALSE(r.ImmediateOpen());

  const std::string frame_text = f.device->CommandsText(*frame);
  EXPECT_NE(frame_text.find("writeBuffer"), std::string::npos) << frame_text;
  const auto& pass_commands = f.device->Commands(*pass);
  ASSERT_FALSE(pass_commands.empty());
  EXPECT_EQ(pass_commands.back().op, krhi::Op::Barrier);
  EXPECT_EQ(pass_commands.back().after, krhi::ResourceStates::Common);
}

TEST(GpuResources, SceneBuffersConstantBlocksAndWritableBuffers) {
  Fixture f;
  GpuResources& r = *f.resources;
  const std::uint32_t empty = r.CreateSceneBuffer(0, 48, "meshlets", false, true);
  ASSERT_NE(empty, 0u);
  EXPECT_EQ(r.Buffer(empty)->Desc().byte_size, 48u);
  EXPECT_EQ(r.Buffer(empty)->Desc().struct_stride, 48u);
  EXPECT_TRUE(r.Buffer(empty)->Desc().is_accel_struct_build_input);
  EXPECT_FALSE(r.Buffer(empty)->Desc().is_constant_buffer);
  const std::uint32_t writable = r.CreateWritableBuffer(10, 4, "counters");
  EXPECT_EQ(r.Buffer(writable)->Desc().byte_size, 40u);
  EXPECT_NE(r.BufferWriteIndex(writable), 0u);

  std::array<std::byte, 48> data{};
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i + 1);
  const std::uint32_t block = r.CreateConstantBlock(data, "scene");
  EXPECT_EQ(r.Buffer(block)->Desc().byte_size, 256u);
  EXPECT_TRUE(r.Buffer(block)->Desc().is_constant_buffer);
  r.WaitGpuIdle(false);
  const auto contents = f.device->BufferContents(r.Buffer(block));
  ASSERT_EQ(contents.size(), 256u);
  EXPECT_EQ(std::memcmp(contents.data(), data.data(), 48), 0);
  EXPECT_EQ(contents[48], std::byte{0});
}

TEST(GpuResources, StreamRequestBuffersMustHoldEveryRequest) {
  const struct {
    std::uint64_t bytes;
    std::uint32_t pages;
    std::uint32_t maximum;
    bool fits;
  } cases[] = {
      {1024, 64, 64, true},     // 16 + 256 + 512 = 784
      {1024, 64, 100, false},   // 16 + 256 + 800 = 1072
      {784, 64, 64, true},
      {783, 64, 64, false},
      // Sums that wrap in 32 bits: 4 x 2^30 and 8 x 2^29 are each 2^32.
      {16, 0x40000000u, 0, false},
      {16, 0, 0x20000000u, false},
      {1024, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const auto& c : cases) EXPECT_EQ(StreamRequestsFit(c.bytes, c.pages, c.maximum), c.fits) << c.bytes << " " << c.pages;

  Fixture f;
  GpuResources& r = *f.resources;
  const std::uint32_t writable = r.CreateBuffer(Structured(1024, true));
  const std::uint32_t read_only = r.CreateBuffer(Structured(1024, false));
  EXPECT_TRUE(r.AcceptsStreamRequests(writable, 64, 64));
  EXPECT_FALSE(r.AcceptsStreamRequests(writable, 0, 64));
  EXPECT_FALSE(r.AcceptsStreamRequests(writable, 64, 100));
  EXPECT_FALSE(r.AcceptsStreamRequests(read_only, 64, 64));
  r.DestroyBuffer(writable);
  EXPECT_FALSE(r.AcceptsStreamRequests(writable, 64, 64));
}

TEST(GpuResources, AccessKindsMapToStates) {
  const std::array<std::pair<std::uint8_t, krhi::ResourceStates>, 5> cases{{
      {0, krhi::ResourceStates::ShaderResource},
      {1, krhi::ResourceStates::UnorderedAccess},
      {2, krhi::ResourceStates::ShaderResource | krhi::ResourceStates::IndirectArgument},
      {3, krhi::ResourceStates::Common},
      {7, krhi::ResourceStates::Common},
  }};
  for (const auto& [access, state] : cases) EXPECT_EQ(StateOfAccess(access), state) << int(access);
  EXPECT_EQ(LibraryFormat(TextureFormat::R10G10B10A2Unorm), krhi::Format::R10G10B10A2_UNORM);
  EXPECT_EQ(LibraryFormat(static_cast<TextureFormat>(18)), krhi::Format::Unknown);
}

TEST(FrameFences, ReleasesWaitForTheirFence) {
  Fixture f;
  GpuResources& r = *f.resources;
  FrameFences& fences = r.Fences();
  const std::uint32_t a = r.CreateBuffer(Structured(16, true));
  const std::uint32_t b = r.CreateBuffer(Structured(16));
  // An object no descriptor refers to: only the queue keeps it.
  krhi::BufferDesc loose_desc;
  loose_desc.byte_size = 4;
  krhi::BufferHandle loose_buffer = f.device->CreateBuffer(loose_desc);
  std::weak_ptr<krhi::IBuffer> loose = loose_buffer;

  // Frame N: the GPU is behind when the fence is set.
  f.device->HoldEventQueries(true);
  r.DestroyBuffer(a);
  r.DestroyBuffer(a);  // stale now: queued once
  EXPECT_EQ(fences.PendingReleases(), 1u);
  fences.SignalFrameFence(false);
  fences.SignalFrameFence(false);  // nothing new queued: no second fence
  EXPECT_EQ(fences.PendingFences(), 1u);
  r.DestroyBuffer(b);  // after frame N's fence
  fences.QueueRelease({std::move(loose_buffer), nullptr, 0, 0, 0});
  fences.Retire(false);
  EXPECT_EQ(fences.PendingReleases(), 3u);
  EXPECT_FALSE(loose.expired());

  f.device->HoldEventQueries(false);
  fences.Retire(true);  // a lost device retires nothing
  EXPECT_EQ(fences.PendingReleases(), 3u);
  fences.Retire(false);
  EXPECT_EQ(fences.PendingReleases(), 2u);
  EXPECT_FALSE(loose.expired());
  EXPECT_EQ(fences.PendingFences(), 0u);
  EXPECT_EQ(r.Heap().FreeCount(), 2u);
  EXPECT_EQ(fences.PooledQueries(), 1u);

  fences.SignalFrameFence(true);  // async compute: a second query on the compute queue
  fences.Retire(false);
  EXPECT_EQ(fences.PendingReleases(), 0u);
  EXPECT_EQ(r.Heap().FreeCount(), 3u);
  EXPECT_EQ(fences.PooledQueries(), 2u);
  EXPECT_TRUE(loose.expired());
}

TEST(FrameFences, NothingIsPendingAfterTheGpuWait) {
  Fixture f;
  GpuResources& r = *f.resources;
  f.device->HoldEventQueries(true);
  r.DestroyTexture(r.CreateTexture(Texture(1, 1, true)));
  r.Fences().SignalFrameFence(false);
  r.DestroyBuffer(r.CreateBuffer(Structured(16)));
  r.Fences().QueueRelease({});  // empty: dropped
  r.WaitGpuIdle(false);
  EXPECT_EQ(r.Fences().PendingReleases(), 0u);
  EXPECT_EQ(r.Fences().PendingFences(), 0u);
  EXPECT_EQ(r.Fences().Completed(), r.Fences().NextSerial());
  EXPECT_EQ(r.Heap().FreeCount(), 3u);
}

TEST(ViewCache, AViewLivesNineFramesAfterItsLastUse) {
  Fixture f;
  GpuResources& r = *f.resources;
  krhi::TextureDesc desc;
  desc.width = desc.height = 8;
  desc.format = krhi::Format::RGBA8_UNORM;
  desc.is_uav = true;
  const krhi::TextureHandle texture = f.device->CreateTexture(desc);
  r.SetFrameIndex(100);
  const std::uint32_t read = r.TextureViewReadIndex(texture);
  EXPECT_EQ(r.TextureViewReadIndex(texture), read);
  const std::uint32_t write = r.TextureViewWriteIndex(texture);
  EXPECT_NE(read, write);
  EXPECT_EQ(r.Heap().NextSlot(), 3u);  // one slot each

  r.Views().Evict(108);
  EXPECT_EQ(r.Views().Find(texture.get(), false, kWholeResource), read);
  r.SetFrameIndex(108);
  EXPECT_EQ(r.TextureViewReadIndex(texture), read);  // used again at 108
  r.Views().Evict(116);
  EXPECT_EQ(r.Views().Size(false), 1u);
  EXPECT_EQ(r.Views().Size(true), 0u);  // last used at 100: gone at 109 and later
  r.Views().Evict(117);
  EXPECT_EQ(r.Views().Size(false), 0u);
  EXPECT_EQ(r.Heap().FreeCount(), 2u);
  // The same key under the descriptor name asks the same cache.
  r.SetFrameIndex(120);
  const std::uint32_t again =
      r.TextureDescriptor(texture, {0, krhi::DescriptorKind::TextureSrv, nullptr, krhi::Format::Unknown,
                                    krhi::kAllSubresources},
                          false, kWholeResource);
  EXPECT_EQ(again, r.TextureViewReadIndex(texture));
  EXPECT_EQ(r.Heap().FreeCount(), 1u);
}

}  // namespace
}  // namespace kemlin::render

namespace kemlin::render {
namespace {

TEST(ViewCache, RecordingThreadsShareOneSlotPerView) {
  Fixture f(1024);
  GpuResources& r = *f.resources;
  std::vector<krhi::TextureHandle> textures;
  for (int i = 0; i < 16; ++i) {
    krhi::TextureDesc desc;
    desc.width = desc.height = 4;
    desc.format = krhi::Format::R32_FLOAT;
    desc.mip_levels = 2;
    textures.push_back(f.device->CreateTexture(desc));
  }
  std::vector<std::vector<std::uint32_t>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (const auto& texture : textures) {
          seen[t].push_back(r.TextureViewReadIndex(texture));
          seen[t].push_back(r.TextureMipReadIndex(texture, 1));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_EQ(r.Views().Size(false), 32u);
  EXPECT_EQ(r.Heap().NextSlot(), 33u);  // one allocation each, slot 0 never
}

}  // namespace
}  // namespace kemlin::render
