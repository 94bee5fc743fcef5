// The materials module over a renderer that logs what it is asked (the terrain's fake).
#include "game/terrain/materials/api/materials_module.h"

#include <flatbuffers/idl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/datareload/tests/apply.h"
#include "engine/datareload/tests/captured_log.h"
#include "engine/quality/api/tier.h"
#include "engine/render/api/services.h"
#include "game/terrain/api/layers.h"
#include "game/terrain/tests/fake_renderer.h"
#include "game/terrain/materials/api/layer_textures.h"
#include "game/terrain/materials/api/look.h"
#include "game/terrain/materials/internal/material_look_embedded.h"
#include "game/terrain/materials/internal/producer.h"
#include "game/terrain/materials/internal/quality_generated.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain::materials {
namespace {

constexpr const char* kLookFile = "game/terrain/materials/internal/material_look.json";

std::size_t Count(const std::vector<std::string>& calls, const std::string& prefix) {
  std::size_t n = 0;
  for (const std::string& call : calls) n += call.rfind(prefix, 0) == 0;
  return n;
}

class MaterialsModule : public ::testing::Test {
 protected:
  MaterialsModule() : renderer(&render, false) {
    game.set(render::Service{&renderer});
    game.import<Materials>();
  }

  // One frame of the terrain pass asking slot 1 for its descriptor.
  DescriptorHandle Frame() {
    const Layers* layers = render.get<Layers>();
    EXPECT_NE(layers, nullptr);
    if (layers == nullptr || !layers->slots[kMaterialsSlot].descriptor) return {};
    LayerFrame frame;
    frame.renderer = &renderer;
    return layers->slots[kMaterialsSlot].descriptor(frame);
  }
  gpu::MaterialLayer Block() {
    gpu::MaterialLayer block{};
    const auto& bytes = renderer.uploads[renderer.Id("terrain material layer")];
    EXPECT_EQ(bytes.size(), sizeof block);
    if (bytes.size() == sizeof block) std::memcpy(&block, bytes.data(), sizeof block);
    return block;
  }
  bool FullResolveOn() {
    const FullResolve* full = render.get<FullResolve>();
    EXPECT_NE(full, nullptr);
    return full != nullptr && full->value;
  }

  kecs::world render;
  testing::FakeRenderer renderer;
  kecs::world game;
};

TEST_F(MaterialsModule, UploadsEverySliceAndMipAtImportAndTheBlockOnTheFirstFrame) {
  const std::vector<std::string> calls = renderer.Take();
  EXPECT_EQ(Count(calls, "upload texture terrain layer albedo slice "), 54u);
  EXPECT_EQ(Count(calls, "upload texture terrain layer normal slice "), 54u);
  EXPECT_EQ(Count(calls, "upload texture "), 108u);
  EXPECT_EQ(Count(calls, "upload buffer "), 0u);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "upload texture terrain layer albedo slice 5 mip 8 pitch 4"),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "upload texture terrain layer normal slice 0 mip 0 pitch 1024"),
            calls.end());

  const DescriptorHandle handle = Frame();
  EXPECT_EQ(handle.index, renderer.BufferReadIndex(renderer.Id("terrain material layer")));
  EXPECT_EQ(renderer.Take(), (std::vector<std::string>{"upload buffer terrain material layer 960 bytes at 0"}));
  const gpu::MaterialLayer block = Block();
  EXPECT_EQ(block.albedo.index, renderer.TextureReadIndex(renderer.Id("terrain layer albedo")));
  EXPECT_EQ(block.normal.index, renderer.TextureReadIndex(renderer.Id("terrain layer normal")));

  // The mean colours are the decoded 1 x 1 mips; the shading is the compiled look's.
  CompiledLook look;
  CompileLook(look, BuiltInMaterialLook());
  LayerTextures textures;
  SynthesizeLayers(textures, look.layers.data(), look.layers.size(), look.cavity_strength, look.cavity_min);
  for (std::size_t i = 0; i < 6; ++i) {
    const std::uint8_t* smallest = textures.albedo.data() + i * kSliceBytes + kMipOffsets[8];
    EXPECT_EQ(block.mean[i].x, DecodeSrgbByte(smallest[0])) << i;
    EXPECT_EQ(block.mean[i].z, DecodeSrgbByte(smallest[2])) << i;
    EXPECT_EQ(block.mean[i].w, 0.0f);
  }
  EXPECT_EQ(std::memcmp(&block.shading, &look.shading, sizeof look.shading), 0);

  Frame();
  EXPECT_TRUE(renderer.Take().empty());
}

TEST_F(MaterialsModule, FollowsTheTierAndUploadsOnlyOnAChangedWord) {
  Frame();
  EXPECT_EQ(Block().layers, 2u);
  EXPECT_EQ(Block().flags, 0u);
  EXPECT_FALSE(FullResolveOn());
  struct Case {
    quality::Tier tier;
    std::uint32_t layers, flags;
    bool full;
  };
  for (const Case& c : {Case{quality::kLow, 2, 0, false}, Case{quality::kMedium, 3, 2, true},
                        Case{quality::kHigh, 3, 3, true}, Case{quality::kUltra, 4, 3, true}}) {
    renderer.Take();
    game.set(quality::ActiveTier{c.tier});
    Frame();
    const bool changed = c.tier != quality::kLow;  // low packs to the word in force at creation
    EXPECT_EQ(renderer.Take().size(), changed ? 1u : 0u) << int{c.tier};
    EXPECT_EQ(Block().layers, c.layers) << int{c.tier};
    EXPECT_EQ(Block().flags, c.flags) << int{c.tier};
    EXPECT_EQ(FullResolveOn(), c.full) << int{c.tier};
  }
  game.set(quality::ActiveTier{quality::kUltra});
  Frame();
  EXPECT_TRUE(renderer.Take().empty());
}

TEST(MaterialsTierWord, ClampsTheLayerCountAndPacksTheSwitches) {
  EXPECT_EQ(PackTierWord(0, false, false), 2u);
  EXPECT_EQ(PackTierWord(1, false, false), 2u);
  EXPECT_EQ(PackTierWord(3, true, false), 3u | kTriplanarBit);
  EXPECT_EQ(PackTierWord(5, false, true), 4u | kHexTilingBit);
  EXPECT_EQ(PackTierWord(0xFFFFFFFFu, true, true), 4u | kTriplanarBit | kHexTilingBit);
}

TEST(MaterialsMeanColour, DecodesTheSrgbByte) {
  EXPECT_EQ(DecodeSrgbByte(255), 1.0f);
  EXPECT_EQ(DecodeSrgbByte(10), 10.0f / 255.0f / 12.92f);
  EXPECT_EQ(DecodeSrgbByte(0), 0.0f);
}

TEST_F(MaterialsModule, ARefusedLookIsLoggedOnceAndKeepsTheLayers) {
  Frame();
  const gpu::MaterialLayer before = Block();
  renderer.Take();

  // Five layers verify against the schema but do not compile.
  ::flatbuffers::Parser parser;
  const auto schema = material_look_data_schema();
  ASSERT_TRUE(parser.Deserialize(reinterpret_cast<const std::uint8_t*>(schema.data()), schema.size()));
  std::string layers;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    layers += std::string(layers.empty() ? "" : ", ") + R"({"name": ")" + name + R"(", "matter": "m", "drifts": {}})";
  }
  ASSERT_TRUE(parser.Parse((R"({"layers": [)" + layers + R"(], "shading": {"biomes": [], "roles": {"lawn": "a",
      "bare": "a", "hollow": "a", "ridge": "a", "ridge_spared": "a", "slope": "a", "cliff": "a", "meadow_map": "a",
      "macro_map": "a", "soil": "a"}}})").c_str()))
      << parser.error_;
  ASSERT_EQ(datareload::test::ApplyDataFile(
                kLookFile, {parser.builder_.GetBufferPointer(), parser.builder_.GetSize()}),
            "");

  ::testing::internal::CaptureStderr();
  Frame();
  Frame();
  const std::string log = datareload::test::CapturedLog();
  const std::string line = "material_look.json: 5 layers, the shaders take 6; keeping the last good layers";
  const std::size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
  EXPECT_TRUE(renderer.Take().empty());
  game.set(quality::ActiveTier{quality::kUltra});
  Frame();
  const gpu::MaterialLayer after = Block();
  EXPECT_EQ(std::memcmp(&after.mean, &before.mean, sizeof before.mean), 0);
  EXPECT_EQ(std::memcmp(&after.shading, &before.shading, sizeof before.shading), 0);

  // The next accepted look regenerates.
  datareload::test::RestoreBuiltInDataFile(kLookFile);
  renderer.Take();
  Frame();
  const std::vector<std::string> calls = renderer.Take();
  EXPECT_EQ(Count(calls, "upload texture "), 108u);
  EXPECT_EQ(Count(calls, "upload buffer terrain material layer 960 bytes"), 1u);
}

TEST(MaterialsDataFiles, RefuseEmptyShortAndTierlessBuffers) {
  const std::string quality_file = "game/terrain/materials/internal/quality.json";
  ::flatbuffers::FlatBufferBuilder empty_tiers;
  {
    const auto tiers = empty_tiers.CreateVector(std::vector<::flatbuffers::Offset<config::TierSettings>>{});
    empty_tiers.Finish(config::CreateQuality(empty_tiers, tiers));
  }
  ::flatbuffers::FlatBufferBuilder no_tiers;
  no_tiers.Finish(::flatbuffers::Offset<void>(no_tiers.EndTable(no_tiers.StartTable())));  // a root table, nothing in it
  const std::vector<std::uint8_t> eleven(11, 0);
  struct Case {
    std::string file;
    std::vector<std::uint8_t> bytes;
    std::string refusal;
  };
  const auto bytes = [](const ::flatbuffers::FlatBufferBuilder& b) {
    return std::vector<std::uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
  };
  const std::vector<Case> cases = {
      {kLookFile, {}, "empty file"},
      {kLookFile, eleven, "not a valid buffer of the schema"},
      {quality_file, {}, "empty file"},
      {quality_file, eleven, "not a valid buffer of the schema"},
      {quality_file, bytes(no_tiers), "not a valid buffer of the schema"},
      {quality_file, bytes(empty_tiers), "no tiers"},
  };
  const config::MaterialLook* look = MaterialLookRoot();
  const config::Quality* quality = MaterialsQualityRoot();
  // Quality files sit in their own registry.
  const auto apply = [&](const Case& c) -> std::string {
    if (c.file == kLookFile) return datareload::test::ApplyDataFile(c.file, c.bytes);
    const auto& registry = datareload::GetQualityFileRegistry();
    for (std::size_t i = 0; i < registry.count; ++i) {
      if (registry.entries[i].json_path != quality_file) continue;
      kecs::world scratch;
      return registry.entries[i].apply(scratch, std::as_bytes(std::span(c.bytes)));
    }
    return "not registered";
  };
  for (const Case& c : cases) EXPECT_EQ(apply(c), c.refusal) << c.file << " " << c.bytes.size();
  EXPECT_EQ(MaterialLookRoot(), look);
  EXPECT_EQ(MaterialsQualityRoot(), quality);
}

TEST(MaterialsWithoutRenderer, StaysInert) {
  kecs::world render;
  kecs::world game;
  game.import<Materials>();
  EXPECT_EQ(render.get<Layers>(), nullptr);
  EXPECT_EQ(game.lookup("TerrainMaterialsFollowTier").id(), 0u);
}

}  // namespace
}  // namespace kemlin::terrain::materials
