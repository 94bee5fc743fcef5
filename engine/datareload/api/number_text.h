#pragma once

// Scalar values as text, shared by data files and tunables so that a number typed into
// either is read by one rule.

#include <cstring>
#include <optional>
#include <string_view>

namespace kemlin::datareload {

// The whole text as a finite double in general decimal form: no blanks, no "+", no
// hexadecimal, no inf or nan, nothing beyond the range of a double.
std::optional<double> ReadFiniteDouble(std::string_view text);

// The T stored at `value`, read byte by byte: members of data tables and components need
// not be aligned for T.
template <typename T>
T LoadScalar(const void* value) {
  T out;
  std::memcpy(&out, value, sizeof(T));
  return out;
}

}  // namespace kemlin::datareload
