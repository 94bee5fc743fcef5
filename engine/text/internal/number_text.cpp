#include "engine/text/api/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace kemlin::text {
namespace {

template <typename T>
std::optional<T> ReadFinite(std::string_view text) {
  if (text.empty() || text[0] == '+') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                            std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

template <typename T>
std::string Chars(T value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

}  // namespace

template <typename T>
std::optional<T> ReadWholeNumber(std::string_view text) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  bool negative = false;
  std::size_t i = 0;
  if (!text.empty() && text[0] == '-') {
    if constexpr (std::is_unsigned_v<T>) return std::nullopt;
    negative = true;
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulated toward the sign, so the most negative value is reached without overflow.
  using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
  Wide value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (negative) {
      if (value < (static_cast<Wide>(std::numeric_limits<T>::min()) + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      if (value > (static_cast<Wide>(std::numeric_limits<T>::max()) - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  return static_cast<T>(value);
}

template std::optional<std::int8_t> ReadWholeNumber<std::int8_t>(std::string_view);
template std::optional<std::uint8_t> ReadWholeNumber<std::uint8_t>(std::string_view);
template std::optional<std::int16_t> ReadWholeNumber<std::int16_t>(std::string_view);
template std::optional<std::uint16_t> ReadWholeNumber<std::uint16_t>(std::string_view);
template std::optional<std::int32_t> ReadWholeNumber<std::int32_t>(std::string_view);
template std::optional<std::uint32_t> ReadWholeNumber<std::uint32_t>(std::string_view);
template std::optional<std::int64_t> ReadWholeNumber<std::int64_t>(std::string_view);
template std::optional<std::uint64_t> ReadWholeNumber<std::uint64_t>(std::string_view);

std::optional<double> ReadFiniteDouble(std::string_view text) { return ReadFinite<double>(text); }
std::optional<float> ReadFiniteFloat(std::string_view text) { return ReadFinite<float>(text); }

std::optional<bool> ReadBoolText(std::string_view text) {
  if (text == "1" || text == "true") return true;
  if (text == "0" || text == "false") return false;
  return std::nullopt;
}

std::string FormatScalar(ScalarKind kind, const void* value) {
  switch (kind) {
    case ScalarKind::Bool: return LoadScalar<std::uint8_t>(value) != 0 ? "true" : "false";
    case ScalarKind::I8: return Chars(LoadScalar<std::int8_t>(value));
    case ScalarKind::U8: return Chars(LoadScalar<std::uint8_t>(value));
    case ScalarKind::I16: return Chars(LoadScalar<std::int16_t>(value));
    case ScalarKind::U16: return Chars(LoadScalar<std::uint16_t>(value));
    case ScalarKind::I32: return Chars(LoadScalar<std::int32_t>(value));
    case ScalarKind::U32: return Chars(LoadScalar<std::uint32_t>(value));
    case ScalarKind::I64: return Chars(LoadScalar<std::int64_t>(value));
    case ScalarKind::U64: return Chars(LoadScalar<std::uint64_t>(value));
    // Shortest round-trip text; plain or exponent form, whichever is shorter, plain on a tie.
    case ScalarKind::F32: return Chars(LoadScalar<float>(value));
    case ScalarKind::F64: return Chars(LoadScalar<double>(value));
  }
  return {};
}

}  // namespace kemlin::text
