#include "engine/datareload/internal/compile.h"

#include <flatbuffers/idl.h>

namespace kemlin::datareload {

std::vector<std::uint8_t> CompileData(const std::string& schema_text, const std::string& schema_directory,
                                      const std::string& json_text, std::string& error,
                                      const std::string& second_include) {
  flatbuffers::Parser parser;
  const char* include_paths[3] = {schema_directory.c_str(), nullptr, nullptr};
  if (!second_include.empty()) include_paths[1] = second_include.c_str();
  // No source file name: includes resolve against the schema's directory, then the root.
  if (!parser.Parse(schema_text.c_str(), include_paths, nullptr)) {
    error = parser.error_;
    return {};
  }
  if (!parser.Parse(json_text.c_str(), include_paths, nullptr)) {
    error = parser.error_;
    return {};
  }
  if (parser.builder_.GetSize() == 0) {
    // A text with no root value parses but builds nothing; callers must not see success.
    error = "the text holds no data";
    return {};
  }
  const std::uint8_t* data = parser.builder_.GetBufferPointer();
  return std::vector<std::uint8_t>(data, data + parser.builder_.GetSize());
}

}  // namespace kemlin::datareload
