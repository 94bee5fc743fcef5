// A minds buffer as the reload service may hand it over after any edit: verified, then
// compiled; the rows keep their bounds, and thinking with them stays in range.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/mind/api/mind.h"
#include "engine/mind/internal/minds_generated.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ::flatbuffers::Verifier verifier(data, size);
  if (!verifier.VerifyBuffer<kemlin::mind::config::MindTable>(nullptr)) return 0;
  using namespace kemlin::mind;
  const CompiledMinds compiled = CompileMinds(*::flatbuffers::GetRoot<config::MindTable>(data));
  if (!compiled.error.empty()) return 0;
  const MindRows& rows = compiled.rows;
  if (rows.drives.size() > kMaxDrives || rows.top_k < 1 || rows.top_k > 3 || rows.think_every_ticks == 0) std::abort();
  if (rows.mood_keep_per_s < 0 || rows.mood_keep_per_s > kOne || rows.stress_keep_per_s < 0 ||
      rows.stress_keep_per_s > kOne) {
    std::abort();
  }
  // Extreme deficits, moods and distances against the fuzzed settings.
  std::vector<AdvertEntry> adverts;
  for (int j = 0; j < 6; ++j) {
    AdvertEntry e;
    e.id = kemlin::ecs::StableId{0, static_cast<std::uint64_t>(j + 1)};
    e.position = kemlin::ecs::Position{j * 1e6, 0, 0};
    e.advert.count = static_cast<std::uint8_t>(j + 1);
    for (int k = 0; k < 4; ++k) {
      e.advert.drives[k] = static_cast<std::uint8_t>(j * 4 + k);
      e.advert.amounts[k] = (k % 2 == 0 ? 1 : -1) * (j * 400000000 + 65536);
    }
    e.advert.range_m = j == 5 ? 3e38f : 1e7f;
    adverts.push_back(e);
  }
  std::int32_t deficit[kMaxDrives];
  for (std::size_t i = 0; i < kMaxDrives; ++i) deficit[i] = static_cast<std::int32_t>(i * 300000000u - 2000000000);
  Mood mood{2000000000, -2000000000, 5, 2000000000, 0};
  SettleMood(rows, Temperament{-2000000000, 2000000000, 0, 0}, mood, ~std::uint64_t{0});
  if (mood.valence < -kOne || mood.valence > kOne || mood.stress < 0 || mood.stress > kOne) std::abort();
  Choice choice;
  choice.target = adverts[2].id;
  ChooseAdvert(rows, adverts, kemlin::ecs::StableId{0, 3}, {}, deficit, mood, 1, 2, choice);
  if (choice.why_count > rows.top_k) std::abort();
  return 0;
}
