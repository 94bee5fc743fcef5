#include <gtest/gtest.h>

#include <string>

#include "libs/kecs/api/kecs.h"

namespace {
struct Counter {
  int value;
};
struct Rank {
  std::int32_t value;
};
}  // namespace

namespace game::physics {
struct Body {
  float mass;
};
struct Physics {
  explicit Physics(kecs::world& w) {
    ++constructed;
    w.module<Physics>();
    w.component<Body>("Body");  // relative: lands under the module
    w.system<Body>("Integrate").each([](Body&) {});
  }
  static inline int constructed = 0;
};
}  // namespace game::physics

namespace game {
struct World {
  explicit World(kecs::world& w) { w.import<physics::Physics>(); }
};
}  // namespace game

namespace {

TEST(Module, ImportIsIdempotentAndScoped) {
  kecs::world w;
  game::physics::Physics::constructed = 0;
  kecs::entity scope = w.entity("::elsewhere");
  w.set_scope(scope);
  kecs::entity m = w.import<game::World>();
  kecs::entity again = w.import<game::physics::Physics>();
  EXPECT_EQ(game::physics::Physics::constructed, 1);
  EXPECT_EQ(w.get_scope(), scope.id());  // restored
  EXPECT_EQ(m.path(), "::game::World");
  EXPECT_EQ(again.path(), "::game::physics::Physics");
  EXPECT_TRUE(again.has(kecs::Module));
  EXPECT_TRUE(w.lookup("::game").has(kecs::Module));
  EXPECT_NE(w.lookup("::game::physics::Physics::Body").id(), 0u);
  kecs::entity sys = w.lookup("::game::physics::Physics::Integrate");
  EXPECT_TRUE(sys.has(kecs::System));
  EXPECT_TRUE(w.entity(w.id<game::physics::Body>()).has(kecs::Component));
}

}  // namespace

namespace game::motion {
struct Velocity {
  float x;
};
struct Motion {
  struct Inner {
    int value;
  };
  explicit Motion(kecs::world& w) {
    w.module<Motion>();
    w.component<Velocity>();             // registered in the module: lives in its scope
    w.component<game::physics::Body>();  // a type of another namespace: by its own name
    w.component<Inner>();                // a type nested in the module: the rest of its name
    w.component<Counter>(kecs::root);    // asked for at the root
    w.system<Velocity>("Move").each([](Velocity& v) { v.x += 1; });
    w.observer<Velocity>("Started").event(kecs::OnAdd).each([](Velocity& v) { v.x = 100; });
  }
};
}  // namespace game::motion

namespace {

TEST(Module, ComponentsRegisteredInTheConstructorLiveInItsScope) {
  kecs::world w;
  kecs::entity m = w.import<game::motion::Motion>();
  kecs::entity_t velocity = w.id<game::motion::Velocity>();
  EXPECT_EQ(m.lookup("Velocity").id(), velocity);
  EXPECT_EQ(w.path(velocity), "::game::motion::Motion::Velocity");
  EXPECT_EQ(w.path(w.id<game::physics::Body>()), "::game::motion::Motion::Body");
  EXPECT_EQ(w.path(w.id<game::motion::Motion::Inner>()), "::game::motion::Motion::Inner");
  // The symbol keeps the type's own name.
  EXPECT_EQ(w.lookup_symbol("game::motion::Velocity").id(), velocity);
  EXPECT_EQ(w.path(w.id<Counter>()), "::" + std::string(kecs::type_name<Counter>()));
  // Outside a module, a type goes by its name from the root.
  EXPECT_EQ(w.path(w.id<Rank>()), "::" + std::string(kecs::type_name<Rank>()));
}

TEST(Module, DisablingAModuleDisablesItsSystemsAndObservers) {
  kecs::world w;
  kecs::entity m = w.import<game::motion::Motion>();
  kecs::entity e = w.entity().add<game::motion::Velocity>();
  EXPECT_EQ(e.get<game::motion::Velocity>()->x, 100);
  w.progress();
  EXPECT_EQ(e.get<game::motion::Velocity>()->x, 101);
  m.disable();
  kecs::entity quiet = w.entity().add<game::motion::Velocity>();
  w.progress();
  EXPECT_EQ(e.get<game::motion::Velocity>()->x, 101);
  EXPECT_EQ(quiet.get<game::motion::Velocity>()->x, 0);
  m.enable();
  w.entity().add<game::motion::Velocity>();
  w.progress();
  EXPECT_EQ(e.get<game::motion::Velocity>()->x, 102);
  EXPECT_EQ(quiet.get<game::motion::Velocity>()->x, 1);
}

}  // namespace
