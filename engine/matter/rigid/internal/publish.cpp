#include <algorithm>

#include "engine/matter/rigid/internal/publish.h"

namespace kemlin::matter::rigid {

std::vector<Dug> DugRecords(const DigRequest& request, const DigResult& result) {
  std::vector<Dug> records;
  for (std::size_t first = 0; first < result.parts.size(); first += kDugParts) {
    Dug dug;
    dug.digger = request.digger;
    dug.x_mm = request.x_mm;
    dug.y_mm = request.y_mm;
    dug.z_mm = request.z_mm;
    const std::size_t end = std::min<std::size_t>(result.parts.size(), first + kDugParts);
    for (std::size_t i = first; i < end; ++i) {
      const DigPart& part = result.parts[i];
      dug.parts[i - first] = DugPart{part.mass_mg, part.matter, part.phase, 0, 0};
    }
    dug.count = static_cast<std::uint32_t>(end - first);
    dug.cells = first == 0 ? result.cells : 0;
    records.push_back(dug);
  }
  return records;
}

CollapseBox PendingBoxAround(const DigRequest& request, const RigidTuning& tuning) {
  auto cell = [](std::int64_t mm) {
    return mm >= 0 ? mm / kCellMm : -((-(mm + 1)) / kCellMm) - 1;  // floor, also for the lowest value
  };
  const std::int64_t reach = std::int64_t{tuning.max_roof_cells} + tuning.collapse_reach_cells;
  const std::int64_t x = cell(request.x_mm);
  const std::int64_t y = cell(request.y_mm);
  const std::int64_t z = cell(request.z_mm);
  return CollapseBox{ClampCell(x - reach), ClampCell(y - reach), ClampCell(z - reach),
                     ClampCell(x + reach), ClampCell(y + reach), ClampCell(z + reach)};
}

bool RunPending(RigidStore& store, const Source* source, const MatterTable& matters, const RigidTuning& tuning) {
  std::vector<CollapseBox> boxes = std::move(store.pending);
  store.pending.clear();
  bool changed = false;
  for (const CollapseBox& box : boxes) {
    const CollapseResult run = RunCollapse(store, source, matters, tuning, box);
    MarkChanged(store, run.touched);
    if (run.fallen > 0) changed = true;
    if (!run.done) store.pending.push_back(box);
  }
  return changed;
}

bool DigOne(RigidStore& store, const Source* source, const MatterTable& matters, const RigidTuning& tuning,
            const DigRequest& request, DigResult& result) {
  GroundEdit edit(store, source, matters, tuning.ambient_c);
  result = Dig(edit, tuning,
               DigAsk{request.x_mm, request.y_mm, request.z_mm, request.radius_mm, request.max_hardness_mohs});
  MarkChanged(store, result.touched);
  if (!result.collapse.done) store.pending.push_back(PendingBoxAround(request, tuning));
  return !result.touched.empty();
}

}  // namespace kemlin::matter::rigid
