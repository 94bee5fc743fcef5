#include "engine/jobs/api/thread_role.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kemlin::jobs {
namespace {

TEST(ThreadRoleTest, RolesMapToThrottlingAndPriority) {
  struct Case {
    std::int32_t role;
    bool controlled;
    ThreadPriority priority;
  };
  const Case cases[] = {{0, true, ThreadPriority::AboveNormal},
                        {1, true, ThreadPriority::AboveNormal},
                        {2, true, ThreadPriority::Normal},
                        {3, false, ThreadPriority::BelowNormal},
                        {7, false, ThreadPriority::Normal},
                        {-1, false, ThreadPriority::Normal}};
  for (const Case& c : cases) {
    const ThreadQos qos = QosFor(static_cast<ThreadRole>(c.role));
    EXPECT_EQ(qos.throttling_controlled, c.controlled) << c.role;
    EXPECT_EQ(qos.priority, c.priority) << c.role;
  }
  EXPECT_LT(NiceFor(ThreadPriority::AboveNormal), NiceFor(ThreadPriority::Normal));
  EXPECT_GT(NiceFor(ThreadPriority::BelowNormal), NiceFor(ThreadPriority::Normal));
}

// Applied on a thread of its own so the test process keeps its priority.
TEST(ThreadRoleTest, ApplyingARoleSetsTheThreadNiceValueWhenAllowed) {
  std::thread([] {
    const bool applied = ApplyThreadQos(ThreadRole::BackgroundWorker);
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    // Lowering a thread's priority is always allowed unless the process already runs lower.
    if (applied) {
      EXPECT_EQ(nice, NiceFor(ThreadPriority::BelowNormal));
    }
    EXPECT_TRUE(applied || getpriority(PRIO_PROCESS, 0) > NiceFor(ThreadPriority::BelowNormal));
  }).join();
}

TEST(ThreadRoleTest, ProcessQosRequestsThrottlingOffWithTimerResolution) {
  EXPECT_TRUE(ApplyProcessQos());
  EXPECT_EQ(ProcessThrottlingControlMask(), 5u);
  EXPECT_TRUE(ApplyProcessQos());
}

}  // namespace
}  // namespace kemlin::jobs
