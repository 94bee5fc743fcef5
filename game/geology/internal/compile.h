#pragma once

// The compiler of the geology rules and the data file's published root.

#include <string>

#include "game/geology/api/geology_table.h"
#include "game/geology/internal/geology_data_file.h"

namespace kemlin::geology {

// Compiles a verified root into `target`: an empty text with the new rules moved in
// (generation, last error and compiled root carried over), or the first fault with
// `target` unchanged.
std::string CompileGeology(const config::Geology* root, GeologyTable& target);

// `GeologyRoot()` (declared by the data file) answers the root the data file currently
// publishes: the built-in default until a reloaded file is accepted.

}  // namespace kemlin::geology
