// Fuzzes ".kmsnap" images: the parse, its round trip through the encoder, and the
// restore of whatever parses into a small populated world, once as a file from elsewhere
// and once as if the world itself had saved it (so raw entity ids are taken).

#include "engine/log/api/log.h"
#include "engine/serialize/api/snapshot.h"
#include "engine/serialize/api/state_world.h"
#include "engine/serialize/internal/memory_world.h"
#include "engine/serialize/internal/sample_world.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace kemlin::serialize;

void Populate(MemoryWorld& world, const sample::Ids& ids) {
  for (std::uint64_t i = 0; i < 3; ++i) {
    const std::uint64_t entity = world.Create();
    world.SetStableId(entity, {100, i});
    world.Put(entity, ids.position, sample::Position{10.0f * static_cast<float>(i), 0.5f});
    world.Put(entity, ids.health, sample::Health{static_cast<std::int32_t>(100 - i), 1});
  }
  const std::uint64_t plain = world.Create();
  world.Put(plain, ids.health, sample::Health{7, 7});
  world.Put(ids.clock, ids.clock, sample::Clock{1234});
  world.SetTick(300);
}

void Restore(const Snapshot& snapshot, bool own_origin) {
  MemoryWorld world;
  const sample::Ids ids = sample::Register(world);
  Populate(world, ids);
  Snapshot copy = snapshot;
  if (own_origin) copy.origin = world.Origin();
  RestoreSnapshot(world, copy, kSelectAll);
  // The restored world must walk, hash and save again.
  HashState(world, kSelectAll);
  SaveSnapshot(world, kSelectAll);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Restore logs what it skips; a line per input would slow the fuzzer down.
  static const bool quiet = (kemlin::log::Init(kemlin::log::Options{nullptr, false}), true);
  (void)quiet;
  Snapshot parsed;
  if (!ParseSnapshot(std::span<const std::uint8_t>(data, size), parsed)) return 0;

  // What parses encodes back to an image that parses to the same snapshot.
  Snapshot again;
  if (!ParseSnapshot(EncodeSnapshot(parsed), again) || again.tick != parsed.tick ||
      again.origin != parsed.origin || again.entries != parsed.entries) {
    std::abort();
  }

  Restore(parsed, false);
  Restore(parsed, true);
  return 0;
}
