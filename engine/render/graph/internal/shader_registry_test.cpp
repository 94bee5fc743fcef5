#include "engine/render/graph/api/shader_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/render/shaders/shader_list.h"

namespace kemlin::render {
namespace {

std::span<const std::byte> Bytes(const char* text) {
  return {reinterpret_cast<const std::byte*>(text), std::strlen(text)};
}

TEST(ShaderRegistry, FindsCodeByContentWhereverItIsStored) {
  // The built-in list registered before main.
  const ShaderBlobs hiz = shaders::hiz_cs();
  ASSERT_GT(hiz.spirv.size(), 20u);
  EXPECT_TRUE(hiz.dxil.empty());
  EXPECT_EQ(FindShaderName(hiz.spirv), "engine/render/shaders:hiz_cs");
  const std::vector<std::byte> copy(hiz.spirv.begin(), hiz.spirv.end());
  EXPECT_EQ(FindShaderName(copy), "engine/render/shaders:hiz_cs");
  std::vector<std::byte> changed = copy;
  changed[changed.size() / 2] ^= std::byte{1};
  EXPECT_EQ(FindShaderName(changed), "");
  EXPECT_EQ(FindShaderName(std::span(copy).first(copy.size() - 4)), "");
}

TEST(ShaderRegistry, TheFirstNameWinsAndLateRegistrationsAreFound) {
  static const char kCode[] = "code registered twice";
  static const char kLate[] = "code registered after a look-up";
  RegisterShader(Bytes(kCode), "test/first:a");
  RegisterShader(Bytes(kCode), "test/second:b");
  EXPECT_EQ(FindShaderName(Bytes(kCode)), "test/first:a");
  EXPECT_EQ(FindShaderName(Bytes(kLate)), "");
  RegisterShader(Bytes(kLate), "test/late:c");
  EXPECT_EQ(FindShaderName(Bytes(kLate)), "test/late:c");
}

TEST(ShaderRegistry, AnEmptyBlobMatchesOnlyAnEmptyRegistration) {
  EXPECT_EQ(FindShaderName({}), "");
  // Code below one word is named by the hash of no bytes.
  EXPECT_EQ(ShaderModuleName(Bytes("abc")), "spirv:cbf29ce484222325");
  RegisterShader({}, "test/empty:none");
  EXPECT_EQ(FindShaderName({}), "test/empty:none");
}

TEST(ShaderRegistry, FindsBlobsByNameTheFirstRegistrationWinning) {
  const ShaderBlobs hiz = FindShader("engine/render/shaders:hiz_cs");
  EXPECT_EQ(hiz.spirv.data(), shaders::hiz_cs().spirv.data());
  EXPECT_EQ(hiz.spirv.size(), shaders::hiz_cs().spirv.size());
  EXPECT_TRUE(hiz.dxil.empty());
  static const char kOne[] = "first code under one name";
  static const char kTwo[] = "second code under the same name";
  EXPECT_TRUE(FindShader("test/by_name:x").spirv.empty());
  RegisterShader(Bytes(kOne), "test/by_name:x");
  RegisterShader(Bytes(kTwo), "test/by_name:x");
  EXPECT_EQ(FindShader("test/by_name:x").spirv.data(), Bytes(kOne).data());
  // Names match whole: no prefix or other case.
  EXPECT_TRUE(FindShader("test/by_name:").spirv.empty());
  EXPECT_TRUE(FindShader("TEST/by_name:x").spirv.empty());
  EXPECT_TRUE(FindShader("").spirv.empty());
}

TEST(ShaderModuleName, UnregisteredCodeIsNamedByItsHash) {
  static const char kCode[] = "12345678";
  EXPECT_EQ(ShaderModuleName(Bytes(kCode)), ShaderModuleName(Bytes(kCode)));
  EXPECT_EQ(ShaderModuleName(Bytes(kCode)).size(), 6u + 16u);
  EXPECT_EQ(ShaderModuleName(Bytes(kCode)).rfind("spirv:", 0), 0u);
  // The size is cut to whole words before the look-up.
  const ShaderBlobs hiz = shaders::hiz_cs();
  std::vector<std::byte> longer(hiz.spirv.begin(), hiz.spirv.end());
  longer.push_back(std::byte{0});
  EXPECT_EQ(ShaderModuleName(longer), "engine/render/shaders:hiz_cs");
}

}  // namespace
}  // namespace kemlin::render
