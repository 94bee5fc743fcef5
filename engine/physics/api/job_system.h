#pragma once

// The job interface the physics world splits its work over: jobs that wait for a count of
// dependencies, barriers that collect jobs, and waits on a barrier. A job system runs the
// jobs somewhere (a pool, or the caller); `JobSystemWithBarrier` supplies the barriers and a
// wait that runs the barrier's ready jobs on the waiting thread, so a wait on the only
// worker of a pool still ends.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kemlin::physics {

class JobSystem {
 public:
  using JobFunction = std::function<void()>;
  class Barrier;

  // One job: its function runs once, after every dependency has been removed.
  class Job {
   public:
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Called by a job system when it builds a job into a free record.
    void Init(JobSystem* owner, JobFunction function, std::uint32_t dependencies);

    void AddReference() { references_.fetch_add(1, std::memory_order_relaxed); }
    // The last reference returns the record to its job system.
    void Release();

    void AddDependency(std::uint32_t count = 1) { dependencies_.fetch_add(count, std::memory_order_relaxed); }
    // Queues the job on its job system when the last dependency goes.
    void RemoveDependency(std::uint32_t count = 1);

    // Runs the function when no dependency is left and no other thread has taken it; true
    // when this call ran it.
    bool Execute();

    bool CanRun() const { return dependencies_.load(std::memory_order_acquire) == 0 && state_.load() == kWaiting; }
    bool Done() const { return state_.load(std::memory_order_acquire) == kDone; }

    // Set by a barrier that waits for this job.
    void SetBarrier(Barrier* barrier) { barrier_.store(barrier, std::memory_order_release); }

   private:
    static constexpr int kWaiting = 0;
    static constexpr int kRunning = 1;
    static constexpr int kDone = 2;
    JobSystem* owner_ = nullptr;
    JobFunction function_;
    std::atomic<std::uint32_t> dependencies_{0};
    std::atomic<std::int32_t> references_{0};
    std::atomic<int> state_{kWaiting};
    std::atomic<Barrier*> barrier_{nullptr};
  };

  // A counted reference to a job.
  class JobHandle {
   public:
    JobHandle() = default;
    explicit JobHandle(Job* job) : job_(job) {
      if (job_) job_->AddReference();
    }
    JobHandle(const JobHandle& other) : JobHandle(other.job_) {}
    JobHandle(JobHandle&& other) noexcept : job_(other.job_) { other.job_ = nullptr; }
    JobHandle& operator=(JobHandle other) noexcept {
      std::swap(job_, other.job_);
      return *this;
    }
    ~JobHandle() {
      if (job_) job_->Release();
    }
    Job* Get() const { return job_; }
    Job* operator->() const { return job_; }
    bool IsValid() const { return job_ != nullptr; }
    bool IsDone() const { return job_ != nullptr && job_->Done(); }
    void RemoveDependency(std::uint32_t count = 1) const { job_->RemoveDependency(count); }

   private:
    Job* job_ = nullptr;
  };

  // Collects jobs that one wait waits for.
  class Barrier {
   public:
    virtual ~Barrier() = default;
    virtual void AddJob(const JobHandle& job) = 0;
    virtual void AddJobs(const JobHandle* jobs, std::uint32_t count) = 0;
    // Wakes a waiter; called by a finishing job.
    virtual void OnJobFinished() = 0;
  };

  virtual ~JobSystem() = default;

  virtual int GetMaxConcurrency() const = 0;
  virtual JobHandle CreateJob(const char* name, std::uint32_t color, JobFunction function,
                              std::uint32_t dependencies = 0) = 0;
  // Creates `count` jobs running `function` into `handles` (releasing what they held).
  virtual void CreateJobs(const char* name, std::uint32_t color, const JobFunction& function,
                          JobHandle* handles, std::uint32_t count, std::uint32_t dependencies = 0) = 0;
  virtual Barrier* CreateBarrier() = 0;
  virtual void DestroyBarrier(Barrier* barrier) = 0;
  // Returns when every job added to the barrier has run; the barrier is empty again.
  virtual void WaitForJobs(Barrier* barrier) = 0;

 protected:
  friend class Job;
  virtual void QueueJob(Job* job) = 0;
  virtual void QueueJobs(Job** jobs, std::uint32_t count) = 0;
  virtual void FreeJob(Job* job) = 0;
};

// Barriers from a fixed set; the wait runs ready jobs of its barrier itself.
class JobSystemWithBarrier : public JobSystem {
 public:
  explicit JobSystemWithBarrier(std::uint32_t max_barriers);
  ~JobSystemWithBarrier() override;

  Barrier* CreateBarrier() override;
  void DestroyBarrier(Barrier* barrier) override;
  void WaitForJobs(Barrier* barrier) override;

 private:
  class BarrierImpl;
  std::vector<std::unique_ptr<BarrierImpl>> barriers_;
  std::mutex mutex_;
};

// Runs every job on the thread that queues it.
class JobSystemSingleThreaded final : public JobSystemWithBarrier {
 public:
  explicit JobSystemSingleThreaded(std::uint32_t max_jobs);
  ~JobSystemSingleThreaded() override;

  int GetMaxConcurrency() const override { return 1; }
  JobHandle CreateJob(const char* name, std::uint32_t color, JobFunction function,
                      std::uint32_t dependencies = 0) override;
  void CreateJobs(const char* name, std::uint32_t color, const JobFunction& function, JobHandle* handles,
                  std::uint32_t count, std::uint32_t dependencies = 0) override;

 protected:
  void QueueJob(Job* job) override;
  void QueueJobs(Job** jobs, std::uint32_t count) override;
  void FreeJob(Job* job) override;

 private:
  std::uint32_t max_jobs_;
};

}  // namespace kemlin::physics

namespace kemlin::jobs {

class Scheduler;
class Latch;

// Runs each job of the physics world as one job of a pool. Records come from a fixed list
// of `max_jobs`; when all are in use, creating a job yields the thread until one returns.
// Destruction waits for every queued job to finish.
class JoltJobSystem final : public physics::JobSystemWithBarrier {
 public:
  JoltJobSystem(Scheduler* scheduler, std::uint32_t max_jobs, std::uint32_t max_barriers);
  ~JoltJobSystem() override;

  int GetMaxConcurrency() const override;
  JobHandle CreateJob(const char* name, std::uint32_t color, JobFunction function,
                      std::uint32_t dependencies = 0) override;
  void CreateJobs(const char* name, std::uint32_t color, const JobFunction& function, JobHandle* handles,
                  std::uint32_t count, std::uint32_t dependencies = 0) override;

 protected:
  void QueueJob(Job* job) override;
  void QueueJobs(Job** jobs, std::uint32_t count) override;
  void FreeJob(Job* job) override;

 private:
  Job* TakeRecord();

  Scheduler* scheduler_;
  std::uint32_t max_jobs_;
  std::unique_ptr<Job[]> records_;
  std::vector<std::uint32_t> free_;
  std::mutex free_mutex_;
  Latch* completion_;
};

}  // namespace kemlin::jobs
