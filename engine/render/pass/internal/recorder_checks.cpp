// The recorder's reports and its two checks: undeclared FrameLighting reads and the one
// operation KEMLIN_GRAPH_SKIP_OP drops.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "engine/render/pass/api/gpu_recorder.h"
#include "engine/render/pass/api/report.h"

namespace kemlin::render::pass {
namespace {

struct LightingField {
  std::string_view field;
  std::string_view resource;
};

constexpr std::array<LightingField, 26> kLightingFields{{
    {"shadow_atlas", "ShadowAtlas"},
    {"shadow_constants", "ShadowConstants"},
    {"ambient_occlusion", ""},
    {"shadow_page_table", "ShadowPageTable"},
    {"shadow_atlas_uav", ""},
    {"surface_weather", "SurfaceWeather"},
    {"weather_occlusion", "ShapeHeights"},
    {"sky_specular", "SkySpecular"},
    {"local_lights", "LocalLights"},
    {"light_grid", "LightGrid"},
    {"light_grid_constants", "LightGridConstants"},
    {"probe_visibility", "ProbeVisibility"},
    {"sway_look", ""},
    {"instance_sway", "InstanceSway"},
    {"cloud_shadow", "CloudShadowMap"},
    {"reflection_probes", "ReflectionProbeConstants"},
    {"decals", "Decals"},
    {"decal_grid", "DecalGrid"},
    {"decal_constants", "DecalConstants"},
    {"sway_bones", "SwayBones"},
    {"local_shadow_mask", "LocalShadowMask"},
    {"local_shadow_atlas", ""},
    {"probe_gi_constants", "ProbeGiConstants"},
    {"probe_irradiance", "ProbeIrradiance"},
    {"probe_states", "ProbeStates"},
    {"surface_look", "SurfaceLook"},
}};

// Read once; unset counts as empty.
const std::string& SkipOpValue() {
  static const std::string value = [] {
    const char* text = std::getenv("KEMLIN_GRAPH_SKIP_OP");
    return std::string(text != nullptr ? text : "");
  }();
  return value;
}

template <class List>
bool Names(const List& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.name == name; });
}

bool IsDeclared(const Declaration& d, std::string_view name) {
  return Names(AccessLists::Entries(d.reads), name) || Names(AccessLists::Entries(d.writes), name) ||
         Names(TextureLists::Entries(d.textures), name) || Names(BufferLists::Entries(d.buffers), name);
}

}  // namespace

bool SkipOp(std::string_view pass_name, std::int32_t& counter, std::string_view word) {
  const std::int32_t n = counter++;
  const std::string& value = SkipOpValue();
  if (value.empty()) return false;
  // "<pass>:<n>", compared without building the text for every operation.
  if (value.size() <= pass_name.size() || value.compare(0, pass_name.size(), pass_name) != 0 ||
      value[pass_name.size()] != ':' || value.substr(pass_name.size() + 1) != std::to_string(n)) {
    return false;
  }
  ReportLine("graph: KEMLIN_GRAPH_SKIP_OP=%s: skipped a %.*s", value.c_str(), static_cast<int>(word.size()),
             word.data());
  return true;
}

std::string_view FrameLightingResource(std::string_view field) {
  for (const LightingField& f : kLightingFields)
    if (f.field == field) return f.resource;
  return {};
}

void CheckFrameLightingReads(const Declaration& declaration, std::string_view pass_name,
                             std::uint64_t mask, const std::string_view* names,
                             std::uint32_t count, std::uint32_t pipeline,
                             std::array<std::uint32_t, 8>& checked) {
  if (mask == 0) return;
  if (std::find(checked.begin(), checked.end(), pipeline) != checked.end()) return;
  // With every slot taken the pipeline is examined on every use.
  const auto free_slot = std::find(checked.begin(), checked.end(), 0u);
  if (free_slot != checked.end()) *free_slot = pipeline;
  if (count == 0 || names == nullptr) return;
  const std::uint32_t fields = std::min<std::uint32_t>(count, 64);
  for (std::uint32_t i = 0; i < fields; ++i) {
    if ((mask >> i & 1u) == 0) continue;
    const std::string_view resource = FrameLightingResource(names[i]);
    if (resource.empty() || IsDeclared(declaration, resource)) continue;
    ReportLine(
        "render: pass %.*s: pipeline %u reads FrameLighting.%.*s, but the pass does not declare %.*s. "
        "Declare it (an optional read: Declaration::Read(ref, usage, true)) so the graph keeps it "
        "alive and readable for this pass (docs/render-passes.md, \"Undeclared reads\").",
        static_cast<int>(pass_name.size()), pass_name.data(), pipeline, static_cast<int>(names[i].size()),
        names[i].data(), static_cast<int>(resource.size()), resource.data());
  }
}

}  // namespace kemlin::render::pass
