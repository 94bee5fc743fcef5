#pragma once

// The compiled matter table: elements, properties, matters and reactions as 16-bit
// indices into parallel lists, each entry also known by the FNV-1a hash of its name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::matter {

// An index that names nothing.
inline constexpr std::uint16_t kNoIndex = 0xFFFF;
// A melting or boiling point at or above this means never.
inline constexpr float kNever = 10000.0f;
// A mix share of the whole volume.
inline constexpr std::uint16_t kWholeShare = 32768;

// 64-bit FNV-1a over the bytes of `text`.
std::uint64_t NameHash(std::string_view text);

enum class MixRule : std::uint8_t { MassMean = 0, VolumeMean = 1, Harmonic = 2, Max = 3, Min = 4 };

// Operators a property may drive; bit k of a matter's operator_mask.
inline constexpr std::uint8_t kNoOperator = 0xFF;

struct ElementRecord {
  std::uint64_t name_hash = 0;
  float molar_mass = 0;
};

// The fields of one phase in the data file's order and units.
struct PhaseRecord {
  float density = 0;
  float heat_capacity = 0;
  float conductivity = 0;
  float viscosity_mpa_s = 0;
  float yield_pa = 0;
  float strength_mpa = 0;
  float hardness_mohs = 0;
  float albedo_r = 0;
  float albedo_g = 0;
  float albedo_b = 0;
  float roughness = 0;
  float n_r = 0;
  float n_g = 0;
  float n_b = 0;
  float k_r = 0;
  float k_g = 0;
  float k_b = 0;
};
inline constexpr int kPhaseValues = 17;
static_assert(sizeof(PhaseRecord) == kPhaseValues * sizeof(float));

struct ElementShareRecord {
  std::uint16_t element = kNoIndex;
  std::uint16_t permille = 0;
};

struct MatterRecord {
  std::uint64_t name_hash = 0;
  PhaseRecord solid;
  PhaseRecord liquid;
  PhaseRecord gas;
  float melt_c = kNever;
  float boil_c = kNever;
  float latent_melt = 0;  // J/kg
  float latent_boil = 0;  // J/kg
  ElementShareRecord shares[8];
  std::uint8_t share_count = 0;
  float grain_mm = 0;
  float soil_ph = 0;
  float soil_nutrients = 0;
  float soil_salt = 0;
  std::uint32_t operator_mask = 0;

  const PhaseRecord& Phase(std::uint8_t phase) const { return phase == 0 ? solid : phase == 1 ? liquid : gas; }
};

struct PropertyRecord {
  std::uint64_t name_hash = 0;
  float default_value = 0;
  float min = 0;
  float max = 0;
  std::uint8_t mix = 0;                  // MixRule
  std::uint8_t op = kNoOperator;         // 0 force, 1 emit, 2 bond, 3 release, 4 threshold
};

struct OverrideRecord {
  std::uint16_t matter = kNoIndex;
  std::uint16_t property = kNoIndex;
  float value = 0;
};

struct MassPartRecord {
  std::uint16_t matter = kNoIndex;
  std::uint32_t grams = 0;
};

struct ReactionRecord {
  std::uint64_t name_hash = 0;
  MassPartRecord inputs[4];
  std::uint8_t input_count = 0;
  MassPartRecord outputs[4];
  std::uint8_t output_count = 0;
  std::uint32_t batch_grams = 0;
  float min_c = 0;
  float max_c = 0;
  float heat = 0;  // J/kg of inputs, negative when absorbed
};

// Up to four matters by volume share (1/32768); entries past count hold kNoIndex and 0.
struct MatterMix {
  struct Entry {
    std::uint16_t matter = kNoIndex;
    std::uint16_t share = 0;
  };
  Entry entries[4];
  std::uint8_t count = 0;
};

struct MatterTable {
  std::vector<ElementRecord> elements;
  std::vector<std::string> element_symbols;
  std::vector<MatterRecord> matters;
  std::vector<std::string> matter_names;
  std::vector<ReactionRecord> reactions;
  std::vector<std::string> reaction_names;
  std::vector<PropertyRecord> properties;
  std::vector<std::string> property_names;
  std::vector<std::string> property_units;
  std::vector<OverrideRecord> overrides;  // by matter, then property
  std::uint64_t content_hash = 0;
  std::int32_t generation = 0;            // successful compiles
  std::string last_error;                 // of the last compile, empty after a good one
  const void* last_buffer = nullptr;      // root last handed to the compile

  // The value of `property` over `mix` in `phase` (0 solid, 1 liquid, 2 gas), mixed by the
  // property's rule. Every matter of the mix must be an index of the table.
  float PropertyOf(const MatterMix& mix, std::uint16_t property, std::uint8_t phase) const;
};

// Position of the first entry equal to `name`, or kNoIndex.
std::uint16_t NameIndex(const std::vector<std::string>& names, std::string_view name);

// "matter '<name>': <text>".
std::string MatterMessage(std::string_view name, std::string_view text);

}  // namespace kemlin::matter
