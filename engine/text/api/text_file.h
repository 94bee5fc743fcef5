#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

namespace kemlin::text {

// The whole file (UTF-8 path), byte for byte, or nothing when it cannot be opened or read
// or holds more than `limit` bytes. An empty file gives an empty text.
std::optional<std::string> ReadTextFile(const std::string& path,
                                        std::size_t limit = std::numeric_limits<std::size_t>::max());

// Writes the text to the sibling "<path>.tmp" and moves it over the target, so a crash
// midway leaves the old file whole. Empty on success, else "cannot write <path>" or
// "cannot replace <path>: <reason>"; on failure no temporary file is left behind.
std::string WriteTextFileReplacing(const std::string& path, const std::string& text);

}  // namespace kemlin::text
