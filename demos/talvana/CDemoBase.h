// The base of Talvana's six scenes: the shared fields, the sphere contact
// force, and the cursor-tool behaviour of the scenes that use tools.
//
// Threads: setup runs on the main thread before the haptics thread starts;
// reset, update and exit run on the haptics thread, updateDynamics on the
// render thread. Attaching and detaching the scene's root takes the world's
// scene mutex; the renderer draws the poses the haptics thread publishes.
#ifndef TALVANA_CDEMOBASE_H
#define TALVANA_CDEMOBASE_H

#include "haptics/Haptics.h"
#include "scene/Scene.h"

class cDemoBase {
 public:
  cDemoBase() = default;
  virtual ~cDemoBase();
  cDemoBase(const cDemoBase &) = delete;
  cDemoBase &operator=(const cDemoBase &) = delete;

  virtual int setup(int) { return 0; }
  virtual void reset(int) {}
  virtual void close(int) {}
  virtual void exit(int) {}
  virtual void update(int) {}
  virtual void updateDynamics(int) {}

  // The scene's title as the program shows it.
  virtual const char *title() const = 0;

  void init(cWorld *world, cTriMesh *parent, const cDevicePtr &device0,
            const cDevicePtr &device1, int numDevices, cCamera *camera,
            cDirectionalLight *light0, cDirectionalLight *light1, cSpotLight *spotLight0,
            cSpotLight *spotLight1);

  static cVec3 computeForce(const cVec3 &position1, double radius1,
                                const cVec3 &position2, double radius2, double stiffness);

  bool isReady() const { return m_ready; }
  cTriMesh *getRoot() const { return m_root; }
  cToolCursor *getTool(int i) const { return i == 0 ? m_tool0 : (i == 1 ? m_tool1 : nullptr); }

 protected:
  // Root handling (under the scene mutex).
  void attachRoot();
  void detachRoot();
  // Deletes what a failed setup left below the root (the tools stay).
  void discardPartialSetup();
  // Camera at eye looking at target, perspective 45 degrees.
  void placeCamera(const cVec3 &eye, const cVec3 &target, const cVec3 &up);
  // Spot light shadow map on (near 0.05, far 5) or off, multipass
  // transparency as given.
  void setShadowsAndTransparency(bool shadows, bool multipass);

  // Cursor tools. Built once: a retried setup reuses the tools it made.
  void buildTools(double workspaceRadius, double toolRadius, bool placeBeforeBinding = false);
  // Device 0's maximum stiffness over tool 0's workspace scale factor.
  double stiffnessBase() const;
  double maxForce() const;
  double maxDamping() const;
  void resetTools();   // the first steps of a tool scene's reset
  void updateTools(double mutualStiffness);
  void exitTools();
  bool twoTools() const { return m_tool1 != nullptr; }

  int m_numDevices = 0;
  cDevicePtr m_device0;
  cDevicePtr m_device1;
  cCamera *m_camera = nullptr;
  cWorld *m_world = nullptr;
  cTriMesh *m_root = nullptr;
  cTriMesh *m_parent = nullptr;
  bool m_ready = false;
  cDirectionalLight *m_light0 = nullptr;
  cDirectionalLight *m_light1 = nullptr;
  cSpotLight *m_spotLight0 = nullptr;
  cSpotLight *m_spotLight1 = nullptr;

  cToolCursor *m_tool0 = nullptr;
  cToolCursor *m_tool1 = nullptr;
  double m_toolRadius = 0;
};

// Resource root and the shared error messages of the scenes.
extern std::string ResourceRoot;
void talvanaPrintTextureError();
void talvanaPrintModelError();

#endif
