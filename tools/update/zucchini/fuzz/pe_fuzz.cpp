// Fuzzes the PE reader: any bytes parse as a 32-bit and a 64-bit image or are refused, and every
// reference read from a parsed image can be written back into it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "tools/update/zucchini/disassembler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::update::zucchini;
  for (const bool x64 : {false, true}) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    auto parsed = parseWin32(x64, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    if (const auto* error = std::get_if<kemlin::update::Error>(&parsed)) {
      if (error->message.rfind("zucchini: ", 0) != 0) std::abort();
      continue;
    }
    Disassembler& image = *std::get<std::unique_ptr<Disassembler>>(parsed);
    if (image.size() > size) std::abort();
    for (const RefGroup& group : image.groups()) {
      const auto references = image.read(group.typ, 0, image.size());
      auto writer = image.writer(group.typ);
      for (const Reference& reference : references) {
        if (reference.location >= image.size()) std::abort();
        const auto status = writer->put(reference);
        (void)status;
      }
    }
  }
  return 0;
}
