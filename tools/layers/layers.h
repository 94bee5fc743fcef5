#pragma once

// The include rules that keep the tree layered, checked over a source tree:
// - libs/ includes nothing of engine/, game/ or tools/; engine/ nothing of game/ or
//   tools/; game/ nothing of tools/.
// - No file includes the internal/ headers of another area.
// Areas: engine/<x>, libs/<x>, tools/<x>, game/<x>, and any <layer>/<x>/<y> that joins the
// build on its own (has a CMakeLists.txt) other than the api/, internal/, plugin/ and
// tests/ folders, such as game/app/startup. A program under bench/<x> measures the area
// named <x> (engine/<x>, game/<x>, libs/<x> or tools/<x>) and counts as that area's test.

#include <cstddef>
#include <string>
#include <vector>

namespace kemlin::layers {

struct Violation {
  std::string file;  // relative to the root, with '/'
  std::size_t line = 0;
  std::string included;
  std::string rule;

  // "file:line: includes included (rule)"
  std::string Text() const;
};

// The area a path (relative to `root`, with '/') belongs to; empty outside the layers.
std::string AreaOf(const std::string& root, const std::string& path);

// Every include in the C++ files under root's engine/, game/, libs/, tools/ and bench/
// folders that breaks a rule, in path and line order. Folders named testdata are data and
// are not read.
std::vector<Violation> ScanTree(const std::string& root);

// One include that makes area `from` depend on area `to`: the first in path and line order.
struct Dependency {
  std::string from;
  std::string to;
  std::string file;
  std::size_t line = 0;
};

// The areas that depend on each other in a circle, each group sorted, with the
// dependencies inside it ("from -> to (file:line)"), groups in order of their first area.
// Only what goes into the areas' libraries counts: tests (files ending in "_test.cpp",
// the tests/ folders and the fuzz targets' fuzz/ folders) and benchmarks may include across.
struct Cycle {
  std::vector<std::string> areas;
  std::vector<std::string> dependencies;
};
std::vector<Cycle> FindCycles(const std::string& root);

}  // namespace kemlin::layers
