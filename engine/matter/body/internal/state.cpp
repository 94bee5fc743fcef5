// The bodies and hand-back chunks of the block "kemlin::matter::body::Store".

#include <bit>
#include <cmath>
#include <utility>

#include "engine/matter/body/api/body_state.h"
#include "engine/procgen/api/point_set.h"

namespace kemlin::matter::body {
namespace {

constexpr std::uint64_t kVersion = 2;
constexpr std::uint64_t kMaxListed = 1u << 20;  // bodies, beads, particles or parcels in one list
constexpr std::uint64_t kNoKey = 0;

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  void Word(std::uint64_t word) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  }
  void Signed(std::int64_t value) { Word(static_cast<std::uint64_t>(value)); }
  void Real(double value) { Word(std::bit_cast<std::uint64_t>(value)); }
  void Vector(const Vec3& v) {
    Real(v.x);
    Real(v.y);
    Real(v.z);
  }

 private:
  std::vector<std::uint8_t>& out_;
};

std::uint64_t KeyOf(const MatterTable& table, std::uint16_t matter) {
  return matter < table.matters.size() ? table.matters[matter].name_hash : kNoKey;
}

// The first row with `key`; kNoIndex when none.
std::uint16_t RowOf(const MatterTable& table, std::uint64_t key) {
  const std::size_t rows = table.matters.size() < kNoIndex ? table.matters.size() : kNoIndex;
  for (std::size_t i = 0; i < rows; ++i) {
    if (table.matters[i].name_hash == key) return static_cast<std::uint16_t>(i);
  }
  return kNoIndex;
}

void WriteBody(Writer& w, const FreeBody& b, const MatterTable& table) {
  w.Word(b.id);
  w.Word(b.owner);
  w.Word(static_cast<std::uint8_t>(b.kind));
  w.Word(b.mix.count);
  for (std::uint8_t i = 0; i < b.mix.count && i < 4; ++i) {
    w.Word(KeyOf(table, b.mix.matter[i]));
    w.Signed(b.mix.mass_mg[i]);
  }
  w.Signed(b.mix.heat);
  w.Real(b.props.density);
  w.Real(b.props.viscosity);
  w.Real(b.props.surface_tension);
  w.Real(b.props.yield_stress);
  w.Real(b.tension_scale);
  w.Vector(b.position);
  w.Vector(b.velocity);
  w.Vector(b.spin);
  for (double a : b.wobble) w.Real(a);
  for (double a : b.wobble_rate) w.Real(a);
  w.Word(b.beads.size());
  for (const Bead& bead : b.beads) {
    w.Vector(bead.position);
    w.Vector(bead.previous);
  }
  // One rest length and one pinch time per segment, whatever the lists hold.
  const std::size_t segments = b.beads.empty() ? 0 : b.beads.size() - 1;
  for (std::size_t j = 0; j < segments; ++j) w.Real(j < b.rest_lengths.size() ? b.rest_lengths[j] : 0.0);
  for (std::size_t j = 0; j < segments; ++j) w.Real(j < b.pinch_times.size() ? b.pinch_times[j] : 0.0);
  w.Word(std::uint64_t{b.drawing != 0} | std::uint64_t{b.held != 0} << 1 | std::uint64_t{b.landed_wet != 0} << 2 |
         std::uint64_t{b.pending != 0} << 3);
  w.Signed(b.draw_left_mg);
  w.Signed(b.draw_per_tick_mg);
  w.Word(b.draw_matter < 0 ? kNoKey : KeyOf(table, static_cast<std::uint16_t>(b.draw_matter)));
  for (std::int64_t mm : b.draw_point_mm) w.Signed(mm);
  w.Vector(b.hold_target);
  w.Real(b.hold_compliance);
  w.Signed(b.landing_ticks_left);
  w.Word(b.particles.size());
  for (const SplashParticle& p : b.particles) {
    w.Vector(p.position);
    w.Vector(p.previous);
    w.Signed(p.mass_mg);
  }
  w.Word(b.calm_ticks);
  w.Word(b.source_index);
  w.Word(b.landed_channel);
  w.Word(b.landed_identity.hi);
  w.Word(b.landed_identity.lo);
  w.Signed(b.fall_ticks);
  w.Word(b.parcels.size());
  for (std::int64_t parcel : b.parcels) w.Signed(parcel);
}

// Reads words in order; the first failure sticks, so a body is checked once at its end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : in_{bytes.data(), bytes.size(), 0, true} {}

  bool ok() const { return in_.ok && ok_; }
  void Fail() { ok_ = false; }
  std::uint64_t remaining() const { return in_.remaining(); }
  std::uint64_t Word() { return in_.Read64(); }
  std::int64_t Signed() { return static_cast<std::int64_t>(in_.Read64()); }
  std::uint32_t Low32() { return static_cast<std::uint32_t>(in_.Read64()); }
  // A saved double; a non-finite one refuses the chunk.
  double Real() {
    const double value = std::bit_cast<double>(in_.Read64());
    if (!std::isfinite(value)) ok_ = false;
    return value;
  }
  Vec3 Vector() {
    Vec3 v;
    v.x = Real();
    v.y = Real();
    v.z = Real();
    return v;
  }
  // A count of records of `record_bytes` each that must fit what remains.
  std::uint64_t Count(std::uint64_t record_bytes) {
    const std::uint64_t n = Word();
    if (n > kMaxListed || n * record_bytes > remaining()) ok_ = false;
    return ok() ? n : 0;
  }

 private:
  procgen::ByteReader in_;
  bool ok_ = true;
};

// A running sum of masses that stays below kMaxRestoredMass.
struct MassSum {
  std::int64_t total = 0;
  bool ok = true;
  void Add(std::int64_t mass) {
    if (mass < 0 || mass >= kMaxRestoredMass - total) ok = false;
    if (ok) total += mass;
  }
};

bool ReadBody(Reader& r, std::uint64_t version, const MatterTable& table, FreeBody& b) {
  b.id = r.Low32();
  b.owner = r.Word();
  const std::uint64_t kind = r.Word();
  if (kind > (version == 1 ? 3u : 4u)) return false;
  b.kind = static_cast<BodyKind>(kind);
  const std::uint64_t k = r.Word();
  if (!r.ok() || k > 4) return false;
  MassSum parts;  // checked before the merge adds two parts of one matter
  for (std::uint64_t i = 0; i < k; ++i) {
    const std::uint16_t matter = RowOf(table, r.Word());
    const std::int64_t mass = r.Signed();
    if (!r.ok() || matter == kNoIndex || mass < 0) return false;
    parts.Add(mass);
    if (!parts.ok) return false;
    MatterMix part;
    part.matter[0] = matter;
    part.mass_mg[0] = mass;
    part.count = 1;
    if (!b.mix.Add(part)) return false;
  }
  b.mix.heat = r.Signed();
  b.props.density = r.Real();
  b.props.viscosity = r.Real();
  b.props.surface_tension = r.Real();
  b.props.yield_stress = r.Real();
  b.tension_scale = r.Real();
  b.position = r.Vector();
  b.velocity = r.Vector();
  b.spin = r.Vector();
  for (double& a : b.wobble) a = r.Real();
  for (double& a : b.wobble_rate) a = r.Real();
  const std::uint64_t beads = r.Count(48);
  if (!r.ok() || (b.kind == BodyKind::Tether && beads < 2)) return false;
  b.beads.resize(beads);
  for (Bead& bead : b.beads) {
    bead.position = r.Vector();
    bead.previous = r.Vector();
  }
  const std::size_t segments = beads == 0 ? 0 : beads - 1;
  if (segments * 16 > r.remaining()) return false;
  b.rest_lengths.resize(segments);
  for (double& length : b.rest_lengths) length = r.Real();
  b.pinch_times.resize(segments);
  for (double& time : b.pinch_times) time = r.Real();
  const auto flags = static_cast<std::uint8_t>(r.Word());
  b.drawing = flags & 1;
  b.held = (flags >> 1) & 1;
  b.landed_wet = (flags >> 2) & 1;
  b.pending = (flags >> 3) & 1;
  b.draw_left_mg = r.Signed();
  b.draw_per_tick_mg = r.Signed();
  const std::uint64_t draw_key = r.Word();
  if (draw_key == kNoKey) {
    b.draw_matter = -1;
  } else {
    const std::uint16_t matter = RowOf(table, draw_key);
    if (matter == kNoIndex || matter > 0x7FFF) return false;
    b.draw_matter = static_cast<std::int16_t>(matter);
  }
  for (std::int64_t& mm : b.draw_point_mm) mm = r.Signed();
  b.hold_target = r.Vector();
  b.hold_compliance = r.Real();
  b.landing_ticks_left = static_cast<std::int32_t>(r.Low32());
  // A landing with no ticks left would hand back nothing for ever.
  if (b.kind == BodyKind::Landing && b.landing_ticks_left <= 0) return false;
  const std::uint64_t particles = r.Count(56);
  if (!r.ok()) return false;
  b.particles.resize(particles);
  for (SplashParticle& p : b.particles) {
    p.position = r.Vector();
    p.previous = r.Vector();
    p.mass_mg = r.Signed();
  }
  b.calm_ticks = r.Low32();
  if (version >= 2) {
    const std::uint64_t source = r.Word();
    const std::uint64_t channel = r.Word();
    if (source > 0xFFFF || channel > 0xFFFF) return false;
    b.source_index = static_cast<std::uint16_t>(source);
    b.landed_channel = static_cast<std::uint16_t>(channel);
    b.landed_identity.hi = r.Word();
    b.landed_identity.lo = r.Word();
    b.fall_ticks = static_cast<std::int32_t>(r.Low32());
    const std::uint64_t parcels = r.Count(8);
    if (!r.ok()) return false;
    b.parcels.resize(parcels);
    for (std::int64_t& parcel : b.parcels) {
      parcel = r.Signed();
      if (parcel < 0) return false;
    }
  }
  return r.ok();
}

}  // namespace

std::vector<std::uint8_t> SaveBodies(const BodyWorld& world, const MatterTable& table) {
  std::vector<std::uint8_t> bytes;
  Writer w(bytes);
  w.Word(kVersion);
  w.Word(world.next_id);
  w.Word(world.step);
  w.Word(world.bodies.size());
  for (const FreeBody& body : world.bodies) WriteBody(w, body, table);
  return bytes;
}

bool RestoreBodies(std::span<const std::uint8_t> bytes, const MatterTable& table, BodyWorld& world) {
  Reader r(bytes);
  const std::uint64_t version = r.Word();
  if (!r.ok() || (version != 1 && version != 2)) return false;
  const std::uint32_t next_id = r.Low32();
  const std::uint64_t step = r.Word();
  const std::uint64_t n = r.Count(320);
  if (!r.ok() || n > kMaxRestoredBodies) return false;

  std::vector<FreeBody> bodies(n);
  std::uint32_t previous = 0;
  std::size_t tethers = 0;
  std::size_t particles = 0;
  MassSum matter;
  MassSum particle_mass;
  MassSum parcel_mass;
  for (FreeBody& body : bodies) {
    if (!ReadBody(r, version, table, body)) return false;
    if (body.id <= previous || body.id >= next_id) return false;
    previous = body.id;
    if (body.kind == BodyKind::Tether && ++tethers > kMaxRestoredTethers) return false;
    particles += body.particles.size();
    if (particles > kMaxRestoredParticles) return false;
    for (std::uint8_t i = 0; i < body.mix.count; ++i) matter.Add(body.mix.mass_mg[i]);
    for (const SplashParticle& p : body.particles) particle_mass.Add(p.mass_mg);
    for (std::int64_t parcel : body.parcels) parcel_mass.Add(parcel);
    if (!matter.ok || !particle_mass.ok || !parcel_mass.ok) return false;
  }
  if (r.remaining() != 0) return false;
  world.bodies = std::move(bodies);
  world.next_id = next_id;
  world.step = step;
  return true;
}

std::vector<std::uint8_t> SaveHandBack(const BodyWorld& world, const MatterTable& table) {
  std::vector<std::uint8_t> bytes;
  Writer w(bytes);
  w.Signed(world.carried_heat);
  for (std::size_t m = 0; m < world.remainder_mg.size() && m < table.matters.size(); ++m) {
    if (world.remainder_mg[m] == 0) continue;
    w.Word(table.matters[m].name_hash);
    w.Signed(world.remainder_mg[m]);
  }
  return bytes;
}

bool RestoreHandBack(std::span<const std::uint8_t> bytes, const MatterTable& table, BodyWorld& world) {
  if (bytes.size() < 8 || bytes.size() % 16 != 8) return false;
  Reader r(bytes);
  world.carried_heat = r.Signed();
  MassSum waiting;
  for (std::int64_t mg : world.remainder_mg) waiting.Add(mg);
  while (r.remaining() != 0) {
    const std::uint16_t matter = RowOf(table, r.Word());
    const std::int64_t amount = r.Signed();
    if (matter == kNoIndex || amount < 0) return false;
    waiting.Add(amount);
    if (!waiting.ok) return false;
    if (world.remainder_mg.size() <= matter) world.remainder_mg.resize(std::size_t{matter} + 1, 0);
    world.remainder_mg[matter] += amount;
  }
  return true;
}

void SaveBodyChunks(const BodyWorld& world, const MatterTable& table, std::vector<serialize::StateChunk>& chunks) {
  if (!world.bodies.empty()) chunks.push_back({kBodiesChunk, SaveBodies(world, table)});
  bool waiting = world.carried_heat != 0;
  for (std::int64_t mg : world.remainder_mg) waiting = waiting || mg != 0;
  if (waiting) chunks.push_back({kHandBackChunk, SaveHandBack(world, table)});
}

bool RestoreBodyChunks(std::span<const serialize::StateChunk> chunks, const MatterTable& table, BodyWorld& world) {
  world.bodies.clear();
  world.next_id = 1;
  world.step = 0;
  world.remainder_mg.clear();
  world.carried_heat = 0;
  for (const serialize::StateChunk& chunk : chunks) {
    if (chunk.key == kBodiesChunk) {
      if (!RestoreBodies(chunk.bytes, table, world)) return false;
    } else if (chunk.key == kHandBackChunk) {
      if (!RestoreHandBack(chunk.bytes, table, world)) return false;
    } else {
      return false;
    }
  }
  return true;
}

void SaveBodyStore(const kecs::world& world, std::vector<serialize::StateChunk>& chunks) {
  const BodyWorld* bodies = world.get<BodyWorld>();
  const MatterTable* table = world.get<MatterTable>();
  if (bodies != nullptr && table != nullptr) SaveBodyChunks(*bodies, *table, chunks);
}

bool RestoreBodyStore(kecs::world& world, std::span<const serialize::StateChunk> chunks) {
  BodyWorld* bodies = world.get_mut<BodyWorld>();
  const MatterTable* table = world.get<MatterTable>();
  return bodies != nullptr && table != nullptr && RestoreBodyChunks(chunks, *table, *bodies);
}

}  // namespace kemlin::matter::body
