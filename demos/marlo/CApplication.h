// Marlo's application object: up to two devices from the kit's device
// handler, the four tasks, and the haptics thread that steps the current
// task as fast as it can.
//
// Threads: the GUI thread builds the application, renders the current task
// (updateGraphics) and changes the tasks (initDemoN, the tasks' setters);
// the haptics thread steps the current task and applies, between steps,
// the changes the GUI thread handed over (see CGenericDemo.h). The current
// task is an atomic pointer. stopHaptics clears the running flag and joins
// the thread; the destructor does it too.
#ifndef MARLO_CAPPLICATION_H
#define MARLO_CAPPLICATION_H

#include <atomic>
#include <string>

#include "CDemo1.h"
#include "CDemo2.h"
#include "CDemo3.h"
#include "CDemo4.h"

class cApplication {
 public:
  // Finds the devices, builds the four tasks with the resource root "./"
  // (or, when the working directory holds no base model, the directory
  // where the program finds one: tools::ResourceRoot), makes task 1
  // current and starts the haptics thread.
  cApplication();
  // The same with another resource root (tests), and the haptics thread
  // started only when `startThread`.
  explicit cApplication(const std::string &resourceRoot, bool startThread = true);
  virtual ~cApplication();
  cApplication(const cApplication &) = delete;
  cApplication &operator=(const cApplication &) = delete;

  // Task N becomes current after its bodies are put back at their start
  // (by the haptics thread before its next step, while it runs).
  void initDemo1();
  void initDemo2();
  void initDemo3();
  void initDemo4();

  // Starts the haptics thread (the first constructor does); false when it
  // runs already or cannot be started.
  bool start();
  // The haptics loop (the thread's body): steps the current task while
  // running, then stops the current task's tools.
  void updateHaptics();
  static void startHaptics(void *application);
  // Clears the running flag and waits for the haptics thread to end (the
  // current task's tools are then stopped); changes it had not applied yet
  // are applied then. Idempotent.
  void stopHaptics();
  bool getRunning() const { return m_running.load(); }
  // Haptic steps made so far by the haptics thread.
  unsigned long long getNumSteps() const { return m_steps.load(); }
  // Waits (at most `timeoutSeconds`) until the haptics thread has made
  // `steps` more steps; false on time-out or when it is not running.
  bool waitForSteps(unsigned long long steps, double timeoutSeconds);

  // Rendering thread: the current task's view.
  void updateGraphics(int width, int height);

  cGenericDemo *getCurrentDemo() const { return m_demo.load(); }
  // Task 1 to 4 (null otherwise).
  cGenericDemo *getDemo(int n) const;
  // Number of devices the handler reported.
  int getNumDevices() const { return m_numDevices; }

  std::atomic<cGenericDemo *> m_demo{nullptr};
  cDemo1 *m_demo1 = nullptr;
  cDemo2 *m_demo2 = nullptr;
  cDemo3 *m_demo3 = nullptr;
  cDemo4 *m_demo4 = nullptr;
  cDevicePtr m_hapticDevice0;
  cDevicePtr m_hapticDevice1;
  std::atomic<bool> m_running{false};

 private:
  void build(const std::string &resourceRoot, bool startThread);
  void select(cGenericDemo *demo);

  int m_numDevices = 0;
  cThread m_thread;
  bool m_threadStarted = false;
  std::atomic<unsigned long long> m_steps{0};
};

#endif
