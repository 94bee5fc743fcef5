#pragma once

// Turns files into C++ sources that hold their bytes as aligned arrays, so built-in
// data (binary schemas, default buffers, manifests) is linked into the program.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::embed {

struct Entry {
  std::string symbol;              // function name, a C++ identifier
  std::string path;                // where the bytes came from, for the comment
  std::vector<unsigned char> bytes;
};

// True when `text` is a C++ identifier (not a keyword check: callers pick plain names).
bool IsIdentifier(std::string_view text);
// True for "a", "a::b", ... made of identifiers.
bool IsNamespace(std::string_view text);

// The header declaring `std::span<const std::byte> <ns>::<symbol>()` for every entry.
std::string RenderHeader(std::string_view ns, const std::vector<Entry>& entries);
// The source defining them; `include` is the header's path as the source includes it.
std::string RenderSource(std::string_view ns, std::string_view include,
                         const std::vector<Entry>& entries);

}  // namespace kemlin::embed
