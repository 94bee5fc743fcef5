// The compile step's internal entry points.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <string>
#include <vector>

#include "game/terrain/materials/api/look.h"

namespace kemlin::terrain::materials {
namespace config {
struct MaterialLook;
}

// CompileLook on a root table already at hand (the look slot holds roots).
void CompileLookRoot(CompiledLook& look, const config::MaterialLook* root);

// Writes the position of the first layer called `name` to `index`; on failure sets `error`
// to the no-layer message under `label` and returns false. An absent name never matches.
bool FindLayer(const std::vector<std::string>& names, const ::flatbuffers::String* name, const char* label,
               int& index, std::string& error);

}  // namespace kemlin::terrain::materials
