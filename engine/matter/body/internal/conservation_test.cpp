// 10,000 ticks of random commands, surfaces and answers from a test "flow" account: after
// every tick the milligrams held by bodies, waiting in the remainder, sealed to "body" but
// not yet taken, and booked by every other account add up to the same total per matter, and
// heat likewise.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "engine/matter/body/api/body_step.h"
#include "engine/matter/body/internal/test_support.h"

namespace kemlin::matter::body {
namespace {

// Ground that changes with x: dry, a pond, a vessel, and a receiver the ledger lacks.
class Patchwork final : public Surface {
 public:
  SurfaceHit Below(double x, double z) const override {
    const int patch = static_cast<int>(std::floor(x + 3 * z)) & 3;
    switch (patch) {
      case 0: return {height, 0, 0, {}};
      case 1: return {height - 0.2, 1, 0, {}};
      case 2: return {height + 0.1, 0, vessel, ecs::StableId{0x8000000000000000ull, 5}};
      default: return {height, 0, 999, ecs::StableId{1, 2}};
    }
  }
  double height = 0.0;
  std::uint16_t vessel = 0;
};

struct Totals {
  std::map<std::uint16_t, std::int64_t> mg;
  std::uint64_t heat = 0;  // wraps, as the books do

  friend bool operator==(const Totals&, const Totals&) = default;
};

void AddMix(Totals& t, const MatterMix& mix) {
  for (std::uint8_t i = 0; i < mix.count; ++i) t.mg[mix.matter[i]] += mix.mass_mg[i];
  t.heat += static_cast<std::uint64_t>(mix.heat);
}

Totals Count(const BodyWorld& world, const ExchangeLedger& ledger, std::uint16_t body) {
  Totals t;
  for (const FreeBody& b : world.bodies) AddMix(t, b.mix);
  for (std::size_t m = 0; m < world.remainder_mg.size(); ++m) {
    if (world.remainder_mg[m] != 0) t.mg[static_cast<std::uint16_t>(m)] += world.remainder_mg[m];
  }
  t.heat += static_cast<std::uint64_t>(world.carried_heat);
  for (const Exchange& e : ledger.sealed) {
    if (e.to != body) continue;
    if (e.amount_mg != 0) t.mg[e.matter] += e.amount_mg;
    t.heat += static_cast<std::uint64_t>(e.heat_mj);
  }
  for (std::size_t a = 0; a < ledger.accounts.size(); ++a) {
    if (a == body) continue;
    const Account& account = ledger.accounts[a];
    for (std::size_t m = 0; m < account.balance_mg.size(); ++m) {
      if (account.balance_mg[m] != 0) t.mg[static_cast<std::uint16_t>(m)] += account.balance_mg[m];
    }
    t.heat += static_cast<std::uint64_t>(account.heat_mj);
  }
  for (auto it = t.mg.begin(); it != t.mg.end();) it = it->second == 0 ? t.mg.erase(it) : std::next(it);
  return t;
}

TEST(ConservationTest, TenThousandRandomTicksLoseAndMakeNoMilligramOrHeat) {
  const MatterTable table = test::SmallTable();
  ExchangeLedger ledger;
  BodyWorld world;
  const std::uint16_t body = ledger.OpenAccount("body");
  const std::uint16_t flow = ledger.OpenAccount("flow");
  world.body_channel = static_cast<std::int16_t>(body);
  world.flow_channel = static_cast<std::int16_t>(flow);
  Patchwork ground;
  ground.vessel = ledger.OpenAccount("vessel");
  BodyCommands commands;
  BodyTuning tuning;
  tuning.landing_ticks = 5;
  std::mt19937_64 random(53);
  auto uniform = [&random](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  auto pick = [&random](std::uint64_t n) { return random() % n; };

  Totals expected = Count(world, ledger, body);
  std::uint64_t landed = 0;
  std::uint64_t splashes = 0, blobs_made = 0, trace_steps = 0;
  for (int tick = 0; tick < 10000; ++tick) {
    // New blobs appear now and then; what they carry joins the expected totals.
    if (world.bodies.size() < 24 && pick(4) == 0) {
      const auto matter = static_cast<std::uint16_t>(pick(4));
      // Now and then a heavy one (half a kilogram and more), large enough to splash.
      const std::int64_t mass = pick(20) == 0 ? 500000 + static_cast<std::int64_t>(pick(700000))
                                              : static_cast<std::int64_t>(pick(5000));
      FreeBody blob = test::Blob(world.next_id++, test::MixOf(matter, mass,
                                                                static_cast<std::int64_t>(random() >> 1)),
                                 MixProps(table, test::MixOf(matter, 1), 1.0),
                                 {uniform(-4, 4), uniform(0.2, 3), uniform(-2, 2)},
                                 {uniform(-2, 2), uniform(-3, 3), uniform(-2, 2)});
      if (pick(3) == 0) {
        blob.owner = 1 + pick(6);
        blob.held = 1;
        blob.hold_target = {uniform(-4, 4), uniform(0.5, 2), uniform(-2, 2)};
      }
      if (pick(2) == 0) {
        blob.pending = 1;
        blob.draw_point_mm = {static_cast<std::int64_t>(pick(3)), 0, 0};
        blob.source_index = pick(2) == 0 ? 0 : ground.vessel;
      }
      AddMix(expected, blob.mix);
      world.bodies.push_back(blob);
    }
    ground.height = uniform(-0.5, 0.5);
    for (int c = static_cast<int>(pick(3)); c > 0; --c) {
      BodyCommand command;
      command.key = pick(8);
      command.kind = static_cast<std::uint8_t>(pick(6));
      command.anchor = {uniform(-3, 3), uniform(0, 2), 0};
      command.hold_point = {uniform(-3, 3), uniform(0.5, 2), uniform(-1, 1)};
      command.velocity = {uniform(-1, 1), 0, uniform(-1, 1)};
      command.amount_mg = static_cast<std::int64_t>(pick(20000));
      command.ticks = static_cast<std::uint32_t>(pick(50));
      command.matter = static_cast<std::int16_t>(pick(5)) - 1;
      command.source_index = pick(2) == 0 ? 0 : ground.vessel;
      commands.commands.push_back(command);
    }
    // The test "flow" (and the vessels) send matter and heat to "body": at points bodies
    // ask at, at points nobody asks at, and heat alone.
    for (int s = static_cast<int>(pick(3)); s > 0; --s) {
      Exchange e;
      e.from = pick(2) == 0 ? flow : ground.vessel;
      e.to = body;
      e.matter = static_cast<std::uint16_t>(pick(5));
      e.amount_mg = pick(4) == 0 ? 0 : static_cast<std::int64_t>(pick(3000));
      e.heat_mj = static_cast<std::int64_t>(pick(1000)) - 300;
      e.position_mm = {static_cast<std::int64_t>(pick(4)), 0, 0};
      ledger.Post(e);
    }
    for (const matter::DrawRequest& asked : ledger.sealed_requests) {
      Exchange answer;
      answer.from = asked.to;
      answer.to = asked.from;
      answer.matter = asked.matter != kNoMatter ? asked.matter : test::kWater;
      answer.amount_mg = static_cast<std::int64_t>(pick(static_cast<std::uint64_t>(asked.amount_mg) + 1));
      answer.heat_mj = answer.amount_mg * 2;
      answer.position_mm = asked.position_mm;
      ledger.Post(answer);
    }
    RunBodyStep(world, commands, ledger, table, pick(10) == 0 ? nullptr : &ground, tuning, nullptr);
    landed += world.report.hand_backs.size();
    splashes += world.report.splashes;
    blobs_made += world.report.blobs_made;
    trace_steps += world.report.trace_steps;
    ledger.Seal();
    ASSERT_TRUE(Count(world, ledger, body) == expected) << "tick " << tick;
  }
  EXPECT_GT(landed, 1000u);
  // Every kind of body took part: splashes, threads breaking into blobs, poured streams.
  EXPECT_GT(splashes, 0u);
  EXPECT_GT(blobs_made, 0u);
  EXPECT_GT(trace_steps, 0u);
  EXPECT_GT(ledger.accounts[ground.vessel].balance_mg.size(), 0u);
}

}  // namespace
}  // namespace kemlin::matter::body
