// The radix sort's kernels, in the common subset of C++ and GLSL: the six shaders and the
// CPU tests run the same lines. Each kernel is cut into phases at its workgroup barriers;
// a shader's main calls the phases with a barrier between them, and a CPU run calls each
// phase for every thread of a group before the next.
//
// Keys are sorted 4 bits a pass, least significant digit first, over blocks of 512
// elements: 128 threads, 4 consecutive elements each. The sum table holds one count per
// (digit, group), digit-major, so that its exclusive scan in table order is where each
// group's keys of each digit begin in the output.
#ifndef KEMLIN_RENDER_SORT_SORT_KERNELS_H
#define KEMLIN_RENDER_SORT_SORT_KERNELS_H

#ifdef __cplusplus
#include <algorithm>
#include <cstdint>
#include <vector>
namespace kemlin::render::sort {
using uint = std::uint32_t;
using std::min;
#define KS_FUNC inline
#else
#define KS_FUNC
#endif

const uint kSortThreads = 128u;
const uint kSortPerThread = 4u;
const uint kSortBlock = 512u;
const uint kSortBins = 16u;
const uint kSortMaxGroups = 800u;
// Workgroup memory: a column of 16 digit counts per thread, then 16 running offsets.
const uint kSortLdsOffsets = kSortBins * kSortThreads;
const uint kSortLdsWords = kSortLdsOffsets + kSortBins;

// Words of the `params` buffer the set-up kernel fills (24 bytes).
const uint kSortParamCount = 0u;
const uint kSortParamGroups = 1u;
const uint kSortParamBlocksPerGroup = 2u;
const uint kSortParamExtraBlocks = 3u;
const uint kSortParamReduceGroups = 4u;
const uint kSortParamBlocks = 5u;
const uint kSortParamWords = 6u;

// The set-up kernel's constants (48 bytes). A view is the storage-view handle the recorder
// hands out: index, then a reserved word.
struct SortSetupBlock {
  uint element_count;
  uint element_count_reserved;
  uint params;
  uint params_reserved;
  uint count_scatter_args;
  uint count_scatter_args_reserved;
  uint reduce_scan_args;
  uint reduce_scan_args_reserved;
  uint count_word;
  uint max_count;
  uint zero0;
  uint zero1;
};

// Every later kernel's constants (64 bytes).
struct SortPassBlock {
  uint params;
  uint params_reserved;
  uint src_keys;
  uint src_keys_reserved;
  uint dst_keys;
  uint dst_keys_reserved;
  uint src_payload;
  uint src_payload_reserved;
  uint dst_payload;
  uint dst_payload_reserved;
  uint sum_table;
  uint sum_table_reserved;
  uint reduce_table;
  uint reduce_table_reserved;
  uint shift;
  uint zero;
};

#ifdef __cplusplus
// What a CPU run gives the kernels in place of bound buffers and workgroup memory: the
// buffers by view index (0 is no buffer), and a count of accesses outside a buffer, which
// the GPU would not catch.
struct SortMemory {
  std::vector<std::vector<uint>>* buffers = nullptr;
  uint lds[kSortLdsWords] = {};
  uint faults = 0;
};
#define KS_MEM SortMemory &mem,
#define KS_MEM_ARG mem,
#define KS_LDS(i) mem.lds[(i)]

KS_FUNC uint SortLoad(SortMemory& mem, uint view, uint index) {
  if (view == 0) return 0;
  if (view >= mem.buffers->size() || index >= (*mem.buffers)[view].size()) {
    ++mem.faults;
    return 0;
  }
  return (*mem.buffers)[view][index];
}

KS_FUNC void SortStore(SortMemory& mem, uint view, uint index, uint value) {
  if (view == 0) return;
  if (view >= mem.buffers->size() || index >= (*mem.buffers)[view].size()) {
    ++mem.faults;
    return;
  }
  (*mem.buffers)[view][index] = value;
}
#else
layout(set = 0, binding = 0, std430) buffer SortWords { uint w[]; } sort_words[];
shared uint sort_lds[kSortLdsWords];
#define KS_MEM
#define KS_MEM_ARG
#define KS_LDS(i) sort_lds[(i)]

uint SortLoad(uint view, uint index) {
  if (view == 0u) return 0u;
  return sort_words[nonuniformEXT(view)].w[index];
}

void SortStore(uint view, uint index, uint value) {
  if (view != 0u) sort_words[nonuniformEXT(view)].w[index] = value;
}
#endif

KS_FUNC uint SortDigit(uint key, uint shift) { return (key >> shift) & (kSortBins - 1u); }

// Set-up, one thread: the element count (at most max_count), how blocks spread over the
// count and scatter groups (at most 800; the first `extra` groups take one block more),
// and the two indirect dispatches.
KS_FUNC void SortSetup(KS_MEM SortSetupBlock b) {
  uint count = min(SortLoad(KS_MEM_ARG b.element_count, b.count_word), b.max_count);
  uint blocks = (count + kSortBlock - 1u) / kSortBlock;
  uint groups = min(blocks, kSortMaxGroups);
  uint per_group = groups == 0u ? 0u : blocks / groups;
  uint extra = groups == 0u ? 0u : blocks - per_group * groups;
  uint reduce_groups = (groups + kSortBlock - 1u) / kSortBlock;
  SortStore(KS_MEM_ARG b.params, kSortParamCount, count);
  SortStore(KS_MEM_ARG b.params, kSortParamGroups, groups);
  SortStore(KS_MEM_ARG b.params, kSortParamBlocksPerGroup, per_group);
  SortStore(KS_MEM_ARG b.params, kSortParamExtraBlocks, extra);
  SortStore(KS_MEM_ARG b.params, kSortParamReduceGroups, reduce_groups);
  SortStore(KS_MEM_ARG b.params, kSortParamBlocks, blocks);
  SortStore(KS_MEM_ARG b.count_scatter_args, 0u, groups);
  SortStore(KS_MEM_ARG b.count_scatter_args, 1u, 1u);
  SortStore(KS_MEM_ARG b.count_scatter_args, 2u, 1u);
  SortStore(KS_MEM_ARG b.reduce_scan_args, 0u, reduce_groups * kSortBins);
  SortStore(KS_MEM_ARG b.reduce_scan_args, 1u, 1u);
  SortStore(KS_MEM_ARG b.reduce_scan_args, 2u, 1u);
}

// The first block of a count or scatter group, and one past its last.
KS_FUNC uint SortFirstBlock(KS_MEM SortPassBlock b, uint group) {
  uint per_group = SortLoad(KS_MEM_ARG b.params, kSortParamBlocksPerGroup);
  uint extra = SortLoad(KS_MEM_ARG b.params, kSortParamExtraBlocks);
  return group * per_group + min(group, extra);
}

KS_FUNC uint SortEndBlock(KS_MEM SortPassBlock b, uint group) {
  uint extra = SortLoad(KS_MEM_ARG b.params, kSortParamExtraBlocks);
  return SortFirstBlock(KS_MEM_ARG b, group) + SortLoad(KS_MEM_ARG b.params, kSortParamBlocksPerGroup) +
         (group < extra ? 1u : 0u);
}

// Count, phase 1: each thread counts the digits of its elements of every block of the
// group into its own column.
KS_FUNC void SortCountColumn(KS_MEM SortPassBlock b, uint group, uint thread) {
  for (uint bin = 0u; bin < kSortBins; ++bin) KS_LDS(bin * kSortThreads + thread) = 0u;
  uint count = SortLoad(KS_MEM_ARG b.params, kSortParamCount);
  uint end = SortEndBlock(KS_MEM_ARG b, group);
  for (uint block = SortFirstBlock(KS_MEM_ARG b, group); block < end; ++block) {
    for (uint k = 0u; k < kSortPerThread; ++k) {
      uint i = block * kSortBlock + thread * kSortPerThread + k;
      if (i < count) {
        uint bin = SortDigit(SortLoad(KS_MEM_ARG b.src_keys, i), b.shift);
        KS_LDS(bin * kSortThreads + thread) += 1u;
      }
    }
  }
}

// Count, phase 2: threads 0..15 add up one digit's columns into the sum table.
KS_FUNC void SortCountTotal(KS_MEM SortPassBlock b, uint group, uint thread) {
  if (thread >= kSortBins) return;
  uint total = 0u;
  for (uint t = 0u; t < kSortThreads; ++t) total += KS_LDS(thread * kSortThreads + t);
  uint groups = SortLoad(KS_MEM_ARG b.params, kSortParamGroups);
  SortStore(KS_MEM_ARG b.sum_table, thread * groups + group, total);
}

// Reduce and scan-add work on slices of 512 sum-table entries of one digit's row; a row
// has at most two. Group g takes slice g % slices of digit g / slices.
KS_FUNC uint SortSliceEntry(KS_MEM SortPassBlock b, uint group, uint thread, uint k) {
  uint slices = SortLoad(KS_MEM_ARG b.params, kSortParamReduceGroups);
  uint slice = group - (group / slices) * slices;
  return slice * kSortBlock + thread * kSortPerThread + k;
}

KS_FUNC uint SortSliceRow(KS_MEM SortPassBlock b, uint group) {
  uint groups = SortLoad(KS_MEM_ARG b.params, kSortParamGroups);
  uint slices = SortLoad(KS_MEM_ARG b.params, kSortParamReduceGroups);
  return (group / slices) * groups;
}

// Reduce, phase 1: each thread adds its four entries of the slice.
KS_FUNC void SortReduceThread(KS_MEM SortPassBlock b, uint group, uint thread) {
  uint groups = SortLoad(KS_MEM_ARG b.params, kSortParamGroups);
  uint row = SortSliceRow(KS_MEM_ARG b, group);
  uint sum = 0u;
  for (uint k = 0u; k < kSortPerThread; ++k) {
    uint entry = SortSliceEntry(KS_MEM_ARG b, group, thread, k);
    if (entry < groups) sum += SortLoad(KS_MEM_ARG b.sum_table, row + entry);
  }
  KS_LDS(thread) = sum;
}

// Reduce, phase 2: thread 0 writes the slice's total to the reduce table, in the same
// digit-major order as the sum table.
KS_FUNC void SortReduceTotal(KS_MEM SortPassBlock b, uint group, uint thread) {
  if (thread != 0u) return;
  uint total = 0u;
  for (uint t = 0u; t < kSortThreads; ++t) total += KS_LDS(t);
  SortStore(KS_MEM_ARG b.reduce_table, group, total);
}

// Scan, one group: thread 0 turns the reduce table (at most 32 entries) into where each
// slice begins.
KS_FUNC void SortScan(KS_MEM SortPassBlock b, uint thread) {
  if (thread != 0u) return;
  uint entries = SortLoad(KS_MEM_ARG b.params, kSortParamReduceGroups) * kSortBins;
  uint running = 0u;
  for (uint e = 0u; e < entries; ++e) {
    uint value = SortLoad(KS_MEM_ARG b.reduce_table, e);
    SortStore(KS_MEM_ARG b.reduce_table, e, running);
    running += value;
  }
}

// Scan-add, phase 1: as reduce, each thread's sum of its four entries.
KS_FUNC void SortScanAddThread(KS_MEM SortPassBlock b, uint group, uint thread) {
  SortReduceThread(KS_MEM_ARG b, group, thread);
}

// Scan-add, phase 2: thread 0 scans the thread sums, starting at the slice's beginning.
KS_FUNC void SortScanAddPrefix(KS_MEM SortPassBlock b, uint group, uint thread) {
  if (thread != 0u) return;
  uint running = SortLoad(KS_MEM_ARG b.reduce_table, group);
  for (uint t = 0u; t < kSortThreads; ++t) {
    uint value = KS_LDS(t);
    KS_LDS(t) = running;
    running += value;
  }
}

// Scan-add, phase 3: each thread writes where its four entries begin.
KS_FUNC void SortScanAddWrite(KS_MEM SortPassBlock b, uint group, uint thread) {
  uint groups = SortLoad(KS_MEM_ARG b.params, kSortParamGroups);
  uint row = SortSliceRow(KS_MEM_ARG b, group);
  uint running = KS_LDS(thread);
  for (uint k = 0u; k < kSortPerThread; ++k) {
    uint entry = SortSliceEntry(KS_MEM_ARG b, group, thread, k);
    if (entry < groups) {
      uint value = SortLoad(KS_MEM_ARG b.sum_table, row + entry);
      SortStore(KS_MEM_ARG b.sum_table, row + entry, running);
      running += value;
    }
  }
}

// Scatter, phase 1: threads 0..15 take where the group's keys of their digit begin.
KS_FUNC void SortScatterBegin(KS_MEM SortPassBlock b, uint group, uint thread) {
  if (thread >= kSortBins) return;
  uint groups = SortLoad(KS_MEM_ARG b.params, kSortParamGroups);
  KS_LDS(kSortLdsOffsets + thread) = SortLoad(KS_MEM_ARG b.sum_table, thread * groups + group);
}

// Scatter, per block, phase 2: each thread counts the digits of its four elements.
KS_FUNC void SortScatterCount(KS_MEM SortPassBlock b, uint block, uint thread) {
  for (uint bin = 0u; bin < kSortBins; ++bin) KS_LDS(bin * kSortThreads + thread) = 0u;
  uint count = SortLoad(KS_MEM_ARG b.params, kSortParamCount);
  for (uint k = 0u; k < kSortPerThread; ++k) {
    uint i = block * kSortBlock + thread * kSortPerThread + k;
    if (i < count) KS_LDS(SortDigit(SortLoad(KS_MEM_ARG b.src_keys, i), b.shift) * kSortThreads + thread) += 1u;
  }
}

// Scatter, per block, phase 3: threads 0..15 turn one digit's counts into each thread's
// first output position and move the digit's running offset past the block.
KS_FUNC void SortScatterRank(KS_MEM uint thread) {
  if (thread >= kSortBins) return;
  uint running = KS_LDS(kSortLdsOffsets + thread);
  for (uint t = 0u; t < kSortThreads; ++t) {
    uint value = KS_LDS(thread * kSortThreads + t);
    KS_LDS(thread * kSortThreads + t) = running;
    running += value;
  }
  KS_LDS(kSortLdsOffsets + thread) = running;
}

// Scatter, per block, phase 4: each thread moves its elements, in order, so equal digits
// keep their order.
KS_FUNC void SortScatterMove(KS_MEM SortPassBlock b, uint block, uint thread) {
  uint count = SortLoad(KS_MEM_ARG b.params, kSortParamCount);
  for (uint k = 0u; k < kSortPerThread; ++k) {
    uint i = block * kSortBlock + thread * kSortPerThread + k;
    if (i < count) {
      uint key = SortLoad(KS_MEM_ARG b.src_keys, i);
      uint slot = SortDigit(key, b.shift) * kSortThreads + thread;
      uint dst = KS_LDS(slot);
      KS_LDS(slot) = dst + 1u;
      SortStore(KS_MEM_ARG b.dst_keys, dst, key);
      SortStore(KS_MEM_ARG b.dst_payload, dst, SortLoad(KS_MEM_ARG b.src_payload, i));
    }
  }
}

#ifdef __cplusplus
}  // namespace kemlin::render::sort
#endif
#undef KS_FUNC
#undef KS_MEM
#undef KS_MEM_ARG
#undef KS_LDS
#endif
