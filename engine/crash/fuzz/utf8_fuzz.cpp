// Fuzzes the UTF-8 and UTF-16 conversions of outside text (LOCALAPPDATA, the program
// path): any bytes convert, and converting what came out back and forth changes nothing.

#include "engine/crash/api/paths.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kemlin::crash::Utf8ToWide;
  using kemlin::crash::WideToUtf8;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = Utf8ToWide(text);
  if (Utf8ToWide(WideToUtf8(wide)) != wide) std::abort();

  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  const std::string narrow = WideToUtf8(units);
  if (WideToUtf8(Utf8ToWide(narrow)) != narrow) std::abort();
  return 0;
}
