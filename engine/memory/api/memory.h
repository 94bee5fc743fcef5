#pragma once

// Per-tag accounting of the ECS library's live allocations. The process entry installs
// the hooks once; the developer overlay and the benchmark report read snapshots.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::memory {

using Tag = std::uint32_t;
inline constexpr Tag kUnownedTag = 0;  // "unowned"
inline constexpr std::uint32_t kMaxTags = 4096;

// The tag of a name; tag 0 once 4096 names exist.
Tag InternTag(std::string_view name);

// The calling thread's current tag (0 initially); the plugin loader charges a plugin's
// start-up to it.
Tag CurrentTag();
void SetCurrentTag(Tag tag);

class ScopedTag {
 public:
  explicit ScopedTag(Tag tag) : previous_(CurrentTag()) { SetCurrentTag(tag); }
  ~ScopedTag() { SetCurrentTag(previous_); }
  ScopedTag(const ScopedTag&) = delete;
  ScopedTag& operator=(const ScopedTag&) = delete;

 private:
  Tag previous_;
};

struct SnapshotRow {
  std::string name;
  std::uint64_t bytes = 0;
};

// Tags that hold memory, largest first (equal sizes by name); empty while tracking is off.
std::vector<SnapshotRow> TakeMemorySnapshot();
bool TrackingEnabled();

// Wraps the ECS library's allocation functions so every block it holds is charged to
// "flecs". Later calls do nothing.
void InstallFlecsMemoryHooks();

// Calls of the ECS library's allocation functions since the process started.
struct EcsAllocationCounters {
  std::uint64_t allocations = 0;
  std::uint64_t zeroed_allocations = 0;
  std::uint64_t reallocations = 0;
};
EcsAllocationCounters GetEcsAllocationCounters();

// The three counters together: every allocation the ECS library asked for.
inline std::int64_t EcsAllocationCount() {
  const EcsAllocationCounters c = GetEcsAllocationCounters();
  return static_cast<std::int64_t>(c.allocations + c.zeroed_allocations + c.reallocations);
}

// The process-wide live-heap figure in bytes (negative: none), for readers such as the
// bench tool. Nothing installs one in this build; read it with acquire order.
using HeapBytesFunction = std::int64_t (*)();
std::atomic<HeapBytesFunction>& HeapBytesHook();

}  // namespace kemlin::memory
