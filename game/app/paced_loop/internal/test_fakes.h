#pragma once

// Small stand-ins for the services the paced loop asks: a renderer that accepts some
// present intervals and a latency reducer that takes the frame limit or not.

#include <cstdint>
#include <set>
#include <vector>

#include "game/app/paced_loop/internal/loop_services.h"

namespace kemlin::app::test {

class FakeRenderer final : public PresentIntervals {
 public:
  explicit FakeRenderer(std::set<std::uint32_t> accepted) : accepted_(std::move(accepted)) {}
  bool SetPresentInterval(std::uint32_t interval) override {
    asked.push_back(interval);
    return accepted_.count(interval) != 0;
  }
  std::vector<std::uint32_t> asked;

 private:
  std::set<std::uint32_t> accepted_;
};

class FakeReducer final : public LatencyReducer {
 public:
  FakeReducer(std::int32_t kind, bool takes_limit) : kind_(kind), takes_limit_(takes_limit) {}
  std::int32_t Kind() override { return kind_; }
  bool LimitFrameInterval(std::uint32_t microseconds) override {
    limits.push_back(microseconds);
    return takes_limit_;
  }
  std::vector<std::uint32_t> limits;

 private:
  std::int32_t kind_;
  bool takes_limit_;
};

}  // namespace kemlin::app::test
