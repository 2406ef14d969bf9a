// One task of Marlo: a small rigid-body world (scene graph plus the
// rigid-body module) with a camera, two lights, a hidden but touchable
// ground, the base model, up to two gripper tools on the devices and an
// invisible box of six walls. The four task classes add their bodies.
//
// Threads: the constructor runs on the thread that builds the program,
// before the haptics thread starts. From then on one thread steps the task
// (updateHaptics) and alone changes its scene; the GUI thread renders it
// (updateGraphics) and changes its settings:
// - setTorqueGain writes a value the step reads directly (an atomic);
// - setStiffness, setOffset and requestInit write into the scene, so while
//   the task is driven by a haptics thread (setDeferred(true)) they only
//   record the change and the stepping thread applies it between steps
//   (applyCommands); otherwise they apply it at once.
// The camera's and the world's display settings (stereo, shadows) belong to
// the rendering thread and are set directly on m_camera and m_world.
#ifndef MARLO_CGENERICDEMO_H
#define MARLO_CGENERICDEMO_H

#include <atomic>
#include <string>
#include <vector>

#include "haptics/Haptics.h"
#include "ode/OdeKit.h"
#include "scene/Scene.h"

class cGenericDemo {
 public:
  // Rigid-body time step of one haptic step, seconds: the time the step
  // took, kept within [kMinTimeStep, kMaxTimeStep] (a non-finite or negative
  // time gives the minimum).
  static constexpr double kMinTimeStep = 0.0001;
  static constexpr double kMaxTimeStep = 0.001;
  static double clampTimeStep(double elapsedSeconds);

  // `resourceRoot` is prefixed to the model paths; `numDevices` is the
  // number of devices found (tools are made for at most two, on the
  // non-empty handles among device0 and device1).
  cGenericDemo(const std::string &resourceRoot, int numDevices, const cDevicePtr &device0,
               const cDevicePtr &device1);
  virtual ~cGenericDemo();
  cGenericDemo(const cGenericDemo &) = delete;
  cGenericDemo &operator=(const cGenericDemo &) = delete;

  // Puts the dynamic bodies back at their start poses (at rest). Stepping
  // thread, or any thread while no haptics thread drives the task.
  virtual void init();
  // One haptic and dynamics step (stepping thread): pending commands first,
  // then the tools, the pushes on the touched bodies and the rigid-body
  // step, then the poses published for the renderer.
  virtual void updateHaptics();
  // Rendering thread, GL context current: the view into a width x height
  // viewport.
  virtual void updateGraphics(int width, int height);
  // Stiffness (N/m) of the ground and of every body of the task.
  virtual void setStiffness(double stiffness);
  // Tool 0 at (0, offset, 0), tool 1 at (0, -offset, 0) (metres).
  virtual void setOffset(double offset);
  virtual void setTorqueGain(double gain);

  // Latest values asked for (what the task has or is about to have).
  double getStiffness() const { return m_stiffnessWanted.load(); }
  double getOffset() const { return m_offsetWanted.load(); }
  double getTorqueGain() const { return m_torqueGain.load(); }

  // ---- hand-over to the stepping thread
  // While on, setStiffness, setOffset and requestInit are recorded and
  // applied by applyCommands. Set before the haptics thread starts and
  // cleared after it is joined.
  void setDeferred(bool on) { m_deferred.store(on); }
  bool getDeferred() const { return m_deferred.load(); }
  // Asks for init(): at once when not deferred, else before the next step.
  void requestInit();
  // Stepping thread, between steps: applies what was recorded (a reset
  // first, then the stiffness, then the offset). Allocates nothing.
  void applyCommands();

  // ---- the task's bodies: the dynamic ones first, then the static ones
  size_t getNumBodies() const { return m_bodies.size(); }
  size_t getNumDynamicBodies() const { return m_numDynamic; }
  cODEGenericBody *getBody(size_t i) const { return i < m_bodies.size() ? m_bodies[i] : nullptr; }
  // Start pose of dynamic body i (what init restores).
  cVec3 getStartPosition(size_t i) const { return i < m_startPos.size() ? m_startPos[i] : cVec3(); }
  // True when the base model was loaded.
  bool getBaseLoaded() const { return m_baseLoaded; }
  // The ring that marks point `point` (0 thumb, 1 finger) of tool `tool`.
  cTriMesh *getFingerMarker(int tool, int point) const {
    return tool >= 0 && tool < 2 && point >= 0 && point < 2 ? m_markers[tool][point] : nullptr;
  }

  // ---- scene (owned by the world)
  cWorld *m_world = nullptr;
  cCamera *m_camera = nullptr;
  cSpotLight *m_light = nullptr;
  cDirectionalLight *m_directionalLight = nullptr;
  cTriMesh *m_ground = nullptr;
  cMeshGroup *m_base = nullptr;
  cToolGripper *m_tool0 = nullptr;
  cToolGripper *m_tool1 = nullptr;
  double m_toolRadius = 0.0025;

  // Measures the time of each step for the rigid-body time step.
  cClock m_clock;

  int m_numTools = 0;
  cToolGripper *m_tools[2] = {nullptr, nullptr};

  cODEWorld *m_ODEWorld = nullptr;
  cODEGenericBody *m_ODEWall[6] = {};

  std::atomic<double> m_torqueGain{2.0};
  bool m_mirroredDisplay = false;

 protected:
  // For the task classes' constructors: a body with a mesh image model of
  // `material`, its collision tree at the tool radius, listed among the
  // task's bodies. Dynamic bodies are placed at `pos`, which becomes their
  // start pose.
  cTriMesh *newBodyMesh(const cMaterialPtr &material) const;
  cODEGenericBody *addBody(cTriMesh *mesh, bool dynamic, const cVec3 &pos,
                           const cRot3 &rot = cRot3());
  // The materials of the four tasks' bodies.
  static cMaterialPtr staticMaterial();
  static cMaterialPtr dynamicMaterial(const cColorF &color, double dynamicFriction,
                                      double staticFriction);
  // The task classes call this last: global poses computed and published
  // for the renderer.
  void finishBuild();

  void applyStiffness(double stiffness);
  void applyOffset(double offset);

  std::vector<cODEGenericBody *> m_bodies;
  size_t m_numDynamic = 0;
  std::vector<cVec3> m_startPos;
  std::vector<cRot3> m_startRot;
  bool m_baseLoaded = false;
  // The rings that mark each tool's thumb and finger.
  cTriMesh *m_markers[2][2] = {};

 private:
  std::atomic<bool> m_deferred{false};
  std::atomic<bool> m_initPending{false};
  std::atomic<bool> m_stiffnessPending{false};
  std::atomic<bool> m_offsetPending{false};
  std::atomic<double> m_stiffnessWanted{1000.0};
  std::atomic<double> m_offsetWanted{0.0};
};

#endif
