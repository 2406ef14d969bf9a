/*
 * Makes the decisions and calculations that the haptics loop and the scenes rely on, working on
 * values handed in by the caller. SceneRing alone keeps state between calls, its position and its
 * latch; the membrane's gate, the images and the mesh belong to the caller. Input that cannot be
 * used, such as an empty image or a distance that is not a number, gives a zero force or false.
 */
#include "TalvanaLogic.h"

#include <algorithm>
#include <cmath>

#include "ode/OdeWorld.h"
#include "scene/Mesh.h"

namespace talvana {

TickAction SceneRing::tick(const SwitchRead (&reads)[4], std::atomic<bool> &soft,
                           std::atomic<bool> &running) {
  bool anyRead = false, anyPressed = false;
  for (const SwitchRead &r : reads) {
    anyRead = anyRead || r.ok;
    anyPressed = anyPressed || (r.ok && r.pressed);
  }
  // Tested before the run flag, so losing all switches gives kStop even when a quit was requested
  // in the same tick.
  if (!anyRead) {
    running.store(false);
    return TickAction::kStop;
  }
  if (!running.load()) return TickAction::kLeave;
  if (m_latch) {
    // The tick that sees the switches released still only updates; a new press or a waiting soft
    // request acts from the next tick on.
    m_latch = anyPressed;
    return TickAction::kUpdate;
  }
  if (anyPressed || soft.load()) {
    soft.store(false);
    m_previous = m_current;
    // With 6 scenes, index 5 leads to (5 + 1) % 6 = 0.
    m_current = (m_current + 1) % m_count;
    // Also set after a soft request; with no switch held it clears on the next tick.
    m_latch = true;
    return TickAction::kSwitch;
  }
  return TickAction::kUpdate;
}

cVec3 sphereContactForce(const cVec3 &p1, double r1, const cVec3 &p2, double r2,
                             double stiffness) {
  const cVec3 d = p1 - p2;
  const double dist = d.length();
  // Written so that a distance that is not a number gives no force.
  if (!(dist >= 1e-7) || !(dist <= r1 + r2)) return cVec3();
  // The unit vector from sphere 2 to sphere 1 times overlap times stiffness. Two radii of 0.03 at
  // distance 0.04 overlap by 0.02, so a stiffness of 100 gives a force of 2.
  return d / dist * ((r1 + r2 - dist) * stiffness);
}

std::string resourceRootFromProgramPath(const std::string &path) {
  const size_t k = path.find_last_of("/\\");
  return k == std::string::npos ? std::string() : path.substr(0, k + 1);
}

uint8_t heightMapGrey(const cColorB &c) {
  // White sums to 765, and 765 * 0.33333 = 254.997 is cut to 254.
  return static_cast<uint8_t>(static_cast<int>((c.r + c.g + c.b) * 0.33333));
}

bool buildHeightMap(const cImage &image, cTriMesh &mesh) {
  mesh.clear();
  const int w = image.getWidth(), h = image.getHeight();
  if (w < 1 || h < 1) return false;
  // Scales the longer side to about one unit, centred on the origin: 200 by 100 pixels give s =
  // 0.005, x0 = 0.5 and y0 = 0.25.
  const double s = 1.0 / std::max(w, h);
  const double x0 = w * 0.5 * s, y0 = h * 0.5 * s;
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      cColorB c;
      image.getPixelColor(j, i, c);
      const double z = heightMapGrey(c) / 255.0 * 0.1;
      mesh.newVertex(cVec3(j * s - x0, i * s - y0, z), cVec3(0, 0, 1),
                     cVec3(static_cast<double>(j) / w, static_cast<double>(i) / h, 0.0));
    }
  }
  if (w != 1) {
    for (int c = 0; c <= w - 2; ++c) {
      for (int i = 0; i <= h - 2; ++i) {
        // Upper-left corner of the cell by index. Both triangles share the edge from a + 1 to a +
        // w and wind the same way, facing +z like the vertex normals.
        const uint32_t a = static_cast<uint32_t>(i * w + c);
        mesh.newTriangle(a, a + 1, a + w);
        mesh.newTriangle(a + w, a + 1, a + w + 1);
      }
    }
  }
  return true;
}

bool texCoordToPixel(const cImage &image, const cVec3 &tc, int &px, int &py) {
  const int w = image.getWidth(), h = image.getHeight();
  if (w < 1 || h < 1 || !std::isfinite(tc.x) || !std::isfinite(tc.y)) return false;
  // Clamped before the cast: a coordinate of 1.0 on 256 pixels gives 256, which becomes 255.
  const double x = std::clamp(tc.x * w, 0.0, static_cast<double>(w - 1));
  const double y = std::clamp(tc.y * h, 0.0, static_cast<double>(h - 1));
  px = static_cast<int>(x);
  py = static_cast<int>(y);
  return true;
}

bool paintBrush(cImage &canvas, int px, int py, double force, double dt, const cColorB &paint) {
  if (!std::isfinite(force) || !std::isfinite(dt) || force <= 0) return false;
  // The radius stops growing at a force of 4.8, the strength at 10. Force 2 with dt 0.001 gives
  // radius 5 and k = 0.05, so the centre pixel moves 5 percent towards the paint.
  const double radius = std::min(2.5 * force, 12.0);
  const double k = 25.0 * dt * std::min(force, 10.0);
  bool wrote = false;
  // Offset 12 can be left out: even at the full radius of 12 its blend would be 0.
  for (int dx = -12; dx < 12; ++dx) {
    for (int dy = -12; dy < 12; ++dy) {
      const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
      if (d > radius) continue;
      cColorB old;
      if (!canvas.getPixelColor(px + dx, py + dy, old)) continue;
      const double b = std::clamp(k * (1.0 - d / radius), 0.0, 1.0);
      auto mix = [b](uint8_t o, uint8_t p) {
        return static_cast<uint8_t>(static_cast<int>(o * (1.0 - b) + p * b));
      };
      canvas.setPixelColor(px + dx, py + dy,
                           cColorB(mix(old.r, paint.r), mix(old.g, paint.g), mix(old.b, paint.b), 255));
      wrote = true;
    }
  }
  return wrote;
}

void makePaletteTransparent(cImage &palette) {
  palette.convert(4);
  palette.setTransparentColor(255, 255, 255, 0);
}

double clampStep(double dt, double lo, double hi) {
  if (!(dt >= lo)) return lo;
  return dt > hi ? hi : dt;
}

cVec3 membraneFloorForce(const cVec3 &c) {
  // At z = -0.35 the spring pushes up with 100 * 0.05 = 5.
  return c.z < -0.3 ? cVec3(0, 0, 100.0 * (-0.3 - c.z)) : cVec3();
}

cVec3 membraneDeviceForce(const cVec3 &contactSum, double forceScale,
                              const cVec3 &cursor, bool &gate) {
  cVec3 f = contactSum * forceScale + membraneFloorForce(cursor);
  if (gate) {
    // Contact present when the gate was set stays unfelt until the cursor has once been free;
    // forces pass from the following tick.
    if (f == cVec3()) gate = false;
    return cVec3();
  }
  return f;
}

bool pushTouchedBody(cODEWorld &bodies, const cSceneObject *touched,
                     const cVec3 &globalContact, const cVec3 &feltForce) {
  cODEGenericBody *body = bodies.findBody(touched);
  if (!body || !body->isDynamic()) return false;
  return body->addExternalForceAtPoint(feltForce * -0.3, globalContact);
}

}  // namespace talvana
