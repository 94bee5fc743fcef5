#include "engine/log/internal/stdio_sink.h"

#include "engine/log/internal/line_format.h"

namespace kemlin::log::internal {

StdioSink::StdioSink(std::FILE* stream, bool owns)
    : stream_(stream), owns_(owns), formatter_(std::make_unique<LineFormatter>()) {}

StdioSink::~StdioSink() {
  if (owns_ && stream_ != nullptr) std::fclose(stream_);
}

void StdioSink::log(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  std::fwrite(line.data(), 1, line.size(), stream_);
}

void StdioSink::flush() { std::fflush(stream_); }

// The layout is fixed; a pattern text would only break it.
void StdioSink::set_pattern(const std::string&) {}

void StdioSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  formatter_ = std::move(formatter);
}

}  // namespace kemlin::log::internal
