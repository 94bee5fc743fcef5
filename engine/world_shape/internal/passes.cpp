#include "engine/world_shape/internal/passes.h"

#include <algorithm>
#include <span>

namespace kemlin::world_shape::detail {
namespace {

using render::pass::Declaration;
using render::pass::Usage;

Declaration Header(std::int16_t order, bool side_effect) {
  Declaration d;
  d.stage = 1;
  d.order = order;
  d.side_effect = side_effect ? 1 : 0;
  return d;
}

void AddMap(Declaration& d, const char* name, std::uint32_t side, Usage usage) {
  render::pass::TextureCreate t;
  t.name = name;
  t.width = std::max<std::uint32_t>(side, 1);
  t.height = t.width;
  t.format = render::pass::Format::kRg32Float;
  t.usage = usage;
  t.persistent = 1;
  render::pass::TextureLists::Append(d.textures, t);
}

shader::uvec2 Binding(render::pass::ViewHandle view) {
  return {view.index, view.reserved};
}

template <class Block>
std::span<const std::byte> BytesOf(const Block& block) {
  return std::as_bytes(std::span(&block, 1));
}

std::uint32_t DivUp(std::uint32_t a, std::uint32_t b) {
  return (a + b - 1) / b;
}

}  // namespace

Declaration DeclareMaps(std::uint32_t maps) {
  Declaration d = Header(-962, true);
  AddMap(d, kMapA, maps, Usage::kWrite);
  AddMap(d, kMapB, maps, Usage::kWrite);
  return d;
}

Declaration DeclarePublish(std::uint32_t published) {
  Declaration d = Header(-961, false);
  d.Read(kMapA, Usage::kCopyRead, false);
  d.Read(kMapB, Usage::kCopyRead, false);
  AddMap(d, kPublished, published, Usage::kCopyWrite);
  return d;
}

Declaration DeclareSplatClear(std::uint32_t maps) {
  Declaration d = Header(-960, false);
  const std::uint64_t side = std::max<std::uint32_t>(maps, 1);
  render::pass::BufferCreate b;
  b.name = kSplat;
  b.byte_size = side * side * 4;
  b.stride = 4;
  b.usage = Usage::kCopyWrite;
  b.persistent = 0;
  render::pass::BufferLists::Append(d.buffers, b);
  return d;
}

Declaration DeclareDepthSplat() {
  Declaration d = Header(135, false);
  d.Access(kSceneDepth, false);
  d.Access(kSplat, true);
  return d;
}

Declaration DeclareResolve() {
  Declaration d = Header(137, true);
  d.Access(kSplat, true);
  d.Access(kMapB, true);
  d.Access(kMapA, true);
  return d;
}

Groups SplatGroups(float width, float height, std::uint32_t stride) {
  const auto side = [](float v) {
    return v >= 1 ? static_cast<std::uint32_t>(std::min(v, 65536.0f)) : 0u;
  };
  const std::uint32_t s = std::max<std::uint32_t>(stride, 1);
  return {DivUp(DivUp(side(width), s), 8), DivUp(DivUp(side(height), s), 8)};
}

void RecordPublish(const ShapeFrame* frame, render::pass::Recorder& recorder) {
  if (frame == nullptr || !frame->state.publish) return;
  const char* source = frame->state.published_parity % 2 == 0 ? kMapA : kMapB;
  recorder.CopyTexture(source, {}, kPublished, {});
}

void RecordSplatClear(const ShapeFrame* frame, render::pass::Recorder& recorder) {
  if (frame == nullptr || !frame->state.enabled) return;
  recorder.ClearBuffer(kSplat, 0);
}

void RecordDepthSplat(const ShapeFrame* frame, render::pass::Recorder& recorder) {
  if (frame == nullptr || !frame->state.enabled || frame->depth_splat == 0) return;
  shader::DepthSplatPass block = frame->state.splat_constants;
  block.depth = Binding(recorder.ReadTexture(kSceneDepth));
  block.splat = Binding(recorder.WriteBuffer(kSplat));
  const Groups groups = SplatGroups(block.viewport.x, block.viewport.y, block.stride);
  recorder.Dispatch(frame->depth_splat, BytesOf(block), groups.x, groups.y, 1);
}

void RecordResolve(const ShapeFrame* frame, render::pass::Recorder& recorder) {
  if (frame == nullptr || !frame->state.enabled || frame->resolve == 0) return;
  const ShapeState& state = frame->state;
  // Both asked: each call also marks the map as seen for the next frame.
  const bool a_new = recorder.TextureIsNew(kMapA);
  const bool b_new = recorder.TextureIsNew(kMapB);
  const bool even = state.parity % 2 == 0;
  shader::ResolvePass block = state.resolve_constants;
  block.splat = Binding(recorder.ReadBuffer(kSplat));
  block.prev = Binding(recorder.WriteTexture(even ? kMapB : kMapA));
  block.map = Binding(recorder.WriteTexture(even ? kMapA : kMapB));
  if (a_new || b_new || !state.history_valid) block.reset = 1;
  const std::uint32_t groups = DivUp(state.resolve_constants.resolution, 8);
  recorder.Dispatch(frame->resolve, BytesOf(block), groups, groups, 1);
  if (frame->feedback != nullptr)
    frame->feedback->resolved_frame.store(frame->frame, std::memory_order_release);
}

}  // namespace kemlin::world_shape::detail
