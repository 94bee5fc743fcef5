#pragma once

// Counted jobs and landings: the handle a module keeps for an asynchronous result.

#include "engine/jobs/api/lane.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kemlin::jobs {

namespace detail {

class LandingSignal;

// One counted job: `work` runs once per index; the last item to finish sets `signal`.
struct Flight {
  std::function<void(std::uint32_t)> work;
  std::atomic<std::int32_t> remaining{0};
  LandingSignal* signal = nullptr;
  Lane lane;
  const char* label = nullptr;
};

// Destroying a flight waits until its job has finished.
struct FlightDeleter {
  void operator()(Flight* flight) const noexcept;
};

using FlightPtr = std::unique_ptr<Flight, FlightDeleter>;

// Starts `count` items on the lane (inline when it has no scheduler). With count 0 the
// flight has landed before this returns.
FlightPtr Start(Lane lane, const char* label, std::uint32_t count,
                std::function<void(std::uint32_t)> work);

bool Landed(const Flight& flight);
// Notes the frame wait "jobs::Landing::Wait" and waits for the flight.
void WaitLanded(const Flight& flight);

}  // namespace detail

// An asynchronous result. Submit starts the callable as a job; Ready turns true once it has
// finished; the value is absent when the lane's cancel flag made the job skip its work.
template <typename T>
class Landing {
 public:
  Landing() = default;
  Landing(const Landing&) = delete;
  Landing& operator=(const Landing&) = delete;

  template <typename F>
  void Submit(Lane lane, const char* label, F&& callable) {
    static_assert(std::is_convertible_v<std::invoke_result_t<F&>, T>,
                  "the callable must return the landing's type");
    // The earlier job writes into the slot being replaced: it must have finished first.
    flight_.reset();
    result_ = std::make_unique<std::optional<T>>();
    std::optional<T>* slot = result_.get();
    flight_ = detail::Start(lane, label, 1,
                            [slot, callable = std::forward<F>(callable)](std::uint32_t) mutable {
                              slot->emplace(callable());
                            });
  }

  bool Submitted() const { return flight_ != nullptr; }
  bool Ready() const { return flight_ && detail::Landed(*flight_); }
  void Wait() const {
    if (flight_) detail::WaitLanded(*flight_);
  }
  // The landed value, or null while the job runs, when none was submitted, or when it was
  // cancelled.
  const T* Result() const {
    if (!Ready() || !result_->has_value()) return nullptr;
    return &**result_;
  }
  T* Result() {
    if (!Ready() || !result_->has_value()) return nullptr;
    return &**result_;
  }

 private:
  // Declared before the flight so that the flight, which waits for the job, goes first.
  std::unique_ptr<std::optional<T>> result_;
  detail::FlightPtr flight_;
};

template <>
class Landing<void> {
 public:
  Landing() = default;
  Landing(const Landing&) = delete;
  Landing& operator=(const Landing&) = delete;

  // Runs callable(i) for each i in [0, count).
  template <typename F>
  void Submit(Lane lane, const char* label, std::uint32_t count, F&& callable) {
    flight_.reset();
    flight_ = detail::Start(lane, label, count, std::forward<F>(callable));
  }

  bool Submitted() const { return flight_ != nullptr; }
  bool Ready() const { return flight_ && detail::Landed(*flight_); }
  void Wait() const {
    if (flight_) detail::WaitLanded(*flight_);
  }

 private:
  detail::FlightPtr flight_;
};

}  // namespace kemlin::jobs
