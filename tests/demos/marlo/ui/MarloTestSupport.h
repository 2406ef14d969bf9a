// Shared pieces of Marlo's window tests: an in-process device of another
// kind than this system's (so that the tasks get their tools), and pixel
// helpers for the view's pictures.
#ifndef MARLO_TEST_SUPPORT_H
#define MARLO_TEST_SUPPORT_H

#include <QColor>
#include <QImage>

#include <atomic>
#include <functional>

#include "haptics/Device.h"

namespace marlotest {

// A device that stands still at the origin with its gripper open; counts
// the calls the haptics thread makes (atomics: the test reads them).
class StillDevice : public cDeviceBase {
 public:
  StillDevice() {
    m_spec.m_modelName = "still";
    m_spec.m_maxForce = 10;
    m_spec.m_maxStiffness = 2000;
    m_spec.m_maxDamping = 10;
    m_spec.m_workspaceRadius = 0.1;
    m_spec.m_gripperMaxAngleRad = 0.5;
    m_spec.m_sensedGripper = true;
  }
  bool open() override {
    open_ = true;
    return true;
  }
  bool close() override {
    open_ = false;
    return true;
  }
  bool isOpen() const override { return open_; }
  bool calibrate(bool) override { return open_; }
  bool getPosition(cVec3 &p) override {
    ++reads;
    p = cVec3(0, 0, 0.05);
    return true;
  }
  bool getRotation(cRot3 &r) override {
    r = cRot3();
    return true;
  }
  bool getGripperAngleRad(double &a) override {
    a = 0.4;
    return true;
  }
  bool getLinearVelocity(cVec3 &v) override {
    v = cVec3();
    return true;
  }
  bool getUserSwitch(int, bool &pressed) override {
    pressed = false;
    return true;
  }
  bool setForceAndTorqueAndGripperForce(const cVec3 &, const cVec3 &, double) override {
    ++commands;
    return true;
  }
  bool enableForces(bool) override {
    ++enables;
    return true;
  }

  std::atomic<bool> open_{false};
  std::atomic<long> reads{0}, commands{0}, enables{0};
};

// Share of the picture's pixels (every other one) for which `match` holds.
inline double Share(const QImage &img, const std::function<bool(QColor)> &match) {
  long n = 0, hit = 0;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2, ++n) hit += match(img.pixelColor(x, y));
  return n ? double(hit) / n : 0;
}

// The tasks' dynamic bodies (indian red, lit: red well above green and
// blue).
inline bool BodyRed(QColor c) { return c.red() > 90 && c.red() > c.green() + 50 && c.red() > c.blue() + 50; }

// Share of pixels that differ by more than `tolerance` in a channel.
inline double Differ(const QImage &a, const QImage &b, int tolerance = 24) {
  if (a.size() != b.size()) return 1;
  long n = 0, hit = 0;
  for (int y = 0; y < a.height(); y += 2)
    for (int x = 0; x < a.width(); x += 2, ++n) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      hit += std::abs(p.red() - q.red()) > tolerance || std::abs(p.green() - q.green()) > tolerance ||
             std::abs(p.blue() - q.blue()) > tolerance;
    }
  return n ? double(hit) / n : 0;
}

}  // namespace marlotest

#endif
