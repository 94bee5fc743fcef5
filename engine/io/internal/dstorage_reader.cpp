#include "engine/io/internal/dstorage_reader.h"

namespace kemlin::io {

std::unique_ptr<Reader> CreateDStorageReader(std::uint32_t /*queue_capacity*/,
                                             std::string& reason) {
  reason = "dstorage.dll not found";
  return nullptr;
}

}  // namespace kemlin::io
