#pragma once

// The per-pass pipeline-statistics probe: queries around each pass (or, with command
// counting on Vulkan, around each draw and dispatch), resolved into per-frame readback
// buffers and read a few frames later through a ring of 8 slots, one record per query.
// The API's own query calls are the subclass's; the ring is here.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/api/records.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

// (frame number, pass name, draw name, statistics), once per query, on the collecting thread.
using PassStatisticsConsumer =
    std::function<void(std::uint32_t, const std::string&, const std::string&, const PassStatistics&)>;

// Vulkan's raw result: 6 u64 in the order of the statistic bits, 8 with mesh statistics.
PassStatistics DecodeVulkanStatistics(const std::byte* raw, bool mesh);

class PassProbe {
 public:
  static constexpr std::uint32_t kSlots = 8;

  PassProbe(krhi::IDevice* device, bool enabled, std::uint64_t result_size, bool per_draw);
  virtual ~PassProbe() = default;
  PassProbe(const PassProbe&) = delete;
  PassProbe& operator=(const PassProbe&) = delete;

  bool Enabled() const { return enabled_; }
  bool PerDraw() const { return per_draw_; }
  std::uint64_t ResultSize() const { return result_size_; }
  // Queries of one slot: 4096 per draw, 128 per pass.
  std::uint32_t QueriesPerSlot() const { return per_draw_ ? 4096u : 128u; }

  void StartProbeFrame(krhi::ICommandList* main, std::uint32_t frame, const PassStatisticsConsumer& consumer);
  void BeginPass(krhi::ICommandList* list, std::string_view name);
  void EndPass(krhi::ICommandList* list);
  void ResolveFrame(krhi::ICommandList* main);
  void EndProbeFrame();
  void CollectResults(const PassStatisticsConsumer& consumer, bool wait);

 protected:
  virtual void ResetQueries(krhi::ICommandList* list, std::uint32_t first, std::uint32_t count);
  virtual void BeginQuery(krhi::ICommandList* list, std::uint32_t index) = 0;
  virtual void EndQuery(krhi::ICommandList* list, std::uint32_t index) = 0;
  virtual void ResolveQueries(krhi::ICommandList* list, std::uint32_t first, std::uint32_t count,
                              const krhi::BufferHandle& readback) = 0;
  virtual PassStatistics DecodeStatistics(const std::byte* raw) const = 0;
  virtual void FrameStarted(krhi::ICommandList* list, std::uint32_t frame, const PassStatisticsConsumer& consumer);
  virtual void MainPassStarted(krhi::ICommandList* list, std::string_view name);
  virtual void MainPassEnded();
  virtual void FrameEnded();

  // Per draw: whether a pass is open on a list `on_list` picks; and a query for a draw
  // recorded there, with `draw_name`: its global index, or nothing (no open pass on such a
  // list any more, or the slot is full).
  using ListMatch = std::function<bool(const krhi::ICommandList*)>;
  bool HasOpenPass(const ListMatch& on_list);
  std::optional<std::uint32_t> BeginDrawQuery(const ListMatch& on_list, const std::string& draw_name);
  krhi::IDevice* device() const { return device_; }

 private:
  struct Slot {
    krhi::BufferHandle readback;
    krhi::EventQueryHandle event;
    std::vector<std::string> pass_names;
    std::vector<std::string> draw_names;
    std::uint32_t frame = 0;
    bool pending = false;
  };
  struct Scope {
    krhi::ICommandList* list;
    std::uint32_t index;
    std::string pass;
  };
  void ReadSlot(Slot& slot, const PassStatisticsConsumer& consumer);
  std::uint32_t SlotNumber(const Slot* slot) const { return static_cast<std::uint32_t>(slot - slots_.data()); }
  static bool Graphics(const krhi::ICommandList* list) {
    return list->Parameters().queue_type == krhi::QueueType::Graphics;
  }

  krhi::IDevice* device_;
  bool enabled_;
  std::uint64_t result_size_;
  bool per_draw_;
  std::mutex lock_;
  std::array<Slot, kSlots> slots_;
  std::uint32_t ring_index_ = 0;
  Slot* current_ = nullptr;
  krhi::ICommandList* main_ = nullptr;
  std::vector<Scope> scopes_;
  bool main_scope_open_ = false;
};

}  // namespace kemlin::render
