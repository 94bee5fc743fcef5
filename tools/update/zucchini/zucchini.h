#pragma once
// "zucchini1" patches (after their zstd layer): Zucchini's ensemble format, whose elements copy
// matching blocks, add byte differences and correct the references inside PE images.
#include <string>
#include <string_view>
#include <variant>

#include "tools/update/base/error.h"

namespace kemlin::update::zucchini {

// Applies the decompressed patch to the whole installed file `old`.
std::variant<std::string, Error> Apply(std::string_view old, std::string_view patch);

}  // namespace kemlin::update::zucchini
