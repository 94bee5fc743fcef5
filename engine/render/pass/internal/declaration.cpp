#include "engine/render/pass/api/declaration.h"

#include <array>
#include <optional>

namespace kemlin::render::pass {
namespace {

template <class Entry>
std::optional<std::size_t> FindName(std::span<const Entry> entries, std::string_view name) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t UsageState(Usage usage) {
  static constexpr std::array<std::uint32_t, 10> kStates{0x40,   0x80,  0x60,  0x10,  0x2000,
                                                         0x1000, 0x100, 0x400, 0x200, 0x2};
  const auto index = static_cast<std::size_t>(usage);
  return index < kStates.size() ? kStates[index] : 0;
}

void Declaration::Read(std::string_view name, Usage usage, bool optional) {
  AccessLists::Append(reads, {name, usage, static_cast<std::uint8_t>(optional ? 1 : 0)});
}

void Declaration::Write(std::string_view name, Usage usage, bool optional) {
  AccessLists::Append(writes, {name, usage, static_cast<std::uint8_t>(optional ? 1 : 0)});
}

void Declaration::Access(std::string_view name, bool write) {
  if (name.empty()) return;
  if (FindName(TextureLists::Entries(textures), name) ||
      FindName(BufferLists::Entries(buffers), name))
    return;
  if (FindName(AccessLists::Entries(writes), name)) return;
  if (const auto at = FindName(AccessLists::Entries(reads), name)) {
    if (!write) return;
    const std::uint8_t optional = AccessLists::Entries(reads)[*at].optional;
    // Built on copies so a failing intern leaves the declaration as it was.
    std::uint32_t new_reads = reads;
    std::uint32_t new_writes = writes;
    AccessLists::RemoveAt(new_reads, *at);
    AccessLists::Append(new_writes, {name, Usage::kWrite, optional});
    reads = new_reads;
    writes = new_writes;
    return;
  }
  if (write) {
    AccessLists::Append(writes, {name, Usage::kWrite, 0});
  } else {
    AccessLists::Append(reads, {name, raster != 0 ? Usage::kPixelRead : Usage::kRead, 0});
  }
}

SlotMap<RecordCallback>& RecordCallbacks() {
  static auto* const map = new SlotMap<RecordCallback>();
  return *map;
}

SlotHandle AddRecordCallback(RecordCallback&& callback) {
  RecordCallback taken = std::move(callback);
  callback = nullptr;
  return RecordCallbacks().Add(std::move(taken));
}

const RecordCallback* GetRecordCallback(SlotHandle handle) {
  return RecordCallbacks().Get(handle);
}

}  // namespace kemlin::render::pass
