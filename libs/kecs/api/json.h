#pragma once

// Reads a JSON value into a value of a reflected type: an object sets the members it
// names (others keep their value), an array the elements of a fixed-size array member,
// numbers, booleans and strings the primitives they fit; an enum takes a constant's name
// or its number, a bitmask names joined by "|" or a number, an entity member a path
// ("." separated) or a number. Anything the type cannot hold is refused with an error;
// members written before the refusal keep what was written.

#include <string_view>

#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/result.h"

namespace kecs::meta {

result<void> from_json(const world& w, entity_t type, void* ptr, std::string_view json);

}  // namespace kecs::meta
