// The project's own tree keeps its layers: every wrong include is listed by file and line,
// and every circle of areas by the includes that make it.

#include "tools/layers/layers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kemlin::layers {
namespace {

TEST(ProjectTree, KeepsItsLayers) {
  const char* root = std::getenv("KEMLIN_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(std::filesystem::is_directory(std::string(root) + "/engine")) << root;
  std::string report;
  for (const Violation& violation : ScanTree(root)) report += violation.Text() + "\n";
  EXPECT_EQ(report, "") << "wrong includes:\n" << report;
}

TEST(ProjectTree, HasNoCyclesBetweenAreas) {
  const char* root = std::getenv("KEMLIN_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::string report;
  for (const Cycle& cycle : FindCycles(root)) {
    for (const std::string& dependency : cycle.dependencies) report += dependency + "\n";
  }
  EXPECT_EQ(report, "") << "areas that depend on each other:\n" << report;
}

}  // namespace
}  // namespace kemlin::layers
