#pragma once

// The GPU half of the weather fields: the two compute passes that fill "WindField" and
// "CloudWeatherMap" in the render world, their declarations, their record callbacks and
// the kernels they dispatch.

#include <cstdint>
#include <string_view>

#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/recorder.h"
#include "engine/weather/api/weather.h"

namespace kemlin::render {
class ShaderLibrary;
}

namespace kemlin::weather {

enum class FieldKind : std::uint8_t { kMap = 0, kWind = 1 };

inline constexpr std::string_view kWindPass = "WeatherWindField";
inline constexpr std::string_view kMapPass = "WeatherMap";
inline constexpr std::string_view kWindTexture = "WindField";
inline constexpr std::string_view kMapTexture = "CloudWeatherMap";

// What a field kernel reads: the output texture's handle, 8 zero bytes, the field's block.
struct FieldDispatch {
  render::pass::ViewHandle output;
  std::uint32_t unused[2] = {};
  FieldParams params = {};
};
static_assert(sizeof(FieldDispatch) == 144);

// The pass's declaration: stage 0, order 2 (wind) or 3 (map), no side effect, no reads or
// writes, one persistent r x r texture it writes (RGBA16_FLOAT wind, RGBA8_UNORM map).
render::pass::Declaration FieldDeclaration(FieldKind kind, std::uint32_t resolution);

// Records one field pass from the render world's FieldState: nothing without it or
// without its kernel, else one (r + 7) / 8 square dispatch of the field's block.
void RecordFieldPass(render::pass::Recorder& recorder, const detail::FieldState* fields, FieldKind kind);

// Kernels follow the shader library: made once per library (wind, then map), dropped when
// the library changes or goes.
void FollowShaderLibrary(detail::FieldState& fields, render::ShaderLibrary* shaders);

}  // namespace kemlin::weather
