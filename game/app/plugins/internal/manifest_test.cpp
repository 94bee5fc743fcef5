#include "game/app/plugins/api/manifest.h"

#include "game/app/plugins/api/product.h"
#include "game/app/plugins/internal/manifest_generated.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kemlin::plugin {
namespace {

using Vt = flatbuffers::voffset_t;

// Which parts a fixture manifest leaves out or adds; the generated builders assert on
// missing required fields, so the fixture writes the tables by hand.
struct Shape {
  bool plugin_module = true;
  bool config_feature = true;
  bool option_help = true;
  int reserved_strings = 0;  // 0: no reserved table
  bool service_lists = true;
};

std::vector<std::uint8_t> BuildManifest(const Shape& shape) {
  flatbuffers::FlatBufferBuilder fbb;
  auto name = fbb.CreateString("listen");
  auto value = fbb.CreateString("port");
  auto help = fbb.CreateString("let remote players join");
  auto option_start = fbb.StartTable();
  fbb.AddOffset<flatbuffers::String>(schema::Option::VT_NAME, name);
  fbb.AddOffset<flatbuffers::String>(schema::Option::VT_VALUE, value);
  if (shape.option_help) fbb.AddOffset<flatbuffers::String>(schema::Option::VT_HELP, help);
  flatbuffers::Offset<schema::Option> option(fbb.EndTable(option_start));
  auto options = fbb.CreateVector(&option, 1);

  auto feature = fbb.CreateString("net_commands");
  auto config_start = fbb.StartTable();
  if (shape.config_feature) fbb.AddOffset<flatbuffers::String>(schema::ModuleConfig::VT_FEATURE, feature);
  fbb.AddOffset(schema::ModuleConfig::VT_OPTIONS, options);
  flatbuffers::Offset<schema::ModuleConfig> config(fbb.EndTable(config_start));

  flatbuffers::Offset<schema::Reserved> reserved;
  if (shape.reserved_strings > 0) {
    auto first = fbb.CreateString("a");
    auto second = fbb.CreateString("b");
    auto start = fbb.StartTable();
    fbb.AddOffset<flatbuffers::String>(schema::Reserved::VT_FIRST, first);
    if (shape.reserved_strings > 1) fbb.AddOffset<flatbuffers::String>(schema::Reserved::VT_SECOND, second);
    reserved = flatbuffers::Offset<schema::Reserved>(fbb.EndTable(start));
  }

  auto provides = fbb.CreateVectorOfStrings({"kemlin::a::Service"});
  auto requires_list = fbb.CreateVectorOfStrings({"kemlin::ecs::Core::WorldSeed"});
  auto optional = fbb.CreateVectorOfStrings({"kemlin::b::Rings"});
  auto label = fbb.CreateString("@@//game/app/net:plugin");
  auto module = fbb.CreateString("kemlin::app::NetCommands");
  auto plugin_start = fbb.StartTable();
  fbb.AddOffset<flatbuffers::String>(schema::Plugin::VT_LABEL, label);
  if (shape.plugin_module) fbb.AddOffset<flatbuffers::String>(schema::Plugin::VT_MODULE_, module);
  fbb.AddOffset(schema::Plugin::VT_CONFIG, config);
  if (shape.reserved_strings > 0) fbb.AddOffset(schema::Plugin::VT_RESERVED, reserved);
  if (shape.service_lists) {
    fbb.AddOffset(schema::Plugin::VT_PROVIDES, provides);
    fbb.AddOffset(schema::Plugin::VT_REQUIRES_, requires_list);
    fbb.AddOffset(schema::Plugin::VT_OPTIONAL, optional);
  }
  flatbuffers::Offset<schema::Plugin> plugin(fbb.EndTable(plugin_start));
  auto plugins = fbb.CreateVector(&plugin, 1);

  auto product = fbb.CreateString("tiny");
  auto host = fbb.CreateVectorOfStrings({"kemlin::ecs::Core::WorldSeed"});
  auto manifest_start = fbb.StartTable();
  fbb.AddOffset<flatbuffers::String>(schema::Manifest::VT_PRODUCT, product);
  fbb.AddOffset(schema::Manifest::VT_PLUGINS, plugins);
  fbb.AddOffset(schema::Manifest::VT_HOST_PROVIDES, host);
  flatbuffers::Offset<schema::Manifest> manifest(fbb.EndTable(manifest_start));
  fbb.Finish(manifest, schema::ManifestIdentifier());
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// A Product over fixture bytes; the check and the wiring reader only use the manifest.
Product Over(const std::vector<std::uint8_t>& bytes) {
  return Product{"tiny", std::as_bytes(std::span(bytes)), {}, {}};
}

TEST(CheckManifestBuffer, RefusesEveryMalformedShape) {
  struct Case {
    const char* name;
    Shape shape;
    bool passes;
  };
  const Case cases[] = {
      {"complete", {}, true},
      {"plugin without module", {.plugin_module = false}, false},
      {"config without feature", {.config_feature = false}, false},
      {"option without help", {.option_help = false}, false},
      {"reserved table with one string", {.reserved_strings = 1}, false},
      {"reserved table with both strings", {.reserved_strings = 2}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = BuildManifest(c.shape);
    EXPECT_EQ(CheckManifestBuffer(bytes.data(), bytes.size()), c.passes) << c.name;
  }
}

TEST(CheckManifestBuffer, RefusesBadHeaders) {
  const std::vector<std::uint8_t> good = BuildManifest({});
  ASSERT_TRUE(CheckManifestBuffer(good.data(), good.size()));
  auto with_root = [&](std::int32_t root) {
    std::vector<std::uint8_t> bytes = good;
    std::memcpy(bytes.data(), &root, sizeof root);
    return bytes;
  };
  std::vector<std::uint8_t> lower = good;
  for (std::size_t i = 4; i < 8; ++i) lower.at(i) = static_cast<std::uint8_t>(lower.at(i) | 0x20);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t length;
  };
  const Case cases[] = {
      {"11 bytes", good, 11},
      {"identifier in lower case", lower, lower.size()},
      {"root offset 0", with_root(0), good.size()},
      {"negative root offset", with_root(-8), good.size()},
      {"root offset equal to the length", with_root(static_cast<std::int32_t>(good.size())), good.size()},
      {"cut short", good, good.size() - 9},
  };
  for (const Case& c : cases) EXPECT_FALSE(CheckManifestBuffer(c.bytes.data(), c.length)) << c.name;
  EXPECT_FALSE(CheckManifestBuffer(nullptr, 64));
}

// Outside buffers may start anywhere; the check must neither read them off alignment
// (the sanitizer build reports that) nor stop telling good from bad there.
TEST(CheckManifestBuffer, ChecksABufferAtAnyAlignment) {
  const std::vector<std::uint8_t> good = BuildManifest({});
  for (std::size_t shift = 0; shift < 8; ++shift) {
    std::vector<std::uint64_t> storage(good.size() / 8 + 2);
    std::uint8_t* at = reinterpret_cast<std::uint8_t*>(storage.data()) + shift;
    std::memcpy(at, good.data(), good.size());
    EXPECT_TRUE(CheckManifestBuffer(at, good.size())) << shift;
    EXPECT_FALSE(CheckManifestBuffer(at, good.size() - 9)) << shift;
    at[4] = 'X';
    EXPECT_FALSE(CheckManifestBuffer(at, good.size())) << shift;
  }
}

TEST(ReadWiringInput, CopiesListsAndRefusesACorruptManifest) {
  std::vector<std::uint8_t> bytes = BuildManifest({});
  WiringInput input = ReadWiringInput(Over(bytes));
  ASSERT_EQ(input.plugins.size(), 1u);
  EXPECT_EQ(input.plugins[0].label, "@@//game/app/net:plugin");
  EXPECT_EQ(input.plugins[0].module, "kemlin::app::NetCommands");
  EXPECT_EQ(input.plugins[0].provides, std::vector<std::string>{"kemlin::a::Service"});
  EXPECT_EQ(input.plugins[0].requires_, std::vector<std::string>{"kemlin::ecs::Core::WorldSeed"});
  EXPECT_EQ(input.plugins[0].optional, std::vector<std::string>{"kemlin::b::Rings"});
  EXPECT_EQ(input.host_provides, std::vector<std::string>{"kemlin::ecs::Core::WorldSeed"});

  std::vector<std::uint8_t> bare = BuildManifest({.service_lists = false});
  WiringInput empty_lists = ReadWiringInput(Over(bare));
  ASSERT_EQ(empty_lists.plugins.size(), 1u);
  EXPECT_TRUE(empty_lists.plugins[0].provides.empty());
  EXPECT_TRUE(empty_lists.plugins[0].requires_.empty());
  EXPECT_TRUE(empty_lists.plugins[0].optional.empty());

  bytes[5] ^= 0x20;  // identifier now "KmPD"
  WiringInput corrupt = ReadWiringInput(Over(bytes));
  EXPECT_TRUE(corrupt.plugins.empty());
  EXPECT_TRUE(corrupt.host_provides.empty());
}

}  // namespace
}  // namespace kemlin::plugin
