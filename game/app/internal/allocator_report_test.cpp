#include "game/app/internal/allocator_report.h"

#include <gtest/gtest.h>
#include <mimalloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/crash/api/exception.h"
#include "engine/log/api/log.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::app {
namespace {

namespace fs = std::filesystem;

TEST(AllocatorReport, HeapGuardTagAndVersionParts) {
  const struct {
    std::int64_t rate;
    const char* tag;
  } tags[] = {{1048576, "1024k"}, {0, "off"}, {4096, "4k"}, {1023, "0k"}};
  for (const auto& test : tags) EXPECT_EQ(HeapGuardTag(test.rate), test.tag) << test.rate;
  // This mimalloc cannot guard: the tag of the set-up rate reads "off".
  EXPECT_EQ(HeapGuardTag(SetUpHeapGuard()), "off");

  const AllocatorVersion debian = SplitAllocatorVersion(209);
  EXPECT_EQ(debian.major, 2);
  EXPECT_EQ(debian.minor, 0);
  EXPECT_EQ(debian.patch, 9);
  const AllocatorVersion newer = SplitAllocatorVersion(353);
  EXPECT_EQ(newer.major, 3);
  EXPECT_EQ(newer.minor, 5);
  EXPECT_EQ(newer.patch, 3);
}

int g_static_value = 1;

// AddressSanitizer serves malloc itself and its shadow memory takes the address range
// mimalloc places its segments in; mimalloc then maps them where its segment map does not
// reach, so even mi_malloc blocks are not found there. Heap blocks are checked only in
// builds without it; memory that is no heap is checked in every build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMimallocOwnsItsRange = false;
#else
constexpr bool kMimallocOwnsItsRange = true;
#endif

TEST(AllocatorReport, OnlyAllocatorMemoryIsHeap) {
  auto* block = static_cast<unsigned char*>(mi_malloc(256));
  auto* malloc_block = static_cast<unsigned char*>(std::malloc(64));
  ASSERT_NE(block, nullptr);
  ASSERT_NE(malloc_block, nullptr);
  const long page = ::sysconf(_SC_PAGESIZE);
  void* mapped = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  int on_stack = 0;
  const struct {
    const char* what;
    const void* address;
    bool heap;
  } cases[] = {
      {"first byte of a mimalloc block", block, true},
      {"last byte of a mimalloc block", block + 255, true},
      {"a malloc block (mimalloc serves malloc)", malloc_block, true},
      {"the stack", &on_stack, false},
      {"the program image", &g_static_value, false},
      {"a page mapped by hand", mapped, false},
      {"address 0", nullptr, false},
  };
  for (const auto& c : cases) {
    if (c.heap && !kMimallocOwnsItsRange) continue;
    const char* verdict = ClassifyHeapAddress(reinterpret_cast<std::uint64_t>(c.address));
    if (c.heap) {
      EXPECT_STREQ(verdict, "heap") << c.what;
    } else {
      EXPECT_EQ(verdict, nullptr) << c.what;
    }
  }
  ::munmap(mapped, static_cast<std::size_t>(page));
  std::free(malloc_block);
  mi_free(block);
}

class ProcessLog : public ::testing::Test {
 protected:
  std::string Log() const {
    std::ifstream file(folder_ / "kemlin.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  testkit::TempFolder temp_{"kemlin-allocator-test-"};
  const fs::path folder_ = temp_.path();
};

std::int32_t g_previous_calls = 0;
std::int32_t PreviousFilter(const crash::ExceptionInfo*) {
  ++g_previous_calls;
  return crash::kExecuteHandler;
}

// Each test case runs in a process of its own, so each installs its own filter chain.
TEST_F(ProcessLog, FilterReportsAndPassesTheVerdictOfThePreviousFilterOn) {
  crash::SetUnhandledExceptionFilter(&PreviousFilter);
  crash::SetProcessExceptionFilter(&ReportUnhandledException);
  log::StartProcessLogAt((folder_ / "kemlin.log").string());
  KEMLIN_LOG_INFO("test: before the fault");
  crash::ExceptionInfo info;
  info.code = crash::kAccessViolation;
  info.parameter_count = 2;
  info.parameters[0] = 0;
  info.parameters[1] = 0;
  EXPECT_EQ(ReportUnhandledException(&info), crash::kExecuteHandler);
  EXPECT_EQ(g_previous_calls, 1);
  const std::string log = Log();
  EXPECT_NE(log.find("test: before the fault\n"), std::string::npos) << log;
  EXPECT_NE(log.find("CRASH: exception 0xc0000005 at\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  reading address 0x0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("stack:\n"), std::string::npos) << log;
}

TEST_F(ProcessLog, FilterWithoutAPreviousOneContinuesTheSearch) {
  crash::SetProcessExceptionFilter(&ReportUnhandledException);
  log::StartProcessLogAt((folder_ / "kemlin.log").string());
  crash::ExceptionInfo info;
  info.code = crash::kIllegalInstruction;
  EXPECT_EQ(ReportUnhandledException(&info), crash::kContinueSearch);
  const std::string log = Log();
  EXPECT_NE(log.find("CRASH: exception 0xc000001d at\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("address 0x"), std::string::npos) << log;
}

TEST_F(ProcessLog, AllocatorLineNamesTheAllocator) {
  log::StartProcessLogAt((folder_ / "kemlin.log").string());
  LogAllocator();
  log::FlushLog();
  const std::string log = Log();
  const bool serving = log.find(", guard page every 0 KiB\n") != std::string::npos;
  const bool bypassed = log.find(" is linked but malloc does not use it\n") != std::string::npos;
  const int v = mi_version();
  const std::string named = "allocator: mimalloc " + std::to_string(v / 100) + "." + std::to_string(v / 10 % 10) + "." +
                            std::to_string(v % 10);
  EXPECT_NE(log.find(named), std::string::npos) << log;
  // This test links mimalloc, which serves malloc unless AddressSanitizer took it over.
  EXPECT_EQ(serving, kMimallocOwnsItsRange) << log;
  EXPECT_EQ(bypassed, !kMimallocOwnsItsRange) << log;
}

}  // namespace
}  // namespace kemlin::app
