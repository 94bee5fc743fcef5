#include "engine/datareload/internal/kecs_data_world.h"

#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "libs/kecs/api/meta.h"

namespace kemlin::datareload {
namespace {

kecs::entity_t MemberType(flatbuffers::BaseType type) {
  switch (type) {
    case flatbuffers::BASE_TYPE_BOOL: return kecs::meta::Bool;
    case flatbuffers::BASE_TYPE_CHAR: return kecs::meta::I8;
    case flatbuffers::BASE_TYPE_UCHAR: return kecs::meta::U8;
    case flatbuffers::BASE_TYPE_SHORT: return kecs::meta::I16;
    case flatbuffers::BASE_TYPE_USHORT: return kecs::meta::U16;
    case flatbuffers::BASE_TYPE_INT: return kecs::meta::I32;
    case flatbuffers::BASE_TYPE_UINT: return kecs::meta::U32;
    case flatbuffers::BASE_TYPE_LONG: return kecs::meta::I64;
    case flatbuffers::BASE_TYPE_ULONG: return kecs::meta::U64;
    case flatbuffers::BASE_TYPE_FLOAT: return kecs::meta::F32;
    case flatbuffers::BASE_TYPE_DOUBLE: return kecs::meta::F64;
    default: return 0;
  }
}

}  // namespace

std::optional<DataComponentWorld::Made> KecsDataWorld::MakeStruct(
    const std::string& name, const std::vector<std::pair<std::string, flatbuffers::BaseType>>& members) {
  std::vector<kecs::meta::member_desc> descriptions;
  for (const auto& [member, type] : members) descriptions.push_back({member, MemberType(type), 1, -1});
  // A new root entity per call, named by the whole text (labels may hold points and
  // spaces), wherever the caller's scope is: tunables are found by that name alone.
  const kecs::entity_t scope = world_.set_scope(0);
  kecs::entity entity = world_.entity();
  world_.set_scope(scope);
  entity.set_name(name);
  const kecs::result<kecs::entity_t> described = kecs::meta::struct_init(world_, entity.id(), descriptions);
  if (!described) {
    KEMLIN_LOG_WARNING("data tunables: {}: {}", name, described.error());
    entity.destruct();
    return std::nullopt;
  }
  ecs::AddTrait<ecs::trait::Local>(entity);
  ecs::AddTrait<tune::Tunable>(entity);
  Made made;
  made.component = entity.id();
  const auto* record = static_cast<const kecs::component_t*>(entity.get(kecs::Component));
  made.size = record != nullptr ? record->size : 0;
  // Offsets as the library laid them out, never computed here.
  for (const kecs::meta::member_info& member : kecs::meta::members_of(world_, entity.id()))
    made.offsets.push_back(member.offset);
  return made;
}

void KecsDataWorld::SetFileEntry(std::uint64_t component, const tune::DataFileEntry& entry) {
  tune::DataFiles* files = world_.get_mut<tune::DataFiles>();
  if (files == nullptr) {
    world_.set(tune::DataFiles{});
    files = world_.get_mut<tune::DataFiles>();
  }
  files->entries[component] = entry;
}

void KecsDataWorld::SetMemberRange(std::uint64_t component, std::size_t member, const tune::Range& range) {
  const std::vector<kecs::meta::member_info> members = kecs::meta::members_of(world_, component);
  if (member >= members.size() || !world_.is_alive(members[member].entity)) return;
  world_.entity(members[member].entity).set(range);
}

void KecsDataWorld::SetMemberBrief(std::uint64_t, std::size_t, const std::string&) {
  // kecs has no documentation component yet; the briefs are kept by nothing until it does.
}

void KecsDataWorld::ObserveSet(std::uint64_t component, bool* changed) {
  world_.observer_builder()
      .with(component)
      .src(component)
      .event(kecs::OnSet)
      .run([changed](kecs::iter& it) {
        while (it.next()) *changed = true;
      });
}

const void* KecsDataWorld::Value(std::uint64_t component) const {
  return world_.entity(component).get(component);
}

void KecsDataWorld::SetValue(std::uint64_t component, const void* bytes) {
  const auto* record = static_cast<const kecs::component_t*>(world_.entity(component).get(kecs::Component));
  if (record == nullptr) return;
  const kecs::result<void> set =
      world_.entity(component).set_ptr(component, static_cast<std::size_t>(record->size), bytes);
  if (!set) KEMLIN_LOG_WARNING("data tunables: {}", set.error());
}

void KecsDataWorld::RegisterTypes() { tune::RegisterTypes(world_); }

}  // namespace kemlin::datareload
