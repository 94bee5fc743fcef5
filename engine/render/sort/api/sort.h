#pragma once
// A GPU radix sort of 32-bit keys with 32-bit values carried along, for a pass to share:
// `DeclareSort` while the pass is declared, `RecordSort` inside its record callback.

#include <cstdint>
#include <string_view>

#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/recorder.h"

namespace kemlin::render::sort {

// Graph buffer names of one user, fixed; they refer to static text. The caller creates
// `keys`, `payload` and `elementCount`; the sort creates the other seven.
struct SortBuffers {
  std::string_view keys;
  std::string_view payload;
  std::string_view elementCount;
  std::string_view scratchKeys;
  std::string_view scratchPayload;
  std::string_view sumTable;
  std::string_view reduceTable;
  std::string_view params;
  std::string_view countScatterArgs;
  std::string_view reduceScanArgs;
};

// Pipelines of the "engine/render/sort" kernels; 0 is not loaded.
struct SortPipelines {
  std::uint32_t setup = 0;
  std::uint32_t count = 0;
  std::uint32_t reduce = 0;
  std::uint32_t scan = 0;
  std::uint32_t scanAdd = 0;
  std::uint32_t scatter = 0;
};

// Adds the sort's seven buffers, sized for `maxCount` keys, and the writes it needs.
void DeclareSort(pass::Declaration& declaration, const SortBuffers& names, std::uint32_t maxCount);

// Records the set-up and `keyBits` / 4 passes of five kernels. False, with nothing
// recorded, when `countOffset` (the element count's byte offset in `elementCount`) is not a
// multiple of 4 or a pipeline is missing. An even number of passes leaves the result in
// `keys` and `payload`, an odd one in the scratch buffers.
bool RecordSort(pass::Recorder& recorder, const SortPipelines& pipelines, const SortBuffers& names,
                std::uint32_t maxCount, std::uint32_t countOffset, std::uint8_t keyBits);

}  // namespace kemlin::render::sort
