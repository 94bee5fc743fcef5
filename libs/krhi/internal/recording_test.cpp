#include "libs/krhi/api/recording.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace krhi {
namespace {

class Collect : public IMessageCallback {
 public:
  void Message(MessageSeverity severity, std::string_view text) override {
    if (severity >= MessageSeverity::Error) errors.emplace_back(text);
  }
  std::vector<std::string> errors;
};

struct Fixture : ::testing::Test {
  Fixture() {
    RecordingDeviceDesc desc;
    desc.features[static_cast<std::size_t>(Feature::TimerQueries)] = true;
    desc.message_callback = &messages;
    device = CreateRecordingDevice(desc);
  }
  BufferHandle Buffer(const char* name, std::uint64_t size, bool keep = false) {
    BufferDesc desc;
    desc.byte_size = size;
    desc.debug_name = name;
    desc.can_have_uavs = true;
    desc.keep_initial_state = keep;
    desc.initial_state = ResourceStates::NonPixelShaderResource;
    desc.cpu_access = CpuAccess::Read;
    return device->CreateBuffer(desc);
  }
  Collect messages;
  std::shared_ptr<RecordingDevice> device;
};

std::span<const std::byte> Bytes(const std::vector<std::uint8_t>& v) {
  return {reinterpret_cast<const std::byte*>(v.data()), v.size()};
}

TEST_F(Fixture, RecordsAComputePassAsStableText) {
  ShaderDesc shader_desc{ShaderType::Compute, "main", "engine/render/shaders/core:clear"};
  const std::vector<std::uint8_t> code = {3, 2, 35, 7};
  auto shader = device->CreateShader(shader_desc, Bytes(code));
  auto layout = device->CreateBindingLayout({16, 1024});
  auto table = device->CreateDescriptorTable(layout);
  auto pipeline = device->CreateComputePipeline({shader, layout});
  auto scene = Buffer("scene", 100, /*keep=*/true);
  auto counts = Buffer("counts", 64);
  ASSERT_TRUE(pipeline && scene && counts && table);

  auto list = device->CreateCommandList({});
  list->Open();
  list->BeginTrackingBufferState(counts, ResourceStates::Common);
  const std::vector<std::uint8_t> words = {1, 0, 0, 0, 2, 0, 0, 0};
  list->WriteBuffer(scene, Bytes(words), 8);
  list->SetBufferState(scene, ResourceStates::NonPixelShaderResource);
  list->SetBufferState(counts, ResourceStates::UnorderedAccess);
  list->SetComputeState({pipeline, table, nullptr});
  list->SetPushConstants(Bytes(words));
  list->Dispatch(8, 4, 1);
  list->SetBufferState(counts, ResourceStates::UnorderedAccess);  // a second write: UAV barrier
  list->Dispatch(1, 1, 1);
  list->SetBufferState(scene, ResourceStates::CopyDest);  // returned to its initial state at close
  list->Close();

  EXPECT_EQ(device->CommandsText(*list),
            "open\n"
            "barrier buffer#5 'scene' 0x40->0x1000\n"
            "writeBuffer buffer#5 'scene' 8 8 [0100000002000000]\n"
            "barrier buffer#5 'scene' 0x1000->0x40\n"
            "barrier buffer#6 'counts' 0x1->0x80\n"
            "setComputeState computePipeline#4 'engine/render/shaders/core:clear' descriptorTable#3\n"
            "setPushConstants 8 [0100000002000000]\n"
            "dispatch 8 4 1\n"
            "uavBarrier buffer#6 'counts'\n"
            "dispatch 1 1 1\n"
            "barrier buffer#5 'scene' 0x40->0x1000\n"
            "barrier buffer#5 'scene' 0x1000->0x40\n"
            "close\n");
  EXPECT_TRUE(messages.errors.empty());

  const std::uint64_t instance = device->ExecuteCommandLists(std::span(&list, 1), QueueType::Graphics);
  EXPECT_EQ(instance, 1u);
  const auto contents = device->BufferContents(scene);
  ASSERT_EQ(contents.size(), 100u);
  std::uint32_t second = 0;
  std::memcpy(&second, contents.data() + 12, 4);
  EXPECT_EQ(second, 2u);
  EXPECT_NE(device->ExecutedText().find("submit graphics 1\n  list 7\n    open\n"), std::string::npos);
}

TEST_F(Fixture, TracksTextureSubresourcesAndPermanentStates) {
  TextureDesc desc;
  desc.width = 64;
  desc.height = 64;
  desc.mip_levels = 3;
  desc.format = Format::R32_FLOAT;
  desc.is_uav = true;
  desc.debug_name = "hiz";
  auto hiz = device->CreateTexture(desc);
  auto list = device->CreateCommandList({});
  list->Open();
  list->BeginTrackingTextureState(hiz, kAllSubresources, ResourceStates::Common);
  list->SetTextureState(hiz, {1, 1, 0, 1}, ResourceStates::UnorderedAccess);
  list->CommitBarriers();
  EXPECT_EQ(list->GetTextureSubresourceState(hiz, 0, 0), ResourceStates::Common);
  EXPECT_EQ(list->GetTextureSubresourceState(hiz, 0, 1), ResourceStates::UnorderedAccess);
  list->SetPermanentTextureState(hiz, ResourceStates::ShaderResource);
  list->SetTextureState(hiz, kAllSubresources, ResourceStates::UnorderedAccess);  // refused
  list->Close();
  const std::string text = device->CommandsText(*list);
  EXPECT_NE(text.find("barrier texture#1 'hiz' 0x1->0x80 (mip 1 slice 0)"), std::string::npos) << text;
  EXPECT_NE(text.find("barrier texture#1 'hiz' 0x80->0x60 (mip 1 slice 0)"), std::string::npos) << text;
  ASSERT_EQ(messages.errors.size(), 1u);
  EXPECT_EQ(messages.errors[0], "texture#1 'hiz': its state is permanent");
}

TEST_F(Fixture, PlacesVirtualResourcesInHeapsAndAliasesThem) {
  auto heap = device->CreateHeap({1 << 20, HeapType::DeviceLocal, "transients"});
  BufferDesc a;
  a.byte_size = 1000;
  a.is_virtual = true;
  a.debug_name = "a";
  BufferDesc b = a;
  b.debug_name = "b";
  auto first = device->CreateBuffer(a);
  auto second = device->CreateBuffer(b);
  EXPECT_EQ(device->GetBufferMemoryRequirements(first).size, 1024u);
  EXPECT_EQ(device->GetBufferMemoryRequirements(first).alignment, 256u);
  EXPECT_TRUE(device->BindBufferMemory(first, heap, 0));
  EXPECT_TRUE(device->BindBufferMemory(second, heap, 0));  // the same memory, aliased
  EXPECT_FALSE(device->BindBufferMemory(first, heap, 0));  // already bound
  auto third = device->CreateBuffer(a);
  EXPECT_FALSE(device->BindBufferMemory(third, heap, 100));         // misaligned
  EXPECT_FALSE(device->BindBufferMemory(third, heap, (1 << 20) - 256));  // past the end
  EXPECT_EQ(messages.errors.size(), 3u);

  auto list = device->CreateCommandList({});
  list->Open();
  list->BeginAliasedBuffer(first);
  list->SetBufferState(first, ResourceStates::UnorderedAccess);
  list->EndAliasedBuffer(first);
  list->BeginAliasedBuffer(second);
  list->SetBufferState(second, ResourceStates::CopySource);
  list->Close();
  EXPECT_EQ(device->CommandsText(*list),
            "open\naliasBegin buffer#2 'a'\naliasEnd buffer#2 'a'\naliasBegin buffer#3 'b'\n"
            "barrier buffer#2 'a' 0x0->0x80\nbarrier buffer#3 'b' 0x0->0x2000\nclose\n");
}

TEST_F(Fixture, RefusesWhatABackendWouldRefuse) {
  struct Case {
    const char* what;
    bool made;
  };
  BufferDesc zero;
  BufferDesc volatile_without_versions;
  volatile_without_versions.byte_size = 64;
  volatile_without_versions.is_volatile = true;
  volatile_without_versions.is_constant_buffer = true;
  TextureDesc no_format;
  const Case cases[] = {
      {"zero-size buffer", device->CreateBuffer(zero) != nullptr},
      {"volatile without versions", device->CreateBuffer(volatile_without_versions) != nullptr},
      {"texture without format", device->CreateTexture(no_format) != nullptr},
      {"meshlet pipeline without mesh shaders", device->CreateMeshletPipeline({}) != nullptr},
      {"acceleration structure without ray tracing", device->CreateAccelStruct({}) != nullptr},
      {"compute list without a compute queue", device->CreateCommandList({QueueType::Compute}) != nullptr},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.made) << c.what;
  EXPECT_EQ(device->ErrorCount(), std::size(cases));

  auto list = device->CreateCommandList({});
  list->Dispatch(1, 1, 1);  // not open
  list->Open();
  list->Dispatch(1, 1, 1);  // no pipeline: recorded, reported
  list->EndMarker();        // unbalanced
  EXPECT_EQ(device->ExecuteCommandLists(std::span(&list, 1), QueueType::Graphics), 0u);  // still open
  list->Close();
  EXPECT_EQ(device->ErrorCount(), std::size(cases) + 4);
}

TEST_F(Fixture, ExecutesCopiesClearsAndQueries) {
  auto source = Buffer("source", 16);
  auto dest = Buffer("dest", 16);
  auto timer = device->CreateTimerQuery();
  auto event = device->CreateEventQuery();
  auto list = device->CreateCommandList({});
  list->Open();
  list->BeginTimerQuery(timer);
  list->ClearBufferUInt(source, 0x01020304);
  list->CopyBuffer(dest, 4, source, 0, 8);
  list->CopyBuffer(dest, 12, source, 0, 8);  // out of range: refused
  list->EndTimerQuery(timer);
  list->Close();
  EXPECT_FALSE(device->PollTimerQuery(timer));
  device->ExecuteCommandLists(std::span(&list, 1), QueueType::Graphics);
  device->SetEventQuery(event, QueueType::Graphics);
  EXPECT_TRUE(device->PollTimerQuery(timer));
  EXPECT_TRUE(device->PollEventQuery(event));
  device->ResetEventQuery(event);
  EXPECT_FALSE(device->PollEventQuery(event));
  auto* mapped = static_cast<const std::uint32_t*>(device->MapBuffer(dest, CpuAccess::Read));
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(mapped[0], 0u);
  EXPECT_EQ(mapped[1], 0x01020304u);
  EXPECT_EQ(mapped[2], 0x01020304u);
  EXPECT_EQ(mapped[3], 0u);
  device->UnmapBuffer(dest);
  EXPECT_EQ(device->ErrorCount(), 1u);
}

// Each clear, copy and write commits the transition it needs before it is recorded, and a
// queue wait shows in the executed text.
TEST_F(Fixture, TransferWorkFollowsItsBarriers) {
  TextureDesc target;
  target.width = target.height = 4;
  target.format = Format::RGBA8_UNORM;
  target.is_render_target = true;
  target.debug_name = "t";
  auto texture = device->CreateTexture(target);
  auto buffer = Buffer("b", 16);
  auto list = device->CreateCommandList({});
  list->Open();
  list->ClearTextureFloat(texture, kAllSubresources, {0, 0, 0, 0});
  list->ClearBufferUInt(buffer, 7);
  list->WriteTexture(texture, 0, 0, std::vector<std::byte>(64), 16);
  list->ClearTextureUInt(texture, kAllSubresources, 1);
  list->Close();
  EXPECT_EQ(device->CommandsText(*list),
            "open\n"
            "barrier texture#1 't' 0x0->0x100 (mip 0 slice 0)\n"
            "clearTextureFloat texture#1 't' 0 0 0 0 (mips 0+1 slices 0+1)\n"
            "barrier buffer#2 'b' 0x0->0x1000\n"
            "clearBufferUInt buffer#2 'b' 7\n"
            "barrier texture#1 't' 0x100->0x1000 (mip 0 slice 0)\n"
            "writeTexture texture#1 't' 0 0 16 64\n"
            "barrier texture#1 't' 0x1000->0x100 (mip 0 slice 0)\n"
            "clearTextureUInt texture#1 't' 1 (mips 0+1 slices 0+1)\n"
            "close\n");
  device->QueueWaitForCommandList(QueueType::Graphics, QueueType::Compute, 3);
  EXPECT_EQ(device->ExecutedText(), "wait graphics for compute 3\n");
}

TEST_F(Fixture, DescriptorTablesHoldWhatWasWritten) {
  auto layout = device->CreateBindingLayout({16, 4});
  auto table = device->CreateDescriptorTable(layout);
  auto buffer = Buffer("lights", 256);
  EXPECT_TRUE(device->WriteDescriptorTable(table, {2, DescriptorKind::StructuredBufferSrv, buffer}));
  EXPECT_FALSE(device->WriteDescriptorTable(table, {4, DescriptorKind::StructuredBufferSrv, buffer}));
  device->ResizeDescriptorTable(table, 8, true);
  auto entries = device->DescriptorEntries(table);
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[2].kind, DescriptorKind::StructuredBufferSrv);
  EXPECT_EQ(entries[2].resource, buffer);
  device->ResizeDescriptorTable(table, 8, false);
  EXPECT_EQ(device->DescriptorEntries(table)[2].kind, DescriptorKind::None);
}

TEST(RecordedRequirements, AreDeterministic) {
  TextureDesc desc;
  desc.width = 256;
  desc.height = 256;
  desc.mip_levels = 9;
  desc.format = Format::RGBA8_UNORM;
  // 256K + 64K + 16K + 4K + 1K + 512 x 4 (the small mips round up to 512) = 343,552.
  EXPECT_EQ(RecordedTextureRequirements(desc).size, 393216u);
  desc.format = Format::BC7_UNORM;
  desc.mip_levels = 1;
  EXPECT_EQ(RecordedTextureRequirements(desc).size, 65536u);
  BufferDesc volatile_cb;
  volatile_cb.byte_size = 100;
  volatile_cb.is_volatile = true;
  volatile_cb.max_versions = 3;
  EXPECT_EQ(RecordedBufferRequirements(volatile_cb).size, 768u);
}

TEST(RecordingDevice, HandlesOutliveTheDeviceAndTheLiveCountFollowsThem) {
  BufferHandle kept;
  {
    auto device = CreateRecordingDevice();
    BufferDesc desc;
    desc.byte_size = 4;
    kept = device->CreateBuffer(desc);
    auto other = device->CreateBuffer(desc);
    EXPECT_EQ(device->LiveObjectCount(), 2u);
    other.reset();
    EXPECT_EQ(device->LiveObjectCount(), 1u);
    EXPECT_EQ(device->ObjectsText(), "buffer#1 size=4 stride=0 memory=256/256\n");
  }
  EXPECT_EQ(kept->Desc().byte_size, 4u);
}

}  // namespace
}  // namespace krhi

namespace krhi {
namespace {

TEST_F(Fixture, ExecutedTextureClearsWritesAndCopiesReachStagingMaps) {
  TextureDesc desc;
  desc.width = 4;
  desc.height = 4;
  desc.mip_levels = 2;
  desc.format = Format::RGBA16_FLOAT;
  desc.is_uav = true;
  desc.debug_name = "colour";
  auto colour = device->CreateTexture(desc);
  desc.format = Format::R32_UINT;
  desc.debug_name = "ids";
  auto ids = device->CreateTexture(desc);
  TextureDesc staging_desc;
  staging_desc.width = 4;
  staging_desc.height = 4;
  staging_desc.format = Format::R32_UINT;
  staging_desc.cpu_access = CpuAccess::Read;
  staging_desc.initial_state = ResourceStates::CopyDest;
  staging_desc.keep_initial_state = true;
  staging_desc.debug_name = "staging";
  auto staging = device->CreateTexture(staging_desc);
  ASSERT_TRUE(colour && ids && staging);

  auto list = device->CreateCommandList({});
  list->Open();
  list->ClearTextureFloat(colour, kAllSubresources, {0.5f, 2.0f, -1.0f, 1.0f});
  list->ClearTextureUInt(ids, kAllSubresources, 7);
  // Row 1 of mip 0 gets 16 bytes (four texels 1..4), written with a padded pitch of 20.
  std::vector<std::uint8_t> rows(40, 0);
  for (std::uint32_t i = 0; i < 4; ++i) rows[20 + i * 4] = static_cast<std::uint8_t>(i + 1);
  list->WriteTexture(ids, 0, 0, Bytes(rows), 20);
  // Rows 1..2 of ids land at rows 2..3 of the staging texture.
  TextureSlice from;
  from.y = 1;
  from.height = 2;
  TextureSlice to;
  to.y = 2;
  to.height = 2;
  list->CopyTexture(staging, to, ids, from);
  list->Close();
  EXPECT_NE(device->CommandsText(*list).find(
                "copyTexture texture#3 'staging' texture#2 'ids' (mip 0 slice 0 at 0,2,0 size 4x2x1 <- "
                "mip 0 slice 0 at 0,1,0 size 4x2x1)"),
            std::string::npos)
      << device->CommandsText(*list);
  device->ExecuteCommandLists(std::span(&list, 1), QueueType::Graphics);

  const auto half = device->TextureContents(colour, 1, 0);  // 2x2 texels of mip 1
  ASSERT_EQ(half.size(), 2u * 2 * 8);
  std::uint16_t texel[4];
  std::memcpy(texel, half.data() + 8 * 3, 8);
  EXPECT_EQ(texel[0], 0x3800);  // 0.5
  EXPECT_EQ(texel[1], 0x4000);  // 2.0
  EXPECT_EQ(texel[2], 0xBC00);  // -1.0
  EXPECT_EQ(texel[3], 0x3C00);  // 1.0

  std::uint64_t pitch = 0;
  const auto* mapped = static_cast<const std::uint32_t*>(device->MapStagingTexture(staging, {}, CpuAccess::Read, &pitch));
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(pitch, 16u);
  const std::vector<std::uint32_t> image(mapped, mapped + 16);
  device->UnmapStagingTexture(staging);
  EXPECT_EQ(image, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 7, 7, 7, 7}));

  EXPECT_EQ(device->MapStagingTexture(ids, {}, CpuAccess::Read, &pitch), nullptr);  // no CPU access
  EXPECT_EQ(messages.errors.size(), 1u);
  EXPECT_TRUE(device->TextureContents(ids, 2, 0).empty());  // no mip 2
}

}  // namespace
}  // namespace krhi

namespace krhi {
namespace {

// A command's own transitions come before it, as a GPU needs them.
TEST_F(Fixture, ClearsCopiesAndTextureWritesCommitTheirBarriersFirst) {
  auto buffer = Buffer("b", 64);
  TextureDesc desc;
  desc.width = 2;
  desc.height = 2;
  desc.format = Format::RGBA8_UNORM;
  desc.is_uav = true;
  desc.debug_name = "t";
  auto texture = device->CreateTexture(desc);
  desc.debug_name = "u";
  auto other = device->CreateTexture(desc);
  auto list = device->CreateCommandList({});
  list->Open();
  list->BeginTrackingBufferState(buffer, ResourceStates::UnorderedAccess);
  list->BeginTrackingTextureState(texture, kAllSubresources, ResourceStates::Common);
  list->BeginTrackingTextureState(other, kAllSubresources, ResourceStates::Common);
  list->ClearBufferUInt(buffer, 1);
  list->ClearTextureUInt(texture, kAllSubresources, 2);
  list->CopyTexture(other, {}, texture, {});
  const std::vector<std::uint8_t> pixels(16, 9);
  list->WriteTexture(texture, 0, 0, Bytes(pixels), 8);
  list->Close();
  EXPECT_EQ(device->CommandsText(*list),
            "open\n"
            "barrier buffer#1 'b' 0x80->0x1000\n"
            "clearBufferUInt buffer#1 'b' 1\n"
            "barrier texture#2 't' 0x1->0x80 (mip 0 slice 0)\n"
            "clearTextureUInt texture#2 't' 2 (mips 0+1 slices 0+1)\n"
            "barrier texture#3 'u' 0x1->0x1000 (mip 0 slice 0)\n"
            "barrier texture#2 't' 0x80->0x2000 (mip 0 slice 0)\n"
            "copyTexture texture#3 'u' texture#2 't' (mip 0 slice 0 at 0,0,0 size 2x2x1 <- mip 0 slice 0 at "
            "0,0,0 size 2x2x1)\n"
            "barrier texture#2 't' 0x2000->0x1000 (mip 0 slice 0)\n"
            "writeTexture texture#2 't' 0 0 8 16\n"
            "close\n");
}

}  // namespace
}  // namespace krhi
