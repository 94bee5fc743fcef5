#pragma once

// The host: owns the game world for one run. Create builds the world, imports the
// product's plugins and starts the run tools; Step runs one frame of fixed 1/64 s ticks
// and the frame pipeline; destruction tears the world down in a fixed order.

#include <cstdint>
#include <memory>
#include <string>

#include "game/app/api/loop.h"
#include "game/app/api/options.h"

namespace kemlin::plugin {
struct Product;
}

namespace kemlin::app {

struct HostImpl;

class Host final : public loop::Frames {
 public:
  // Null on failure, with the message in `error` when given. `product` overrides the one
  // the options name (tests run small products through it).
  static std::unique_ptr<Host> Create(const Options& options, std::string* error,
                                      const plugin::Product* product = nullptr);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool Step(double dt) override;
  std::uint64_t FrameCount() override;
  bool PumpInput() override;
  void ClearInputDeltas() override;
  bool WindowFocused() override;

  // For Run and tests: the world, the sorted tools and whether a tool drives frames.
  kecs::world& World();
  const std::vector<loop::ToolEntry>& SortedTools() const;
  bool ToolDrivesFrames() const;
  std::uint64_t TickCount() const;
  // Whether a step ended the run because the world lacks what ticking needs (its error
  // is logged); such a run has failed even though no tool says so.
  bool EndedOnError() const;

 private:
  explicit Host(std::unique_ptr<HostImpl> impl);
  std::unique_ptr<HostImpl> impl_;
};

inline constexpr std::uint64_t kMaxTicksPerStep = 8;

}  // namespace kemlin::app
