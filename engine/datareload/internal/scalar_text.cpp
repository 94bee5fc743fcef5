#include "engine/datareload/internal/scalar_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kemlin::datareload {
namespace {

using text::FormatScalar;
using text::LoadScalar;
using text::ScalarKind;

template <typename T>
void Store(void* destination, T value) {
  std::memcpy(destination, &value, sizeof(T));
}

template <typename T>
bool ParseInteger(std::string_view text, void* destination) {
  if (const std::optional<T> value = text::ReadWholeNumber<T>(text)) {
    Store(destination, *value);
    return true;
  }
  const std::optional<double> number = text::ReadFiniteDouble(text);
  if (!number || std::trunc(*number) != *number) return false;
  const double d = *number;
  // Bounds as doubles: 2^63 and 2^64 are exact, so the upper tests are strict.
  if constexpr (std::is_same_v<T, std::int64_t>) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (!(d >= 0.0 && d < 18446744073709551616.0)) return false;
  } else {
    if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
        d > static_cast<double>(std::numeric_limits<T>::max()))
      return false;
  }
  Store(destination, static_cast<T>(d));
  return true;
}

bool ParseFloat(std::string_view text, void* destination) {
  const std::optional<float> value = text::ReadFiniteFloat(text);
  if (value) Store(destination, *value);
  return value.has_value();
}

bool ParseDouble(std::string_view text, void* destination) {
  const std::optional<double> value = text::ReadFiniteDouble(text);
  if (value) Store(destination, *value);
  return value.has_value();
}

template <typename T, typename Bits>
std::string FormatNonFinite(T value) {
  const Bits bits = std::bit_cast<Bits>(value);
  constexpr int kBits = sizeof(Bits) * 8;
  const bool negative = (bits >> (kBits - 1)) != 0;
  std::string out = negative ? "-" : "";
  if (std::isinf(value)) return out + "inf";
  constexpr int kMantissaBits = std::numeric_limits<T>::digits - 1;
  const Bits mantissa = bits & ((Bits{1} << kMantissaBits) - 1);
  const Bits quiet_bit = Bits{1} << (kMantissaBits - 1);
  if ((mantissa & quiet_bit) == 0) return out + "nan(snan)";
  if (negative && mantissa == quiet_bit) return out + "nan(ind)";
  return out + "nan";
}

std::optional<ScalarKind> KindOf(flatbuffers::BaseType type) {
  switch (type) {
    case flatbuffers::BASE_TYPE_BOOL: return ScalarKind::Bool;
    case flatbuffers::BASE_TYPE_CHAR: return ScalarKind::I8;
    case flatbuffers::BASE_TYPE_UCHAR: return ScalarKind::U8;
    case flatbuffers::BASE_TYPE_SHORT: return ScalarKind::I16;
    case flatbuffers::BASE_TYPE_USHORT: return ScalarKind::U16;
    case flatbuffers::BASE_TYPE_INT: return ScalarKind::I32;
    case flatbuffers::BASE_TYPE_UINT: return ScalarKind::U32;
    case flatbuffers::BASE_TYPE_LONG: return ScalarKind::I64;
    case flatbuffers::BASE_TYPE_ULONG: return ScalarKind::U64;
    case flatbuffers::BASE_TYPE_FLOAT: return ScalarKind::F32;
    case flatbuffers::BASE_TYPE_DOUBLE: return ScalarKind::F64;
    default: return std::nullopt;
  }
}

}  // namespace

std::size_t ScalarSize(flatbuffers::BaseType type) {
  switch (type) {
    case flatbuffers::BASE_TYPE_BOOL:
    case flatbuffers::BASE_TYPE_CHAR:
    case flatbuffers::BASE_TYPE_UCHAR: return 1;
    case flatbuffers::BASE_TYPE_SHORT:
    case flatbuffers::BASE_TYPE_USHORT: return 2;
    case flatbuffers::BASE_TYPE_INT:
    case flatbuffers::BASE_TYPE_UINT:
    case flatbuffers::BASE_TYPE_FLOAT: return 4;
    case flatbuffers::BASE_TYPE_LONG:
    case flatbuffers::BASE_TYPE_ULONG:
    case flatbuffers::BASE_TYPE_DOUBLE: return 8;
    default: return 0;
  }
}

bool ParseScalarText(flatbuffers::BaseType type, std::string_view text, void* destination) {
  switch (type) {
    case flatbuffers::BASE_TYPE_BOOL: {
      const std::optional<bool> flag = text::ReadBoolText(text);
      if (!flag) return false;
      Store<std::uint8_t>(destination, *flag ? 1 : 0);
      return true;
    }
    case flatbuffers::BASE_TYPE_CHAR: return ParseInteger<std::int8_t>(text, destination);
    case flatbuffers::BASE_TYPE_UCHAR: return ParseInteger<std::uint8_t>(text, destination);
    case flatbuffers::BASE_TYPE_SHORT: return ParseInteger<std::int16_t>(text, destination);
    case flatbuffers::BASE_TYPE_USHORT: return ParseInteger<std::uint16_t>(text, destination);
    case flatbuffers::BASE_TYPE_INT: return ParseInteger<std::int32_t>(text, destination);
    case flatbuffers::BASE_TYPE_UINT: return ParseInteger<std::uint32_t>(text, destination);
    case flatbuffers::BASE_TYPE_LONG: return ParseInteger<std::int64_t>(text, destination);
    case flatbuffers::BASE_TYPE_ULONG: return ParseInteger<std::uint64_t>(text, destination);
    case flatbuffers::BASE_TYPE_FLOAT: return ParseFloat(text, destination);
    case flatbuffers::BASE_TYPE_DOUBLE: return ParseDouble(text, destination);
    default: return false;
  }
}

std::string FormatScalarText(flatbuffers::BaseType type, const void* value) {
  const std::optional<ScalarKind> kind = KindOf(type);
  if (!kind) return {};
  // Data file texts name the kind of a NaN (signalling, indefinite), which to_chars does not.
  if (*kind == ScalarKind::F32) {
    const float number = LoadScalar<float>(value);
    if (!std::isfinite(number)) return FormatNonFinite<float, std::uint32_t>(number);
  } else if (*kind == ScalarKind::F64) {
    const double number = LoadScalar<double>(value);
    if (!std::isfinite(number)) return FormatNonFinite<double, std::uint64_t>(number);
  }
  return FormatScalar(*kind, value);
}

std::optional<double> ScalarToDouble(flatbuffers::BaseType type, const void* value) {
  if (type == flatbuffers::BASE_TYPE_BOOL) return std::nullopt;
  const std::string text = FormatScalarText(type, value);
  if (text.empty()) return std::nullopt;
  return text::ReadFiniteDouble(text);
}

std::string ScalarTypeName(flatbuffers::BaseType type) {
  switch (type) {
    case flatbuffers::BASE_TYPE_BOOL: return "bool";
    case flatbuffers::BASE_TYPE_CHAR: return "byte";
    case flatbuffers::BASE_TYPE_UCHAR: return "ubyte";
    case flatbuffers::BASE_TYPE_SHORT: return "short";
    case flatbuffers::BASE_TYPE_USHORT: return "ushort";
    case flatbuffers::BASE_TYPE_INT: return "int";
    case flatbuffers::BASE_TYPE_UINT: return "uint";
    case flatbuffers::BASE_TYPE_LONG: return "long";
    case flatbuffers::BASE_TYPE_ULONG: return "ulong";
    case flatbuffers::BASE_TYPE_FLOAT: return "float";
    case flatbuffers::BASE_TYPE_DOUBLE: return "double";
    case flatbuffers::BASE_TYPE_STRING: return "string";
    default: return {};
  }
}

}  // namespace kemlin::datareload
