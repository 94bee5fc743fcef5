#include "engine/crash/internal/signal_text.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kemlin::crash::internal {
namespace {

struct Frames {
  std::uint64_t count;
  std::uint64_t next = 0;
};

// Frame i has the address i + 1, which lies in no module, so its line is "  ?+0x<i+1>".
bool NextSynthetic(void* state, std::uint64_t* address) {
  auto* frames = static_cast<Frames*>(state);
  if (frames->next == frames->count) return false;
  *address = ++frames->next;
  return true;
}

std::vector<std::string> FrameLines(std::uint64_t count) {
  FILE* file = std::tmpfile();
  Frames frames{count};
  WriteFrameLines(::fileno(file), &NextSynthetic, &frames);
  std::rewind(file);
  std::vector<std::string> lines;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) lines.emplace_back(buffer);
  std::fclose(file);
  return lines;
}

std::string Line(std::uint64_t frame) {
  char text[32];
  std::snprintf(text, sizeof text, "  ?+0x%llx\n", static_cast<unsigned long long>(frame + 1));
  return text;
}

TEST(FrameLines, ShowEveryFrameUpTo48ThenTheFirst32AndTheLast16) {
  const struct {
    std::uint64_t frames;
    std::uint64_t head;          // frames 0..head-1
    const char* omission;        // null when none
    std::uint64_t tail_first;    // then frames tail_first..frames-1
  } cases[] = {
      {0, 0, nullptr, 0},   {1, 1, nullptr, 1},    {40, 32, nullptr, 32},
      {48, 32, nullptr, 32}, {49, 32, "  ... 1 frames ...\n", 33},
      {100, 32, "  ... 52 frames ...\n", 84}, {70000, 32, "  ... 65488 frames ...\n", 65520},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.frames);
    std::vector<std::string> expected;
    for (std::uint64_t i = 0; i < test.head; ++i) expected.push_back(Line(i));
    if (test.omission != nullptr) expected.emplace_back(test.omission);
    // At most 65536 frames are walked.
    const std::uint64_t walked = test.frames < 65536 ? test.frames : 65536;
    for (std::uint64_t i = test.tail_first; i < walked; ++i) expected.push_back(Line(i));
    EXPECT_EQ(FrameLines(test.frames), expected);
  }
}

TEST(FixedText, FormatsAndEscapesWithoutOverrunning) {
  char buffer[64];
  FixedText text(buffer, sizeof buffer);
  text.Append("a\"b\\c\n\x01");
  text.Clear();
  text.AppendJsonEscaped("a\"b\\c\n\x01");
  EXPECT_EQ(text.View(), "a\\\"b\\\\c\\n\\u0001");
  text.Clear();
  text.AppendHex(0xc0000005u, 8);
  text.AppendChar(' ');
  text.AppendHex(0x2a, 8);
  text.AppendChar(' ');
  text.AppendSigned(-9223372036854775807LL - 1);
  EXPECT_EQ(text.View(), "c0000005 0000002a -9223372036854775808");
  EXPECT_FALSE(text.overflowed());

  char small[4];
  FixedText full(small, sizeof small);
  full.Append("abcdef");
  EXPECT_EQ(full.View(), "abcd");
  EXPECT_TRUE(full.overflowed());
}

}  // namespace
}  // namespace kemlin::crash::internal
