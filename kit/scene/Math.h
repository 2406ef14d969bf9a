// Vectors, rotations and colours of the scene kit. Plain value types: no
// allocation, no locking, safe to use on the haptics thread.
#ifndef KIT_SCENE_MATH_H
#define KIT_SCENE_MATH_H

#include <algorithm>
#include <cmath>
#include <cstdint>

constexpr double C_PI = 3.14159265358979323846;
constexpr double C_SMALL = 1e-12;

inline double cDegToRad(double deg) { return deg * C_PI / 180.0; }
inline double cRadToDeg(double rad) { return rad * 180.0 / C_PI; }
template <typename T>
inline T cClamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A 3-vector in metres (or any unit the caller gives it).
struct cVector3d {
  double x = 0, y = 0, z = 0;

  constexpr cVector3d() = default;
  constexpr cVector3d(double ax, double ay, double az) : x(ax), y(ay), z(az) {}

  void set(double ax, double ay, double az) { x = ax; y = ay; z = az; }
  void zero() { x = y = z = 0; }
  double &operator()(int i) { return i == 0 ? x : (i == 1 ? y : z); }
  double operator()(int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  cVector3d operator+(const cVector3d &v) const { return {x + v.x, y + v.y, z + v.z}; }
  cVector3d operator-(const cVector3d &v) const { return {x - v.x, y - v.y, z - v.z}; }
  cVector3d operator-() const { return {-x, -y, -z}; }
  cVector3d operator*(double s) const { return {x * s, y * s, z * s}; }
  cVector3d operator/(double s) const { return {x / s, y / s, z / s}; }
  cVector3d &operator+=(const cVector3d &v) { x += v.x; y += v.y; z += v.z; return *this; }
  cVector3d &operator-=(const cVector3d &v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
  cVector3d &operator*=(double s) { x *= s; y *= s; z *= s; return *this; }
  cVector3d &operator/=(double s) { x /= s; y /= s; z /= s; return *this; }
  bool operator==(const cVector3d &v) const { return x == v.x && y == v.y && z == v.z; }
  bool operator!=(const cVector3d &v) const { return !(*this == v); }

  double dot(const cVector3d &v) const { return x * v.x + y * v.y + z * v.z; }
  cVector3d cross(const cVector3d &v) const {
    return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
  }
  double lengthsq() const { return x * x + y * y + z * z; }
  double length() const { return std::sqrt(lengthsq()); }
  double distance(const cVector3d &v) const { return (*this - v).length(); }
  // Unit vector in the same direction; a (near) zero vector stays as it is.
  void normalize() {
    double l = length();
    if (l > C_SMALL) { x /= l; y /= l; z /= l; }
  }
  cVector3d normalized() const { cVector3d v = *this; v.normalize(); return v; }
  // Element-wise product.
  cVector3d mulElement(const cVector3d &v) const { return {x * v.x, y * v.y, z * v.z}; }
  bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
};

inline cVector3d operator*(double s, const cVector3d &v) { return v * s; }
inline cVector3d cCross(const cVector3d &a, const cVector3d &b) { return a.cross(b); }
inline double cDot(const cVector3d &a, const cVector3d &b) { return a.dot(b); }
inline double cDistance(const cVector3d &a, const cVector3d &b) { return a.distance(b); }
inline cVector3d cNormalize(const cVector3d &v) { return v.normalized(); }

// A 3x3 matrix, used for rotations (orthonormal, columns are the frame's
// axes expressed in the parent frame).
struct cMatrix3d {
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  constexpr cMatrix3d() = default;
  cMatrix3d(double m00, double m01, double m02, double m10, double m11, double m12, double m20,
            double m21, double m22)
      : m{{m00, m01, m02}, {m10, m11, m12}, {m20, m21, m22}} {}
  // The rotation of `angleRad` about `axis` (need not be unit).
  static cMatrix3d axisAngle(const cVector3d &axis, double angleRad) {
    cMatrix3d r;
    r.setAxisAngleRad(axis, angleRad);
    return r;
  }
  static cMatrix3d fromColumns(const cVector3d &c0, const cVector3d &c1, const cVector3d &c2) {
    return cMatrix3d(c0.x, c1.x, c2.x, c0.y, c1.y, c2.y, c0.z, c1.z, c2.z);
  }

  void identity() { *this = cMatrix3d(); }
  double &operator()(int r, int c) { return m[r][c]; }
  double operator()(int r, int c) const { return m[r][c]; }
  cVector3d getCol0() const { return {m[0][0], m[1][0], m[2][0]}; }
  cVector3d getCol1() const { return {m[0][1], m[1][1], m[2][1]}; }
  cVector3d getCol2() const { return {m[0][2], m[1][2], m[2][2]}; }
  cVector3d getCol(int c) const { return {m[0][c], m[1][c], m[2][c]}; }
  void setCol(int c, const cVector3d &v) { m[0][c] = v.x; m[1][c] = v.y; m[2][c] = v.z; }

  void setAxisAngleRad(const cVector3d &axis, double a) {
    cVector3d u = axis.normalized();
    if (u.lengthsq() < 0.5) { identity(); return; }
    double c = std::cos(a), s = std::sin(a), t = 1 - c;
    *this = cMatrix3d(t * u.x * u.x + c, t * u.x * u.y - s * u.z, t * u.x * u.z + s * u.y,
                      t * u.x * u.y + s * u.z, t * u.y * u.y + c, t * u.y * u.z - s * u.x,
                      t * u.x * u.z - s * u.y, t * u.y * u.z + s * u.x, t * u.z * u.z + c);
  }

  cVector3d operator*(const cVector3d &v) const {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
            m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
  }
  cMatrix3d operator*(const cMatrix3d &b) const {
    cMatrix3d r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j];
    return r;
  }
  cMatrix3d transpose() const {
    return cMatrix3d(m[0][0], m[1][0], m[2][0], m[0][1], m[1][1], m[2][1], m[0][2], m[1][2],
                     m[2][2]);
  }
  // A rotation's inverse is its transpose.
  cMatrix3d inverseRotation() const { return transpose(); }
  bool operator==(const cMatrix3d &b) const {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (m[i][j] != b.m[i][j]) return false;
    return true;
  }

  // Rotations about an axis of the frame itself (post-multiplied) or of the
  // parent frame (pre-multiplied).
  void rotateAboutLocalAxisRad(const cVector3d &axis, double a) { *this = *this * axisAngle(axis, a); }
  void rotateAboutGlobalAxisRad(const cVector3d &axis, double a) { *this = axisAngle(axis, a) * *this; }
  void rotateAboutLocalAxisDeg(const cVector3d &axis, double a) { rotateAboutLocalAxisRad(axis, cDegToRad(a)); }
  void rotateAboutGlobalAxisDeg(const cVector3d &axis, double a) { rotateAboutGlobalAxisRad(axis, cDegToRad(a)); }
};

// Colour with float components in [0, 1].
struct cColorf {
  float r = 1, g = 1, b = 1, a = 1;
  constexpr cColorf() = default;
  constexpr cColorf(float ar, float ag, float ab, float aa = 1.0f) : r(ar), g(ag), b(ab), a(aa) {}
  void set(float ar, float ag, float ab, float aa = 1.0f) { r = ar; g = ag; b = ab; a = aa; }
  void setGrayLevel(float level) { r = g = b = level; }
  void setWhite() { set(1, 1, 1, 1); }
  void setBlack() { set(0, 0, 0, 1); }
  cColorf scaled(float s) const { return {r * s, g * s, b * s, a}; }
  bool operator==(const cColorf &c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
};

// Colour with 8-bit components (pixels, paint).
struct cColorb {
  uint8_t r = 255, g = 255, b = 255, a = 255;
  constexpr cColorb() = default;
  constexpr cColorb(uint8_t ar, uint8_t ag, uint8_t ab, uint8_t aa = 255) : r(ar), g(ag), b(ab), a(aa) {}
  void set(uint8_t ar, uint8_t ag, uint8_t ab, uint8_t aa = 255) { r = ar; g = ag; b = ab; a = aa; }
  bool operator==(const cColorb &c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
  bool operator!=(const cColorb &c) const { return !(*this == c); }
  cColorf getColorf() const { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }
};

inline uint8_t cColorToByte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(v * 255.0f + 0.5f);
}
inline cColorb cColorfToB(const cColorf &c) {
  return {cColorToByte(c.r), cColorToByte(c.g), cColorToByte(c.b), cColorToByte(c.a)};
}

#endif
