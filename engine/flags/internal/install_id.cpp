#include "engine/flags/api/install_id.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>

namespace kemlin::flags {
namespace {

void RandomBytes(std::uint8_t (&bytes)[16]) {
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled == sizeof bytes) return;
  // Kernels without getrandom: the library's own source of randomness.
  std::random_device device;
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(device());
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string NewInstallId() {
  std::uint8_t bytes[16];
  RandomBytes(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

bool IsInstallId(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !IsLowerHex(text[i])) return false;
  }
  return true;
}

std::string ReadOrCreateInstallId(const std::string& path) {
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    char line[38] = {};
    if (in) {
      // At most 37 characters: enough to tell a 36-character line from a longer one.
      in.getline(line, sizeof line);
      const std::string_view text(line);
      if (!in.bad() && IsInstallId(text) && (in.good() || in.eof())) return std::string(text);
    }
  }
  std::string id = NewInstallId();
  if (path.empty()) return id;
  // Readers never see a half-written file: write a sibling, then rename it over.
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << id << '\n';
    out.flush();
    if (!out) {
      out.close();
      std::remove(temporary.c_str());
      return id;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) std::remove(temporary.c_str());
  return id;
}

}  // namespace kemlin::flags
