#pragma once

// Declarations of module data files: each file registers its built-in default buffer,
// binary schema and apply function before main, and the data reload module hands them
// to the reloader.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kecs {
class world;
}

namespace kemlin::datareload {

using World = kecs::world;

// Installs new data for a file; empty text on success, else the reason.
using ApplyFunctionPointer = std::string (*)(World&, std::span<const std::byte>);
using ApplyFunction = std::function<std::string(World&, std::span<const std::byte>)>;

struct DataFileRegistration {
  const char* json_path = nullptr;  // relative to the checkout root
  const char* fbs_path = nullptr;
  ApplyFunctionPointer apply = nullptr;
  const std::byte* data = nullptr;  // built-in default buffer
  std::uint64_t data_size = 0;
  const std::byte* schema = nullptr;  // built-in binary schema ("BFBS")
  std::uint64_t schema_size = 0;
};

template <std::size_t Capacity>
struct FileRegistry {
  static constexpr std::size_t kCapacity = Capacity;
  DataFileRegistration entries[Capacity];
  std::size_t count;
  bool closed;
};

using DataFileRegistry = FileRegistry<128>;
using QualityFileRegistry = FileRegistry<256>;

DataFileRegistry& GetDataFileRegistry();
QualityFileRegistry& GetQualityFileRegistry();

// Run from static initialisers. A registry that is full or already closed aborts the
// process naming the file: a silently dropped file would be neither reloadable nor
// tunable, and only the program's own declarations can cause it.
void RegisterDataFile(const DataFileRegistration& registration);
void RegisterQualityFile(const DataFileRegistration& registration);

// The data-file entry registered for a JSON path, or null.
const DataFileRegistration* FindDataFile(std::string_view json_path);

}  // namespace kemlin::datareload
