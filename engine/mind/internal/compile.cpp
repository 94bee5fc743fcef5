#include <algorithm>
#include <cmath>
#include <string>

#include "engine/mind/api/mind.h"
#include "engine/mind/internal/minds_generated.h"

namespace kemlin::mind {
namespace {

// round(f x 65536), half away from zero, clamped to the 32-bit range.
std::int32_t Q16(float f) {
  const double v = static_cast<double>(f) * 65536.0;
  if (std::isnan(v)) return 0;
  const double r = v >= 0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
  return static_cast<std::int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

std::string NameOf(const ::flatbuffers::String* name) { return name == nullptr ? std::string() : name->str(); }

}  // namespace

CompiledMinds CompileMinds(const config::MindTable& root) {
  CompiledMinds out;
  MindRows& rows = out.rows;
  const auto* drives = root.drives();
  if (drives != nullptr && drives->size() > kMaxDrives) {
    out.error = "more than 16 drives";
    return CompiledMinds{{}, out.error};
  }
  if (drives != nullptr) {
    for (const config::Drive* drive : *drives) {
      const std::string name = NameOf(drive->name());
      const bool repeated = std::any_of(rows.drives.begin(), rows.drives.end(),
                                        [&name](const DriveRow& row) { return row.name == name; });
      if (name.empty() || repeated) return CompiledMinds{{}, "drive name empty or repeated: " + name};
      rows.drives.push_back(DriveRow{name, static_cast<std::uint8_t>(drive->curve()), Q16(drive->slope()),
                                     Q16(drive->shift()), Q16(drive->offset()), Q16(drive->weight()),
                                     Q16(drive->stress_gain())});
    }
  }
  if (const auto* appraisals = root.appraisals()) {
    for (const config::Appraisal* appraisal : *appraisals) {
      const std::string name = NameOf(appraisal->name());
      const bool repeated = std::any_of(rows.appraisals.begin(), rows.appraisals.end(),
                                        [&name](const AppraisalRow& row) { return row.name == name; });
      if (name.empty() || repeated) return CompiledMinds{{}, "appraisal name empty or repeated: " + name};
      rows.appraisals.push_back(AppraisalRow{name, Q16(appraisal->valence()), Q16(appraisal->arousal()),
                                             Q16(appraisal->dominance()), Q16(appraisal->stress())});
    }
  }
  rows.think_every_ticks = root.think_every_ticks() == 0 ? 1 : root.think_every_ticks();
  if (const auto* by_level = root.think_every_by_level()) {
    rows.think_every_by_level.assign(by_level->begin(), by_level->end());
  }
  rows.top_k = std::clamp<std::uint8_t>(root.top_k(), 1, 3);
  rows.momentum = Q16(root.momentum());
  rows.cost_per_m = Q16(root.cost_per_m());
  rows.min_score = Q16(root.min_score());
  rows.mood_keep_per_s = std::clamp(Q16(root.mood_keep_per_s()), 0, kOne);
  rows.stress_keep_per_s = std::clamp(Q16(root.stress_keep_per_s()), 0, kOne);
  return out;
}

}  // namespace kemlin::mind
