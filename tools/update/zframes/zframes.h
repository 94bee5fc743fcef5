#pragma once
// "zframes1" patches: files made of zstd frames and raw stretches, rebuilt byte for byte by
// copying unchanged frames and compressing changed ones again with a pool of encoders.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/update/base/error.h"

namespace kemlin::update::zframes {

// Compresses frames as zstd's one-shot compression does: the given level, checksum on, content
// size recorded, no dictionary, one thread, every other parameter at the library's default.
// Native libzstd stands in for a WebAssembly build of the library: a pool of reusable
// compression contexts, one per task at a time.
class Encoder {
 public:
  explicit Encoder(int workers);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // One frame, on an idle context of the pool or a new one.
  std::variant<std::string, Error> Encode(int level, std::string_view src);
  // Many frames on up to `workers` threads; the frames come back in the order of `srcs`. The
  // first error reported wins and no frame is returned.
  std::variant<std::vector<std::string>, Error> EncodeAll(
      int level, const std::vector<std::string_view>& srcs);
  // Frees the idle contexts; later calls fail.
  Status Close();

  int workers() const { return workers_; }

 private:
  struct Context;
  Context* take();
  void give(Context* context);

  int workers_;
  std::mutex mutex_;
  std::vector<Context*> free_;
  bool closed_ = false;
};

// `workers` <= 0 selects the number of logical processors.
std::variant<std::shared_ptr<Encoder>, Error> NewEncoder(int workers);

// Applies a "zframes1" patch to `old`, compressing changed frames on `enc`.
std::variant<std::string, Error> Apply(std::string_view old, std::string_view patch, Encoder& enc);

}  // namespace kemlin::update::zframes
