// Fuzzes the shape builders with descriptions read from the input: height fields with
// holes, triangle meshes and convex hulls, each added to a small world as bodies; then
// rays are cast, the world steps once and the bodies are read back.
//
// The input is a list of records; each starts with a byte that picks the record:
//   0 height field  side, total adjust, scale, then side² samples
//   1 mesh          vertex count, vertices, index count, indices
//   2 hull          point count, points, scale, rotation, motion
//   3 ray           origin, direction
//   4 step          (also after the last record)
//   5 remove        a body picked by a byte
// Numbers come either as small values built from one byte (most of the time) or as raw
// floats, so both well-formed and hostile shapes are reached.

#include "engine/physics/api/physics.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using namespace kemlin::physics;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t u16() { return byte() | (static_cast<std::uint32_t>(byte()) << 8); }
  float raw_float() {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(byte()) << (8 * i);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // A value from -8 to 7.9 in steps of 1/16, or (tag 0xFF) a raw float.
  float number() {
    const std::uint8_t b = byte();
    if (b == 0xFF) return raw_float();
    return static_cast<float>(static_cast<std::int8_t>(b)) / 16.0f;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

std::array<float, 4> Rotation(Input& in) {
  // Mostly identity, sometimes whatever the input says.
  if ((in.byte() & 3) != 0) return {0, 0, 0, 1};
  return {in.number(), in.number(), in.number(), in.number()};
}

std::array<double, 3> Position(Input& in) { return {in.number() * 4.0, in.number() * 4.0, in.number() * 4.0}; }

void HeightField(Input& in, World& world, std::vector<BodyId>& bodies) {
  const std::uint32_t side = in.byte() % 34;
  const std::int32_t adjust = static_cast<std::int8_t>(in.byte()) == 0x7F ? 1 : 0;
  const std::array<float, 3> scale{in.number(), in.number(), in.number()};
  std::vector<float> samples(static_cast<std::size_t>(side) * side + 1);
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    const std::uint8_t b = in.byte();
    if (b == 0xFE) {
      samples[i] = kHoleSample;
    } else if (b == 0xFF) {
      samples[i] = in.raw_float();
    } else {
      samples[i] = static_cast<float>(b) / 8.0f;
    }
  }
  const HeightFieldDesc desc{samples.data(), static_cast<std::uint64_t>(side) * side + adjust, side, scale};
  const Shape shape = World::HeightFieldShape(desc);
  if (!shape) return;
  const BodyId body = world.AddBody(shape, Position(in), in.byte() % 4, Rotation(in));
  if (body != kNoBody) bodies.push_back(body);
}

void Mesh(Input& in, World& world, std::vector<BodyId>& bodies) {
  const std::uint32_t vertex_count = in.byte() % 40;
  std::vector<float> vertices(vertex_count * 3 + 1);
  for (std::uint32_t i = 0; i < vertex_count * 3; ++i) vertices[i] = in.number();
  const std::uint32_t index_count = in.byte() % 64;
  std::vector<std::uint32_t> indices(index_count + 1);
  for (std::uint32_t i = 0; i < index_count; ++i) {
    const std::uint8_t b = in.byte();
    indices[i] = b == 0xFF ? in.u16() | (static_cast<std::uint32_t>(in.u16()) << 16) : b % (vertex_count + 1);
  }
  const Shape shape = Shape::FromMesh(MeshDesc{vertices.data(), vertex_count, indices.data(), index_count});
  if (!shape) return;
  const BodyId body = world.AddBody(shape, Position(in), in.byte() % 4, Rotation(in));
  if (body != kNoBody) bodies.push_back(body);
}

void Hull(Input& in, World& world, std::vector<BodyId>& bodies) {
  const std::uint32_t point_count = in.byte() % 48;
  std::vector<float> points(point_count * 3 + 1);
  for (std::uint32_t i = 0; i < point_count * 3; ++i) points[i] = in.number();
  ConvexHullBodyDesc desc;
  desc.points = points.data();
  desc.point_count = point_count;
  desc.scale = (in.byte() & 1) != 0 ? 1.0f : in.number();
  desc.position = Position(in);
  desc.rotation = Rotation(in);
  desc.motion = in.byte() % 4;
  const BodyId body = world.AddConvexHullBody(desc);
  if (body != kNoBody) bodies.push_back(body);
}

void Ray(Input& in, const World& world) {
  const std::array<double, 3> origin = Position(in);
  const std::array<float, 3> direction{in.number() * 8.0f, in.number() * 8.0f, in.number() * 8.0f};
  const std::optional<RayHit> hit = world.CastRay(origin, direction, BodyFilter{});
  if (hit && !(hit->fraction >= 0.0f && hit->fraction <= 1.0f)) std::abort();
}

void Step(World& world, const std::vector<BodyId>& bodies) {
  world.Step();
  std::vector<BodyState> states(bodies.size());
  world.ReadBodies(bodies.data(), bodies.size(), states.data(), states.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InitPhysicsLibrary();
  WorldSettings settings;
  settings.max_bodies = 32;
  World world(settings);
  std::vector<BodyId> bodies;
  Input in(data, size);
  for (int records = 0; !in.empty() && records < 32; ++records) {
    switch (in.byte() % 6) {
      case 0: HeightField(in, world, bodies); break;
      case 1: Mesh(in, world, bodies); break;
      case 2: Hull(in, world, bodies); break;
      case 3: Ray(in, world); break;
      case 4: Step(world, bodies); break;
      default: {
        if (bodies.empty()) break;
        const std::size_t pick = in.byte() % bodies.size();
        world.RemoveBody(bodies[pick]);
        bodies.erase(bodies.begin() + static_cast<std::ptrdiff_t>(pick));
        break;
      }
    }
  }
  Step(world, bodies);
  for (int i = 0; i < 4; ++i) {
    const std::optional<RayHit> hit =
        world.CastRay({i * 1.0, 20.0, i * 0.5}, {0.0f, -40.0f, 0.0f}, BodyFilter{});
    if (hit && !(hit->fraction >= 0.0f && hit->fraction <= 1.0f)) std::abort();
  }
  return 0;
}
