#include "engine/render/sort/api/sort.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/render/sort/api/sort_kernels.h"

namespace kemlin::render::sort {
namespace {

static_assert(sizeof(SortSetupBlock) == 48);
static_assert(sizeof(SortPassBlock) == 64);

// Writes the view into a handle's two words.
void Put(pass::ViewHandle view, uint& index, uint& reserved) {
  index = view.index;
  reserved = view.reserved;
}

template <class Block>
pass::Bytes BytesOf(const Block& block) {
  return std::as_bytes(std::span<const Block, 1>(&block, 1));
}

}  // namespace

void DeclareSort(pass::Declaration& declaration, const SortBuffers& names, std::uint32_t maxCount) {
  // maxCount up to whole blocks, at least one; the tables hold at most 800 blocks. In 64
  // bits: a count near 2^32 must not wrap to one block.
  const std::uint64_t n =
      std::max<std::uint64_t>(kSortBlock, std::uint64_t{maxCount} + (kSortBlock - 1)) & ~std::uint64_t{kSortBlock - 1};
  const std::uint64_t blocks = n / kSortBlock;
  const std::uint64_t tableBlocks = std::min<std::uint64_t>(blocks, kSortMaxGroups);
  const auto create = [&](std::string_view name, std::uint64_t bytes, std::uint32_t stride,
                          std::uint8_t indirect) {
    pass::BufferCreate entry;
    entry.name = name;
    entry.byte_size = bytes;
    entry.stride = stride;
    entry.indirect_args = indirect;
    entry.constant = 0;
    entry.usage = pass::Usage::kWrite;
    entry.persistent = 0;
    pass::BufferLists::Append(declaration.buffers, entry);
  };
  create(names.scratchKeys, n * 4, 4, 0);
  create(names.scratchPayload, n * 4, 4, 0);
  create(names.sumTable, tableBlocks * kSortBins * 4, 4, 0);
  create(names.reduceTable, (tableBlocks + kSortBlock - 1) / kSortBlock * kSortBins * 4, 4, 0);
  create(names.params, kSortParamWords * 4, kSortParamWords * 4, 0);
  create(names.countScatterArgs, 12, 4, 1);
  create(names.reduceScanArgs, 12, 4, 1);
  for (const std::string_view name :
       {names.elementCount, names.params, names.countScatterArgs, names.reduceScanArgs, names.params,
        names.keys, names.scratchKeys, names.payload, names.scratchPayload, names.sumTable,
        names.reduceTable}) {
    declaration.Access(name, true);
  }
}

bool RecordSort(pass::Recorder& recorder, const SortPipelines& pipelines, const SortBuffers& names,
                std::uint32_t maxCount, std::uint32_t countOffset, std::uint8_t keyBits) {
  if (countOffset % 4 != 0 || pipelines.setup == 0 || pipelines.count == 0 || pipelines.reduce == 0 ||
      pipelines.scan == 0 || pipelines.scanAdd == 0 || pipelines.scatter == 0) {
    return false;
  }
  const auto view = [&](std::string_view name) {
    return name.empty() ? pass::ViewHandle{} : recorder.WriteBuffer(name);
  };
  SortSetupBlock setup{};
  Put(view(names.elementCount), setup.element_count, setup.element_count_reserved);
  Put(view(names.params), setup.params, setup.params_reserved);
  Put(view(names.countScatterArgs), setup.count_scatter_args, setup.count_scatter_args_reserved);
  Put(view(names.reduceScanArgs), setup.reduce_scan_args, setup.reduce_scan_args_reserved);
  setup.count_word = countOffset / 4;
  setup.max_count = maxCount;
  recorder.Dispatch(pipelines.setup, BytesOf(setup), 1, 1, 1);

  const std::uint32_t passes = keyBits / 4;
  for (std::uint32_t i = 0; i < passes; ++i) {
    const bool even = i % 2 == 0;
    SortPassBlock block{};
    Put(view(names.params), block.params, block.params_reserved);
    Put(view(even ? names.keys : names.scratchKeys), block.src_keys, block.src_keys_reserved);
    Put(view(even ? names.scratchKeys : names.keys), block.dst_keys, block.dst_keys_reserved);
    Put(view(even ? names.payload : names.scratchPayload), block.src_payload, block.src_payload_reserved);
    Put(view(even ? names.scratchPayload : names.payload), block.dst_payload, block.dst_payload_reserved);
    Put(view(names.sumTable), block.sum_table, block.sum_table_reserved);
    Put(view(names.reduceTable), block.reduce_table, block.reduce_table_reserved);
    block.shift = 4 * i;
    const pass::Bytes bytes = BytesOf(block);
    recorder.DispatchIndirect(pipelines.count, bytes, names.countScatterArgs, 0);
    recorder.DispatchIndirect(pipelines.reduce, bytes, names.reduceScanArgs, 0);
    recorder.Dispatch(pipelines.scan, bytes, 1, 1, 1);
    recorder.DispatchIndirect(pipelines.scanAdd, bytes, names.reduceScanArgs, 0);
    recorder.DispatchIndirect(pipelines.scatter, bytes, names.countScatterArgs, 0);
  }
  return true;
}

}  // namespace kemlin::render::sort
