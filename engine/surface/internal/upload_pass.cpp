#include "engine/surface/internal/upload_pass.h"

#include <algorithm>
#include <span>

#include "engine/surface/api/surface_gpu.h"
#include "engine/surface/shaders/surface_scatter.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::surface {

using render::pass::Usage;

render::pass::Declaration DeclareSurfaceUpload(std::uint32_t resolution, std::uint32_t max_uploads) {
  render::pass::Declaration d;
  d.stage = 0;
  d.order = 1;
  const std::uint32_t side = std::max<std::uint32_t>(resolution, 1);
  for (const char* name : {kStateTexture, kCoatTexture}) {
    render::pass::TextureCreate t;
    t.name = name;
    t.width = side;
    t.height = side;
    t.format = render::pass::Format::kRgba8Unorm;
    t.usage = Usage::kWrite;
    t.persistent = 1;
    render::pass::TextureLists::Append(d.textures, t);
  }
  const std::uint64_t n = resolution / 32;
  render::pass::BufferCreate b;
  b.name = kUploadBuffer;
  b.byte_size = std::max<std::uint64_t>(16, 16 * n * n + 8192 * std::uint64_t{max_uploads});
  b.stride = 4;
  b.usage = Usage::kRead;
  b.persistent = 1;
  render::pass::BufferLists::Append(d.buffers, b);
  d.Access(kUploadBuffer, false);
  d.Access(kStateTexture, true);
  d.Access(kCoatTexture, true);
  return d;
}

void RecordSurfaceUpload(const kecs::world& render, render::pass::Recorder& recorder) {
  SurfaceGpu* gpu = render.get_mut<SurfaceGpu>();
  if (gpu == nullptr) return;
  const bool state_new = recorder.TextureIsNew(kStateTexture);
  const bool coat_new = recorder.TextureIsNew(kCoatTexture);
  const bool fresh = state_new || coat_new;
  if (fresh) {
    recorder.ClearTextureFloat(kStateTexture, 0, 0, 0, 0);
    recorder.ClearTextureFloat(kCoatTexture, 0, 0, 0, 0);
  }
  const SurfaceUploadBatch& batch = gpu->batch;
  if (batch.target_count != 0) {
    recorder.UploadBuffer(kUploadBuffer, std::as_bytes(std::span(batch.words)), 0);
    const render::pass::ViewHandle upload = recorder.ReadBuffer(kUploadBuffer);
    const render::pass::ViewHandle state = recorder.WriteTexture(kStateTexture);
    const render::pass::ViewHandle coat = recorder.WriteTexture(kCoatTexture);
    const shader::SurfaceScatterPass params{{upload.index, upload.reserved},
                                            {state.index, state.reserved},
                                            {coat.index, coat.reserved},
                                            batch.target_count,
                                            0};
    recorder.Dispatch(gpu->pipeline, std::as_bytes(std::span(&params, 1)), 4, 4, batch.target_count);
  }
  // The commit describes what the textures hold once this frame's commands have run.
  if (fresh) std::fill(gpu->slots.begin(), gpu->slots.end(), SurfaceGpuSlot{0, 0, 0, 0, 1});
  const std::size_t count = std::min(batch.targets.size(), batch.commits.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (batch.targets[i] < gpu->slots.size()) gpu->slots[batch.targets[i]] = batch.commits[i];
  }
  gpu->planned = 0;
  gpu->uploaded_total += batch.upload_count;
  gpu->cleared_total += batch.clear_count;
}

}  // namespace kemlin::surface
