// Fuzzes query expressions in text form against a small world: components, a tag, a
// relation with targets, a singleton-like fixed source and nested paths. Whatever
// parses is built into a query and walked, touching every field the walk hands out.

#include "libs/kecs/api/expr.h"
#include "libs/kecs/api/kecs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace kfuzz {

struct Position {
  float x, y, z;
};
struct Velocity {
  float x;
};
struct Config {
  std::int32_t level;
};
struct Tag {};
struct Likes {};
struct Owns {
  std::int32_t count;
};

}  // namespace kfuzz

namespace {

using namespace kfuzz;

void Require(bool condition) {
  if (!condition) std::abort();
}

kecs::world& World() {
  static kecs::world* w = [] {
    auto* made = new kecs::world();
    kecs::world& w = *made;
    w.component<Position>(kecs::root);
    w.component<Velocity>(kecs::root);
    w.component<Config>(kecs::root);
    w.component<Tag>(kecs::root);
    w.component<Likes>(kecs::root);
    w.component<Owns>(kecs::root);
    kecs::entity bob = w.entity("::people::bob");
    kecs::entity ann = w.entity("::people::ann");
    bob.set(Config{7});
    w.entity().set(Position{1, 0, 0}).set(Velocity{1});
    w.entity().set(Position{2, 0, 0}).add<Tag>();
    w.entity().set(Velocity{3}).add(w.id<Likes>(), bob.id());
    w.entity().add(w.id<Likes>(), ann.id()).add<Tag>();
    ann.add(w.id<Likes>(), bob.id());
    w.entity("::people::ann::child").set(Position{4, 0, 0});
    return made;
  }();
  return *w;
}

// Reads every byte a field exposes, so the sanitizers see a bad pointer or size.
std::uint32_t Touch(const kecs::iter& it) {
  std::uint32_t sum = 0;
  for (std::int32_t f = 0; f < it.field_count(); ++f) {
    const auto* bytes = static_cast<const unsigned char*>(it.field_ptr(f));
    if (bytes == nullptr) continue;
    const std::size_t size = it.field_size(f);
    const std::int32_t rows = it.is_self(f) ? it.count() : 1;
    for (std::size_t i = 0; i < size * static_cast<std::size_t>(rows); ++i) sum += bytes[i];
  }
  for (std::int32_t row = 0; row < it.count(); ++row) sum += static_cast<std::uint32_t>(it.entities()[row]);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kecs::world& w = World();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A refused expression leaves the description as it was.
  kecs::query_desc desc;
  const kecs::result<void> parsed = kecs::parse_query_expr(w, text, desc);
  if (!parsed.ok()) Require(desc.terms.empty());

  kecs::result<kecs::query> q = kecs::query_from_expr(w, text);
  Require(q.ok() == parsed.ok());
  if (!q.ok()) return 0;
  Require(desc.terms.size() == q.value().terms().size());

  std::int32_t rows = 0;
  std::uint32_t sum = 0;
  kecs::iter it = q.value().iterate();
  while (it.next()) {
    rows += it.count();
    sum += Touch(it);
  }
  (void)sum;
  (void)q.value().count();
  (void)rows;
  q.value().destruct();
  return 0;
}
