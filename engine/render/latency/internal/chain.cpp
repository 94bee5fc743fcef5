#include "engine/render/latency/internal/chain.h"

#include <utility>

#include "engine/render/latency/internal/layers.h"
#include "engine/render/latency/internal/vendor.h"

namespace kemlin::render {
namespace {

using Factory = std::unique_ptr<LowLatency> (*)(const NativeHandles&, std::string&);

struct Vendor {
  std::uint32_t id;
  Factory create;
  const char* name;
};
constexpr Vendor kVendors[] = {
    {0x8086, &CreateXell, "xell"}, {0x10DE, &CreateReflex, "reflex"}, {0x1002, &CreateAntiLag2, "antilag2"}};

}  // namespace

LatencyChain BuildLatencyChain(const NativeHandles& handles, bool reducers_on) {
  LatencyChain out;
  std::unique_ptr<LowLatency> reducer;
  if (reducers_on) {
    for (const Vendor& vendor : kVendors) {
      if (vendor.id != handles.vendor_id) continue;
      std::string error;
      reducer = vendor.create(handles, error);
      if (reducer == nullptr) out.failures += std::string(vendor.name) + ": " + error + "\n";
    }
    if (reducer == nullptr) {
      if (std::unique_ptr<GpuFence> fence = CreateGpuFence(handles)) {
        reducer = std::make_unique<Pacing>(std::move(fence));
      } else {
        out.failures += "pacing: no GPU fence on this API\n";
      }
    }
  }
  std::unique_ptr<GpuClock> clock = CreateGpuClock(handles);
  if (reducer == nullptr && clock == nullptr) return out;
  out.measured = clock != nullptr;
  std::unique_ptr<LowLatency> chain = std::make_unique<Metered>(std::move(reducer), std::move(clock));
  if (handles.present_wait != nullptr) {
    chain = std::make_unique<DisplayWait>(std::move(chain), reinterpret_cast<PresentWait>(handles.present_wait),
                                          handles.context);
  }
  out.chain = CreatePclStats(std::move(chain));
  return out;
}

}  // namespace kemlin::render
