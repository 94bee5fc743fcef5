// Fuzzes the "build.json" text beside the program: the release is "kemlin@dev" or
// "kemlin@" and a version of digits and dots taken from the text.

#include "engine/crash/api/crash.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string release = kemlin::crash::ParseReleaseVersion(text);
  if (release == "kemlin@dev") return 0;
  const std::string_view version = std::string_view(release).substr(7);
  if (!release.starts_with("kemlin@") || version.empty() ||
      version.find_first_not_of("0123456789.") != std::string_view::npos ||
      text.find(version) == std::string_view::npos) {
    std::abort();
  }
  return 0;
}
