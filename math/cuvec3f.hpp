// cuvec3f: single-precision 3-vector, the coordinate type of the meshing core.
//
// A plain value of three contiguous floats x, y, z, usable on host and device.
// Sums are evaluated left to right as written; device builds may fuse a
// multiplication with the following addition, host builds do not. Indexing
// never faults: any index other than 1 and 2 selects x.
#pragma once

#include <cmath>

#include "util/kelcu_hostdevice.hpp"

namespace ruvidez {

struct cuvec3f {
  float x;
  float y;
  float z;

  RUVIDEZ_HD cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
  RUVIDEZ_HD cuvec3f(const float& vx, const float& vy, const float& vz) : x(vx), y(vy), z(vz) {}

  RUVIDEZ_HD float& operator[](const int& i) {
    if (i == 1) return y;
    if (i == 2) return z;
    return x;
  }
  RUVIDEZ_HD const float& operator[](const int& i) const {
    if (i == 1) return y;
    if (i == 2) return z;
    return x;
  }

  RUVIDEZ_HD cuvec3f operator+(const cuvec3f& b) const { return cuvec3f(x + b.x, y + b.y, z + b.z); }
  RUVIDEZ_HD cuvec3f operator-(const cuvec3f& b) const { return cuvec3f(x - b.x, y - b.y, z - b.z); }
  RUVIDEZ_HD cuvec3f operator*(const cuvec3f& b) const { return cuvec3f(x * b.x, y * b.y, z * b.z); }
  RUVIDEZ_HD cuvec3f operator/(const cuvec3f& b) const { return cuvec3f(x / b.x, y / b.y, z / b.z); }
  RUVIDEZ_HD cuvec3f operator*(const float& s) const { return cuvec3f(x * s, y * s, z * s); }
  RUVIDEZ_HD cuvec3f operator/(const float& s) const { return cuvec3f(x / s, y / s, z / s); }
  RUVIDEZ_HD cuvec3f operator-() const { return cuvec3f(-x, -y, -z); }

  RUVIDEZ_HD cuvec3f& operator+=(const cuvec3f& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  RUVIDEZ_HD cuvec3f& operator-=(const cuvec3f& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  RUVIDEZ_HD cuvec3f& operator*=(const float& s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  RUVIDEZ_HD cuvec3f& operator/=(const float& s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
};

RUVIDEZ_HD inline cuvec3f operator*(const float& s, const cuvec3f& v) { return cuvec3f(s * v.x, s * v.y, s * v.z); }
RUVIDEZ_HD inline cuvec3f operator/(const float& s, const cuvec3f& v) { return cuvec3f(s / v.x, s / v.y, s / v.z); }

RUVIDEZ_HD inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

RUVIDEZ_HD inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) {
  return cuvec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

RUVIDEZ_HD inline float cuvec3f_norm(const cuvec3f& a) { return ::sqrtf((a.x * a.x + a.y * a.y) + a.z * a.z); }

// Unit vector along a; the zero vector when the length is 0 or NaN.
RUVIDEZ_HD inline cuvec3f cuvec3f_normalize(const cuvec3f& a) {
  const float n = cuvec3f_norm(a);
  if (n > 0.0f) return cuvec3f(a.x / n, a.y / n, a.z / n);
  return cuvec3f(0.0f, 0.0f, 0.0f);
}

// Projection of a onto the direction of b; the zero vector for a zero b.
RUVIDEZ_HD inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b) {
  const cuvec3f u = cuvec3f_normalize(b);
  const float d = cuvec3f_dot(a, u);
  return u * d;
}

}  // namespace ruvidez
