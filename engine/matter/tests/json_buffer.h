#pragma once

// Test data: a buffer built from JSON text against a schema of the source tree, as the
// reload service builds an edited file.

#include <flatbuffers/idl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kemlin::matter::test {

inline std::string ReadSourceFile(const std::string& path) {
  const char* root = std::getenv("KEMLIN_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The buffer of `json` against the schema at `schema_path`; empty, with a test failure,
// when it does not parse.
inline std::vector<std::uint8_t> JsonBuffer(const std::string& schema_path, const std::string& json) {
  ::flatbuffers::Parser parser;
  if (!parser.Parse(ReadSourceFile(schema_path).c_str()) || !parser.Parse(json.c_str())) {
    ADD_FAILURE() << parser.error_;
    return {};
  }
  return {parser.builder_.GetBufferPointer(), parser.builder_.GetBufferPointer() + parser.builder_.GetSize()};
}

}  // namespace kemlin::matter::test
