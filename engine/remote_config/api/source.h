#pragma once

// A polled source of text: a thread reads the named file at an interval and keeps the
// latest content that differs from the last one read, until the owner takes it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kemlin::remote_config {

class Source {
 public:
  struct State;

  // Starts polling `name` (a file path, UTF-8) every poll_seconds. A cache path, when
  // given, is loaded as the first pending content and rewritten with every delivered
  // one. Throws std::system_error when the thread cannot start.
  static std::unique_ptr<Source> Start(const std::string& name, std::int32_t poll_seconds,
                                       const std::string& cache_path, const std::string& push_address);

  // The pending content, if any; costs one atomic load when nothing is pending.
  std::optional<std::string> Take();

  // Stops the polling thread; also done by the destructor.
  void Release();

  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

 private:
  explicit Source(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace kemlin::remote_config
