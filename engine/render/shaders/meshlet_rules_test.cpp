#include "engine/render/shaders/meshlet_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>

namespace kemlin::render::shader {
namespace {

TEST(MeshletRules, TaskSlotFollowsTheBlockKind) {
  struct Case {
    uint thread, dynamic, static_culled, listed, task_count, written;
    uint source, index;
  };
  // dynamic_base 1000, dynamic_capacity 8.
  const Case cases[] = {
      {0, 0, 1, 3, 50, 0, kMeshletSourceListed, 1},     // the count word comes first
      {2, 0, 1, 3, 50, 0, kMeshletSourceListed, 3},
      {3, 0, 1, 3, 50, 0, kMeshletSourceNone, 0},       // past the listed count
      {0, 0, 1, 0, 50, 0, kMeshletSourceNone, 0},       // nothing in view
      {49, 0, 0, 3, 50, 0, kMeshletSourceStatic, 49},   // every static task
      {50, 0, 0, 3, 50, 0, kMeshletSourceNone, 0},
      {4, 1, 0, 3, 50, 5, kMeshletSourceDynamic, 1004},
      {5, 1, 0, 3, 50, 5, kMeshletSourceNone, 0},       // past what the assemblies wrote
      {7, 1, 0, 3, 50, 100, kMeshletSourceDynamic, 1007},
      {8, 1, 0, 3, 50, 100, kMeshletSourceNone, 0},     // written beyond the capacity
  };
  for (const Case& c : cases) {
    const MeshletTaskSlot slot =
        MeshletTaskSlotOf(c.thread, c.dynamic, c.static_culled, c.listed, c.task_count, 1000, 8, c.written);
    EXPECT_EQ(slot.source, c.source) << "thread " << c.thread << " dynamic " << c.dynamic;
    EXPECT_EQ(slot.index, c.index) << "thread " << c.thread << " dynamic " << c.dynamic;
  }
  EXPECT_EQ(MeshletListedTask(0x80000005u), 5u);
  EXPECT_TRUE(MeshletListedFresh(0x80000005u));
  EXPECT_EQ(MeshletListedTask(0x003FFFFEu), 0x003FFFFEu);
  EXPECT_FALSE(MeshletListedFresh(0x003FFFFEu));
}

TEST(MeshletRules, CullOutcomeByPhase) {
  struct Case {
    const char* what;
    uint phase;
    bool dynamic, cone, page, occluded, old, fresh;
    bool draw, request, write, visible;
    uint counter;
  };
  const Case cases[] = {
      {"single pass draws and asks", 0, false, true, false, false, false, false, true, true, false, false, 1},
      {"back-facing cone", 0, false, false, false, false, true, false, false, false, false, false, 4},
      {"early draws what was visible", 1, false, true, false, false, true, false, true, false, false, false, 0},
      {"early skips the rest", 1, false, true, false, false, false, false, false, false, false, false, 4},
      {"early skips fresh instances", 1, false, true, false, false, true, true, false, false, false, false, 4},
      {"late draws newly visible", 2, false, true, false, false, false, false, true, true, true, true, 1},
      {"late keeps drawn ones", 2, false, true, false, false, true, false, false, true, false, true, 4},
      {"late forgets occluded", 2, false, true, false, true, true, false, false, false, true, false, 4},
      {"late occluded stays hidden", 2, false, true, false, true, false, false, false, false, false, false, 4},
      // A fresh instance was not drawn early, whatever its old word says.
      {"late fresh draws over old word", 2, false, true, false, false, true, true, true, true, true, true, 1},
      {"shadow asks, draws on a page", 3, false, false, true, false, false, false, true, true, false, false, 4},
      {"shadow without page", 3, false, true, false, false, false, false, false, true, false, false, 4},
      {"capture draws, no request", 4, false, true, false, false, false, false, true, false, false, false, 4},
      {"assemblies single", 0, true, true, false, true, false, false, true, true, false, false, 1},
      {"assemblies late occluded", 2, true, true, false, true, false, false, false, false, false, false, 4},
      {"assemblies late visible", 2, true, true, false, false, false, false, true, true, false, false, 1},
  };
  for (const Case& c : cases) {
    const MeshletCullOutcome o = MeshletCullOutcomeOf(c.phase, c.dynamic, c.cone, c.page, c.occluded, c.old, c.fresh);
    EXPECT_EQ(o.draw, c.draw) << c.what;
    EXPECT_EQ(o.request, c.request) << c.what;
    EXPECT_EQ(o.write_visible, c.write) << c.what;
    if (o.write_visible) {
      EXPECT_EQ(o.visible, c.visible) << c.what;
    }
    EXPECT_EQ(o.counter, c.counter) << c.what;
  }
}

TEST(MeshletRules, InstanceListingByPhase) {
  struct Case {
    const char* what;
    uint phase, tasks;
    bool no_bounds, frustum, occluded;
    uint old_word;
    bool pages;
    uint word;
    bool write;
    uint visible;
  };
  const Case cases[] = {
      {"no tasks", 0, 0, false, true, false, 1, true, kInstanceNotListed, false, 0},
      {"no bounds, any phase", 2, 3, true, false, true, 0, false, kInstanceListed, false, 0},
      {"single: in view", 0, 3, false, true, true, 0, false, kInstanceListed, false, 0},
      {"single: outside", 0, 3, false, false, false, 1, false, kInstanceNotListed, false, 0},
      {"early: visible last frame", 1, 3, false, true, false, 1, false, kInstanceListed, false, 0},
      {"early: hidden last frame", 1, 3, false, true, false, 0, false, kInstanceNotListed, false, 0},
      {"late: still visible", 2, 3, false, true, false, 1, false, kInstanceListed, false, 1},
      {"late: newly visible is fresh", 2, 3, false, true, false, 0, false, kInstanceListedFresh, true, 1},
      {"late: now occluded", 2, 3, false, true, true, 1, false, kInstanceNotListed, true, 0},
      {"late: left the view", 2, 3, false, false, false, 1, false, kInstanceNotListed, true, 0},
      {"capture acts as late", 4, 3, false, true, false, 0, false, kInstanceListedFresh, true, 1},
      {"shadow: wanted pages", 3, 3, false, true, false, 0, true, kInstanceListed, false, 0},
      {"shadow: no page", 3, 3, false, true, false, 1, false, kInstanceNotListed, false, 0},
  };
  for (const Case& c : cases) {
    const InstanceListing l = InstanceListingOf(c.phase, c.tasks, c.no_bounds, c.frustum, c.occluded, c.old_word, c.pages);
    EXPECT_EQ(l.word, c.word) << c.what;
    EXPECT_EQ(l.write_visible, c.write) << c.what;
    if (l.write_visible) {
      EXPECT_EQ(l.visible, c.visible) << c.what;
    }
  }
  EXPECT_EQ(InstanceListCounter(0), 2u);
  EXPECT_EQ(InstanceListCounter(1), 2u);
  EXPECT_EQ(InstanceListCounter(2), 3u);
  EXPECT_EQ(InstanceListCounter(3), 4u);
  EXPECT_EQ(InstanceListEntry(12, kInstanceListed), 12u);
  EXPECT_EQ(InstanceListEntry(12, kInstanceListedFresh), 12u | 0x80000000u);
}

TEST(MeshletRules, InstanceListFindsEachTasksSlot) {
  std::mt19937 random(11);
  for (int round = 0; round < 50; ++round) {
    // Task counts per slot, many of them empty; the first and last rounds fill the ends.
    uint counts[64];
    for (uint k = 0; k < 64; ++k) counts[k] = random() % 3 == 0 ? random() % 5 : 0;
    if (round == 0) counts[0] = 4;
    if (round == 1) counts[63] = 7;
    uint sums[64];
    uint total = 0;
    for (uint k = 0; k < 64; ++k) {
      sums[k] = total;
      total += counts[k];
    }
    for (uint j = 0; j < total; ++j) {
      const uint k = InstanceListFind(sums, j);
      ASSERT_LT(k, 64u);
      EXPECT_GT(counts[k], 0u) << "round " << round << " task " << j;
      EXPECT_LE(sums[k], j);
      EXPECT_LT(j - sums[k], counts[k]);
    }
  }
}

TEST(MeshletRules, ConeKeepsWhatCanFaceTheCamera) {
  // Camera at the origin looking down +z at a meshlet 10 ahead.
  const vec3 c = vec3(0.0f, 0.0f, 10.0f);
  // Normals all pointing away from the camera within 60 degrees (cutoff = cos 30 deg).
  EXPECT_FALSE(MeshletConeVisible(c, 0.5f, vec3(0.0f, 0.0f, 1.0f), 0.5f));
  // Facing the camera.
  EXPECT_TRUE(MeshletConeVisible(c, 0.5f, vec3(0.0f, 0.0f, -1.0f), 0.5f));
  // A big sphere reaches round the cone's edge.
  EXPECT_TRUE(MeshletConeVisible(c, 6.0f, vec3(0.0f, 0.0f, 1.0f), 0.5f));
  // A degenerate cone keeps everything.
  EXPECT_TRUE(MeshletConeVisible(c, 0.0f, vec3(0.0f, 0.0f, 1.0f), 1.0f));
}

TEST(MeshletRules, StreamRequestAddressing) {
  EXPECT_FALSE(MeshletStreamPageValid(0, 10));
  EXPECT_TRUE(MeshletStreamPageValid(1, 10));
  EXPECT_TRUE(MeshletStreamPageValid(10, 10));
  EXPECT_FALSE(MeshletStreamPageValid(11, 10));
  EXPECT_FALSE(MeshletStreamPageValid(1, 0));
  // 16-byte header, then the request pairs, then one word per page: the layout whose size
  // the renderer checks when it accepts a request buffer (16 + 8 x max + 4 x pages bytes).
  EXPECT_EQ(MeshletStreamRequestWord(0), 4u);
  EXPECT_EQ(MeshletStreamRequestWord(3), 10u);
  const uint max_requests = 5;
  const uint pages = 7;
  EXPECT_EQ(MeshletStreamPageWord(1, max_requests), MeshletStreamRequestWord(max_requests));
  EXPECT_EQ((MeshletStreamPageWord(pages, max_requests) + 1u) * 4u, 16u + 8u * max_requests + 4u * pages);
}

TEST(MeshletRules, VertexPathCornersAndDegenerateTail) {
  // A meshlet of 100 triangles: vertices 300..371 are degenerate, 299 is corner 2 of 99.
  const MeshletVertexCorner last = MeshletVertexCornerOf(299, 100);
  EXPECT_FALSE(last.degenerate);
  EXPECT_EQ(last.triangle, 99u);
  EXPECT_EQ(last.corner, 2u);
  for (uint n = 300; n < kMeshletVertexPathVertices; ++n) EXPECT_TRUE(MeshletVertexCornerOf(n, 100).degenerate) << n;
  // A full meshlet uses every one of the 372 vertices.
  EXPECT_EQ(kMeshletVertexPathVertices, 3u * kMeshletMaxTriangles);
  EXPECT_FALSE(MeshletVertexCornerOf(kMeshletVertexPathVertices - 1, kMeshletMaxTriangles).degenerate);
  // Corners of a packed triangle, low byte first; the top byte is not a corner.
  const uint word = 0xFF3F2A05u;
  EXPECT_EQ(MeshletTriangleCorner(word, 0), 5u);
  EXPECT_EQ(MeshletTriangleCorner(word, 1), 42u);
  EXPECT_EQ(MeshletTriangleCorner(word, 2), 63u);
  // Task 0, triangle 0 writes 128 from either path.
  EXPECT_EQ(ScenePackVisibility(0, 0, MeshletVertexCornerOf(2, 1).triangle), 128u);
}

TEST(MeshletRules, FadeBandAndDither) {
  EXPECT_EQ(MeshletFade(5.0f, 10.0f, 2.0f), 0.0f);
  EXPECT_EQ(MeshletFade(8.0f, 10.0f, 2.0f), 0.0f);
  EXPECT_FLOAT_EQ(MeshletFade(9.0f, 10.0f, 2.0f), 0.5f);
  EXPECT_EQ(MeshletFade(10.0f, 10.0f, 2.0f), 1.0f);
  EXPECT_EQ(MeshletFade(50.0f, 10.0f, 2.0f), 1.0f);
  // A zero width is a step at the start, not a division by zero.
  EXPECT_EQ(MeshletFade(9.99f, 10.0f, 0.0f), 0.0f);
  EXPECT_EQ(MeshletFade(10.0f, 10.0f, 0.0f), 1.0f);
  int dropped_full = 0;
  int dropped_none = 0;
  int dropped_half = 0;
  for (uint y = 0; y < 64; ++y) {
    for (uint x = 0; x < 64; ++x) {
      dropped_full += MeshletFadeDrops(x, y, 1.0f) ? 1 : 0;
      dropped_none += MeshletFadeDrops(x, y, 0.0f) ? 1 : 0;
      dropped_half += MeshletFadeDrops(x, y, 0.5f) ? 1 : 0;
    }
  }
  EXPECT_EQ(dropped_full, 64 * 64);
  EXPECT_EQ(dropped_none, 0);
  // The dither spreads: about half the pixels go at a fade of one half.
  EXPECT_GT(dropped_half, 64 * 64 * 2 / 5);
  EXPECT_LT(dropped_half, 64 * 64 * 3 / 5);
}

TEST(MeshletRules, MaterialFlagsWithoutVirtualTextures) {
  // Base-colour map present and virtual, normal map present and plain, alpha tested.
  const uint flags = 1u | (1u << 8) | 2u | kMaterialAlphaTested;
  EXPECT_EQ(MeshletMaterialFlags(flags, true), flags);
  // Without virtual textures the virtual map is absent: alpha comes from base_color.a alone.
  EXPECT_EQ(MeshletMaterialFlags(flags, false), flags & ~1u);
  EXPECT_EQ(MeshletMaterialFlags(kMaterialHairCard | 31u, false), kMaterialHairCard | 31u);
}

TEST(MeshletRules, HairCardCoverageAndItsFlickeringThreshold) {
  const MeshletHairLook look = MeshletHairLookDefault();
  // The strand's edge and the card's tip are uncovered: every pixel there is dropped.
  EXPECT_EQ(MeshletHairCoverage(3.0f, 0.2f, look), 0.0f);
  EXPECT_EQ(MeshletHairCoverage(2.5f, 1.0f, look), 0.0f);
  // A strand's middle near the root is mostly covered, never below the fibre floor.
  for (uint strand = 0; strand < 8; ++strand) {
    const float c = MeshletHairCoverage(float(strand) + 0.5f, 0.1f, look);
    EXPECT_GE(c, look.fibre_floor * 0.99f) << strand;
    EXPECT_LE(c, 1.0f) << strand;
  }
  // Strands past the eighth reuse the eighth's phase.
  EXPECT_EQ(MeshletHairCoverage(7.3f, 0.4f, look), MeshletHairCoverage(11.3f, 0.4f, look));
  // The threshold is spread evenly over [0, 1) and moves from frame to frame, so a pixel
  // covered one half is kept about half the frames.
  int below_half = 0;
  int changes = 0;
  for (uint frame = 0; frame < 64; ++frame) {
    for (uint x = 0; x < 64; ++x) {
      const float r = MeshletHairThreshold(x, 5, frame);
      EXPECT_GE(r, 0.0f);
      EXPECT_LT(r, 1.0f);
      below_half += r < 0.5f ? 1 : 0;
      if (frame > 0 && (0.5f > r) != (0.5f > MeshletHairThreshold(x, 5, frame - 1))) ++changes;
    }
  }
  EXPECT_NEAR(below_half, 64 * 64 / 2, 64 * 64 / 20);
  EXPECT_GT(changes, 64 * 63 / 4);
  // A coverage of 0 is never above any threshold.
  for (uint x = 0; x < 256; ++x) EXPECT_FALSE(0.0f > MeshletHairThreshold(x, x * 3u, 9));
}

TEST(MeshletRules, CompactionRanksAreDenseAndOrdered) {
  std::mt19937 random(7);
  const std::array<uint, 4> fixed{0u, 0xFFFFFFFFu, 0x80000001u, 0x00010000u};
  for (int round = 0; round < 200; ++round) {
    const uint mask = round < 4 ? fixed[round] : static_cast<uint>(random());
    uint expected = 0;
    for (uint thread = 0; thread < 32; ++thread) {
      if ((mask >> thread) & 1u) {
        EXPECT_EQ(MeshletCompactRank(mask, thread), expected) << std::hex << mask << " " << thread;
        ++expected;
      }
    }
  }
}

TEST(MeshletRules, ResolveAddressing) {
  EXPECT_EQ(MeshletResolveEntry(0, 0, 0), 0u);
  EXPECT_EQ(MeshletResolveEntry(0, 7, 7), 63u);
  EXPECT_EQ(MeshletResolveEntry(3, 1, 2), 3u * 64u + 17u);
  // Tile (2, 1), quad row 1 column 3, pixel column 1 row 0.
  const MeshletResolvePixel pixel = MeshletResolvePixelOf(ScenePackTileEntry(2, 1, 7, 1, 0, false));
  EXPECT_EQ(pixel.x, 2u * 8u + 3u * 2u + 1u);
  EXPECT_EQ(pixel.y, 1u * 8u + 1u * 2u);
  EXPECT_EQ(pixel.shade_x, 23.5f);
  EXPECT_EQ(pixel.shade_y, 10.5f);
  // A coarse entry writes the quad's top-left pixel and shades the quad's centre.
  const MeshletResolvePixel coarse = MeshletResolvePixelOf(ScenePackTileEntry(2, 1, 7, 1, 1, true));
  EXPECT_EQ(coarse.x, 22u);
  EXPECT_EQ(coarse.y, 10u);
  EXPECT_EQ(coarse.shade_x, 23.0f);
  EXPECT_EQ(coarse.shade_y, 11.0f);
  // Every pixel of a tile is reached exactly once by its 64 pixel entries.
  std::set<std::pair<uint, uint>> seen;
  for (uint quad = 0; quad < 16; ++quad)
    for (uint row = 0; row < 2; ++row)
      for (uint column = 0; column < 2; ++column) {
        const MeshletResolvePixel p = MeshletResolvePixelOf(ScenePackTileEntry(4095, 4095, quad, column, row, false));
        seen.insert({p.x, p.y});
        EXPECT_GE(p.x, 4095u * 8u);
        EXPECT_LT(p.x, 4096u * 8u);
      }
  EXPECT_EQ(seen.size(), 64u);
}

// A perspective view down +z (row-vector convention): x' = x, y' = y, w' = z.
constexpr vec4 kR0 = vec4(1.0f, 0.0f, 0.0f, 0.0f);
constexpr vec4 kR1 = vec4(0.0f, 1.0f, 0.0f, 0.0f);
constexpr vec4 kR2 = vec4(0.0f, 0.0f, 0.0f, 1.0f);
constexpr vec4 kR3 = vec4(0.0f, 0.0f, 0.1f, 0.0f);

TEST(MeshletRules, BarycentricsArePerspectiveCorrect) {
  const vec3 p0 = vec3(-1.0f, -1.0f, 2.0f);
  const vec3 p1 = vec3(2.0f, -1.0f, 8.0f);
  const vec3 p2 = vec3(0.0f, 2.0f, 4.0f);
  const vec4 c0 = SceneClipOf(p0, kR0, kR1, kR2, kR3);
  const vec4 c1 = SceneClipOf(p1, kR0, kR1, kR2, kR3);
  const vec4 c2 = SceneClipOf(p2, kR0, kR1, kR2, kR3);
  // A surface point with known weights, projected: the weights come back, not the
  // screen-space ones.
  const vec3 w = vec3(0.2f, 0.3f, 0.5f);
  const vec3 s = SceneAdd3(SceneAdd3(SceneScale3(p0, w.x), SceneScale3(p1, w.y)), SceneScale3(p2, w.z));
  const vec4 cs = SceneClipOf(s, kR0, kR1, kR2, kR3);
  const float step = 2.0f / 512.0f;
  const SceneBarycentrics b = SceneBarycentricsOf(c0, c1, c2, cs.x / cs.w, cs.y / cs.w, step, step);
  EXPECT_NEAR(b.lambda.x, w.x, 1e-5f);
  EXPECT_NEAR(b.lambda.y, w.y, 1e-5f);
  EXPECT_NEAR(b.lambda.z, w.z, 1e-5f);
  // The per-pixel changes: a pixel right is +step in x, a pixel down is -step in y.
  const SceneBarycentrics right = SceneBarycentricsOf(c0, c1, c2, cs.x / cs.w + step, cs.y / cs.w, step, step);
  const SceneBarycentrics down = SceneBarycentricsOf(c0, c1, c2, cs.x / cs.w, cs.y / cs.w - step, step, step);
  EXPECT_NEAR(b.dx.x, right.lambda.x - b.lambda.x, 1e-5f);
  EXPECT_NEAR(b.dx.z, right.lambda.z - b.lambda.z, 1e-5f);
  EXPECT_NEAR(b.dy.y, down.lambda.y - b.lambda.y, 1e-5f);
  EXPECT_NEAR(b.dy.z, down.lambda.z - b.lambda.z, 1e-5f);
  // At a corner the weights are that corner's.
  const SceneBarycentrics at1 = SceneBarycentricsOf(c0, c1, c2, c1.x / c1.w, c1.y / c1.w, step, step);
  EXPECT_NEAR(at1.lambda.y, 1.0f, 1e-5f);
  EXPECT_NEAR(at1.lambda.x, 0.0f, 1e-5f);
}

TEST(MeshletRules, CameraRelativeKeepsFarPrecisionAndOrthographicClamp) {
  // An instance 10,000 km out at x = 1e7 + 0.75, the camera at 1e7 + 0.25 (both split).
  const float hi = 1e7f;
  const vec3 rel = SceneCameraRelative(vec3(hi, 0.0f, 0.0f), vec3(0.75f, 0.0f, 0.0f), vec3(hi, 0.0f, 0.0f),
                                       vec3(0.25f, 0.0f, 0.0f), vec4(0.0f, 0.0f, 0.70710678f, 0.70710678f), 2.0f,
                                       vec3(1.0f, 0.0f, 0.0f));
  // Quarter turn about z takes +x to +y; scale 2.
  EXPECT_NEAR(rel.x, 0.5f, 1e-5f);
  EXPECT_NEAR(rel.y, 2.0f, 1e-5f);
  EXPECT_NEAR(rel.z, 0.0f, 1e-5f);
  // Orthographic rows (fourth column 0, 0, 0, 1): z = 0.5 - 0.1 depth, reversed. A point in
  // front of the near plane would get z/w above 1; it is held at the nearest depth.
  const vec4 o0 = vec4(0.1f, 0.0f, 0.0f, 0.0f);
  const vec4 o1 = vec4(0.0f, 0.1f, 0.0f, 0.0f);
  const vec4 o2 = vec4(0.0f, 0.0f, -0.1f, 0.0f);
  const vec4 o3 = vec4(0.0f, 0.0f, 0.5f, 1.0f);
  EXPECT_EQ(SceneClipOf(vec3(0.0f, 0.0f, -20.0f), o0, o1, o2, o3).z, 1.0f);
  EXPECT_FLOAT_EQ(SceneClipOf(vec3(0.0f, 0.0f, 2.0f), o0, o1, o2, o3).z, 0.3f);
  // A perspective view is left alone.
  EXPECT_FLOAT_EQ(SceneClipOf(vec3(0.0f, 0.0f, 0.05f), kR0, kR1, kR2, kR3).z, 0.1f);
}

TEST(MeshletRules, CaptureTakesOnlyDrawnSurfaces) {
  EXPECT_FALSE(SceneVisibilitySurface(0u));  // cleared
  EXPECT_TRUE(SceneVisibilitySurface(ScenePackVisibility(0u, 0u, 0u)));  // task 0, triangle 0
  EXPECT_TRUE(SceneVisibilitySurface(ScenePackVisibility(0u, 4000000u, 123u)));
  for (uint kind = 1u; kind < 8u; ++kind) {
    EXPECT_FALSE(SceneVisibilitySurface(ScenePackVisibility(kind, 7u, 3u))) << kind;
    EXPECT_FALSE(SceneVisibilitySurface(kind << 29u)) << kind;
  }
  const uint word = ScenePackVisibility(0u, 41u, 99u);
  EXPECT_EQ(SceneVisibilityTask(word), 41u);
  EXPECT_EQ(SceneVisibilityTriangle(word), 99u);
}

TEST(MeshletRules, VariationHashSeedAndBytes) {
  // Known answers of the 32-bit hash.
  EXPECT_EQ(MeshletVariationHash(0u), 129708002u);
  EXPECT_EQ(MeshletVariationHash(1u), 2831084092u);
  EXPECT_EQ(MeshletVariationHash(12345u), 4099845390u);
  EXPECT_EQ(MeshletVariationHash(0xFFFFFFFFu), 3861530882u);
  // The seed is the position's bits: 0 at the origin, and every component (and its place)
  // changes it.
  const vec3 zero = vec3(0.0f, 0.0f, 0.0f);
  EXPECT_EQ(MeshletVariationSeed(zero, zero), 0u);
  EXPECT_EQ(MeshletVariationSeed(vec3(1.0f, 0.0f, 0.0f), zero), 0x3F800000u);
  EXPECT_EQ(MeshletVariationSeed(vec3(0.0f, 1.0f, 0.0f), zero), 0x3F800000u * 2654435769u);
  std::set<uint> seeds;
  const vec3 axes[3] = {vec3(2.5f, 0.0f, 0.0f), vec3(0.0f, 2.5f, 0.0f), vec3(0.0f, 0.0f, 2.5f)};
  for (const vec3& axis : axes) {
    seeds.insert(MeshletVariationSeed(axis, zero));
    seeds.insert(MeshletVariationSeed(zero, axis));
  }
  EXPECT_EQ(seeds.size(), 6u);
  const vec4 bytes = MeshletUnitBytes(0xFF0080FFu);
  EXPECT_FLOAT_EQ(bytes.x, 1.0f);
  EXPECT_FLOAT_EQ(bytes.y, 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(bytes.z, 0.0f);
  EXPECT_FLOAT_EQ(bytes.w, 1.0f);
  const vec3 fields = MeshletVariationFields(1023u | (512u << 10u) | (1u << 20u) | (3u << 30u), 1023.0f);
  EXPECT_FLOAT_EQ(fields.x, 1.0f);
  EXPECT_FLOAT_EQ(fields.y, 512.0f / 1023.0f);
  EXPECT_FLOAT_EQ(fields.z, 1.0f / 1023.0f);
}

float Luma(vec3 c) { return 0.299f * c.x + 0.587f * c.y + 0.114f * c.z; }

TEST(MeshletRules, FoliageHueVariesChromaAndBrightness) {
  const vec3 leaf = vec3(0.25f, 0.5f, 0.15f);
  const vec3 hue = MeshletHueVariationDefault();
  // No strength, or no variation: the colour comes back (through YIQ and back).
  for (const vec3 c : {MeshletFoliageHue(leaf, 0.0f, 77u, hue), MeshletFoliageHue(leaf, 1.0f, 77u, vec3(0.0f, 0.0f, 0.0f))}) {
    EXPECT_NEAR(c.x, leaf.x, 2e-3f);
    EXPECT_NEAR(c.y, leaf.y, 2e-3f);
    EXPECT_NEAR(c.z, leaf.z, 2e-3f);
  }
  int changed = 0;
  for (uint seed = 1u; seed < 200u; ++seed) {
    const vec3 v = MeshletVariationFields(MeshletVariationHash(seed), 1023.0f);
    // A grey has no chroma to turn: it stays grey, only its brightness scales.
    const vec3 grey = MeshletFoliageHue(vec3(0.4f, 0.4f, 0.4f), 1.0f, seed, hue);
    const float expected = 0.4f * (1.0f + (2.0f * v.z - 1.0f) * hue.z);
    EXPECT_NEAR(grey.x, expected, 2e-3f) << seed;
    EXPECT_NEAR(grey.y, expected, 2e-3f) << seed;
    EXPECT_NEAR(grey.z, expected, 2e-3f) << seed;
    // Turning the chroma alone keeps the brightness.
    const vec3 turned = MeshletFoliageHue(leaf, 1.0f, seed, vec3(0.6f, 0.0f, 0.0f));
    EXPECT_NEAR(Luma(turned), Luma(leaf), 3e-3f) << seed;
    if (std::abs(turned.x - leaf.x) > 0.01f || std::abs(turned.z - leaf.z) > 0.01f) ++changed;
    // Strong variation stays a colour.
    const vec3 strong = MeshletFoliageHue(vec3(0.9f, 1.0f, 0.05f), 1.0f, seed, vec3(3.0f, 3.0f, 3.0f));
    for (const float c : {strong.x, strong.y, strong.z}) {
      EXPECT_GE(c, 0.0f);
      EXPECT_LE(c, 1.0f);
    }
  }
  EXPECT_GT(changed, 150);  // most instances differ in hue
}

TEST(MeshletRules, LeafShadeDryPatchesAndUnderside) {
  const vec3 base = vec3(0.4f, 0.4f, 0.4f);
  // Occlusion toward the leaf's base (uv.x 0), none at its tip.
  const uint shade_base = 0xFFu;
  EXPECT_NEAR(MeshletLeafSurfaceOf(base, 0.5f, 1.0f, 0.0f, 0.3f, 9u, 0u, 0u, shade_base).occlusion, 0.0f, 1e-6f);
  EXPECT_NEAR(MeshletLeafSurfaceOf(base, 0.5f, 1.0f, 1.0f, 0.3f, 9u, 0u, 0u, shade_base).occlusion, 1.0f, 1e-6f);
  EXPECT_NEAR(MeshletLeafSurfaceOf(base, 0.5f, 0.8f, 0.25f, 0.3f, 9u, 0u, 0u, shade_base).occlusion, 0.8f * 0.25f, 1e-6f);

  // Dry patches: with full dryness a leaf is dry with chance 2 (g >> 24) / 256 of the
  // instance; dry leaves take twice the dry colour (here black).
  const uint dry_word = 0xFF000000u;
  for (const uint seed : {3u, 1000u, 123456u}) {
    const uint g = MeshletVariationHash(seed);
    const float chance = std::min(1.0f, 2.0f * float(g >> 24u) / 256.0f);
    int dry = 0;
    const int leaves = 4000;
    for (int i = 0; i < leaves; ++i) {
      // An underside colour of 128 / 255 keeps lit leaves' colour (x 1.004).
      const MeshletLeafSurface leaf =
          MeshletLeafSurfaceOf(base, 0.5f, 1.0f, 0.5f, float(i) / float(leaves), seed, dry_word, 0x00808080u, 0u);
      if (leaf.colour.x == 0.0f) ++dry;
    }
    EXPECT_NEAR(float(dry) / float(leaves), chance, 0.04f) << seed;
  }

  // The underside: shade.b 0 and underside alpha 1 light a leaf by u = clamp(1.5 - 2 r.z);
  // underside colour (1, 0, 0.5) doubles red, removes green, keeps blue; roughness rises by u / 2.
  const uint under_word = 0xFF8000FFu;
  int lit = 0;
  int unlit = 0;
  for (int i = 0; i < 1000; ++i) {
    const MeshletLeafSurface leaf =
        MeshletLeafSurfaceOf(base, 0.2f, 1.0f, 0.5f, float(i) / 1000.0f, 5u, 0u, under_word, 0u);
    const float u = 1.0f - leaf.colour.y / base.y;
    EXPECT_NEAR(leaf.colour.x, std::min(1.0f, base.x * (1.0f + u)), 1e-5f) << i;
    EXPECT_NEAR(leaf.colour.z, base.z * (1.0f + u * (2.0f * 128.0f / 255.0f - 1.0f)), 1e-5f) << i;
    EXPECT_NEAR(leaf.roughness, 0.2f + 0.8f * 0.5f * u, 1e-5f) << i;
    EXPECT_FLOAT_EQ(leaf.occlusion, 1.0f);
    if (u > 0.999f) ++lit;
    if (u < 0.001f) ++unlit;
  }
  EXPECT_GT(lit, 150);    // r.z up to 0.25
  EXPECT_GT(unlit, 150);  // r.z from 0.75
}

TEST(MeshletRules, CaptureTexels) {
  const vec3 colour = vec3(0.8f, 0.6f, 0.4f);
  const vec3 n = vec3(0.0f, 1.0f, 0.0f);
  const vec3 glow = vec3(2.0f, 0.0f, 1.0f);
  const MeshletCaptureTexels plain = MeshletCaptureTexelsOf(colour, 0.0f, 1.0f, 12.5f, n, 0.7f, glow);
  EXPECT_EQ(plain.albedo, vec4(0.8f, 0.6f, 0.4f, 12.5f));
  EXPECT_EQ(plain.normal, vec4(0.0f, 1.0f, 0.0f, 0.7f));
  EXPECT_EQ(plain.emissive, vec4(2.0f, 0.0f, 1.0f, 0.0f));
  // Metal has no diffuse colour; occlusion darkens it; the distance stays.
  EXPECT_EQ(MeshletCaptureTexelsOf(colour, 1.0f, 1.0f, 3.0f, n, 0.2f, glow).albedo, vec4(0.0f, 0.0f, 0.0f, 3.0f));
  const vec4 half = MeshletCaptureTexelsOf(colour, 0.5f, 0.5f, 3.0f, n, 0.2f, glow).albedo;
  EXPECT_FLOAT_EQ(half.x, 0.2f);
  EXPECT_FLOAT_EQ(half.y, 0.15f);
  EXPECT_FLOAT_EQ(half.w, 3.0f);
}

}  // namespace
}  // namespace kemlin::render::shader
