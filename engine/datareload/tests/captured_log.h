#pragma once

// The log of a test, captured from standard error.

#include <gtest/gtest.h>

#include <string>

#include "engine/log/api/log.h"

namespace kemlin::datareload::test {

// What was logged since ::testing::internal::CaptureStderr. The log is written by a
// backend thread, so it is flushed first; reading standard error alone may miss lines.
inline std::string CapturedLog() {
  log::FlushLog();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace kemlin::datareload::test
