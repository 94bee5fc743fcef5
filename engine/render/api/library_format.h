#pragma once

// The rendering library's format for each texture format kind the render records and the
// pass declarations name (the two enumerations share their numbering).

#include "engine/render/api/records.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

// Unknown above 17.
krhi::Format LibraryFormat(TextureFormat format);

}  // namespace kemlin::render
