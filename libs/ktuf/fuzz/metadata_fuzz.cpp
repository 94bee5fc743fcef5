// Fuzzes the metadata reader: any text is either refused with an error or, being a
// self-signed root, trusted; it never crashes, and a refused refresh stores nothing.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "libs/ktuf/api/ktuf.h"
#include "libs/testkit/api/testkit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto document = ktuf::parseMetadata(text)) {
    (void)ktuf::canonicalJson(document->at("signed"));
  }

  static const kemlin::testkit::TempFolder folder("ktuf-fuzz-");
  ktuf::Config config;
  config.folder = folder.path().string();
  config.trustedRoot = text;
  // Every later file is the same text: the root's signatures guard each step.
  config.fetch = [&text](const std::string& name, std::size_t maxBytes)
      -> std::variant<std::string, ktuf::Error> {
    if (name.find(".root.json") != std::string::npos) return ktuf::Error{"404", 404};
    if (text.size() > maxBytes) return ktuf::Error{"too large", 0};
    return text;
  };
  config.now = [] { return std::time_t{1'900'000'000}; };
  const auto result = ktuf::refresh(config);
  if (std::holds_alternative<ktuf::Error>(result) &&
      std::get<ktuf::Error>(result).message.empty()) {
    std::abort();
  }
  if (std::holds_alternative<ktuf::Error>(result) &&
      std::filesystem::exists(folder.path() / "targets.json")) {
    std::abort();
  }
  return 0;
}
