#pragma once

// Helpers shared by the tests that run the reloader against a checkout on disk: a
// temporary checkout holding copies of the test data, frames run until a condition holds,
// and the log captured from standard error (captured_log.h).

#include "engine/datareload/tests/captured_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

namespace kemlin::datareload::test {

inline constexpr const char* kTestDataDir = "engine/datareload/tests/testdata";

// A fresh directory named after the process and the running test, holding copies of the
// named test data files at their place in the source tree.
inline std::filesystem::path MakeCheckout(const std::string& prefix, std::initializer_list<const char*> names) {
  namespace fs = std::filesystem;
  const fs::path source = std::getenv("KEMLIN_SOURCE_DIR");
  const fs::path checkout = fs::temp_directory_path() /
                            (prefix + std::to_string(::getpid()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(checkout);
  fs::create_directories(checkout / kTestDataDir);
  for (const char* name : names) fs::copy_file(source / kTestDataDir / name, checkout / kTestDataDir / name);
  return checkout;
}

// Runs frames until `done` holds; generous, as the machine may be loaded.
inline bool RunFramesUntil(const std::function<void()>& frame, const std::function<bool()>& done,
                           std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    frame();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

inline void RunFramesFor(const std::function<void()>& frame, std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kemlin::datareload::test
