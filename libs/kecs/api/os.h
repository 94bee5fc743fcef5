#pragma once

// The library's operating-system interface: every allocation the library makes, and
// every mutex, condition variable and task it uses, goes through these replaceable
// functions, so a program can route them to its own allocator and job pool.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kecs::os {

struct mutex_t;
struct cond_t;
struct task_t;

using task_fn = void* (*)(void* arg);

struct api_t {
  void* (*malloc_)(std::size_t size) = nullptr;
  void* (*calloc_)(std::size_t size) = nullptr;
  void* (*realloc_)(void* ptr, std::size_t size) = nullptr;
  void (*free_)(void* ptr) = nullptr;

  mutex_t* (*mutex_new_)() = nullptr;
  void (*mutex_free_)(mutex_t*) = nullptr;
  void (*mutex_lock_)(mutex_t*) = nullptr;
  void (*mutex_unlock_)(mutex_t*) = nullptr;

  cond_t* (*cond_new_)() = nullptr;
  void (*cond_free_)(cond_t*) = nullptr;
  void (*cond_signal_)(cond_t*) = nullptr;
  void (*cond_broadcast_)(cond_t*) = nullptr;
  void (*cond_wait_)(cond_t*, mutex_t*) = nullptr;

  // A task runs fn(arg) somewhere else; joining it returns what fn returned.
  task_t* (*task_new_)(task_fn fn, void* arg) = nullptr;
  void* (*task_join_)(task_t*) = nullptr;

  // The library's log: level (kLogError, kLogWarning, kLogInfo), source file and line.
  void (*log_)(std::int32_t level, const char* file, std::int32_t line, const char* message) = nullptr;
};

inline constexpr std::int32_t kLogError = -3;
inline constexpr std::int32_t kLogWarning = -2;
inline constexpr std::int32_t kLogInfo = 0;

// Writes one line through the log hook (default: "file:line: message" on standard error).
void log(std::int32_t level, const char* file, std::int32_t line, const char* message);

// The interface in use; set_api_defaults() fills it with the standard library's functions.
api_t& api();
void set_api_defaults();
// Replaces the whole interface; null entries keep the default function.
void set_api(const api_t& replacement);

// Counters of the library's allocations (all threads), as the hooks above were called.
struct counters_t {
  std::int64_t malloc_count;
  std::int64_t calloc_count;
  std::int64_t realloc_count;
  std::int64_t free_count;
};
counters_t counters();
// Sum of the three allocation counters.
std::int64_t allocation_count();

void* malloc(std::size_t size);
void* calloc(std::size_t size);
void* realloc(void* ptr, std::size_t size);
void free(void* ptr);

// A standard allocator over the hooks, for the library's containers.
template <class T>
struct allocator {
  using value_type = T;
  allocator() = default;
  template <class U>
  allocator(const allocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(kecs::os::malloc(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { kecs::os::free(p); }
  template <class U>
  bool operator==(const allocator<U>&) const noexcept {
    return true;
  }
};

// Mutex through the hooks (the jobs module makes them fiber-aware).
class mutex {
 public:
  mutex();
  ~mutex();
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  void lock();
  void unlock();
  mutex_t* native() { return handle_; }

 private:
  mutex_t* handle_;
  // The hooks it was made with: the interface may be replaced meanwhile.
  void (*free_)(mutex_t*);
  void (*lock_)(mutex_t*);
  void (*unlock_)(mutex_t*);
};

}  // namespace kecs::os
