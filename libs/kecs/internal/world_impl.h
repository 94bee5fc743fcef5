#pragma once

// Internal structures of the library; only its own sources include this.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"
#include "libs/kecs/api/os.h"

namespace kecs {

template <class T>
using vec = std::vector<T, os::allocator<T>>;
using str = std::basic_string<char, std::char_traits<char>, os::allocator<char>>;
template <class K, class V>
using umap = std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, os::allocator<std::pair<const K, V>>>;
template <class K, class V>
using omap = std::map<K, V, std::less<K>, os::allocator<std::pair<const K, V>>>;

struct str_hash {
  std::size_t operator()(const str& s) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(s.data(), s.size()));
  }
};

struct member_desc_rt {
  entity_t type;
  std::int32_t count;
  std::int32_t offset;
  const type_info_t* ti;
};

struct type_info_t {
  std::size_t size = 0;
  std::size_t alignment = 0;
  type_hooks_t hooks;
  entity_t component = 0;
  // Run-time described structs: member-wise lifecycle.
  std::vector<member_desc_rt> members;
};

struct column_t {
  id_t id = 0;
  type_info_t* ti = nullptr;
  std::uint8_t* data = nullptr;   // aligned for the type, inside block
  void* block = nullptr;          // what the allocation hook gave
  std::uint32_t dirty = 1;
};

struct table_impl {
  std::uint32_t index = 0;  // creation order
  vec<id_t> type;
  std::vector<id_t> type_std;  // the same ids, for the public view
  vec<std::int16_t> column_of;  // per type position: column index or -1
  vec<column_t> columns;
  vec<entity_t> entities;
  std::int32_t count = 0;
  std::int32_t capacity = 0;
  std::uint32_t structural_dirty = 1;
  bool has_disabled = false;
  bool has_prefab = false;
  bool has_builtins = false;
  umap<id_t, table_impl*> add_edges;
  umap<id_t, table_impl*> remove_edges;

  std::int32_t type_index_of(id_t id) const;  // -1 when absent
  std::int32_t column_index(id_t id) const;   // -1 when absent or no data
};

// 16 bytes: deferred commands and merges look records up all over the entity index, and
// four to a cache line miss less often than two and a half.
struct record_t {
  table_impl* table = nullptr;
  std::int32_t row = 0;
  std::uint16_t generation = 0;  // entity ids carry 16 bits of it
  bool alive = false;
};
static_assert(sizeof(record_t) == 16);

enum class cmd_kind : std::uint8_t { Create, Add, Remove, Set, AddValue, Modified, Delete, Clear, SetName };

// 40 bytes, the small fields side by side: a system can record tens of thousands a tick.
struct command_t {
  entity_t e;
  id_t id;
  void* value;
  const type_info_t* ti;
  std::int32_t name_index;
  cmd_kind kind;
};
static_assert(sizeof(command_t) == 40);

// Value storage of deferred commands; blocks are kept between merges so a steady stream
// of commands allocates nothing.
struct arena_t {
  struct block {
    std::uint8_t* data;
    std::size_t size;
  };
  vec<block> blocks;
  std::size_t current = 0;
  std::size_t used = 0;
  void* alloc(std::size_t size, std::size_t alignment);
  void reset() {
    current = 0;
    used = 0;
  }
  ~arena_t();
};

// Commands from `begin` up to the next mark carry `key`; a merge of stages with marks
// applies the commands of all stages by key, then by slot, which puts the commands of a
// system split over several stages back in the order of a serial run.
struct order_mark_t {
  std::uint64_t key;
  std::size_t begin;
};

// A table a split walk left; its writes are marked once all workers are done.
struct visit_t {
  query_impl* query;
  table_impl* table;
  bool skipped;
};

// A run of one stage's commands under one mark key.
struct merge_segment_t {
  std::uint64_t key;
  std::size_t slot;
  std::size_t begin;
  std::size_t end;
};

// An entity move whose column work a merge has put off: the rows are already moved in
// the entity lists and records; each column replays its part later (ops.cpp).
struct pending_move_t {
  table_impl* src;
  table_impl* dst;
  std::int32_t src_row;
  std::int32_t dst_row;
  std::int32_t src_last;  // the source's last row before the move
};

// A column replay that runs beside a merge still moving rows (entity_ops.cpp): each share
// replays its columns over the moves handed to it so far, until the merge closes it.
struct replay_stream_t {
  struct share_t {
    world_impl* w;
    replay_stream_t* stream;
    std::size_t first;
    bool skipped;  // ran on the merging thread: left for the close
  };
  // Polled by the shares: kept off the cache lines of everything else the merge writes.
  char gap_before[64] = {};
  std::atomic<std::size_t> handed{0};
  char gap_after[64] = {};
  std::atomic<bool> closed{false};
  const pending_move_t* moves = nullptr;  // stays put while the replay runs
  std::thread::id merger;
  std::vector<id_t> ids;
  std::vector<share_t> shares;
  std::vector<os::task_t*> tasks;
  bool running = false;
};

// One observer to call for an event, and the id it fires with.
struct fire_t {
  entity_t observer;
  id_t id;
};

// The observers one (event, id) may trigger, in creation order, as of an observer version.
// `check_source` marks an observer whose only terms matching the id name a fixed source
// entity: whether it fires depends on the entity, so that is checked at each event.
struct observer_impl;
struct observer_candidate_t {
  observer_impl* observer;
  bool check_source;
};
struct event_id_key_t {
  entity_t event;
  id_t id;
  bool operator==(const event_id_key_t&) const = default;
};
struct event_id_hash_t {
  std::size_t operator()(const event_id_key_t& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.event * 0x9e3779b97f4a7c15ull ^ k.id);
  }
};

struct stage_impl {
  world_impl* world = nullptr;
  std::int32_t id = 0;
  bool async = false;
  bool merging = false;
  std::int32_t defer = 0;
  std::int32_t suspend = 0;
  entity_t scope = 0;
  vec<command_t> commands;
  vec<str> names;  // values of SetName commands
  arena_t arena;
  vec<order_mark_t> marks;
  vec<visit_t> visits;
};

struct matched_table_t {
  table_impl* table;
  std::uint64_t group = 0;
  vec<std::uint32_t> seen;  // change counters at the last walk; empty before the first
};

struct query_impl {
  query_desc desc;
  entity_t entity = 0;
  std::int32_t field_count = 0;
  vec<std::int16_t> field_of_term;
  // Cached queries: matched tables ordered by (group, table creation).
  vec<matched_table_t> matched;
  bool has_this = false;
  std::int32_t wild_term = -1;  // first wildcard term on $this: one result per match
  // Terms read from a fixed entity (singletons included) and, cached, where they stood at
  // the end of the last walk; empty before the first.
  vec<std::int16_t> fixed_terms;
  vec<std::uint64_t> fixed_seen;
};

struct observer_impl {
  entity_t entity = 0;
  query_impl* query = nullptr;
  std::vector<entity_t> events;
  std::function<void(iter&)> callback;
  void* ctx = nullptr;
  void (*ctx_free)(void*) = nullptr;
  // Whether the observer or a scope above it carries Disabled, as of disabled_seen.
  std::uint64_t disabled_seen = ~0ull;
  bool disabled = false;
  bool has_not = false;  // a Not term: fires when the entity comes to match by a removal
  bool tables_only = false;  // hears only OnTableCreate: not among the observed ids
};

struct system_impl {
  system_info_t info;
  // Runs in progress; a system deleted meanwhile (by itself) is freed by the last one.
  std::atomic<std::int32_t> running{0};
  bool doomed = false;
  entity_t phase = 0;
  query_impl* query = nullptr;
  std::function<void(iter&)> callback;
  void* ctx = nullptr;
  void (*ctx_free)(void*) = nullptr;
};

struct pipeline_impl {
  entity_t entity = 0;
  query_impl* query = nullptr;
  // The runs between merges are rebuilt only when the ordered system list changes.
  std::vector<std::pair<std::uint64_t, entity_t>> order;
  std::vector<std::pair<std::uint64_t, entity_t>> scratch;
  std::vector<std::vector<entity_t>> ops;
  std::uint64_t system_version = ~0ull;
};

struct module_instance_t {
  void* instance;
  void (*destroy)(void*);
};

struct name_info_t {
  str name;
  str symbol;
};

// entity_with's last plan (bulk.cpp): the table a list of ids leads to, the tables an
// entity passes on the way there one add at a time, and whether it may be placed there at
// once. Valid while the observers, the component entities' tables and types stay as seen.
struct entity_plan_t {
  vec<id_t> ids;
  vec<table_impl*> component_tables;  // each id's own entity's table when planned
  vec<const type_info_t*> infos;
  vec<table_impl*> passed;  // after each add; the last is the final table
  vec<std::int32_t> columns;  // each id's column in the final table
  // Whether an observer hears of each id's add, of its set: events nobody hears are not
  // sent (sending them would find no observer).
  vec<std::uint8_t> heard_add, heard_set;
  std::uint64_t observer_version = ~0ull;
  bool direct = false;
};

struct world_impl {
  world_impl();
  ~world_impl();

  std::atomic<std::int32_t> refs{0};  // owning handles
  // Entity index: pages of records so growth never moves a record other threads read.
  static constexpr std::uint32_t kPageBits = 16;
  static constexpr std::uint32_t kPageSize = 1u << kPageBits;
  static constexpr std::uint32_t kPageCount = 1u << 16;
  record_t** pages = nullptr;
  std::uint32_t next_index = 0;
  // Free indices as ranges [lo, hi), handed out from the last range, lowest index first:
  // a freed index is a range of one, the indices make_alive skips over one range.
  struct index_range_t {
    std::uint32_t lo;
    std::uint32_t hi;
  };
  vec<index_range_t> free_ranges;
  std::mutex id_mutex;  // id allocation while stages run in parallel

  vec<table_impl*> tables;
  omap<vec<id_t>, table_impl*> table_map;
  table_impl* root = nullptr;
  // Tables by id, also for (R, *) and (*, T) patterns; creation order.
  umap<id_t, vec<table_impl*>> tables_by_id;

  vec<type_info_t*> type_infos;       // by component index
  // Descriptions of deleted components: old tables' columns still point at them.
  vec<type_info_t*> retired_type_infos;
  vec<entity_t> type_ids;             // by C++ type index
  std::int32_t component_count = 0;

  umap<std::uint32_t, name_info_t> names;       // by entity index
  omap<std::pair<entity_t, str>, entity_t> name_index;  // (parent, name) -> entity
  std::unordered_map<str, entity_t, str_hash, std::equal_to<str>, os::allocator<std::pair<const str, entity_t>>> symbol_index;

  vec<query_impl*> queries;  // every live query
  vec<query_impl*> cached_queries;
  omap<entity_t, observer_impl*> observers;  // by entity
  vec<observer_impl*> observer_order;        // creation order: the firing order
  vec<observer_impl*> retired_observers;     // deleted during an event, freed after it
  vec<fire_t> fire_scratch;                  // snapshots of running events
  std::int32_t emit_depth = 0;
  umap<id_t, std::int32_t> observed_ids;     // term ids of observers (patterns included)
  // Candidates by (event, id) for single-id events, valid while observer_version equals
  // candidates_version: an event asks once instead of testing every observer's terms.
  std::unordered_map<event_id_key_t, vec<observer_candidate_t>, event_id_hash_t, std::equal_to<event_id_key_t>,
                     os::allocator<std::pair<const event_id_key_t, vec<observer_candidate_t>>>>
      observer_candidates;
  std::uint64_t candidates_version = ~0ull;
  std::int32_t not_observers = 0;            // observers with a Not term
  std::int32_t table_observers = 0;          // observers that hear OnTableCreate
  std::uint64_t observer_version = 0;        // bumped when an observer is made or deleted
  entity_plan_t entity_plan;                 // entity_with's last plan (bulk.cpp)
  std::uint64_t disabled_version = 0;        // bumped when Disabled is added or removed
  omap<entity_t, system_impl*> systems;
  omap<entity_t, pipeline_impl*> pipelines;
  omap<entity_t, query_impl*> query_entities;
  omap<entity_t, module_instance_t> modules;
  std::vector<entity_t> module_order;
  entity_t current_pipeline = 0;
  std::uint64_t system_version = 0;  // bumped when a system's flags or query change

  vec<stage_impl*> stages;  // stage 0 is the world's own
  // Scratch of ordered merges, kept so steady merges allocate nothing.
  vec<merge_segment_t> merge_segments;
  vec<std::size_t> merge_ends;
  vec<stage_impl*> async_stages;
  // Moves of the running merge waiting for their column work, and the threads to do it on.
  vec<pending_move_t> pending_moves;
  vec<table_impl*> pending_tables;  // the tables those moves touch
  std::int32_t merge_threads = 1;
  replay_stream_t stream;
  bool readonly = false;
  bool multi_threaded = false;
  bool in_merge = false;
  std::int32_t task_threads = 1;

  std::vector<std::pair<fini_action_t, void*>> fini_actions;
  void* binding_ctx = nullptr;
  void (*binding_ctx_free)(void*) = nullptr;
  bool quit = false;
  bool measure_system_time = false;
  bool measure_frame_time = false;
  world_info_t info;
  std::chrono::steady_clock::time_point last_frame{};
  bool has_last_frame = false;
  std::int64_t frame_alloc_start = 0;
  bool finishing = false;

  // Inline: every command and every merged command asks.
  record_t* record(entity_t e) {  // alive check included; null when not alive
    if (e == 0 || e >= kIdLimit) return nullptr;
    record_t* r = record_at(entity_index(e));
    if (r == nullptr || !r->alive || r->generation != entity_generation(e)) return nullptr;
    return r;
  }
  record_t* record_at(std::uint32_t index) {  // the slot, or null past the end
    record_t* page = pages[index >> kPageBits];
    return page ? &page[index & (kPageSize - 1)] : nullptr;
  }
  stage_impl* main() { return stages[0]; }
};

// world.cpp
entity_t new_entity_id(world_impl* w);
void make_record(world_impl* w, entity_t e, table_impl* table);
table_impl* find_or_create_table(world_impl* w, const vec<id_t>& type);
table_impl* table_with(world_impl* w, table_impl* from, id_t id);
table_impl* table_without(world_impl* w, table_impl* from, id_t id);
type_info_t* type_info_of(world_impl* w, id_t id);
entity_t alive_of(world_impl* w, entity_t index);
bool id_match(id_t id, id_t pattern);
bool is_wildcard(id_t id);
const name_info_t* name_of(world_impl* w, entity_t e);
void set_name_now(world_impl* w, entity_t e, std::string_view name);
entity_t lookup_child(world_impl* w, entity_t parent, std::string_view name);
std::string path_of(world_impl* w, entity_t e, std::string_view sep, std::string_view prefix);
entity_t create_path(world_impl* w, stage_impl* s, std::string_view path, std::string_view sep,
                     std::string_view prefix);
void register_builtins(world_impl* w);
// The entity of a new system or observer: found or made by path, else a new entity in the
// stage's scope.
entity_t definition_entity(world_impl* w, stage_impl* s, const std::string& name);
std::int32_t type_index_of(const vec<id_t>& type, id_t id);

// entity_ops.cpp: immediate operations (events fire here), deferred commands, merges, stages
void add_now(world_impl* w, entity_t e, id_t id);
void remove_now(world_impl* w, entity_t e, id_t id);
void* ensure_now(world_impl* w, entity_t e, id_t id, bool* added);
void set_now(world_impl* w, entity_t e, id_t id, const void* value, bool move);
void modified_now(world_impl* w, entity_t e, id_t id);
void delete_now(world_impl* w, entity_t e);
// Observers, then type hooks, of OnRemove for every id of a live entity, which keeps its
// values; the record afterwards, null when a callback deleted the entity.
record_t* fire_delete_events(world_impl* w, entity_t e);
void clear_now(world_impl* w, entity_t e);
void move_entity(world_impl* w, entity_t e, record_t* r, table_impl* dst, id_t added, id_t removed);
void* get_ptr(world_impl* w, entity_t e, id_t id);
// Copies (or moves) a value over a constructed one, through the type's hooks.
void assign(const type_info_t* ti, void* dst, const void* src, bool move);
bool deferring(stage_impl* s);
void merge_stage(world_impl* w, stage_impl* s);
void merge_all(world_impl* w);
stage_impl* new_stage(world_impl* w, std::int32_t id, bool async);
void free_stage(stage_impl* s);
// Drops a stage's commands unapplied, destroying the values they carry.
void discard_commands(stage_impl* s);
void table_grow(world_impl* w, table_impl* t, std::int32_t min_capacity);

// query.cpp
query_impl* query_new(world_impl* w, const query_desc& desc);
// The query of a system, observer or pipeline, named by its entity.
query_impl* definition_query(world_impl* w, const query_desc& desc, entity_t owner, bool cached);
void query_free(world_impl* w, query_impl* q);
void query_table_created(world_impl* w, table_impl* t);
bool table_matches(world_impl* w, query_impl* q, table_impl* t);
// Evaluates all terms on a table; fills the iterator's fields when `it` is given.
// static_only: only the terms on the table itself (cached matching). wild_k: which match of
// the query's first wildcard term on $this to take; each match of a table is its own result.
bool evaluate(world_impl* w, query_impl* q, table_impl* t, iter* it, std::int32_t offset, bool static_only = false,
              std::int32_t wild_k = 0);
void iter_init(iter& it, world_impl* w, stage_impl* s, query_impl* q);
void iter_table(iter& it, table_impl* t, std::int32_t offset, std::int32_t count);
// Marks the writes of split walks noted on the stages, and what their queries have seen.
void apply_visits(world_impl* w);

// observer.cpp: events
void emit(world_impl* w, entity_t event, entity_t e, id_t id, table_impl* table, std::int32_t row);
void emit_ids(world_impl* w, entity_t event, entity_t e, const id_t* ids, std::size_t id_count, table_impl* table,
              std::int32_t row);
// Observers with a Not term on `id`: OnAdd ones after the id left the entity, OnRemove
// ones before it arrives; each fires when the entity matches it then.
void emit_not(world_impl* w, entity_t event, entity_t e, id_t id);
// OnTableCreate for a table just made.
void emit_table_created(world_impl* w, table_impl* t);
void observer_free(world_impl* w, observer_impl* o);
// Unhooks an entity's observer (if any) and frees it, or after the running event.
void observer_remove(world_impl* w, entity_t e);

// system.cpp
void systems_fini(world_impl* w);
void system_delete(world_impl* w, entity_t e);
system_impl* system_of(world_impl* w, entity_t e);  // null when e is no system
// Runs part `index` of `count` of a system on a stage. order_key, when not 0, tags the
// commands the system records with its place in the run (see order_mark_t), for runs
// spread over several stages.
void run_system(world_impl* w, stage_impl* stage, system_impl* s, std::int32_t index, std::int32_t count, float dt,
                void* param, std::uint64_t order_key = 0);
void pipeline_delete(world_impl* w, entity_t e);

// meta.cpp
void register_meta(world_impl* w);

}  // namespace kecs
