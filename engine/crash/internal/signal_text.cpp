#include "engine/crash/internal/signal_text.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

namespace kemlin::crash::internal {

void FixedText::Append(std::string_view text) {
  for (char c : text) AppendChar(c);
}

void FixedText::AppendChar(char c) {
  if (length_ < capacity_) {
    data_[length_++] = c;
  } else {
    overflowed_ = true;
  }
}

void FixedText::AppendDecimal(std::uint64_t value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) AppendChar(digits[--count]);
}

void FixedText::AppendSigned(std::int64_t value) {
  if (value < 0) {
    AppendChar('-');
    AppendDecimal(static_cast<std::uint64_t>(-(value + 1)) + 1);
  } else {
    AppendDecimal(static_cast<std::uint64_t>(value));
  }
}

void FixedText::AppendHex(std::uint64_t value, int min_digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char digits[16];
  int count = 0;
  do {
    digits[count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (int i = count; i < min_digits; ++i) AppendChar('0');
  while (count > 0) AppendChar(digits[--count]);
}

void FixedText::AppendJsonEscaped(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': Append("\\\""); break;
      case '\\': Append("\\\\"); break;
      case '\n': Append("\\n"); break;
      case '\r': Append("\\r"); break;
      case '\t': Append("\\t"); break;
      default:
        if (byte < 0x20) {
          Append("\\u");
          AppendHex(byte, 4);
        } else {
          AppendChar(c);
        }
    }
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void AppendFrameLine(FixedText& out, std::uint64_t address) {
  Dl_info info{};
  out.Append("  ");
  // dladdr reads the loader's module list without allocating; the name is capped at the
  // 260 bytes a module name may take in the report.
  if (address != 0 && ::dladdr(reinterpret_cast<void*>(address), &info) != 0 &&
      info.dli_fname != nullptr) {
    std::string_view name = BaseName(info.dli_fname);
    if (name.size() > 260) name = name.substr(0, 260);
    out.Append(name.empty() ? std::string_view("?") : name);
    out.Append("+0x");
    out.AppendHex(address - reinterpret_cast<std::uint64_t>(info.dli_fbase));
  } else {
    out.Append("?+0x");
    out.AppendHex(address);
  }
  out.AppendChar('\n');
}

void WriteFrameLines(int fd, NextFrame next, void* state) {
  constexpr int kHead = 32;
  constexpr int kRing = 16;
  constexpr int kShownWhole = 48;
  constexpr int kMaxFrames = 65536;
  std::uint64_t ring[kRing] = {};
  char line_buffer[320];
  int count = 0;
  std::uint64_t address = 0;
  while (count < kMaxFrames && next(state, &address)) {
    if (count < kHead) {
      FixedText line(line_buffer, sizeof line_buffer);
      AppendFrameLine(line, address);
      WriteAll(fd, line.View());
    } else {
      ring[count % kRing] = address;
    }
    ++count;
  }
  if (count <= kHead) return;
  char text[96];
  FixedText omitted(text, sizeof text);
  if (count > kShownWhole) {
    omitted.Append("  ... ");
    omitted.AppendDecimal(static_cast<std::uint64_t>(count - kShownWhole));
    omitted.Append(" frames ...\n");
    WriteAll(fd, omitted.View());
  }
  const int first = (count > kShownWhole ? count : kShownWhole) - kRing;
  for (int i = first; i < count; ++i) {
    FixedText line(line_buffer, sizeof line_buffer);
    AppendFrameLine(line, ring[i % kRing]);
    WriteAll(fd, line.View());
  }
}

}  // namespace kemlin::crash::internal
