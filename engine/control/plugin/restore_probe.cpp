// Restores a snapshot file into a fresh world of this process, runs one tick and writes
// what the restore tests compare: "<pending> <hash restored> <hash after> <driver>
// <outcomes> <first outcome>". Usage: restore_probe <snapshot> <result>.

#include <cstdio>
#include <span>
#include <string>

#include "engine/control/plugin/possess_test_world.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/serialize/api/snapshot.h"
#include "engine/text/api/text_file.h"

int main(int argc, char** argv) {
  using namespace kemlin;
  if (argc != 3) {
    std::fprintf(stderr, "usage: restore_probe <snapshot> <result>\n");
    return 2;
  }
  const std::optional<std::string> bytes = text::ReadTextFile(argv[1]);
  if (!bytes) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 3;
  }
  serialize::Snapshot snapshot;
  std::string error;
  if (!serialize::ParseSnapshot(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), snapshot,
                                &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 4;
  }
  kecs::world world;
  control::MakePossessTestWorld(world);
  serialize::RestoreSnapshot(world, snapshot, serialize::kSelectAll);
  const std::size_t pending = world.get<commands::CommandLog>()->pending.size();
  const std::uint64_t restored = serialize::HashState(world, serialize::kSelectAll);
  world.progress();
  const kecs::entity body = ecs::FindByStableId(world, ecs::AssignedStableId(2));
  const int driver = body ? body.get<control::Seat>()->driver : -1;
  const control::LastPossess& last = *world.get<control::LastPossess>();
  const std::string result = std::to_string(pending) + " " + std::to_string(restored) + " " +
                             std::to_string(serialize::HashState(world, serialize::kSelectAll)) + " " +
                             std::to_string(driver) + " " + std::to_string(last.count) + " " +
                             std::to_string(last.count > 0 ? last.outcomes[0] : 255) + "\n";
  const std::string written = text::WriteTextFileReplacing(argv[2], result);
  if (!written.empty()) {
    std::fprintf(stderr, "%s\n", written.c_str());
    return 5;
  }
  return 0;
}
