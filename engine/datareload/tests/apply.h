#pragma once

// Drives a data file's registered apply callback from tests, the way the reloader does.

#include "engine/datareload/api/data_file.h"
#include "libs/kecs/api/kecs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kemlin::datareload::test {

// Hands `bytes` to the apply callback registered for `json_path`, in `world`; returns its
// refusal ("" when applied). A path nothing registered fails the test.
inline std::string ApplyDataFile(kecs::world& world, std::string_view json_path, std::span<const std::uint8_t> bytes) {
  const DataFileRegistration* entry = FindDataFile(json_path);
  if (entry == nullptr) {
    ADD_FAILURE() << json_path << " is not registered";
    return "not registered";
  }
  return entry->apply(world, std::as_bytes(bytes));
}

// The same in a scratch world, for files whose data is the process's.
inline std::string ApplyDataFile(std::string_view json_path, std::span<const std::uint8_t> bytes) {
  kecs::world world;
  return ApplyDataFile(world, json_path, bytes);
}

// Applies the file's built-in bytes again: a module's data is the process's, so tests
// that change it put it back.
inline void RestoreBuiltInDataFile(std::string_view json_path) {
  const DataFileRegistration* entry = FindDataFile(json_path);
  ASSERT_NE(entry, nullptr) << json_path << " is not registered";
  ASSERT_EQ(ApplyDataFile(json_path, {reinterpret_cast<const std::uint8_t*>(entry->data), entry->data_size}), "");
}

}  // namespace kemlin::datareload::test
