#include "engine/log/internal/stdio_sink.h"

namespace kemlin::log::internal {

StdioSink::~StdioSink() {
  if (owns_ && stream_ != nullptr) std::fclose(stream_);
}

void StdioSink::Write(const char* bytes, std::size_t size) { std::fwrite(bytes, 1, size, stream_); }

void StdioSink::Flush() { std::fflush(stream_); }

}  // namespace kemlin::log::internal
