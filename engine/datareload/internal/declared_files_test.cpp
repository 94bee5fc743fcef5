#include "engine/datareload/api/data_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kemlin::datareload {
namespace {

// Every data file the build declares, written by the build once all areas are read.
const char* const kDeclared[] = {
#include "engine/datareload/declared_data_files.inc"
    nullptr,
};

template <typename Registry>
void Collect(const Registry& registry, std::multiset<std::string>& out) {
  for (std::size_t i = 0; i < registry.count; ++i) out.insert(registry.entries[i].json_path);
}

TEST(DeclaredDataFiles, EveryDeclaredFileIsRegisteredOnce) {
  std::multiset<std::string> registered;
  Collect(GetDataFileRegistry(), registered);
  Collect(GetQualityFileRegistry(), registered);
  std::size_t declared = 0;
  for (const char* const* file = kDeclared; *file != nullptr; ++file) {
    ++declared;
    EXPECT_EQ(registered.count(*file), 1u) << *file;
  }
  // This directory declares test files of its own, so the list is never empty.
  EXPECT_GE(declared, 2u);
  EXPECT_EQ(registered.size(), declared);
}

}  // namespace
}  // namespace kemlin::datareload
