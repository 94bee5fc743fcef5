// The project's own tree keeps its layers: every wrong include is listed by file and line.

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

}  // namespace
}  // namespace kemlin::layers
