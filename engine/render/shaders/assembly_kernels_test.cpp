#include "engine/render/shaders/assembly_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kemlin::render::shader {
namespace {

enum : uint { kAssemblies = 11, kParts, kInstances, kVisible, kArgs, kCounters, kDraws, kMaterials, kTasks };

template <class Record>
void Put(std::vector<uint>& words, uint index, const Record& record) {
  const std::size_t per = sizeof(Record) / 4;
  if (words.size() < (index + 1) * per) words.resize((index + 1) * per, 0u);
  std::memcpy(words.data() + index * per, &record, sizeof(Record));
}

AssemblyInstanceGpu Placed(uint assembly, vec3 position, float scale = 1.0f, vec4 rotation = vec4(0, 0, 0, 1),
                           uint material_base = 0) {
  AssemblyInstanceGpu i{};
  i.position_hi = position;
  i.scale = scale;
  i.position_lo = vec3(0, 0, 0);
  i.assembly = assembly;
  i.rotation = rotation;
  i.material_base = material_base;
  return i;
}

AssemblyPartGpu Part(vec3 position, float radius, uint first_meshlet, uint meshlets, uint material_offset = 0) {
  AssemblyPartGpu p{};
  p.position = position;
  p.scale = 1.0f;
  p.rotation = vec4(0, 0, 0, 1);
  p.center = position;
  p.radius = radius;
  p.first_meshlet = first_meshlet;
  p.meshlet_count = meshlets;
  p.material_offset = material_offset;
  return p;
}

// The expansion's buffers, a camera at x = 1000.25 looking into a 100 m box around it, and
// the four kernels run in order over the dispatches the CPU records.
struct Expansion {
  KernelMemory mem;
  AssemblyConstants c{};
  AssemblyView view{};

  Expansion() {
    c.assemblies = uvec2(kAssemblies, 0);
    c.parts = uvec2(kParts, 0);
    c.instances = uvec2(kInstances, 0);
    c.visible = uvec2(kVisible, 0);
    c.args = uvec2(kArgs, 0);
    c.counters = uvec2(kCounters, 0);
    c.draws = uvec2(kDraws, 0);
    c.draw_materials = uvec2(kMaterials, 0);
    c.tasks = uvec2(kTasks, 0);
    c.draw_base = 2;
    c.draw_capacity = 8;
    c.task_base = 4;
    c.task_capacity = 64;
    c.lod_error_pixels = 1.0f;
    c.visible_capacity = 16;
    view.camera_hi = vec3(1000.0f, 0, 0);
    view.camera_lo = vec3(0.25f, 0, 0);
    const vec4 planes[6] = {vec4(1, 0, 0, 50),  vec4(-1, 0, 0, 50), vec4(0, 1, 0, 50),
                            vec4(0, -1, 0, 50), vec4(0, 0, 1, 50),  vec4(0, 0, -1, 50)};
    for (int p = 0; p < 6; ++p) view.planes[p] = planes[p];
    view.proj_y = 1.0f;
    view.viewport_height = 100.0f;  // k = 50
  }
  uint AddAssembly(AssemblyGpu a, const std::vector<AssemblyPartGpu>& parts) {
    a.first_part = static_cast<uint>(parts_.size());
    a.part_count = static_cast<uint>(parts.size());
    parts_.insert(parts_.end(), parts.begin(), parts.end());
    Put(mem.buffers[kAssemblies], assemblies_, a);
    return assemblies_++;
  }
  void Place(uint slot, const AssemblyInstanceGpu& instance) {
    Put(mem.buffers[kInstances], slot, instance);
    c.instance_count = std::max(c.instance_count, slot + 1);
  }
  void Run() {
    for (uint p = 0; p < parts_.size(); ++p) Put(mem.buffers[kParts], p, parts_[p]);
    mem.buffers[kVisible].assign(c.visible_capacity, 0xABCDu);
    mem.buffers[kArgs].assign(8, 0u);
    mem.buffers[kCounters].assign(8, 0u);
    // Room past each capacity shows a write beyond it.
    mem.buffers[kDraws].assign((c.draw_base + c.draw_capacity + kSpare) * 12, 0u);
    mem.buffers[kMaterials].assign(c.draw_base + c.draw_capacity + kSpare, 0u);
    mem.buffers[kTasks].assign((c.task_base + c.task_capacity + kSpare) * 2, 0u);
    for (uint i = 0; i < (c.instance_count + 63) / 64 * 64; ++i) AssemblyCull(mem, c, view, i);
    listed = mem.buffers[kArgs][0];
    AssemblyClamp(mem, c);
    for (uint g = 0; g < mem.buffers[kArgs][0]; ++g) {
      for (uint t = 0; t < kAssemblyThreads; ++t) AssemblyParts(mem, c, view, g, t);
    }
    AssemblyFinalize(mem, c);
  }
  uint Counter(uint k) { return mem.buffers[kCounters][k]; }
  uint Arg(uint k) { return mem.buffers[kArgs][k]; }
  Instance Drawn(uint d) {
    Instance out{};
    std::memcpy(&out, mem.buffers[kDraws].data() + (c.draw_base + d) * 12, sizeof out);
    return out;
  }
  uint Material(uint d) { return mem.buffers[kMaterials][c.draw_base + d]; }
  uvec2 Task(uint t) { return uvec2(mem.buffers[kTasks][(c.task_base + t) * 2], mem.buffers[kTasks][(c.task_base + t) * 2 + 1]); }

  static constexpr uint kSpare = 4;
  uint listed = 0;  // word 0 of "assembly args" before the clamp

 private:
  std::vector<AssemblyPartGpu> parts_;
  uint assemblies_ = 0;
};

AssemblyGpu WithProxy(float radius, uint first_meshlet, uint meshlets, float error, uint material_offset) {
  AssemblyGpu a{};
  a.radius = radius;
  a.proxy_first_meshlet = first_meshlet;
  a.proxy_meshlet_count = meshlets;
  a.proxy_error = error;
  a.proxy_material_offset = material_offset;
  return a;
}

TEST(AssemblyKernels, CullDrawsDistantInstancesAsProxiesAndListsTheRest) {
  Expansion x;
  const uint house = x.AddAssembly(WithProxy(1.0f, 500, 3, 0.1f, 7),
                                   {Part(vec3(-0.5f, 0, 0), 0.5f, 10, 2, 1), Part(vec3(0.5f, 0, 0), 0.5f, 20, 1, 2)});
  x.Place(0, Placed(house, vec3(1002.25f, 0, 0), 1.0f, vec4(0, 0, 0, 1), 100));  // 2 m: 5 px, parts
  x.Place(1, Placed(house, vec3(1000.25f, 0, 40), 1.0f, vec4(0, 0, 0, 1), 200));  // 40 m: 0.13 px, proxy
  x.Place(2, Placed(kAssemblyNone, vec3(1000, 0, 0)));                            // a free slot
  x.Place(3, Placed(house, vec3(1080.25f, 0, 0)));                                // outside the box
  x.Run();
  EXPECT_EQ(x.listed, 1u);
  EXPECT_EQ(x.mem.buffers[kVisible][0], 0u);
  EXPECT_EQ(x.mem.buffers[kVisible][1], 0xABCDu);
  EXPECT_EQ(x.Counter(kAssemblyProxiesDrawn), 1u);
  EXPECT_EQ(x.Counter(kAssemblyPartsDrawn), 2u);
  EXPECT_EQ(x.Counter(kAssemblyInstancesWritten), 3u);
  EXPECT_EQ(x.Counter(kAssemblyTasksTaken), 3u + 2u + 1u);
  EXPECT_EQ(x.Counter(kAssemblyOverflows), 0u);
  // The proxy came first (the cull runs before the parts): its instance, material and tasks.
  const Instance proxy = x.Drawn(0);
  EXPECT_EQ(proxy.position_hi, vec3(1000.25f, 0, 40));
  EXPECT_EQ(proxy.first_meshlet, 500u);
  EXPECT_EQ(x.Material(0), 207u);
  for (uint j = 0; j < 3; ++j) EXPECT_EQ(x.Task(j), uvec2(x.c.draw_base + 0, j));
  // Then the parts, in part order on the CPU.
  EXPECT_EQ(x.Drawn(1).first_meshlet, 10u);
  EXPECT_EQ(x.Material(1), 101u);
  EXPECT_EQ(x.Task(3), uvec2(x.c.draw_base + 1, 0));
  EXPECT_EQ(x.Task(4), uvec2(x.c.draw_base + 1, 1));
  EXPECT_EQ(x.Drawn(2).first_meshlet, 20u);
  EXPECT_EQ(x.Material(2), 102u);
  EXPECT_EQ(x.Task(5), uvec2(x.c.draw_base + 2, 0));
  // Dispatches: one group a listed instance, then the 6 tasks in one group of 32.
  EXPECT_EQ(x.Arg(0), 1u);
  EXPECT_EQ(x.Arg(1), 1u);
  EXPECT_EQ(x.Arg(2), 1u);
  EXPECT_EQ(x.Arg(3), 0u);
  EXPECT_EQ(x.Arg(4), 1u);
  EXPECT_EQ(x.Arg(5), 1u);
  EXPECT_EQ(x.Arg(6), 1u);
  EXPECT_EQ(x.Arg(7), 0u);
  EXPECT_EQ(x.mem.faults, 0u);
}

TEST(AssemblyKernels, ProxyAtExactlyTheThresholdAndWithoutLevelsOfDetail) {
  Expansion x;
  const uint tower = x.AddAssembly(WithProxy(2.0f, 500, 1, 0.5f, 0), {Part(vec3(0, 0, 0), 2.0f, 10, 1)});
  const AssemblyInstanceGpu far = Placed(tower, vec3(1010.25f, 3, 7), 1.5f, vec4(0, 0.6f, 0, 0.8f));
  x.Place(0, far);
  const vec3 centre = AssemblyCentre(AssemblyRelative(x.view, far.position_hi, far.position_lo), far, vec3(0, 0, 0));
  const float e = SceneProjectedError(0.5f, 1.5f, SceneLength3(centre), 2.0f, 1.0f, 100.0f);
  struct Case {
    float lod;
    uint proxies, parts;
  };
  for (const Case k : {Case{e, 1, 0}, Case{std::nextafter(e, 0.0f), 0, 1}, Case{0.0f, 0, 1}}) {
    SCOPED_TRACE(k.lod);
    x.c.lod_error_pixels = k.lod;
    x.Run();
    EXPECT_EQ(x.Counter(kAssemblyProxiesDrawn), k.proxies);
    EXPECT_EQ(x.Counter(kAssemblyPartsDrawn), k.parts);
  }
  // An assembly without a proxy is always expanded.
  Expansion y;
  const uint bare = y.AddAssembly(WithProxy(2.0f, 0, 0, 0.5f, 0), {Part(vec3(0, 0, 0), 2.0f, 10, 1)});
  y.Place(0, Placed(bare, vec3(1040.25f, 0, 0)));
  y.Run();
  EXPECT_EQ(y.Counter(kAssemblyProxiesDrawn), 0u);
  EXPECT_EQ(y.Counter(kAssemblyPartsDrawn), 1u);
}

TEST(AssemblyKernels, PartsTakeTheInstancesPlaceTurnAndScale) {
  Expansion x;
  AssemblyPartGpu part = Part(vec3(1, 0, 0), 0.5f, 30, 2, 4);
  part.scale = 2.0f;
  part.rotation = vec4(0.6f, 0, 0, 0.8f);  // about x
  const uint cart = x.AddAssembly(WithProxy(3.0f, 0, 0, 0, 0), {part});
  const float s = std::sqrt(0.5f);
  AssemblyInstanceGpu placed = Placed(cart, vec3(1000, 0, 10), 3.0f, vec4(0, s, 0, s), 50);  // 90 degrees about y
  placed.position_lo = vec3(0.5f, 0, 0);
  x.Place(0, placed);
  x.c.lod_error_pixels = 0.0f;
  x.Run();
  ASSERT_EQ(x.Counter(kAssemblyPartsDrawn), 1u);
  const Instance drawn = x.Drawn(0);
  EXPECT_EQ(drawn.position_hi, vec3(1000, 0, 10));
  EXPECT_NEAR(drawn.position_lo.x, 0.5f, 1e-5f);  // x turned to -z, three times as far
  EXPECT_NEAR(drawn.position_lo.y, 0.0f, 1e-5f);
  EXPECT_NEAR(drawn.position_lo.z, -3.0f, 1e-5f);
  EXPECT_FLOAT_EQ(drawn.scale, 6.0f);
  // The instance's turn after the part's: q x p for q about y and p about x.
  EXPECT_NEAR(drawn.rotation.x, 0.8f * 0.0f + 0.6f * s + 0.0f, 1e-6f);
  EXPECT_NEAR(drawn.rotation.y, 0.8f * s, 1e-6f);
  EXPECT_NEAR(drawn.rotation.z, -s * 0.6f, 1e-6f);
  EXPECT_NEAR(drawn.rotation.w, s * 0.8f, 1e-6f);
  EXPECT_EQ(drawn.first_meshlet, 30u);
  EXPECT_EQ(x.Material(0), 54u);
  EXPECT_EQ(x.Task(1), uvec2(x.c.draw_base, 1));
}

TEST(AssemblyKernels, SmallPartsAreSkippedOnlyWithAPixelFloor) {
  Expansion x;
  const uint pile = x.AddAssembly(WithProxy(3.0f, 0, 0, 0, 0),
                                  {Part(vec3(0, 0, 0), 0.1f, 10, 1), Part(vec3(0, 2, 0), 2.0f, 20, 1)});
  x.Place(0, Placed(pile, vec3(1020.25f, 0, 0)));  // the pebble: 0.2 x 50 / 19.9 = 0.5 px
  x.Run();
  EXPECT_EQ(x.Counter(kAssemblyPartsDrawn), 2u);
  EXPECT_EQ(x.Counter(kAssemblyPartsTooSmall), 0u);
  x.c.part_pixels = 1.0f;
  x.Run();
  EXPECT_EQ(x.Counter(kAssemblyPartsDrawn), 1u);
  EXPECT_EQ(x.Counter(kAssemblyPartsTooSmall), 1u);
  EXPECT_EQ(x.Drawn(0).first_meshlet, 20u);
}

TEST(AssemblyKernels, CapacitiesClampTheListAndEmptyTheOverflowingTasks) {
  Expansion x;
  const uint crate = x.AddAssembly(WithProxy(1.0f, 0, 0, 0, 0), {Part(vec3(0, 0, 0), 1.0f, 10, 3)});
  // 100 slots, three live (slot 99 is reached by the second group).
  for (uint slot : {5u, 40u, 99u}) x.Place(slot, Placed(crate, vec3(1000.25f + float(slot) * 0.1f, 0, 2)));
  for (uint slot = 0; slot < 99; ++slot) {
    if (slot != 5 && slot != 40) x.Place(slot, Placed(kAssemblyNone, vec3(0, 0, 0)));
  }
  ASSERT_EQ(x.c.instance_count, 100u);
  x.c.visible_capacity = 2;
  x.c.task_capacity = 5;
  x.Run();
  EXPECT_EQ(x.listed, 3u);
  EXPECT_EQ(x.Arg(0), 2u);  // the third listed instance draws nothing this frame
  EXPECT_EQ(x.mem.buffers[kVisible][0], 5u);
  EXPECT_EQ(x.mem.buffers[kVisible][1], 40u);
  // Two meshes of three tasks against five: the second claims 3..5, writes 3 and 4 empty.
  EXPECT_EQ(x.Counter(kAssemblyInstancesWritten), 2u);
  EXPECT_EQ(x.Counter(kAssemblyTasksTaken), 6u);
  EXPECT_EQ(x.Counter(kAssemblyPartsDrawn), 1u);
  EXPECT_EQ(x.Counter(kAssemblyOverflows), 1u);
  EXPECT_EQ(x.Task(2), uvec2(x.c.draw_base, 2));
  EXPECT_EQ(x.Task(3), uvec2(kAssemblyNone, 0));
  EXPECT_EQ(x.Task(4), uvec2(kAssemblyNone, 0));
  EXPECT_EQ(x.Task(5), uvec2(0, 0));  // nothing past the capacity
  EXPECT_EQ(x.Arg(4), 1u);            // min(6, 5) tasks: one group
  // Out of draw slots: the second mesh overflows before taking tasks.
  x.c.task_capacity = 64;
  x.c.draw_capacity = 1;
  x.Run();
  EXPECT_EQ(x.Counter(kAssemblyInstancesWritten), 2u);
  EXPECT_EQ(x.Counter(kAssemblyTasksTaken), 3u);
  EXPECT_EQ(x.Counter(kAssemblyOverflows), 1u);
  EXPECT_EQ(x.mem.faults, 0u);
}

}  // namespace
}  // namespace kemlin::render::shader
