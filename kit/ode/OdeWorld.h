// Rigid bodies simulated by the Open Dynamics Engine, drawn through the
// scene graph.
//
// A cODEWorld is a scene object whose frame is the simulation's frame; its
// bodies are its children. Each body carries an image model (a mesh or any
// object) drawn at the body's pose, and one collision shape: dynamic (box,
// sphere, cylinder along z, triangle mesh taken from the image model) or
// static (the same shapes held in place, or a plane by point and normal).
//
// Threads: the thread that steps the world (the haptics thread) alone
// changes the bodies while it runs. Each step writes the bodies' poses into
// the scene graph, so the kit world's pose publication carries them to the
// renderer. Making and deleting bodies take the simulation's lock, so a
// body may be deleted from another thread (the renderer, for a deferred
// deletion) without racing a step.
//
// A pose set on a body (setLocalPos / setLocalRot, or any change of its
// scene pose) moves it there and clears its velocities.
#ifndef KIT_ODE_ODEWORLD_H
#define KIT_ODE_ODEWORLD_H

#include <ode/ode.h>

#include <memory>
#include <vector>

#include "scene/Object.h"

class cWorld;
class cODEGenericBody;
struct cODECore;

class cODEWorld : public cSceneObject {
 public:
  // `world` is the kit world the simulation is drawn in (it may be null).
  explicit cODEWorld(cWorld *world = nullptr);
  ~cODEWorld() override;

  void setGravity(const cVec3 &g);
  cVec3 getGravity() const;

  // Advances the simulation by dt seconds (nothing when dt is not a
  // positive finite number): collisions, one step, and the bodies' poses
  // written back to the scene graph. Thread that owns the bodies.
  void updateDynamics(double dt);
  double getSimulationTime() const { return m_time; }

  // The raw ODE identifiers, for settings the kit does not wrap (damping,
  // solver parameters).
  dWorldID getOdeWorldId() const;
  dSpaceID getOdeSpaceId() const;

  size_t getNumBodies() const;
  cODEGenericBody *getBody(size_t i) const;
  // The body of this world that `touched` stands for: the object itself or
  // one reached through its owner links (an image model is owned by its
  // body). Null for null, unowned or foreign objects.
  cODEGenericBody *findBody(const cSceneObject *touched) const;

  cWorld *getParentWorld() const { return m_parentWorld; }

 private:
  friend class cODEGenericBody;
  static void nearCallback(void *data, dGeomID g1, dGeomID g2);

  std::shared_ptr<cODECore> m_core;
  cWorld *m_parentWorld;
  double m_time = 0;
};

class cODEGenericBody : public cSceneObject {
 public:
  enum Shape { kNone, kBox, kSphere, kCylinder, kMesh, kPlane };

  // A body of `world`, attached to it as a child (the world owns it).
  explicit cODEGenericBody(cODEWorld *world);
  ~cODEGenericBody() override;

  // The object drawn at the body's pose (a child of the body, owned by
  // it); the body becomes the owner of the model and all its descendants.
  // A previous model is deleted. Null removes the model; the body itself
  // or one of its ancestors is refused (and leaves no model).
  void setImageModel(cSceneObject *model);
  cSceneObject *getImageModel() const { return m_imageModel; }

  // Collision shapes (sizes in metres, positive and finite, else false and
  // nothing changes). A shape replaces the body's previous one. Static
  // shapes are held in place at the body's pose; dynamic ones move with
  // the mass set by setMass (1 kg until then).
  bool createDynamicBox(double sizeX, double sizeY, double sizeZ, bool isStatic = false);
  bool createDynamicSphere(double radius, bool isStatic = false);
  // Along the body's z axis, standing on its base at the body's origin
  // and rising to `height` (as the cylinder mesh and shape are drawn); its
  // centre of mass is half way up.
  bool createDynamicCylinder(double radius, double height, bool isStatic = false);
  // The triangles of the image model's meshes (in the body's frame). False
  // without a model or triangles. The body's origin is taken as the centre
  // of mass.
  bool createDynamicMesh(bool isStatic = false);
  // A static half-space: the plane through `point` with the normal
  // pointing out of the solid side.
  bool createStaticPlane(const cVec3 &point, const cVec3 &normal);
  Shape getShape() const { return m_shape; }
  bool isDynamic() const { return m_body != nullptr; }
  bool isStatic() const { return m_shape != kNone && !m_body; }

  // Total mass in kg (positive finite, else false).
  bool setMass(double kg);
  double getMass() const { return m_mass; }

  // Pose in the world's frame; clears the velocities. Non-finite values
  // are refused.
  void setLocalPos(const cVec3 &p);
  void setLocalPos(double x, double y, double z) { setLocalPos(cVec3(x, y, z)); }
  void setLocalRot(const cRot3 &r);
  cVec3 getLinearVelocity() const;
  cVec3 getAngularVelocity() const;

  // Adds a force (N, global frame) at a point (global frame) for the next
  // step. Dynamic bodies only; non-finite values are refused.
  bool addExternalForceAtPoint(const cVec3 &force, const cVec3 &globalPos);

  dBodyID getOdeBodyId() const { return m_body; }
  dGeomID getOdeGeomId() const { return m_geom; }

  // Friction coefficient of the body's contacts: its model's material
  // dynamic friction when set, else 0.5.
  double getContactFriction() const;

 private:
  friend class cODEWorld;

  // All under the simulation's lock.
  void releaseShape();
  bool finishShape(dGeomID geom, bool isStatic, Shape shape);
  void applyMass();
  void pushPose();  // scene pose -> ODE, velocities cleared
  void pullPose();  // ODE -> scene pose

  std::shared_ptr<cODECore> m_core;
  cODEWorld *m_world;
  cSceneObject *m_imageModel = nullptr;
  Shape m_shape = kNone;
  dBodyID m_body = nullptr;
  dGeomID m_geom = nullptr;
  dTriMeshDataID m_meshData = nullptr;
  std::vector<double> m_meshVertices;
  std::vector<dTriIndex> m_meshIndices;
  cVec3 m_size;  // box sides, or (radius, height) for spheres and cylinders
  double m_mass = 1.0;
  // Where ODE's body (the centre of mass) sits in the body's frame: the
  // origin, except half way up a cylinder.
  cVec3 m_massCentre;
  // The pose last exchanged with ODE: a different scene pose means someone
  // moved the body.
  cVec3 m_syncPos;
  cRot3 m_syncRot;
};

#endif
