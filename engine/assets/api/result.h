#pragma once

#include <string>
#include <utility>

namespace kemlin::assets {

// What a reader hands back: the value, or an error text and a default value. A refused
// file yields nothing of its contents.
template <typename T>
struct ReadResult {
  T value{};
  std::string error;  // empty on success

  bool ok() const { return error.empty(); }

  static ReadResult Fail(std::string text) {
    ReadResult result;
    result.error = std::move(text);
    return result;
  }
};

}  // namespace kemlin::assets
