#pragma once

// The jobs module, imported first: creates the frame and background pools, publishes them
// as the singletons Jobs and Background (plus FlecsTaskThreads, and Lockstep when asked),
// and imports FlecsTasks, which runs the ECS library's task threads as jobs on the frame
// pool and makes its mutexes and condition variables fiber-aware.

namespace kecs {
class world;
}

namespace kemlin::jobs {

class JobsModule {
 public:
  // Throws the standard resource error when a worker thread cannot be created.
  explicit JobsModule(kecs::world& world);
};

class FlecsTasks {
 public:
  // Without Jobs (or with a null frame pool) it does nothing.
  explicit FlecsTasks(kecs::world& world);
};

}  // namespace kemlin::jobs
