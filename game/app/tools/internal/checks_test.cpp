#include "game/app/tools/internal/soak.h"
#include "game/app/tools/internal/stuck.h"

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"

#include <gtest/gtest.h>

namespace kemlin::app::tools::checks_test {

struct Body {};

namespace {

TEST(Soak, SamplesFromEveryUpToTheScenarioLength) {
  kecs::world w;
  Soak soak(w, SoakSpec{1, 256, {}}, 600);
  for (std::uint64_t tick = 1; tick <= 2000; ++tick) soak.AfterTick(tick);
  ASSERT_EQ(soak.series(0).size(), 3u);  // ticks 1, 257, 513; none past the scenario
  EXPECT_EQ(soak.series(0)[1].x, 257.0 / 3840.0);
  EXPECT_TRUE(soak.series(2).empty());  // no live-heap figure
  EXPECT_EQ(soak.series(3).size(), 3u);  // resident memory from /proc
  EXPECT_GT(soak.series(3)[0].y, 0.0);
  EXPECT_EQ(soak.Finish(), 0u);
}

TEST(Soak, VerdictsPerGauge) {
  struct Case {
    std::vector<SoakLimit> limits;
    std::uint64_t total;
    bool grow;
    std::uint32_t failures;
  };
  const std::vector<Case> cases = {
      {{{"entities", 0}}, 100, false, 0},          // constant: slope 0 passes a limit of 0
      {{{"entities", 0}}, 100, true, 1},           // growing past the limit
      {{{"entities", 1e9}}, 100, true, 0},         // within a large limit
      {{{"tables", 0}, {"heap_mb", 5}}, 100, false, 1},  // heap_mb has no samples: too few
      {{{"entities", 0}}, 0, false, 1},            // shorter than "from": no samples
      {{{"entities", 0}}, 10, false, 1},           // one sample only
      {{}, 0, false, 0},                           // no limits: silent
  };
  for (const Case& c : cases) {
    kecs::world w;
    Soak soak(w, SoakSpec{1, 10, c.limits}, c.total);
    for (std::uint64_t tick = 1; tick <= c.total; ++tick) {
      if (c.grow) w.entity();
      soak.AfterTick(tick);
    }
    EXPECT_EQ(soak.Finish(), c.failures) << c.limits.size() << " " << c.total << " " << c.grow;
  }
}

TEST(Soak, TheSlopeIsPerGameMinute) {
  // Two entities a game minute (3840 ticks) over ten minutes: a slope of 2, which passes
  // a limit just above 2 and fails one just below it.
  for (const auto& [limit, failures] : {std::pair{2.001, 0u}, std::pair{1.999, 1u}}) {
    kecs::world w;
    Soak soak(w, SoakSpec{3840, 3840, {{"entities", limit}}}, 3840 * 10);
    for (std::uint64_t tick = 1; tick <= 3840 * 10; ++tick) {
      if (tick % 1920 == 0) w.entity();
      soak.AfterTick(tick);
    }
    EXPECT_EQ(soak.series(0).size(), 10u);
    EXPECT_EQ(soak.Finish(), failures) << limit;
  }
}

class StuckWorld : public ::testing::Test {
 protected:
  StuckWorld() {
    ecs::Register<ecs::Position>(w);
    w.component<Body>(kecs::root);
    a = w.entity().set(ecs::Position{0, 0, 0}).add<Body>();
  }
  kecs::world w;
  kecs::entity a;
};

TEST_F(StuckWorld, WindowsAndTheirVerdicts) {
  struct Case {
    const char* name;
    double dx, dy, dz;  // per tick
    double min_m;
    std::uint32_t failures;
  };
  const std::vector<Case> cases = {
      {"still", 0, 0, 0, 1, 2},
      {"walks x", 0.5, 0, 0, 1, 0},
      {"walks z", 0, 0, 0.5, 1, 0},
      {"exactly the minimum", 0.25, 0, 0, 0.75, 0},  // 4 points, 0.75 m apart at the ends
      {"up only", 0, 5, 0, 1, 2},
      {"diagonal counts by the longer side", 0.2, 0, 0.2, 0.7, 2},
  };
  for (const Case& c : cases) {
    a.set(ecs::Position{0, 0, 0});
    Stuck stuck(w, StuckSpec{"kemlin::app::tools::checks_test::Body", 4, c.min_m});
    ASSERT_FALSE(stuck.Start().has_value()) << c.name;
    for (std::uint64_t tick = 1; tick <= 10; ++tick) {  // windows 1-4 and 5-8; 9-10 never tested
      stuck.AfterTick(tick);
      ecs::Position* p = a.get_mut<ecs::Position>();
      p->x += c.dx;
      p->y += c.dy;
      p->z += c.dz;
    }
    EXPECT_EQ(stuck.failures(), c.failures) << c.name;
  }
}

TEST_F(StuckWorld, FarApartNothingMatchingAndBadQueries) {
  w.entity().set(ecs::Position{100, 0, 0}).add<Body>();
  Stuck apart(w, StuckSpec{"kemlin.app.tools.checks_test.Body", 5, 1});
  ASSERT_FALSE(apart.Start().has_value());
  for (std::uint64_t tick = 1; tick <= 10; ++tick) apart.AfterTick(tick);
  EXPECT_EQ(apart.failures(), 0u);

  Stuck none(w, StuckSpec{"kemlin::app::tools::checks_test::Body, !kemlin::app::tools::checks_test::Body", 5, 1});
  ASSERT_FALSE(none.Start().has_value());
  for (std::uint64_t tick = 1; tick <= 10; ++tick) none.AfterTick(tick);
  EXPECT_EQ(none.failures(), 2u);

  Stuck bad(w, StuckSpec{"::kemlin::Nothing", 5, 1});
  EXPECT_EQ(bad.Start().value_or(""), "stuck: the query does not parse: kemlin.Nothing");
}

}  // namespace
}  // namespace kemlin::app::tools::checks_test
