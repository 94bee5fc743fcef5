#pragma once

// Query expressions: the text form of a query's terms.
//
//   expr   := term ("," term)*
//   term   := ["!" | "?"] id [source] ("||" id [source])*
//   id     := name | "(" name "," name ")"        a component, tag or pair
//   source := "(" name ")"                          a fixed source; "$this" is the row
//   name   := a path with "." between its parts, "*" (wildcard) or "_" (any)
//
// Names are looked up as paths from the root and then as symbols (with "::" for "."),
// so "kemlin.ecs.Position" finds the component registered for kemlin::ecs::Position.
// Anything else (access modifiers, variables, traversal) is refused with an error.

#include <string_view>

#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/result.h"

namespace kecs {

// Appends the expression's terms to `desc`; on an error `desc` is left as it was.
result<void> parse_query_expr(const world& w, std::string_view expr, query_desc& desc);

// A query of the expression's terms alone.
result<query> query_from_expr(const world& w, std::string_view expr);

}  // namespace kecs
