// The camera's projection, eyes and the spot light's shadow view.
#include "scene/Projection.h"

#include <algorithm>
#include <cmath>

namespace {

bool positiveFinite(double v) { return v > 0 && std::isfinite(v); }

}  // namespace

cMatrix4 cProjectionMatrix(const cProjection &p, double aspect, double eyeOffset) {
  if (!positiveFinite(aspect)) aspect = 1;
  const double n = p.nearPlane, f = p.farPlane;
  if (p.perspective) {
    const double fov = std::isfinite(p.fovDeg) ? cClamp(p.fovDeg, 1.0, 179.0) : 45.0;
    double t = n * std::tan(cDegToRad(fov) / 2), r = t * aspect;
    // Both eyes' frusta meet at the focal distance.
    double shift = -eyeOffset * n / p.focalLength;
    return cMatrix4::frustum(-r + shift, r + shift, -t, t, n, f);
  }
  double hw = (positiveFinite(p.orthoWidth) ? p.orthoWidth : 1.0) / 2, hh = hw / aspect;
  return cMatrix4::ortho(-hw, hw, -hh, hh, n, f);
}

cMatrix4 cEyeFromCamera(double eyeOffset) {
  // Camera axes to GL's: eye x = camera y, eye y = camera z, eye z = camera x.
  cMatrix4 axes;
  axes.at(0, 0) = 0; axes.at(0, 1) = 1; axes.at(0, 2) = 0;
  axes.at(1, 0) = 0; axes.at(1, 1) = 0; axes.at(1, 2) = 1;
  axes.at(2, 0) = 1; axes.at(2, 1) = 0; axes.at(2, 2) = 0;
  return cMatrix4::translation(-eyeOffset, 0, 0) * axes;
}

cEyeLayout cLayoutEyes(int stereoMode, int width, double eyeSeparation, bool quadBuffered) {
  cEyeLayout out;
  out.eyes[0].width = width;
  const double half = eyeSeparation / 2;
  if (stereoMode == C_STEREO_PASSIVE_LEFT_RIGHT && width / 2 > 0) {
    const int left = width / 2;
    out.count = 2;
    out.eyes[0] = {0, left, -half, cEyeView::kCurrentBuffer};
    out.eyes[1] = {left, width - left, half, cEyeView::kCurrentBuffer};
  } else if (stereoMode == C_STEREO_ACTIVE && quadBuffered) {
    out.count = 2;
    out.eyes[0] = {0, width, -half, cEyeView::kBackLeft};
    out.eyes[1] = {0, width, half, cEyeView::kBackRight};
  }
  return out;
}

cShadowView cSpotShadowView(const cVec3 &pos, const cVec3 &dir, double cutOffDeg, double nearPlane,
                            double farPlane, int mapWidth, int mapHeight) {
  cShadowView out;
  cVec3 fwd = dir.normalized();
  cVec3 helper = std::fabs(fwd.z) < 0.9 ? cVec3(0, 0, 1) : cVec3(1, 0, 0);
  cVec3 right = fwd.cross(helper).normalized();
  cVec3 up = right.cross(fwd);
  // Columns: eye x = right, eye y = up, eye z = -forward.
  out.view = cMatrix4::rigidInverse(pos, cRot3::fromColumns(right, up, -fwd));
  double half = cDegToRad(std::min(std::max(cutOffDeg, 1.0), 85.0));
  double t = nearPlane * std::tan(half), r = t * mapWidth / double(mapHeight);
  out.proj = cMatrix4::frustum(-r, r, -t, t, nearPlane, farPlane);
  // Clip space (-1 to 1) to texture coordinates (0 to 1).
  cMatrix4 bias;
  for (int i = 0; i < 3; ++i) {
    bias.at(i, i) = 0.5;
    bias.at(i, 3) = 0.5;
  }
  out.world = bias * out.proj * out.view;
  return out;
}
