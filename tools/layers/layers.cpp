#include "tools/layers/layers.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string_view>

namespace kemlin::layers {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kLayers = {"libs", "engine", "game", "tools"};
constexpr std::array<std::string_view, 4> kModuleFolders = {"api", "internal", "plugin", "tests"};
constexpr std::array<std::string_view, 5> kSourceEndings = {".h", ".hpp", ".cpp", ".cc", ".inc"};

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

int LayerRank(std::string_view top) {
  for (std::size_t i = 0; i < kLayers.size(); ++i)
    if (kLayers[i] == top) return static_cast<int>(i);
  return -1;
}

bool IsModuleFolder(std::string_view name) {
  return std::find(kModuleFolders.begin(), kModuleFolders.end(), name) != kModuleFolders.end();
}

// Whether one of the folders of a path (its last part, the file, aside) is named `name`.
bool InFolderNamed(const std::vector<std::string>& parts, std::string_view name) {
  if (parts.empty()) return false;
  const auto folders_end = parts.end() - 1;
  return std::find(parts.begin(), folders_end, name) != folders_end;
}

// The quoted or bracketed path of an #include line, or empty.
std::string IncludedPath(std::string_view line) {
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos || line[i] != '#') return {};
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string_view::npos || line.substr(i, 7) != "include") return {};
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string_view::npos || (line[i] != '"' && line[i] != '<')) return {};
  const char close = line[i] == '"' ? '"' : '>';
  const std::size_t end = line.find(close, i + 1);
  if (end == std::string_view::npos) return {};
  return std::string(line.substr(i + 1, end - i - 1));
}

bool IsSource(const fs::path& path) {
  const std::string name = path.filename().string();
  for (std::string_view ending : kSourceEndings)
    if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) return true;
  return false;
}

void ScanFile(const std::string& root, const std::string& relative, std::vector<Violation>& out) {
  std::ifstream file(fs::path(root) / relative);
  const std::vector<std::string> parts = Split(relative);
  const int rank = LayerRank(parts.front());
  const std::string area = AreaOf(root, relative);
  std::string line;
  std::size_t number = 0;
  while (std::getline(file, line)) {
    ++number;
    const std::string included = IncludedPath(line);
    if (included.empty()) continue;
    const std::vector<std::string> target = Split(included);
    if (target.size() < 2) continue;
    const int target_rank = LayerRank(target.front());
    if (target_rank < 0) continue;  // a system or library header
    if (rank >= 0 && target_rank > rank) {
      out.push_back({relative, number, included,
                     parts.front() + "/ must not include " + target.front() + "/"});
      continue;
    }
    if (!InFolderNamed(target, "internal")) continue;
    const std::string owner = AreaOf(root, included);
    if (owner != area) {
      out.push_back({relative, number, included, "the internals of " + owner + " are not " + area + "'s"});
    }
  }
}

}  // namespace

std::string Violation::Text() const {
  return file + ":" + std::to_string(line) + ": includes " + included + " (" + rule + ")";
}

std::string AreaOf(const std::string& root, const std::string& path) {
  const std::vector<std::string> parts = Split(path);
  if (parts.size() < 2) return {};
  if (parts[0] == "bench") {
    if (parts.size() < 3) return "bench";
    for (std::string_view layer : kLayers) {
      const std::string measured = std::string(layer) + "/" + parts[1];
      if (fs::is_directory(fs::path(root) / measured)) return AreaOf(root, measured + "/" + parts[2]);
    }
    return "bench/" + parts[1];
  }
  if (LayerRank(parts[0]) < 0 || parts.size() < 3) return {};
  std::string area = parts[0] + "/" + parts[1];
  // A folder that builds on its own below an area is an area of its own.
  if (parts.size() >= 4 && !IsModuleFolder(parts[2]) &&
      fs::exists(fs::path(root) / area / parts[2] / "CMakeLists.txt")) {
    area += "/" + parts[2];
  }
  return area;
}

namespace {

std::vector<std::string> SourceFiles(const std::string& root) {
  std::vector<std::string> files;
  for (std::string_view top : {"bench", "engine", "game", "libs", "tools"}) {
    const fs::path dir = fs::path(root) / top;
    if (!fs::is_directory(dir)) continue;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == "testdata") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && IsSource(it->path()))
        files.push_back(fs::relative(it->path(), root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool IsTestFile(const std::vector<std::string>& parts) {
  const std::string& name = parts.back();
  constexpr std::string_view kTestEnding = "_test.cpp";
  // Fuzz targets (fuzz/ folders) are test programs too.
  return parts.front() == "bench" || InFolderNamed(parts, "tests") || InFolderNamed(parts, "fuzz") ||
         (name.size() > kTestEnding.size() &&
          name.compare(name.size() - kTestEnding.size(), kTestEnding.size(), kTestEnding) == 0);
}

}  // namespace

std::vector<Violation> ScanTree(const std::string& root) {
  std::vector<Violation> out;
  for (const std::string& file : SourceFiles(root)) ScanFile(root, file, out);
  return out;
}

std::vector<Cycle> FindCycles(const std::string& root) {
  // Area -> (area it includes -> the first include that does it).
  std::map<std::string, std::map<std::string, Dependency>> graph;
  for (const std::string& file : SourceFiles(root)) {
    const std::vector<std::string> parts = Split(file);
    if (IsTestFile(parts)) continue;
    const std::string from = AreaOf(root, file);
    if (from.empty()) continue;
    graph[from];
    std::ifstream in(fs::path(root) / file);
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
      ++number;
      const std::string included = IncludedPath(line);
      if (included.empty() || LayerRank(Split(included).front()) < 0) continue;
      const std::string to = AreaOf(root, included);
      if (to.empty() || to == from) continue;
      graph[from].try_emplace(to, Dependency{from, to, file, number});
    }
  }
  // Tarjan's strongly connected components, over areas in name order.
  std::map<std::string, int> index;
  std::map<std::string, int> low;
  std::vector<std::string> stack;
  std::set<std::string> on_stack;
  std::vector<Cycle> cycles;
  int next = 0;
  std::function<void(const std::string&)> visit = [&](const std::string& area) {
    index[area] = low[area] = next++;
    stack.push_back(area);
    on_stack.insert(area);
    for (const auto& [to, dependency] : graph[area]) {
      if (!index.count(to)) {
        visit(to);
        low[area] = std::min(low[area], low[to]);
      } else if (on_stack.count(to)) {
        low[area] = std::min(low[area], index[to]);
      }
    }
    if (low[area] != index[area]) return;
    Cycle cycle;
    std::string member;
    do {
      member = stack.back();
      stack.pop_back();
      on_stack.erase(member);
      cycle.areas.push_back(member);
    } while (member != area);
    if (cycle.areas.size() < 2) return;
    std::sort(cycle.areas.begin(), cycle.areas.end());
    const std::set<std::string> members(cycle.areas.begin(), cycle.areas.end());
    for (const std::string& from : cycle.areas) {
      for (const auto& [to, dependency] : graph[from]) {
        if (members.count(to)) {
          cycle.dependencies.push_back(from + " -> " + to + " (" + dependency.file + ":" +
                                       std::to_string(dependency.line) + ")");
        }
      }
    }
    cycles.push_back(std::move(cycle));
  };
  std::vector<std::string> areas;
  for (const auto& [area, edges] : graph) areas.push_back(area);
  for (const std::string& area : areas)
    if (!index.count(area)) visit(area);
  std::sort(cycles.begin(), cycles.end(),
            [](const Cycle& a, const Cycle& b) { return a.areas.front() < b.areas.front(); });
  return cycles;
}

}  // namespace kemlin::layers
