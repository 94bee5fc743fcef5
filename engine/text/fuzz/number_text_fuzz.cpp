// Fuzzes the number and truth-value readers every reader of outside text shares: what
// they accept, written back in its canonical text, reads back to the same value.

#include "engine/text/api/number_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace kemlin::text;

void Require(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
void Whole(std::string_view text, ScalarKind kind) {
  const std::optional<T> value = ReadWholeNumber<T>(text);
  if (!value) return;
  Require(!text.empty() && text.front() != '+' && text.find(' ') == std::string_view::npos);
  const std::optional<T> again = ReadWholeNumber<T>(FormatScalar(kind, &*value));
  Require(again && *again == *value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Whole<std::int8_t>(text, ScalarKind::I8);
  Whole<std::uint8_t>(text, ScalarKind::U8);
  Whole<std::int16_t>(text, ScalarKind::I16);
  Whole<std::uint16_t>(text, ScalarKind::U16);
  Whole<std::int32_t>(text, ScalarKind::I32);
  Whole<std::uint32_t>(text, ScalarKind::U32);
  Whole<std::int64_t>(text, ScalarKind::I64);
  Whole<std::uint64_t>(text, ScalarKind::U64);

  if (const std::optional<double> value = ReadFiniteDouble(text)) {
    const std::optional<double> again = ReadFiniteDouble(FormatScalar(ScalarKind::F64, &*value));
    // Bit for bit: -0 stays -0.
    Require(again && std::memcmp(&*again, &*value, sizeof(double)) == 0);
  }
  if (const std::optional<float> value = ReadFiniteFloat(text)) {
    const std::optional<float> again = ReadFiniteFloat(FormatScalar(ScalarKind::F32, &*value));
    Require(again && std::memcmp(&*again, &*value, sizeof(float)) == 0);
  }
  if (const std::optional<bool> value = ReadBoolText(text)) {
    Require(text == "1" || text == "0" || text == "true" || text == "false");
    const bool b = *value;
    Require(ReadBoolText(FormatScalar(ScalarKind::Bool, &b)) == value);
  }
  return 0;
}
