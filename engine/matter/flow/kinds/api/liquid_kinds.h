#pragma once

// The compiled liquid kinds (ingredients, liquids mixed from them, reactions) and the
// module that keeps them current with liquids.json ("LiquidKindsRefresh", PreSim).

#include <cstdint>
#include <string>
#include <vector>

#include "libs/kecs/api/kecs.h"

namespace kemlin::matter::flow {

struct LiquidKindTable {
  struct Share {
    std::uint16_t ingredient = 0xFFFF;
    std::uint16_t permille = 0;
  };
  struct Ingredient {
    std::uint64_t name_hash = 0;
    float density = 0;
    float viscosity_mpa_s = 0;
    float yield_pa = 0;
    float freeze_c = 0;
    float boil_c = 0;
    float heat_capacity = 0;
    float flash_c = 0;
    std::uint64_t mixes_hash = 0;  // 0: the unnamed group
    float colour_r = 0;
    float colour_g = 0;
    float colour_b = 0;
    double log_viscosity = 0;
  };
  struct Liquid {
    std::uint64_t name_hash = 0;
    Share parts[4];
    std::uint8_t part_count = 0;
    float density = 0;
    float viscosity_mpa_s = 0;
    float yield_pa = 0;
    float freeze_c = 0;
    float boil_c = 0;
    float heat_capacity = 0;
    float flash_c = 0;
    std::uint64_t mixes_hash = 0;
    float colour_r = 0;
    float colour_g = 0;
    float colour_b = 0;
  };
  struct Reaction {
    std::uint64_t name_hash = 0;
    std::uint16_t a = 0xFFFF;
    std::uint16_t b = 0xFFFF;
    float min_c = 0;
    float max_c = 0;
    std::uint16_t b_permille = 0;
    std::uint16_t deposit_permille = 0;
    std::uint16_t gas_permille = 0;
    Share products[4];
    std::uint8_t product_count = 0;
    std::uint64_t deposit_hash = 0;
  };

  std::vector<Ingredient> ingredients;
  std::vector<std::string> ingredient_names;
  std::vector<Liquid> liquids;
  std::vector<std::string> liquid_names;
  std::vector<Reaction> reactions;
  std::uint64_t content_hash = 0;
  std::int32_t generation = 0;
  std::string last_error;
  const void* compiled_from = nullptr;
};

class LiquidKinds {
 public:
  explicit LiquidKinds(kecs::world& world);
};

// Compiles the published liquids data when it is new, logging a refusal or a recovery.
void Refresh(LiquidKindTable& table);

}  // namespace kemlin::matter::flow
