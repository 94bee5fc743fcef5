// The QEF vertex: least squares over the tangent planes about the mass point, with the
// eigen-decomposition of the 3 x 3 normal matrix by six fixed sweeps of cyclic Jacobi
// rotations (no convergence test, so the cost and the bits are fixed) and a pseudo-inverse
// that drops the directions the planes do not pin down.

#include <cmath>
#include <span>

#include "engine/procgen/api/volume.h"

namespace kemlin::procgen::volume {
namespace {

constexpr int kSweeps = 6;

float Clamp(float value, float low, float high) {
  if (value < low) return low;
  return high < value ? high : value;
}

}  // namespace

Float3 SolveQef(std::span<const QefSample> samples, float cutoff, Float3 box_min, Float3 box_max) {
  Float3 sum;
  for (const QefSample& s : samples) {
    sum.x = sum.x + s.position.x;
    sum.y = sum.y + s.position.y;
    sum.z = sum.z + s.position.z;
  }
  const float count = static_cast<float>(samples.size());
  const float g[3] = {sum.x / count, sum.y / count, sum.z / count};

  float a[3][3] = {};
  float b[3] = {};
  for (const QefSample& s : samples) {
    const float n[3] = {s.normal.x, s.normal.y, s.normal.z};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) a[i][j] = a[i][j] + n[i] * n[j];
    }
    const float d = n[0] * (s.position.x - g[0]) + n[1] * (s.position.y - g[1]) + n[2] * (s.position.z - g[2]);
    for (int i = 0; i < 3; ++i) b[i] = b[i] + n[i] * d;
  }

  float v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    for (const auto& pair : kPairs) {
      const int i = pair[0];
      const int j = pair[1];
      if (a[i][j] == 0.0f) continue;
      const float theta = (a[j][j] - a[i][i]) / (2.0f * a[i][j]);
      const float sigma = theta >= 0 ? 1.0f : -1.0f;
      const float t = sigma / (std::sqrt(theta * theta + 1.0f) + std::fabs(theta));
      const float c = 1.0f / std::sqrt(t * t + 1.0f);
      const float s = t * c;
      for (int k = 0; k < 3; ++k) {
        const float ki = a[k][i];
        const float kj = a[k][j];
        a[k][i] = ki * c - kj * s;
        a[k][j] = kj * c + ki * s;
      }
      for (int k = 0; k < 3; ++k) {
        const float ik = a[i][k];
        const float jk = a[j][k];
        a[i][k] = c * ik - s * jk;
        a[j][k] = jk * c + ik * s;
      }
      for (int k = 0; k < 3; ++k) {
        const float ki = v[k][i];
        const float kj = v[k][j];
        v[k][i] = c * ki - s * kj;
        v[k][j] = kj * c + ki * s;
      }
    }
  }

  float largest = 0.0f;
  for (int e = 0; e < 3; ++e) largest = std::fmax(largest, std::fabs(a[e][e]));
  float x[3] = {0.0f, 0.0f, 0.0f};
  if (largest != 0.0f) {
    const float floor = cutoff * largest;
    for (int e = 0; e < 3; ++e) {
      const float lambda = a[e][e];
      if (!(std::fabs(lambda) >= floor)) continue;
      const float along = (v[0][e] * b[0] + v[1][e] * b[1] + v[2][e] * b[2]) / lambda;
      for (int k = 0; k < 3; ++k) x[k] = x[k] + along * v[k][e];
    }
  }
  return Float3{Clamp(g[0] + x[0], box_min.x, box_max.x), Clamp(g[1] + x[1], box_min.y, box_max.y),
                Clamp(g[2] + x[2], box_min.z, box_max.z)};
}

}  // namespace kemlin::procgen::volume
