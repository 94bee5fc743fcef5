#pragma once

// The types that tie tuning together: the tag that makes a component's reflected members
// tunables, the range offered for a member, and for each component made from a data
// file, which file it came from and how edited values are written back into it.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/tune/api/range.h"

namespace kecs {
class world;
}

namespace kemlin::tune {

// Tag on a component entity: every reflected member of the component is a tunable.
struct Tunable {};

// On a member entity: Range (range.h), the range and step offered for the member.

// (member path, value text) pairs; the member path is "<component>.<member>".
using MemberValues = std::vector<std::pair<std::string, std::string>>;
// Writes the values into the data file; empty on success, else the reason.
using SaveCallback = std::function<std::string(const MemberValues&)>;

struct DataFileEntry {
  std::string json_path;  // as registered with the reloader, relative to the checkout
  SaveCallback save;      // empty for components made from built-in data
};

// World singleton: data component entity -> the file it came from.
struct DataFiles {
  std::map<std::uint64_t, DataFileEntry> entries;
};

// Registers Tunable, DataFiles (a singleton) and Range (members "min", "max", "step")
// under their full names; repeated calls, in any order, add nothing twice.
void RegisterTypes(kecs::world& world);

}  // namespace kemlin::tune
