#pragma once

// `--look-goal=GOAL`: hands the goal text to the look-goal module's request singleton
// before the first frame; the search itself runs in that module. One tool per switch.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/app/api/loop.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tools {

inline constexpr std::int32_t kLookGoalStartOrder = 4;
inline constexpr std::string_view kLookGoalSwitch = "--look-goal=";
inline constexpr std::string_view kLookGoalRequestPath = "::kemlin::look_goal::LookGoalRequest";

// The look-goal module's request as this tool reads and writes it: it is found by path
// and size, so a stand-in of another layout is never written as this one.
struct LookGoalRequestView {
  bool start = false;  // one-shot flags, cleared by the module
  bool accept = false;
  bool cancel = false;
  std::string spec;
  std::string reference;
  std::uint32_t population = 0;
  std::uint32_t generations = 0;
  std::uint32_t settle_frames = 0;
  std::uint32_t seed = 0;
  float sigma = 0.0f;
};

// The specs of the switches that begin with "--look-goal=", in order.
std::vector<std::string> LookGoalSpecs(const std::vector<std::string>& switches);

class LookGoalStart final : public loop::Tool {
 public:
  LookGoalStart(kecs::world world, std::string spec);
  ~LookGoalStart() override;

  bool Start(std::string& error) override;

 private:
  kecs::world world_;
  std::string spec_;
};

}  // namespace kemlin::app::tools
