#include "tools/update/events.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

namespace kemlin::update {

namespace {

void appendCodePointEscape(std::string& out, unsigned cp) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", cp);
  out += buffer;
}

std::string number(double value) {
  if (!std::isfinite(value)) return "null";
  // Shortest text that reads back to the same value: 100 stays "100", 12.5 "12.5".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      switch (b0) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': appendCodePointEscape(out, b0); break;
        default:
          if (b0 < 0x20) appendCodePointEscape(out, b0);
          else out += static_cast<char>(b0);
      }
      ++i;
      continue;
    }
    std::size_t n = 0;
    unsigned cp = 0;
    unsigned min = 0;
    if ((b0 & 0xE0) == 0xC0) { n = 2; cp = b0 & 0x1Fu; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { n = 3; cp = b0 & 0x0Fu; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { n = 4; cp = b0 & 0x07u; min = 0x10000; }
    bool valid = n != 0 && i + n <= text.size();
    for (std::size_t k = 1; valid && k < n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    valid = valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!valid) {
      appendCodePointEscape(out, 0xFFFD);
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) appendCodePointEscape(out, cp);
    else out.append(text.substr(i, n));
    i += n;
  }
  out += '"';
  return out;
}

std::string encodeEvent(const Event& event) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : event) {
    if (!first) out += ',';
    first = false;
    out += jsonString(name);
    out += ':';
    std::visit(
        [&out](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            out += jsonString(v);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            out += std::to_string(v);
          } else if constexpr (std::is_same_v<T, double>) {
            out += number(v);
          } else if constexpr (std::is_same_v<T, bool>) {
            out += v ? "true" : "false";
          } else {
            out += '[';
            for (std::size_t i = 0; i < v.size(); ++i) {
              if (i > 0) out += ',';
              out += jsonString(v[i]);
            }
            out += ']';
          }
        },
        value);
  }
  out += '}';
  return out;
}

Status EventWriter::write(const Event& event) {
  if (out_ == nullptr) return std::nullopt;
  *out_ << encodeEvent(event) << '\n';
  out_->flush();
  if (!*out_) return makeError("write event: output closed");
  return std::nullopt;
}

}  // namespace kemlin::update
