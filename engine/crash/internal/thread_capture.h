#pragma once

// Capturing another thread's stack: the thread answers a real-time signal by walking its
// own interrupted context into a shared record. Every request carries a sequence number
// in the signal, and only the answer to the request still waiting may write the record,
// so a thread that answers after its requester gave up cannot put its stack under the
// next thread's name.

#include <atomic>
#include <cstdint>

namespace kemlin::crash::internal {

struct CapturedStack {
  std::uint64_t instruction_pointer = 0;
  std::uint64_t frames[128] = {};
  int frame_count = 0;
};

// The record and who may write it. One requester at a time; answers come from signal
// handlers, so the answer side only uses lock-free atomics.
class CaptureSlot {
 public:
  // Opens a request; its sequence number, or 0 while an answer the requester gave up on
  // is still writing the record (it must not be overwritten under a new request).
  std::uint64_t Begin();
  // Whether the answer to `sequence` is completely written.
  bool Captured(std::uint64_t sequence) const;
  // Gives up on `sequence`. False when its answer has already begun writing: it finishes
  // soon, and the requester should wait for Captured rather than reuse the record.
  bool Abandon(std::uint64_t sequence);

  // Answer side: true when `sequence` is the open request, and then only the caller
  // writes `stack` until Finish.
  bool Claim(std::uint64_t sequence);
  void Finish(std::uint64_t sequence);

  CapturedStack stack;

 private:
  std::atomic<std::uint64_t> state_{0};  // sequence << 2 | phase
  std::uint64_t last_sequence_ = 0;      // the requester's own
};

// Interrupts thread `thread_id` of this process and copies its stack into `out`, waiting
// at most `timeout_ms` for the answer. False when it did not answer in time; its late
// answer is dropped.
bool CaptureThreadStack(std::uint32_t thread_id, int timeout_ms, CapturedStack& out);

// The real-time signal the capture uses.
int CaptureSignalNumber();

}  // namespace kemlin::crash::internal
