#include "tools/layers/layers.h"

#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kemlin::layers {
namespace {

using testkit::TempFolder;

std::vector<std::string> Texts(const std::vector<Violation>& violations) {
  std::vector<std::string> texts;
  for (const Violation& violation : violations) texts.push_back(violation.Text());
  return texts;
}

// A small tree with one module per layer and a sub-area that builds on its own.
class LayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("engine/a/CMakeLists.txt", "");
    tree_.Write("engine/a/api/a.h", "#pragma once\n");
    tree_.Write("engine/a/internal/detail.h", "#pragma once\n");
    tree_.Write("engine/a/internal/a.cpp", "#include \"engine/a/api/a.h\"\n#include \"engine/a/internal/detail.h\"\n");
    tree_.Write("engine/a/internal/a_test.cpp", "#include \"engine/a/internal/detail.h\"\n#include <vector>\n");
    tree_.Write("engine/b/CMakeLists.txt", "");
    tree_.Write("engine/b/api/b.h", "#pragma once\n#include \"engine/a/api/a.h\"\n");
    tree_.Write("game/app/CMakeLists.txt", "");
    tree_.Write("game/app/api/options.h", "#pragma once\n");
    tree_.Write("game/app/internal/host.h", "#pragma once\n");
    tree_.Write("game/app/internal/host.cpp", "#include \"game/app/internal/host.h\"\n#include \"engine/a/api/a.h\"\n");
    tree_.Write("game/app/startup/CMakeLists.txt", "");
    tree_.Write("game/app/startup/internal/resolve.cpp", "#include \"game/app/api/options.h\"\n");
    tree_.Write("libs/k/api/k.h", "#pragma once\n#include <cstdint>\n");
    tree_.Write("bench/a/a_bench.cpp", "#include \"engine/a/internal/detail.h\"\n");
    tree_.Write("engine/a/internal/testdata/sample.cpp", "#include \"game/app/internal/host.h\"\n");
  }

  TempFolder tree_{"kemlin-layers-"};
};

TEST_F(LayersTest, AKeptTreeHasNoViolations) {
  EXPECT_EQ(Texts(ScanTree(tree_.path())), std::vector<std::string>{});
}

TEST_F(LayersTest, WrongIncludesAreNamedByFileAndLine) {
  struct Case {
    std::string file;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"engine/b/internal/b.cpp", "#include <string>\n\n  #  include \"engine/a/internal/detail.h\"\n",
       "engine/b/internal/b.cpp:3: includes engine/a/internal/detail.h (the internals of engine/a are not engine/b's)"},
      {"engine/b/internal/b_test.cpp", "#include \"engine/a/internal/detail.h\"\n",
       "engine/b/internal/b_test.cpp:1: includes engine/a/internal/detail.h (the internals of engine/a are not "
       "engine/b's)"},
      {"engine/b/plugin/b_module.cpp", "#include \"engine/b/api/b.h\"\n#include \"game/app/api/options.h\"\n",
       "engine/b/plugin/b_module.cpp:2: includes game/app/api/options.h (engine/ must not include game/)"},
      {"libs/k/internal/k.cpp", "#include \"engine/a/api/a.h\"\n",
       "libs/k/internal/k.cpp:1: includes engine/a/api/a.h (libs/ must not include engine/)"},
      {"libs/k/api/k2.h", "#include <game/app/api/options.h>\n",
       "libs/k/api/k2.h:1: includes game/app/api/options.h (libs/ must not include game/)"},
      {"game/app/startup/internal/resolve.h", "#pragma once\n#include \"game/app/internal/host.h\"\n",
       "game/app/startup/internal/resolve.h:2: includes game/app/internal/host.h (the internals of game/app are not "
       "game/app/startup's)"},
      {"bench/b/b_bench.cpp", "#include \"engine/a/internal/detail.h\"\n",
       "bench/b/b_bench.cpp:1: includes engine/a/internal/detail.h (the internals of engine/a are not engine/b's)"},
  };
  for (const Case& c : cases) {
    TempFolder tree{"kemlin-layers-case-"};
    for (const char* file :
         {"engine/a/api/a.h", "engine/a/internal/detail.h", "engine/b/api/b.h", "game/app/api/options.h",
          "game/app/internal/host.h", "game/app/startup/CMakeLists.txt", "libs/k/api/k.h"}) {
      tree.Write(file, "#pragma once\n");
    }
    tree.Write(c.file, c.text);
    EXPECT_EQ(Texts(ScanTree(tree.path())), std::vector<std::string>{c.expected}) << c.file;
  }
}

TEST_F(LayersTest, AreasFollowTheLayoutAndSubAreasThatBuildOnTheirOwn) {
  struct Case {
    std::string path;
    std::string area;
  };
  const Case cases[] = {
      {"engine/a/api/a.h", "engine/a"},
      {"engine/a/internal/deep/x.cpp", "engine/a"},
      {"game/app/internal/host.cpp", "game/app"},
      {"game/app/api/options.h", "game/app"},
      {"game/app/startup/internal/resolve.cpp", "game/app/startup"},
      {"game/app/placeholders/p.cpp", "game/app"},  // no CMakeLists.txt of its own
      {"libs/k/api/k.h", "libs/k"},
      {"bench/a/a_bench.cpp", "engine/a"},
      {"bench/app/boot_bench.cpp", "game/app"},
      {"bench/unknown/x.cpp", "bench/unknown"},
      {"README.md", ""},
      {"shaders/x/y.h", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AreaOf(tree_.path(), c.path), c.area) << c.path;
}

TEST(Cycles, AreasThatDependOnEachOtherAreNamedWithTheIncludesThatDoIt) {
  TempFolder tree{"kemlin-layers-cycles-"};
  tree.Write("engine/a/api/a.h", "#pragma once\n");
  tree.Write("engine/b/api/b.h", "#pragma once\n");
  tree.Write("engine/c/api/c.h", "#pragma once\n#include \"engine/a/api/a.h\"\n");
  // a and b lean on each other; c leans on a only.
  tree.Write("engine/a/internal/a.cpp", "#include \"engine/a/api/a.h\"\n#include \"engine/b/api/b.h\"\n");
  tree.Write("engine/b/internal/b.cpp", "\n#include \"engine/a/api/a.h\"\n");
  // Tests and benchmarks may reach across without making a cycle.
  tree.Write("engine/a/internal/a_test.cpp", "#include \"engine/c/api/c.h\"\n");
  tree.Write("engine/a/tests/helper.h", "#include \"engine/c/api/c.h\"\n");
  tree.Write("engine/a/fuzz/a_fuzz.cpp", "#include \"engine/c/api/c.h\"\n");
  tree.Write("bench/c/c_bench.cpp", "#include \"engine/c/api/c.h\"\n#include \"engine/b/api/b.h\"\n");

  const std::vector<Cycle> cycles = FindCycles(tree.path());
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].areas, (std::vector<std::string>{"engine/a", "engine/b"}));
  EXPECT_EQ(cycles[0].dependencies,
            (std::vector<std::string>{"engine/a -> engine/b (engine/a/internal/a.cpp:2)",
                                      "engine/b -> engine/a (engine/b/internal/b.cpp:2)"}));

  // Break it: b no longer includes a.
  tree.Write("engine/b/internal/b.cpp", "#include \"engine/b/api/b.h\"\n");
  EXPECT_TRUE(FindCycles(tree.path()).empty());

  // A longer circle through three areas is one group.
  tree.Write("engine/b/internal/b.cpp", "#include \"engine/c/api/c.h\"\n");
  const std::vector<Cycle> longer = FindCycles(tree.path());
  ASSERT_EQ(longer.size(), 1u);
  EXPECT_EQ(longer[0].areas, (std::vector<std::string>{"engine/a", "engine/b", "engine/c"}));
  EXPECT_EQ(longer[0].dependencies.size(), 3u);
}

}  // namespace
}  // namespace kemlin::layers
