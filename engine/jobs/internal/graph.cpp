#include "engine/jobs/api/graph.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_map>
#include <utility>

namespace kemlin::jobs::graph {

namespace {

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

bool Meet(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      return true;
    }
  }
  return false;
}

// Reads meeting reads is no conflict.
bool Conflict(const Node& a, const Node& b) {
  return Meet(a.writes, b.writes) || Meet(a.writes, b.reads) || Meet(a.reads, b.writes);
}

bool TestBit(const std::vector<std::uint64_t>& matrix, std::size_t row_words, std::size_t row,
             std::size_t column) {
  return (matrix[row * row_words + column / 64] >> (column % 64)) & 1u;
}

}  // namespace

void CloseRelation(std::vector<std::vector<std::int32_t>>& later, std::size_t row_words,
                   std::vector<std::uint64_t>& reach,
                   std::vector<std::vector<std::int32_t>>& reduction) {
  const std::size_t count = later.size();
  reach.assign(count * row_words, 0);
  reduction.assign(count, {});
  std::vector<std::uint64_t> seen(row_words);
  for (std::size_t p = count; p-- > 0;) {
    auto& list = later[p];
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    std::fill(seen.begin(), seen.end(), 0);
    for (const std::int32_t q : list) {
      const auto column = static_cast<std::size_t>(q);
      if ((seen[column / 64] >> (column % 64)) & 1u) continue;  // implied by an earlier edge
      reduction[p].push_back(q);
      seen[column / 64] |= std::uint64_t{1} << (column % 64);
      for (std::size_t w = 0; w < row_words; ++w) seen[w] |= reach[column * row_words + w];
    }
    std::copy(seen.begin(), seen.end(), reach.begin() + static_cast<std::ptrdiff_t>(p * row_words));
  }
}

Graph::Graph(std::vector<Node> input) : nodes(std::move(input)) {
  const auto count = static_cast<std::int32_t>(nodes.size());
  for (Node& node : nodes) {
    for (auto* ids : {&node.reads, &node.writes}) {
      std::sort(ids->begin(), ids->end());
      ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    }
  }

  std::unordered_map<std::string, std::int32_t> by_name;
  for (std::int32_t i = 0; i < count; ++i) {
    const Node& node = nodes[i];
    if (node.name.empty()) {
      errors.push_back({IssueKind::NoName, "node " + std::to_string(i) + " has no name", i, -1});
      continue;
    }
    auto [it, inserted] = by_name.emplace(node.name, i);
    if (!inserted) {
      errors.push_back({IssueKind::DuplicateName, "two nodes are called " + Quoted(node.name),
                        it->second, i});
    }
  }

  std::vector<std::vector<std::int32_t>> edges(count);
  std::vector<std::int32_t> incoming(count, 0);
  for (std::int32_t i = 0; i < count; ++i) {
    const Node& node = nodes[i];
    for (const std::string& name : node.after) {
      auto it = by_name.find(name);
      if (it == by_name.end()) {
        errors.push_back({IssueKind::MissingAfter,
                          Quoted(node.name) + " runs after '" + name + "', which is no node", i,
                          -1});
        continue;
      }
      const std::int32_t target = it->second;
      if (nodes[target].phase > node.phase) {
        errors.push_back({IssueKind::LaterPhase,
                          Quoted(node.name) + " runs after " + Quoted(nodes[target].name) +
                              ", which is in a later phase",
                          i, target});
        continue;
      }
      edges[target].push_back(i);
      ++incoming[i];
    }
  }
  if (!errors.empty()) return;

  using Key = std::pair<std::int32_t, std::int32_t>;  // (phase, index)
  std::priority_queue<Key, std::vector<Key>, std::greater<Key>> heap;
  std::vector<std::int32_t> remaining = incoming;
  for (std::int32_t i = 0; i < count; ++i)
    if (remaining[i] == 0) heap.push({nodes[i].phase, i});
  while (!heap.empty()) {
    const std::int32_t node = heap.top().second;
    heap.pop();
    order.push_back(node);
    for (const std::int32_t next : edges[node])
      if (--remaining[next] == 0) heap.push({nodes[next].phase, next});
  }

  if (static_cast<std::int32_t>(order.size()) < count) {
    std::vector<bool> ordered(count, false);
    for (const std::int32_t node : order) ordered[node] = true;
    std::vector<std::int32_t> predecessor(count, -1);
    std::int32_t start = -1;
    for (std::int32_t k = 0; k < count; ++k) {
      if (ordered[k]) continue;
      start = k;
      for (const std::int32_t v : edges[k])
        if (!ordered[v]) predecessor[v] = k;
    }
    std::vector<bool> marked(count, false);
    std::int32_t a = start;
    while (!marked[a]) {
      marked[a] = true;
      a = predecessor[a];
    }
    std::string path = Quoted(nodes[a].name);
    for (std::int32_t p = predecessor[a]; p != a; p = predecessor[p])
      path = Quoted(nodes[p].name) + " -> " + path;
    path = Quoted(nodes[a].name) + " -> " + path;
    errors.push_back({IssueKind::Cycle, "`after` edges form a cycle: " + path, a, predecessor[a]});
    order.clear();
    return;
  }

  position.assign(count, 0);
  for (std::int32_t p = 0; p < count; ++p) position[order[p]] = p;
  row_words = (static_cast<std::size_t>(count) + 63) / 64;

  std::vector<std::vector<std::int32_t>> edge_later(count);
  for (std::int32_t node = 0; node < count; ++node)
    for (const std::int32_t next : edges[node]) edge_later[position[node]].push_back(position[next]);
  std::vector<std::uint64_t> edge_reach;
  std::vector<std::vector<std::int32_t>> unused;
  CloseRelation(edge_later, row_words, edge_reach, unused);

  std::vector<std::vector<std::int32_t>> later(count);
  for (std::int32_t p = 0; p < count; ++p) {
    const Node& a = nodes[order[p]];
    for (std::int32_t q = p + 1; q < count; ++q) {
      const Node& b = nodes[order[q]];
      const bool conflict = Conflict(a, b);
      if (a.phase == b.phase && !a.alone && !b.alone && conflict &&
          !TestBit(edge_reach, row_words, p, q)) {
        warnings.push_back({IssueKind::InputOrder,
                            Quoted(a.name) + " and " + Quoted(b.name) +
                                " touch the same data and are ordered only by input order",
                            order[p], order[q]});
      }
      if (a.alone || b.alone || conflict) later[p].push_back(q);
    }
    for (const std::int32_t next : edges[order[p]]) later[p].push_back(position[next]);
  }
  std::vector<std::vector<std::int32_t>> reduction;
  CloseRelation(later, row_words, reach, reduction);

  successors.assign(count, {});
  predecessors.assign(count, {});
  for (std::int32_t p = 0; p < count; ++p) {
    for (const std::int32_t q : reduction[p]) {
      successors[order[p]].push_back(order[q]);
      // p ascends, so every predecessor list comes out sorted by position.
      predecessors[order[q]].push_back(order[p]);
    }
  }
}

bool Graph::Reaches(std::int32_t earlier, std::int32_t later) const {
  if (order.empty()) return false;
  return TestBit(reach, row_words, static_cast<std::size_t>(position[earlier]),
                 static_cast<std::size_t>(position[later]));
}

std::vector<std::int32_t> Graph::ShuffledOrder(std::uint64_t seed) const {
  std::vector<std::int32_t> result;
  if (!errors.empty()) return result;
  const auto count = static_cast<std::int32_t>(nodes.size());
  std::vector<std::int32_t> remaining(count);
  std::vector<std::int32_t> ready;
  for (std::int32_t i = 0; i < count; ++i) {
    remaining[i] = static_cast<std::int32_t>(predecessors[i].size());
    if (remaining[i] == 0) ready.push_back(i);
  }
  std::uint64_t state = seed;
  while (!ready.empty()) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    const std::size_t pick = z % ready.size();
    const std::int32_t node = ready[pick];
    ready[pick] = ready.back();
    ready.pop_back();
    result.push_back(node);
    for (const std::int32_t next : successors[node])
      if (--remaining[next] == 0) ready.push_back(next);
  }
  return result;
}

}  // namespace kemlin::jobs::graph
