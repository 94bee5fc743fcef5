#include "engine/jobs/api/landing.h"

#include "engine/jobs/api/wait.h"
#include "engine/jobs/internal/scheduler.h"

namespace kemlin::jobs::detail {

namespace {

void RunItem(Flight* flight, std::uint32_t index) {
  LandingSignal* signal = flight->signal;
  signal->AddReference();
  const std::atomic<bool>* cancel = flight->lane.cancel;
  if (cancel == nullptr || !cancel->load(std::memory_order_acquire)) flight->work(index);
  // After this decrement the owner may free the flight: only the signal is touched.
  if (flight->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) signal->Set();
  signal->Release();
}

}  // namespace

void FlightDeleter::operator()(Flight* flight) const noexcept {
  flight->signal->Wait();
  flight->signal->Release();
  delete flight;
}

FlightPtr Start(Lane lane, const char* label, std::uint32_t count,
                std::function<void(std::uint32_t)> work) {
  FlightPtr flight(new Flight());
  flight->work = std::move(work);
  flight->remaining.store(static_cast<std::int32_t>(count), std::memory_order_release);
  flight->signal = LandingSignal::Create();
  flight->lane = lane;
  flight->label = label;
  Flight* raw = flight.get();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (lane.scheduler) {
      // Two words: small enough for the job's inline storage, so no allocation.
      lane.scheduler->Submit([raw, i] { RunItem(raw, i); });
    } else {
      RunItem(raw, i);
    }
  }
  if (count == 0) raw->signal->Set();
  return flight;
}

bool Landed(const Flight& flight) { return flight.signal->Done(); }

void WaitLanded(const Flight& flight) {
  NoteFrameWait("jobs::Landing::Wait");
  flight.signal->Wait();
}

}  // namespace kemlin::jobs::detail
