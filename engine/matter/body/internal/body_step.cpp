// "BodyStep": the ledger's answers into bodies, the commands, the solver, and its draws and
// hand-backs out to the ledger.

#include "engine/matter/body/internal/body_step.h"

#include <algorithm>
#include <cmath>

#include "engine/matter/api/heat.h"
#include "engine/matter/body/internal/kernels.h"

namespace kemlin::matter::body {
namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

FreeBody* FindById(std::vector<FreeBody>& bodies, std::uint32_t id) {
  auto it = std::lower_bound(bodies.begin(), bodies.end(), id,
                             [](const FreeBody& body, std::uint32_t value) { return body.id < value; });
  return it != bodies.end() && it->id == id ? &*it : nullptr;
}

FreeBody* FindByOwner(std::vector<FreeBody>& bodies, std::uint64_t key) {
  for (FreeBody& body : bodies) {
    if (body.owner == key) return &body;
  }
  return nullptr;
}

Vec3 Of(const std::array<double, 3>& v) { return Vec3{v[0], v[1], v[2]}; }

bool IsChannel(const ExchangeLedger& ledger, std::int64_t channel) {
  return channel >= 0 && static_cast<std::uint64_t>(channel) < ledger.accounts.size();
}

void AddRemainder(BodyWorld& world, std::uint16_t matter, std::int64_t amount) {
  if (world.remainder_mg.size() <= matter) world.remainder_mg.resize(std::size_t{matter} + 1, 0);
  world.remainder_mg[matter] += amount;
}

std::uint16_t SourceOf(const BodyWorld& world, const FreeBody& body) {
  return body.source_index != 0 ? body.source_index : static_cast<std::uint16_t>(world.flow_channel);
}

}  // namespace

void TakeArrivals(BodyWorld& world, const ExchangeLedger& ledger, const MatterTable& table) {
  for (const Exchange& e : ledger.sealed) {
    if (e.to != static_cast<std::uint16_t>(world.body_channel) || world.body_channel < 0) continue;
    FreeBody* taker = nullptr;
    for (FreeBody& body : world.bodies) {
      if (body.pending == 1 && SourceOf(world, body) == e.from && body.draw_point_mm == e.position_mm) {
        taker = &body;
        break;
      }
    }
    MatterMix part;
    if (e.amount_mg > 0) {
      part.matter[0] = e.matter;
      part.mass_mg[0] = e.amount_mg;
      part.count = 1;
    }
    part.heat = e.heat_mj;
    bool taken = false;
    if (taker != nullptr) {
      if (e.amount_mg != 0) {
        taken = taker->mix.Add(part);
      } else {
        taker->mix.heat = AddHeat(taker->mix.heat, e.heat_mj);
        taken = true;
      }
      if (taken) taker->props = MixProps(table, taker->mix, taker->tension_scale);
    }
    if (!taken) {
      if (e.amount_mg > 0) AddRemainder(world, e.matter, e.amount_mg);
      world.carried_heat = AddHeat(world.carried_heat, e.heat_mj);
    }
  }
}

void ApplyBodyCommands(BodyWorld& world, BodyCommands& commands, const BodyTuning& tuning) {
  for (const BodyCommand& c : commands.commands) {
    // Key 0 owns nothing: it would find whichever body has been released.
    if (c.key == 0) continue;
    FreeBody* body = FindByOwner(world.bodies, c.key);
    const auto kind = static_cast<BodyCommandKind>(c.kind);
    const std::uint32_t ticks = std::max<std::uint32_t>(1, c.ticks);
    switch (kind) {
      case BodyCommandKind::Draw:
      case BodyCommandKind::Pour: {
        if (body != nullptr) break;
        const std::uint32_t id =
            kind == BodyCommandKind::Draw
                ? MakeTether(world, tuning, MatterProps{}, Of(c.anchor), Of(c.hold_point), c.amount_mg, ticks,
                             c.hold_compliance)
                : MakeStream(world, tuning, MatterProps{}, Of(c.anchor), Of(c.velocity), c.amount_mg, ticks,
                             c.source_index);
        if (FreeBody* made = id != 0 ? FindById(world.bodies, id) : nullptr) {
          made->owner = c.key;
          made->tension_scale = c.tension_scale;
          made->draw_matter = c.matter;
        }
        break;
      }
      case BodyCommandKind::Move:
        if (body == nullptr) break;
        if (body->kind == BodyKind::Stream) {
          body->hold_target = Of(c.anchor);
          body->velocity = Of(c.velocity);
        } else {
          body->held = 1;
          body->hold_target = Of(c.hold_point);
        }
        break;
      case BodyCommandKind::Release:
        if (body == nullptr) break;
        if (body->kind == BodyKind::Stream) body->draw_left_mg = 0;
        body->held = 0;
        body->owner = 0;
        break;
      case BodyCommandKind::Stop:
        if (body != nullptr) body->draw_left_mg = 0;
        break;
    }
  }
  commands.commands.clear();
}

void PostDraws(BodyWorld& world, ExchangeLedger& ledger, const BodyTuning& tuning, std::span<const DrawRequest> draws) {
  for (const DrawRequest& draw : draws) {
    FreeBody* body = FindById(world.bodies, draw.body);
    if (body == nullptr) continue;
    const std::optional<std::array<std::int64_t, 3>> point = ToThousandths(draw.point);
    if (!point) continue;
    body->draw_point_mm = *point;
    matter::DrawRequest request;
    request.from = static_cast<std::uint16_t>(world.body_channel);
    request.to = SourceOf(world, *body);
    request.matter = static_cast<std::uint16_t>(body->draw_matter);
    request.amount_mg = draw.amount_mg;
    request.position_mm = *point;
    request.radius_mm = tuning.draw_radius_mm;
    request.step = ledger.step;
    if (!IsChannel(ledger, world.body_channel) || !IsChannel(ledger, request.to) || request.from == request.to ||
        request.amount_mg <= 0 || request.radius_mm <= 0) {
      continue;
    }
    if (ledger.PostRequest(request)) body->pending = 1;
  }
}

void PostHandBack(BodyWorld& world, ExchangeLedger& ledger, const BodyTuning& tuning, const HandBack& back) {
  const bool to_receiver = back.channel != 0 && back.channel != static_cast<std::uint16_t>(world.body_channel);
  const std::int64_t target = to_receiver ? back.channel : world.flow_channel;
  const std::int64_t unit = to_receiver ? 1 : std::max<std::int64_t>(1, tuning.handback_unit_mg);
  const ecs::StableId identity = to_receiver ? back.identity : ecs::StableId{};
  std::int64_t heat = AddHeat(world.carried_heat, back.mix.heat);
  world.carried_heat = 0;

  const std::optional<std::array<std::int64_t, 3>> position = ToThousandths(back.position);
  const std::optional<std::array<std::int64_t, 3>> momentum = ToThousandths(back.momentum);
  if (!position || !momentum) {
    // No place to hand it back at: the matter and heat wait for the next hand-back.
    for (std::uint8_t i = 0; i < back.mix.count && i < 4; ++i) AddRemainder(world, back.mix.matter[i], back.mix.mass_mg[i]);
    world.carried_heat = heat;
    return;
  }
  const bool channels = IsChannel(ledger, world.body_channel) && IsChannel(ledger, target) &&
                        target != world.body_channel;
  Exchange out;
  out.from = static_cast<std::uint16_t>(world.body_channel);
  out.to = static_cast<std::uint16_t>(target);
  out.momentum = *momentum;
  out.position_mm = *position;
  out.recipient = identity;
  bool posted = false;
  for (std::uint8_t i = 0; i < back.mix.count && i < 4; ++i) {
    const std::uint16_t m = back.mix.matter[i];
    AddRemainder(world, m, back.mix.mass_mg[i]);
    std::int64_t& entry = world.remainder_mg[m];
    const std::int64_t whole = entry - entry % unit;
    if (whole == 0) continue;
    if (!channels || m == kNoMatter || whole < 0) continue;  // it waits in the remainder
    out.matter = m;
    out.amount_mg = whole;
    out.heat_mj = heat;
    out.step = ledger.step;
    if (!ledger.Post(out)) continue;
    entry -= whole;
    if (!posted) {
      posted = true;
      heat = 0;
      out.momentum = {};
    }
  }
  if (posted) return;
  out.matter = kNoMatter;
  out.amount_mg = 0;
  out.heat_mj = heat;
  out.step = ledger.step;
  const bool moves = out.momentum[0] != 0 || out.momentum[1] != 0 || out.momentum[2] != 0;
  if (channels && (heat != 0 || moves) && ledger.Post(out)) return;
  world.carried_heat = AddHeat(world.carried_heat, heat);
}

std::optional<std::array<std::int64_t, 3>> ToThousandths(const Vec3& v) {
  std::array<std::int64_t, 3> mm{};
  const double axes[3] = {v.x, v.y, v.z};
  for (int i = 0; i < 3; ++i) {
    const double scaled = std::nearbyint(axes[i] * 1000.0);  // the default rounding: halves to even
    if (!(scaled >= -kTwoTo63 && scaled < kTwoTo63)) return std::nullopt;
    mm[i] = static_cast<std::int64_t>(scaled);
  }
  return mm;
}

MatterProps MixProps(const MatterTable& table, const MatterMix& mix, double tension_scale) {
  if (mix.count == 0) return {};
  std::uint16_t taken[4];
  double volume[4];
  int n = 0;
  for (std::uint8_t i = 0; i < mix.count && i < 4; ++i) {
    const std::uint16_t m = mix.matter[i];
    if (m >= table.matters.size()) continue;
    const double rho = table.matters[m].liquid.density;
    if (!(rho > 0.0) || mix.mass_mg[i] <= 0) continue;
    taken[n] = m;
    volume[n] = static_cast<double>(mix.mass_mg[i]) / rho;
    ++n;
  }
  double total = 0.0;
  for (int i = 0; i < n; ++i) total += volume[i];
  if (n == 0 || !(total > 0.0)) return {};

  matter::MatterMix shares;
  shares.count = static_cast<std::uint8_t>(n);
  std::int64_t others = 0;
  for (int i = n - 1; i >= 1; --i) {
    const auto share = static_cast<std::int64_t>(std::trunc(volume[i] / total * 32768.0));
    shares.entries[i] = {taken[i], static_cast<std::uint16_t>(share)};
    others += share;
  }
  shares.entries[0] = {taken[0], static_cast<std::uint16_t>(32768 - others)};
  const MatterRecord row = BlendMatters(table.matters, shares);

  double sigma = 0.0;
  const std::uint16_t property = NameIndex(table.property_names, "surface_tension_n_m");
  if (property != kNoIndex && property < table.properties.size()) sigma = table.PropertyOf(shares, property, 1);
  return MatterProps{row.liquid.density, row.liquid.viscosity_mpa_s * 0.001, tension_scale * sigma,
                     row.liquid.yield_pa};
}

void RunBodyStep(BodyWorld& world, BodyCommands& commands, ExchangeLedger& ledger, const MatterTable& table,
                 const Surface* surface, const BodyTuning& tuning, BodyView* view) {
  TakeArrivals(world, ledger, table);
  ApplyBodyCommands(world, commands, tuning);
  const Floor floor(tuning.floor_m);
  StepBodies(world.report, world, tuning, surface != nullptr ? *surface : floor);
  PostDraws(world, ledger, tuning, world.report.draws);
  for (const HandBack& back : world.report.hand_backs) PostHandBack(world, ledger, tuning, back);
  if (view != nullptr && view->world != &world) view->world = &world;
}

}  // namespace kemlin::matter::body
