// Layer lookup by name, shared by the compile step and its tests.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <string>
#include <vector>

namespace kemlin::terrain::materials {

// Writes the position of the first layer called `name` to `index`; on failure sets `error`
// to the no-layer message under `label` and returns false. An absent name never matches.
bool FindLayer(const std::vector<std::string>& names, const ::flatbuffers::String* name, const char* label,
               int& index, std::string& error);

}  // namespace kemlin::terrain::materials
