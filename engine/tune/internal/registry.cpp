#include "engine/tune/internal/registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <new>
#include <utility>

#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "engine/tune/api/describe.h"
#include "engine/tune/api/launch_settings.h"
#include "engine/tune/api/tunable.h"
#include "engine/tune/internal/paths.h"
#include "libs/kecs/api/meta.h"

namespace kemlin::tune {
namespace {

// A value of a component made, copied and destroyed through the component's own type
// hooks: a copy of the singleton's value when the component is set on its own entity,
// else a default-constructed value.
class Scratch {
 public:
  Scratch(const kecs::world& world, kecs::entity_t component) : component_(component) {
    info_ = kecs::get_type_info(world, component);
    if (info_ == nullptr) return;
    size_ = kecs::type_info_size(info_);
    align_ = std::max<std::size_t>(kecs::type_info_alignment(info_), 1);
    if (size_ == 0) return;
    hooks_ = kecs::get_hooks(world, component);
    ptr_ = ::operator new(size_, std::align_val_t(align_));
    const void* current = world.singleton_get(component);
    if (current != nullptr) {
      if (hooks_ != nullptr && hooks_->copy_ctor != nullptr) hooks_->copy_ctor(ptr_, current, 1, info_);
      else std::memcpy(ptr_, current, size_);
    } else if (hooks_ != nullptr && hooks_->ctor != nullptr) {
      hooks_->ctor(ptr_, 1, info_);
    } else {
      std::memset(ptr_, 0, size_);
    }
  }
  ~Scratch() {
    if (ptr_ == nullptr) return;
    if (hooks_ != nullptr && hooks_->dtor != nullptr) hooks_->dtor(ptr_, 1, info_);
    ::operator delete(ptr_, std::align_val_t(align_));
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  kecs::entity_t component() const { return component_; }
  void* get() const { return ptr_; }
  std::size_t size() const { return size_; }

 private:
  kecs::entity_t component_ = 0;
  const kecs::type_info_t* info_ = nullptr;
  const kecs::type_hooks_t* hooks_ = nullptr;
  void* ptr_ = nullptr;
  std::size_t size_ = 0;
  std::size_t align_ = 1;
};

kecs::entity_t KnownTunableTag(const kecs::world& world) {
  return kecs::type_id_lookup(world.impl(), kecs::type_index<Tunable>());
}

bool IsLocal(const kecs::world& world, kecs::entity_t component) {
  return ecs::TraitsOf(world, component).local;
}

// A change of `path` with its member and state key resolved and no value yet; fails with
// the message Set and Reset return for a launch switch or a path that does not resolve.
kecs::result<PendingChange> ChangeOf(const kecs::world& world, std::string_view path) {
  using Result = kecs::result<PendingChange>;
  if (const settings::Setting* setting = settings::Find(path)) return Result::failure(LaunchSwitchMessage(*setting));
  kecs::result<TunableTarget> target = ParseTunablePath(world, path);
  if (!target) return Result::failure(target.error());
  TunableTarget& found = target.value();
  std::string key = MemberPath(world, found.component, found.member_name);
  return PendingChange{found.component, found.member, std::move(found.member_name), std::string(path),
                       std::move(key), std::string(), ValueSource::Default};
}

}  // namespace

const char* SourceName(std::uint8_t source) {
  switch (source) {
    case 0: return "default";
    case 1: return "live";
    case 2: return "command line";
    case 3: return "panel";
    default: return "?";
  }
}

std::string RegistryImpl::Set(std::string_view path, std::string_view value, ValueSource source) {
  kecs::result<PendingChange> resolved = ChangeOf(world_, path);
  if (!resolved) return resolved.error();
  PendingChange& change = resolved.value();
  if (auto state = states_.find(change.key); state != states_.end() && state->second.source > source) {
    return std::string(path) + " was set by " + SourceName(state->second.source) + "; reset it first";
  }
  Scratch scratch(world_, change.component);
  if (scratch.get() == nullptr) return std::string(path) + ": no member " + change.member_name;
  const std::optional<Range> range = TunableRange(world_, change.member);
  const WriteResult written = WriteMemberValue(world_, change.component, scratch.get(), change.member_name, value,
                                               range ? range->min : 0, range ? range->max : 0);
  if (!written.error.empty()) return std::string(path) + ": " + written.error;
  change.value = written.normalised;
  change.source = source;
  pending_.push_back(std::move(change));
  return {};
}

std::string RegistryImpl::Reset(std::string_view path) {
  kecs::result<PendingChange> resolved = ChangeOf(world_, path);
  if (!resolved) return resolved.error();
  PendingChange& change = resolved.value();
  if (auto state = states_.find(change.key); state != states_.end()) {
    change.value = state->second.initial;
    pending_.push_back(std::move(change));
  }
  return {};
}

void RegistryImpl::Flush() {
  if (pending_.empty()) return;
  applied_.clear();
  // Changes queued by observers of the writes below wait for the next flush.
  std::vector<PendingChange> changes = std::move(pending_);
  pending_.clear();

  std::vector<std::unique_ptr<Scratch>> copies;
  for (const PendingChange& change : changes) {
    Scratch* copy = nullptr;
    for (const std::unique_ptr<Scratch>& candidate : copies) {
      if (candidate->component() == change.component) copy = candidate.get();
    }
    if (copy == nullptr) {
      copies.push_back(std::make_unique<Scratch>(world_, change.component));
      copy = copies.back().get();
    }
    TunableState& state = states_[change.key];
    if (state.initial.empty()) {
      state.initial = FormatMember(world_, change.component, world_.singleton_get(change.component),
                                   change.member_name);
    }
    WriteResult written{"no member " + change.member_name, {}};
    if (copy->get() != nullptr) {
      written = WriteMemberValue(world_, change.component, copy->get(), change.member_name, change.value, 0, 0);
    }
    if (!written.error.empty()) {
      KEMLIN_LOG_WARNING("tune: {}: {}", change.path, written.error);
      continue;
    }
    state.source = change.source;
    applied_.push_back({change.path, written.normalised, !IsLocal(world_, change.component)});
    if (change.source == ValueSource::Panel) {
      KEMLIN_LOG_DEBUG("tune: {} = {} (panel)", change.path, written.normalised);
    } else {
      KEMLIN_LOG_INFO("tune: {} = {} ({})", change.path, written.normalised, SourceName(change.source));
    }
  }
  // One set per component, so its hooks and observers see one change.
  for (const std::unique_ptr<Scratch>& copy : copies) {
    if (copy->get() == nullptr) continue;
    kecs::result<void> set = world_.entity(copy->component()).set_ptr(copy->component(), copy->size(), copy->get());
    if (!set) KEMLIN_LOG_WARNING("tune: {}: {}", ComponentSymbol(world_, copy->component()), set.error());
  }
}

std::vector<AppliedChange> RegistryImpl::TakeApplied() {
  std::vector<AppliedChange> out = std::move(applied_);
  applied_.clear();
  return out;
}

std::vector<TunableInfo> RegistryImpl::ListTunables() {
  std::vector<TunableInfo> rows;
  std::vector<kecs::entity_t> components;
  if (const kecs::entity_t tag = KnownTunableTag(world_); tag != 0) {
    kecs::query query = world_.query_builder().with(tag).build();
    kecs::iter it = query.iterate();
    while (it.next()) {
      const kecs::entity_t* entities = it.entities();
      for (std::int32_t i = 0; i < it.count(); ++i) components.push_back(entities[i]);
    }
    query.destruct();
  }
  for (const kecs::entity_t component : components) {
    const std::vector<kecs::meta::member_info> members = kecs::meta::members_of(world_, component);
    if (members.empty()) continue;
    const bool sim = !IsLocal(world_, component);
    const void* value = world_.singleton_get(component);
    for (const kecs::meta::member_info& member : members) {
      if (member.count > 1) continue;
      if (kecs::meta::kind_of(world_, member.type) != kecs::meta::type_kind::Primitive ||
          kecs::meta::primitive_kind(world_, member.type) == kecs::meta::String) {
        continue;
      }
      TunableInfo row;
      row.path = MemberPath(world_, component, member.name);
      row.type = world_.entity(member.type).name();
      if (value != nullptr) {
        row.value = FormatMemberValue(world_, member.type, static_cast<const std::uint8_t*>(value) + member.offset);
      }
      row.default_value = row.value;
      kecs::entity_t member_entity = world_.is_alive(member.entity) ? member.entity : 0;
      if (member_entity == 0) member_entity = world_.entity(component).lookup(member.name).id();
      if (const std::optional<Range> range = TunableRange(world_, member_entity)) {
        row.min = range->min;
        row.max = range->max;
        row.step = range->step;
      }
      if (member_entity != 0) {
        if (const Brief* brief = world_.entity(member_entity).get<Brief>()) row.doc = brief->text;
      }
      row.sim = sim;
      if (auto state = states_.find(row.path); state != states_.end()) {
        row.default_value = state->second.initial;
        row.source = static_cast<std::uint8_t>(state->second.source);
      }
      rows.push_back(std::move(row));
    }
  }
  for (const settings::Setting* setting : settings::All()) {
    TunableInfo row;
    const bool flag = setting->kind == settings::Kind::Flag;
    const auto text = [flag](std::int64_t v) { return flag ? std::string(v != 0 ? "true" : "false") : std::to_string(v); };
    row.path = setting->key;
    row.type = flag ? "bool" : "i64";
    row.value = text(setting->value);
    row.default_value = text(setting->default_value);
    row.doc = setting->description;
    row.min = setting->range.min;
    row.max = setting->range.max;
    row.step = setting->range.step;
    row.source = static_cast<std::uint8_t>(setting->source);
    row.launch = true;
    row.env = setting->env;
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(), [](const TunableInfo& a, const TunableInfo& b) { return a.path < b.path; });
  return rows;
}

}  // namespace kemlin::tune
