// KEMLIN_GRAPH_SKIP_OP on the graph driver's GPU path; the variable is read once per
// process, so this program sets it before anything records.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/render/pass/api/recorder.h"
#include "engine/render/tests/graph_driver.h"

namespace kemlin::render::testing {
namespace {

const bool kSkipOpSet = [] { return ::setenv("KEMLIN_GRAPH_SKIP_OP", "P:2", 1) == 0; }();

TEST(GpuRecorderSkipOp, TheThirdDispatchOfPIsSkippedEveryFrame) {
  ASSERT_TRUE(kSkipOpSet);
  GraphDriver driver;
  const std::uint32_t k = driver.kernel.AddComputePipeline("k");
  pass::Declaration p;
  p.side_effect = 1;
  pass::Declaration q = p;
  for (const char* name : {"P", "Q"}) {
    driver.Declare(name, name[0] == 'P' ? p : q, [k](pass::Recorder& r) {
      for (std::uint32_t x = 1; x <= 4; ++x) r.Dispatch(k, {}, x, 1, 1);
    });
  }
  for (int frame = 0; frame < 2; ++frame) {
    ::testing::internal::CaptureStderr();
    const GraphDriver::GpuFrame f = driver.RunGpu();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "graph: KEMLIN_GRAPH_SKIP_OP=P:2: skipped a dispatch\n");
    std::string dispatches;
    for (const std::string& line : f.commands)
      if (line.rfind("dispatch ", 0) == 0) dispatches += line.substr(9, 1);
    // P records x = 1, 2, 4; Q, another pass after it, all four.
    EXPECT_EQ(dispatches, "1241234");
  }
}

}  // namespace
}  // namespace kemlin::render::testing
