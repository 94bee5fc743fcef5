#include "tools/update/events.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kemlin::update {
namespace {

TEST(UpdateEventWriter, MembersAreSortedByByteOrder) {
  const Event event{{"version", std::string("0.2")},
                    {"event", std::string("staged")},
                    {"restart", true},
                    {"Z", std::int64_t{1}}};
  EXPECT_EQ(encodeEvent(event), R"({"Z":1,"event":"staged","restart":true,"version":"0.2"})");
}

TEST(UpdateEventWriter, EscapesTextSafelyForEmbedding) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"quote\" back\\", R"("quote\" back\\")"},
      {"line\nfeed\ttab\r", R"("line\nfeed\ttab\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f", R"("\u001f")"},
      {"sep\u2028par\u2029", R"("sep\u2028par\u2029")"},
      {"caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xe2\x80", R"("\ufffd\ufffd")"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

TEST(UpdateEventWriter, NumbersListsAndFlags) {
  const Event event{{"a", 100.0},
                    {"b", 12.5},
                    {"c", std::int64_t{-7}},
                    {"d", std::vector<std::string>{"stable", "<b>"}},
                    {"e", false},
                    {"f", std::vector<std::string>{}}};
  EXPECT_EQ(encodeEvent(event),
            R"({"a":100,"b":12.5,"c":-7,"d":["stable","\u003cb\u003e"],"e":false,"f":[]})");
}

TEST(UpdateEventWriter, OneLinePerEventAndDiscardDropsEverything) {
  std::ostringstream out;
  EventWriter writer(&out);
  ASSERT_FALSE(writer.write({{"event", std::string("logged_in")}}));
  ASSERT_FALSE(writer.write({{"event", std::string("logged_out")}}));
  writer.discard();
  ASSERT_FALSE(writer.write({{"event", std::string("dropped")}}));
  EXPECT_EQ(out.str(), "{\"event\":\"logged_in\"}\n{\"event\":\"logged_out\"}\n");
}

TEST(UpdateEventWriter, FailedWriteIsAnError) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EventWriter writer(&out);
  EXPECT_TRUE(writer.write({{"event", std::string("x")}}));
}

}  // namespace
}  // namespace kemlin::update
