#include "game/terrain/materials/api/look.h"

#include "game/terrain/materials/internal/compile.h"
#include "game/terrain/materials/internal/material_look_data_file.h"
#include "game/terrain/materials/internal/material_look_embedded.h"

#include <cstring>
#include <string_view>

namespace kemlin::terrain::materials {
namespace {

namespace cfg = kemlin::terrain::materials::config;

std::string_view View(const ::flatbuffers::String* s) {
  return s ? std::string_view(s->data(), s->size()) : std::string_view();
}

Rgb Colour(const cfg::Color* c) { return c ? Rgb{c->r(), c->g(), c->b()} : Rgb{}; }

void Fill(BladesParams& p, const cfg::Blades& t) {
  p = {Colour(t.dark()), Colour(t.light()), t.brightness_base(), t.brightness_gain(), t.height_base(),
       t.height_blades(), t.height_patch(), t.roughness()};
}
void Fill(PebblesParams& p, const cfg::Pebbles& t) {
  p = {Colour(t.ground()), t.ground_base(), t.ground_gain(), t.pebble_edge(), t.pebble_solid(), t.pebble_above(),
       Colour(t.pebble()), t.pebble_base(), t.pebble_gain(), t.height_base(), t.height_noise(), t.height_pebble(),
       t.roughness()};
}
void Fill(CracksParams& p, const cfg::Cracks& t) {
  p = {t.crack_warp(), t.crack_width(), t.strata_warp(), Colour(t.color()), t.tone_base(), t.tone_noise(),
       t.tone_strata(), t.crack_dark(), t.tint(), t.tint_r(), t.tint_g(), t.height_base(), t.height_crack_noise(),
       t.height_crack(), t.roughness_base(), t.roughness_gain()};
}
void Fill(RipplesParams& p, const cfg::Ripples& t) {
  p = {Colour(t.color()), t.tone_base(), t.tone_ripple(), t.tone_fine(), t.height_base(), t.height_ripple(),
       t.height_fine(), t.roughness()};
}
void Fill(DriftsParams& p, const cfg::Drifts& t) {
  p = {Colour(t.color()), t.tone_base(), t.tone_gain(), t.height_base(), t.height_noise(), t.height_fine(),
       t.roughness()};
}
void Fill(CobblesParams& p, const cfg::Cobbles& t) {
  p = {t.edge_width(), t.doming(), Colour(t.dark()), Colour(t.light()), Colour(t.gap()), t.height_base(),
       t.height_gain(), t.roughness_base(), t.roughness_gain()};
}

void Fail(CompiledLook& look, std::string message) {
  look.error = std::move(message);
  look.layers.clear();
  look.names.clear();
  look.matters.clear();
}

}  // namespace

bool FindLayer(const std::vector<std::string>& names, const ::flatbuffers::String* name, const char* label,
               int& index, std::string& error) {
  if (name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == View(name)) {
        index = static_cast<int>(i);
        return true;
      }
    }
  }
  error = "material_look.json: shading " + std::string(label) + " names no layer ('" + std::string(View(name)) + "')";
  return false;
}

void CompileLook(CompiledLook& look, const void* buffer) { CompileLookRoot(look, cfg::GetMaterialLook(buffer)); }

void CompileLookRoot(CompiledLook& look, const cfg::MaterialLook* root) {
  look = CompiledLook{};
  look.cavity_strength = root->cavity_strength();
  look.cavity_min = root->cavity_min();
  TerrainShading& out = look.shading;
  const cfg::Shading* sh = root->shading();
  if (sh) {
    const float values[] = {sh->hollow_gain(),     sh->hollow_max(),         sh->ridge_gain(),    sh->ridge_max(),
                            sh->slope_start(),     sh->slope_full(),         sh->cliff_start(),   sh->cliff_full(),
                            sh->cliff_noise(),     sh->bare_start(),         sh->bare_full(),     sh->height_blend_depth(),
                            sh->height_scale(),    sh->hex_sharpness(),      sh->hex_height_bias(), sh->triplanar_flat(),
                            sh->flat_roughness(),  sh->meadow_mid(),         sh->meadow_gain(),   sh->meadow_scale_m()};
    std::memcpy(&out.hollow_gain, values, sizeof(values));
  }
  const auto* layers = root->layers();
  const std::size_t listed = layers ? layers->size() : 0;
  look.layers.reserve(listed);
  look.names.reserve(listed);
  look.matters.reserve(listed);
  for (std::size_t i = 0; i < listed; ++i) {
    const cfg::Ground* g = layers->Get(static_cast<::flatbuffers::uoffset_t>(i));
    const std::string name(View(g->name()));
    for (const std::string& earlier : look.names) {
      if (earlier == name) return Fail(look, "material_look.json: two layers called '" + name + "'");
    }
    const int count = (g->blades() ? 1 : 0) + (g->pebbles() ? 1 : 0) + (g->cracks() ? 1 : 0) +
                      (g->ripples() ? 1 : 0) + (g->drifts() ? 1 : 0) + (g->cobbles() ? 1 : 0);
    if (count != 1) {
      return Fail(look, "material_look.json: layer '" + name +
                            "' needs exactly one pattern (blades, pebbles, cracks, ripples, drifts or cobbles), has " +
                            std::to_string(count));
    }
    GroundParams p;
    p.seed = g->seed();
    p.relief = g->relief();
    if (g->blades()) {
      p.kind = PatternKind::blades;
      Fill(p.blades, *g->blades());
    } else if (g->pebbles()) {
      p.kind = PatternKind::pebbles;
      Fill(p.pebbles, *g->pebbles());
    } else if (g->cracks()) {
      p.kind = PatternKind::cracks;
      Fill(p.cracks, *g->cracks());
    } else if (g->ripples()) {
      p.kind = PatternKind::ripples;
      Fill(p.ripples, *g->ripples());
    } else if (g->drifts()) {
      p.kind = PatternKind::drifts;
      Fill(p.drifts, *g->drifts());
    } else {
      p.kind = PatternKind::cobbles;
      Fill(p.cobbles, *g->cobbles());
    }
    look.layers.push_back(p);
    look.names.push_back(name);
    look.matters.emplace_back(View(g->matter()));
  }
  if (look.layers.size() != kGroundLayers) {
    return Fail(look, "material_look.json: " + std::to_string(look.layers.size()) + " layers, the shaders take " +
                          std::to_string(kGroundLayers));
  }
  const auto* biomes = sh ? sh->biomes() : nullptr;
  const std::size_t n = biomes ? biomes->size() : 0;
  if (n < 1 || n > kMaxBiomes) {
    return Fail(look, "material_look.json: shading.biomes has " + std::to_string(n) + ", 1 to " +
                          std::to_string(kMaxBiomes) + " wanted");
  }
  for (std::size_t i = 0; i < n; ++i) {
    const cfg::Biome* b = biomes->Get(static_cast<::flatbuffers::uoffset_t>(i));
    TerrainBiome& slot = out.biomes[i];
    slot = TerrainBiome{};
    const Rgb tint = Colour(b->tint());
    slot.tint[0] = tint.r;
    slot.tint[1] = tint.g;
    slot.tint[2] = tint.b;
    slot.edge_cm = b->edge_cm();
    slot.bare = b->bare();
    slot.jitter_cm = b->jitter_cm();
    if (const auto* covers = b->cover()) {
      for (const cfg::Cover* c : *covers) {
        int index = 0;
        std::string error;
        if (!FindLayer(look.names, c->layer(), "biomes[].cover", index, error)) return Fail(look, error);
        slot.cover[index] = c->share();
      }
    }
  }
  TerrainRoles& roles = out.roles;
  roles.biome_count = static_cast<std::uint32_t>(n);
  const cfg::Roles* r = sh->roles();
  struct RoleSlot {
    const ::flatbuffers::String* name;
    const char* label;
    std::uint32_t* index;
  };
  const RoleSlot slots[] = {
      {r ? r->lawn() : nullptr, "roles.lawn", &roles.lawn},
      {r ? r->bare() : nullptr, "roles.bare", &roles.bare},
      {r ? r->hollow() : nullptr, "roles.hollow", &roles.hollow},
      {r ? r->ridge() : nullptr, "roles.ridge", &roles.ridge},
      {r ? r->ridge_spared() : nullptr, "roles.ridge_spared", &roles.ridge_spared},
      {r ? r->slope() : nullptr, "roles.slope", &roles.slope},
      {r ? r->cliff() : nullptr, "roles.cliff", &roles.cliff},
      {r ? r->meadow_map() : nullptr, "roles.meadow_map", &roles.meadow_map},
      {r ? r->macro_map() : nullptr, "roles.macro_map", &roles.macro_map},
      {r ? r->soil() : nullptr, "roles.soil", &roles.soil},
  };
  for (const RoleSlot& slot : slots) {
    int index = 0;
    std::string error;
    if (!FindLayer(look.names, slot.name, slot.label, index, error)) return Fail(look, error);
    *slot.index = static_cast<std::uint32_t>(index);
  }
  for (std::uint32_t i = 0; i < kGroundLayers; ++i) {
    const auto flag = [i](std::uint32_t role) { return role == i ? 1.0f : 0.0f; };
    roles.steps[i][0] = flag(roles.hollow);
    roles.steps[i][1] = flag(roles.ridge);
    roles.steps[i][2] = flag(roles.cliff);
    roles.steps[i][3] = flag(roles.slope);
    roles.marks[i][0] = flag(roles.lawn);
    roles.marks[i][1] = flag(roles.bare);
    roles.marks[i][2] = flag(roles.ridge_spared);
    roles.marks[i][3] = 0.0f;
  }
}

const void* BuiltInMaterialLook() { return material_look_data_default().data(); }

}  // namespace kemlin::terrain::materials
