#include "engine/crash/internal/thread_capture.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/crash/api/exception.h"

namespace kemlin::crash::internal {
namespace {

enum class Op { kBegin, kClaim, kFinish, kAbandon, kCaptured };

struct Step {
  Op op;
  int request;  // index into the sequences begun so far; -1 for none
  bool expected;
};

struct Script {
  const char* name;
  std::vector<Step> steps;
};

// Requester and answer sides interleaved step by step: only the answer to the open
// request may write the record, and never after its requester moved on.
TEST(CaptureSlot, OnlyTheAnswerToTheOpenRequestWrites) {
  const Script scripts[] = {
      {"late answer after the requester gave up",
       {{Op::kBegin, 0, true}, {Op::kAbandon, 0, true}, {Op::kBegin, 1, true},
        {Op::kClaim, 0, false}, {Op::kClaim, 1, true}, {Op::kFinish, 1, true},
        {Op::kCaptured, 1, true}, {Op::kCaptured, 0, false}}},
      {"answer already writing when the requester gives up",
       {{Op::kBegin, 0, true}, {Op::kClaim, 0, true}, {Op::kAbandon, 0, false},
        {Op::kBegin, 1, false}, {Op::kFinish, 0, true}, {Op::kCaptured, 0, true},
        {Op::kBegin, 1, true}, {Op::kClaim, 0, false}, {Op::kCaptured, 1, false},
        {Op::kClaim, 1, true}, {Op::kFinish, 1, true}, {Op::kCaptured, 1, true}}},
      {"second answer to one request",
       {{Op::kBegin, 0, true}, {Op::kClaim, 0, true}, {Op::kClaim, 0, false},
        {Op::kFinish, 0, true}, {Op::kClaim, 0, false}, {Op::kCaptured, 0, true}}},
      {"answers with no request open",
       {{Op::kClaim, -1, false}, {Op::kBegin, 0, true}, {Op::kAbandon, 0, true},
        {Op::kClaim, 0, false}, {Op::kAbandon, 0, false}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    CaptureSlot slot;
    std::vector<std::uint64_t> sequences;
    int index = 0;
    for (const Step& step : script.steps) {
      SCOPED_TRACE(index++);
      const std::uint64_t sequence =
          step.request >= 0 && step.request < static_cast<int>(sequences.size()) ? sequences[step.request] : 0;
      switch (step.op) {
        case Op::kBegin: {
          const std::uint64_t begun = slot.Begin();
          EXPECT_EQ(begun != 0, step.expected);
          if (begun != 0) {
            EXPECT_TRUE(std::find(sequences.begin(), sequences.end(), begun) == sequences.end());
            sequences.push_back(begun);
          }
          break;
        }
        case Op::kClaim: EXPECT_EQ(slot.Claim(sequence), step.expected); break;
        case Op::kFinish: slot.Finish(sequence); break;
        case Op::kAbandon: EXPECT_EQ(slot.Abandon(sequence), step.expected); break;
        case Op::kCaptured: EXPECT_EQ(slot.Captured(sequence), step.expected); break;
      }
    }
  }
}

// A thread that keeps the capture signal blocked until told, so its answer comes exactly
// when the test wants it.
struct Parked {
  std::atomic<std::uint32_t> thread_id{0};
  std::atomic<bool> request_pending{false};
  std::atomic<bool> release{false};
  std::atomic<bool> answered{false};
  std::atomic<bool> finish{false};
  std::uint64_t return_address = 0;  // into the Park function below, as its frame shows
};

void WaitFor(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Unblocking delivers the pending request here, inside this call.
[[gnu::noinline]] void Unblock(Parked& parked) {
  parked.return_address = reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, CaptureSignalNumber());
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

template <int kMarker>
[[gnu::noinline]] void Park(Parked& parked) {
  volatile int marker = kMarker;  // keeps the two instances apart
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, CaptureSignalNumber());
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  parked.thread_id = CurrentThreadId();
  while (!parked.release.load()) {
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, CaptureSignalNumber()) == 1) {
      parked.request_pending = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Unblock(parked);
  parked.answered = true;
  WaitFor(parked.finish);
  marker = marker + 1;
}

bool Contains(const CapturedStack& stack, std::uint64_t address) {
  return std::find(stack.frames, stack.frames + stack.frame_count, address) != stack.frames + stack.frame_count;
}

// The first thread answers only after its request timed out and while the second
// thread's request is open: the second thread's stack must be its own.
TEST(CaptureThreadStack, LateAnswerIsNotTakenForTheNextThread) {
  Parked late;
  Parked next;
  std::thread late_thread([&] { Park<1>(late); });
  std::thread next_thread([&] { Park<2>(next); });
  while (late.thread_id == 0 || next.thread_id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  CapturedStack stack;
  EXPECT_FALSE(CaptureThreadStack(late.thread_id, 20, stack));

  bool captured = false;
  std::thread requester([&] { captured = CaptureThreadStack(next.thread_id, 60'000, stack); });
  WaitFor(next.request_pending);
  late.release = true;
  WaitFor(late.answered);
  next.release = true;
  requester.join();
  WaitFor(next.answered);
  late.finish = true;
  next.finish = true;
  late_thread.join();
  next_thread.join();

  ASSERT_TRUE(captured);
  EXPECT_TRUE(Contains(stack, next.return_address));
  EXPECT_FALSE(Contains(stack, late.return_address));
}

}  // namespace
}  // namespace kemlin::crash::internal
