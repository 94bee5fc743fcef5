#pragma once
// A fresh temporary folder per test (libs/testkit), removed afterwards, with the string
// paths and read-backs the update tests use.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "libs/testkit/api/testkit.h"

namespace kemlin::update::testing {

class TestFolder {
 public:
  const std::string& path() const { return path_; }
  std::string at(const std::string& relative) const { return path_ + "/" + relative; }

  void write(const std::string& relative, const std::string& text) const { folder_.Write(relative, text); }
  std::string read(const std::string& relative) const {
    std::ifstream in(at(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(at(relative)); }

 private:
  testkit::TempFolder folder_{"kemlin-update-"};
  std::string path_ = folder_.path().string();
};

}  // namespace kemlin::update::testing
