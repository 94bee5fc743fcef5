#include "engine/render/tests/graph_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/render/pass/api/recorder.h"

namespace kemlin::render::testing {
namespace {

using Lines = std::vector<std::string>;
using Names = std::vector<std::string>;
using pass::Declaration;
using pass::Recorder;
using pass::Usage;

Declaration Writes(std::initializer_list<const char*> names, bool side_effect = false) {
  Declaration d;
  for (const char* n : names) d.Write(n, Usage::kWrite, false);
  d.side_effect = side_effect ? 1 : 0;
  return d;
}

Declaration CreatesTexture(const char* name, bool persistent, std::int16_t order) {
  Declaration d;
  d.order = order;
  pass::TextureCreate t;
  t.name = name;
  t.width = 16;
  t.height = 16;
  t.persistent = persistent ? 1 : 0;
  pass::TextureLists::Append(d.textures, t);
  return d;
}

Declaration Reads(const char* name, std::int16_t order) {
  Declaration d;
  d.order = order;
  d.side_effect = 1;
  d.Read(name, Usage::kRead, false);
  return d;
}

struct FrameExpectation {
  Names passes;
  Names culled;
  Lines trace;
};

struct Scenario {
  const char* what;
  std::function<void(GraphDriver&)> declare;
  std::vector<FrameExpectation> frames;
};

TEST(GraphDriver, Scenarios) {
  const Scenario scenarios[] = {
      {"a written buffer between two dispatches",
       [](GraphDriver& d) {
         pass::BufferCreate b;
         b.name = "B";
         b.byte_size = 64;
         Declaration p;
         p.side_effect = 1;
         pass::BufferLists::Append(p.buffers, b);
         d.Declare("P", p, [](Recorder& r) {
           r.WriteBuffer("B");
           r.Dispatch(7, {}, 1, 1, 1);
           r.Dispatch(7, {}, 1, 1, 1);
         });
       },
       {{{"PassConstantsReset", "P"},
         {},
         {"P: dispatch pipeline 7 [0 bytes] 1x1x1", "P: barrier B",
          "P: dispatch pipeline 7 [0 bytes] 1x1x1"}}}},
      {"a transient is new every frame, a persistent texture only at first",
       [](GraphDriver& d) {
         d.Declare("Make", CreatesTexture("T", false, 0), [](Recorder& r) {
           r.TextureIsNew("T");
           r.ClearTextureFloat("T", 0, 0, 0, 1);
         });
         d.Declare("Keep", CreatesTexture("K", true, 1), [](Recorder& r) {
           if (r.TextureIsNew("K")) r.ClearTextureUint("K", 0);
         });
         d.Declare("Use", Reads("T", 2), [](Recorder& r) {
           r.ReadTexture("T");
           r.Dispatch(3, {}, 2, 2, 1);
         });
         Declaration k = Reads("K", 3);
         d.Declare("UseK", k, [](Recorder& r) { r.Dispatch(4, {}, 1, 1, 1); });
       },
       {{{"PassConstantsReset", "Make", "Keep", "Use", "UseK"},
         {},
         {"Make: new T", "Make: clear T to (0, 0, 0, 1)", "Keep: new K", "Keep: clear K to 0",
          "Use: dispatch pipeline 3 [0 bytes] 2x2x1", "UseK: dispatch pipeline 4 [0 bytes] 1x1x1"}},
        {{"PassConstantsReset", "Make", "Keep", "Use", "UseK"},
         {},
         {"Make: new T", "Make: clear T to (0, 0, 0, 1)",
          "Use: dispatch pipeline 3 [0 bytes] 2x2x1",
          "UseK: dispatch pipeline 4 [0 bytes] 1x1x1"}}}},
      {"a pass nobody reads is culled and records nothing",
       [](GraphDriver& d) {
         d.Declare("Orphan", CreatesTexture("O", false, 0),
                   [](Recorder& r) { r.ClearTextureUint("O", 1); });
         d.Declare("Sink", Writes({}, true), [](Recorder& r) { r.NativeCommands(); });
       },
       {{{"PassConstantsReset", "Orphan", "Sink"}, {"Orphan"}, {"Sink: native commands"}}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    GraphDriver driver;
    s.declare(driver);
    for (const FrameExpectation& f : s.frames) {
      const GraphDriver::Frame frame = driver.Run();
      EXPECT_EQ(frame.report.passes, f.passes);
      EXPECT_EQ(frame.report.culled, f.culled);
      EXPECT_EQ(frame.trace, f.trace);
    }
  }
}

TEST(GraphDriver, ALeftOutPassRecordsNothingAndIsReported) {
  GraphDriver driver;
  driver.Declare("Needy", Reads("Missing", 0), [](Recorder& r) { r.NativeCommands(); });
  const GraphDriver::Frame frame = driver.Run();
  ASSERT_EQ(frame.report.skipped.size(), 1u);
  EXPECT_EQ(frame.report.skipped[0], (std::pair<std::string, std::string>{"Needy", "missing Missing"}));
  EXPECT_TRUE(frame.trace.empty());
}

TEST(GraphDriver, AWritableConstantBufferLeavesItsPassOutOfEveryFrame) {
  GraphDriver driver;
  Declaration d;
  d.side_effect = 1;
  pass::BufferCreate c;
  c.name = "Params";
  c.byte_size = 256;
  c.constant = 1;
  pass::BufferLists::Append(d.buffers, c);
  ::testing::internal::CaptureStderr();
  driver.Declare("X", d, [](Recorder& r) { r.NativeCommands(); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "render: pass X: constant buffer Params declared writable (use Usage::kConstantRead), pass left out\n");
  driver.Declare("Sink", Writes({}, true), [](Recorder& r) { r.NativeCommands(); });
  for (int frame = 1; frame <= 2; ++frame) {
    const GraphDriver::Frame f = driver.Run();
    EXPECT_EQ(f.report.passes, (Names{"PassConstantsReset", "Sink"}));
    EXPECT_EQ(f.trace, (Lines{"Sink: native commands"}));
    EXPECT_EQ(driver.seen.state->frame, static_cast<std::uint64_t>(frame)) << "the reset pass ages the states";
  }
  EXPECT_EQ(driver.trace.lines, (Lines{"Sink: native commands", "Sink: native commands"}));
}

}  // namespace
}  // namespace kemlin::render::testing
