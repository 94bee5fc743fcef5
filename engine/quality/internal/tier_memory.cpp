#include "engine/quality/internal/tier_memory.h"

#include <filesystem>
#include <system_error>

#include "engine/crash/api/paths.h"
#include "engine/text/api/text_file.h"

namespace kemlin::quality {
namespace {

// The file holds two short lines; anything far larger is not ours.
constexpr std::size_t kMaxMemoryBytes = 64 * 1024;

}  // namespace

std::optional<RememberedTier> ParseTierMemory(std::string_view text) {
  std::optional<std::string> gpu;
  std::optional<Tier> tier;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("gpu=")) {
      gpu = std::string(line.substr(4));
    } else if (line.starts_with("tier=")) {
      tier = ParseTier(line.substr(5));
    }
  }
  if (!gpu || !tier) return std::nullopt;
  return RememberedTier{std::move(*gpu), *tier};
}

std::optional<RememberedTier> ReadTierMemory(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const std::optional<std::string> text = text::ReadTextFile(path, kMaxMemoryBytes);
  if (!text) return std::nullopt;
  return ParseTierMemory(*text);
}

bool SaveTierMemory(const Learning& learning, const std::string& name, Tier tier) {
  if (learning.path.empty() || name.find('\n') != std::string::npos) return false;
  std::string folder = learning.path;
  const std::size_t slash = folder.find_last_of("/\\");
  if (slash != std::string::npos) {
    folder.resize(slash);
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  }
  const std::string text = "gpu=" + name + "\ntier=" + std::string(TierName(tier)) + "\n";
  return text::WriteTextFileReplacing(learning.path, text).empty();
}

std::string DefaultTierMemoryPath() {
  const std::string folder = crash::WideToUtf8(crash::UserDataPath());
  return folder.empty() ? std::string() : folder + "/quality.txt";
}

}  // namespace kemlin::quality
