// The GPU recorder on krhi's recording device, through the graph driver's GPU path: scenario
// tables of record bodies against the commands of the frame's list, the kernel renderer's
// calls and the reports on standard error.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/pass/api/gpu_recorder.h"
#include "engine/render/pass/api/recorder.h"
#include "engine/render/tests/graph_driver.h"

namespace kemlin::render::testing {
namespace {

// KEMLIN_GRAPH_SKIP_OP is read once per process: set before any test records.
const bool kSkipOpSet = [] { return ::setenv("KEMLIN_GRAPH_SKIP_OP", "SkipMe:2", 1) == 0; }();

using Lines = std::vector<std::string>;
using pass::Declaration;
using pass::Recorder;
using pass::Usage;

// "uavBarrier buffer#9 'B'" -> "uavBarrier B": object numbers depend on creation order.
std::string Plain(const std::string& line) {
  std::string out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t hash = line.find('#', at);
    const std::size_t quote = hash == std::string::npos ? hash : line.find(" '", hash);
    const std::size_t close = quote == std::string::npos ? quote : line.find('\'', quote + 2);
    if (close == std::string::npos) break;
    std::size_t word = hash;
    while (word > at && std::isalpha(static_cast<unsigned char>(line[word - 1]))) --word;
    const bool digits = quote > hash + 1 && std::all_of(line.begin() + static_cast<std::ptrdiff_t>(hash + 1),
                                                        line.begin() + static_cast<std::ptrdiff_t>(quote), ::isdigit);
    if (word == hash || !digits) {  // not an object reference: keep it
      out.append(line, at, hash + 1 - at);
      at = hash + 1;
      continue;
    }
    out.append(line, at, word - at);
    out.append(line, quote + 2, close - quote - 2);
    at = close + 1;
  }
  out.append(line, std::min(at, line.size()), std::string::npos);
  return out;
}

void Buffer(Declaration& d, const char* name, std::uint64_t size, Usage usage = Usage::kWrite,
            std::uint8_t persistent = 0, std::uint8_t indirect = 0) {
  pass::BufferCreate b;
  b.name = name;
  b.byte_size = size;
  b.usage = usage;
  b.persistent = persistent;
  b.indirect_args = indirect;
  pass::BufferLists::Append(d.buffers, b);
}

void Texture(Declaration& d, const char* name, std::uint32_t size, pass::Format format = pass::Format::kRgba16Float,
             Usage usage = Usage::kWrite, std::uint8_t persistent = 0, std::uint32_t mips = 1) {
  pass::TextureCreate t;
  t.name = name;
  t.width = size;
  t.height = size;
  t.format = format;
  t.usage = usage;
  t.persistent = persistent;
  t.mip_levels = mips;
  t.render_target = usage == Usage::kRenderTarget ? 1 : 0;
  pass::TextureLists::Append(d.textures, t);
}

Declaration SideEffect() {
  Declaration d;
  d.side_effect = 1;
  return d;
}

struct Expected {
  Lines commands;  // what the passes recorded, objects by name
  Lines calls;     // the kernel renderer's calls other than constant buffers and breadcrumbs
  std::string reports;
};

struct Scenario {
  const char* what;
  std::function<void(GraphDriver&)> declare;
  std::vector<Expected> frames;
};

struct Recorded {
  Lines commands;
  Lines calls;
  std::string reports;
};

Recorded RunFrame(GraphDriver& driver) {
  ::testing::internal::CaptureStderr();
  const GraphDriver::GpuFrame frame = driver.RunGpu();
  Recorded r;
  r.reports = ::testing::internal::GetCapturedStderr();
  for (const std::string& line : frame.recorded) r.commands.push_back(Plain(line));
  for (const std::string& call : frame.calls) {
    if (call.rfind("create buffer", 0) != 0 && call.rfind("write buffer", 0) != 0) r.calls.push_back(call);
  }
  return r;
}

const std::byte kSixteen[16] = {};

std::vector<Scenario> Scenarios() {
  return {
      {"two dispatches writing a buffer: a barrier before the second only",
       [](GraphDriver& d) {
         const std::uint32_t k = d.kernel.AddComputePipeline("k");
         Declaration p = SideEffect();
         Buffer(p, "B", 64);
         d.Declare("P", p, [k](Recorder& r) {
           r.WriteBuffer("B");
           r.Dispatch(k, {}, 1, 1, 1);
           r.Dispatch(k, {}, 2, 1, 1);
         });
       },
       {{{"setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000100000000000000]",
            "dispatch 1 1 1",
            "uavBarrier B",
            "setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000200000000000000]",
            "dispatch 2 1 1"},
           {"dispatch, pipeline 1",
            "dispatch, pipeline 1"},
           ""}}},
      {"a writable texture read by a dispatch goes to 0x40 and back; not when also written",
       [](GraphDriver& d) {
         const std::uint32_t k = d.kernel.AddComputePipeline("k");
         Declaration p = SideEffect();
         Texture(p, "X", 8);
         d.Declare("P", p, [k](Recorder& r) {
           r.ReadTexture("X");
           r.Dispatch(k, {}, 1, 1, 1);
           r.ReadTexture("X");
           r.WriteTexture("X");
           r.Dispatch(k, {}, 1, 1, 1);
           r.ReadTextureMip("X", 0);
           r.Dispatch(k, {}, 1, 1, 1);
         });
       },
       {{{"barrier X 0x80->0x40 (mip 0 slice 0)",
            "setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000100000000000000]",
            "dispatch 1 1 1",
            "barrier X 0x40->0x80 (mip 0 slice 0)",
            "uavBarrier X (mip 0 slice 0)",
            "setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000200000000000000]",
            "dispatch 1 1 1",
            "uavBarrier X (mip 0 slice 0)",
            "barrier X 0x80->0x40 (mip 0 slice 0)",
            "setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000300000000000000]",
            "dispatch 1 1 1",
            "barrier X 0x40->0x80 (mip 0 slice 0)"},
           {"dispatch, pipeline 1",
            "dispatch, pipeline 1",
            "dispatch, pipeline 1"},
           ""}}},
      {"uploads: short and out-of-range textures, buffer overruns without wrap-around",
       [](GraphDriver& d) {
         Declaration p = SideEffect();
         Buffer(p, "B", 256);
         pass::TextureCreate t;
         t.name = "T";
         t.width = 64;
         t.height = 64;
         t.mip_levels = 7;
         t.format = pass::Format::kR8Unorm;
         pass::TextureLists::Append(p.textures, t);
         d.Declare("P", p, [](Recorder& r) {
           const std::vector<std::byte> bytes(1024, std::byte{1});
           r.UploadTexture("T", std::span(bytes).first(1000), 64, 2);  // needs 64 x 16
           r.UploadTexture("T", bytes, 64, 7);                          // no mip 7
           r.UploadTexture("T", std::span(bytes).first(256), 16, 2);    // 16 x 16 rows fit
           r.UploadBuffer("B", kSixteen, 250);
           r.UploadBuffer("B", kSixteen, ~0ull - 7);  // offset + size wraps to 8
           r.UploadBuffer("B", kSixteen, 240);
           r.UploadBuffer("Missing", kSixteen, 0);
           r.UploadBuffer("B", {}, 0);
         });
       },
       {{{"barrier T 0x80->0x1000 (mip 2 slice 0)",
            "writeTexture T 0 2 16 256",
            "uavBarrier T (mip 0 slice 0)",
            "uavBarrier T (mip 1 slice 0)",
            "barrier T 0x1000->0x80 (mip 2 slice 0)",
            "uavBarrier T (mip 3 slice 0)",
            "uavBarrier T (mip 4 slice 0)",
            "uavBarrier T (mip 5 slice 0)",
            "uavBarrier T (mip 6 slice 0)",
            "barrier B 0x80->0x1000",
            "writeBuffer B 240 16 [00000000000000000000000000000000]",
            "barrier B 0x1000->0x80"},
           {},
           "render: pass P: upload of 1000 bytes to mip 2 of T is short or out of range, skipped\nrender: pass P: upload of 1024 bytes to mip 7 of T is short or out of range, skipped\nrender: pass P: upload of 16 bytes at 250 overruns B, skipped\nrender: pass P: upload of 16 bytes at 18446744073709551608 overruns B, skipped\n"}}},
      {"indirect dispatch: 12 bytes of arguments at 0, not at 4",
       [](GraphDriver& d) {
         const std::uint32_t k = d.kernel.AddComputePipeline("k");
         Declaration p = SideEffect();
         Buffer(p, "Args", 12, Usage::kIndirectRead, 0, 1);
         d.Declare("P", p, [k](Recorder& r) {
           r.DispatchIndirect(k, {}, "Args", 0);
           r.DispatchIndirect(k, {}, "Args", 4);
           r.DispatchIndirect(k, {}, "Args", ~0ull - 3);  // wraps past the end
           const std::vector<std::byte> big(257);
           r.Dispatch(k, big, 1, 1, 1);
         });
       },
       // The graph moved Args to its declared indirect state before the pass.
       {{{"setComputeState k descriptorTable#2 Args",
            "setPushConstants 16 [01000000000000000100000000000000]",
            "dispatchIndirect 0"},
           {"indirect dispatch, pipeline 1"},
           "render: pass P: indirect dispatch with 0 bytes of parameters or args at 4, skipped\nrender: pass P: indirect dispatch with 0 bytes of parameters or args at 18446744073709551612, skipped\nrender: pass P: 257 bytes of parameters (max 256), dispatch skipped\n"}}},
      {"draws: targets, scissor, a depth mismatch records only the restores",
       [](GraphDriver& d) {
         const std::uint32_t flat = d.kernel.AddRasterPipeline("flat", false);
         const std::uint32_t deep = d.kernel.AddRasterPipeline("deep", true);
         const std::uint32_t mesh = d.kernel.AddMeshPipeline("mesh", false);
         Declaration p = SideEffect();
         Texture(p, "C", 16, pass::Format::kRgba8Unorm, Usage::kRenderTarget);
         d.Declare("P", p, [=](Recorder& r) {
           pass::DrawTargets targets;
           targets.color = "C";
           r.Draw(deep, {}, targets, 3, 1);  // expects a depth target
           targets.x = -4;
           targets.y = 10;
           targets.width = 8;
           targets.height = 100;
           r.Draw(flat, {}, targets, 3, 2);
           r.DrawMesh(mesh, {}, targets, 5);
           targets.depth = "NoDepth";
           r.Draw(flat, {}, targets, 3, 1);  // undeclared depth: nothing
         });
       },
       {{{"setGraphicsState flat descriptorTable#2 C (viewport 0 0 16 16 scissor 0 10 4 16)",
            "setPushConstants 16 [01000000000000000200000000000000]",
            "draw 3 2 0 0 0",
            "setMeshletState mesh descriptorTable#2 C (viewport 0 0 16 16 scissor 0 10 4 16)",
            "setPushConstants 16 [01000000000000000300000000000000]",
            "dispatchMesh 5 1 1"},
           {"draw to target, pipeline 1",
            "indirect mesh draw to target, pipeline 3"},
           ""}}},
      {"indirect draws: 16 bytes for raster, 12 for mesh; a writable texture read at 0x60",
       [](GraphDriver& d) {
         const std::uint32_t flat = d.kernel.AddRasterPipeline("flat", false);
         const std::uint32_t mesh = d.kernel.AddMeshPipeline("mesh", false);
         Declaration p = SideEffect();
         Texture(p, "C", 4, pass::Format::kRgba8Unorm, Usage::kRenderTarget);
         Texture(p, "W", 4);
         Buffer(p, "Args", 16, Usage::kIndirectRead, 0, 1);
         d.Declare("P", p, [=](Recorder& r) {
           pass::DrawTargets targets;
           targets.color = "C";
           r.ReadTexture("W");
           r.DrawIndirect(flat, {}, targets, "Args", 0);
           r.DrawIndirect(flat, {}, targets, "Args", 4);      // 4 + 16 > 16
           r.DrawMeshIndirect(mesh, {}, targets, "Args", 4);  // 4 + 12 fits
           r.DrawMeshIndirect(mesh, {}, targets, "Args", 8);
           r.DrawIndirect(flat, {}, targets, "Missing", 0);   // nothing at all
         });
       },
       // Args is in its declared indirect state already: the graph's barrier came before.
       {{{"barrier W 0x80->0x60 (mip 0 slice 0)",
          "setGraphicsState flat descriptorTable#2 C Args (viewport 0 0 4 4 scissor 0 0 4 4)",
          "setPushConstants 16 [01000000000000000100000000000000]",
          "drawIndirect 0 1",
          "barrier W 0x60->0x80 (mip 0 slice 0)",
          "setMeshletState mesh descriptorTable#2 C Args (viewport 0 0 4 4 scissor 0 0 4 4)",
          "setPushConstants 16 [01000000000000000200000000000000]",
          "dispatchMeshIndirect 4 1"},
         {"indirect draw to target, pipeline 1", "indirect mesh draw to target, pipeline 2"},
         "render: pass P: draw with 0 bytes of parameters or args at 4, skipped\n"
         "render: pass P: draw with 0 bytes of parameters or args at 8, skipped\n"}}},
      {"no framebuffer: the draw records its restores only",
       [](GraphDriver& d) {
         const std::uint32_t flat = d.kernel.AddRasterPipeline("flat", false);
         d.kernel.SetFramebuffers(false);
         Declaration p = SideEffect();
         Texture(p, "C", 4, pass::Format::kRgba8Unorm, Usage::kRenderTarget);
         d.Declare("P", p, [=](Recorder& r) {
           pass::DrawTargets targets;
           targets.color = "C";
           r.ClearTextureFloat("C", 0, 0, 0, 1);
           r.Draw(flat, {}, targets, 3, 1);
         });
       },
       {{{"clearTextureFloat C 0 0 0 1065353216 (mips 0+1 slices 0+1)"}, {"draw to target, pipeline 1"}, ""}}},
      {"bound dispatch and scene view",
       [](GraphDriver& d) {
         Declaration p = SideEffect();
         Texture(p, "A", 8);
         Texture(p, "N", 8);
         Texture(p, "E", 8);
         Texture(p, "In", 8, pass::Format::kRgba16Float, Usage::kRead);
         d.Declare("P", p, [](Recorder& r) {
           const pass::ResourceName reads[] = {"In"};
           const pass::ResourceName writes[] = {"A", "N"};
           r.DispatchBound(9, reads, writes, kSixteen, 2, 2, 1);
           const std::vector<pass::ResourceName> many(33, "A");
           r.DispatchBound(9, many, writes, {}, 1, 1, 1);
           pass::SceneViewRequest view;
           view.view[0][3] = 2;
           view.albedo = "A";
           view.normal = "N";
           view.emissive = "E";
           r.SceneView(view);
           r.ClearTextureUint("E", 3);
         });
       },
       // In reached its declared read state through the graph's barrier before the pass.
       {{{"uavBarrier A (mip 0 slice 0)",
            "uavBarrier N (mip 0 slice 0)",
            "uavBarrier A (mip 0 slice 0)",
            "uavBarrier N (mip 0 slice 0)",
            "uavBarrier E (mip 0 slice 0)",
            "uavBarrier E (mip 0 slice 0)",
            "clearTextureUInt E 3 (mips 0+1 slices 0+1)",
            "uavBarrier E (mip 0 slice 0)"},
           {"bound dispatch 9 [16 bytes] 2x2x1: In -> A N",
            "scene view from (2.000000) -> A, N, E"},
           "render: pass P: bound dispatch of 33 + 2 textures (max 32 each), skipped\n"}}},
      {"skipped operations of one pass, every frame",
       [](GraphDriver& d) {
         const std::uint32_t k = d.kernel.AddComputePipeline("k");
         Declaration p = SideEffect();
         Buffer(p, "B", 16);
         d.Declare("SkipMe", p, [k](Recorder& r) {
           r.Dispatch(k + 50, {}, 1, 1, 1);  // no such pipeline: not counted
           r.Dispatch(k, {}, 1, 1, 1);       // 0
           r.UploadBuffer("B", kSixteen, 0);  // 1
           r.ClearBuffer("B", 7);             // 2: skipped
           r.Dispatch(k, {}, 3, 1, 1);       // 3
         });
       },
       {{{"setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000200000000000000]",
            "dispatch 1 1 1",
            "barrier B 0x80->0x1000",
            "writeBuffer B 0 16 [00000000000000000000000000000000]",
            "barrier B 0x1000->0x80",
            "setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000300000000000000]",
            "dispatch 3 1 1"},
           {"dispatch, pipeline 1",
            "dispatch, pipeline 1"},
           "graph: KEMLIN_GRAPH_SKIP_OP=SkipMe:2: skipped a buffer clear\n"},
          {{"setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000200000000000000]",
            "dispatch 1 1 1",
            "barrier B 0x80->0x1000",
            "writeBuffer B 0 16 [00000000000000000000000000000000]",
            "barrier B 0x1000->0x80",
            "setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000300000000000000]",
            "dispatch 3 1 1"},
           {"dispatch, pipeline 1",
            "dispatch, pipeline 1"},
           "graph: KEMLIN_GRAPH_SKIP_OP=SkipMe:2: skipped a buffer clear\n"}}},
      {"FrameLighting reads reported once per pass and pipeline",
       [](GraphDriver& d) {
         // Bits of the test renderer's names: shadow_atlas, ambient_occlusion, cloud_shadow.
         const std::uint32_t k = d.kernel.AddComputePipeline("k", 0b111);
         Declaration p = SideEffect();
         p.Read("ShadowAtlas", Usage::kRead, true);
         d.Declare("Undeclared", p, [k](Recorder& r) {
           r.Dispatch(k, {}, 1, 1, 1);
           r.Dispatch(k, {}, 1, 1, 1);
         });
         Declaration q = SideEffect();
         q.Read("CloudShadowMap", Usage::kRead, true);
         q.Read("ShadowAtlas", Usage::kRead, true);
         d.Declare("Declared", q, [k](Recorder& r) { r.Dispatch(k, {}, 1, 1, 1); });
       },
       {{{"setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000100000000000000]",
            "dispatch 1 1 1",
            "setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000200000000000000]",
            "dispatch 1 1 1",
            "setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000300000000000000]",
            "dispatch 1 1 1"},
           {"dispatch, pipeline 1",
            "dispatch, pipeline 1",
            "dispatch, pipeline 1"},
           "render: pass Undeclared: pipeline 1 reads FrameLighting.cloud_shadow, but the pass does not declare CloudShadowMap. Declare it (an optional read: Declaration::Read(ref, usage, true)) so the graph keeps it alive and readable for this pass (docs/render-passes.md, \"Undeclared reads\").\n"},
          {{"setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000100000000000000]",
            "dispatch 1 1 1",
            "setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000200000000000000]",
            "dispatch 1 1 1",
            "setComputeState k descriptorTable#2",
            "setPushConstants 16 [01000000000000000300000000000000]",
            "dispatch 1 1 1"},
           {"dispatch, pipeline 1",
            "dispatch, pipeline 1",
            "dispatch, pipeline 1"},
           ""}}},
  };
}

TEST(GpuRecorder, Scenarios) {
  ASSERT_TRUE(kSkipOpSet);
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.what);
    GraphDriver driver;
    s.declare(driver);
    for (std::size_t f = 0; f < s.frames.size(); ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      const Recorded r = RunFrame(driver);
      EXPECT_EQ(r.commands, s.frames[f].commands);
      EXPECT_EQ(r.calls, s.frames[f].calls);
      EXPECT_EQ(r.reports, s.frames[f].reports);
    }
    EXPECT_EQ(driver.Recording().ErrorCount(), 0u);
  }
}

std::vector<std::uint8_t> Copy(pass::Bytes bytes) {
  std::vector<std::uint8_t> out(bytes.size());
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST(GpuRecorder, BufferReadbacksReturnTheBytesOfTwoFramesEarlier) {
  GraphDriver driver;
  Declaration p = SideEffect();
  Buffer(p, "B", 16, Usage::kWrite, 1);
  std::uint8_t frame = 0;
  std::uint64_t size = 8;
  std::vector<std::vector<std::uint8_t>> seen;
  std::vector<std::vector<std::uint8_t>> refused;
  driver.Declare("P", p, [&](Recorder& r) {
    std::vector<std::byte> bytes(16);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte(frame * 16 + i);
    r.UploadBuffer("B", bytes, 0);
    seen.push_back(Copy(r.ReadbackBuffer("B", 4, size)));
    refused.push_back(Copy(r.ReadbackBuffer("B", ~0ull - 3, 8)));  // would wrap around
    refused.push_back(Copy(r.ReadbackBuffer("B", 12, 8)));          // past the end
    refused.push_back(Copy(r.ReadbackBuffer("Missing", 0, 4)));
  });
  const auto bytes_of = [](std::uint8_t f, std::size_t n) {
    std::vector<std::uint8_t> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(f * 16 + 4 + i));
    return v;
  };
  for (frame = 1; frame <= 7; ++frame) {
    if (frame == 5) size = 4;  // a new size starts the ring over
    driver.RunGpu();
  }
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_TRUE(seen[0].empty());
  EXPECT_TRUE(seen[1].empty());
  EXPECT_EQ(seen[2], bytes_of(1, 8));
  EXPECT_EQ(seen[3], bytes_of(2, 8));
  EXPECT_TRUE(seen[4].empty());
  EXPECT_TRUE(seen[5].empty());
  EXPECT_EQ(seen[6], bytes_of(5, 4));
  for (const auto& r : refused) EXPECT_TRUE(r.empty());
  EXPECT_EQ(driver.Recording().ErrorCount(), 0u);
}

TEST(GpuRecorder, TextureReadbacksConvertToRgba8AndRestartAfterAGap) {
  GraphDriver driver;
  Declaration p = SideEffect();
  Texture(p, "T", 4, pass::Format::kRgba16Float, Usage::kWrite, 1);
  Texture(p, "Depthless", 4, pass::Format::kR32Float, Usage::kWrite, 1);
  bool ask = true;
  std::vector<pass::TexturePixels> results;
  std::vector<std::vector<std::uint8_t>> pixels;
  driver.Declare("P", p, [&](Recorder& r) {
    r.ClearTextureFloat("T", 0.5f, 0.5f, 0.5f, 0.5f);
    r.ClearTextureFloat("Depthless", 1, 1, 1, 1);
    EXPECT_EQ(r.ReadbackTexture("Depthless").pixels.size(), 0u);  // a format readbacks skip
    if (!ask) return;
    const pass::TexturePixels got = r.ReadbackTexture("T");
    results.push_back(got);
    pixels.push_back(Copy(got.pixels));
  });
  for (int frame = 1; frame <= 7; ++frame) {
    ask = frame != 4;
    driver.RunGpu();
  }
  ASSERT_EQ(results.size(), 6u);  // frames 1-3, 5-7
  std::vector<std::uint8_t> grey;
  for (int i = 0; i < 16; ++i) grey.insert(grey.end(), {188, 188, 188, 128});
  const std::vector<bool> filled{false, false, true, false, false, true};
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    if (filled[i]) {
      EXPECT_EQ(results[i].width, 4u);
      EXPECT_EQ(results[i].height, 4u);
      EXPECT_EQ(pixels[i], grey);
    } else {
      EXPECT_EQ(results[i].width, 0u);
      EXPECT_TRUE(pixels[i].empty());
    }
  }
  EXPECT_EQ(driver.Recording().ErrorCount(), 0u);
}

// Copies land where their regions say: rows 1-2 of A over rows 0-1 of B (a destination
// row count of 0 takes the source's), and a byte range between buffers.
TEST(GpuRecorder, CopiesMoveTheRowsAndBytesTheirRegionsName) {
  GraphDriver driver;
  Declaration p = SideEffect();
  Texture(p, "A", 4, pass::Format::kRgba8Unorm, Usage::kWrite, 1);
  Texture(p, "B", 4, pass::Format::kRgba8Unorm, Usage::kWrite, 1);
  Buffer(p, "From", 16, Usage::kWrite, 1);
  Buffer(p, "To", 16, Usage::kWrite, 1);
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> bytes;
  driver.Declare("P", p, [&](Recorder& r) {
    r.ClearTextureFloat("A", 1, 0, 0, 1);
    r.ClearTextureFloat("B", 0, 0, 1, 1);
    r.CopyTexture("A", {0, 1, 2}, "B", {0, 0, 0});
    r.ClearBuffer("From", 0x01020304);
    r.ClearBuffer("To", 0);
    r.CopyBuffer("From", "To", 6, 2, 8);
    r.CopyBuffer("From", "Missing", 6, 0, 0);  // nothing
    image = Copy(r.ReadbackTexture("B").pixels);
    bytes = Copy(r.ReadbackBuffer("To", 0, 16));
  });
  for (int frame = 0; frame < 3; ++frame) driver.RunGpu();
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {255, 0, 0, 255});
  for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {0, 0, 255, 255});
  EXPECT_EQ(image, expected);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 4, 3, 2, 1, 0, 0}));
  EXPECT_EQ(driver.Recording().ErrorCount(), 0u);
}

TEST(GpuRecorder, NewResourcesSizesAndViews) {
  GraphDriver driver;
  Declaration p = SideEffect();
  Texture(p, "Transient", 8, pass::Format::kRgba8Unorm, Usage::kWrite, 0, 3);
  Texture(p, "Kept", 8, pass::Format::kRgba8Unorm, Usage::kWrite, 1);
  p.Read("Imported", Usage::kRead, false);
  p.Read("Absent", Usage::kRead, true);
  std::vector<std::vector<bool>> answers;
  driver.Declare("P", p, [&](Recorder& r) {
    answers.push_back({r.TextureIsNew("Transient"), r.TextureIsNew("Kept"), r.BufferIsNew("Imported"),
                       r.BufferIsNew("Absent"), r.TextureIsNew("Undeclared"), r.BufferIsNew("Kept")});
    EXPECT_EQ(r.TextureExtent("Transient"), (pass::TextureSize{8, 8, 1}));
    EXPECT_EQ(r.TextureMipCount("Transient"), 3u);
    EXPECT_EQ(r.BufferSize("Imported"), 32u);
    EXPECT_EQ(r.TextureExtent("Absent"), pass::TextureSize{});
    EXPECT_EQ(r.BufferSize("Absent"), 0u);
    EXPECT_NE(r.ReadTextureMip("Transient", 2).index, 0u);
    EXPECT_EQ(r.ReadTextureMip("Transient", 3).index, 0u);
    EXPECT_EQ(r.WriteTextureMip("Transient", 3).index, 0u);
    EXPECT_EQ(r.ReadBuffer("Absent").index, 0u);
    EXPECT_EQ(r.WriteTexture("Undeclared").index, 0u);
    const pass::NativeTextureInfo native = r.NativeTexture("Kept");
    EXPECT_EQ(native.resource, nullptr);  // the recording device has no native objects
    EXPECT_EQ(native.mipLevels, 1u);
  });
  krhi::BufferDesc desc;
  desc.byte_size = 32;
  desc.debug_name = "imported";
  driver.Import("Imported", driver.device->CreateBuffer(desc));
  driver.RunGpu();
  driver.RunGpu();
  driver.Import("Imported", driver.device->CreateBuffer(desc));  // another object, same name
  driver.RunGpu();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], (std::vector<bool>{true, true, true, false, false, false}));
  EXPECT_EQ(answers[1], (std::vector<bool>{true, false, false, false, false, false}));
  EXPECT_EQ(answers[2], (std::vector<bool>{true, false, true, false, false, false}));
}

TEST(GpuRecorder, NativeCommandsNeedAnOpenFrame) {
  GraphDriver driver;
  const std::uint32_t k = driver.kernel.AddComputePipeline("k");
  Declaration p = SideEffect();
  Buffer(p, "B", 16);
  std::vector<pass::NativeCommandList> lists;
  driver.Declare("P", p, [&](Recorder& r) {
    r.WriteBuffer("B");
    r.Dispatch(k, {}, 1, 1, 1);
    lists.push_back(r.NativeCommands());
    r.ResetState();
  });
  driver.kernel.SetFrameOpen(false);
  const Recorded closed = RunFrame(driver);
  driver.kernel.SetFrameOpen(true);
  const Recorded open = RunFrame(driver);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].api, 0u);
  EXPECT_EQ(lists[0].commandList, nullptr);
  EXPECT_EQ(lists[1].api, 0u);  // neither Direct3D 12 nor Vulkan
  // Closed: no dispatch and no native-commands point; only the reset of cached state.
  EXPECT_EQ(closed.commands, (Lines{"clearState"}));
  EXPECT_TRUE(closed.calls.empty());
  EXPECT_EQ(open.commands, (Lines{"setComputeState k descriptorTable#2",
                                  "setPushConstants 16 [01000000000000000100000000000000]",
                                  "dispatch 1 1 1", "uavBarrier B", "clearState", "clearState"}));
  EXPECT_EQ(open.calls, (Lines{"dispatch, pipeline 1", "native commands"}));
}

// Recorders of different passes on their own lists and threads share the constant pool and
// the readback tables; each list gets the same commands, and reports stay whole lines.
TEST(GpuRecorder, PassesRecordedOnEightThreadsAtOnce) {
  GraphDriver driver;
  const std::uint32_t k = driver.kernel.AddComputePipeline("k");
  krhi::BufferDesc desc;
  desc.byte_size = 64;
  desc.can_have_uavs = true;
  desc.debug_name = "shared";
  const krhi::BufferHandle buffer = driver.device->CreateBuffer(desc);
  Declaration p;
  p.Write("B", Usage::kWrite, false);
  const graph::PassResources resources{{}, {{"B", buffer.get()}}};
  constexpr int kThreads = 8;
  std::vector<krhi::CommandListHandle> lists;
  std::vector<pass::RecordScratch> scratch(kThreads);
  std::vector<std::string> names;
  for (int t = 0; t < kThreads; ++t) {
    lists.push_back(driver.device->CreateCommandList({}));
    names.push_back("Pass" + std::to_string(t));
  }
  std::vector<std::size_t> readback_sizes(kThreads * 3);
  const auto body = [&](Recorder& r) {
    r.WriteBuffer("B");
    r.Dispatch(k, {}, 1, 1, 1);
    r.UploadBuffer("B", kSixteen, 60);  // overrun: one report
    r.Dispatch(k, {}, 2, 1, 1);
  };
  ::testing::internal::CaptureStderr();
  for (int frame = 0; frame < 3; ++frame) {
    pass::ResetPassState(*driver.constants.state, *driver.seen.state);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        lists[t]->Open();
        const graph::PassContext context{lists[t].get(), &resources};
        pass::RecordGpu(p, names[t], *driver.constants.state, *driver.seen.state, scratch[t], context,
                        driver.kernel, [&](Recorder& r) {
                          body(r);
                          readback_sizes[frame * kThreads + t] = r.ReadbackBuffer("B", 0, 8).size();
                        });
        lists[t]->Close();
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  const std::string reports = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = 0; at < reports.size();) {
    const std::size_t end = reports.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = reports.substr(at, end - at);
    EXPECT_EQ(line.substr(0, 17), "render: pass Pass") << line;
    EXPECT_EQ(line.substr(18), ": upload of 16 bytes at 60 overruns B, skipped") << line;
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, 3u * kThreads);
  // Sixteen constant buffers per frame, made once and handed out again.
  EXPECT_EQ(driver.kernel.BufferCount(), 2u * kThreads);
  // Each list: the same commands but for the constant buffer it drew.
  const auto without_constants = [&](const krhi::ICommandList& list) {
    Lines out;
    for (const krhi::Command& c : driver.Recording().Commands(list))
      if (c.op != krhi::Op::SetPushConstants) out.push_back(Plain(krhi::CommandText(c)));
    return out;
  };
  const Lines first = without_constants(*lists[0]);
  // The buffer starts untracked, so the first barrier is a transition; the staging copy
  // starts in its kept copy-destination state.
  EXPECT_EQ(first, (Lines{"open", "setComputeState k descriptorTable#2", "dispatch 1 1 1",
                          "barrier shared 0x0->0x80", "setComputeState k descriptorTable#2",
                          "dispatch 2 1 1", "uavBarrier shared", "barrier shared 0x80->0x2000",
                          "copyBuffer pass readback shared 0 0 8", "barrier shared 0x2000->0x80",
                          "close"}));
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(without_constants(*lists[t]), first) << t;
  // Each pass keeps its own ring: its first copy is read in the third frame (the lists are
  // never executed here, so the bytes are the staging buffer's zeros).
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(readback_sizes[t], 0u);
    EXPECT_EQ(readback_sizes[kThreads + t], 0u);
    EXPECT_EQ(readback_sizes[2 * kThreads + t], 8u);
  }
  EXPECT_EQ(driver.seen.state->bufferReadbacks.size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace kemlin::render::testing
