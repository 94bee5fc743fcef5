#pragma once

// Minds: up to 16 drives whose deficits body needs writes, a mood that relaxes toward the
// temperament, and a choice among the adverts things put out. Every value is Q16 fixed
// point (65536 = 1.0); a choice depends only on the world seed, the mind's identity, the
// tick and the data it reads, so it is the same in every run, on any worker count and
// after a restore.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"

namespace kecs {
class world;
}

namespace kemlin::mind {

namespace config {
struct MindTable;
}

inline constexpr std::size_t kMaxDrives = 16;
inline constexpr std::size_t kMaxWhy = 3;
inline constexpr std::int32_t kOne = 65536;

// --- Components on thinking entities -------------------------------------------------

// Marks an entity that thinks; adding it adds relevance::Relevant. Persistent.
struct Mind {
  std::uint8_t unused = 0;
  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<std::uint8_t>("unused", offsetof(Mind, unused))};
  }
};

// Deficit of drive i (0 satisfied, 65536 worst), in the order of DriveKeys. Persistent.
struct DriveInputs {
  std::int32_t deficit[kMaxDrives] = {};
  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<std::int32_t>("deficit", offsetof(DriveInputs, deficit), kMaxDrives)};
  }
};

// Persistent, Replicated scope 3.
struct Mood {
  std::int32_t valence = 0;
  std::int32_t arousal = 0;
  std::int32_t dominance = 0;
  std::int32_t stress = 0;
  std::uint64_t settled_tick = 0;  // MindClock tick the mood is relaxed up to
  static constexpr std::array<ecs::MemberDecl, 5> Members() {
    return {ecs::Member<std::int32_t>("valence", offsetof(Mood, valence)),
            ecs::Member<std::int32_t>("arousal", offsetof(Mood, arousal)),
            ecs::Member<std::int32_t>("dominance", offsetof(Mood, dominance)),
            ecs::Member<std::int32_t>("stress", offsetof(Mood, stress)),
            ecs::Member<std::uint64_t>("settled_tick", offsetof(Mood, settled_tick))};
  }
};

// The baseline the mood relaxes toward; `reactivity` is kept but has no reader yet.
// Persistent.
struct Temperament {
  std::int32_t valence = 0;
  std::int32_t arousal = 0;
  std::int32_t dominance = 0;
  std::int32_t reactivity = kOne;
  static constexpr std::array<ecs::MemberDecl, 4> Members() {
    return {ecs::Member<std::int32_t>("valence", offsetof(Temperament, valence)),
            ecs::Member<std::int32_t>("arousal", offsetof(Temperament, arousal)),
            ecs::Member<std::int32_t>("dominance", offsetof(Temperament, dominance)),
            ecs::Member<std::int32_t>("reactivity", offsetof(Temperament, reactivity))};
  }
};

// next_tick: MindClock tick of the next think, 0 not scheduled; every: own cadence in
// ticks, 0 from the table by relevance level. Persistent.
struct Thinker {
  std::uint64_t next_tick = 0;
  std::uint16_t every = 0;
  static constexpr std::array<ecs::MemberDecl, 2> Members() {
    return {ecs::Member<std::uint64_t>("next_tick", offsetof(Thinker, next_tick)),
            ecs::Member<std::uint16_t>("every", offsetof(Thinker, every))};
  }
};

// Rewritten whole at every think; target all zero: idle. Persistent, Replicated scope 3.
struct Choice {
  ecs::StableId target;
  std::int32_t score = 0;
  std::uint8_t drive = 0;
  std::uint8_t why_count = 0;
  ecs::StableId why_target[kMaxWhy];
  std::int32_t why_score[kMaxWhy] = {};
  std::uint64_t tick = 0;
  static constexpr std::array<ecs::MemberDecl, 7> Members() {
    return {ecs::StructMember<ecs::StableId>("target", offsetof(Choice, target)),
            ecs::Member<std::int32_t>("score", offsetof(Choice, score)),
            ecs::Member<std::uint8_t>("drive", offsetof(Choice, drive)),
            ecs::Member<std::uint8_t>("why_count", offsetof(Choice, why_count)),
            ecs::StructMember<ecs::StableId>("why_target", offsetof(Choice, why_target), kMaxWhy),
            ecs::Member<std::int32_t>("why_score", offsetof(Choice, why_score), kMaxWhy),
            ecs::Member<std::uint64_t>("tick", offsetof(Choice, tick))};
  }
};

// What a thing offers: slot k answers drive drives[k] by amounts[k] (Q16), k < count (at
// most 4 read), weighed up to range_m metres away. Derived; seen only on entities with
// Position and StableId.
struct Advert {
  std::uint8_t drives[4] = {};
  std::int32_t amounts[4] = {};
  std::uint8_t count = 0;
  float range_m = 100.0f;
};

// --- Singletons ----------------------------------------------------------------------

// Ticks the world has run with minds; the time base of next_tick, settled_tick and
// Choice::tick. Persistent; at "::kemlin::mind::Minds::MindClock".
struct MindClock {
  std::uint64_t ticks = 0;
  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<std::uint64_t>("ticks", offsetof(MindClock, ticks))};
  }
};

// keys[i]: 64-bit FNV-1a of drive i's name, i < count; version grows at each rebuild.
// Derived; at "::kemlin::mind::Minds::DriveKeys".
struct DriveKeys {
  std::uint64_t keys[kMaxDrives] = {};
  std::uint8_t count = 0;
  std::uint32_t version = 0;
};

// The drive index of a name, or -1.
int DriveIndex(const DriveKeys& keys, std::string_view name);

// --- The compiled mind table ---------------------------------------------------------

struct DriveRow {
  std::string name;
  std::uint8_t curve = 2;  // 0 linear, 1 quadratic, 2 logistic; others add no term
  std::int32_t slope = 0;
  std::int32_t shift = 0;
  std::int32_t offset = 0;
  std::int32_t weight = 0;
  std::int32_t stress_gain = 0;
};

struct AppraisalRow {
  std::string name;
  std::int32_t valence = 0;
  std::int32_t arousal = 0;
  std::int32_t dominance = 0;
  std::int32_t stress = 0;
};

struct MindRows {
  std::vector<DriveRow> drives;
  std::vector<AppraisalRow> appraisals;
  std::uint16_t think_every_ticks = 64;
  std::vector<std::uint16_t> think_every_by_level;
  std::uint8_t top_k = 3;
  std::int32_t momentum = 0;
  std::int32_t cost_per_m = 0;
  std::int32_t min_score = 0;
  std::int32_t mood_keep_per_s = 0;
  std::int32_t stress_keep_per_s = 0;
};

struct CompiledMinds {
  MindRows rows;
  std::string error;  // empty: compiled
};

// The current minds buffer: the built-in default (verified on first use) until a reload
// of "engine/mind/internal/minds.json" is applied. Any thread.
const config::MindTable* CurrentMinds();

// The rows of a verified root, or the first error; no side effects.
CompiledMinds CompileMinds(const config::MindTable& root);

// One advert of this tick, copied from its offerer.
struct AdvertEntry {
  ecs::StableId id;
  ecs::Position position;
  Advert advert;
};

// Urgency (Q16 scale) of every drive for these deficits and stress; entries past the
// drive count are 0.
void Urgencies(const MindRows& rows, const std::int32_t* deficit, std::int32_t stress, std::int64_t* urgency);

// Relaxes the mood by the whole seconds since settled_tick.
void SettleMood(const MindRows& rows, const Temperament& temperament, Mood& mood, std::uint64_t now);

// The pick value of one mind at one tick.
std::uint64_t PickValue(std::uint64_t seed, const ecs::StableId& id, std::uint64_t now);

// Scores the adverts (sorted by id) for one mind and rewrites its choice.
void ChooseAdvert(const MindRows& rows, std::span<const AdvertEntry> adverts, const ecs::StableId& self,
                  const ecs::Position& position, const std::int32_t* deficit, const Mood& mood, std::uint64_t seed,
                  std::uint64_t now, Choice& choice);

// Registers the components and singletons above with their traits and paths, for modules
// that read or write them whether or not the mind module is imported (body needs).
void RegisterMindComponents(kecs::world& world);

// The module: Input systems "MindAdverts" then "MindThink".
class Minds {
 public:
  explicit Minds(kecs::world& world);
};

}  // namespace kemlin::mind
