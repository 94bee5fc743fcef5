#pragma once
// A shader library for tests of modules that make their kernels through ShaderService:
// compute pipelines get ids counting up from `first_id` (0 for all while `fail` is set),
// every other kind is refused (0). It keeps the registered name and SPIR-V size of each
// compute shader it was given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/render/api/renderer.h"

namespace kemlin::render::testing {

class FakeShaderLibrary final : public ShaderLibrary {
 public:
  explicit FakeShaderLibrary(std::uint32_t first_id = 40) : next_(first_id) {}

  std::vector<std::string> names;  // registry names, "" for unregistered code
  std::vector<std::size_t> sizes;  // SPIR-V bytes
  bool fail = false;

  std::uint32_t Made() const { return static_cast<std::uint32_t>(names.size()); }

  std::uint32_t CreateComputePipeline(const ShaderBlobPair& compute) override;
  std::uint32_t CreateMeshPipeline(const ShaderBlobPair&, const ShaderBlobPair&, const ShaderBlobPair&,
                                   bool) override;
  std::uint32_t CreateVertexPipeline(const ShaderBlobPair&, const ShaderBlobPair&, bool) override;
  std::uint32_t CreateDrawPipeline(const ShaderBlobPair&, const ShaderBlobPair&, const DrawState&) override;
  std::uint32_t CreateBoundPipeline(const ShaderBlobPair&, const BoundPipelineDesc&) override;
  std::uint32_t CreateMeshletDrawPipeline(const ShaderBlobPair&, const ShaderBlobPair&, const ShaderBlobPair&,
                                          const DrawState&) override;
  std::uint32_t CreateMeshShadowPipeline(const ShaderBlobPair&, const ShaderBlobPair&) override;
  std::uint32_t CreateShadowPipeline(const ShaderBlobPair&, const ShaderBlobPair&) override;

 private:
  std::uint32_t next_;
};

}  // namespace kemlin::render::testing
