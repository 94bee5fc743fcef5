// Fuzzes the --io= value and the program path it is read with (the input split at the
// first line feed): the asset folder is always a prefix of the program path.

#include "engine/io/api/io.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find('\n');
  const std::string_view option = text.substr(0, split);
  const std::string_view program = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  std::string error;
  const auto settings = kemlin::io::ParseIoSettings(option, program, error);
  if (!settings && error.empty()) std::abort();
  if (settings && !program.starts_with(settings->program_folder)) std::abort();
  if (!program.starts_with(kemlin::io::ProgramFolder(program))) std::abort();
  return 0;
}
