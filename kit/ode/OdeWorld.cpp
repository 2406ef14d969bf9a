// The rigid-body world and its bodies over ODE. The simulation (ODE world,
// collision space, contact group and the list of bodies) lives in a core
// shared by the world and its bodies, under one lock: a step holds it, and
// so do making and deleting bodies, which may then happen on any thread.
#include "ode/OdeWorld.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "ode/OdeSetup.h"
#include "scene/Mesh.h"

// Held through a shared_ptr, so a body can still take the lock after the world is gone; `alive`
// then tells it that the handles here are dead and ODE must not be called. The mutex is not
// recursive: releaseShape, finishShape, applyMass, pushPose and pullPose expect the caller to hold
// it and must not take it themselves.
struct cODECore {
  std::mutex mutex;
  dWorldID world = nullptr;
  dSpaceID space = nullptr;
  dJointGroupID contacts = nullptr;
  std::vector<cODEGenericBody *> bodies;
  bool alive = true;
};

namespace {

constexpr int kMaxContacts = 8;
constexpr double kDefaultFriction = 0.5;

void toOde(const cRot3 &r, dMatrix3 out) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i * 4 + j] = r(i, j);
    out[i * 4 + 3] = 0;
  }
}

cRot3 fromOde(const dReal *r) {
  return cRot3(r[0], r[1], r[2], r[4], r[5], r[6], r[8], r[9], r[10]);
}

bool finitePositive(double v) { return v > 0 && std::isfinite(v); }

bool finiteRot(const cRot3 &r) {
  for (int i = 0; i < 3; ++i)
    if (!r.getCol(i).isFinite()) return false;
  return true;
}

// ODE refuses (and ends the process on) mass parameters whose inertia is
// not positive definite: check before handing them over.
bool validMass(const dMass &m) {
  // The leading minors of the symmetric inertia matrix must all be above zero: a diagonal of 2, 3,
  // 4 gives 2, 6 and 24, while a zero inertia fails. The finite check on the determinant also
  // catches a NaN in an entry.
  if (!finitePositive(m.mass)) return false;
  double a = m.I[0], b = m.I[1], c = m.I[2], d = m.I[5], e = m.I[6], f = m.I[10];
  double m1 = a, m2 = a * d - b * b;
  double m3 = a * (d * f - e * e) - b * (b * f - e * c) + c * (b * e - d * c);
  return std::isfinite(m3) && m1 > 0 && m2 > 0 && m3 > 0;
}

// Collects the triangles of every mesh below `o` into the body's frame.
void collectMesh(const cSceneObject *o, const cVec3 &pos, const cRot3 &rot, std::vector<double> &v,
                 std::vector<dTriIndex> &idx) {
  if (auto *m = dynamic_cast<const cTriMesh *>(o)) {
    // Indices are shifted by the number of vertices gathered so far: after a first mesh of 4
    // vertices, index 2 of the next one becomes 6.
    size_t base = v.size() / 3;
    for (size_t i = 0; i < m->getNumVertices(); ++i) {
      cVec3 p = pos + rot * m->m_vertices->getLocalPos(i);
      v.insert(v.end(), {p.x, p.y, p.z});
    }
    for (uint32_t i : m->m_triangles->m_indices) idx.push_back(static_cast<dTriIndex>(base + i));
  }
  for (size_t i = 0; i < o->getNumChildren(); ++i) {
    const cSceneObject *c = o->getChild(i);
    collectMesh(c, pos + rot * c->getLocalPos(), rot * c->getLocalRot(), v, idx);
  }
}

void setOwnerDown(cSceneObject *o, cSceneObject *owner) {
  o->setOwner(owner);
  for (size_t i = 0; i < o->getNumChildren(); ++i) setOwnerDown(o->getChild(i), owner);
}

}  // namespace

// ---- world

cODEWorld::cODEWorld(cWorld *world) : m_core(std::make_shared<cODECore>()), m_parentWorld(world) {
  cODEPrepareThread();
  m_core->world = dWorldCreate();
  m_core->space = dSimpleSpaceCreate(nullptr);
  m_core->contacts = dJointGroupCreate(0);
  dWorldSetGravity(m_core->world, 0, 0, 0);
  dWorldSetQuickStepNumIterations(m_core->world, 20);
  dWorldSetContactSurfaceLayer(m_core->world, 0.0001);
  dWorldSetContactMaxCorrectingVel(m_core->world, 1.0);
}

cODEWorld::~cODEWorld() {
  cODEPrepareThread();
  std::lock_guard<std::mutex> hold(m_core->mutex);
  // Shapes are released before the space and the world, because destroying those also frees the
  // geoms and bodies in them and would leave each cODEGenericBody with dead handles. Once `alive`
  // is false, the bodies' own destructors, which run later, skip ODE.
  for (cODEGenericBody *b : m_core->bodies) {
    b->releaseShape();
    b->m_world = nullptr;
  }
  m_core->bodies.clear();
  dJointGroupDestroy(m_core->contacts);
  dSpaceDestroy(m_core->space);
  dWorldDestroy(m_core->world);
  m_core->alive = false;
  // The bodies themselves go with the children, after this.
}

void cODEWorld::setGravity(const cVec3 &g) {
  if (g.isFinite()) dWorldSetGravity(m_core->world, g.x, g.y, g.z);
}

cVec3 cODEWorld::getGravity() const {
  dVector3 g;
  dWorldGetGravity(m_core->world, g);
  return cVec3(g[0], g[1], g[2]);
}

dWorldID cODEWorld::getOdeWorldId() const { return m_core->world; }
dSpaceID cODEWorld::getOdeSpaceId() const { return m_core->space; }

size_t cODEWorld::getNumBodies() const {
  std::lock_guard<std::mutex> hold(m_core->mutex);
  return m_core->bodies.size();
}

cODEGenericBody *cODEWorld::getBody(size_t i) const {
  std::lock_guard<std::mutex> hold(m_core->mutex);
  return i < m_core->bodies.size() ? m_core->bodies[i] : nullptr;
}

cODEGenericBody *cODEWorld::findBody(const cSceneObject *touched) const {
  std::lock_guard<std::mutex> hold(m_core->mutex);
  const std::vector<cODEGenericBody *> &bodies = m_core->bodies;
  // Only objects found among the bodies are followed further, so a stale
  // or foreign owner is never dereferenced.
  auto known = [&](const cSceneObject *o) -> cODEGenericBody * {
    for (cODEGenericBody *b : bodies)
      if (b == o) return b;
    return nullptr;
  };
  if (!touched) return nullptr;
  if (cODEGenericBody *b = known(touched)) return b;
  const cSceneObject *owner = touched->getOwner();
  if (cODEGenericBody *b = known(owner)) return b;
  // The owner's owner, when the owner is an ancestor of the touched object
  // (and so alive): a multi-mesh that owns its meshes, owned by the body.
  for (const cSceneObject *o = touched->getParent(); o; o = o->getParent())
    if (o == owner) return known(o->getOwner());
  return nullptr;
}

// dSpaceCollide calls this for pairs of geoms that may touch, inside updateDynamics and under its
// lock. Two static shapes, or two bodies linked by a joint other than a contact, make no contacts.
void cODEWorld::nearCallback(void *data, dGeomID g1, dGeomID g2) {
  auto *core = static_cast<cODECore *>(data);
  dBodyID b1 = dGeomGetBody(g1), b2 = dGeomGetBody(g2);
  if (!b1 && !b2) return;
  if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
  dContact contact[kMaxContacts] = {};
  int n = dCollide(g1, g2, kMaxContacts, &contact[0].geom, sizeof(dContact));
  if (n <= 0) return;
  // finishShape stores the body as the geom's data. A geom put in this space by other code must
  // leave its data null, which gives the default friction, or point it to a cODEGenericBody.
  auto *o1 = static_cast<cODEGenericBody *>(dGeomGetData(g1));
  auto *o2 = static_cast<cODEGenericBody *>(dGeomGetData(g2));
  double f1 = o1 ? o1->getContactFriction() : kDefaultFriction;
  double f2 = o2 ? o2->getContactFriction() : kDefaultFriction;
  // The geometric mean: frictions of 0.4 and 0.9 give 0.6. With dContactApprox1 the friction limit
  // is this value times the contact's normal force.
  double mu = std::sqrt(f1 * f2);
  for (int i = 0; i < n; ++i) {
    contact[i].surface.mode = dContactApprox1;
    contact[i].surface.mu = mu;
    dJointID j = dJointCreateContact(core->world, core->contacts, &contact[i]);
    dJointAttach(j, b1, b2);
  }
}

void cODEWorld::updateDynamics(double dt) {
  if (!finitePositive(dt) || !cODEPrepareThread()) return;
  std::lock_guard<std::mutex> hold(m_core->mutex);
  // A pose unlike the last synced one was changed without going through pushPose, so ODE has not
  // seen it. It is pushed before the collision pass, which also stops the body.
  for (cODEGenericBody *b : m_core->bodies)
    if (b->m_shape != cODEGenericBody::kNone &&
        (b->getLocalPos() != b->m_syncPos || !(b->getLocalRot() == b->m_syncRot)))
      b->pushPose();
  dSpaceCollide(m_core->space, m_core.get(), &nearCallback);
  dWorldQuickStep(m_core->world, dt);
  // Contact joints serve one step only; if kept, they would go on acting at contacts that may no
  // longer exist.
  dJointGroupEmpty(m_core->contacts);
  for (cODEGenericBody *b : m_core->bodies)
    if (b->m_body) b->pullPose();
  m_time += dt;
}

// ---- bodies

cODEGenericBody::cODEGenericBody(cODEWorld *world) : m_core(world->m_core), m_world(world) {
  cODEPrepareThread();
  world->addChild(this);
  std::lock_guard<std::mutex> hold(m_core->mutex);
  m_core->bodies.push_back(this);
}

cODEGenericBody::~cODEGenericBody() {
  cODEPrepareThread();
  std::lock_guard<std::mutex> hold(m_core->mutex);
  if (!m_core->alive) return;
  releaseShape();
  auto &b = m_core->bodies;
  b.erase(std::remove(b.begin(), b.end(), this), b.end());
}

// The old model is removed even when the new one is then refused, which leaves the body with none.
// The collision shape is not rebuilt: a mesh shape keeps the vertices copied when it was made,
// until createDynamicMesh is called again.
void cODEGenericBody::setImageModel(cSceneObject *model) {
  if (model == m_imageModel) return;
  if (m_imageModel) deleteChild(m_imageModel);
  m_imageModel = nullptr;
  // Refused for the body itself or one of its ancestors.
  if (!model || !addChild(model)) return;
  m_imageModel = model;
  setOwnerDown(model, this);
}

double cODEGenericBody::getContactFriction() const {
  if (m_imageModel && m_imageModel->m_material) {
    double f = m_imageModel->m_material->getDynamicFriction();
    // Zero counts as not set and falls through to the default of 0.5.
    if (f > 0) return f;
  }
  return kDefaultFriction;
}

// The geom goes before the mesh data it refers to. Nulling the handles lets a second call do
// nothing. m_mass is kept, so the next shape gets the same mass.
void cODEGenericBody::releaseShape() {
  if (m_geom) dGeomDestroy(m_geom);
  if (m_body) dBodyDestroy(m_body);
  if (m_meshData) dGeomTriMeshDataDestroy(m_meshData);
  m_geom = nullptr;
  m_body = nullptr;
  m_meshData = nullptr;
  m_shape = kNone;
  m_massCentre.zero();
}

// The last step of each create method. The geom and the shape kind are stored before applyMass,
// which reads both, and m_size must be set by then as well. A static shape gets no ODE body, and a
// plane is not posed, since its equation alone places it.
bool cODEGenericBody::finishShape(dGeomID geom, bool isStatic, Shape shape) {
  m_geom = geom;
  m_shape = shape;
  dGeomSetData(geom, this);
  if (!isStatic) {
    m_body = dBodyCreate(m_core->world);
    applyMass();
    dGeomSetBody(geom, m_body);
  }
  if (shape != kPlane) pushPose();
  return true;
}

void cODEGenericBody::applyMass() {
  if (!m_body) return;
  dMass m;
  dMassSetZero(&m);
  switch (m_shape) {
    case kBox: dMassSetBoxTotal(&m, m_mass, m_size.x, m_size.y, m_size.z); break;
    case kSphere: dMassSetSphereTotal(&m, m_mass, m_size.x); break;
    case kCylinder: dMassSetCylinderTotal(&m, m_mass, 3, m_size.x, m_size.y); break;
    case kMesh: {
      // The mesh's own inertia when it encloses a volume the right way
      // round; else that of its bounding box.
      double vol = 0;
      cVec3 lo(HUGE_VAL, HUGE_VAL, HUGE_VAL), hi = -lo;
      const std::vector<double> &v = m_meshVertices;
      for (size_t t = 0; t + 2 < m_meshIndices.size(); t += 3) {
        const double *a = &v[m_meshIndices[t] * 3], *b = &v[m_meshIndices[t + 1] * 3], *c = &v[m_meshIndices[t + 2] * 3];
        cVec3 pa(a[0], a[1], a[2]), pb(b[0], b[1], b[2]), pc(c[0], c[1], c[2]);
        // The signed volume of the tetrahedron from the origin to the triangle: corners (1, 0, 0),
        // (0, 1, 0) and (0, 0, 1) give 1/6. Over a closed mesh wound outward these add up to its
        // volume; wound inward, to the negative of it, which fails the test below.
        vol += pa.dot(pb.cross(pc)) / 6;
      }
      for (size_t i = 0; i + 2 < v.size(); i += 3) {
        lo.set(std::min(lo.x, v[i]), std::min(lo.y, v[i + 1]), std::min(lo.z, v[i + 2]));
        hi.set(std::max(hi.x, v[i]), std::max(hi.y, v[i + 1]), std::max(hi.z, v[i + 2]));
      }
      if (vol > 1e-12) {
        // ODE measures the mesh where its shape stands: measured at the
        // origin, unturned, the inertia is in the body's own frame
        // whatever the body's pose.
        const dBodyID attached = dGeomGetBody(m_geom);
        // Detached first, because placing a geom that has a body would move the body. Attaching it
        // again gives it the body's pose back.
        dGeomSetBody(m_geom, nullptr);
        dMatrix3 identity;
        dRSetIdentity(identity);
        dGeomSetPosition(m_geom, 0, 0, 0);
        dGeomSetRotation(m_geom, identity);
        dMassSetTrimeshTotal(&m, m_mass, m_geom);
        if (attached) dGeomSetBody(m_geom, attached);
        if (std::isfinite(m.c[0]) && std::isfinite(m.c[1]) && std::isfinite(m.c[2]))
          dMassTranslate(&m, -m.c[0], -m.c[1], -m.c[2]);
      }
      // The mass is still all zero when the volume test failed, so this branch covers that case
      // too. A flat sheet of 1 by 1 gets a box 1e-6 thick, as a zero edge is not accepted as a
      // size.
      if (!validMass(m)) {
        cVec3 s = hi - lo;
        dMassSetBoxTotal(&m, m_mass, std::max(s.x, 1e-6), std::max(s.y, 1e-6), std::max(s.z, 1e-6));
      }
      break;
    }
    default: return;
  }
  if (validMass(m)) dBodySetMass(m_body, &m);
}

// The sizes are checked before releaseShape, so a refused call keeps the old shape. An accepted
// one replaces it, and the new shape starts at the node's present pose, at rest.
bool cODEGenericBody::createDynamicBox(double sx, double sy, double sz, bool isStatic) {
  if (!finitePositive(sx) || !finitePositive(sy) || !finitePositive(sz)) return false;
  std::lock_guard<std::mutex> hold(m_core->mutex);
  if (!m_core->alive) return false;
  releaseShape();
  m_size.set(sx, sy, sz);
  return finishShape(dCreateBox(m_core->space, sx, sy, sz), isStatic, kBox);
}

bool cODEGenericBody::createDynamicSphere(double r, bool isStatic) {
  if (!finitePositive(r)) return false;
  std::lock_guard<std::mutex> hold(m_core->mutex);
  if (!m_core->alive) return false;
  releaseShape();
  m_size.set(r, 0, 0);
  return finishShape(dCreateSphere(m_core->space, r), isStatic, kSphere);
}

bool cODEGenericBody::createDynamicCylinder(double r, double h, bool isStatic) {
  if (!finitePositive(r) || !finitePositive(h)) return false;
  std::lock_guard<std::mutex> hold(m_core->mutex);
  if (!m_core->alive) return false;
  releaseShape();
  m_size.set(r, h, 0);
  // ODE's cylinder is centred on its body: the body sits half way up.
  m_massCentre.set(0, 0, h / 2);
  return finishShape(dCreateCylinder(m_core->space, r, h), isStatic, kCylinder);
}

bool cODEGenericBody::createDynamicMesh(bool isStatic) {
  if (!m_imageModel) return false;
  std::vector<double> v;
  std::vector<dTriIndex> idx;
  collectMesh(m_imageModel, m_imageModel->getLocalPos(), m_imageModel->getLocalRot(), v, idx);
  if (idx.size() < 3) return false;
  for (double x : v)
    if (!std::isfinite(x)) return false;
  std::lock_guard<std::mutex> hold(m_core->mutex);
  if (!m_core->alive) return false;
  // The old geom must go before the swap, as it still refers to the arrays being replaced.
  releaseShape();
  // ODE keeps pointers to the arrays: they live as long as the shape.
  m_meshVertices.swap(v);
  m_meshIndices.swap(idx);
  m_meshData = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildDouble(m_meshData, m_meshVertices.data(), 3 * sizeof(double),
                              static_cast<int>(m_meshVertices.size() / 3), m_meshIndices.data(),
                              static_cast<int>(m_meshIndices.size()), 3 * sizeof(dTriIndex));
  return finishShape(dCreateTriMesh(m_core->space, m_meshData, nullptr, nullptr, nullptr), isStatic, kMesh);
}

bool cODEGenericBody::createStaticPlane(const cVec3 &point, const cVec3 &normal) {
  if (!point.isFinite() || !normal.isFinite() || normal.length() < 1e-9) return false;
  cVec3 n = normal.normalized();
  std::lock_guard<std::mutex> hold(m_core->mutex);
  if (!m_core->alive) return false;
  releaseShape();
  // ODE's plane is n . x = d: point (0, 0, 2) with normal (0, 0, 5) gives n = (0, 0, 1) and d = 2.
  // It stays fixed in the simulation's frame whatever the node's pose.
  return finishShape(dCreatePlane(m_core->space, n.x, n.y, n.z, n.dot(point)), true, kPlane);
}

bool cODEGenericBody::setMass(double kg) {
  if (!finitePositive(kg)) return false;
  std::lock_guard<std::mutex> hold(m_core->mutex);
  m_mass = kg;
  if (m_core->alive) applyMass();
  return true;
}

// Sends the node's pose to ODE. The base class setters are named in full here, since the overrides
// would try to lock the mutex already held and then come back to this method.
void cODEGenericBody::pushPose() {
  const cVec3 &p = getLocalPos();
  const cRot3 &r = getLocalRot();
  if (!p.isFinite() || !finiteRot(r)) {
    // Refused: back to the pose ODE has.
    cSceneObject::setLocalPos(m_syncPos);
    cSceneObject::setLocalRot(m_syncRot);
    return;
  }
  dMatrix3 R;
  toOde(r, R);
  // ODE's body sits at the mass centre: a cylinder 0.2 high whose node is at (0, 0, 1), unturned,
  // is placed at z = 1.1, and pullPose takes the 0.1 off again.
  const cVec3 c = p + r * m_massCentre;
  if (m_body) {
    dBodySetPosition(m_body, c.x, c.y, c.z);
    dBodySetRotation(m_body, R);
    dBodySetLinearVel(m_body, 0, 0, 0);
    dBodySetAngularVel(m_body, 0, 0, 0);
    // ODE keeps the rotation as a quaternion: read back what it made of it.
    cSceneObject::setLocalRot(fromOde(dBodyGetRotation(m_body)));
  } else if (m_geom && m_shape != kPlane) {
    dGeomSetPosition(m_geom, c.x, c.y, c.z);
    dGeomSetRotation(m_geom, R);
  }
  m_syncPos = getLocalPos();
  m_syncRot = getLocalRot();
}

void cODEGenericBody::pullPose() {
  const dReal *p = dBodyGetPosition(m_body);
  const cRot3 r = fromOde(dBodyGetRotation(m_body));
  cSceneObject::setLocalPos(cVec3(p[0], p[1], p[2]) - r * m_massCentre);
  cSceneObject::setLocalRot(r);
  m_syncPos = getLocalPos();
  m_syncRot = getLocalRot();
}

// Placing a dynamic body also stops it, as pushPose clears its velocities. Without a shape only
// the node moves, and the create call pushes the pose later.
void cODEGenericBody::setLocalPos(const cVec3 &p) {
  if (!p.isFinite()) return;
  cSceneObject::setLocalPos(p);
  std::lock_guard<std::mutex> hold(m_core->mutex);
  if (m_core->alive && m_shape != kNone) pushPose();
}

void cODEGenericBody::setLocalRot(const cRot3 &r) {
  if (!finiteRot(r)) return;
  cSceneObject::setLocalRot(r);
  std::lock_guard<std::mutex> hold(m_core->mutex);
  if (m_core->alive && m_shape != kNone) pushPose();
}

// The velocity of the mass centre in the simulation's frame, so for a cylinder it is taken at half
// height and not at the node. A static body gives zero.
cVec3 cODEGenericBody::getLinearVelocity() const {
  if (!m_body) return cVec3();
  const dReal *v = dBodyGetLinearVel(m_body);
  return cVec3(v[0], v[1], v[2]);
}

cVec3 cODEGenericBody::getAngularVelocity() const {
  if (!m_body) return cVec3();
  const dReal *v = dBodyGetAngularVel(m_body);
  return cVec3(v[0], v[1], v[2]);
}

bool cODEGenericBody::addExternalForceAtPoint(const cVec3 &force, const cVec3 &globalPos) {
  if (!m_body || !force.isFinite() || !globalPos.isFinite()) return false;
  // From the global frame into the simulation's (the world object's frame).
  cRot3 t = m_world ? m_world->getGlobalRot().transpose() : cRot3();
  cVec3 origin = m_world ? m_world->getGlobalPos() : cVec3();
  // The force is only turned, while the point is shifted too: with the world object at (0, 0, 1),
  // unturned, the global point (0, 0, 1.5) becomes (0, 0, 0.5).
  cVec3 f = t * force, p = t * (globalPos - origin);
  // A disabled body would not react to the force. ODE clears added forces after a step, so a
  // lasting push has to be added again before each one.
  dBodyEnable(m_body);
  dBodyAddForceAtPos(m_body, f.x, f.y, f.z, p.x, p.y, p.z);
  return true;
}
