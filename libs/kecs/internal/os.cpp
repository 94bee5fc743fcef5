#include "libs/kecs/api/os.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kecs::os {
namespace {

// Allocation call counters, one set per thread, summed when read. A shared atomic counter
// moved its cache line between cores on every allocation of every thread; a thread's own
// set is written with a plain load and store. Sets of ended threads fold into `retired`;
// calls made after a thread's set is gone (late thread-local destructors) count in `late`.
enum counter_index { kMalloc, kCalloc, kRealloc, kFree, kCounters };

struct thread_counts {
  std::atomic<std::int64_t> value[kCounters]{};
  thread_counts* next = nullptr;
  thread_counts* prev = nullptr;
};

struct count_registry {
  std::mutex mutex;  // the list and `retired`; never taken by a count
  thread_counts* threads = nullptr;
  std::int64_t retired[kCounters]{};
  std::atomic<std::int64_t> late[kCounters]{};
};

// Never destroyed: allocations are counted until the process ends.
count_registry& registry() {
  static auto* r = new count_registry();
  return *r;
}

thread_local thread_counts* t_counts = nullptr;
thread_local bool t_counts_gone = false;

struct counts_retirer {
  ~counts_retirer() {
    thread_counts* counts = t_counts;
    t_counts = nullptr;
    t_counts_gone = true;
    if (counts == nullptr) return;
    count_registry& r = registry();
    {
      std::lock_guard lock(r.mutex);
      for (int i = 0; i < kCounters; ++i) r.retired[i] += counts->value[i].load(std::memory_order_relaxed);
      if (counts->prev) counts->prev->next = counts->next;
      else r.threads = counts->next;
      if (counts->next) counts->next->prev = counts->prev;
    }
    delete counts;
  }
};

thread_counts* register_thread() {
  if (t_counts_gone) return nullptr;
  static thread_local counts_retirer retirer;
  (void)retirer;
  auto* counts = new thread_counts();
  count_registry& r = registry();
  std::lock_guard lock(r.mutex);
  counts->next = r.threads;
  if (r.threads) r.threads->prev = counts;
  r.threads = counts;
  t_counts = counts;
  return counts;
}

[[gnu::always_inline]] inline void count(counter_index which) {
  thread_counts* counts = t_counts;
  if (counts == nullptr) counts = register_thread();
  if (counts == nullptr) {
    registry().late[which].fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::atomic<std::int64_t>& value = counts->value[which];
  value.store(value.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

counters_t sum() {
  count_registry& r = registry();
  std::int64_t total[kCounters];
  std::lock_guard lock(r.mutex);
  for (int i = 0; i < kCounters; ++i) total[i] = r.retired[i] + r.late[i].load(std::memory_order_relaxed);
  for (thread_counts* counts = r.threads; counts; counts = counts->next)
    for (int i = 0; i < kCounters; ++i) total[i] += counts->value[i].load(std::memory_order_relaxed);
  return {total[kMalloc], total[kCalloc], total[kRealloc], total[kFree]};
}

void* default_malloc(std::size_t size) { return std::malloc(size); }
void* default_calloc(std::size_t size) { return std::calloc(1, size); }
void* default_realloc(void* p, std::size_t size) { return std::realloc(p, size); }
void default_free(void* p) { std::free(p); }

struct std_mutex {
  std::mutex m;
};
struct std_cond {
  std::condition_variable_any c;
};
mutex_t* default_mutex_new() { return reinterpret_cast<mutex_t*>(new std_mutex); }
void default_mutex_free(mutex_t* m) { delete reinterpret_cast<std_mutex*>(m); }
void default_mutex_lock(mutex_t* m) { reinterpret_cast<std_mutex*>(m)->m.lock(); }
void default_mutex_unlock(mutex_t* m) { reinterpret_cast<std_mutex*>(m)->m.unlock(); }
cond_t* default_cond_new() { return reinterpret_cast<cond_t*>(new std_cond); }
void default_cond_free(cond_t* c) { delete reinterpret_cast<std_cond*>(c); }
void default_cond_signal(cond_t* c) { reinterpret_cast<std_cond*>(c)->c.notify_one(); }
void default_cond_broadcast(cond_t* c) { reinterpret_cast<std_cond*>(c)->c.notify_all(); }
void default_cond_wait(cond_t* c, mutex_t* m) {
  reinterpret_cast<std_cond*>(c)->c.wait(reinterpret_cast<std_mutex*>(m)->m);
}

struct std_task {
  std::thread thread;
  void* result = nullptr;
};
task_t* default_task_new(task_fn fn, void* arg) {
  auto* t = new std_task;
  t->thread = std::thread([t, fn, arg] { t->result = fn(arg); });
  return reinterpret_cast<task_t*>(t);
}
void* default_task_join(task_t* task) {
  auto* t = reinterpret_cast<std_task*>(task);
  t->thread.join();
  void* result = t->result;
  delete t;
  return result;
}

void default_log(std::int32_t level, const char* file, std::int32_t line, const char* message) {
  const char* kind = level <= kLogError ? "error" : level == kLogWarning ? "warning" : "info";
  std::fprintf(stderr, "%s:%d: %s: %s\n", file ? file : "?", static_cast<int>(line), kind, message);
}

constexpr api_t make_defaults() {
  api_t a;
  a.malloc_ = default_malloc;
  a.calloc_ = default_calloc;
  a.realloc_ = default_realloc;
  a.free_ = default_free;
  a.mutex_new_ = default_mutex_new;
  a.mutex_free_ = default_mutex_free;
  a.mutex_lock_ = default_mutex_lock;
  a.mutex_unlock_ = default_mutex_unlock;
  a.cond_new_ = default_cond_new;
  a.cond_free_ = default_cond_free;
  a.cond_signal_ = default_cond_signal;
  a.cond_broadcast_ = default_cond_broadcast;
  a.cond_wait_ = default_cond_wait;
  a.task_new_ = default_task_new;
  a.task_join_ = default_task_join;
  a.log_ = default_log;
  return a;
}

// Constant-initialized, so it is ready before any static constructor and every call
// skips the guard a function-local static would check.
constinit api_t g_api = make_defaults();

api_t& the_api() { return g_api; }

}  // namespace

api_t& api() { return the_api(); }

void set_api_defaults() { the_api() = make_defaults(); }

void set_api(const api_t& r) {
  api_t d = make_defaults();
  api_t& a = the_api();
  a.malloc_ = r.malloc_ ? r.malloc_ : d.malloc_;
  a.calloc_ = r.calloc_ ? r.calloc_ : d.calloc_;
  a.realloc_ = r.realloc_ ? r.realloc_ : d.realloc_;
  a.free_ = r.free_ ? r.free_ : d.free_;
  a.mutex_new_ = r.mutex_new_ ? r.mutex_new_ : d.mutex_new_;
  a.mutex_free_ = r.mutex_free_ ? r.mutex_free_ : d.mutex_free_;
  a.mutex_lock_ = r.mutex_lock_ ? r.mutex_lock_ : d.mutex_lock_;
  a.mutex_unlock_ = r.mutex_unlock_ ? r.mutex_unlock_ : d.mutex_unlock_;
  a.cond_new_ = r.cond_new_ ? r.cond_new_ : d.cond_new_;
  a.cond_free_ = r.cond_free_ ? r.cond_free_ : d.cond_free_;
  a.cond_signal_ = r.cond_signal_ ? r.cond_signal_ : d.cond_signal_;
  a.cond_broadcast_ = r.cond_broadcast_ ? r.cond_broadcast_ : d.cond_broadcast_;
  a.cond_wait_ = r.cond_wait_ ? r.cond_wait_ : d.cond_wait_;
  a.task_new_ = r.task_new_ ? r.task_new_ : d.task_new_;
  a.task_join_ = r.task_join_ ? r.task_join_ : d.task_join_;
  a.log_ = r.log_ ? r.log_ : d.log_;
}

void log(std::int32_t level, const char* file, std::int32_t line, const char* message) {
  the_api().log_(level, file, line, message);
}

counters_t counters() {
  return sum();
}

std::int64_t allocation_count() {
  counters_t c = counters();
  return c.malloc_count + c.calloc_count + c.realloc_count;
}

void* malloc(std::size_t size) {
  count(kMalloc);
  void* p = the_api().malloc_(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* calloc(std::size_t size) {
  count(kCalloc);
  void* p = the_api().calloc_(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* realloc(void* ptr, std::size_t size) {
  count(kRealloc);
  void* p = the_api().realloc_(ptr, size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void free(void* ptr) {
  if (ptr == nullptr) return;
  count(kFree);
  the_api().free_(ptr);
}

mutex::mutex()
    : handle_(the_api().mutex_new_()),
      free_(the_api().mutex_free_),
      lock_(the_api().mutex_lock_),
      unlock_(the_api().mutex_unlock_) {}
mutex::~mutex() { free_(handle_); }
void mutex::lock() { lock_(handle_); }
void mutex::unlock() { unlock_(handle_); }

}  // namespace kecs::os
