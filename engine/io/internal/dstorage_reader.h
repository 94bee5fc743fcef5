#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/io/api/reader.h"

namespace kemlin::io {

// The DirectStorage backend. Its runtime, "dstorage.dll", is a Windows library that cannot
// exist on this platform, so creation always fails with the loader's reason and the caller
// falls back or refuses as its backend choice says.
std::unique_ptr<Reader> CreateDStorageReader(std::uint32_t queue_capacity, std::string& reason);

}  // namespace kemlin::io
