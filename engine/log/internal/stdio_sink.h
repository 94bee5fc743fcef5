#pragma once

// A sink writing formatted lines to a stdio stream. Called from the backend thread only,
// so it takes no lock.

#include <cstddef>
#include <cstdio>

namespace kemlin::log::internal {

class StdioSink final {
 public:
  StdioSink(std::FILE* stream, bool owns) : stream_(stream), owns_(owns) {}
  ~StdioSink();
  StdioSink(const StdioSink&) = delete;
  StdioSink& operator=(const StdioSink&) = delete;

  // One formatted line, which already ends in a line feed.
  void Write(const char* bytes, std::size_t size);
  void Flush();

 private:
  std::FILE* stream_;
  bool owns_;
};

}  // namespace kemlin::log::internal
