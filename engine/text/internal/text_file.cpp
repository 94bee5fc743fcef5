#include "engine/text/api/text_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace kemlin::text {

std::optional<std::string> ReadTextFile(const std::string& path, std::size_t limit) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string content;
  char buffer[65536];
  bool too_long = false;
  for (;;) {
    const std::size_t count = std::fread(buffer, 1, sizeof(buffer), file);
    if (count > limit - content.size()) {
      too_long = true;
      break;
    }
    content.append(buffer, count);
    if (count < sizeof(buffer)) break;
  }
  const bool failed = too_long || std::ferror(file) != 0;
  std::fclose(file);
  // A short read must not pass for the file's contents: it would be compiled and saved.
  if (failed) return std::nullopt;
  return content;
}

std::string WriteTextFileReplacing(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                 std::fflush(file) == 0;
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written) {
    std::remove(temporary.c_str());
    return "cannot write " + path;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::system_category().message(errno);
    std::remove(temporary.c_str());
    return "cannot replace " + path + ": " + reason;
  }
  return {};
}

}  // namespace kemlin::text
