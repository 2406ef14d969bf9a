// Arithmetic of 3-vectors held in plain arrays, shared by the constraint
// geometry and the constraint builders. Nothing here allocates; every
// function may be given the same array as input and output.
#ifndef TKR_ROBOTIC_VEC3_H
#define TKR_ROBOTIC_VEC3_H

#include <algorithm>
#include <cmath>

namespace tkrVec3 {

inline double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void Cross(const double a[3], const double b[3], double out[3]) {
  const double x = a[1] * b[2] - a[2] * b[1];
  const double y = a[2] * b[0] - a[0] * b[2];
  const double z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

inline void Copy(const double a[3], double out[3]) {
  out[0] = a[0];
  out[1] = a[1];
  out[2] = a[2];
}

inline void Sub(const double a[3], const double b[3], double out[3]) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}

// out = a + k b
inline void Axpy(const double a[3], double k, const double b[3], double out[3]) {
  out[0] = a[0] + k * b[0];
  out[1] = a[1] + k * b[1];
  out[2] = a[2] + k * b[2];
}

// Length without overflow or underflow of the squares: a vector whose
// largest component lies far outside 1e+-150 is scaled by it first.
inline double Norm(const double a[3]) {
  const double m = std::max({std::fabs(a[0]), std::fabs(a[1]), std::fabs(a[2])});
  if (m > 1e-150 && m < 1e150) return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  if (!(m > 0.0) || !std::isfinite(m)) return m;
  const double x = a[0] / m, y = a[1] / m, z = a[2] / m;
  return m * std::sqrt(x * x + y * y + z * z);
}

// Unit vector along v; false (out untouched) for a zero or non-finite v.
inline bool Normalise(const double v[3], double out[3]) {
  const double n = Norm(v);
  if (!(n > 0.0) || !std::isfinite(n)) return false;
  const double x = v[0] / n, y = v[1] / n, z = v[2] / n;
  out[0] = x;
  out[1] = y;
  out[2] = z;
  return true;
}

}  // namespace tkrVec3

#endif
