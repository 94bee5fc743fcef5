#pragma once

// Helpers shared by the tests that run the reloader against a checkout on disk: a
// temporary checkout holding copies of the test data, frames run until a condition holds,
// and the log captured from standard error (captured_log.h).

#include "engine/datareload/tests/captured_log.h"
#include "libs/testkit/api/testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

namespace kemlin::datareload::test {

inline constexpr const char* kTestDataDir = "engine/datareload/tests/testdata";

// Copies the named test data files into `checkout` at their place in the source tree;
// returns the checkout's path.
inline std::filesystem::path CopyTestData(const testkit::TempFolder& checkout,
                                          std::initializer_list<const char*> names) {
  namespace fs = std::filesystem;
  const fs::path source = std::getenv("KEMLIN_SOURCE_DIR");
  fs::create_directories(checkout.path() / kTestDataDir);
  for (const char* name : names) fs::copy_file(source / kTestDataDir / name, checkout.path() / kTestDataDir / name);
  return checkout.path();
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
