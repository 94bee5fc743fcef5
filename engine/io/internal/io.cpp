#include "engine/io/api/io.h"

#include <array>
#include <utility>

#include "engine/io/internal/decoding_reader.h"
#include "engine/io/internal/dstorage_reader.h"
#include "engine/io/internal/threads_reader.h"
#include "engine/log/api/log.h"

namespace kemlin::io {

namespace {

constexpr std::array<std::pair<std::string_view, Backend>, 4> kBackendNames{{
    {"auto", Backend::Auto},
    {"directstorage", Backend::DirectStorage},
    {"threads", Backend::Threads},
    {"io_uring", Backend::IoUring},
}};

}  // namespace

std::optional<Backend> ParseBackend(std::string_view text) {
  for (const auto& [name, backend] : kBackendNames) {
    if (name == text) return backend;
  }
  return std::nullopt;
}

std::string_view BackendName(Backend backend) {
  switch (backend) {
    case Backend::DirectStorage:
      return "directstorage";
    case Backend::Threads:
      return "threads";
    case Backend::IoUring:
      return "io_uring";
    case Backend::Auto:
      break;
  }
  return "auto";
}

std::unique_ptr<Reader> CreateReader(const ReaderConfig& config, std::string& reason) {
  if (config.backend != Backend::Threads) {
    std::unique_ptr<Reader> platform;
    if (config.backend == Backend::IoUring) {
      reason = "io_uring: Linux only";
    } else {
      std::string why;
      platform = CreateDStorageReader(config.queue_capacity, why);
      if (platform == nullptr) reason = "directstorage: " + why;
    }
    if (platform != nullptr) return MakeDecodingReader(std::move(platform));
    if (config.backend != Backend::Auto) return nullptr;
  }
  if (config.threads >= 1 && config.queue_capacity >= 1) {
    return MakeDecodingReader(
        std::make_unique<ThreadsReader>(config.threads, config.queue_capacity));
  }
  reason = "threads: needs at least one thread and a queue capacity of 1";
  return nullptr;
}

std::string ProgramFolder(std::string_view program_path) {
  const std::size_t separator = program_path.find_last_of("/\\");
  if (separator == std::string_view::npos) return {};
  return std::string(program_path.substr(0, separator));
}

std::optional<IoSettings> ParseIoSettings(std::string_view option, std::string_view program_path,
                                          std::string& error) {
  const std::optional<Backend> backend = ParseBackend(option);
  if (!backend) {
    error = "unknown --io=" + std::string(option) + " (auto, directstorage, io_uring or threads)";
    return std::nullopt;
  }
  return IoSettings{*backend, ProgramFolder(program_path)};
}

IoServices StartIo(const IoSettings& settings) {
  IoServices services;
  std::string reason;
  std::unique_ptr<Reader> reader =
      CreateReader({settings.backend, /*threads=*/2, /*queue_capacity=*/1024}, reason);
  if (reader == nullptr) {
    services.start_error = "--io=" + std::string(BackendName(settings.backend)) + ": " + reason;
    return services;
  }
  services.reader = std::move(reader);
  if (reason.empty()) {
    KEMLIN_LOG_INFO("io: {}", services.reader->Name());
  } else {
    KEMLIN_LOG_INFO("io: {} ({})", services.reader->Name(), reason);
  }
  services.assets = std::make_shared<AssetDir>(settings.program_folder);
  return services;
}

}  // namespace kemlin::io
