#include "engine/render/pass/api/report.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace kemlin::render::pass {

void ReportLine(const char* format, ...) {
  std::array<char, 1025> line{};
  std::va_list args;
  va_start(args, format);
  const int wanted = std::vsnprintf(line.data(), 1024, format, args);
  va_end(args);
  if (wanted < 0) return;
  std::size_t length = static_cast<std::size_t>(wanted) < 1023 ? static_cast<std::size_t>(wanted) : 1023;
  line[length++] = '\n';
  // One fwrite holds the stream's lock for the whole line.
  std::fwrite(line.data(), 1, length, stderr);
}

}  // namespace kemlin::render::pass
