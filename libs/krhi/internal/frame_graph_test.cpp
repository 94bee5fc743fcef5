#include "libs/krhi/api/frame_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krhi {
namespace {

// A resource that writes every call into the log the allocator or context points at.
struct Logged {
  struct Desc {
    std::string tag;
  };
  void create(const Desc& desc, void* allocator) {
    static_cast<std::vector<std::string>*>(allocator)->push_back("create " + desc.tag);
  }
  void destroy(const Desc& desc, void* allocator) {
    static_cast<std::vector<std::string>*>(allocator)->push_back("destroy " + desc.tag);
  }
  void preRead(const Desc& desc, std::uint32_t state, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back("read " + desc.tag + " " +
                                                               std::to_string(state));
  }
  void preWrite(const Desc& desc, std::uint32_t state, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back("write " + desc.tag + " " +
                                                               std::to_string(state));
  }
  static std::string toString(const Desc& desc) { return "<" + desc.tag + ">"; }
};

// Only the required members.
struct Bare {
  struct Desc {};
  void create(const Desc&, void*) {}
  void destroy(const Desc&, void*) {}
};

FrameGraph::PassFunction Note(std::vector<std::string>& log, std::string name) {
  return [&log, name](void*) { log.push_back("run " + name); };
}

TEST(FrameGraph, CullsPassesWhoseResultsNothingReads) {
  std::vector<std::string> log;
  FrameGraph graph;
  const auto back = graph.Import<Logged>("Back", {"back"}, {});
  const auto a = graph.AddPass("A", Note(log, "A"));
  const auto t = graph.Create<Logged>(a, "T", {"t"});
  const auto unused_pass = graph.AddPass("Unused", Note(log, "Unused"));
  graph.Create<Logged>(unused_pass, "U", {"u"});
  graph.Read(unused_pass, t, 0x40);
  const auto b = graph.AddPass("B", Note(log, "B"));
  graph.Read(b, t, 0x40);
  const auto written = graph.Write(b, back, 0x100);
  EXPECT_EQ(graph.VersionOf(written), 1u);
  const auto side = graph.AddPass("Side", Note(log, "Side"));
  graph.SetSideEffect(side);
  graph.Compile();

  EXPECT_FALSE(graph.Pass(a).culled);
  EXPECT_TRUE(graph.Pass(unused_pass).culled);
  EXPECT_FALSE(graph.Pass(b).culled);
  EXPECT_TRUE(graph.Pass(b).side_effect);  // it writes an import
  EXPECT_FALSE(graph.Pass(side).culled);
  EXPECT_EQ(graph.Pass(a).name, "A");

  std::vector<std::string> created;
  graph.Execute(&log, &created);
  const std::vector<std::string> expected_log{"run A", "read t 64", "write back 256", "run B",
                                              "run Side"};
  EXPECT_EQ(log, expected_log);
  const std::vector<std::string> expected_created{"create t", "destroy t"};
  EXPECT_EQ(created, expected_created);
  EXPECT_EQ(graph.ResourceText(graph.ResourceOf(t)), "<t>");
}

TEST(FrameGraph, TransientsLiveFromFirstToLastUser) {
  std::vector<std::string> log;
  FrameGraph graph;
  const auto p0 = graph.AddPass("P0", Note(log, "P0"));
  const auto x = graph.Create<Logged>(p0, "X", {"x"});
  const auto p1 = graph.AddPass("P1", Note(log, "P1"));
  const auto y = graph.Create<Logged>(p1, "Y", {"y"});
  graph.Read(p1, x, 0x40);
  const auto p2 = graph.AddPass("P2", Note(log, "P2"));
  graph.Read(p2, y, 0x40);
  graph.SetSideEffect(p2);
  graph.Compile();
  std::vector<std::string> events;
  // Interleave creation events with the runs to see the order.
  std::vector<std::string>& shared = log;
  graph.Execute(&events, &shared);
  const std::vector<std::string> expected{"create x",  "run P0", "create y", "run P1",
                                          "destroy x", "run P2", "destroy y"};
  EXPECT_EQ(log, expected);
  ASSERT_EQ(graph.Creates(p1).size(), 1u);
  EXPECT_EQ(graph.ResourceName(graph.Creates(p1)[0]), "Y");
  EXPECT_EQ(graph.Destroys(p1).size(), 1u);
  EXPECT_EQ(graph.ResourceName(graph.Destroys(p1)[0]), "X");
}

TEST(FrameGraph, StatesArePreparedOnlyWhenDeclared) {
  std::vector<std::string> log;
  std::vector<std::string> states;
  FrameGraph graph;
  const auto p0 = graph.AddPass("P0", {});
  const auto x = graph.Create<Logged>(p0, "X", {"x"});
  const auto x1 = graph.Write(p0, x);  // no state: nothing to prepare
  const auto p1 = graph.AddPass("P1", {});
  graph.Read(p1, x1);
  graph.Write(p1, graph.Write(p1, x1, 0x100), 0x80);
  graph.Read(p1, x1, 0x20);
  graph.SetSideEffect(p1);
  graph.Compile();
  graph.Execute(&states, &log);
  EXPECT_EQ(states, (std::vector<std::string>{"read x 32", "write x 256", "write x 128"}));
}

TEST(FrameGraph, WritingAVersionKeepsItsProducer) {
  std::vector<std::string> log;
  FrameGraph graph;
  const auto clear = graph.AddPass("Clear", Note(log, "Clear"));
  const auto t = graph.Create<Bare>(clear, "T", {});
  const auto draw = graph.AddPass("Draw", Note(log, "Draw"));
  const auto t1 = graph.Write(draw, t, 0x100);
  const auto present = graph.AddPass("Present", Note(log, "Present"));
  graph.Read(present, t1, 0x2000);
  graph.SetSideEffect(present);
  const auto dead = graph.AddPass("Dead", Note(log, "Dead"));
  graph.Write(dead, t1, 0x80);
  graph.Compile();
  EXPECT_FALSE(graph.Pass(clear).culled);
  EXPECT_FALSE(graph.Pass(draw).culled);
  EXPECT_TRUE(graph.Pass(dead).culled);
  graph.Execute(nullptr, nullptr);
  const std::vector<std::string> expected{"run Clear", "run Draw", "run Present"};
  EXPECT_EQ(log, expected);
  EXPECT_THROW(graph.Read(99, t, 0), std::out_of_range);
}

}  // namespace
}  // namespace krhi
