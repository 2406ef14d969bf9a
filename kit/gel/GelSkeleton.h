// The deformable module's numerics: a skeleton of nodes (small spheres with
// a mass, a pose and damping) joined by links that resist elongation,
// flexion and torsion. Plain classes with no scene, lock or clock: the
// caller owns the thread and passes the time step.
//
// Model. A link stores, when it is made, its rest length and its direction
// in the frame of each of its two nodes. Its energy is
//   kE/2 (L - L0)^2                          elongation
//   + kF (1 - c0.n) + kF (1 + c1.n)          flexion at each end
//   + kT (1 - a.b)                           torsion about the link
// with n the unit link direction, c0 and c1 the rest directions carried by
// each node's rotation, a and b one reference vector across the link
// carried by each node (so torsion resists the nodes turning against each
// other about the link). Forces and torques are exactly its derivatives, so
// with damping the energy never rises.
//
// Integration. Semi-implicit Euler with the damping taken implicitly, so
// damping never makes a step unstable (and lets stiff, well damped nodes
// take longer steps); a step longer than the stiffest node allows is cut
// into sub-steps (at most kMaxSubsteps; beyond that the
// skeleton simulates less time than asked rather than diverge). Fixed
// nodes never move under the dynamics. Forces that are not finite numbers
// count as zero. Nothing in step() allocates.
#ifndef KIT_GEL_GELSKELETON_H
#define KIT_GEL_GELSKELETON_H

#include <memory>
#include <vector>

#include "scene/Math.h"

// Settings a new node takes.
struct cGelNodeDefaults {
  double radius = 0.05;
  cColorF color{1.0f, 0.6f, 0.6f, 1.0f};
  bool showFrame = false;
  bool useGravity = true;
  cVec3 gravity{0, 0, -9.81};
  double positionDamping = 0.4;  // N.s/m
  double rotationDamping = 0.1;  // N.m.s/rad
  double mass = 0.01;            // kg
};

// Settings a new link takes.
struct cGelLinkDefaults {
  double elongationStiffness = 100;  // N/m
  double flexionStiffness = 0.5;     // N.m/rad
  double torsionStiffness = 0.1;     // N.m/rad
  cColorF color{0.2f, 0.2f, 1.0f, 1.0f};
};

class cGelNode {
 public:
  explicit cGelNode(const cGelNodeDefaults &d = cGelNodeDefaults(), const cVec3 &pos = cVec3());

  // Pose (in the skeleton's frame). Setting the position moves the node
  // at once (even a fixed one); the velocity is kept.
  void setPosition(const cVec3 &p) { if (p.isFinite()) m_pos = p; }
  const cVec3 &getPosition() const { return m_pos; }
  void setRotation(const cRot3 &r) { m_rot = r; }
  const cRot3 &getRotation() const { return m_rot; }
  const cVec3 &getVelocity() const { return m_vel; }
  const cVec3 &getAngularVelocity() const { return m_angVel; }
  void setVelocity(const cVec3 &v) { if (v.isFinite()) m_vel = v; }

  // A fixed node is held where it is (its velocities are cleared).
  void setFixed(bool on) { m_fixed = on; if (on) { m_vel.zero(); m_angVel.zero(); } }
  bool getFixed() const { return m_fixed; }
  // A force applied at every step until changed (non-finite: none).
  void setExternalForce(const cVec3 &f) { m_extForce = f.isFinite() ? f : cVec3(); }
  const cVec3 &getExternalForce() const { return m_extForce; }

  // Mass in kg; values that are not positive finite numbers are refused.
  bool setMass(double m);
  double getMass() const { return m_mass; }
  // Radius of the node's sphere (drawn, and sets its rotational inertia).
  void setRadius(double r) { if (r >= 0 && std::isfinite(r)) m_radius = r; }
  double getRadius() const { return m_radius; }
  void setPositionDamping(double c) { m_dampPos = (c > 0 && std::isfinite(c)) ? c : 0; }
  double getPositionDamping() const { return m_dampPos; }
  void setRotationDamping(double c) { m_dampRot = (c > 0 && std::isfinite(c)) ? c : 0; }
  double getRotationDamping() const { return m_dampRot; }
  void setUseGravity(bool on) { m_useGravity = on; }
  bool getUseGravity() const { return m_useGravity; }
  void setGravity(const cVec3 &g) { if (g.isFinite()) m_gravity = g; }
  const cVec3 &getGravity() const { return m_gravity; }
  void setColor(const cColorF &c) { m_color = c; }
  const cColorF &getColor() const { return m_color; }
  void setShowFrame(bool on) { m_showFrame = on; }
  bool getShowFrame() const { return m_showFrame; }

  // Rotational inertia of the node's sphere (its radius taken as at least
  // 1 mm).
  double getInertia() const;

 private:
  friend class cGelSkeleton;

  cVec3 m_pos, m_vel, m_angVel;
  cRot3 m_rot;
  cVec3 m_extForce;
  bool m_fixed = false;
  double m_mass;
  double m_radius;
  double m_dampPos, m_dampRot;
  bool m_useGravity;
  cVec3 m_gravity;
  cColorF m_color;
  bool m_showFrame;
  // Scratch of a step: accumulated force and torque, and the squared
  // frequency bounds of the node's moving and turning (for the stable step).
  cVec3 m_force, m_torque;
  double m_kTrans = 0, m_kRot = 0;
};

class cGelLink {
 public:
  cGelLink(cGelNode *n0, cGelNode *n1, const cGelLinkDefaults &d = cGelLinkDefaults());

  cGelNode *getNode0() const { return m_n0; }
  cGelNode *getNode1() const { return m_n1; }
  double getRestLength() const { return m_restLength; }
  // Stiffness values below zero or not finite are taken as zero.
  void setElongationStiffness(double k) { m_kE = clean(k); }
  double getElongationStiffness() const { return m_kE; }
  void setFlexionStiffness(double k) { m_kF = clean(k); }
  double getFlexionStiffness() const { return m_kF; }
  void setTorsionStiffness(double k) { m_kT = clean(k); }
  double getTorsionStiffness() const { return m_kT; }
  void setColor(const cColorF &c) { m_color = c; }
  const cColorF &getColor() const { return m_color; }

 private:
  friend class cGelSkeleton;
  static double clean(double k) { return (k > 0 && std::isfinite(k)) ? k : 0; }

  cGelNode *m_n0, *m_n1;
  double m_restLength;
  cVec3 m_rest0, m_rest1;  // rest direction toward the other node, in each node's frame
  cVec3 m_twist0, m_twist1;  // torsion reference across the link, in each node's frame
  double m_kE, m_kF, m_kT;
  cColorF m_color;
};

class cGelSkeleton {
 public:
  static constexpr int kMaxSubsteps = 16;

  cGelSkeleton() = default;
  cGelSkeleton(const cGelSkeleton &) = delete;
  cGelSkeleton &operator=(const cGelSkeleton &) = delete;

  // A new node at `pos` with the given settings; the skeleton owns it.
  cGelNode *newNode(const cVec3 &pos, const cGelNodeDefaults &d = cGelNodeDefaults());
  // A link between two distinct nodes of this skeleton, at rest in their
  // present poses; null otherwise (also for nodes closer than 1e-9 m).
  cGelLink *newLink(cGelNode *n0, cGelNode *n1, const cGelLinkDefaults &d = cGelLinkDefaults());
  void clear();

  size_t getNumNodes() const { return m_nodes.size(); }
  cGelNode *getNode(size_t i) const { return i < m_nodes.size() ? m_nodes[i].get() : nullptr; }
  size_t getNumLinks() const { return m_links.size(); }
  cGelLink *getLink(size_t i) const { return i < m_links.size() ? m_links[i].get() : nullptr; }
  // Index of a node of this skeleton, or -1.
  int indexOf(const cGelNode *node) const;

  // Advances the skeleton by `dt` seconds (nothing for dt not a positive
  // finite number). Returns the time simulated (dt, or less when the step
  // had to be cut beyond kMaxSubsteps).
  double step(double dt);

  // Kinetic plus potential energy (links and gravity, gravity measured from
  // the origin). For checks and tests.
  double energy() const;

 private:
  // Forces, torques and stiffness sums of the present state; returns the
  // largest stable sub-step.
  double computeForces();
  void integrate(double h);

  std::vector<std::unique_ptr<cGelNode>> m_nodes;
  std::vector<std::unique_ptr<cGelLink>> m_links;
};

#endif
