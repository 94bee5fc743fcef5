#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "libs/kecs/api/json.h"
#include "libs/kecs/api/meta.h"

namespace kjson {

struct Inner {
  float a;
  std::uint8_t b[3];
};
enum class Mode : std::int32_t { Off = 0, Slow = 1, Fast = 2 };
struct Outer {
  std::int32_t id;
  double scale;
  Inner inner[2];
  std::string label;
  bool on;
  Mode mode;
  std::uint32_t flags;
  kecs::entity_t target;
};

}  // namespace kjson

namespace {

using namespace kjson;

class JsonValues : public ::testing::Test {
 protected:
  JsonValues() {
    inner = w.component<Inner>(kecs::root);
    outer = w.component<Outer>(kecs::root);
    mode = w.component<Mode>(kecs::root);
    flags = w.entity("::kjson::Flags");
    EXPECT_TRUE(kecs::meta::enum_init(w, mode, {{"Off", 0}, {"Slow", 1}, {"Fast", 2}}).ok());
    struct Bits {
      std::uint32_t v;
    };
    flags = w.component<Bits>("::kjson::Flags");
    EXPECT_TRUE(kecs::meta::bitmask_init(w, flags, {{"Red", 1}, {"Green", 2}, {"Blue", 4}}).ok());
    EXPECT_TRUE(kecs::meta::struct_builder(w, inner).member<float>("a").member<std::uint8_t>("b", 3).build().ok());
    auto built = kecs::meta::struct_builder(w, outer)
                     .member<std::int32_t>("id")
                     .member<double>("scale")
                     .member(inner, "inner", 2)
                     .member<std::string>("label")
                     .member<bool>("on")
                     .member(mode, "mode")
                     .member(flags, "flags")
                     .member(kecs::meta::Entity, "target")
                     .build();
    EXPECT_TRUE(built.ok()) << built.error();
  }
  kecs::world w;
  kecs::entity inner, outer, mode, flags;
};

TEST_F(JsonValues, WritesWhatTheObjectNames) {
  kecs::entity bob = w.entity("::people::bob");
  Outer v{};
  v.scale = 9;
  const char* text = R"({"id": -3, "inner": [{"a": 1.5, "b": [1, 2, 255]}, {"b": [7]}], "label": "hi",
                        "on": true, "mode": "Fast", "flags": "Red|Blue", "target": "people.bob"})";
  kecs::result<void> r = kecs::meta::from_json(w, outer, &v, text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(v.id, -3);
  EXPECT_EQ(v.scale, 9);  // not named: kept
  EXPECT_EQ(v.inner[0].a, 1.5f);
  EXPECT_EQ(v.inner[0].b[2], 255);
  EXPECT_EQ(v.inner[1].b[0], 7);
  EXPECT_EQ(v.label, "hi");
  EXPECT_TRUE(v.on);
  EXPECT_EQ(v.mode, Mode::Fast);
  EXPECT_EQ(v.flags, 5u);
  EXPECT_EQ(v.target, bob.id());

  ASSERT_TRUE(kecs::meta::from_json(w, outer, &v, R"({"mode": 1, "flags": 2, "scale": 2})").ok());
  EXPECT_EQ(v.mode, Mode::Slow);
  EXPECT_EQ(v.flags, 2u);
  EXPECT_EQ(v.scale, 2);
}

TEST_F(JsonValues, RefusesWhatDoesNotFit) {
  struct Case {
    const char* json;
    const char* fragment;
  };
  const std::vector<Case> cases = {
      {"{", "not JSON"},
      {"[1]", "a struct takes an object"},
      {R"({"nothing": 1})", "no member \"nothing\""},
      {R"({"id": 1.5})", "not an integer"},
      {R"({"id": "3"})", "takes a number"},
      {R"({"inner": [{}, {}, {}]})", "3 values for 2 elements"},
      {R"({"inner": {"a": 1}})", "takes an array"},
      {R"({"inner": [{"b": [256]}]})", "out of range"},
      {R"({"label": 3})", "takes a string"},
      {R"({"mode": "Medium"})", "no constant \"Medium\""},
      {R"({"mode": true})", "takes a name or an integer"},
      {R"({"flags": "Red|Pink"})", "no constant \"Pink\""},
      {R"({"target": "people.nobody"})", "no entity"},
      {R"({"on": 2})", "not a bool"},
  };
  for (const Case& k : cases) {
    Outer v{};
    kecs::result<void> r = kecs::meta::from_json(w, outer, &v, k.json);
    EXPECT_FALSE(r.ok()) << k.json;
    EXPECT_NE(r.error().find(k.fragment), std::string::npos) << k.json << ": " << r.error();
  }
  // A refused value nested without limit is named by its kind, not written out.
  const std::string deep_array = std::string(200000, '[') + std::string(200000, ']');
  std::string deep_object;
  for (int i = 0; i < 200000; ++i) deep_object += R"({"a":)";
  deep_object += "1" + std::string(200000, '}');
  const std::vector<std::pair<std::string, std::string>> deep = {
      {"id", "not an array"},     {"label", "not an array"},  {"mode", "not an array"},
      {"flags", "not an array"},  {"target", "not an array"}, {"inner", "takes an object, not an array"},
  };
  for (const auto& [member, fragment] : deep) {
    Outer v{};
    kecs::result<void> r = kecs::meta::from_json(w, outer, &v, R"({")" + member + R"(": )" + deep_array + "}");
    EXPECT_FALSE(r.ok()) << member;
    EXPECT_NE(r.error().find(fragment), std::string::npos) << member << ": " << r.error().substr(0, 200);
  }
  Outer deep_v{};
  kecs::result<void> r = kecs::meta::from_json(w, outer, &deep_v, R"({"id": )" + deep_object + "}");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error().find("not an object"), std::string::npos) << r.error().substr(0, 200);
  r = kecs::meta::from_json(w, outer, &deep_v, deep_array);
  EXPECT_NE(r.error().find("a struct takes an object, not an array"), std::string::npos) << r.error().substr(0, 200);

  // Members before the refused one stay written.
  Outer v{};
  EXPECT_FALSE(kecs::meta::from_json(w, outer, &v, R"({"id": 4, "label": 1})").ok());
  EXPECT_EQ(v.id, 4);
}

}  // namespace
