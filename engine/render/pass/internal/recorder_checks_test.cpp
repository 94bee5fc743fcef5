#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/render/pass/api/gpu_recorder.h"
#include "libs/krhi/api/krhi.h"
#include "libs/krhi/api/recording.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::render::pass {
namespace {

std::vector<std::uint8_t> Convert(krhi::Format format, const void* texel, std::size_t bytes) {
  std::vector<std::byte> in(bytes);
  std::memcpy(in.data(), texel, bytes);
  std::vector<std::byte> out(4);
  EXPECT_TRUE(ConvertReadbackRow(static_cast<std::uint8_t>(format), in.data(), 1, out.data()));
  return {static_cast<std::uint8_t>(out[0]), static_cast<std::uint8_t>(out[1]),
          static_cast<std::uint8_t>(out[2]), static_cast<std::uint8_t>(out[3])};
}

using Rgba = std::vector<std::uint8_t>;

TEST(ReadbackRows, ConvertEachFormatToRgba8) {
  // Half floats: 0.5, 2.0, -1.0, a subnormal, infinity, NaN.
  const std::uint16_t half_half[4] = {0x3800, 0x3800, 0x3800, 0x3800};
  EXPECT_EQ(Convert(krhi::Format::RGBA16_FLOAT, half_half, 8), (Rgba{188, 188, 188, 128}));
  const std::uint16_t two[4] = {0x4000, 0x4000, 0x4000, 0x4000};
  EXPECT_EQ(Convert(krhi::Format::RGBA16_FLOAT, two, 8), (Rgba{255, 255, 255, 255}));
  const std::uint16_t minus_one[4] = {0xBC00, 0xBC00, 0xBC00, 0xBC00};
  EXPECT_EQ(Convert(krhi::Format::RGBA16_FLOAT, minus_one, 8), (Rgba{0, 0, 0, 0}));
  // 0x0001 is 2^-24: sRGB-encoded it is 12.92 x 2^-24, which rounds to 0; infinity
  // saturates; NaN gives 0.
  const std::uint16_t odd[4] = {0x0001, 0x7C00, 0x7E00, 0x3C00};
  EXPECT_EQ(Convert(krhi::Format::RGBA16_FLOAT, odd, 8), (Rgba{0, 255, 0, 255}));
  const std::uint16_t small[4] = {0x0400, 0x0000, 0x8000, 0x0000};  // smallest normal 2^-14
  EXPECT_EQ(Convert(krhi::Format::RGBA16_FLOAT, small, 8), (Rgba{0, 0, 0, 0}));

  const float quarter[4] = {0.25f, 0.0031308f, 1e-6f, 0.25f};
  // 0.25 -> 0.537 -> 137; 0.0031308 -> 0.0404 -> 10; 1e-6 -> 0.0000129 -> 0; alpha linear 64.
  EXPECT_EQ(Convert(krhi::Format::RGBA32_FLOAT, quarter, 16), (Rgba{137, 10, 0, 64}));

  const std::uint32_t all_bits = 0xFFFFFFFFu;
  EXPECT_EQ(Convert(krhi::Format::R10G10B10A2_UNORM, &all_bits, 4), (Rgba{255, 255, 255, 255}));
  const std::uint32_t alpha_bits = 0xC0000000u;
  EXPECT_EQ(Convert(krhi::Format::R10G10B10A2_UNORM, &alpha_bits, 4), (Rgba{0, 0, 0, 255}));
  const std::uint32_t channels = (0x3FCu) | (0x004u << 10) | (0x200u << 20) | (1u << 30);
  EXPECT_EQ(Convert(krhi::Format::R10G10B10A2_UNORM, &channels, 4), (Rgba{255, 1, 128, 85}));

  const std::uint8_t bgra[4] = {1, 2, 3, 4};
  EXPECT_EQ(Convert(krhi::Format::BGRA8_UNORM, bgra, 4), (Rgba{3, 2, 1, 4}));
  EXPECT_EQ(Convert(krhi::Format::SBGRA8_UNORM, bgra, 4), (Rgba{3, 2, 1, 4}));
  EXPECT_EQ(Convert(krhi::Format::RGBA8_UNORM, bgra, 4), (Rgba{1, 2, 3, 4}));
  EXPECT_EQ(Convert(krhi::Format::SRGBA8_UNORM, bgra, 4), (Rgba{1, 2, 3, 4}));  // stays encoded

  std::byte out[4] = {};
  const std::byte in[4] = {};
  EXPECT_FALSE(ConvertReadbackRow(static_cast<std::uint8_t>(krhi::Format::R32_FLOAT), in, 1, out));
}

Declaration Reading(const char* name) {
  Declaration d;
  if (name != nullptr) d.Read(name, Usage::kRead, true);
  return d;
}

TEST(RecorderChecks, UndeclaredFrameLightingReadsOncePerPipeline) {
  const std::string_view names[] = {"shadow_atlas", "ambient_occlusion", "cloud_shadow", "unknown"};
  std::array<std::uint32_t, 8> checked{};
  ::testing::internal::CaptureStderr();
  // Reads cloud_shadow (bit 2) and ambient_occlusion (bit 1, no resource) and an unknown name.
  CheckFrameLightingReads(Reading("ShadowAtlas"), "P", 0b1111, names, 4, 5, checked);
  CheckFrameLightingReads(Reading("ShadowAtlas"), "P", 0b1111, names, 4, 5, checked);  // checked
  CheckFrameLightingReads(Reading("CloudShadowMap"), "Q", 0b0110, names, 4, 6, checked);
  std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(text,
            "render: pass P: pipeline 5 reads FrameLighting.cloud_shadow, but the pass does not "
            "declare CloudShadowMap. Declare it (an optional read: Declaration::Read(ref, usage, "
            "true)) so the graph keeps it alive and readable for this pass "
            "(docs/render-passes.md, \"Undeclared reads\").\n");
  EXPECT_EQ(checked[0], 5u);
  EXPECT_EQ(checked[1], 6u);

  // Eight pipelines fill the slots; a ninth is reported on every use.
  std::array<std::uint32_t, 8> full{1, 2, 3, 4, 5, 6, 7, 8};
  ::testing::internal::CaptureStderr();
  CheckFrameLightingReads(Reading(nullptr), "P", 0b100, names, 4, 9, full);
  CheckFrameLightingReads(Reading(nullptr), "P", 0b100, names, 4, 9, full);
  CheckFrameLightingReads(Reading(nullptr), "P", 0b100, names, 4, 3, full);  // remembered
  CheckFrameLightingReads(Reading(nullptr), "P", 0, names, 4, 10, full);     // reads nothing
  text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("pipeline 9 reads FrameLighting.cloud_shadow"), std::string::npos);
}

TEST(RecorderChecks, FieldTable) {
  EXPECT_EQ(FrameLightingResource("weather_occlusion"), "ShapeHeights");
  EXPECT_EQ(FrameLightingResource("reflection_probes"), "ReflectionProbeConstants");
  EXPECT_EQ(FrameLightingResource("surface_look"), "SurfaceLook");
  EXPECT_EQ(FrameLightingResource("sway_look"), "");
  EXPECT_EQ(FrameLightingResource("shadow_atlas_"), "");
}

// The variable is read once per process, so this is the program's only test of it.
TEST(RecorderChecks, SkipOpCountsEveryCallAndSkipsTheNamedOne) {
  const testkit::ScopedEnv env("KEMLIN_GRAPH_SKIP_OP", "P:2");
  ::testing::internal::CaptureStderr();
  std::int32_t counter = 0;
  std::vector<bool> skipped;
  for (int i = 0; i < 4; ++i) skipped.push_back(SkipOp("P", counter, "dispatch"));
  std::int32_t other = 0;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(SkipOp("PP", other, "dispatch"));
  std::int32_t prefix = 0;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(SkipOp("", prefix, "buffer clear"));
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(skipped, (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(counter, 4);
  EXPECT_EQ(text, "graph: KEMLIN_GRAPH_SKIP_OP=P:2: skipped a dispatch\n");
}

// Objects are known by identity: a new object is new even at a freed object's address.
TEST(SeenResources, NotesObjectsAndAgesReadbackEntries) {
  const auto device = krhi::CreateRecordingDevice();
  krhi::BufferDesc desc;
  desc.byte_size = 16;
  SeenResources::State seen;
  auto first = device->CreateBuffer(desc);
  EXPECT_TRUE(seen.Note("P", "B", first.get()));
  EXPECT_FALSE(seen.Note("P", "B", first.get()));
  const krhi::IResource* old_address = first.get();
  first.reset();
  auto second = device->CreateBuffer(desc);
  EXPECT_TRUE(seen.Note("P", "B", second.get())) << (second.get() == old_address ? "same address" : "");
  EXPECT_TRUE(seen.Note("P", "B", nullptr));

  ConstantPool::State constants;
  seen.bufferReadbacks[SeenResourcesKey("P", "B")].lastSeen = 0;
  seen.textureReadbacks[SeenResourcesKey("P", "T")].lastSeen = 1;
  for (int i = 0; i < 9; ++i) ResetPassState(constants, seen);
  EXPECT_TRUE(seen.bufferReadbacks.empty());  // nine frames behind
  EXPECT_EQ(seen.textureReadbacks.size(), 1u);
  ResetPassState(constants, seen);
  EXPECT_TRUE(seen.textureReadbacks.empty());
}

}  // namespace
}  // namespace kemlin::render::pass
