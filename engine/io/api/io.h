#pragma once

// The io module's settings and the world singletons through which modules reach the
// shared reader and the asset directory.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/io/api/asset_dir.h"
#include "engine/io/api/reader.h"

namespace kecs {
class world;
}

namespace kemlin::io {

struct IoSettings {
  Backend backend = Backend::Auto;
  // The folder of the program: the asset directory's first root.
  std::string program_folder;
};

// Not owning: the io module keeps the reader alive for as long as the world holds it.
struct Io {
  Reader* reader = nullptr;
};

// Not owning, like Io.
struct AssetRoot {
  AssetDir* dir = nullptr;
};

// The settings of an `--io=` value and the program path (the first command-line argument);
// nothing and an error text naming the accepted values when the value is unknown.
std::optional<IoSettings> ParseIoSettings(std::string_view option, std::string_view program_path,
                                          std::string& error);

// Start-up's step for `--io=`: sets the IoSettings singleton of the world from the option
// text and the program path; false with the error text of ParseIoSettings when the value is
// unknown, leaving the world unchanged.
bool ConfigureIo(kecs::world& world, std::string_view option, std::string_view program_path,
                 std::string& error);

// The program path up to, not including, its last '/' or '\'; empty without one.
std::string ProgramFolder(std::string_view program_path);

// What the io module publishes once it has started, or why it could not start.
struct IoServices {
  std::shared_ptr<Reader> reader;
  std::shared_ptr<AssetDir> assets;
  // Empty when the reader started; otherwise "--io=<backend>: <reason>".
  std::string start_error;
};

// Creates the reader (2 threads, queue capacity 1024) and the asset directory rooted at the
// program folder, and logs which backend serves and why it was chosen.
IoServices StartIo(const IoSettings& settings);

}  // namespace kemlin::io
