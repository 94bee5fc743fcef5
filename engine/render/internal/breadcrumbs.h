#pragma once

// GPU breadcrumbs: before each traced command the renderer numbers a label and has the GPU
// write that number into a small CPU-readable buffer, one slot per command list. When the
// device is lost, the largest number there is the last command the GPU reached; the
// handler prints its neighbourhood, reports the loss once and stops rendering.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

class Breadcrumbs {
 public:
  static constexpr std::uint32_t kSlots = 64;
  static constexpr std::uint32_t kRing = 1024;
  static constexpr std::uint32_t kLabelBytes = 64;

  Breadcrumbs();
  ~Breadcrumbs();
  Breadcrumbs(const Breadcrumbs&) = delete;
  Breadcrumbs& operator=(const Breadcrumbs&) = delete;

  // Creates the 256-byte buffer and maps it for reading for good; false (marks do nothing)
  // when either fails.
  bool Create(krhi::IDevice* device);

  // Marks are written only while a frame is open.
  void SetFrameOpen(bool open) { frame_open_.store(open); }
  bool FrameOpen() const { return frame_open_.load(); }
  // Each frame's lists get fresh slots.
  void NextGeneration() { generation_.fetch_add(1); }

  // Numbers the label (with the argument when it is 0 or more) and records, on `list`, an
  // empty marker region of that name and the number's write into the list's slot. Lists
  // of other queues are not traced.
  void Mark(krhi::ICommandList* list, std::string_view label, std::int64_t argument);

  // The device-lost handler: sets the flag, prints the lost line and the neighbourhood of
  // the last reached mark, and reports the loss to crash reporting under `api`. Only the
  // first call does anything; false for the others.
  bool OnDeviceLost(std::string_view api);

  bool DeviceLost() const { return device_lost_.load(); }
  const std::atomic<bool>& DeviceLostFlag() const { return device_lost_; }
  std::uint32_t NextPassIndex() const { return next_index_; }
  // The mapped slots (null without the buffer); tests stand in for the GPU through it.
  std::uint32_t* View() const { return view_; }
  const krhi::BufferHandle& Buffer() const { return buffer_; }
  // The label of mark `index` as the ring holds it.
  std::string_view Label(std::uint32_t index) const;
  // The fault message for crash reporting as the handler would build it now.
  std::string FaultMessage() const;

 private:
  std::uint32_t Reached() const;

  krhi::IDevice* device_ = nullptr;
  krhi::BufferHandle buffer_;
  std::uint32_t* view_ = nullptr;
  std::mutex mutex_;
  std::uint32_t next_index_ = 1;
  std::uint32_t slot_counter_ = 0;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> frame_open_{false};
  std::atomic<bool> device_lost_{false};
  char (*names_)[kLabelBytes];
};

}  // namespace kemlin::render
