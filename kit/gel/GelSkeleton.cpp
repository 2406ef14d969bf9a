// Skeleton forces and the stable step. Runs on the haptics thread: nothing
// here allocates, locks or logs.
#include "gel/GelSkeleton.h"

#include <algorithm>
#include <cmath>

namespace {

// A unit vector perpendicular to the unit vector n.
cVec3 perpendicular(const cVec3 &n) {
  cVec3 a = std::fabs(n.x) < 0.9 ? cVec3(1, 0, 0) : cVec3(0, 1, 0);
  return cCross(n, a).normalized();
}

// Gram-Schmidt on the columns, so that rounding never lets a node's
// rotation drift from a rotation.
void orthonormalize(cRot3 &r) {
  cVec3 x = r.getCol0().normalized();
  cVec3 y = r.getCol1();
  y = (y - x * x.dot(y)).normalized();
  cVec3 z = cCross(x, y);
  r = cRot3::fromColumns(x, y, z);
}

constexpr double kMinLength = 1e-9;

}  // namespace

cGelNode::cGelNode(const cGelNodeDefaults &d, const cVec3 &pos)
    : m_pos(pos.isFinite() ? pos : cVec3()),
      m_mass(0.01),
      m_radius(0),
      m_dampPos(0),
      m_dampRot(0),
      m_useGravity(d.useGravity),
      m_gravity(d.gravity.isFinite() ? d.gravity : cVec3()),
      m_color(d.color),
      m_showFrame(d.showFrame) {
  setMass(d.mass);
  setRadius(d.radius);
  setPositionDamping(d.positionDamping);
  setRotationDamping(d.rotationDamping);
}

bool cGelNode::setMass(double m) {
  if (!(m > 0) || !std::isfinite(m)) return false;
  m_mass = m;
  return true;
}

double cGelNode::getInertia() const {
  double r = std::max(m_radius, 1e-3);
  return 0.4 * m_mass * r * r;
}

cGelLink::cGelLink(cGelNode *n0, cGelNode *n1, const cGelLinkDefaults &d)
    : m_n0(n0), m_n1(n1), m_kE(clean(d.elongationStiffness)), m_kF(clean(d.flexionStiffness)),
      m_kT(clean(d.torsionStiffness)), m_color(d.color) {
  cVec3 dir = n1->getPosition() - n0->getPosition();
  m_restLength = dir.length();
  cVec3 n = dir / m_restLength;
  cRot3 t0 = n0->getRotation().transpose(), t1 = n1->getRotation().transpose();
  m_rest0 = t0 * n;
  m_rest1 = t1 * (-n);
  cVec3 u = perpendicular(n);
  m_twist0 = t0 * u;
  m_twist1 = t1 * u;
}

cGelNode *cGelSkeleton::newNode(const cVec3 &pos, const cGelNodeDefaults &d) {
  m_nodes.push_back(std::make_unique<cGelNode>(d, pos));
  return m_nodes.back().get();
}

int cGelSkeleton::indexOf(const cGelNode *node) const {
  for (size_t i = 0; i < m_nodes.size(); ++i)
    if (m_nodes[i].get() == node) return static_cast<int>(i);
  return -1;
}

cGelLink *cGelSkeleton::newLink(cGelNode *n0, cGelNode *n1, const cGelLinkDefaults &d) {
  if (!n0 || !n1 || n0 == n1 || indexOf(n0) < 0 || indexOf(n1) < 0) return nullptr;
  if (n0->getPosition().distance(n1->getPosition()) < kMinLength) return nullptr;
  m_links.push_back(std::make_unique<cGelLink>(n0, n1, d));
  return m_links.back().get();
}

void cGelSkeleton::clear() {
  m_links.clear();
  m_nodes.clear();
}

double cGelSkeleton::computeForces() {
  for (auto &p : m_nodes) {
    cGelNode &n = *p;
    n.m_force = n.m_extForce;
    if (n.m_useGravity) n.m_force += n.m_gravity * n.m_mass;
    n.m_torque.zero();
    n.m_kTrans = n.m_kRot = 0;
  }
  for (auto &p : m_links) {
    cGelLink &l = *p;
    cGelNode &a = *l.m_n0, &b = *l.m_n1;
    cVec3 d = b.m_pos - a.m_pos;
    double len = d.length();
    if (!(len > kMinLength)) continue;
    cVec3 n = d / len;

    // Elongation.
    cVec3 f = n * (l.m_kE * (len - l.m_restLength));
    a.m_force += f;
    b.m_force -= f;

    // Flexion at each end: the node turns its rest direction toward the
    // link, and the link's far end is pulled toward the rest direction.
    cVec3 c0 = a.m_rot * l.m_rest0;
    cVec3 fb0 = (c0 - n * n.dot(c0)) * (l.m_kF / len);
    b.m_force += fb0;
    a.m_force -= fb0;
    a.m_torque += cCross(c0, n) * l.m_kF;
    cVec3 c1 = b.m_rot * l.m_rest1;
    cVec3 fb1 = (c1 - n * n.dot(c1)) * (l.m_kF / len);
    b.m_force -= fb1;
    a.m_force += fb1;
    b.m_torque += cCross(n, c1) * l.m_kF;

    // Torsion: the reference vectors across the link, carried by each
    // node, are turned toward each other.
    cVec3 t0 = a.m_rot * l.m_twist0, t1 = b.m_rot * l.m_twist1;
    cVec3 tq = cCross(t0, t1) * l.m_kT;
    a.m_torque += tq;
    b.m_torque -= tq;

    // Rows of the mass-scaled stiffness matrix (Gershgorin): each node's
    // own terms, the coupling to the other node, and the coupling between
    // turning and moving through flexion.
    double kt = l.m_kE + 2 * l.m_kF / (len * len), kc = l.m_kF / len;
    double ma = a.m_mass, mb = b.m_mass, ia = a.getInertia(), ib = b.getInertia();
    double mab = std::sqrt(ma * mb), iab = std::sqrt(ia * ib);
    a.m_kTrans += kt / ma + kt / mab + kc / std::sqrt(ma * ia) + kc / std::sqrt(ma * ib);
    b.m_kTrans += kt / mb + kt / mab + kc / std::sqrt(mb * ib) + kc / std::sqrt(mb * ia);
    a.m_kRot += (l.m_kF + l.m_kT) / ia + l.m_kT / iab + kc / std::sqrt(ia * ma) + kc / std::sqrt(ia * mb);
    b.m_kRot += (l.m_kF + l.m_kT) / ib + l.m_kT / iab + kc / std::sqrt(ib * mb) + kc / std::sqrt(ib * ma);
  }
  // Largest stable sub-step over the free nodes. With w^2 the bound of the
  // node's stiffest mode and g its damping rate (the lower of moving and
  // turning, since a mode may mix both), the step is stable while
  // h^2 w^2 < 4 + 2 h g; we keep a margin of four: h^2 w^2 = 1 + h g / 2.
  double h = HUGE_VAL;
  for (auto &p : m_nodes) {
    const cGelNode &n = *p;
    if (n.m_fixed) continue;
    double w2 = std::max(n.m_kTrans, n.m_kRot);
    if (!(w2 > 0)) continue;
    double g = std::min(n.m_dampPos / n.m_mass, n.m_dampRot / n.getInertia());
    h = std::min(h, (g / 2 + std::sqrt(g * g / 4 + 4 * w2)) / (2 * w2));
  }
  return h;
}

void cGelSkeleton::integrate(double h) {
  for (auto &p : m_nodes) {
    cGelNode &n = *p;
    if (n.m_fixed) {
      n.m_vel.zero();
      n.m_angVel.zero();
      continue;
    }
    cVec3 f = n.m_force.isFinite() ? n.m_force : cVec3();
    cVec3 t = n.m_torque.isFinite() ? n.m_torque : cVec3();
    double m = n.m_mass, inertia = n.getInertia();
    n.m_vel = (n.m_vel + f * (h / m)) / (1 + h * n.m_dampPos / m);
    n.m_pos += n.m_vel * h;
    n.m_angVel = (n.m_angVel + t * (h / inertia)) / (1 + h * n.m_dampRot / inertia);
    double w = n.m_angVel.length();
    if (w * h > 1e-12) {
      n.m_rot = cRot3::axisAngle(n.m_angVel, w * h) * n.m_rot;
      orthonormalize(n.m_rot);
    }
  }
}

double cGelSkeleton::step(double dt) {
  if (!(dt > 0) || !std::isfinite(dt) || m_nodes.empty()) return 0;
  double hStable = computeForces();
  int count = 1;
  if (dt > hStable) count = static_cast<int>(std::min<double>(std::ceil(dt / hStable), kMaxSubsteps));
  double h = std::min(dt / count, hStable);
  integrate(h);
  for (int i = 1; i < count; ++i) {
    computeForces();
    integrate(h);
  }
  return h * count;
}

double cGelSkeleton::energy() const {
  double e = 0;
  for (auto &p : m_nodes) {
    const cGelNode &n = *p;
    e += 0.5 * n.m_mass * n.m_vel.lengthsq() + 0.5 * n.getInertia() * n.m_angVel.lengthsq();
    if (n.m_useGravity) e -= n.m_mass * n.m_gravity.dot(n.m_pos);
  }
  for (auto &p : m_links) {
    const cGelLink &l = *p;
    const cGelNode &a = *l.m_n0, &b = *l.m_n1;
    cVec3 d = b.m_pos - a.m_pos;
    double len = d.length();
    if (!(len > kMinLength)) continue;
    cVec3 n = d / len;
    double s = len - l.m_restLength;
    e += 0.5 * l.m_kE * s * s;
    e += l.m_kF * (1 - (a.m_rot * l.m_rest0).dot(n)) + l.m_kF * (1 + (b.m_rot * l.m_rest1).dot(n));
    e += l.m_kT * (1 - (a.m_rot * l.m_twist0).dot(b.m_rot * l.m_twist1));
  }
  return e;
}
