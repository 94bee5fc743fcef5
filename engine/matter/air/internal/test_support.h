#pragma once

// Test helpers of the air: the built-in matter table, matters by name, and a matter source
// with rock below y = 0 and air above.

#include <string_view>

#include "engine/matter/air/api/air_store.h"
#include "engine/matter/api/matter_module.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/api/source.h"

namespace kemlin::matter::air::test {

inline const MatterTable& BuiltInTable() {
  static const MatterTable table = [] {
    kecs::world world;
    world.import<Matter>();
    return *world.get<MatterTable>();
  }();
  return table;
}

inline std::uint16_t IndexOf(std::string_view name) { return NameIndex(BuiltInTable().matter_names, name); }

class RockBelowZero : public Source {
 public:
  MatterMix Sample(std::int64_t, std::int64_t y_mm, std::int64_t) const override {
    MatterMix mix;
    mix.count = 1;
    mix.entries[0] = {IndexOf(y_mm < 0 ? "granite" : "air"), kWholeShare};
    return mix;
  }
};

inline GasTransfer Release(std::string_view matter, std::int64_t mass, std::int64_t heat, std::int64_t x,
                           std::int64_t y, std::int64_t z) {
  return GasTransfer{9, 1, IndexOf(matter), mass, heat, x, y, z, 0};
}

// Heat content in mJ of `mass` mg of a matter at `t_c`.
inline std::int64_t HeatMj(std::string_view matter, std::int64_t mass, double t_c) {
  return static_cast<std::int64_t>(HeatContent(BuiltInTable().matters[IndexOf(matter)], t_c) *
                                   static_cast<double>(mass) / 1000);
}

}  // namespace kemlin::matter::air::test
