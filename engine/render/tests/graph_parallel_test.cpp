// The trace path recorded serially and on job workers: every pass writes the same lines,
// whatever the worker count, and passes that record alone keep their order.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/jobs/api/parallel_for.h"
#include "engine/jobs/tests/test_pool.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/pass/api/recorder.h"
#include "engine/render/tests/graph_driver.h"

namespace kemlin::render::testing {
namespace {

using Lines = std::vector<std::string>;

// 48 passes: pass i makes T<i>, reads T<i-1>, dispatches twice and clears; every other pass
// may record in parallel.
void DeclareChain(GraphDriver& driver) {
  for (int i = 0; i < 48; ++i) {
    const std::string name = "P" + std::to_string(i);
    const std::string made = "T" + std::to_string(i);
    const std::string read = "T" + std::to_string(i - 1);
    pass::Declaration d;
    d.order = static_cast<std::int16_t>(i);
    d.side_effect = 1;
    pass::TextureCreate t;
    t.name = made;
    t.width = 16;
    t.height = 16;
    pass::TextureLists::Append(d.textures, t);
    if (i > 0) d.Read(read, pass::Usage::kRead, false);
    kecs::entity e = driver.Declare(name, d, [made, read, i](pass::Recorder& r) {
      r.WriteTexture(made);
      if (i > 0) r.ReadTexture(read);
      r.Dispatch(static_cast<std::uint32_t>(i), {}, 1, 1, 1);
      r.Dispatch(static_cast<std::uint32_t>(i), {}, 2, 1, 1);
      r.ClearTextureFloat(made, 0, 0, 0, 1);
    });
    if (i % 2 == 0) e.add<graph::ParallelRecord>();
  }
}

struct Recorded {
  std::map<std::string, Lines> byPass;
  Lines alone;  // lines of the passes that record alone, in trace order
};

Recorded Split(const Lines& trace) {
  Recorded out;
  for (const std::string& line : trace) {
    const std::string pass = line.substr(0, line.find(':'));
    out.byPass[pass].push_back(line);
    if (std::stoi(pass.substr(1)) % 2 == 1) out.alone.push_back(line);
  }
  return out;
}

std::vector<Recorded> Frames(int workers) {
  std::unique_ptr<jobs::test::TestPool> pool;
  GraphDriver driver;
  if (workers > 0) {
    pool = std::make_unique<jobs::test::TestPool>(workers);
    jobs::Scheduler* scheduler = pool->scheduler();
    driver.graph.SetParallelFor(
        [scheduler](std::uint64_t count, const std::function<void(std::uint64_t)>& body) {
          jobs::ParallelFor(scheduler, count, [&body](std::uint64_t index) { body(index); });
        },
        5);
  }
  DeclareChain(driver);
  std::vector<Recorded> frames;
  for (int frame = 0; frame < 3; ++frame) {
    const GraphDriver::Frame f = driver.Run();
    EXPECT_EQ(f.report.passes.size(), 49u);  // "PassConstantsReset" first
    EXPECT_EQ(f.report.segmentCount, workers > 0 ? 10 : 1);
    frames.push_back(Split(f.trace));
  }
  return frames;
}

TEST(ParallelTrace, EveryPassTracesTheSameLinesForAnyWorkerCount) {
  const std::vector<Recorded> serial = Frames(0);
  ASSERT_EQ(serial[0].byPass.size(), 48u);
  EXPECT_EQ(serial[0].byPass.at("P1"),
            (Lines{"P1: dispatch pipeline 1 [0 bytes] 1x1x1", "P1: barrier T1",
                   "P1: dispatch pipeline 1 [0 bytes] 2x1x1", "P1: barrier T1",
                   "P1: clear T1 to (0, 0, 0, 1)"}));
  for (int workers : {1, 2, 4, 8, 14}) {
    SCOPED_TRACE(workers);
    const std::vector<Recorded> parallel = Frames(workers);
    for (std::size_t frame = 0; frame < serial.size(); ++frame) {
      EXPECT_EQ(parallel[frame].byPass, serial[frame].byPass);
      EXPECT_EQ(parallel[frame].alone, serial[frame].alone);
    }
  }
}

// "buffer#12 'B'" as "buffer# 'B'".
std::string WithoutNumbers(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    out += line[i];
    if (line[i] != '#') continue;
    while (i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') ++i;
  }
  return out;
}

// The commands each pass recorded on whichever list it had, from the device's executed text.
// Object numbers and pushed constants are left out: pooled lists are objects too, and the
// pass-constant buffers are handed out in the order passes ask for them.
std::map<std::string, Lines> CommandsByPass(const std::string& executed) {
  std::map<std::string, Lines> out;
  std::istringstream in(executed);
  std::string line;
  std::string pass;
  while (std::getline(in, line)) {
    line.erase(0, line.find_first_not_of(' '));
    if (line.rfind("beginMarker (pass ", 0) == 0) {
      pass = line.substr(18, line.size() - 19);
    } else if (line == "endMarker") {
      pass.clear();
    } else if (!pass.empty()) {
      if (line.rfind("setPushConstants", 0) == 0) line = "setPushConstants";
      out[pass].push_back(WithoutNumbers(line));
    }
  }
  return out;
}

struct GpuRun {
  std::vector<std::map<std::string, Lines>> frames;
  std::vector<std::size_t> lists;  // lists submitted per frame
};

GpuRun GpuFrames(int workers) {
  std::unique_ptr<jobs::test::TestPool> pool;
  GraphDriver driver;
  if (workers > 0) {
    pool = std::make_unique<jobs::test::TestPool>(workers);
    jobs::Scheduler* scheduler = pool->scheduler();
    driver.graph.SetParallelFor(
        [scheduler](std::uint64_t count, const std::function<void(std::uint64_t)>& body) {
          jobs::ParallelFor(scheduler, count, [&body](std::uint64_t index) { body(index); });
        },
        3);
  }
  const std::uint32_t k = driver.kernel.AddComputePipeline("k");
  for (int i = 0; i < 24; ++i) {
    const std::string made = "B" + std::to_string(i);
    const std::string read = "B" + std::to_string(i - 1);
    pass::Declaration d;
    d.order = static_cast<std::int16_t>(i);
    d.side_effect = 1;
    pass::BufferCreate b;
    b.name = made;
    b.byte_size = 64;
    pass::BufferLists::Append(d.buffers, b);
    if (i > 0) d.Read(read, pass::Usage::kRead, false);
    kecs::entity e =
        driver.Declare("P" + std::to_string(i), d, [made, read, i, k](pass::Recorder& r) {
          r.WriteBuffer(made);
          if (i > 0) r.ReadBuffer(read);
          r.Dispatch(k, {}, 1, 1, 1);
          r.Dispatch(k, {}, 2, 1, 1);
        });
    if (i % 2 == 0) e.add<graph::ParallelRecord>();
  }
  GpuRun run;
  for (int frame = 0; frame < 4; ++frame) {
    const GraphDriver::GpuFrame f = driver.RunGpu();
    run.frames.push_back(CommandsByPass(f.executed));
    std::size_t lists = 0;
    for (std::size_t at = f.executed.find("\n  list "); at != std::string::npos;
         at = f.executed.find("\n  list ", at + 1))
      ++lists;
    run.lists.push_back(lists + (f.executed.rfind("  list ", 0) == 0 ? 1 : 0));
  }
  EXPECT_EQ(driver.Recording().ErrorCount(), 0u);
  return run;
}

TEST(ParallelGpu, EveryPassRecordsTheSameCommandsForAnyWorkerCount) {
  const GpuRun serial = GpuFrames(0);
  ASSERT_EQ(serial.frames[3].size(), 24u);
  EXPECT_EQ(serial.lists[3], 1u);
  for (int workers : {1, 2, 4, 14}) {
    SCOPED_TRACE(workers);
    const GpuRun parallel = GpuFrames(workers);
    // The first frames record serially (a new order, then the first placed transients).
    // Then 25 passes (the reset pass first) make 9 segments: the frame's list and 8 pooled
    // lists go in one submission, and the driver submits the reopened frame list after it.
    EXPECT_EQ(parallel.lists[3], 10u);
    for (std::size_t frame = 0; frame < serial.frames.size(); ++frame)
      EXPECT_EQ(parallel.frames[frame], serial.frames[frame]) << "frame " << frame;
  }
}

}  // namespace
}  // namespace kemlin::render::testing
