#include "engine/render/internal/pass_probe.h"

#include <algorithm>
#include <cstring>

namespace kemlin::render {

PassStatistics DecodeVulkanStatistics(const std::byte* raw, bool mesh) {
  std::uint64_t v[8] = {};
  std::memcpy(v, raw, (mesh ? 8 : 6) * sizeof(std::uint64_t));
  PassStatistics s;
  s.ia_vertices = v[0];
  s.ia_primitives = v[1];
  s.vs_invocations = v[2];
  s.clipping_primitives = v[3];
  s.ps_invocations = v[4];
  s.cs_invocations = v[5];
  s.as_invocations = v[6];
  s.ms_invocations = v[7];
  return s;  // mesh primitives are not among Vulkan's statistics
}

PassProbe::PassProbe(krhi::IDevice* device, bool enabled, std::uint64_t result_size, bool per_draw)
    : device_(device), enabled_(enabled), result_size_(result_size), per_draw_(per_draw) {
  if (!enabled_ || device_ == nullptr) {
    enabled_ = false;
    return;
  }
  for (Slot& slot : slots_) {
    krhi::BufferDesc desc;
    desc.byte_size = result_size_ * QueriesPerSlot();
    desc.debug_name = "pass statistics readback";
    desc.cpu_access = krhi::CpuAccess::Read;
    desc.initial_state = krhi::ResourceStates::CopyDest;
    desc.keep_initial_state = true;
    slot.readback = device_->CreateBuffer(desc);
    slot.event = device_->CreateEventQuery();
    slot.pass_names.reserve(QueriesPerSlot());
    if (!slot.readback || !slot.event) enabled_ = false;
  }
}

void PassProbe::ResetQueries(krhi::ICommandList*, std::uint32_t, std::uint32_t) {}
void PassProbe::FrameStarted(krhi::ICommandList*, std::uint32_t, const PassStatisticsConsumer&) {}
void PassProbe::MainPassStarted(krhi::ICommandList*, std::string_view) {}
void PassProbe::MainPassEnded() {}
void PassProbe::FrameEnded() {}

void PassProbe::StartProbeFrame(krhi::ICommandList* main, std::uint32_t frame, const PassStatisticsConsumer& consumer) {
  main_ = main;
  FrameStarted(main, frame, consumer);
  if (!enabled_) return;
  Slot& slot = slots_[ring_index_];
  ring_index_ = (ring_index_ + 1) % kSlots;
  if (slot.pending) {
    // The ring came round to a slot still in flight: its results are read first.
    device_->WaitEventQuery(slot.event);
    ReadSlot(slot, consumer);
  }
  std::lock_guard lock(lock_);
  slot.pass_names.clear();
  slot.draw_names.clear();
  slot.frame = frame;
  current_ = &slot;
  ResetQueries(main, SlotNumber(&slot) * QueriesPerSlot(), QueriesPerSlot());
}

void PassProbe::BeginPass(krhi::ICommandList* list, std::string_view name) {
  if (list == nullptr || main_ == nullptr || !Graphics(list)) return;
  if (list == main_) {
    main_scope_open_ = true;
    MainPassStarted(list, name);
  }
  std::lock_guard lock(lock_);
  if (current_ == nullptr) return;
  if (per_draw_) {
    scopes_.push_back({list, 0, std::string(name)});
    return;
  }
  if (current_->pass_names.size() >= QueriesPerSlot()) return;  // beyond the slot: no query
  const std::uint32_t index = SlotNumber(current_) * QueriesPerSlot() +
                              static_cast<std::uint32_t>(current_->pass_names.size());
  current_->pass_names.emplace_back(name);
  current_->draw_names.emplace_back();
  BeginQuery(list, index);
  scopes_.push_back({list, index, std::string(name)});
}

void PassProbe::EndPass(krhi::ICommandList* list) {
  if (list == nullptr || main_ == nullptr || !Graphics(list)) return;
  {
    std::lock_guard lock(lock_);
    auto scope = std::find_if(scopes_.begin(), scopes_.end(), [&](const Scope& s) { return s.list == list; });
    if (scope != scopes_.end()) {
      if (!per_draw_) EndQuery(list, scope->index);
      scopes_.erase(scope);
    }
  }
  if (list == main_ && main_scope_open_) {
    main_scope_open_ = false;
    MainPassEnded();
  }
}

bool PassProbe::HasOpenPass(const ListMatch& on_list) {
  std::lock_guard lock(lock_);
  return std::any_of(scopes_.begin(), scopes_.end(), [&](const Scope& s) { return on_list(s.list); });
}

std::optional<std::uint32_t> PassProbe::BeginDrawQuery(const ListMatch& on_list, const std::string& draw_name) {
  std::lock_guard lock(lock_);
  auto scope = std::find_if(scopes_.begin(), scopes_.end(), [&](const Scope& s) { return on_list(s.list); });
  if (scope == scopes_.end() || current_ == nullptr || current_->pass_names.size() >= QueriesPerSlot()) {
    return std::nullopt;
  }
  const std::uint32_t index =
      SlotNumber(current_) * QueriesPerSlot() + static_cast<std::uint32_t>(current_->pass_names.size());
  current_->pass_names.push_back(scope->pass);
  current_->draw_names.push_back(draw_name);
  return index;
}

void PassProbe::ResolveFrame(krhi::ICommandList* main) {
  std::lock_guard lock(lock_);
  if (current_ == nullptr || current_->pass_names.empty()) return;
  ResolveQueries(main, SlotNumber(current_) * QueriesPerSlot(), static_cast<std::uint32_t>(current_->pass_names.size()),
                 current_->readback);
}

void PassProbe::EndProbeFrame() {
  {
    std::lock_guard lock(lock_);
    if (current_ != nullptr) {
      device_->ResetEventQuery(current_->event);
      device_->SetEventQuery(current_->event, krhi::QueueType::Graphics);
      if (!current_->pass_names.empty()) current_->pending = true;
    }
    current_ = nullptr;
    main_ = nullptr;
    scopes_.clear();
    main_scope_open_ = false;
  }
  FrameEnded();
}

void PassProbe::CollectResults(const PassStatisticsConsumer& consumer, bool wait) {
  if (!enabled_) return;
  // Oldest first: the ring index names the slot the next frame takes.
  for (std::uint32_t i = 0; i < kSlots; ++i) {
    Slot& slot = slots_[(ring_index_ + i) % kSlots];
    if (&slot == current_ || !slot.pending) continue;
    if (wait) {
      device_->WaitEventQuery(slot.event);
    } else if (!device_->PollEventQuery(slot.event)) {
      return;  // the GPU is not there yet; later slots are younger
    }
    ReadSlot(slot, consumer);
  }
}

void PassProbe::ReadSlot(Slot& slot, const PassStatisticsConsumer& consumer) {
  slot.pending = false;
  const auto* raw = static_cast<const std::byte*>(device_->MapBuffer(slot.readback, krhi::CpuAccess::Read));
  if (raw == nullptr) return;  // the slot's results are dropped
  for (std::size_t i = 0; i < slot.pass_names.size(); ++i) {
    const PassStatistics statistics = DecodeStatistics(raw + i * result_size_);
    if (consumer) consumer(slot.frame, slot.pass_names[i], slot.draw_names[i], statistics);
  }
  device_->UnmapBuffer(slot.readback);
}

}  // namespace kemlin::render
