#pragma once

// A reader-writer lock whose readers count on stripes of their own cache line, so that
// many threads casting rays at once do not all write one word. Writers take a mutex among
// themselves, raise a flag and wait for every stripe to empty; readers that see the flag
// step back and wait for it to drop.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <chrono>
#include <thread>

namespace kemlin::physics {

class StripedLock {
 public:
  static constexpr int kStripes = 64;

  struct alignas(64) Stripe {
    std::atomic<std::int32_t> readers{0};
  };

  // Returns the stripe to hand back to UnlockShared (a fiber may resume elsewhere).
  Stripe& LockShared() {
    Stripe& stripe = stripes_[ThreadStripe()];
    for (;;) {
      stripe.readers.fetch_add(1, std::memory_order_seq_cst);
      if (!writer_.load(std::memory_order_seq_cst)) return stripe;
      stripe.readers.fetch_sub(1, std::memory_order_seq_cst);
      Pause([this] { return writer_.load(std::memory_order_acquire); });
    }
  }
  static void UnlockShared(Stripe& stripe) { stripe.readers.fetch_sub(1, std::memory_order_release); }

  void lock() {
    writers_.lock();
    writer_.store(true, std::memory_order_seq_cst);
    for (Stripe& stripe : stripes_) {
      Pause([&stripe] { return stripe.readers.load(std::memory_order_seq_cst) != 0; });
    }
  }
  void unlock() {
    writer_.store(false, std::memory_order_release);
    writers_.unlock();
  }

 private:
  static int ThreadStripe() {
    static std::atomic<int> next{0};
    thread_local const int index = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return index;
  }
  // Yields while `busy`, then naps: the other side holds the lock for microseconds (a ray)
  // or milliseconds (a step).
  template <class Busy>
  static void Pause(Busy busy) {
    for (int round = 0; busy(); ++round) {
      if (round < 64) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
  }

  Stripe stripes_[kStripes];
  std::atomic<bool> writer_{false};
  std::mutex writers_;
};

// Holds a StripedLock shared for one scope.
class SharedGuard {
 public:
  explicit SharedGuard(StripedLock& lock) : stripe_(lock.LockShared()) {}
  ~SharedGuard() { StripedLock::UnlockShared(stripe_); }
  SharedGuard(const SharedGuard&) = delete;
  SharedGuard& operator=(const SharedGuard&) = delete;

 private:
  StripedLock::Stripe& stripe_;
};

}  // namespace kemlin::physics
