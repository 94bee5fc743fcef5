#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "libs/kecs/api/meta.h"

namespace {

struct Inner {
  float a;
  std::uint8_t b[3];
};
struct Outer {
  std::int32_t id;
  double scale;
  Inner inner[2];
  std::string label;
};
struct Range {
  double min, max;
};

kecs::entity describe(kecs::world& w) {
  auto inner = w.component<Inner>();
  auto outer = w.component<Outer>();
  EXPECT_TRUE(kecs::meta::struct_builder(w, inner).member<float>("a").member<std::uint8_t>("b", 3).build().ok());
  auto built = kecs::meta::struct_builder(w, outer)
                   .member<std::int32_t>("id")
                   .member<double>("scale")
                   .member(inner, "inner", 2)
                   .member<std::string>("label")
                   .build();
  EXPECT_TRUE(built.ok()) << built.error();
  return outer;
}

TEST(Meta, StructOffsetsMatchTheCompiler) {
  kecs::world w;
  kecs::entity outer = describe(w);
  std::vector<kecs::meta::member_info> m = kecs::meta::members_of(w, outer);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].offset, static_cast<int>(offsetof(Outer, id)));
  EXPECT_EQ(m[1].offset, static_cast<int>(offsetof(Outer, scale)));
  EXPECT_EQ(m[2].offset, static_cast<int>(offsetof(Outer, inner)));
  EXPECT_EQ(m[2].count, 2);
  EXPECT_EQ(m[3].offset, static_cast<int>(offsetof(Outer, label)));
  EXPECT_EQ(m[3].type, kecs::meta::String);
  EXPECT_TRUE(kecs::meta::has_struct(w, outer));
  EXPECT_EQ(kecs::meta::kind_of(w, outer), kecs::meta::type_kind::Struct);
  // Members are entities that can carry values.
  kecs::entity scale = w.lookup(outer.path() + "::scale");
  ASSERT_TRUE(scale.is_valid());
  scale.set(Range{0, 10});
  EXPECT_EQ(scale.get<Range>()->max, 10);
  // Describing again with the same members is fine; other members are refused.
  EXPECT_TRUE(kecs::meta::struct_builder(w, outer).member<std::int32_t>("id").member<double>("scale")
                  .member(w.id<Inner>(), "inner", 2).member<std::string>("label").build().ok());
  EXPECT_FALSE(kecs::meta::struct_builder(w, outer).member<float>("id").build().ok());
  // Members that do not fit the component are refused.
  struct Small {
    std::uint8_t x;
  };
  EXPECT_FALSE(kecs::meta::struct_builder(w, w.component<Small>()).member<double>("x").build().ok());
}

TEST(Meta, RuntimeStructWithoutCppType) {
  kecs::world w;
  std::vector<kecs::meta::member_desc> members = {
      {"speed", kecs::meta::F32}, {"count", kecs::meta::U16}, {"name", kecs::meta::String}, {"big", kecs::meta::F64}};
  auto made = kecs::meta::struct_init(w, "::kemlin::data::Tuning", members);
  ASSERT_TRUE(made.ok()) << made.error();
  kecs::entity c = w.entity(made.value());
  const auto* rec = c.get<kecs::component_t>();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->alignment, 8);
  EXPECT_EQ(rec->size % 8, 0);
  std::vector<kecs::meta::member_info> m = kecs::meta::members_of(w, c);
  EXPECT_EQ(m[1].offset, 4);
  EXPECT_EQ(m[2].offset, 8);  // the string's alignment
  // Values of it construct and destroy their string member, also when tables move.
  kecs::entity e = w.entity().add(c);
  kecs::meta::cursor cur(w, c, e.get_mut(c));
  ASSERT_TRUE(cur.seek("name").ok());
  ASSERT_TRUE(cur.set_string("a long enough text to leave the small buffer").ok());
  e.add(w.entity());  // moves the row
  kecs::meta::cursor again(w, c, e.get_mut(c));
  ASSERT_TRUE(again.seek("name").ok());
  EXPECT_EQ(again.get_string().value(), "a long enough text to leave the small buffer");

  std::vector<kecs::meta::member_desc> too_many;
  for (int i = 0; i < 33; ++i) too_many.push_back({"m" + std::to_string(i), kecs::meta::U8});
  auto refused = kecs::meta::struct_init(w, "::kemlin::data::Huge", too_many);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("32"), std::string::npos);
  EXPECT_FALSE(kecs::meta::struct_init(w, "::kemlin::data::Bad", {{"x", 999999}}).ok());

  // Explicit offsets: the size covers the furthest member whatever the order; members the
  // library constructs must be aligned and must not share bytes; names are plain names.
  struct Case {
    const char* name;
    std::vector<kecs::meta::member_desc> members;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"furthest member first", {{"far", kecs::meta::F64, 1, 96}, {"near", kecs::meta::U8, 1, 0}}, true},
      {"misaligned", {{"x", kecs::meta::F64, 1, 4}}, false},
      {"strings sharing bytes", {{"a", kecs::meta::String, 1, 0}, {"b", kecs::meta::String, 1, 8}}, false},
      {"plain data sharing bytes", {{"a", kecs::meta::U32, 1, 0}, {"b", kecs::meta::F32, 1, 0}}, true},
      {"name of an id", {{"#" + std::to_string(c.id()), kecs::meta::U8}}, false},
  };
  int n = 0;
  for (const Case& k : cases) {
    auto r = kecs::meta::struct_init(w, "::kemlin::data::Offsets" + std::to_string(n++), k.members);
    EXPECT_EQ(r.ok(), k.ok) << k.name << (r.ok() ? "" : ": " + r.error());
    if (!r.ok()) continue;
    const auto* layout = w.entity(r.value()).get<kecs::component_t>();
    ASSERT_NE(layout, nullptr) << k.name;
    for (const kecs::meta::member_info& m : kecs::meta::members_of(w, r.value())) {
      const auto* ti = kecs::get_type_info(w, m.type);
      EXPECT_LE(static_cast<std::size_t>(m.offset) + kecs::type_info_size(ti) * static_cast<std::size_t>(m.count),
                static_cast<std::size_t>(layout->size))
          << k.name << " " << m.name;
    }
  }
  // Nothing was set on the entity a bad member name pointed at.
  EXPECT_FALSE(c.has(kecs::meta::Member));
}

TEST(Meta, EnumsBitmasksVectorsAreTold) {
  kecs::world w;
  kecs::entity e = w.entity("Mode");
  kecs::entity b = w.entity("Flags");
  kecs::entity v = w.entity("List");
  ASSERT_TRUE(kecs::meta::enum_init(w, e, {{"Off", 0}, {"On", 1}}).ok());
  ASSERT_TRUE(kecs::meta::bitmask_init(w, b, {{"A", 1}, {"B", 2}}).ok());
  ASSERT_TRUE(kecs::meta::vector_init(w, v, kecs::meta::F32).ok());
  EXPECT_EQ(kecs::meta::kind_of(w, e), kecs::meta::type_kind::Enum);
  EXPECT_EQ(kecs::meta::kind_of(w, b), kecs::meta::type_kind::Bitmask);
  EXPECT_EQ(kecs::meta::kind_of(w, v), kecs::meta::type_kind::Vector);
  EXPECT_EQ(kecs::meta::kind_of(w, kecs::meta::U32), kecs::meta::type_kind::Primitive);
  EXPECT_FALSE(kecs::meta::has_struct(w, e));
}

TEST(Meta, CursorPathsAndRangeRefusals) {
  kecs::world w;
  kecs::entity outer = describe(w);
  Outer value{};
  kecs::meta::cursor cur(w, outer, &value);
  ASSERT_TRUE(cur.seek("inner[1].b[2]").ok());
  ASSERT_TRUE(cur.set_int(200).ok());
  EXPECT_EQ(value.inner[1].b[2], 200);
  ASSERT_TRUE(cur.seek("inner[0].a").ok());
  ASSERT_TRUE(cur.set_float(1.5).ok());
  EXPECT_EQ(value.inner[0].a, 1.5f);
  EXPECT_EQ(cur.get_float().value(), 1.5);

  struct Case {
    const char* path;
    double value;
    bool ok;
  };
  const Case cases[] = {
      {"inner[1].b[0]", 255, true},   {"inner[1].b[0]", 256, false}, {"inner[1].b[0]", -1, false},
      {"inner[1].b[0]", 2.5, false},  {"id", -2147483648.0, true},   {"id", 2147483648.0, false},
      {"inner[0].a", 3.4e38, true},   {"inner[0].a", 1e39, false},   {"scale", 1e300, true},
  };
  for (const Case& c : cases) {
    Outer before = value;
    ASSERT_TRUE(cur.seek(c.path).ok()) << c.path;
    EXPECT_EQ(cur.set_float(c.value).ok(), c.ok) << c.path << " " << c.value;
    if (!c.ok) {
      EXPECT_EQ(std::memcmp(&before.inner, &value.inner, sizeof(value.inner)), 0) << c.path;
      EXPECT_EQ(before.id, value.id) << c.path;
    }
  }
  EXPECT_FALSE(cur.seek("inner[2].a").ok());
  EXPECT_FALSE(cur.seek("missing").ok());
  EXPECT_FALSE(cur.seek("scale.x").ok());
  EXPECT_FALSE(cur.seek("inner[x]").ok());
  // A member of another type, named by id, is no member here.
  kecs::entity label = w.lookup(outer.path() + "::label");
  ASSERT_TRUE(label.is_valid());
  EXPECT_TRUE(cur.seek("#" + std::to_string(label.id())).ok());
  Inner small{};
  kecs::meta::cursor inner_cursor(w, w.id<Inner>(), &small);
  EXPECT_FALSE(inner_cursor.seek("#" + std::to_string(label.id())).ok());
  ASSERT_TRUE(cur.seek("id").ok());
  EXPECT_FALSE(cur.set_uint(1ull << 40).ok());
  ASSERT_TRUE(cur.seek("inner").ok());
  EXPECT_FALSE(cur.set_int(1).ok());  // a whole array
}

}  // namespace
