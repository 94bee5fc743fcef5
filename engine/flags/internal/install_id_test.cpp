// The install identifier file: kept across runs, replaced when its line is not one the
// program writes, never written without a path.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "engine/flags/api/install_id.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::flags {
namespace {

TEST(InstallId, AFreshFolderGetsAVersion4IdKeptOnTheNextRun) {
  testkit::TempFolder folder;
  const std::string path = folder.File("install-id");
  const std::string id = ReadOrCreateInstallId(path);
  EXPECT_TRUE(IsInstallId(id)) << id;
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_EQ(testkit::ReadFileBytes(path), id + "\n");
  EXPECT_EQ(ReadOrCreateInstallId(path), id);
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
#ifdef KEMLIN_PYTHON3
  const std::string check = std::string(KEMLIN_PYTHON3) +
                            " -c 'import sys, uuid; u = uuid.UUID(sys.argv[1]); "
                            "sys.exit(0 if u.version == 4 and u.variant == uuid.RFC_4122 and str(u) == sys.argv[1] else 1)' " +
                            id;
  EXPECT_EQ(std::system(check.c_str()), 0);
#endif
}

TEST(InstallId, OtherLinesAreReplaced) {
  testkit::TempFolder folder;
  const std::string path = folder.File("install-id");
  const std::string good = "0f1e2d3c-4b5a-4698-8776-655443322110";
  struct Case {
    const char* what;
    std::string content;
    bool kept;
  };
  const Case cases[] = {
      {"36 without a line feed", good, true},
      {"36 and more lines", good + "\nsomething else\n", true},
      {"35 characters", good.substr(0, 35) + "\n", false},
      {"37 characters", good + "0\n", false},
      {"36 other characters", std::string(36, 'x') + "\n", false},
      {"upper case", "0F1E2D3C-4B5A-4698-8776-655443322110\n", false},
      {"dashes misplaced", "0f1e2d3c4-b5a-4698-8776-655443322110\n", false},
      {"empty", "", false},
      {"a long binary line", std::string(5000, '\0'), false},
  };
  for (const Case& c : cases) {
    folder.Write("install-id", c.content);
    const std::string id = ReadOrCreateInstallId(path);
    EXPECT_TRUE(IsInstallId(id)) << c.what;
    if (c.kept) {
      EXPECT_EQ(id, good) << c.what;
      EXPECT_EQ(testkit::ReadFileBytes(path), c.content) << c.what << ": left as it was";
    } else {
      EXPECT_NE(id, good) << c.what;
      EXPECT_EQ(testkit::ReadFileBytes(path), id + "\n") << c.what << ": rewritten";
    }
  }
}

TEST(InstallId, AnEmptyPathGivesANewIdEachTime) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    const std::string id = ReadOrCreateInstallId("");
    EXPECT_TRUE(IsInstallId(id));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_FALSE(std::filesystem::exists(".tmp-" + std::to_string(::getpid())));
}

TEST(InstallId, AnUnwritableFolderStillGivesAnId) {
  const std::string id = ReadOrCreateInstallId("/nonexistent-folder-of-kemlin/install-id");
  EXPECT_TRUE(IsInstallId(id));
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-folder-of-kemlin"));
}

}  // namespace
}  // namespace kemlin::flags
