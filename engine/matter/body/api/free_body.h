#pragma once

// Free bodies of matter: a thread drawn out of a source, a poured stream, a flying or held
// blob, a blob handing its matter back to a surface, a splash of particles. One FreeBody
// record each; the records the solver hands to the body step (draws and hand-backs); the
// landing surface.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/ecs/api/identity.h"

namespace kemlin::matter::body {

// An empty slot of a mix.
inline constexpr std::uint16_t kNoMatter = 0xFFFF;

// Three doubles: metres, metres per second, radians per second. The operators work per
// axis in x, y, z order, so every machine gets the same bits.
struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  friend bool operator==(const Vec3&, const Vec3&) = default;
  friend Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
  friend Vec3 operator/(const Vec3& a, double s) { return {a.x / s, a.y / s, a.z / s}; }
  Vec3& operator+=(const Vec3& b) { return *this = *this + b; }
  Vec3& operator-=(const Vec3& b) { return *this = *this - b; }
};

// Heat is an opaque quantity that only moves: sums wrap instead of overflowing, as the
// ledger's books do, so what is added and later taken away always cancels.
inline std::int64_t AddHeat(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The matter a body carries: up to four matters (indices into the matter table) with their
// masses, in the order they first arrived, and the heat of the whole (the ledger's unit).
struct MatterMix {
  std::array<std::uint16_t, 4> matter{kNoMatter, kNoMatter, kNoMatter, kNoMatter};
  std::array<std::int64_t, 4> mass_mg{};
  std::uint8_t count = 0;
  std::int64_t heat = 0;

  // Merges `other` slot by slot (a matter already present adds up, a new one takes the
  // next slot, a part of zero mass too), then its heat. False when a fifth matter would be
  // needed; the mix is then left as it was.
  bool Add(const MatterMix& other);
  // Sum of the used slots' masses.
  std::int64_t Mass() const;

  friend bool operator==(const MatterMix&, const MatterMix&) = default;
};

// Properties of a body's matter, recomputed by the body step whenever matter arrives.
struct MatterProps {
  double density = 0.0;          // kg/m^3
  double viscosity = 0.0;        // Pa s
  double surface_tension = 0.0;  // N/m
  double yield_stress = 0.0;     // Pa

  friend bool operator==(const MatterProps&, const MatterProps&) = default;
};

// A point of a thread or of a stream's traced path; the velocity is implied by the two
// positions and the tick.
struct Bead {
  Vec3 position;
  Vec3 previous;

  friend bool operator==(const Bead&, const Bead&) = default;
};

struct SplashParticle {
  Vec3 position;
  Vec3 previous;
  std::int64_t mass_mg = 0;

  friend bool operator==(const SplashParticle&, const SplashParticle&) = default;
};

enum class BodyKind : std::uint8_t { Tether = 0, Blob = 1, Landing = 2, Splash = 3, Stream = 4 };

inline constexpr int kWobbleCount = 12;  // degree 2: entries 0..4, degree 3: entries 5..11

struct FreeBody {
  std::uint32_t id = 0;     // from 1, handed out in creation order
  std::uint64_t owner = 0;  // key of the command issuer; 0 once released
  BodyKind kind = BodyKind::Tether;
  MatterMix mix;
  MatterProps props;
  double tension_scale = 1.0;
  Vec3 position;  // centre of a blob, landing or splash; end point of a stream
  Vec3 velocity;  // of a blob or landing; a stream's pour velocity at the rim
  Vec3 spin;
  std::array<double, kWobbleCount> wobble{};       // fractions of the radius
  std::array<double, kWobbleCount> wobble_rate{};  // 1/s
  std::vector<Bead> beads;                // tether: anchor first; stream: rim first
  std::vector<double> rest_lengths;       // one per segment
  std::vector<double> pinch_times;        // one per segment, seconds
  std::uint8_t drawing = 0;
  std::int64_t draw_left_mg = 0;
  std::int64_t draw_per_tick_mg = 0;
  std::int16_t draw_matter = -1;          // -1: whatever the source gives
  std::array<std::int64_t, 3> draw_point_mm{};
  std::uint8_t pending = 0;               // a draw has been posted for this body
  std::uint8_t held = 0;
  Vec3 hold_target;                       // a stream keeps its rim here
  double hold_compliance = 0.0;           // m/N
  std::int32_t landing_ticks_left = 0;
  std::uint8_t landed_wet = 0;
  std::vector<SplashParticle> particles;
  std::uint32_t calm_ticks = 0;
  std::uint16_t source_index = 0;         // ledger channel drawn from; 0: "flow"
  std::uint16_t landed_channel = 0;
  ecs::StableId landed_identity;          // 16 bytes: hi is the first 8, lo the last 8
  std::int32_t fall_ticks = 0;
  std::vector<std::int64_t> parcels;      // a stream's matter in flight, oldest first

  friend bool operator==(const FreeBody&, const FreeBody&) = default;
};

// What the solver asks the body step to take from a source.
struct DrawRequest {
  std::uint32_t body = 0;
  Vec3 point;
  std::int64_t amount_mg = 0;

  friend bool operator==(const DrawRequest&, const DrawRequest&) = default;
};

// Matter and momentum a body gives to a surface.
struct HandBack {
  std::uint32_t body = 0;
  Vec3 position;
  MatterMix mix;   // the share handed back; an empty mix when only momentum goes
  Vec3 momentum;   // kg m/s
  std::uint8_t wet = 0;
  std::uint16_t channel = 0;
  ecs::StableId identity;

  friend bool operator==(const HandBack&, const HandBack&) = default;
};

// What a falling body meets at a horizontal position.
struct SurfaceHit {
  double height_m = 0.0;
  std::uint8_t wet = 0;       // liquid lies there
  std::uint16_t channel = 0;  // ledger channel of a receiver (a vessel); 0: back to "flow"
  ecs::StableId identity;     // that receiver; zero otherwise

  friend bool operator==(const SurfaceHit&, const SurfaceHit&) = default;
};

// The landing interface; the module that binds one owns it.
class Surface {
 public:
  virtual ~Surface() = default;
  virtual SurfaceHit Below(double x_m, double z_m) const = 0;
};

// The module's own surface while the game binds none: a flat, dry floor.
class Floor final : public Surface {
 public:
  explicit Floor(double height_m) : height_m_(height_m) {}
  SurfaceHit Below(double, double) const override { return SurfaceHit{height_m_, 0, 0, {}}; }

 private:
  double height_m_;
};

}  // namespace kemlin::matter::body
