#pragma once

// Compiles a data file's JSON text against its schema text at run time, giving the
// same buffer the build makes from them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::datareload {

// schema_directory is the directory of the schema file; second_include (the checkout
// root) may be empty. Empty bytes on failure, with error set to the parser's message.
std::vector<std::uint8_t> CompileData(const std::string& schema_text, const std::string& schema_directory,
                                      const std::string& json_text, std::string& error,
                                      const std::string& second_include);

}  // namespace kemlin::datareload
