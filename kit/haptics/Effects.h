// Force effects carried by objects: the surface (what the proxy touches),
// the magnet, viscosity, stick-slip and vibration. Each computes a force
// from the position and velocity of a haptic point (a sphere of a given
// radius, in world coordinates) and the object's material; effects that
// keep state keep one slot per haptic point.
//
// Haptics thread only: nothing here allocates, logs or locks.
#ifndef KIT_HAPTICS_EFFECTS_H
#define KIT_HAPTICS_EFFECTS_H

#include "scene/Object.h"

// Where a point lies relative to an object's surface: the signed distance
// to it (negative inside) and the outward unit normal there (zero when it
// is undefined, as at a sphere's centre). False when the object has no
// geometry the haptics part knows (or a mesh without its tree and the point
// farther than `maxDist` from it).
bool cSurfaceDistance(const cSceneObject *object, const cVec3 &globalPos, double maxDist, double &distance,
                      cVec3 &normal);

// What an effect sees of a haptic point in one tick.
struct cEffectInput {
  cVec3 pos;     // centre of the point's sphere, world frame
  cVec3 vel;     // its velocity, world frame
  double radius = 0; // the point's radius
  double dt = 0;     // seconds since the point's previous tick
  int slot = 0;      // the point's state slot
};

class cEffectBase {
 public:
  static constexpr int kSlots = 16;
  explicit cEffectBase(cSceneObject *parent) : m_parent(parent) {}
  virtual ~cEffectBase() = default;
  // True for the surface effect: the object then stops the proxy.
  virtual bool isSurface() const { return false; }
  // The effect's force on the point (world frame, never NaN); false, with
  // a zero force, when the effect does not act.
  virtual bool computeForce(const cEffectInput &in, cVec3 &force) = 0;
  cSceneObject *getParent() const { return m_parent; }
  bool getEnabled() const { return m_enabled; }
  void setEnabled(bool on) { m_enabled = on; }

 protected:
  // The parent's material, or null.
  const cMaterial *material() const { return m_parent ? m_parent->m_material.get() : nullptr; }
  // Signed gap between the point's sphere and the surface (negative when
  // they overlap) and the outward normal; false without geometry.
  bool gap(const cEffectInput &in, double maxGap, double &g, cVec3 &n) const;

  cSceneObject *m_parent;
  bool m_enabled = true;
};

// The object is a surface: the proxy slides on it with the material's
// stiffness and friction. Adds no force of its own.
class cSurfaceEffect : public cEffectBase {
 public:
  using cEffectBase::cEffectBase;
  bool isSurface() const override { return true; }
  bool computeForce(const cEffectInput &, cVec3 &force) override {
    force.zero();
    return false;
  }
};

// Pull toward the surface: the material's magnet maximum force from
// contact (and while overlapping) out to half the maximum distance, then
// falling linearly to zero at the maximum distance.
class cMagnetEffect : public cEffectBase {
 public:
  using cEffectBase::cEffectBase;
  bool computeForce(const cEffectInput &in, cVec3 &force) override;
};

// While the point overlaps the object: -viscosity x velocity.
class cViscosityEffect : public cEffectBase {
 public:
  using cEffectBase::cEffectBase;
  bool computeForce(const cEffectInput &in, cVec3 &force) override;
};

// While the point overlaps the object: a spring of the stick-slip
// stiffness ties it to where it entered; when the spring's force would
// pass the stick-slip maximum force it lets go (the anchor jumps to the
// point and the force drops to zero), which is felt as a slip.
class cStickSlipEffect : public cEffectBase {
 public:
  using cEffectBase::cEffectBase;
  bool computeForce(const cEffectInput &in, cVec3 &force) override;

 private:
  struct State {
    bool active = false;
    cVec3 anchor;
  };
  State m_state[kSlots];
};

// While the point overlaps the object: a sine of the vibration amplitude
// and frequency along the surface's normal, its phase kept per point.
class cVibrationEffect : public cEffectBase {
 public:
  using cEffectBase::cEffectBase;
  bool computeForce(const cEffectInput &in, cVec3 &force) override;

 private:
  double m_phase[kSlots] = {};
};

// Adds an effect to `object` (which owns it). Setup only.
template <typename E>
E *cAddEffect(cSceneObject *object);

#include "haptics/Collision.h"

template <typename E>
E *cAddEffect(cSceneObject *object) {
  cHapticData *h = cGetHapticData(object);
  if (!h) return nullptr;
  auto e = std::make_unique<E>(object);
  E *raw = e.get();
  h->effects.push_back(std::move(e));
  return raw;
}

#endif
