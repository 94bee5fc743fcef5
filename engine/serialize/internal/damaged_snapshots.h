#pragma once

// Test support: damaged snapshot images fed to the parser and to restore.

#include "engine/serialize/api/snapshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace kemlin::serialize {

// Cuts `good`'s image short or flips bits in it, `rounds` times. A refused image must leave
// the world's hash alone; an accepted one may change the world, but restoring `good` after
// it must bring the hash back. At least one damaged image must still parse, or the
// restore side was never exercised.
inline void ExpectDamagedSnapshotsNeverBreakTheWorld(
    const Snapshot& good, int rounds, unsigned seed, const std::function<std::uint64_t()>& hash,
    const std::function<void(const Snapshot&)>& restore) {
  const std::vector<std::uint8_t> image = EncodeSnapshot(good);
  const std::uint64_t before = hash();
  std::mt19937 random(seed);
  int accepted = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::uint8_t> damaged = image;
    if (round % 2 == 0) {
      damaged.resize(random() % damaged.size());
    } else {
      for (int i = 0; i < 3; ++i) {
        damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      }
    }
    Snapshot parsed;
    if (!ParseSnapshot(damaged, parsed)) {
      ASSERT_EQ(hash(), before) << "round " << round;
      continue;
    }
    ++accepted;
    restore(parsed);
    restore(good);
    ASSERT_EQ(hash(), before) << "round " << round;
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace kemlin::serialize
