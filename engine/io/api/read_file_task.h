#pragma once

#include "engine/jobs/api/task.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kemlin::io {

class Reader;

// The whole content of a file, or no value when it cannot be read (no size, larger than
// 4 GiB - 1, open or read failed). With a scheduler the coroutine continues on a job worker
// after the read; without one the calling thread waits (a job fiber parks).
jobs::Task<std::optional<std::vector<std::byte>>> ReadFileTask(Reader& reader, std::string path,
                                                               jobs::Scheduler* scheduler);

}  // namespace kemlin::io
