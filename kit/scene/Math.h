// Vectors, rotations and colours of the scene kit. Plain value types: no
// allocation, no locking, safe to use on the haptics thread.
#ifndef KIT_SCENE_MATH_H
#define KIT_SCENE_MATH_H

#include <algorithm>
#include <cmath>
#include <cstdint>

constexpr double C_PI = 3.14159265358979323846;
// Threshold for treating a value as zero. normalize() compares it with a length, while
// cLightBase::setDir() compares it with a squared length, which means a length of 1e-6 there.
constexpr double C_SMALL = 1e-12;

inline double cDegToRad(double deg) { return deg * C_PI / 180.0; }
inline double cRadToDeg(double rad) { return rad * 180.0 / C_PI; }
// lo must not exceed hi. A NaN fails both comparisons and comes back unchanged.
template <typename T>
inline T cClamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A 3-vector in metres (or any unit the caller gives it).
struct cVec3 {
  double x = 0, y = 0, z = 0;

  constexpr cVec3() = default;
  constexpr cVec3(double ax, double ay, double az) : x(ax), y(ay), z(az) {}

  void set(double ax, double ay, double az) { x = ax; y = ay; z = az; }
  void zero() { x = y = z = 0; }
  // Index 0 is x and 1 is y; any other index gives z, with no range check.
  double &operator()(int i) { return i == 0 ? x : (i == 1 ? y : z); }
  double operator()(int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  cVec3 operator+(const cVec3 &v) const { return {x + v.x, y + v.y, z + v.z}; }
  cVec3 operator-(const cVec3 &v) const { return {x - v.x, y - v.y, z - v.z}; }
  cVec3 operator-() const { return {-x, -y, -z}; }
  cVec3 operator*(double s) const { return {x * s, y * s, z * s}; }
  // Zero is not checked: dividing by it gives infinities or NaN, which isFinite() can detect
  // afterwards.
  cVec3 operator/(double s) const { return {x / s, y / s, z / s}; }
  cVec3 &operator+=(const cVec3 &v) { x += v.x; y += v.y; z += v.z; return *this; }
  cVec3 &operator-=(const cVec3 &v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
  cVec3 &operator*=(double s) { x *= s; y *= s; z *= s; return *this; }
  cVec3 &operator/=(double s) { x /= s; y /= s; z /= s; return *this; }
  // Exact comparison with no tolerance, so results that differ only by rounding are unequal, and a
  // vector holding NaN is not equal even to itself.
  bool operator==(const cVec3 &v) const { return x == v.x && y == v.y && z == v.z; }
  bool operator!=(const cVec3 &v) const { return !(*this == v); }

  double dot(const cVec3 &v) const { return x * v.x + y * v.y + z * v.z; }
  // Right-handed: (1, 0, 0) x (0, 1, 0) = (0, 0, 1). Swapping the operands flips the sign, and
  // parallel vectors give zero.
  cVec3 cross(const cVec3 &v) const {
    return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
  }
  // Saves the square root when only a comparison is needed; the limit must then be squared as
  // well.
  double lengthsq() const { return x * x + y * y + z * z; }
  double length() const { return std::sqrt(lengthsq()); }
  double distance(const cVec3 &v) const { return (*this - v).length(); }
  // Unit vector in the same direction; a (near) zero vector stays as it is.
  void normalize() {
    double l = length();
    // A NaN length also fails this test, so such a vector is left as it is. Callers that need a
    // unit result have to check for the zero case themselves.
    if (l > C_SMALL) { x /= l; y /= l; z /= l; }
  }
  cVec3 normalized() const { cVec3 v = *this; v.normalize(); return v; }
  // Element-wise product.
  cVec3 mulElement(const cVec3 &v) const { return {x * v.x, y * v.y, z * v.z}; }
  bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
};

inline cVec3 operator*(double s, const cVec3 &v) { return v * s; }
inline cVec3 cCross(const cVec3 &a, const cVec3 &b) { return a.cross(b); }
inline double cDot(const cVec3 &a, const cVec3 &b) { return a.dot(b); }
inline double cDistance(const cVec3 &a, const cVec3 &b) { return a.distance(b); }
inline cVec3 cNormalize(const cVec3 &v) { return v.normalized(); }

// A 3x3 matrix, used for rotations (orthonormal, columns are the frame's
// axes expressed in the parent frame).
struct cRot3 {
  // Indexed [row][column], starting as the identity. cMatrix4 stores its values by column, so
  // copies between the two go element by element.
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  constexpr cRot3() = default;
  // Takes the elements row by row and does not check that they form a rotation.
  cRot3(double m00, double m01, double m02, double m10, double m11, double m12, double m20,
            double m21, double m22)
      : m{{m00, m01, m02}, {m10, m11, m12}, {m20, m21, m22}} {}
  // The rotation of `angleRad` about `axis` (need not be unit).
  static cRot3 axisAngle(const cVec3 &axis, double angleRad) {
    cRot3 r;
    r.setAxisAngleRad(axis, angleRad);
    return r;
  }
  static cRot3 fromColumns(const cVec3 &c0, const cVec3 &c1, const cVec3 &c2) {
    // The constructor wants rows, so the three columns are interleaved: first every x, then every
    // y, then every z.
    return cRot3(c0.x, c1.x, c2.x, c0.y, c1.y, c2.y, c0.z, c1.z, c2.z);
  }

  void identity() { *this = cRot3(); }
  double &operator()(int r, int c) { return m[r][c]; }
  double operator()(int r, int c) const { return m[r][c]; }
  cVec3 getCol0() const { return {m[0][0], m[1][0], m[2][0]}; }
  cVec3 getCol1() const { return {m[0][1], m[1][1], m[2][1]}; }
  cVec3 getCol2() const { return {m[0][2], m[1][2], m[2][2]}; }
  cVec3 getCol(int c) const { return {m[0][c], m[1][c], m[2][c]}; }
  // Replaces one column only. While columns are being set one at a time the matrix may not be a
  // rotation, so inverseRotation() holds only once all three are orthonormal.
  void setCol(int c, const cVec3 &v) { m[0][c] = v.x; m[1][c] = v.y; m[2][c] = v.z; }

  void setAxisAngleRad(const cVec3 &axis, double a) {
    cVec3 u = axis.normalized();
    // After normalized() the squared length is about 1, or almost 0 when the axis was too short to
    // scale. 0.5 separates the two cases, and an axis without direction gives no rotation.
    if (u.lengthsq() < 0.5) { identity(); return; }
    // Rodrigues' formula, counter-clockwise when the axis points at the viewer. For 90 degrees
    // about z, c = 0, s = 1 and t = 1, so the rows become (0, -1, 0), (1, 0, 0), (0, 0, 1) and the
    // x axis turns into y.
    double c = std::cos(a), s = std::sin(a), t = 1 - c;
    *this = cRot3(t * u.x * u.x + c, t * u.x * u.y - s * u.z, t * u.x * u.z + s * u.y,
                      t * u.x * u.y + s * u.z, t * u.y * u.y + c, t * u.y * u.z - s * u.x,
                      t * u.x * u.z - s * u.y, t * u.y * u.z + s * u.x, t * u.z * u.z + c);
  }

  // Takes a vector from this frame to its parent: the result is the sum of the columns weighted by
  // x, y and z.
  cVec3 operator*(const cVec3 &v) const {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
            m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
  }
  // The product applies b first and then this matrix, so the order matters. Rounding is not
  // corrected, and a long chain of products slowly drifts away from orthonormal.
  cRot3 operator*(const cRot3 &b) const {
    // Built in a separate matrix because every element of the result needs a full row and column
    // of the operands.
    cRot3 r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j];
    return r;
  }
  cRot3 transpose() const {
    return cRot3(m[0][0], m[1][0], m[2][0], m[0][1], m[1][1], m[2][1], m[0][2], m[1][2],
                     m[2][2]);
  }
  // A rotation's inverse is its transpose.
  cRot3 inverseRotation() const { return transpose(); }
  // Exact, element by element: two rotations reached by different routes may compare unequal
  // through rounding alone.
  bool operator==(const cRot3 &b) const {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (m[i][j] != b.m[i][j]) return false;
    return true;
  }

  // Rotations about an axis of the frame itself (post-multiplied) or of the
  // parent frame (pre-multiplied).
  void rotateAboutLocalAxisRad(const cVec3 &axis, double a) { *this = *this * axisAngle(axis, a); }
  void rotateAboutGlobalAxisRad(const cVec3 &axis, double a) { *this = axisAngle(axis, a) * *this; }
  void rotateAboutLocalAxisDeg(const cVec3 &axis, double a) { rotateAboutLocalAxisRad(axis, cDegToRad(a)); }
  void rotateAboutGlobalAxisDeg(const cVec3 &axis, double a) { rotateAboutGlobalAxisRad(axis, cDegToRad(a)); }
};

// Colour with float components in [0, 1].
struct cColorF {
  // The default is opaque white.
  float r = 1, g = 1, b = 1, a = 1;
  constexpr cColorF() = default;
  constexpr cColorF(float ar, float ag, float ab, float aa = 1.0f) : r(ar), g(ag), b(ab), a(aa) {}
  void set(float ar, float ag, float ab, float aa = 1.0f) { r = ar; g = ag; b = ab; a = aa; }
  // Leaves alpha alone, whereas setWhite() and setBlack() reset it to 1.
  void setGrayLevel(float level) { r = g = b = level; }
  void setWhite() { set(1, 1, 1, 1); }
  void setBlack() { set(0, 0, 0, 1); }
  // Alpha is kept, and the result is not clamped: a factor above 1 can take a component past 1.
  cColorF scaled(float s) const { return {r * s, g * s, b * s, a}; }
  bool operator==(const cColorF &c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
};

// Colour with 8-bit components (pixels, paint).
struct cColorB {
  uint8_t r = 255, g = 255, b = 255, a = 255;
  constexpr cColorB() = default;
  constexpr cColorB(uint8_t ar, uint8_t ag, uint8_t ab, uint8_t aa = 255) : r(ar), g(ag), b(ab), a(aa) {}
  void set(uint8_t ar, uint8_t ag, uint8_t ab, uint8_t aa = 255) { r = ar; g = ag; b = ab; a = aa; }
  bool operator==(const cColorB &c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
  bool operator!=(const cColorB &c) const { return !(*this == c); }
  // Dividing by 255 rather than 256 makes 255 map to exactly 1.
  cColorF getColorf() const { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }
};

inline uint8_t cColorToByte(float v) {
  // Written as a negation so that NaN also gives 0; converting NaN to an integer would be
  // undefined.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  // Adding 0.5 before the cut rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. Bytes that
  // went through getColorf() come back unchanged.
  return static_cast<uint8_t>(v * 255.0f + 0.5f);
}
// Out-of-range components saturate at 0 or 255 instead of wrapping, so the colour need not be
// clamped first.
inline cColorB cColorfToB(const cColorF &c) {
  return {cColorToByte(c.r), cColorToByte(c.g), cColorToByte(c.b), cColorToByte(c.a)};
}

#endif
