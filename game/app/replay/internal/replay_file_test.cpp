#include "game/app/replay/api/replay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kemlin::app {
namespace {

std::string Error(const std::string& text) {
  const kecs::result<Replay> r = ParseReplay(text);
  return r ? std::string("(accepted)") : r.error();
}

Replay Parsed(const std::string& text) {
  kecs::result<Replay> r = ParseReplay(text);
  EXPECT_TRUE(r) << text << ": " << r.error();
  return r ? r.value() : Replay{};
}

TEST(ReplayFile, Messages) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string in = R"("input": [], )";
  const std::vector<Case> cases = {
      {"", "not a JSON object"},
      {"[]", "not a JSON object"},
      {"5", "not a JSON object"},
      {"{} {}", "not a JSON object"},
      {"{\"input\": [", "not a JSON object"},
      {R"({"version": 2, "input": []})", "version 2 (this build reads 1)"},
      {R"({"version": 1.5e0, "input": [], "camera": 1})", "\"camera\" is not [x, y, z, yaw, pitch]"},
      {R"({"camera": [1, 2, 3, 4], "input": []})", "\"camera\" is not [x, y, z, yaw, pitch]"},
      {"{" + in + R"("set": []})", "\"set\" is not an object"},
      {"{" + in + R"("segments": [{"name": "a", "tick": 5}, {"name": "b", "tick": 5}]})", "segments are not in tick order"},
      {"{" + in + R"("explore": [1, 2]})", "\"explore\" is not {\"seed\": ..., \"ticks\": ...}"},
      {R"({"explore": {"seed": 1, "ticks": 0}})", "\"explore\" with 0 ticks"},
      {R"({"explore": {"seed": 1, "ticks": 100000001}})", "\"explore\" with more than 100000000 ticks"},
      {"{}", "no \"input\" array"},
      {R"({"input": {}})", "no \"input\" array"},
      {R"({"input": [1]})", "input span is not an object"},
      {R"({"input": [{"ticks": 0}]})", "input span with 0 ticks"},
      {R"({"input": [{"ticks": 4294967296}]})", "input span with 0 ticks"},
      {R"({"input": [{"keys": ["w"]}]})", "unknown key \"w\""},
      {R"({"input": [{"keys": [512]}]})", "unknown key 512"},
      {R"({"input": [{"keys": [-1]}]})", "unknown key -1"},
      {R"({"input": [{"keys": [4.0]}]})", "unknown key 4.0"},
      {R"({"input": [{"keys": [[4]]}]})", "unknown key [4]"},
      {R"({"input": [{"buttons": ["Left"]}]})", "unknown mouse button \"Left\""},
      {R"({"input": [{"buttons": [1]}]})", "unknown mouse button 1"},
      {R"({"input": [{"mouse": [1]}]})", "\"mouse\" is not [dx, dy]"},
      {R"({"input": [{"mouse": 1}]})", "\"mouse\" is not [dx, dy]"},
      {R"({"input": [{"pad": {"axes": [0, 0]}}]})", "\"pad.axes\" needs 6 values"},
      {R"({"input": [{"wheel": 1e300}]})", "1e+300 is out of range"},
      {"{" + in + R"("tune": [{"tick": 2, "path": "a", "value": "1"}, {"tick": 1, "path": "a", "value": "2"}]})",
       "\"tune\" is not in tick order"},
      {"{" + in + R"("data": [{"tick": 2, "path": "a", "hex": "0"}]})", "\"data\" hex is not hex"},
      {"{" + in + R"("data": [{"tick": 2, "path": "a", "hex": "00"}, {"tick": 1, "path": "a", "hex": ""}]})",
       "\"data\" is not in tick order"},
      {"{" + in + R"("snapshot": "0A"})", "\"snapshot\" is not hex"},
      {"{" + in + R"("snapshot": "abc"})", "\"snapshot\" is not hex"},
      {"{" + in + R"("soak": 1})", "\"soak\" is not an object"},
      {"{" + in + R"("soak": {"from": 0}})", "soak: \"from\" and \"every\" start at 1"},
      {"{" + in + R"("soak": {"every": 0}})", "soak: \"from\" and \"every\" start at 1"},
      {"{" + in + R"("soak": {"max_per_minute": []}})", "soak: \"max_per_minute\" is not {gauge: number}"},
      {"{" + in + R"("soak": {"max_per_minute": {"fps": 1}}})", "soak: no gauge fps"},
      {"{" + in + R"("soak": {"max_per_minute": {"tables": true}}})", "soak: the max for tables is not a number"},
      {"{" + in + R"("stuck": "x"})", "\"stuck\" is not an object"},
      {"{" + in + R"("stuck": {"every": 0, "query": ""}})", "stuck: \"every\" starts at 1"},
      {"{" + in + R"("stuck": {"query": ""}})", "stuck: \"query\" is empty"},
      {"{" + in + R"("expect": [{"name": "e"}]})", "expectation \"e\": needs exactly one of \"at\", \"by\" or \"during\""},
      {"{" + in + R"("checkpoints": [{"tick": 1, "hash": "abc"}]})", "checkpoint hash is not 16 hex digits: abc"},
      {"{" + in + R"("checkpoints": [{"tick": 1, "hash": "00000000000000g0"}]})",
       "checkpoint hash is not 16 hex digits: 00000000000000g0"},
      {"{" + in + R"("checkpoints": [{"tick": 1, "hash": "0000000000000000", "components": {"a": ""}}]})",
       "component hash is not hex: "},
      {"{" + in + R"("checkpoints": [{"tick": 1, "hash": "0000000000000000", "components": {"a": "00000000000000000"}}]})",
       "component hash is not hex: 00000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(c.text), c.error) << c.text;

  // Wrong JSON types and missing members: the JSON library's message, never a throw.
  const std::vector<std::string> library = {
      R"({"name": 1, "input": []})",
      R"({"seed": "1", "input": []})",
      R"({"input": [{"pad": 1}]})",
      R"({"input": [{"wheel": "1"}]})",
      R"({"input": [{"keys": 4}]})",
      R"({"input": [], "segments": [{"tick": 1}]})",
      R"({"input": [], "segments": 3})",
      R"({"input": [], "tune": [{"tick": 1, "path": "a"}]})",
      R"({"input": [], "tune": [5]})",
      R"({"input": [], "checkpoints": [{"tick": 1, "hash": 5}]})",
      R"({"input": [], "checkpoints": [{"tick": 1, "hash": "0000000000000000", "components": []}]})",
      R"({"input": [], "expect": [{"name": 5, "at": 1}]})",
      R"({"version": "1", "input": []})",
      R"({"input": [], "seed": 1e300})",
  };
  for (const std::string& text : library) {
    const std::string error = Error(text);
    EXPECT_NE(error, "(accepted)") << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(ReplayFile, Defaults) {
  const Replay r = Parsed(R"({"version": 1, "input": []})");
  EXPECT_EQ(r, Replay{});
  EXPECT_EQ(r.checkpoint_ticks, 64u);
  EXPECT_EQ(TotalTicks(r.input), 0u);
  // No version reads as version 1; comments anywhere between tokens are ignored; other
  // members are ignored at every level.
  const Replay c = Parsed("/* a */ { // b\n \"input\" /* c */ : [ {\"ticks\": 3, \"what\": 1} ], \"other\": {} }");
  ASSERT_EQ(c.input.size(), 1u);
  EXPECT_EQ(c.input[0].ticks, 3u);
  // Sections with their defaults.
  const Replay s = Parsed(R"({"input": [], "soak": {}, "stuck": {}, "segments": [{"name": "a"}],
                             "checkpoint_ticks": 0, "snapshot": ""})");
  ASSERT_TRUE(s.soak);
  EXPECT_EQ(*s.soak, (SoakSpec{1, 256, {}}));
  ASSERT_TRUE(s.stuck);
  EXPECT_EQ(*s.stuck, (StuckSpec{"kemlin.player.LocalPlayer", 640, 1.0}));
  EXPECT_EQ(s.segments, (std::vector<ReplaySegment>{{"a", 0}}));
  EXPECT_EQ(s.checkpoint_ticks, 0u);
  EXPECT_TRUE(s.snapshot.empty());
}

TEST(ReplayFile, EventsHashesAndExplore) {
  const Replay r = Parsed(R"({"input": [],
    "tune": [{"tick": 1, "path": "a", "value": "1"}, {"tick": 1, "path": "b", "value": "2"}],
    "data": [{"tick": 3, "path": "d", "hex": "00ff"}, {"tick": 3, "path": "e", "hex": ""}],
    "checkpoints": [{"tick": 9, "hash": "00000000DEADBEEF", "components": {"z": "abc", "a": "F"}}],
    "checkpoint_ticks": 4294967297})");
  ASSERT_EQ(r.tune.size(), 2u);
  EXPECT_EQ(r.tune[1].path, "b");
  ASSERT_EQ(r.data.size(), 2u);
  EXPECT_EQ(r.data[0].bytes, (std::vector<std::uint8_t>{0x00, 0xff}));
  ASSERT_EQ(r.checkpoints.size(), 1u);
  EXPECT_EQ(r.checkpoints[0].hash, 0xdeadbeefull);
  EXPECT_EQ(r.checkpoints[0].components, (std::vector<ComponentHash>{{"a", 0xf}, {"z", 0xabc}}));
  EXPECT_EQ(r.checkpoint_ticks, 1u);  // the low 32 bits

  const Replay e = Parsed(R"({"explore": {"seed": 7, "ticks": 1000}})");
  EXPECT_EQ(e.input, ExploreSpans(7, 1000));
  EXPECT_EQ(TotalTicks(e.input), 1000u);
  const Replay both = Parsed(R"({"explore": {"seed": 7, "ticks": 1000}, "input": [{"ticks": 2}]})");
  ASSERT_EQ(both.input.size(), 1u);
  EXPECT_EQ(both.input[0].ticks, 2u);
}

TEST(ReplayFile, SpansReadAndWriteBack) {
  const Replay r = Parsed(R"({"input": [
    {}, {"keys": ["W", "A", "W", 4, 300]}, {"mouse": [0, 0], "buttons": ["x2", "left"]},
    {"pad": {}}, {"mouse": [0.1, -2], "wheel": 0.3, "pad": {"axes": [1, 0, 0, 0, 0, -0.5], "buttons": 4294967297}}]})");
  ASSERT_EQ(r.input.size(), 5u);
  EXPECT_EQ(r.input[0], InputSpan{});
  EXPECT_EQ(r.input[1].keys, (std::vector<std::uint16_t>{4, 26, 300}));
  EXPECT_EQ(r.input[2].buttons, 17);
  ASSERT_TRUE(r.input[3].pad);
  EXPECT_EQ(*r.input[3].pad, PadState{});
  EXPECT_EQ(r.input[4].pad->buttons, 1u);
  EXPECT_EQ(r.input[4].mouse_dx, 0.1f);

  const std::string text = FormatReplay(r);
  EXPECT_NE(text.find(R"("keys": [
        "A",
        "W",
        300
      ])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("buttons": [
        "left",
        "x2"
      ])"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"mouse\": [\n        0.0"), std::string::npos) << "a zero motion is not written";
  EXPECT_EQ(Parsed(text), r);
}

TEST(ReplayFile, FormatThenParseGivesAnEqualRecord) {
  Replay r;
  r.name = "walk ünïcode";
  r.seed = 18446744073709551615ull;
  r.quality = "high";
  r.features = "-tick_graph,x";
  r.camera = ReplayCamera{1.25, -2, 1e-9, 90.5, -0.1};
  r.set_json = R"({"a::B":{"x":1},"c":[1,2]})";
  r.snapshot = {0, 1, 0xfe, 0xff};
  r.segments = {{"warm", 0}, {"run", 64}};
  r.explore = ExploreSpec{3, 10};
  r.input = ExploreSpans(3, 10);
  r.input.push_back(InputSpan{2, {1, 26}, 5, 0.5f, -0.25f, 1.0f / 3.0f, PadState{{0.1f, 0, 0, 0, 0, 1}, 7}});
  r.tune = {{0, "kemlin.x.Y.z", "1.5"}, {0, "a", "b"}};
  r.data = {{5, "data/x.json", {'{', '}'}}};
  kecs::result<std::vector<expect::Expectation>> list =
      expect::ParseExpectations(R"([{"name": "n", "during": [2, 9], "query": "q", "count": {"<": 3.5}}])");
  ASSERT_TRUE(list);
  r.expectations = list.value();
  r.soak = SoakSpec{2, 3, {{"entities", 1.5}, {"rss_mb", 0}}};
  r.stuck = StuckSpec{"kemlin::a::B", 9, 0.75};
  r.checkpoint_ticks = 0;
  r.checkpoints = {{64, 0x0123456789abcdefull, {{"kemlin::a::B", 1}, {"kemlin::c::D", 0xffffffffffffffffull}}},
                   {65, 0, {}}};
  const std::string text = FormatReplay(r);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\"hash\": \"0123456789abcdef\""), std::string::npos);
  EXPECT_NE(text.find("\"snapshot\": \"0001feff\""), std::string::npos);
  // Members in name order.
  EXPECT_LT(text.find("\"camera\""), text.find("\"checkpoint_ticks\""));
  EXPECT_LT(text.find("\"tune\""), text.find("\"version\""));
  const kecs::result<Replay> back = ParseReplay(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back.value(), r);

  // A freshly parsed minimal file writes "version", "input" and "checkpoint_ticks", and a
  // soak section without limits as {}.
  const std::string minimal = FormatReplay(Parsed(R"({"input": [], "soak": {}})"));
  EXPECT_EQ(minimal,
            "{\n  \"checkpoint_ticks\": 64,\n  \"input\": [],\n  \"soak\": {\n    \"every\": 256,\n    \"from\": 1,\n"
            "    \"max_per_minute\": {}\n  },\n  \"version\": 1\n}\n");
}

TEST(ReplayFile, Hex) {
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(EncodeHex({0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
  EXPECT_TRUE(DecodeHex("000fa0ff", bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff}));
  EXPECT_TRUE(DecodeHex("", bytes));
  EXPECT_TRUE(bytes.empty());
  for (const char* bad : {"0", "0A", "g0", "0 ", "-1"}) EXPECT_FALSE(DecodeHex(bad, bytes)) << bad;
}

}  // namespace
}  // namespace kemlin::app
