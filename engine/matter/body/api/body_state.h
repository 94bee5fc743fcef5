#pragma once

// The free bodies in the world snapshot: block "kemlin::matter::body::Store", chunk 0 the
// bodies (next id, step, every body), chunk 1 the matter and heat waiting to be handed
// back. Every value is a 64-bit little-endian word; matters are named by their keys.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/matter/api/matter_table.h"
#include "engine/matter/body/api/body_world.h"
#include "engine/serialize/api/state_store.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::matter::body {

inline constexpr std::uint64_t kBodiesChunk = 0;
inline constexpr std::uint64_t kHandBackChunk = 1;

// What a restored list may hold at most: the largest budgets body.json allows, so a
// crafted snapshot cannot make every tick crawl.
inline constexpr std::size_t kMaxRestoredBodies = 1024;
inline constexpr std::size_t kMaxRestoredTethers = 64;
inline constexpr std::size_t kMaxRestoredParticles = 16384;
// The bodies' matter (their mixes), their particles' masses and their parcels, each summed
// over the chunk, and the waiting remainders summed, stay below 2^62 mg (4.6 million
// tonnes), so every later sum of them fits in 64 bits.
inline constexpr std::int64_t kMaxRestoredMass = std::int64_t{1} << 62;

// The bodies chunk (version 2) of the world's list, next id and step.
std::vector<std::uint8_t> SaveBodies(const BodyWorld& world, const MatterTable& table);
// Reads a bodies chunk of version 1 or 2; replaces the list, next id and step only when
// the whole chunk reads cleanly, else returns false and changes nothing.
bool RestoreBodies(std::span<const std::uint8_t> bytes, const MatterTable& table, BodyWorld& world);

// The hand-back chunk: carried heat, then (key, remainder) for each matter with a non-zero
// remainder, in matter-index order.
std::vector<std::uint8_t> SaveHandBack(const BodyWorld& world, const MatterTable& table);
// Adds the chunk's remainders and sets the carried heat; false on a malformed chunk, an
// unknown matter or a negative amount (what was read before stays).
bool RestoreHandBack(std::span<const std::uint8_t> bytes, const MatterTable& table, BodyWorld& world);

// The block's content: chunk 0 when there are bodies, chunk 1 when anything waits to be
// handed back.
void SaveBodyChunks(const BodyWorld& world, const MatterTable& table, std::vector<serialize::StateChunk>& chunks);
// Empties the bodies, next id, step and what waits, then reads the chunks in order; false
// at the first chunk that does not read (an unknown tag too), the world as far as it got.
bool RestoreBodyChunks(std::span<const serialize::StateChunk> chunks, const MatterTable& table, BodyWorld& world);

// The block's two operations over a world holding BodyWorld and the matter table.
void SaveBodyStore(const kecs::world& world, std::vector<serialize::StateChunk>& chunks);
bool RestoreBodyStore(kecs::world& world, std::span<const serialize::StateChunk> chunks);

}  // namespace kemlin::matter::body
