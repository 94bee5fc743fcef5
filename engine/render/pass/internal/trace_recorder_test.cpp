#include "engine/render/pass/api/trace_recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/api/renderer.h"
#include "engine/render/pass/api/recorder.h"

namespace kemlin::render::pass {
namespace {

using Lines = std::vector<std::string>;

// P reads R, writes W (usage kWrite), creates texture T (4 mips) and buffers B and Keep
// (persistent).
Declaration Declared() {
  Declaration d;
  d.Read("R", Usage::kRead, false);
  d.Write("W", Usage::kWrite, false);
  TextureCreate t;
  t.name = "T";
  t.width = 64;
  t.height = 32;
  t.depth = 0;
  t.mip_levels = 4;
  TextureLists::Append(d.textures, t);
  BufferCreate b;
  b.name = "B";
  b.byte_size = 1024;
  BufferLists::Append(d.buffers, b);
  BufferCreate keep;
  keep.name = "Keep";
  keep.byte_size = 16;
  keep.persistent = 1;
  BufferLists::Append(d.buffers, keep);
  return d;
}

Lines Trace(const std::function<void(Recorder&)>& body, SeenResources::State* seen = nullptr) {
  CommandTrace trace;
  RecordTrace(Declared(), "P", seen, &trace, body);
  return trace.lines;
}

struct Case {
  const char* what;
  std::function<void(Recorder&)> body;
  Lines lines;
};

TEST(TraceRecorder, LinesOfEachOperation) {
  const std::byte params[12] = {};
  const Case cases[] = {
      {"writes then two dispatches",
       [&](Recorder& r) {
         r.WriteBuffer("B");
         r.Dispatch(7, {}, 1, 1, 1);
         r.Dispatch(7, params, 2, 3, 4);
       },
       {"P: dispatch pipeline 7 [0 bytes] 1x1x1", "P: barrier B",
        "P: dispatch pipeline 7 [12 bytes] 2x3x4"}},
      {"read of a writable texture, no write",
       [](Recorder& r) {
         r.ReadTexture("W");
         r.Dispatch(1, {}, 1, 1, 1);
       },
       {"P: read W", "P: dispatch pipeline 1 [0 bytes] 1x1x1"}},
      {"read of all mips meets a write of mip 2",
       [](Recorder& r) {
         r.ReadTexture("W");
         r.WriteTextureMip("W", 2);
         r.Dispatch(1, {}, 1, 1, 1);
       },
       {"P: dispatch pipeline 1 [0 bytes] 1x1x1"}},
      {"mip 1 read beside a mip 2 write, read twice",
       [](Recorder& r) {
         r.ReadTextureMip("W", 1);
         r.ReadTextureMip("W", 1);
         r.WriteTextureMip("W", 2);
         r.Dispatch(1, {}, 1, 1, 1);
       },
       {"P: read W mip 1", "P: dispatch pipeline 1 [0 bytes] 1x1x1"}},
      {"reads of a read-only name leave no line",
       [](Recorder& r) {
         r.ReadTexture("R");
         r.Dispatch(1, {}, 1, 1, 1);
       },
       {"P: dispatch pipeline 1 [0 bytes] 1x1x1"}},
      {"undeclared depth target: no line, no barrier",
       [](Recorder& r) {
         r.WriteTexture("T");
         r.ClearTextureUint("T", 3);
         r.Draw(2, {}, {"T", "Nope"}, 3, 1);
       },
       {"P: clear T to 3"}},
      {"draws",
       [](Recorder& r) {
         r.Draw(2, {}, {"T", "", 0, 0, 0, 0}, 3, 1);
         r.Draw(2, {}, {"T", "W", -4, 5, 16, 8}, 6, 2);
         r.DrawIndirect(3, {}, {"T"}, "B", 16);
         r.DrawMeshIndirect(4, {}, {"T"}, "B", 0);
         r.DrawMesh(5, {}, {"T"}, 9);
         r.DrawMesh(5, {}, {"T"}, 0);
         r.Draw(2, {}, {"T"}, 0, 1);
       },
       {"P: draw pipeline 2 [0 bytes] 3 vertices x 1 to T",
        "P: draw pipeline 2 [0 bytes] 6 vertices x 2 to T + W scissor (-4, 5) 16x8",
        "P: draw pipeline 3 [0 bytes] indirect B+16 to T",
        "P: draw pipeline 4 [0 bytes] mesh indirect B+0 to T",
        "P: draw pipeline 5 [0 bytes] mesh 9 groups to T"}},
      {"clear of an unwritten buffer names it in its barrier",
       [](Recorder& r) {
         r.Dispatch(1, {}, 1, 1, 1);
         r.ClearBuffer("B", 0);
       },
       {"P: dispatch pipeline 1 [0 bytes] 1x1x1", "P: barrier B", "P: clear B to 0"}},
      {"copies, uploads, readbacks, clears",
       [&](Recorder& r) {
         r.CopyTexture("T", {}, "W", {});
         r.CopyTexture("T", {1, 0, 0}, "W", {0, 8, 4});
         r.CopyBuffer("B", "Keep", 16, 4, 0);
         r.CopyBuffer("B", "Keep", 0, 4, 0);
         r.UploadBuffer("B", params, 8);
         r.UploadBuffer("B", {}, 8);
         r.UploadTexture("T", params, 4, 1);
         r.ReadbackBuffer("B", 0, 0);
         r.ReadbackBuffer("B", 8, 4);
         r.ReadbackTexture("T");
         r.ClearTextureFloat("T", 0.5f, 1.0f, 0.0f, 1.0f);
         r.NativeCommands();
         r.ResetState();
       },
       {"P: copy T -> W", "P: copy T -> W [mip 1 rows 0+all -> mip 0 rows 8+4]",
        "P: copy B -> Keep [16 bytes, 4 -> 0]", "P: upload 12 bytes to B at 8",
        "P: upload 12 bytes (4 per row) to T mip 1", "P: readback 4 bytes of B at 8",
        "P: readback T", "P: clear T to (0.5, 1, 0, 1)", "P: native commands"}},
      {"bound dispatch and scene view",
       [](Recorder& r) {
         const ResourceName reads[] = {"R", "T"};
         const ResourceName writes[] = {"W"};
         const ResourceName unknown[] = {"X"};
         r.DispatchBound(6, reads, writes, {}, 8, 8, 1);
         r.DispatchBound(6, reads, unknown, {}, 8, 8, 1);
         SceneViewRequest view;
         view.albedo = "T";
         view.normal = "W";
         view.emissive = "B";
         r.SceneView(view);
         r.Dispatch(1, {}, 1, 1, 1);
       },
       {"P: bound dispatch pipeline 6 [0 bytes] 8x8x1: R T -> W", "P: scene view -> T, W, B",
        "P: barrier T W B", "P: dispatch pipeline 1 [0 bytes] 1x1x1"}},
      {"unknown names do nothing",
       [](Recorder& r) {
         r.DispatchIndirect(1, {}, "X", 0);
         r.ClearBuffer("X", 1);
         r.ReadbackTexture("X");
         r.DispatchIndirect(1, {}, "B", 12);
       },
       {"P: dispatch pipeline 1 [0 bytes] indirect B+12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Trace(c.body), c.lines);
  }
}

TEST(TraceRecorder, ViewHandlesAndSizes) {
  CommandTrace trace;
  RecordTrace(Declared(), "P", nullptr, &trace, [](Recorder& r) {
    EXPECT_EQ(r.ReadTexture("R").index, 1u);
    EXPECT_EQ(r.WriteTexture("W").index, 2u);
    EXPECT_EQ(r.ReadBuffer("B").index, 4u);
    EXPECT_EQ(r.ReadBuffer("X").index, 0u);
    EXPECT_EQ(r.ReadTextureMip("T", 3).index, 3u + 4 * 65536);
    EXPECT_EQ(r.ReadTextureMip("T", 4).index, 0u);
    EXPECT_EQ(r.ReadTextureMip("R", 65534).index, 1u + 65535u * 65536u);
    EXPECT_EQ(r.ReadTextureMip("R", 65535).index, 0u);
    EXPECT_EQ(r.TextureExtent("T"), (TextureSize{64, 32, 1}));
    EXPECT_EQ(r.TextureExtent("R"), (TextureSize{}));
    EXPECT_EQ(r.TextureMipCount("T"), 4u);
    EXPECT_EQ(r.BufferSize("B"), 1024u);
    EXPECT_EQ(r.BufferSize("T"), 0u);
    EXPECT_TRUE(r.ReadbackBuffer("B", 0, 4).empty());
    EXPECT_EQ(r.NativeTexture("T").mipLevels, 1u);
  });
  EXPECT_EQ(trace.lines, (Lines{"P: readback 4 bytes of B at 0"}));
}

TEST(TraceRecorder, NewResourcesAndTheSeenState) {
  SeenResources::State seen;
  const auto body = [](Recorder& r) {
    r.BufferIsNew("B");
    r.BufferIsNew("Keep");
    r.TextureIsNew("R");
    r.TextureIsNew("X");
  };
  EXPECT_EQ(Trace(body, &seen), (Lines{"P: new B", "P: new Keep", "P: new R"}));
  EXPECT_EQ(Trace(body, &seen), (Lines{"P: new B"}));  // a transient is new every frame
  // Without a trace nothing is written, yet the state is still noted.
  SeenResources::State other;
  RecordTrace(Declared(), "P", &other, nullptr, body);
  EXPECT_EQ(other.resources.size(), 2u);
}

TEST(TraceRecorder, PassesTracedInParallelKeepWholeLinesInTheirOrder) {
  CommandTrace trace;
  SeenResources::State seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "Pass" + std::to_string(t);
      RecordTrace(Declared(), name, &seen, &trace, [](Recorder& r) {
        for (std::uint32_t i = 0; i < 200; ++i) {
          r.Dispatch(i, {}, 1, 1, 1);
          r.TextureIsNew("R");
        }
      });
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(trace.lines.size(), 8u * 201u);
  std::vector<std::uint32_t> next(8, 0);
  for (const std::string& line : trace.lines) {
    ASSERT_EQ(line.rfind("Pass", 0), 0u) << line;
    const auto t = static_cast<std::size_t>(line[4] - '0');
    ASSERT_LT(t, 8u);
    if (line == "Pass" + std::to_string(t) + ": new R") continue;
    EXPECT_EQ(line, "Pass" + std::to_string(t) + ": dispatch pipeline " +
                        std::to_string(next[t]++) + " [0 bytes] 1x1x1");
  }
  EXPECT_EQ(seen.resources.size(), 8u);
}

TEST(PassState, SeenResourcesNoteAndEviction) {
  SeenResources::State seen;
  EXPECT_TRUE(seen.Note("P", "A", nullptr));
  EXPECT_FALSE(seen.Note("P", "A", nullptr));
  EXPECT_TRUE(seen.Note("Q", "A", nullptr));
  ConstantPool::State constants;
  for (int i = 0; i < 8; ++i) ResetPassState(constants, seen);
  EXPECT_FALSE(seen.Note("P", "A", nullptr));  // refreshed at frame 8
  for (int i = 0; i < 8; ++i) ResetPassState(constants, seen);
  EXPECT_EQ(seen.resources.size(), 1u);  // Q/A, last seen at 0, went at frame 9
  ResetPassState(constants, seen);
  EXPECT_TRUE(seen.resources.empty());
  EXPECT_TRUE(seen.Note("P", "A", nullptr));
}

// Records the buffers asked for; handles count up from 10.
class BufferDevice final : public GpuDevice {
 public:
  std::vector<std::string> names;
  const GpuDeviceInfo& DeviceInfo() const override { return info_; }
  bool CanSampleFormat(TextureFormat) override { return true; }
  void WaitIdle() override {}
  bool IsDeviceLost() const override { return false; }
  bool VideoMemory(VideoMemoryFigures&) override { return false; }
  std::uint32_t CreateTexture(const TextureDesc&) override { return 0; }
  std::uint32_t CreateBuffer(const BufferDesc& desc) override {
    names.push_back(std::string(desc.name) + " " + std::to_string(desc.byte_size));
    return static_cast<std::uint32_t>(9 + names.size());
  }
  void DestroyBuffer(std::uint32_t) override {}
  void DestroyTexture(std::uint32_t) override {}
  void UploadTexture(std::uint32_t, std::uint32_t, std::uint32_t, const void*,
                     std::uint32_t) override {}
  void UploadBuffer(std::uint32_t, std::span<const std::byte>, std::uint64_t) override {}
  std::uint32_t BufferReadIndex(std::uint32_t) override { return 0; }
  std::uint32_t TextureReadIndex(std::uint32_t) override { return 0; }
  std::uint32_t BufferWriteIndex(std::uint32_t) override { return 0; }
  std::uint32_t TextureWriteIndex(std::uint32_t) override { return 0; }
  void Dispatch(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                std::uint32_t) override {}
  void DispatchMesh(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t) override {}
  void DrawIndirect(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t) override {}
  void RequireTextureState(std::uint32_t, std::uint8_t) override {}
  void RequireBufferState(std::uint32_t, std::uint8_t) override {}

 private:
  GpuDeviceInfo info_;
};

TEST(PassState, ConstantBuffersAreReusedInOrderEveryFrame) {
  BufferDevice device;
  ConstantPool::State constants;
  SeenResources::State seen;
  const std::vector<std::uint32_t> first{constants.Acquire(device), constants.Acquire(device),
                                         constants.Acquire(device)};
  EXPECT_EQ(first, (std::vector<std::uint32_t>{10, 11, 12}));
  EXPECT_EQ(device.names, (Lines{"pass constants 0 256", "pass constants 1 256",
                                 "pass constants 2 256"}));
  ResetPassState(constants, seen);
  const std::vector<std::uint32_t> again{constants.Acquire(device), constants.Acquire(device),
                                         constants.Acquire(device)};
  EXPECT_EQ(again, first);
  EXPECT_EQ(device.names.size(), 3u);
  EXPECT_EQ(constants.Acquire(device), 13u);  // a larger frame grows the pool
  EXPECT_EQ(device.names.back(), "pass constants 3 256");
}

TEST(PassState, KeysDependOnBothNamesAndTheirOrder) {
  EXPECT_NE(SeenResourcesKey("P", "A"), SeenResourcesKey("Q", "A"));
  EXPECT_NE(SeenResourcesKey("A", "B"), SeenResourcesKey("B", "A"));
  const std::uint64_t basis = 0xcbf29ce484222325ull;
  EXPECT_EQ(SeenResourcesKey("", ""), basis ^ (basis * 64 + basis / 4 + basis + 0x9e3779b97f4a7c15ull));
}

}  // namespace
}  // namespace kemlin::render::pass
