#include "engine/weather/api/field_passes.h"

#include <span>

#include "engine/render/api/renderer.h"
#include "engine/weather/shader_list.h"

namespace kemlin::weather {

render::pass::Declaration FieldDeclaration(FieldKind kind, std::uint32_t resolution) {
  const bool wind = kind == FieldKind::kWind;
  render::pass::Declaration d;
  d.stage = 0;
  d.order = wind ? 2 : 3;
  render::pass::TextureCreate texture;
  texture.name = wind ? kWindTexture : kMapTexture;
  texture.width = resolution;
  texture.height = resolution;
  texture.mip_levels = 1;
  texture.array_size = 1;
  texture.format = wind ? render::pass::Format::kRgba16Float : render::pass::Format::kRgba8Unorm;
  texture.depth = 1;
  texture.render_target = 0;
  texture.array = 0;
  texture.usage = render::pass::Usage::kWrite;
  // Readers (clouds, precipitation, foliage) may sample it in a later frame.
  texture.persistent = 1;
  render::pass::TextureLists::Append(d.textures, texture);
  return d;
}

void RecordFieldPass(render::pass::Recorder& recorder, const detail::FieldState* fields, FieldKind kind) {
  if (fields == nullptr) return;
  const bool wind = kind == FieldKind::kWind;
  const std::uint32_t kernel = wind ? fields->wind_kernel : fields->map_kernel;
  if (kernel == 0) return;
  FieldDispatch dispatch;
  dispatch.params = wind ? fields->wind_constants : fields->map_constants;
  const std::uint32_t groups = (dispatch.params.resolution + 7) / 8;
  dispatch.output = recorder.WriteTexture(wind ? kWindTexture : kMapTexture);
  recorder.Dispatch(kernel, std::as_bytes(std::span<const FieldDispatch, 1>(&dispatch, 1)), groups, groups, 1);
}

void FollowShaderLibrary(detail::FieldState& fields, render::ShaderLibrary* library) {
  if (fields.shader_service == library) return;
  fields.shader_service = library;
  fields.wind_kernel = 0;
  fields.map_kernel = 0;
  if (library == nullptr) return;
  fields.wind_kernel = library->CreateComputePipeline(shaders::wind_field_cs());
  fields.map_kernel = library->CreateComputePipeline(shaders::weather_map_cs());
}

}  // namespace kemlin::weather
