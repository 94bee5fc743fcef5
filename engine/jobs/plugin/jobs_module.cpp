#include "engine/jobs/plugin/jobs_module.h"

#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/wait.h"
#include "engine/jobs/internal/pools.h"
#include "engine/jobs/plugin/current_pool.h"
#include "engine/log/api/log.h"
#include "engine/plugin/api/import.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/os.h"

#include <memory>
#include <mutex>

namespace kemlin::jobs {

// Owns both pools; they live exactly as long as the world holds this singleton.
struct PoolsHandle {
  std::shared_ptr<Pools> pools;
};

namespace {

// The frame pool of the world that imported FlecsTasks last; the ECS library's tasks run
// on it. Left to the end of the process: task threads may still start during exit.
CurrentPool& FramePool() {
  static CurrentPool* pool = new CurrentPool();
  return *pool;
}
std::once_flag g_hooks_once;
// The task hooks in place before ours: tasks created while no pool is current run there.
kecs::os::api_t g_previous_api;

kecs::os::mutex_t* MutexNew() { return reinterpret_cast<kecs::os::mutex_t*>(new std::mutex()); }
void MutexFree(kecs::os::mutex_t* mutex) { delete reinterpret_cast<std::mutex*>(mutex); }
void MutexLock(kecs::os::mutex_t* mutex) {
  CountLockAcquisition();
  reinterpret_cast<std::mutex*>(mutex)->lock();
}
void MutexUnlock(kecs::os::mutex_t* mutex) { reinterpret_cast<std::mutex*>(mutex)->unlock(); }

struct Condition {
  std::mutex mutex;
  std::uint64_t generation = 0;
  FiberWaitList list;  // parks job fibers; its condition variable blocks plain threads
};

kecs::os::cond_t* CondNew() { return reinterpret_cast<kecs::os::cond_t*>(new Condition()); }
void CondFree(kecs::os::cond_t* cond) { delete reinterpret_cast<Condition*>(cond); }
void CondSignal(kecs::os::cond_t* cond) {
  auto* c = reinterpret_cast<Condition*>(cond);
  std::lock_guard lock(c->mutex);
  ++c->generation;
  c->list.NotifyOne();
}
void CondBroadcast(kecs::os::cond_t* cond) {
  auto* c = reinterpret_cast<Condition*>(cond);
  std::lock_guard lock(c->mutex);
  ++c->generation;
  c->list.NotifyAll();
}
void CondWait(kecs::os::cond_t* cond, kecs::os::mutex_t* caller) {
  auto* c = reinterpret_cast<Condition*>(cond);
  std::unique_lock lock(c->mutex);
  const std::uint64_t seen = c->generation;
  MutexUnlock(caller);
  FiberAwareWait(c->list, lock, [c, seen] { return c->generation != seen; });
  lock.unlock();
  MutexLock(caller);
}

struct TaskRecord {
  detail::LandingSignal* signal = nullptr;
  kecs::os::task_fn function = nullptr;
  void* argument = nullptr;
  void* result = nullptr;
  kecs::os::task_t* fallback = nullptr;
};

void RunTaskRecord(TaskRecord* record) {
  detail::LandingSignal* signal = record->signal;
  signal->AddReference();
  record->result = record->function(record->argument);
  // The joiner may free the record as soon as the signal is set.
  signal->Set();
  signal->Release();
}

kecs::os::task_t* TaskNew(kecs::os::task_fn function, void* argument) {
  auto* record = new TaskRecord();
  record->function = function;
  record->argument = argument;
  // Submitted while the pool is kept alive: a world torn down at this moment waits for
  // the hand-over, and its pool runs the queued task before it stops.
  const bool handed = FramePool().WithPool([record](Scheduler& pool) {
    record->signal = detail::LandingSignal::Create();
    pool.Submit([record] { RunTaskRecord(record); });
  });
  if (!handed) {
    // The world that owned the pool is gone: run the task where the library would have.
    record->fallback = g_previous_api.task_new_(function, argument);
  }
  return reinterpret_cast<kecs::os::task_t*>(record);
}

void* TaskJoin(kecs::os::task_t* task) {
  auto* record = reinterpret_cast<TaskRecord*>(task);
  void* result = nullptr;
  if (record->fallback) {
    result = g_previous_api.task_join_(record->fallback);
  } else {
    record->signal->Wait();
    result = record->result;
    record->signal->Release();
  }
  delete record;
  return result;
}

void InstallHooks() {
  kecs::os::api_t api = kecs::os::api();
  g_previous_api = api;
  api.mutex_new_ = &MutexNew;
  api.mutex_free_ = &MutexFree;
  api.mutex_lock_ = &MutexLock;
  api.mutex_unlock_ = &MutexUnlock;
  api.cond_new_ = &CondNew;
  api.cond_free_ = &CondFree;
  api.cond_signal_ = &CondSignal;
  api.cond_broadcast_ = &CondBroadcast;
  api.cond_wait_ = &CondWait;
  api.task_new_ = &TaskNew;
  api.task_join_ = &TaskJoin;
  // Built from the current interface, so allocation hooks set by others stay in place.
  kecs::os::set_api(api);
}

void ClearCurrentPool(kecs::world_impl*, void* context) {
  FramePool().Clear(static_cast<Scheduler*>(context));
}

}  // namespace

JobsModule::JobsModule(kecs::world& world) {
  world.module<JobsModule>();
  world.component<PoolSettings>(kecs::root).add_trait(kecs::Singleton);
  world.component<Jobs>(kecs::root).add_trait(kecs::Singleton);
  world.component<Background>(kecs::root).add_trait(kecs::Singleton);
  world.component<FlecsTaskThreads>(kecs::root).add_trait(kecs::Singleton);
  world.component<Lockstep>(kecs::root).add_trait(kecs::Singleton);
  world.component<PoolsHandle>(kecs::root).add_trait(kecs::Singleton);

  const PoolSettings* settings = world.get<PoolSettings>();
  const std::int32_t threads = ResolveThreads(settings ? settings->threads : 0);
  const std::atomic<bool>* cancel = settings ? settings->cancel : nullptr;
  const bool lockstep = settings ? settings->lockstep : false;

  auto pools = std::make_shared<Pools>(threads);
  KEMLIN_LOG_INFO("jobs: {} frame + {} background workers", pools->frame_workers,
                  pools->background_workers);

  Scheduler* frame = pools->frame.get();
  Scheduler* background = pools->background.get();
  const std::atomic<bool>* background_cancel = cancel ? cancel : &pools->stopping;
  world.set(PoolsHandle{std::move(pools)});
  world.set(Jobs{frame});
  world.set(Background{background, background_cancel});
  world.set(FlecsTaskThreads{1});
  if (lockstep) {
    kecs::entity tag = world.singleton<Lockstep>();
    tag.add(tag.id());
  }
  world.import<FlecsTasks>();
}

FlecsTasks::FlecsTasks(kecs::world& world) {
  world.module<FlecsTasks>();
  const Jobs* jobs = world.get<Jobs>();
  if (jobs == nullptr || jobs->scheduler == nullptr) return;
  Scheduler* pool = jobs->scheduler;
  FramePool().Set(pool);
  world.atfini(&ClearCurrentPool, pool);
  std::call_once(g_hooks_once, &InstallHooks);

  const std::int32_t workers = WorkerCount(pool);
  const FlecsTaskThreads* setting = world.get<FlecsTaskThreads>();
  std::int32_t count = setting && setting->count > 0 ? setting->count : workers + 1;
  if (count < 2 || workers == 0) count = 1;
  world.set_task_threads(count);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::jobs::JobsModule",
                                               [](kecs::world& world) { world.import<JobsModule>(); });

}  // namespace
}  // namespace kemlin::jobs
