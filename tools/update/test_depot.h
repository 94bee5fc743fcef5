#pragma once
// Tests only: a depot on a local server whose chunk indexes and chunks `casync make` writes.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/update/stage.h"
#include "tools/update/test_folder.h"
#include "tools/update/test_server.h"

namespace kemlin::update::testing {

// Bytes with runs, so the chunker cuts them into chunks of different sizes.
inline std::string sample(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data;
  while (data.size() < size) data.push_back(static_cast<char>(random() % 7 == 0 ? 'k' : random()));
  return data;
}

// Serves indexes under <prefix>/indexes and chunks under <prefix>/chunks.
class Depot {
 public:
  explicit Depot(std::string digest, std::string prefix = {})
      : digest_(std::move(digest)), prefix_(std::move(prefix)) {}

  // Adds a file's index and chunks; returns its target metadata.
  nlohmann::json add(const std::string& bytes, const std::string& group = {}, bool code = false) {
    folder_.write("blob", bytes);
    const std::string command = "casync make --digest=" + digest_ + " --store='" + folder_.at("store") + "' '" +
                                folder_.at("blob.caibx") + "' '" + folder_.at("blob") + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << "casync is needed (tools/setup/packages.txt)";
    const std::string index = folder_.read("blob.caibx");
    lastIndex_ = index;
    const std::string name = sha256(index);
    server_.set(prefix_ + "/indexes/" + name + ".caibx", {200, index, 0, {}});
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.at("store"))) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = std::filesystem::relative(entry.path(), folder_.at("store")).string();
      server_.set(prefix_ + "/chunks/" + relative, {200, folder_.read("store/" + relative), 0, {}});
    }
    nlohmann::json custom{{"caibx", name}};
    if (!group.empty()) custom["group"] = group;
    if (code) custom["code"] = true;
    return {{"length", bytes.size()}, {"hashes", {{"sha256", sha256(bytes)}}}, {"custom", custom}};
  }

  static std::string sha256(const std::string& bytes) {
    TestFolder scratch;
    scratch.write("f", bytes);
    return std::get<std::string>(fileSHA256(scratch.at("f")));
  }

  std::string url() const { return server_.url(); }
  const std::string& lastIndex() const { return lastIndex_; }
  TestServer& server() { return server_; }

 private:
  std::string digest_;
  std::string prefix_;
  std::string lastIndex_;
  TestFolder folder_;
  TestServer server_;
};

}  // namespace kemlin::update::testing
