#pragma once
// Records a pass without a GPU: each operation of `callback` becomes lines of `trace`
// (none when it is null) showing what the GPU recorder would record, barriers and reads of
// writable resources included.

#include <string_view>

#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/pass_state.h"

namespace kemlin::render::pass {

// Appends to `trace` are serialised, so passes may be traced from several threads at once.
void RecordTrace(const Declaration& declaration, std::string_view pass_name,
                 SeenResources::State* seen, CommandTrace* trace, const RecordCallback& callback);

}  // namespace kemlin::render::pass
