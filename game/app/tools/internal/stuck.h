#pragma once

// Fails a replay window by window when the bodies a query names stay within a square of
// a given size, or when nothing matches during a whole window.

#include <cstdint>
#include <optional>
#include <string>

#include "game/app/replay/api/replay.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

class Stuck {
 public:
  Stuck(kecs::world world, const StuckSpec& spec);
  ~Stuck();
  Stuck(const Stuck&) = delete;
  Stuck& operator=(const Stuck&) = delete;

  // Nothing, or "stuck: the query does not parse: " and the dotted query.
  std::optional<std::string> Start();
  void AfterTick(std::uint64_t tick);
  std::uint32_t failures() const { return failures_; }

 private:
  kecs::world world_;
  std::string query_text_;
  std::uint64_t every_;
  double min_m_;
  kecs::query query_;
  bool any_ = false;
  double min_x_ = 0, max_x_ = 0, min_z_ = 0, max_z_ = 0;
  std::uint32_t failures_ = 0;
};

}  // namespace kemlin::app::tools
