#pragma once

// The weather's three data files: current roots, the weather_look apply callback, and
// the compilation of the buffers into the records the simulation and the fields use.

#include <cstddef>
#include <span>
#include <string>

#include "engine/weather/api/weather.h"
#include "engine/weather/internal/climate_data_file.h"
#include "engine/weather/internal/quality_data_file.h"
#include "engine/weather/internal/weather_look_generated.h"

namespace kemlin::weather {

// The current weather_look.json root (the built-in one until a reload is accepted).
const config::WeatherLook* WeatherLookData();
// The apply callback of weather_look.json: empty when accepted, else the reason.
std::string ApplyWeatherLook(std::span<const std::byte> bytes);
// Empty when every Dynamics field is finite and every divisor non-zero, else the reason
// naming the first field that is not.
std::string CheckDynamics(const config::Dynamics* dynamics);

Climate CompileClimate(const config::Climate* root);
detail::Dynamics CompileDynamics(const config::WeatherLook* root);
detail::FlowLook CompileFieldLook(const config::WeatherLook* root);
// Fields 0 to 11 of any table as 32-bit floats (absent: 0).
FieldLook ReadLookScalars(const ::flatbuffers::Table* table);

inline Climate CompileClimate() { return CompileClimate(ClimateData()); }
inline detail::Dynamics CompileDynamics() { return CompileDynamics(WeatherLookData()); }
inline detail::FlowLook CompileFieldLook() { return CompileFieldLook(WeatherLookData()); }

}  // namespace kemlin::weather
