#pragma once

// Every lock of the io module's own mutexes counts in the calling thread's lock counter,
// so frame statistics see contention the readers add to the frame.

#include <mutex>

#include "engine/jobs/api/wait.h"

namespace kemlin::io {

[[nodiscard]] inline std::unique_lock<std::mutex> CountedLock(std::mutex& mutex) {
  jobs::CountLockAcquisition();
  return std::unique_lock<std::mutex>(mutex);
}

}  // namespace kemlin::io
