#include "engine/render/tests/fake_shader_library.h"

#include "engine/render/graph/api/shader_registry.h"

namespace kemlin::render::testing {

std::uint32_t FakeShaderLibrary::CreateComputePipeline(const ShaderBlobPair& compute) {
  names.emplace_back(FindShaderName(compute.spirv));
  sizes.push_back(compute.spirv.size());
  const std::uint32_t id = next_++;
  return fail ? 0 : id;
}
std::uint32_t FakeShaderLibrary::CreateMeshPipeline(const ShaderBlobPair&, const ShaderBlobPair&,
                                                    const ShaderBlobPair&, bool) {
  return 0;
}
std::uint32_t FakeShaderLibrary::CreateVertexPipeline(const ShaderBlobPair&, const ShaderBlobPair&, bool) {
  return 0;
}
std::uint32_t FakeShaderLibrary::CreateDrawPipeline(const ShaderBlobPair&, const ShaderBlobPair&,
                                                    const DrawState&) {
  return 0;
}
std::uint32_t FakeShaderLibrary::CreateBoundPipeline(const ShaderBlobPair&, const BoundPipelineDesc&) {
  return 0;
}
std::uint32_t FakeShaderLibrary::CreateMeshletDrawPipeline(const ShaderBlobPair&, const ShaderBlobPair&,
                                                           const ShaderBlobPair&, const DrawState&) {
  return 0;
}
std::uint32_t FakeShaderLibrary::CreateMeshShadowPipeline(const ShaderBlobPair&, const ShaderBlobPair&) {
  return 0;
}
std::uint32_t FakeShaderLibrary::CreateShadowPipeline(const ShaderBlobPair&, const ShaderBlobPair&) {
  return 0;
}

}  // namespace kemlin::render::testing
