#pragma once
// Turns a declared pass (Declaration + Record) into the render graph's components and a
// graph pass callback that records it each frame.

#include "engine/render/pass/api/declaration.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
class Renderer;
}

namespace kemlin::render::pass {

// Sets RenderPass, the SideEffect and AsyncCompute tags, Reads, Writes and Creates from the
// declaration and stores a new pass callback under PassExecute (freeing the old one). A
// constant buffer declared writable leaves the pass out: the graph components go, the
// declaration and record stay, and one "render: pass" line says why. Without a renderer,
// or in a frame without a command list, the callback records through the trace recorder.
void Derive(kecs::world& world, kecs::entity pass, Renderer* renderer, const Declaration& declaration,
            const Record& record);

}  // namespace kemlin::render::pass
