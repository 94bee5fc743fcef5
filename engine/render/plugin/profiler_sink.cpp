// The render profiler joins the renderer's timing sinks when the program starts, so every
// product whose renderer publishes timings feeds it.

#include "engine/render/api/profiler.h"

namespace kemlin::render::profiler {
namespace {

[[maybe_unused]] const bool kRegistered = AddTimingSink({&OnPassTimings, &OnFrameTimings});

}  // namespace
}  // namespace kemlin::render::profiler
