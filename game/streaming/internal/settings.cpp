#include "game/streaming/api/settings.h"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <limits>

#include "game/streaming/internal/quality_data_file.h"

namespace kemlin::streaming {
namespace {

// Root table at 20, identifier "KMST", a 12-byte vtable with the fields at 4, 8, 12, 16.
constexpr std::uint8_t kBuiltinSettings[40] = {
    20, 0, 0, 0, 'K', 'M', 'S', 'T',  //
    12, 0, 20, 0, 4, 0, 8, 0, 12, 0, 16, 0,  //
    12, 0, 0, 0,  //
    12, 0, 0, 0, 14, 0, 0, 0, 16, 0, 0, 0, 4, 0, 0, 0};

constexpr flatbuffers::voffset_t FieldOffset(int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); }

}  // namespace

std::span<const std::uint8_t> BuiltinSettingsBuffer() { return kBuiltinSettings; }

SettingsValues ParseSettingsBuffer(std::span<const std::uint8_t> bytes) {
  SettingsValues out;
  if (bytes.size() < 12) return out;
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  if (!flatbuffers::BufferHasIdentifier(bytes.data(), "KMST")) return out;
  const flatbuffers::uoffset_t root = verifier.VerifyOffset(0);
  if (root == 0) return out;
  const auto* table = reinterpret_cast<const flatbuffers::Table*>(bytes.data() + root);
  if (!table->VerifyTableStart(verifier)) return out;
  for (int id = 0; id < 4; ++id) {
    if (!table->VerifyField<std::int32_t>(verifier, FieldOffset(id), 4)) return out;
  }
  out.load_radius_chunks = table->GetField<std::int32_t>(FieldOffset(0), 0);
  out.unload_radius_chunks = table->GetField<std::int32_t>(FieldOffset(1), 0);
  out.max_in_flight = table->GetField<std::int32_t>(FieldOffset(2), 0);
  out.max_commits_per_tick = table->GetField<std::int32_t>(FieldOffset(3), 0);
  out.valid = out.load_radius_chunks >= 0 && out.unload_radius_chunks >= out.load_radius_chunks &&
              out.max_in_flight != 0 && out.max_commits_per_tick != 0;
  return out;
}

Config DefaultConfig() {
  const SettingsValues values = ParseSettingsBuffer(BuiltinSettingsBuffer());
  if (!values.valid) return Config{0, 0, 0, 0, false};
  return Config{values.load_radius_chunks, values.unload_radius_chunks,
                static_cast<std::uint32_t>(values.max_in_flight),
                static_cast<std::uint32_t>(values.max_commits_per_tick), false};
}

std::int32_t TierLoadRadius(quality::Tier tier) {
  const config::Quality* table = QualityData();
  const auto* rows = table->tiers();
  const std::size_t row = quality::PickTier(
      rows->size(), [rows](std::size_t i) { return static_cast<quality::Tier>(rows->Get(static_cast<flatbuffers::uoffset_t>(i))->tier()); },
      tier);
  const std::int32_t load = rows->Get(static_cast<flatbuffers::uoffset_t>(row))->load_radius_chunks();
  return std::clamp(load, 1, kMaxLoadRadiusChunks);
}

void ApplyLoadRadius(Config& config, std::int32_t load) {
  const std::int64_t unload =
      static_cast<std::int64_t>(config.unload_radius_chunks) + load - config.load_radius_chunks;
  config.unload_radius_chunks = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(unload, load, std::numeric_limits<std::int32_t>::max()));
  config.load_radius_chunks = load;
}

}  // namespace kemlin::streaming
