// Fuzzes the index parser: any bytes either parse into a consistent chunk table or are refused.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "libs/kcasync/api/kcasync.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto parsed = kemlin::kcasync::parseIndex(bytes);
  if (const auto* error = std::get_if<kemlin::kcasync::Error>(&parsed)) {
    if (error->message.rfind("casync index: ", 0) != 0) std::abort();
    return 0;
  }
  const auto& index = std::get<kemlin::kcasync::Index>(parsed);
  std::uint64_t next = 0;
  for (const auto& chunk : index.chunks) {
    if (chunk.offset != next || chunk.size == 0 || chunk.size > index.chunkSizeMax) std::abort();
    next = chunk.offset + chunk.size;
  }
  if (index.blobSize() != next) std::abort();
  return 0;
}
