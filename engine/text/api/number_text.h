#pragma once

// Numbers and their text, one rule for every reader of outside text: data files,
// tunables, the command line and the environment.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kemlin::text {

// The whole text as a T (any integer type but bool): decimal digits only, a leading "-"
// for signed types, nothing beyond T's range. No blanks, no "+", no other notation.
template <typename T>
std::optional<T> ReadWholeNumber(std::string_view text);

// The whole text as a finite double (float) in general decimal form: no blanks, no "+",
// no hexadecimal, no inf or nan, nothing beyond the range of the type.
std::optional<double> ReadFiniteDouble(std::string_view text);
std::optional<float> ReadFiniteFloat(std::string_view text);

// "1" or "true" as true, "0" or "false" as false; nothing for any other text.
std::optional<bool> ReadBoolText(std::string_view text);

// The scalars data file members and tunable members hold, whatever their schema or
// reflection calls them.
enum class ScalarKind : std::uint8_t { Bool, I8, U8, I16, U16, I32, U32, I64, U64, F32, F64 };

// The canonical text of the scalar at `value`: "true" or "false", a decimal integer, or
// the shortest text that reads back to the same float or double. Non-finite values are
// written as std::to_chars writes them ("inf", "-inf", "nan", "-nan").
std::string FormatScalar(ScalarKind kind, const void* value);

// The T stored at `value`, read byte by byte: members of data tables and components need
// not be aligned for T.
template <typename T>
T LoadScalar(const void* value) {
  T out;
  std::memcpy(&out, value, sizeof(T));
  return out;
}

}  // namespace kemlin::text
