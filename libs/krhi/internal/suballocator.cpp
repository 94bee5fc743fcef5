#include "libs/krhi/api/suballocator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>

namespace krhi {

namespace {

constexpr std::uint32_t kSecondLevelBits = 3;  // 8 bins per power of two
constexpr std::uint32_t kSecondLevel = 1u << kSecondLevelBits;
constexpr std::uint32_t kFirstLevel = 64;
constexpr std::uint64_t kMinimumGranule = 16;  // every offset and size is a multiple

struct Block;

}  // namespace

struct Allocation {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  Block* block = nullptr;
  Allocation* prev_physical = nullptr;
  Allocation* next_physical = nullptr;
  Allocation* prev_free = nullptr;
  Allocation* next_free = nullptr;
  bool free = false;
  std::string name;
};

namespace {

struct Block {
  std::uint64_t memory = 0;
  std::uint64_t size = 0;
  std::uint32_t type = 0;
  bool dedicated = false;
  std::uint32_t map_count = 0;
  std::byte* mapped = nullptr;
  std::uint32_t used = 0;  // allocations placed in it
};

// Size class of a free range: first level = floor(log2), second = the next bits.
struct Bin {
  std::uint32_t first;
  std::uint32_t second;
};

Bin BinOf(std::uint64_t size) {
  const std::uint32_t first = 63 - static_cast<std::uint32_t>(std::countl_zero(size));
  const std::uint32_t second =
      first < kSecondLevelBits ? 0 : static_cast<std::uint32_t>((size >> (first - kSecondLevelBits)) & (kSecondLevel - 1));
  return {first, second};
}

// The smallest bin whose every range holds at least `size` bytes.
Bin SearchBinOf(std::uint64_t size) {
  const std::uint32_t first = 63 - static_cast<std::uint32_t>(std::countl_zero(size));
  if (first >= kSecondLevelBits) {
    const std::uint64_t round = (std::uint64_t{1} << (first - kSecondLevelBits)) - 1;
    if (size <= ~std::uint64_t{0} - round) size += round;
  }
  return BinOf(size);
}

struct TypeBins {
  std::uint64_t first_bitmap = 0;
  std::array<std::uint32_t, kFirstLevel> second_bitmaps{};
  std::array<Allocation*, kFirstLevel * kSecondLevel> heads{};
  std::vector<std::unique_ptr<Block>> blocks;
};

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

}  // namespace

struct SubAllocator::Impl {
  SubAllocatorDesc desc;
  mutable std::mutex mutex;
  std::vector<TypeBins> types;
  std::vector<std::unique_ptr<Block>> dedicated;
  // Allocation records come from chunks and are reused, so the hot path does not reach
  // the C++ heap.
  std::vector<std::unique_ptr<Allocation[]>> chunks;
  std::vector<Allocation*> spare;
  AllocatorStatistics stats;

  Allocation* NewRecord() {
    if (spare.empty()) {
      constexpr std::size_t kChunk = 1024;
      chunks.push_back(std::make_unique<Allocation[]>(kChunk));
      Allocation* chunk = chunks.back().get();
      for (std::size_t i = kChunk; i-- > 0;) spare.push_back(&chunk[i]);
    }
    Allocation* record = spare.back();
    spare.pop_back();
    *record = Allocation{};
    return record;
  }
  void DropRecord(Allocation* record) {
    record->name.clear();
    spare.push_back(record);
  }

  void Insert(TypeBins& bins, Allocation* range) {
    const Bin bin = BinOf(range->size);
    Allocation*& head = bins.heads[bin.first * kSecondLevel + bin.second];
    range->free = true;
    range->prev_free = nullptr;
    range->next_free = head;
    if (head != nullptr) head->prev_free = range;
    head = range;
    bins.first_bitmap |= std::uint64_t{1} << bin.first;
    bins.second_bitmaps[bin.first] |= 1u << bin.second;
  }
  void Remove(TypeBins& bins, Allocation* range) {
    const Bin bin = BinOf(range->size);
    Allocation*& head = bins.heads[bin.first * kSecondLevel + bin.second];
    if (range->prev_free != nullptr) range->prev_free->next_free = range->next_free;
    else head = range->next_free;
    if (range->next_free != nullptr) range->next_free->prev_free = range->prev_free;
    range->prev_free = range->next_free = nullptr;
    range->free = false;
    if (head == nullptr) {
      bins.second_bitmaps[bin.first] &= ~(1u << bin.second);
      if (bins.second_bitmaps[bin.first] == 0) bins.first_bitmap &= ~(std::uint64_t{1} << bin.first);
    }
  }
  // The first free range in a bin at or above `from`, or null.
  static Allocation* FindFrom(TypeBins& bins, Bin from) {
    if (from.first >= kFirstLevel) return nullptr;
    std::uint32_t second_map = bins.second_bitmaps[from.first] & (~0u << from.second);
    std::uint32_t first = from.first;
    if (second_map == 0) {
      const std::uint64_t first_map =
          from.first + 1 >= kFirstLevel ? 0 : bins.first_bitmap & (~std::uint64_t{0} << (from.first + 1));
      if (first_map == 0) return nullptr;
      first = static_cast<std::uint32_t>(std::countr_zero(first_map));
      second_map = bins.second_bitmaps[first];
    }
    const auto second = static_cast<std::uint32_t>(std::countr_zero(second_map));
    return bins.heads[first * kSecondLevel + second];
  }

  // Places `size` bytes aligned to `alignment` in a free range of the type's blocks.
  Allocation* Place(TypeBins& bins, std::uint64_t size, std::uint64_t alignment) {
    Allocation* range = FindFrom(bins, SearchBinOf(size));
    if (range != nullptr && AlignUp(range->offset, alignment) + size > range->offset + range->size) {
      // Not enough room once aligned: look where every range holds the worst padding too.
      range = FindFrom(bins, SearchBinOf(size + alignment - 1));
    }
    if (range == nullptr) return nullptr;
    Remove(bins, range);
    const std::uint64_t start = AlignUp(range->offset, alignment);
    if (start > range->offset) {
      // The padding in front stays free as a range of its own.
      Allocation* front = NewRecord();
      front->offset = range->offset;
      front->size = start - range->offset;
      front->block = range->block;
      front->prev_physical = range->prev_physical;
      front->next_physical = range;
      if (range->prev_physical != nullptr) range->prev_physical->next_physical = front;
      range->prev_physical = front;
      range->offset = start;
      range->size -= front->size;
      Insert(bins, front);
    }
    if (range->size > size) {
      Allocation* back = NewRecord();
      back->offset = range->offset + size;
      back->size = range->size - size;
      back->block = range->block;
      back->prev_physical = range;
      back->next_physical = range->next_physical;
      if (range->next_physical != nullptr) range->next_physical->prev_physical = back;
      range->next_physical = back;
      range->size = size;
      Insert(bins, back);
    }
    ++range->block->used;
    return range;
  }

  bool NewBlock(std::uint32_t type, std::uint64_t size) {
    std::uint64_t memory = 0;
    if (!desc.source->Allocate(type, size, memory)) return false;
    auto block = std::make_unique<Block>();
    block->memory = memory;
    block->size = size;
    block->type = type;
    Allocation* whole = NewRecord();
    whole->size = size;
    whole->block = block.get();
    TypeBins& bins = types[type];
    Insert(bins, whole);
    bins.blocks.push_back(std::move(block));
    ++stats.block_count;
    stats.block_bytes += size;
    return true;
  }

  void ReleaseBlock(TypeBins& bins, Block* block) {
    if (block->mapped != nullptr) desc.source->Unmap(block->memory);
    desc.source->Free(block->memory);
    --stats.block_count;
    stats.block_bytes -= block->size;
    bins.blocks.erase(std::find_if(bins.blocks.begin(), bins.blocks.end(),
                                   [&](const std::unique_ptr<Block>& b) { return b.get() == block; }));
  }

  std::uint64_t BlockSize(std::uint32_t heap) const {
    const std::uint64_t heap_size = heap < desc.heap_sizes.size() ? desc.heap_sizes[heap] : 0;
    if (heap_size != 0 && heap_size <= 1024ull * 1024 * 1024) {
      return std::max<std::uint64_t>(AlignUp(heap_size / 8, kMinimumGranule), kMinimumGranule);
    }
    return desc.block_size;
  }

  AllocationResult AllocateFrom(std::uint32_t type, const AllocationRequest& request, Allocation*& out) {
    const std::uint64_t alignment = std::max<std::uint64_t>(request.alignment, kMinimumGranule);
    const std::uint64_t size = AlignUp(request.size, kMinimumGranule);
    const std::uint64_t block_size = BlockSize(desc.types[type].heap_index);
    if (!request.dedicated && size <= block_size / 2) {
      TypeBins& bins = types[type];
      Allocation* placed = Place(bins, size, alignment);
      if (placed == nullptr && NewBlock(type, block_size)) placed = Place(bins, size, alignment);
      if (placed != nullptr) {
        ++stats.allocation_count;
        stats.allocation_bytes += placed->size;
        out = placed;
        return AllocationResult::Success;
      }
    }
    // Large, asked for, or no block could be had: a memory object of its own.
    std::uint64_t memory = 0;
    if (!desc.source->Allocate(type, request.size, memory)) return AllocationResult::OutOfMemory;
    auto block = std::make_unique<Block>();
    block->memory = memory;
    block->size = request.size;
    block->type = type;
    block->dedicated = true;
    block->used = 1;
    Allocation* whole = NewRecord();
    whole->size = request.size;
    whole->block = block.get();
    dedicated.push_back(std::move(block));
    ++stats.allocation_count;
    stats.allocation_bytes += request.size;
    ++stats.block_count;
    stats.block_bytes += request.size;
    ++stats.dedicated_count;
    out = whole;
    return AllocationResult::Success;
  }
};

SubAllocator::SubAllocator(const SubAllocatorDesc& desc) : impl_(std::make_unique<Impl>()) {
  impl_->desc = desc;
  impl_->types.resize(desc.types.size());
}

SubAllocator::~SubAllocator() {
  for (TypeBins& bins : impl_->types) {
    while (!bins.blocks.empty()) impl_->ReleaseBlock(bins, bins.blocks.back().get());
  }
  for (auto& block : impl_->dedicated) {
    if (block->mapped != nullptr) impl_->desc.source->Unmap(block->memory);
    impl_->desc.source->Free(block->memory);
  }
}

int SubAllocator::FindMemoryType(std::uint32_t type_bits, std::uint32_t required_flags) const {
  for (std::size_t i = 0; i < impl_->desc.types.size() && i < 32; ++i) {
    if ((type_bits >> i & 1u) != 0 && (impl_->desc.types[i].property_flags & required_flags) == required_flags) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::uint64_t SubAllocator::BlockSizeForHeap(std::uint32_t heap) const { return impl_->BlockSize(heap); }

AllocationResult SubAllocator::Allocate(const AllocationRequest& request, Allocation*& out) {
  out = nullptr;
  if (request.size == 0 || request.alignment == 0 || !std::has_single_bit(request.alignment) ||
      impl_->desc.source == nullptr) {
    return AllocationResult::BadRequest;
  }
  std::lock_guard lock(impl_->mutex);
  bool any_type = false;
  // The first fitting type first; the others that fit when it is out of memory.
  for (std::size_t i = 0; i < impl_->desc.types.size() && i < 32; ++i) {
    if ((request.type_bits >> i & 1u) == 0 ||
        (impl_->desc.types[i].property_flags & request.required_flags) != request.required_flags) {
      continue;
    }
    any_type = true;
    if (impl_->AllocateFrom(static_cast<std::uint32_t>(i), request, out) == AllocationResult::Success) {
      return AllocationResult::Success;
    }
  }
  return any_type ? AllocationResult::OutOfMemory : AllocationResult::NoMemoryType;
}

void SubAllocator::Free(Allocation* allocation) {
  if (allocation == nullptr) return;
  std::lock_guard lock(impl_->mutex);
  Impl& impl = *impl_;
  Block* block = allocation->block;
  --impl.stats.allocation_count;
  impl.stats.allocation_bytes -= allocation->size;
  if (block->dedicated) {
    if (block->mapped != nullptr) impl.desc.source->Unmap(block->memory);
    impl.desc.source->Free(block->memory);
    --impl.stats.block_count;
    impl.stats.block_bytes -= block->size;
    --impl.stats.dedicated_count;
    impl.dedicated.erase(std::find_if(impl.dedicated.begin(), impl.dedicated.end(),
                                      [&](const std::unique_ptr<Block>& b) { return b.get() == block; }));
    impl.DropRecord(allocation);
    return;
  }
  TypeBins& bins = impl.types[block->type];
  --block->used;
  // Merge with free neighbours.
  if (Allocation* prev = allocation->prev_physical; prev != nullptr && prev->free) {
    impl.Remove(bins, prev);
    allocation->offset = prev->offset;
    allocation->size += prev->size;
    allocation->prev_physical = prev->prev_physical;
    if (prev->prev_physical != nullptr) prev->prev_physical->next_physical = allocation;
    impl.DropRecord(prev);
  }
  if (Allocation* next = allocation->next_physical; next != nullptr && next->free) {
    impl.Remove(bins, next);
    allocation->size += next->size;
    allocation->next_physical = next->next_physical;
    if (next->next_physical != nullptr) next->next_physical->prev_physical = allocation;
    impl.DropRecord(next);
  }
  allocation->name.clear();
  if (block->used == 0) {
    // Keep one empty block per type for the next allocation; give the others back.
    std::size_t empty = 0;
    for (const auto& b : bins.blocks) empty += b->used == 0 ? 1 : 0;
    if (empty > 1) {
      impl.DropRecord(allocation);
      impl.ReleaseBlock(bins, block);
      return;
    }
  }
  impl.Insert(bins, allocation);
}

AllocationInfo SubAllocator::Info(const Allocation* allocation) const {
  if (allocation == nullptr) return {};
  const Block* block = allocation->block;
  return {block->memory, allocation->offset, allocation->size, block->type, block->dedicated};
}

void SubAllocator::SetName(Allocation* allocation, std::string_view name) {
  if (allocation == nullptr) return;
  std::lock_guard lock(impl_->mutex);
  allocation->name = name;
}

std::string SubAllocator::Name(const Allocation* allocation) const {
  if (allocation == nullptr) return {};
  std::lock_guard lock(impl_->mutex);
  return allocation->name;
}

void* SubAllocator::Map(Allocation* allocation) {
  if (allocation == nullptr) return nullptr;
  std::lock_guard lock(impl_->mutex);
  Block* block = allocation->block;
  if (block->map_count == 0) {
    block->mapped = static_cast<std::byte*>(impl_->desc.source->Map(block->memory));
    if (block->mapped == nullptr) return nullptr;
  }
  ++block->map_count;
  return block->mapped + allocation->offset;
}

void SubAllocator::Unmap(Allocation* allocation) {
  if (allocation == nullptr) return;
  std::lock_guard lock(impl_->mutex);
  Block* block = allocation->block;
  if (block->map_count == 0) return;
  if (--block->map_count == 0) {
    impl_->desc.source->Unmap(block->memory);
    block->mapped = nullptr;
  }
}

AllocatorStatistics SubAllocator::Statistics() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->stats;
}

}  // namespace krhi
