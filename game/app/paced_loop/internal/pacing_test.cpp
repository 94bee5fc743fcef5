#include "game/app/paced_loop/internal/pacing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/log/api/log.h"
#include "game/app/paced_loop/internal/test_fakes.h"

namespace kemlin::app {
namespace {

struct RendererSetup {
  bool present = true;
  std::set<std::uint32_t> accepted = {1, 2, 3, 4};
};

struct ReducerSetup {
  std::int32_t kind = 0;
  bool takes_limit = false;
};

struct Case {
  double rate;
  RendererSetup renderer;
  std::optional<ReducerSetup> reducer;
  std::int64_t frame_min;
  std::uint32_t present_interval;
  bool wait;
  std::vector<std::uint32_t> asked;  // present intervals the renderer was asked for
  const char* line;
};

const RendererSetup kAccepting;
const RendererSetup kNoRenderer{false, {}};
const RendererSetup kOnlyOne{true, {1}};
const RendererSetup kRefusing{true, {}};

const char* const kLimiterLine =
    " Hz display, 60 fps by the limiter (present interval 1, frames at least 16.67 ms)";

std::string Limiter(const char* rate) {
  return std::string("pacing: ") + rate + kLimiterLine;
}

TEST(Pacing, ChoosesBetweenReducerVblankAndLimiter) {
  const std::string limiter_144 = Limiter("144.00"), limiter_90 = Limiter("90.00"),
                    limiter_75 = Limiter("75.00"), limiter_50 = Limiter("50.00"),
                    limiter_30 = Limiter("30.00"), limiter_300 = Limiter("300.00"),
                    limiter_0 = Limiter("0.00"), limiter_120 = Limiter("120.00");
  // clang-format off
  const Case cases[] = {
      {60.0, kAccepting, {}, 15'833'333, 1, true, {1},
       "pacing: 60.00 Hz display, 60 fps by the vblank (present interval 1, frames at least 15.83 ms)"},
      {120.0, kAccepting, {}, 15'833'333, 2, true, {2},
       "pacing: 120.00 Hz display, 60 fps by the vblank (present interval 2, frames at least 15.83 ms)"},
      {180.0, kAccepting, {}, 15'833'333, 3, true, {3},
       "pacing: 180.00 Hz display, 60 fps by the vblank (present interval 3, frames at least 15.83 ms)"},
      {240.0, kAccepting, {}, 15'833'333, 4, true, {4},
       "pacing: 240.00 Hz display, 60 fps by the vblank (present interval 4, frames at least 15.83 ms)"},
      {59.94, kAccepting, {}, 15'849'182, 1, true, {1},
       "pacing: 59.94 Hz display, 60 fps by the vblank (present interval 1, frames at least 15.85 ms)"},
      {119.88, kAccepting, {}, 15'849'182, 2, true, {2},
       "pacing: 119.88 Hz display, 60 fps by the vblank (present interval 2, frames at least 15.85 ms)"},
      // 0.5 % of 60 Hz either way, and just beyond.
      {60.3, kAccepting, {}, 15'754'560, 1, true, {1},
       "pacing: 60.30 Hz display, 60 fps by the vblank (present interval 1, frames at least 15.75 ms)"},
      {60.4, kAccepting, {}, 16'666'667, 1, true, {1}, nullptr},
      {144.0, kAccepting, {}, 16'666'667, 1, true, {1}, limiter_144.c_str()},
      {90.0, kAccepting, {}, 16'666'667, 1, true, {1}, limiter_90.c_str()},
      {75.0, kAccepting, {}, 16'666'667, 1, true, {1}, limiter_75.c_str()},
      {50.0, kAccepting, {}, 16'666'667, 1, true, {1}, limiter_50.c_str()},
      {30.0, kAccepting, {}, 16'666'667, 1, true, {1}, limiter_30.c_str()},
      {300.0, kAccepting, {}, 16'666'667, 1, true, {1}, limiter_300.c_str()},
      {0.0, kAccepting, {}, 16'666'667, 1, true, {1}, limiter_0.c_str()},
      {-60.0, kAccepting, {}, 16'666'667, 1, true, {1}, nullptr},
      {1e300, kAccepting, {}, 16'666'667, 1, true, {1}, nullptr},
      // A refused interval of 2 or more falls back to the limiter; a refused 1 changes nothing.
      {120.0, kOnlyOne, {}, 16'666'667, 1, true, {2}, limiter_120.c_str()},
      {120.0, kNoRenderer, {}, 16'666'667, 1, true, {}, limiter_120.c_str()},
      {60.0, kRefusing, {}, 15'833'333, 1, true, {1},
       "pacing: 60.00 Hz display, 60 fps by the vblank (present interval 1, frames at least 15.83 ms)"},
      {60.0, kNoRenderer, {}, 15'833'333, 1, true, {},
       "pacing: 60.00 Hz display, 60 fps by the vblank (present interval 1, frames at least 15.83 ms)"},
      // A reducer that takes the limit paces alone; one that refuses leaves it to the loop.
      {60.0, kAccepting, ReducerSetup{4, true}, 16'666'667, 1, false, {1},
       "pacing: 60.00 Hz display, 60 fps by the latency SDK (reflex)"},
      {144.0, kAccepting, ReducerSetup{2, true}, 16'666'667, 1, false, {1},
       "pacing: 144.00 Hz display, 60 fps by the latency SDK (xell)"},
      {0.0, kNoRenderer, ReducerSetup{3, true}, 16'666'667, 1, false, {},
       "pacing: 0.00 Hz display, 60 fps by the latency SDK (antilag2)"},
      {60.0, kAccepting, ReducerSetup{7, true}, 16'666'667, 1, false, {1},
       "pacing: 60.00 Hz display, 60 fps by the latency SDK (?)"},
      {120.0, kAccepting, ReducerSetup{1, false}, 15'833'333, 2, true, {2},
       "pacing: 120.00 Hz display, 60 fps by the vblank (present interval 2, frames at least 15.83 ms)"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz");
    test::FakeRenderer renderer(c.renderer.accepted);
    std::optional<test::FakeReducer> reducer;
    if (c.reducer) reducer.emplace(c.reducer->kind, c.reducer->takes_limit);
    const Pacing pacing = ChoosePacing(c.rate, c.renderer.present ? &renderer : nullptr,
                                       reducer ? &*reducer : nullptr);
    EXPECT_EQ(pacing.frame_min, c.frame_min);
    EXPECT_EQ(pacing.present_interval, c.present_interval);
    EXPECT_EQ(pacing.wait, c.wait);
    EXPECT_EQ(renderer.asked, c.asked);
    if (c.line != nullptr) {
      EXPECT_EQ(pacing.line, c.line);
    }
    if (reducer) {
      EXPECT_EQ(reducer->limits, std::vector<std::uint32_t>{16'666});
    }
  }
}

TEST(Pacing, KindNames) {
  const char* const names[] = {"none", "pacing", "xell", "antilag2", "reflex", "?", "?"};
  const std::int32_t kinds[] = {0, 1, 2, 3, 4, 5, -1};
  for (std::size_t i = 0; i < std::size(kinds); ++i)
    EXPECT_STREQ(LatencyKindName(kinds[i]), names[i]);
}

TEST(Pacing, TheChoiceIsLoggedOnce) {
  log::Init(log::Options{});
  log::FlushLog();
  ::testing::internal::CaptureStderr();
  ApplyPacing(144.0, nullptr, nullptr);
  log::FlushLog();
  const std::string captured = ::testing::internal::GetCapturedStderr();
  const std::string line = Limiter("144.00");
  EXPECT_NE(captured.find(line), std::string::npos) << captured;
  EXPECT_EQ(captured.find(line), captured.rfind(line)) << captured;
}

}  // namespace
}  // namespace kemlin::app
