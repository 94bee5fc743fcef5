#pragma once

// Scalar values of data files moved between JSON text, member bytes and doubles, keyed
// by the schema base type. Reading is strict (no truncation, wrapping or non-finite
// numbers); writing gives one canonical text that reads back to the same bytes.

#include <flatbuffers/idl.h>

#include "engine/text/api/number_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace kemlin::datareload {

// Size in bytes of a scalar base type's value; 0 for anything else.
std::size_t ScalarSize(flatbuffers::BaseType type);

bool ParseScalarText(flatbuffers::BaseType type, std::string_view text, void* destination);
std::string FormatScalarText(flatbuffers::BaseType type, const void* value);
std::optional<double> ScalarToDouble(flatbuffers::BaseType type, const void* value);
std::string ScalarTypeName(flatbuffers::BaseType type);

}  // namespace kemlin::datareload
