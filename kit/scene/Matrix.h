// A 4 x 4 matrix of doubles, column-major as GL takes it: the renderer's
// view, projection and shadow matrices. A plain value type: no allocation,
// no GL.
#ifndef KIT_SCENE_MATRIX_H
#define KIT_SCENE_MATRIX_H

#include "scene/Math.h"

struct cMatrix4 {
  // Identity by default.
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  double &at(int r, int c) { return m[c * 4 + r]; }
  double at(int r, int c) const { return m[c * 4 + r]; }

  cMatrix4 operator*(const cMatrix4 &b) const {
    cMatrix4 o;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        double s = 0;
        for (int k = 0; k < 4; ++k) s += at(r, k) * b.at(k, c);
        o.at(r, c) = s;
      }
    return o;
  }

  // The frame at position p with rotation r (maps the frame's coordinates
  // to its parent's).
  static cMatrix4 fromPose(const cVec3 &p, const cRot3 &r) {
    cMatrix4 o;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) o.at(i, j) = r(i, j);
      o.at(i, 3) = p(i);
    }
    return o;
  }

  // Inverse of fromPose(p, r).
  static cMatrix4 rigidInverse(const cVec3 &p, const cRot3 &r) {
    cRot3 t = r.transpose();
    return fromPose(-(t * p), t);
  }

  // Inverse of this matrix, which must be a rotation and a translation.
  cMatrix4 rigidInverse() const {
    cRot3 r(at(0, 0), at(0, 1), at(0, 2), at(1, 0), at(1, 1), at(1, 2), at(2, 0), at(2, 1), at(2, 2));
    return rigidInverse(cVec3(at(0, 3), at(1, 3), at(2, 3)), r);
  }

  static cMatrix4 translation(double x, double y, double z) {
    cMatrix4 o;
    o.at(0, 3) = x;
    o.at(1, 3) = y;
    o.at(2, 3) = z;
    return o;
  }

  // GL's perspective frustum: the view volume between the planes at
  // distances n and f, spanning [l, r] x [b, t] on the near plane.
  static cMatrix4 frustum(double l, double r, double b, double t, double n, double f) {
    cMatrix4 o;
    o.at(0, 0) = 2 * n / (r - l);
    o.at(0, 2) = (r + l) / (r - l);
    o.at(1, 1) = 2 * n / (t - b);
    o.at(1, 2) = (t + b) / (t - b);
    o.at(2, 2) = -(f + n) / (f - n);
    o.at(2, 3) = -2 * f * n / (f - n);
    o.at(3, 2) = -1;
    o.at(3, 3) = 0;
    return o;
  }

  // GL's orthographic box [l, r] x [b, t] between the distances n and f.
  static cMatrix4 ortho(double l, double r, double b, double t, double n, double f) {
    cMatrix4 o;
    o.at(0, 0) = 2 / (r - l);
    o.at(0, 3) = -(r + l) / (r - l);
    o.at(1, 1) = 2 / (t - b);
    o.at(1, 3) = -(t + b) / (t - b);
    o.at(2, 2) = -2 / (f - n);
    o.at(2, 3) = -(f + n) / (f - n);
    return o;
  }
};

#endif
