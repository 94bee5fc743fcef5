#include "engine/io/api/io.h"

#include <gtest/gtest.h>

#include <vector>

namespace kemlin::io {
namespace {

TEST(Io, ParseAndNameBackends) {
  const struct {
    const char* text;
    std::optional<Backend> backend;
  } cases[] = {
      {"auto", Backend::Auto},          {"directstorage", Backend::DirectStorage},
      {"threads", Backend::Threads},    {"io_uring", Backend::IoUring},
      {"Threads", std::nullopt},        {"", std::nullopt},
      {"threads ", std::nullopt},       {"iouring", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseBackend(c.text), c.backend) << c.text;
    if (c.backend) {
      EXPECT_EQ(BackendName(*c.backend), c.text);
    }
  }
  EXPECT_EQ(BackendName(static_cast<Backend>(9)), "auto");
}

TEST(Io, ParseIoSettings) {
  const struct {
    const char* option;
    const char* program;
    std::optional<Backend> backend;
    const char* folder_or_error;
  } cases[] = {
      {"auto", "/opt/kemlin/bin/kemlin", Backend::Auto, "/opt/kemlin/bin"},
      {"threads", "C:\\Games\\Kemlin\\kemlin.exe", Backend::Threads, "C:\\Games\\Kemlin"},
      {"io_uring", "kemlin", Backend::IoUring, ""},
      {"directstorage", "", Backend::DirectStorage, ""},
      {"threads", "/kemlin", Backend::Threads, ""},
      {"Threads", "/bin/kemlin", std::nullopt,
       "unknown --io=Threads (auto, directstorage, io_uring or threads)"},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<IoSettings> settings = ParseIoSettings(c.option, c.program, error);
    ASSERT_EQ(settings.has_value(), c.backend.has_value()) << c.option;
    if (settings) {
      EXPECT_EQ(settings->backend, *c.backend);
      EXPECT_EQ(settings->program_folder, c.folder_or_error);
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error, c.folder_or_error);
    }
  }
}

TEST(Io, CreateReaderChoosesAndFallsBack) {
  const struct {
    ReaderConfig config;
    const char* name;  // null: no reader
    const char* reason;
  } cases[] = {
      {{Backend::Auto, 2, 1024}, "threads", "directstorage: dstorage.dll not found"},
      {{Backend::Threads, 2, 1024}, "threads", ""},
      {{Backend::Threads, 1, 1}, "threads", ""},
      {{Backend::DirectStorage, 2, 1024}, nullptr, "directstorage: dstorage.dll not found"},
      {{Backend::IoUring, 2, 1024}, nullptr, "io_uring: Linux only"},
      {{Backend::Threads, 0, 1024}, nullptr,
       "threads: needs at least one thread and a queue capacity of 1"},
      {{Backend::Auto, 2, 0}, nullptr,
       "threads: needs at least one thread and a queue capacity of 1"},
  };
  for (const auto& c : cases) {
    std::string reason;
    const std::unique_ptr<Reader> reader = CreateReader(c.config, reason);
    EXPECT_EQ(reason, c.reason) << static_cast<int>(c.config.backend);
    if (c.name == nullptr) {
      EXPECT_EQ(reader, nullptr);
    } else {
      ASSERT_NE(reader, nullptr);
      EXPECT_EQ(reader->Name(), c.name);
    }
  }
}

TEST(Io, StartIoPublishesReaderAndAssetsOrTheStartError) {
  const IoServices started = StartIo({Backend::Auto, "/opt/kemlin"});
  ASSERT_NE(started.reader, nullptr);
  ASSERT_NE(started.assets, nullptr);
  EXPECT_EQ(started.start_error, "");
  EXPECT_EQ(started.reader->Name(), "threads");
  EXPECT_EQ(started.assets->Resolve("a.bin"), "/opt/kemlin/a.bin");

  const struct {
    Backend backend;
    const char* error;
  } refusals[] = {
      {Backend::IoUring, "--io=io_uring: io_uring: Linux only"},
      {Backend::DirectStorage, "--io=directstorage: directstorage: dstorage.dll not found"},
  };
  for (const auto& c : refusals) {
    const IoServices refused = StartIo({c.backend, "/opt/kemlin"});
    EXPECT_EQ(refused.reader, nullptr);
    EXPECT_EQ(refused.assets, nullptr);
    EXPECT_EQ(refused.start_error, c.error);
  }
}

}  // namespace
}  // namespace kemlin::io
