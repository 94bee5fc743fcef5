#include "libs/kecs/api/os.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kecs::os {
namespace {

std::atomic<std::int64_t> g_malloc{0};
std::atomic<std::int64_t> g_calloc{0};
std::atomic<std::int64_t> g_realloc{0};
std::atomic<std::int64_t> g_free{0};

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

api_t make_defaults() {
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

api_t& the_api() {
  static api_t a = make_defaults();
  return a;
}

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
  return {g_malloc.load(std::memory_order_relaxed), g_calloc.load(std::memory_order_relaxed),
          g_realloc.load(std::memory_order_relaxed), g_free.load(std::memory_order_relaxed)};
}

std::int64_t allocation_count() {
  counters_t c = counters();
  return c.malloc_count + c.calloc_count + c.realloc_count;
}

void* malloc(std::size_t size) {
  g_malloc.fetch_add(1, std::memory_order_relaxed);
  void* p = the_api().malloc_(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* calloc(std::size_t size) {
  g_calloc.fetch_add(1, std::memory_order_relaxed);
  void* p = the_api().calloc_(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* realloc(void* ptr, std::size_t size) {
  g_realloc.fetch_add(1, std::memory_order_relaxed);
  void* p = the_api().realloc_(ptr, size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void free(void* ptr) {
  if (ptr == nullptr) return;
  g_free.fetch_add(1, std::memory_order_relaxed);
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
