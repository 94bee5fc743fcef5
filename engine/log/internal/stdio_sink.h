#pragma once

// A sink writing formatted records to a stdio stream. Called from the backend thread
// only, so it takes no lock.

#include <spdlog/sinks/sink.h>

#include <cstdio>
#include <memory>

namespace kemlin::log::internal {

class StdioSink final : public spdlog::sinks::sink {
 public:
  StdioSink(std::FILE* stream, bool owns);
  ~StdioSink() override;
  StdioSink(const StdioSink&) = delete;
  StdioSink& operator=(const StdioSink&) = delete;

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  std::FILE* stream_;
  bool owns_;
  std::unique_ptr<spdlog::formatter> formatter_;
};

}  // namespace kemlin::log::internal
