#include "engine/render/sort/api/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/render/graph/api/shader_registry.h"
#include "engine/render/pass/api/trace_recorder.h"
#include "engine/render/sort/api/sort_kernels.h"
#include "engine/render/sort/shader_list.h"

namespace kemlin::render::sort {
namespace {

const SortBuffers kNames{"Keys",        "Values",     "Count",  "ScratchKeys", "ScratchValues",
                         "SumTable",    "ReduceTable", "Params", "CountScatterArgs", "ReduceScanArgs"};
const SortPipelines kPipelines{1, 2, 3, 4, 5, 6};

// A declaration whose pass creates the keys, values and count itself, as the sort's users do.
pass::Declaration SortDeclaration(std::uint32_t maxCount, std::uint32_t countBytes = 16) {
  pass::Declaration d;
  for (const auto& [name, bytes] : {std::pair<std::string_view, std::uint64_t>{kNames.keys, 4ull * maxCount},
                                    {kNames.payload, 4ull * maxCount},
                                    {kNames.elementCount, countBytes}}) {
    pass::BufferCreate b;
    b.name = name;
    b.byte_size = bytes;
    pass::BufferLists::Append(d.buffers, b);
  }
  DeclareSort(d, kNames, maxCount);
  return d;
}

const pass::BufferCreate* Created(const pass::Declaration& d, std::string_view name) {
  for (const pass::BufferCreate& b : pass::BufferLists::Entries(d.buffers)) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

TEST(DeclareSort, SizesFollowTheLargestCount) {
  struct Case {
    std::uint32_t maxCount;
    std::uint64_t scratch, sum, reduce;
  };
  const Case cases[] = {
      {0, 2048, 64, 64},
      {1, 2048, 64, 64},
      {512, 2048, 64, 64},
      {513, 4096, 128, 64},
      {262144, 1048576, 32768, 64},   // 512 blocks: one reduce slice
      {262145, 1050624, 32832, 128},  // 513 blocks: two
      {409600, 1638400, 51200, 128},  // 800 blocks
      {409601, 1640448, 51200, 128},
      {4000000, 16001024, 51200, 128},
      {0xFFFFFFFFu, 0x400000000ull, 51200, 128},  // no wrap to one block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxCount);
    const pass::Declaration d = SortDeclaration(c.maxCount);
    for (const std::string_view name : {kNames.scratchKeys, kNames.scratchPayload}) {
      ASSERT_NE(Created(d, name), nullptr);
      EXPECT_EQ(Created(d, name)->byte_size, c.scratch);
      EXPECT_EQ(Created(d, name)->stride, 4u);
    }
    EXPECT_EQ(Created(d, kNames.sumTable)->byte_size, c.sum);
    EXPECT_EQ(Created(d, kNames.reduceTable)->byte_size, c.reduce);
  }
}

TEST(DeclareSort, CreatesSevenBuffersAndWritesOnlyWhatThePassDoesNotCreate) {
  pass::Declaration own;
  DeclareSort(own, kNames, 100);
  const auto created = pass::BufferLists::Entries(own.buffers);
  ASSERT_EQ(created.size(), 7u);
  const std::string_view order[] = {kNames.scratchKeys, kNames.scratchPayload, kNames.sumTable,
                                    kNames.reduceTable, kNames.params,         kNames.countScatterArgs,
                                    kNames.reduceScanArgs};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(created[i].name, order[i]);
    EXPECT_EQ(created[i].usage, pass::Usage::kWrite);
    EXPECT_EQ(created[i].persistent, 0);
    EXPECT_EQ(created[i].constant, 0);
    EXPECT_EQ(created[i].indirect_args, i >= 5 ? 1 : 0) << order[i];
  }
  EXPECT_EQ(created[4].byte_size, 24u);
  EXPECT_EQ(created[4].stride, 24u);
  EXPECT_EQ(created[5].byte_size, 12u);
  EXPECT_EQ(created[6].byte_size, 12u);

  // Keys, values and count come from elsewhere: written, in that order, once each.
  std::vector<std::string_view> writes;
  for (const pass::ResourceAccess& a : pass::AccessLists::Entries(own.writes)) {
    EXPECT_EQ(a.usage, pass::Usage::kWrite);
    writes.push_back(a.name);
  }
  EXPECT_EQ(writes, (std::vector<std::string_view>{kNames.elementCount, kNames.keys, kNames.payload}));

  // The users create all three themselves: no writes at all.
  EXPECT_EQ(SortDeclaration(100).writes, 0u);
}

// A recorder that runs the sort's kernels on the CPU over the buffers the declaration
// creates, through the same bodies the shaders run, and notes every call.
class CpuRecorder final : public pass::Recorder {
 public:
  explicit CpuRecorder(const pass::Declaration& d) : buffers_(1) {
    for (const pass::BufferCreate& b : pass::BufferLists::Entries(d.buffers)) {
      views_[std::string(b.name)] = static_cast<uint>(buffers_.size());
      buffers_.emplace_back(b.byte_size / 4, 0xDEADBEEFu);
    }
    memory_.buffers = &buffers_;
  }

  std::vector<uint>& Buffer(std::string_view name) { return buffers_.at(views_.at(std::string(name))); }
  const std::vector<std::string>& Calls() const { return calls_; }
  uint Faults() const { return memory_.faults; }

  pass::ViewHandle WriteBuffer(pass::ResourceName name) override {
    const auto it = views_.find(std::string(name));
    return it == views_.end() ? pass::ViewHandle{} : pass::ViewHandle{it->second, 0};
  }
  void Dispatch(std::uint32_t pipeline, pass::Bytes parameters, std::uint32_t x, std::uint32_t y,
                std::uint32_t z) override {
    calls_.push_back(std::to_string(pipeline) + " [" + std::to_string(parameters.size()) + "] " +
                     std::to_string(x) + "x" + std::to_string(y) + "x" + std::to_string(z));
    EXPECT_EQ(y * z, 1u);
    Run(pipeline, parameters, x);
  }
  void DispatchIndirect(std::uint32_t pipeline, pass::Bytes parameters, pass::ResourceName arguments,
                        std::uint64_t offset) override {
    calls_.push_back(std::to_string(pipeline) + " [" + std::to_string(parameters.size()) + "] " +
                     std::string(arguments) + "+" + std::to_string(offset));
    const std::vector<uint>& args = Buffer(arguments);
    EXPECT_EQ(args[offset / 4 + 1] * args[offset / 4 + 2], 1u);
    Run(pipeline, parameters, args[offset / 4]);
  }

  // Nothing else is part of a sort.
  pass::ViewHandle ReadTextureMip(pass::ResourceName, std::uint32_t) override { return Unexpected<pass::ViewHandle>(); }
  pass::ViewHandle ReadBuffer(pass::ResourceName) override { return Unexpected<pass::ViewHandle>(); }
  pass::ViewHandle ReadTexture(pass::ResourceName) override { return Unexpected<pass::ViewHandle>(); }
  pass::ViewHandle WriteTextureMip(pass::ResourceName, std::uint32_t) override { return Unexpected<pass::ViewHandle>(); }
  pass::ViewHandle WriteTexture(pass::ResourceName) override { return Unexpected<pass::ViewHandle>(); }
  pass::TextureSize TextureExtent(pass::ResourceName) override { return Unexpected<pass::TextureSize>(); }
  std::uint32_t TextureMipCount(pass::ResourceName) override { return Unexpected<std::uint32_t>(); }
  std::uint64_t BufferSize(pass::ResourceName) override { return Unexpected<std::uint64_t>(); }
  bool BufferIsNew(pass::ResourceName) override { return Unexpected<bool>(); }
  bool TextureIsNew(pass::ResourceName) override { return Unexpected<bool>(); }
  void DispatchBound(std::uint32_t, std::span<const pass::ResourceName>, std::span<const pass::ResourceName>,
                     pass::Bytes, std::uint32_t, std::uint32_t, std::uint32_t) override { Unexpected<int>(); }
  void Draw(std::uint32_t, pass::Bytes, const pass::DrawTargets&, std::uint32_t, std::uint32_t) override {
    Unexpected<int>();
  }
  void DrawIndirect(std::uint32_t, pass::Bytes, const pass::DrawTargets&, pass::ResourceName,
                    std::uint64_t) override { Unexpected<int>(); }
  void DrawMeshIndirect(std::uint32_t, pass::Bytes, const pass::DrawTargets&, pass::ResourceName,
                        std::uint64_t) override { Unexpected<int>(); }
  void DrawMesh(std::uint32_t, pass::Bytes, const pass::DrawTargets&, std::uint32_t) override { Unexpected<int>(); }
  void SceneView(const pass::SceneViewRequest&) override { Unexpected<int>(); }
  void UploadTexture(pass::ResourceName, pass::Bytes, std::uint32_t, std::uint32_t) override { Unexpected<int>(); }
  void UploadBuffer(pass::ResourceName, pass::Bytes, std::uint64_t) override { Unexpected<int>(); }
  pass::Bytes ReadbackBuffer(pass::ResourceName, std::uint64_t, std::uint64_t) override {
    return Unexpected<pass::Bytes>();
  }
  pass::TexturePixels ReadbackTexture(pass::ResourceName) override { return Unexpected<pass::TexturePixels>(); }
  void ClearBuffer(pass::ResourceName, std::uint32_t) override { Unexpected<int>(); }
  void ClearTextureUint(pass::ResourceName, std::uint32_t) override { Unexpected<int>(); }
  void ClearTextureFloat(pass::ResourceName, float, float, float, float) override { Unexpected<int>(); }
  void CopyTexture(pass::ResourceName, pass::TextureRegion, pass::ResourceName, pass::TextureRegion) override {
    Unexpected<int>();
  }
  void CopyBuffer(pass::ResourceName, pass::ResourceName, std::uint64_t, std::uint64_t, std::uint64_t) override {
    Unexpected<int>();
  }
  pass::NativeCommandList NativeCommands() override { return Unexpected<pass::NativeCommandList>(); }
  void ResetState() override { Unexpected<int>(); }
  pass::NativeTextureInfo NativeTexture(pass::ResourceName) override { return Unexpected<pass::NativeTextureInfo>(); }

 private:
  template <class T>
  static T Unexpected() {
    ADD_FAILURE() << "the sort called a recorder operation it has no use for";
    return T{};
  }

  template <class Block>
  static Block Decode(pass::Bytes parameters) {
    Block block{};
    EXPECT_EQ(parameters.size(), sizeof block);
    std::memcpy(&block, parameters.data(), std::min(parameters.size(), sizeof block));
    return block;
  }

  // Each phase runs for all 128 threads of a group before the next, as the barriers
  // between them order it on the GPU.
  template <class Phase>
  void AllThreads(Phase&& phase) {
    for (uint t = 0; t < kSortThreads; ++t) phase(t);
  }

  void Run(std::uint32_t pipeline, pass::Bytes parameters, uint groups) {
    SortMemory& m = memory_;
    if (pipeline == kPipelines.setup) {
      ASSERT_EQ(groups, 1u);
      SortSetup(m, Decode<SortSetupBlock>(parameters));
      return;
    }
    const SortPassBlock b = Decode<SortPassBlock>(parameters);
    for (uint g = 0; g < groups; ++g) {
      if (pipeline == kPipelines.count) {
        AllThreads([&](uint t) { SortCountColumn(m, b, g, t); });
        AllThreads([&](uint t) { SortCountTotal(m, b, g, t); });
      } else if (pipeline == kPipelines.reduce) {
        AllThreads([&](uint t) { SortReduceThread(m, b, g, t); });
        AllThreads([&](uint t) { SortReduceTotal(m, b, g, t); });
      } else if (pipeline == kPipelines.scan) {
        AllThreads([&](uint t) { SortScan(m, b, t); });
      } else if (pipeline == kPipelines.scanAdd) {
        AllThreads([&](uint t) { SortScanAddThread(m, b, g, t); });
        AllThreads([&](uint t) { SortScanAddPrefix(m, b, g, t); });
        AllThreads([&](uint t) { SortScanAddWrite(m, b, g, t); });
      } else if (pipeline == kPipelines.scatter) {
        AllThreads([&](uint t) { SortScatterBegin(m, b, g, t); });
        const uint end = SortEndBlock(m, b, g);
        for (uint block = SortFirstBlock(m, b, g); block < end; ++block) {
          AllThreads([&](uint t) { SortScatterCount(m, b, block, t); });
          AllThreads([&](uint t) { SortScatterRank(m, t); });
          AllThreads([&](uint t) { SortScatterMove(m, b, block, t); });
        }
      } else {
        ADD_FAILURE() << "unknown pipeline " << pipeline;
      }
    }
  }

  std::vector<std::vector<uint>> buffers_;
  std::map<std::string, uint> views_;
  SortMemory memory_;
  std::vector<std::string> calls_;
};

TEST(RecordSort, RecordsTheSetUpThenFiveKernelsAPass) {
  const pass::Declaration d = SortDeclaration(1000);
  CpuRecorder r(d);
  r.Buffer(kNames.elementCount)[1] = 0;
  ASSERT_TRUE(RecordSort(r, kPipelines, kNames, 1000, 4, 8));
  const std::vector<std::string> pass = {"2 [64] CountScatterArgs+0", "3 [64] ReduceScanArgs+0", "4 [64] 1x1x1",
                                         "5 [64] ReduceScanArgs+0", "6 [64] CountScatterArgs+0"};
  std::vector<std::string> expected = {"1 [48] 1x1x1"};
  expected.insert(expected.end(), pass.begin(), pass.end());
  expected.insert(expected.end(), pass.begin(), pass.end());
  EXPECT_EQ(r.Calls(), expected);
  EXPECT_EQ(r.Faults(), 0u);
}

TEST(RecordSort, RefusesAMisalignedCountOrAMissingPipeline) {
  const pass::Declaration d = SortDeclaration(1000);
  CpuRecorder r(d);
  EXPECT_FALSE(RecordSort(r, kPipelines, kNames, 1000, 2, 32));
  for (int missing = 0; missing < 6; ++missing) {
    SortPipelines p = kPipelines;
    (&p.setup)[missing] = 0;
    EXPECT_FALSE(RecordSort(r, p, kNames, 1000, 4, 32)) << missing;
  }
  EXPECT_TRUE(r.Calls().empty());
  // No digits to sort: the set-up alone.
  r.Buffer(kNames.elementCount)[1] = 0;
  EXPECT_TRUE(RecordSort(r, kPipelines, kNames, 1000, 4, 0));
  EXPECT_EQ(r.Calls(), std::vector<std::string>{"1 [48] 1x1x1"});
}

// Runs a sort of `count` random keys (below `range`) declared for `maxCount` and checks the
// result against a stable sort of the same keys, each value its key's starting index.
void CheckSort(std::uint32_t count, std::uint32_t maxCount, std::uint32_t range, std::uint8_t keyBits,
               std::uint32_t countOffset, std::uint32_t seed) {
  SCOPED_TRACE(testing::Message() << count << " keys below " << range << ", room for " << maxCount << ", "
                                  << int(keyBits) << " bits");
  const pass::Declaration d = SortDeclaration(std::max(count, maxCount), countOffset + 4);
  CpuRecorder r(d);
  std::mt19937 random(seed);
  std::vector<uint>& keys = r.Buffer(kNames.keys);
  std::vector<uint>& values = r.Buffer(kNames.payload);
  for (uint i = 0; i < keys.size(); ++i) {
    keys[i] = range == 0 ? static_cast<uint>(random()) : static_cast<uint>(random() % range);
    values[i] = i;
  }
  r.Buffer(kNames.elementCount)[countOffset / 4] = count;

  const uint sorted = std::min(count, maxCount);
  const uint mask = keyBits >= 32 ? ~0u : (1u << keyBits) - 1u;
  std::vector<std::pair<uint, uint>> expected;
  for (uint i = 0; i < sorted; ++i) expected.emplace_back(keys[i], i);
  std::stable_sort(expected.begin(), expected.end(),
                   [&](const auto& a, const auto& b) { return (a.first & mask) < (b.first & mask); });
  const std::vector<uint> untouched(keys.begin() + sorted, keys.end());

  ASSERT_TRUE(RecordSort(r, kPipelines, kNames, maxCount, countOffset, keyBits));
  EXPECT_EQ(r.Faults(), 0u) << "a kernel reached outside its buffers";
  const bool odd = (keyBits / 4) % 2 == 1;
  const std::vector<uint>& outKeys = r.Buffer(odd ? kNames.scratchKeys : kNames.keys);
  const std::vector<uint>& outValues = r.Buffer(odd ? kNames.scratchPayload : kNames.payload);
  for (uint i = 0; i < sorted; ++i) {
    ASSERT_EQ(outKeys[i], expected[i].first) << "at " << i;
    ASSERT_EQ(outValues[i], expected[i].second) << "at " << i;
  }
  if (!odd) {
    EXPECT_TRUE(std::equal(untouched.begin(), untouched.end(), outKeys.begin() + sorted))
        << "keys past the count moved";
  }
}

TEST(RecordSort, TheKernelBodiesSortRandomKeysStably) {
  struct Case {
    std::uint32_t count, maxCount, range;
    std::uint8_t keyBits;
    std::uint32_t countOffset;
  };
  const Case cases[] = {
      {0, 1, 0, 32, 4},
      {1, 1, 0, 32, 4},
      {511, 512, 0, 32, 4},
      {512, 512, 7, 32, 12},        // many equal keys keep their order
      {513, 513, 0, 32, 12},
      {5000, 8000, 0, 32, 0},       // fewer keys than room
      {9000, 4000, 0, 32, 4},       // more keys than room: the first 4000 only
      {300000, 300000, 1000, 32, 4},  // 586 blocks: two reduce slices per digit
      {409600, 409600, 0, 32, 4},   // 800 blocks, one per group
      {411200, 411200, 0, 32, 4},   // 804 blocks over 800 groups
      {3000, 3000, 0, 4, 4},        // one pass: sorted by the low digit, in the scratch buffers
      {3000, 3000, 0, 12, 4},
      {3000, 3000, 0, 16, 4},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) CheckSort(c.count, c.maxCount, c.range, c.keyBits, c.countOffset, seed++);
}

TEST(RecordSort, TracesEveryDispatchOnTheTraceRecorder) {
  const pass::Declaration d = SortDeclaration(1000);
  pass::CommandTrace trace;
  bool recorded = false;
  pass::RecordTrace(d, "S", nullptr, &trace, [&](pass::Recorder& r) {
    recorded = RecordSort(r, kPipelines, kNames, 1000, 4, 4);
  });
  EXPECT_TRUE(recorded);
  std::vector<std::string> dispatches;
  for (const std::string& line : trace.lines) {
    if (line.rfind("S: dispatch", 0) == 0) dispatches.push_back(line);
  }
  EXPECT_EQ(dispatches, (std::vector<std::string>{
                            "S: dispatch pipeline 1 [48 bytes] 1x1x1",
                            "S: dispatch pipeline 2 [64 bytes] indirect CountScatterArgs+0",
                            "S: dispatch pipeline 3 [64 bytes] indirect ReduceScanArgs+0",
                            "S: dispatch pipeline 4 [64 bytes] 1x1x1",
                            "S: dispatch pipeline 5 [64 bytes] indirect ReduceScanArgs+0",
                            "S: dispatch pipeline 6 [64 bytes] indirect CountScatterArgs+0",
                        }));
}

// The threads a kernel's SPIR-V asks for: its LocalSize execution mode, or LocalSizeId
// naming a constant.
uint LocalSizeX(std::span<const std::byte> spirv) {
  std::vector<std::uint32_t> words(spirv.size() / 4);
  std::memcpy(words.data(), spirv.data(), words.size() * 4);
  std::map<std::uint32_t, std::uint32_t> constants;
  std::uint32_t sizeId = 0;
  for (std::size_t i = 5; i < words.size();) {
    const std::uint32_t count = words[i] >> 16;
    const std::uint32_t op = words[i] & 0xFFFF;
    if (count == 0 || i + count > words.size()) break;
    if (op == 16 && count >= 4 && words[i + 2] == 17) return words[i + 3];  // OpExecutionMode LocalSize
    if (op == 331 && count >= 4 && words[i + 2] == 38) sizeId = words[i + 3];  // OpExecutionModeId LocalSizeId
    if (op == 43 && count == 4) constants[words[i + 2]] = words[i + 3];       // OpConstant
    i += count;
  }
  return constants.count(sizeId) ? constants[sizeId] : 0;
}

TEST(SortShaders, SixRegisteredKernelsWithTheThreadsTheBodiesAssume) {
  struct Case {
    ShaderBlobs blobs;
    const char* name;
    uint threads;
  };
  const Case cases[] = {
      {shaders::sort_pass_setup_cs(), "engine/render/sort:sort_pass_setup_cs", 1},
      {shaders::sort_pass_count_cs(), "engine/render/sort:sort_pass_count_cs", kSortThreads},
      {shaders::sort_pass_reduce_cs(), "engine/render/sort:sort_pass_reduce_cs", kSortThreads},
      {shaders::sort_pass_scan_cs(), "engine/render/sort:sort_pass_scan_cs", kSortThreads},
      {shaders::sort_pass_scan_add_cs(), "engine/render/sort:sort_pass_scan_add_cs", kSortThreads},
      {shaders::sort_pass_scatter_cs(), "engine/render/sort:sort_pass_scatter_cs", kSortThreads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.blobs.spirv.size(), 20u);
    std::uint32_t header[2];
    std::memcpy(header, c.blobs.spirv.data(), sizeof header);
    EXPECT_EQ(header[0], 0x07230203u);
    EXPECT_EQ(header[1], 0x00010600u);
    EXPECT_TRUE(c.blobs.dxil.empty());
    EXPECT_EQ(FindShaderName(c.blobs.spirv), c.name);
    EXPECT_EQ(LocalSizeX(c.blobs.spirv), c.threads);
  }
}

}  // namespace
}  // namespace kemlin::render::sort
