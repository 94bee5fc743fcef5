#include "engine/render/internal/breadcrumbs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "engine/crash/api/crash.h"
#include "engine/render/internal/gpu_context.h"

namespace kemlin::render {
namespace {

// The list the calling thread last marked on, with the generation and its slot then.
struct ThreadSlot {
  const Breadcrumbs* owner = nullptr;
  const krhi::ICommandList* list = nullptr;
  std::uint64_t generation = 0;
  std::uint32_t slot = 0;
};
thread_local ThreadSlot t_slot;

}  // namespace

Breadcrumbs::Breadcrumbs() : names_(new char[kRing][kLabelBytes]()) {}

Breadcrumbs::~Breadcrumbs() {
  if (t_slot.owner == this) t_slot = {};
  delete[] names_;
}

bool Breadcrumbs::Create(krhi::IDevice* device) {
  krhi::BufferDesc desc;
  desc.byte_size = kSlots * 4;
  desc.debug_name = "GPU breadcrumbs (unsynchronized)";
  desc.cpu_access = krhi::CpuAccess::Read;
  desc.keep_initial_state = true;
  krhi::BufferHandle buffer = device->CreateBuffer(desc);
  if (!buffer) return false;
  void* view = device->MapBuffer(buffer, krhi::CpuAccess::Read);
  if (view == nullptr) return false;
  device_ = device;
  buffer_ = std::move(buffer);
  view_ = static_cast<std::uint32_t*>(view);
  return true;
}

void Breadcrumbs::Mark(krhi::ICommandList* list, std::string_view label, std::int64_t argument) {
  if (view_ == nullptr || !frame_open_.load() || list == nullptr) return;
  if (list->Parameters().queue_type != krhi::QueueType::Graphics) return;
  std::lock_guard lock(mutex_);
  const std::uint64_t generation = generation_.load();
  if (t_slot.owner != this || t_slot.list != list || t_slot.generation != generation) {
    t_slot = {this, list, generation, slot_counter_ % kSlots};
    ++slot_counter_;
  }
  const std::uint32_t index = next_index_++;
  char* name = names_[index % kRing];
  const int length = static_cast<int>(std::min<std::size_t>(label.size(), kLabelBytes));
  if (argument >= 0) {
    std::snprintf(name, kLabelBytes, "%.*s %lld", length, label.data(), static_cast<long long>(argument));
  } else {
    std::snprintf(name, kLabelBytes, "%.*s", length, label.data());
  }
  list->BeginMarker(name);
  list->EndMarker();
  std::byte bytes[4];
  std::memcpy(bytes, &index, sizeof(index));
  list->WriteBuffer(buffer_, bytes, 4ull * t_slot.slot);
}

std::string_view Breadcrumbs::Label(std::uint32_t index) const { return names_[index % kRing]; }

std::uint32_t Breadcrumbs::Reached() const {
  if (view_ == nullptr) return 0;
  return *std::max_element(view_, view_ + kSlots);
}

std::string Breadcrumbs::FaultMessage() const {
  std::string message = "device lost";
  if (view_ == nullptr) return message;
  const std::uint32_t reached = Reached();
  const std::uint32_t recorded = next_index_ - 1;
  if (reached > 0) {
    message += fmt::format(" in pass {} of {} ({})", reached, recorded, Label(reached));
  } else {
    message += fmt::format(" before the first pass of {}", recorded);
  }
  return message;
}

bool Breadcrumbs::OnDeviceLost(std::string_view api) {
  if (device_lost_.exchange(true)) return false;
  PrintLine("render: GPU device lost; rendering stopped");
  if (view_ != nullptr) {
    const std::uint32_t reached = Reached();
    const std::uint32_t next = next_index_;
    PrintLine(fmt::format("[gpu] breadcrumbs: GPU reached pass {} of {} recorded", reached, next - 1));
    // Only the newest labels are still in the ring.
    const std::uint32_t oldest = next < kRing + 2 ? 1 : next - kRing;
    const std::uint32_t first = std::max(oldest, reached < 8 ? 1u : reached - 6);
    const std::uint32_t last = std::min(reached + 6, next - 1);
    for (std::uint32_t j = first; j <= last; ++j) {
      const char* marker = j == reached ? "->" : j < reached ? "  " : " ?";
      PrintLine(fmt::format("[gpu]   {} {} {}", marker, j, Label(j)));
    }
  }
  crash::ReportGpuFault(api, FaultMessage());
  return true;
}

}  // namespace kemlin::render
