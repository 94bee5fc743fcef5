#include <memory>
#include <string_view>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/gpu_price/api/price.h"
#include "engine/gpu_price/internal/price_step.h"
#include "engine/gpu_price/internal/tuning_data_file.h"
#include "engine/log/api/log.h"
#include "engine/plugin/api/import.h"
#include "engine/render/passes/temporal/api/temporal.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::gpu_price {
namespace {

constexpr std::int32_t kLogFrames = 300;

struct LoopState {
  loop::Memory memory;
  std::int32_t frames = 0;  // timed frames since the last log line
};

template <class T>
void RegisterLocal(kecs::world& world) {
  ecs::AddTrait<ecs::trait::Local>(world.component<T>(kecs::root));
}

PriceInputs Inputs(const kecs::world& world, float dt) {
  PriceInputs in;
  in.dt = dt;
  if (const auto* resolution = world.get<render::temporal::DynamicResolution>()) {
    in.enabled = resolution->enabled;
    in.timed = resolution->gpu_ms > 0.0f;
    in.gpu_ms = resolution->gpu_ms;
    in.target_gpu_ms = resolution->target_gpu_ms;
    in.min_scale = resolution->min_scale;
    in.scale = resolution->scale;
  }
  return in;
}

void Loop(kecs::iter& it, LoopState& state) {
  while (it.next()) {
  }
  const kecs::world world = it.world();
  Price* price = world.get_mut<Price>();
  if (price == nullptr) return;
  const config::GpuPriceTuning* root = TuningData();
  const PriceTuning tuning = ReadTuning(*root);
  const float margin = root->switch_margin();
  const float ratio = price->render_ratio;
  *price = StepPrice(*price, state.memory, tuning, Inputs(world, it.delta_time()));
  price->render_ratio = ratio;
  price->switch_margin = margin;
  if (const auto* frame = world.get<render::temporal::TemporalFrame>()) {
    if (frame->display.width > 0 && frame->render.width > 0) {
      price->render_ratio = static_cast<float>(frame->render.width) / static_cast<float>(frame->display.width);
    }
  }
  if (price->state == kUntimed || ++state.frames < kLogFrames) return;
  state.frames = 0;
  if (!log::Enabled(log::Level::Info)) return;
  PriceText text;
  FormatPrice(*price, text);
  KEMLIN_LOG_INFO("{}", std::string_view(text));
}

}  // namespace

GpuPrice::GpuPrice(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<GpuPrice>();
  ecs::RegisterTraits(world);
  RegisterLocal<Price>(world);
  RegisterLocal<render::temporal::DynamicResolution>(world);
  RegisterLocal<render::temporal::TemporalFrame>(world);
  if (!world.has<Price>()) world.set(Price{});
  auto state = std::make_shared<LoopState>();
  ecs::SystemKind<ecs::phase::Interpolate>(world.system("GpuPriceLoop"))
      .run([state](kecs::iter& it) { Loop(it, *state); });
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::gpu_price::GpuPrice",
                                               [](kecs::world& world) { world.import<GpuPrice>(); });

}  // namespace
}  // namespace kemlin::gpu_price
