#include "game/geology/internal/compile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "engine/matter/tests/json_buffer.h"
#include "game/geology/internal/geology_embedded.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::geology {
namespace {

constexpr const char* kJson = "game/geology/internal/geology.json";
constexpr const char* kSchema = "game/geology/internal/geology.fbs";

std::vector<std::uint8_t> Buffer(const std::string& json) { return matter::test::JsonBuffer(kSchema, json); }

// Compiles `json` into a fresh table; the error text.
std::string Compile(const std::string& json, GeologyTable& table) {
  const std::vector<std::uint8_t> bytes = Buffer(json);
  if (bytes.empty()) return "(no buffer)";
  return CompileGeology(::flatbuffers::GetRoot<config::Geology>(bytes.data()), table);
}

std::string Compile(const std::string& json) {
  GeologyTable table;
  return Compile(json, table);
}

// Small rules whose pieces the cases replace.
struct Rules {
  std::string max = "";
  std::string structure = R"("structure": {})";
  std::string strata = R"("strata": [{"name": "a", "matter": "rock", "weathers_to": "dirt"}])";
  std::string veins = "";
  std::string water = R"("water": {"pore_wet": "water", "pore_dry": "air"})";
  std::string soil = R"("soil": {"humus": "humus"})";
  std::string rows = R"("rows": [{"name": "air"}, {"name": "dirt"}, {"name": "humus"}, {"name": "ore"},
                                   {"name": "rock"}, {"name": "water"}])";

  std::string Json() const {
    std::string out = "{";
    for (const std::string* part : {&max, &structure, &strata, &veins, &water, &soil, &rows}) {
      if (part->empty()) continue;
      if (out.size() > 1) out += ", ";
      out += *part;
    }
    return out + "}";
  }
};

std::string RowsJson(int count) {
  std::string rows = R"("rows": [{"name": "air"}, {"name": "dirt"}, {"name": "humus"}, {"name": "rock"}, {"name": "water"})";
  for (int i = 5; i < count; ++i) rows += ", {\"name\": \"r" + std::to_string(1000 + i) + "\"}";
  return rows + "]";
}

TEST(GeologyCompile, TheShippedRules) {
  const std::span<const std::byte> built_in = geology_data_default();
  EXPECT_EQ(built_in.size(), 2140u);
  GeologyTable t;
  ASSERT_EQ(CompileGeology(::flatbuffers::GetRoot<config::Geology>(built_in.data()), t), "");
  EXPECT_EQ(t.noise_per_point, 39u);
  ASSERT_EQ(t.row_names.size(), 19u);
  EXPECT_EQ(t.row_names[0], "air");
  EXPECT_EQ(t.row_names[9], "humus");
  EXPECT_EQ(t.row_names[18], "water");
  EXPECT_EQ(t.pore_wet_row, 18);
  EXPECT_EQ(t.pore_dry_row, 0);
  EXPECT_EQ(t.humus_row, 9);
  EXPECT_EQ(t.datum_m, 60.0f);
  EXPECT_EQ(t.dip_x, 0.012f);
  EXPECT_EQ(t.dip_z, -0.006f);
  EXPECT_EQ(t.fold_scale_m, 1800.0f);
  EXPECT_EQ(t.fold_amp_m, 45.0f);
  EXPECT_EQ(t.lens_scale_m, 450.0f);
  EXPECT_EQ(t.table_depth_m, 2.0f);
  EXPECT_EQ(t.table_depth_per_m, 0.06f);
  EXPECT_EQ(t.soil_depth_m, 1.2f);
  EXPECT_EQ(t.soil_slope_loss, 0.9f);
  EXPECT_EQ(t.humus_top, 0.25f);

  ASSERT_EQ(t.strata.size(), 5u);
  EXPECT_EQ(t.row_names[t.strata[0].rock_row], "sandstone");
  EXPECT_EQ(t.row_names[t.strata[0].weathered_row], "sand");
  EXPECT_EQ(t.strata[0].thickness_m, 18.0f);
  EXPECT_EQ(t.strata[2].thickness_var, 0.3f);  // the schema default
  EXPECT_EQ(t.row_names[t.strata[4].weathered_row], "grus");
  EXPECT_EQ(t.strata[4].thickness_m, 20.0f);
  EXPECT_EQ(t.strata[4].porosity, 0.01f);

  ASSERT_EQ(t.veins.size(), 6u);
  const std::uint32_t masks[6] = {0x12, 0x14, 0x04, 0x08, 0x01, 0x02};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(t.veins[i].host_mask, masks[i]) << i;
  EXPECT_EQ(t.row_names[t.veins[1].ore_row], "chalcopyrite");
  EXPECT_EQ(t.veins[1].inv_scale, 1.0f / 45.0f);
  EXPECT_EQ(t.veins[1].band_lo, -0.03f);
  EXPECT_EQ(t.veins[1].halo_widen, 0.1f);
  EXPECT_EQ(t.veins[1].halo_share, 0.003f);
  for (std::size_t i : {4u, 5u}) {
    EXPECT_EQ(t.veins[i].halo_widen, -1.0f) << i;
    EXPECT_EQ(t.veins[i].halo_share, 0.0f) << i;
  }
  EXPECT_EQ(t.veins[5].grade, 0.6f);

  // Drainage on the log scale of the grain.
  EXPECT_EQ(t.rows[0].drainage, 1.0f);                 // air, 1000 mm
  EXPECT_EQ(t.rows[18].drainage, 0.0f);                // water, 0.0001 mm
  EXPECT_NEAR(t.rows[3].drainage, 0.825257f, 1e-6f);   // coal, 2 mm
  EXPECT_NEAR(t.rows[9].drainage, 0.4247425f, 1e-6f);  // humus, 0.05 mm
  EXPECT_EQ(t.rows[9].ph, 5.5f);
  EXPECT_EQ(t.rows[9].nutrients, 0.9f);
  EXPECT_EQ(t.rows[1].metal, 1.0f);
}

TEST(GeologyCompile, BuiltInRulesAreTheShippedRulesAtGenerationOne) {
  const GeologyTable& rules = BuiltInRules();
  EXPECT_EQ(&rules, &BuiltInRules());
  EXPECT_EQ(rules.generation, 1u);
  EXPECT_EQ(rules.last_error, "");
  EXPECT_EQ(rules.noise_per_point, 39u);
  EXPECT_EQ(rules.row_names.size(), 19u);
  EXPECT_EQ(rules.compiled_root, GeologyRoot());
}

TEST(GeologyCompile, RefusalsNameTheFirstFault) {
  struct Case {
    const char* what;
    Rules rules;
    std::string error;
  };
  auto with = [](auto change) {
    Rules r;
    change(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"empty row name", with([](Rules& r) { r.rows = R"("rows": [{"name": ""}])"; }), "a row has no name"},
      {"repeated row", with([](Rules& r) { r.rows = R"("rows": [{"name": "sand"}, {"name": "sand"}])"; }),
       "row 'sand' is listed twice"},
      {"no strata", with([](Rules& r) { r.strata = ""; }), "strata[] is empty"},
      {"empty strata", with([](Rules& r) { r.strata = R"("strata": [])"; }), "strata[] is empty"},
      {"stratum twice", with([](Rules& r) {
         r.strata = R"("strata": [{"name": "a", "matter": "rock", "weathers_to": "dirt"},
                                  {"name": "a", "matter": "rock", "weathers_to": "dirt"}])";
       }),
       "stratum 'a' is listed twice"},
      {"unknown host", with([](Rules& r) { r.veins = R"("veins": [{"name": "v", "matter": "ore", "hosts": ["b"]}])"; }),
       "vein 'v' names host 'b', which is not a stratum"},
      {"equal band", with([](Rules& r) {
         r.veins = R"("veins": [{"name": "v", "matter": "ore", "band_lo": 0.2, "band_hi": 0.2}])";
       }),
       "vein 'v': band_lo must be below band_hi"},
      {"depths crossed", with([](Rules& r) {
         r.veins = R"("veins": [{"name": "v", "matter": "ore", "depth_min_m": 9, "depth_max_m": 8}])";
       }),
       "vein 'v': depth_min_m is deeper than depth_max_m"},
      {"no structure", with([](Rules& r) { r.structure = ""; }), "structure is missing"},
      {"no water", with([](Rules& r) { r.water = ""; }), "water is missing"},
      {"no soil", with([](Rules& r) { r.soil = ""; }), "soil is missing"},
      {"no humus", with([](Rules& r) { r.soil = R"("soil": {})"; }), "soil.humus names no matter"},
      {"unknown pore row", with([](Rules& r) { r.water = R"("water": {"pore_wet": "brine", "pore_dry": "air"})"; }),
       "water.pore_wet names 'brine', which rows[] does not describe"},
      {"unnamed stratum rock", with([](Rules& r) { r.strata = R"("strata": [{"weathers_to": "dirt"}])"; }),
       "stratum '' names no matter"},
      // A failed lookup waits until structure, water and soil were found present.
      {"lookup then no soil", with([](Rules& r) {
         r.strata = R"("strata": [{"name": "a", "matter": "basalt", "weathers_to": "dirt"}])";
         r.soil = "";
       }),
       "soil is missing"},
      // Only the first failed lookup is reported.
      {"two lookups", with([](Rules& r) {
         r.strata = R"("strata": [{"name": "a", "matter": "basalt", "weathers_to": "loam"}])";
       }),
       "stratum 'a' names 'basalt', which rows[] does not describe"},
      {"too costly", with([](Rules& r) { r.max = R"("max_noise_per_point": 2)"; }),
       "costs 3 noise samples per point, over max_noise_per_point 2 (fewer strata, veins or halos)"},
      {"too many rows", with([](Rules& r) { r.rows = RowsJson(257); }), "more than 256 rows"},
  };
  for (const Case& c : cases) EXPECT_EQ(Compile(c.rules.Json()), c.error) << c.what;

  std::string strata = R"("strata": [)";
  for (int i = 0; i < 33; ++i) strata += std::string(i ? ", " : "") + R"({"name": "s)" + std::to_string(i) + R"(", "matter": "rock", "weathers_to": "dirt"})";
  Rules many;
  many.strata = strata + "]";
  EXPECT_EQ(Compile(many.Json()), "more than 32 strata");
  std::string veins = R"("veins": [)";
  for (int i = 0; i < 33; ++i) veins += std::string(i ? ", " : "") + R"({"name": "v", "matter": "ore"})";
  many = Rules{};
  many.veins = veins + "]";
  EXPECT_EQ(Compile(many.Json()), "more than 32 veins");
}

TEST(GeologyCompile, AcceptedEdges) {
  Rules rows;
  rows.rows = RowsJson(256);
  GeologyTable table;
  EXPECT_EQ(Compile(rows.Json(), table), "");
  EXPECT_EQ(table.rows.size(), 256u);

  Rules one;  // one stratum and no veins cost the three fold octaves
  table = GeologyTable{};
  ASSERT_EQ(Compile(one.Json(), table), "");
  EXPECT_EQ(table.noise_per_point, 3u);

  Rules veins;
  veins.strata = R"("strata": [{"name": "a", "matter": "rock", "weathers_to": "dirt"},
                               {"name": "b", "matter": "rock", "weathers_to": "dirt"}])";
  // Equal depths compile; a halo that does not reach depth_min_m is no halo and costs
  // nothing; a host-less vein may sit anywhere.
  veins.veins = R"("veins": [{"name": "flat", "matter": "ore", "depth_min_m": 7, "depth_max_m": 7,
                              "halo_reach_m": 6, "hosts": []},
                             {"name": "halo", "matter": "ore", "hosts": ["b"], "depth_min_m": 3,
                              "halo_reach_m": 3, "halo_widen": 0.2, "halo_share": 0.01}])";
  table = GeologyTable{};
  ASSERT_EQ(Compile(veins.Json(), table), "");
  ASSERT_EQ(table.veins.size(), 2u);
  EXPECT_EQ(table.veins[0].host_mask, 0xFFFFFFFFu);
  EXPECT_EQ(table.veins[0].halo_widen, -1.0f);
  EXPECT_EQ(table.veins[0].halo_share, 0.0f);
  EXPECT_EQ(table.veins[1].host_mask, 0x2u);
  EXPECT_EQ(table.veins[1].halo_widen, 0.2f);
  EXPECT_EQ(table.veins[1].halo_share, 0.01f);
  // s = 1: max(1 + 3 + 2, 1 + 3 + 1 × 5).
  EXPECT_EQ(table.noise_per_point, 9u);

  // Rows the file leaves out: every reference is still checked, so no rows refuse.
  Rules none;
  none.rows = "";
  EXPECT_EQ(Compile(none.Json()), "stratum 'a' names 'rock', which rows[] does not describe");
}

TEST(GeologyCompile, AFailureKeepsTheTargetAndASuccessCarriesTheModulesFields) {
  GeologyTable target;
  Rules good;
  ASSERT_EQ(Compile(good.Json(), target), "");
  target.generation = 5;
  target.last_error = "earlier";
  const auto* marker = reinterpret_cast<const config::Geology*>(&target);
  target.compiled_root = marker;

  Rules bad;
  bad.soil = "";
  ASSERT_EQ(Compile(bad.Json(), target), "soil is missing");
  EXPECT_EQ(target.rows.size(), 6u);
  EXPECT_EQ(target.strata.size(), 1u);
  EXPECT_EQ(target.generation, 5u);

  Rules other;
  other.strata = R"("strata": [{"name": "a", "matter": "rock", "weathers_to": "dirt"},
                               {"name": "b", "matter": "ore", "weathers_to": "dirt", "porosity": 0.5}])";
  ASSERT_EQ(Compile(other.Json(), target), "");
  EXPECT_EQ(target.strata.size(), 2u);
  EXPECT_EQ(target.strata[1].porosity, 0.5f);
  EXPECT_EQ(target.generation, 5u);
  EXPECT_EQ(target.last_error, "earlier");
  EXPECT_EQ(target.compiled_root, marker);
}

TEST(GeologyCompile, TheApplyCallbackPublishesAcceptedBuffers) {
  const datareload::DataFileRegistration* entry = datareload::FindDataFile(kJson);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->fbs_path, kSchema);
  EXPECT_EQ(entry->data_size, 2140u);
  kecs::world world;
  const auto apply = [&](const std::vector<std::uint8_t>& bytes) {
    return entry->apply(world, std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
  };
  const config::Geology* before = GeologyRoot();
  EXPECT_EQ(apply({}), "empty file");
  EXPECT_EQ(apply(std::vector<std::uint8_t>(11, 0)), "not a valid buffer of the schema");
  EXPECT_EQ(GeologyRoot(), before);

  Rules rules;
  ASSERT_EQ(apply(Buffer(rules.Json())), "");
  const config::Geology* after = GeologyRoot();
  EXPECT_NE(after, before);
  ASSERT_NE(after->strata(), nullptr);
  EXPECT_EQ(after->strata()->size(), 1u);
  // The built-in rules never follow an edit.
  EXPECT_EQ(BuiltInRules().strata.size(), 5u);
}

}  // namespace
}  // namespace kemlin::geology
