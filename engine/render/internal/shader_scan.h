#pragma once

// Which members of a named constant block a SPIR-V module reads, without a reflection
// library: structs whose debug name begins with `struct_name` are followed through every
// load and access chain, one struct level deep. The renderer keeps a mask per pipeline of
// the "FrameLighting" members its shaders read.

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

namespace kemlin::render {

// Calls `member` once per read member of each matching struct (at most four structs), in
// the order the module's OpMemberName instructions name them. Malformed modules report
// nothing.
void ScanStructMemberReads(std::span<const std::byte> spirv, std::string_view struct_name,
                           const std::function<void(std::string_view)>& member);

}  // namespace kemlin::render
