#include "engine/physics/api/job_system.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/wait.h"

namespace kemlin::physics {

void JobSystem::Job::Init(JobSystem* owner, JobFunction function, std::uint32_t dependencies) {
  owner_ = owner;
  function_ = std::move(function);
  dependencies_.store(dependencies, std::memory_order_relaxed);
  references_.store(0, std::memory_order_relaxed);
  barrier_.store(nullptr, std::memory_order_relaxed);
  state_.store(kWaiting, std::memory_order_release);
}

void JobSystem::Job::Release() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) owner_->FreeJob(this);
}

void JobSystem::Job::RemoveDependency(std::uint32_t count) {
  if (dependencies_.fetch_sub(count, std::memory_order_acq_rel) == count) owner_->QueueJob(this);
}

bool JobSystem::Job::Execute() {
  if (dependencies_.load(std::memory_order_acquire) != 0) return false;
  int expected = kWaiting;
  if (!state_.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) return false;
  function_();
  function_ = nullptr;
  state_.store(kDone, std::memory_order_release);
  if (Barrier* barrier = barrier_.load(std::memory_order_acquire)) barrier->OnJobFinished();
  return true;
}

class JobSystemWithBarrier::BarrierImpl final : public JobSystem::Barrier {
 public:
  void AddJob(const JobHandle& job) override {
    job->SetBarrier(this);
    std::lock_guard lock(mutex_);
    jobs_.push_back(job);
  }
  void AddJobs(const JobHandle* jobs, std::uint32_t count) override {
    for (std::uint32_t i = 0; i < count; ++i) AddJob(jobs[i]);
  }
  void OnJobFinished() override {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }

  // Runs what is ready here and sleeps briefly while jobs run elsewhere; a finishing job
  // wakes the sleeper early.
  void Wait() {
    std::vector<JobHandle> pending;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        pending = jobs_;
      }
      bool all_done = true;
      bool ran = false;
      for (const JobHandle& job : pending) {
        if (job->CanRun()) ran = job->Execute() || ran;
        if (!job->Done()) all_done = false;
      }
      if (all_done) {
        std::lock_guard lock(mutex_);
        // Jobs added while waiting are waited for too.
        if (jobs_.size() == pending.size()) {
          jobs_.clear();
          return;
        }
        continue;
      }
      if (!ran) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::microseconds(200));
      }
    }
  }

  bool in_use = false;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<JobHandle> jobs_;
};

JobSystemWithBarrier::JobSystemWithBarrier(std::uint32_t max_barriers) {
  barriers_.reserve(max_barriers);
  for (std::uint32_t i = 0; i < max_barriers; ++i) barriers_.push_back(std::make_unique<BarrierImpl>());
}

JobSystemWithBarrier::~JobSystemWithBarrier() = default;

JobSystem::Barrier* JobSystemWithBarrier::CreateBarrier() {
  std::lock_guard lock(mutex_);
  for (const auto& barrier : barriers_) {
    if (!barrier->in_use) {
      barrier->in_use = true;
      return barrier.get();
    }
  }
  return nullptr;
}

void JobSystemWithBarrier::DestroyBarrier(Barrier* barrier) {
  std::lock_guard lock(mutex_);
  for (const auto& owned : barriers_) {
    if (owned.get() == barrier) owned->in_use = false;
  }
}

void JobSystemWithBarrier::WaitForJobs(Barrier* barrier) {
  if (barrier != nullptr) static_cast<BarrierImpl*>(barrier)->Wait();
}

JobSystemSingleThreaded::JobSystemSingleThreaded(std::uint32_t max_jobs)
    : JobSystemWithBarrier(8), max_jobs_(max_jobs) {}

JobSystemSingleThreaded::~JobSystemSingleThreaded() = default;

JobSystem::JobHandle JobSystemSingleThreaded::CreateJob(const char*, std::uint32_t, JobFunction function,
                                                        std::uint32_t dependencies) {
  Job* job = new Job();
  job->Init(this, std::move(function), dependencies);
  JobHandle handle(job);
  if (dependencies == 0) QueueJob(job);
  return handle;
}

void JobSystemSingleThreaded::CreateJobs(const char* name, std::uint32_t color, const JobFunction& function,
                                         JobHandle* handles, std::uint32_t count, std::uint32_t dependencies) {
  for (std::uint32_t i = 0; i < count; ++i) handles[i] = CreateJob(name, color, function, dependencies);
}

void JobSystemSingleThreaded::QueueJob(Job* job) {
  job->AddReference();
  job->Execute();
  job->Release();
}

void JobSystemSingleThreaded::QueueJobs(Job** jobs, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) QueueJob(jobs[i]);
}

void JobSystemSingleThreaded::FreeJob(Job* job) { delete job; }

}  // namespace kemlin::physics

namespace kemlin::jobs {

JoltJobSystem::JoltJobSystem(Scheduler* scheduler, std::uint32_t max_jobs, std::uint32_t max_barriers)
    : JobSystemWithBarrier(max_barriers),
      scheduler_(scheduler),
      max_jobs_(std::max<std::uint32_t>(max_jobs, 1)),
      completion_(Latch::Create(0)) {}

JoltJobSystem::~JoltJobSystem() {
  completion_->Wait();
  completion_->Release();
}

int JoltJobSystem::GetMaxConcurrency() const { return std::max(1, static_cast<int>(WorkerCount(scheduler_))); }

physics::JobSystem::Job* JoltJobSystem::TakeRecord() {
  for (;;) {
    {
      std::lock_guard lock(free_mutex_);
      if (!records_) {
        // One allocation, at the first job; then records only come back.
        records_ = std::make_unique<Job[]>(max_jobs_);
        free_.reserve(max_jobs_);
        for (std::uint32_t i = max_jobs_; i > 0; --i) free_.push_back(i - 1);
      }
      if (!free_.empty()) {
        const std::uint32_t index = free_.back();
        free_.pop_back();
        return &records_[index];
      }
    }
    sched_yield();
  }
}

physics::JobSystem::JobHandle JoltJobSystem::CreateJob(const char*, std::uint32_t, JobFunction function,
                                                      std::uint32_t dependencies) {
  Job* job = TakeRecord();
  job->Init(this, std::move(function), dependencies);
  JobHandle handle(job);
  if (dependencies == 0) QueueJob(job);
  return handle;
}

void JoltJobSystem::CreateJobs(const char*, std::uint32_t, const JobFunction& function, JobHandle* handles,
                               std::uint32_t count, std::uint32_t dependencies) {
  for (std::uint32_t i = 0; i < count; ++i) {
    Job* job = TakeRecord();
    job->Init(this, function, dependencies);
    handles[i] = JobHandle(job);
  }
  if (dependencies != 0) return;
  for (std::uint32_t i = 0; i < count; ++i) QueueJob(handles[i].Get());
}

void JoltJobSystem::QueueJob(Job* job) {
  job->AddReference();
  if (scheduler_ == nullptr) {
    job->Execute();
    job->Release();
    return;
  }
  completion_->Add(1);
  completion_->AddReference();
  Latch* completion = completion_;
  Submit(*scheduler_, [job, completion] {
    job->Execute();
    job->Release();
    completion->CountDown();
    completion->Release();
  });
}

void JoltJobSystem::QueueJobs(Job** jobs, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) QueueJob(jobs[i]);
}

void JoltJobSystem::FreeJob(Job* job) {
  std::lock_guard lock(free_mutex_);
  free_.push_back(static_cast<std::uint32_t>(job - records_.get()));
}

}  // namespace kemlin::jobs
