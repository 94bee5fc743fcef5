#pragma once

// Async-signal-safe text building: a fixed buffer on the caller's stack or in static
// storage, written out with write(2). No allocation, no locale, no stdio.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kemlin::crash::internal {

class FixedText {
 public:
  FixedText(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}

  void Append(std::string_view text);
  void AppendChar(char c);
  void AppendDecimal(std::uint64_t value);
  void AppendSigned(std::int64_t value);
  // Lower-case hexadecimal without prefix; at least `min_digits` digits.
  void AppendHex(std::uint64_t value, int min_digits = 1);
  // The text as the inside of a JSON string (quotes not included).
  void AppendJsonEscaped(std::string_view text);

  std::string_view View() const { return {data_, length_}; }
  std::size_t size() const { return length_; }
  bool overflowed() const { return overflowed_; }
  void Clear() {
    length_ = 0;
    overflowed_ = false;
  }

 private:
  char* data_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  bool overflowed_ = false;
};

// write(2) until everything is written or the descriptor fails.
bool WriteAll(int fd, std::string_view bytes);

// The text after the last '/' of a path.
std::string_view BaseName(std::string_view path);

// Appends the frame line "  module+0xoffset\n" of an instruction address; an address in
// no loaded module gives "?" and the address itself.
void AppendFrameLine(FixedText& out, std::uint64_t address);

// Walks frames with `next` (returns false when there are no more) and writes their frame
// lines to `fd`: every frame up to 48, beyond that the first 32, an omission line
// "  ... N frames ..." and the last 16. At most 65536 frames are walked.
using NextFrame = bool (*)(void* state, std::uint64_t* address);
void WriteFrameLines(int fd, NextFrame next, void* state);

}  // namespace kemlin::crash::internal
