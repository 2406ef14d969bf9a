// The desk's force loop: one joinable thread that commands the selected
// device as fast as it answers, from the values the window publishes
// (slider positions, group states, display flags) or from the active
// haptic scene, and records the device's time stamps during the
// performance test.
//
// Start and Stop may be called from any thread; a Stop returns once the
// loop's thread has ended, so a Start that follows never leaves two loops.
#ifndef DESK_FORCELOOP_H
#define DESK_FORCELOOP_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TKL;

class ForceLoop {
 public:
  // Display flags.
  static constexpr uint8_t kSensorsTab = 1;  // inputs come from the sliders
  static constexpr uint8_t kBaseOnly = 2;    // command the three base channels only
  static constexpr uint8_t kSceneTab = 4;    // the active scene computes the force

  // A haptic scene's force function: writes all seven values (force x, y,
  // z in N, wrist joint torques in N m, gripper force in N).
  using SceneFn = void (*)(TKL *device, double *force);

  // What the GUI thread publishes for the loop, read once per pass.
  struct Inputs {
    std::atomic<uint8_t> flags{kSensorsTab};
    std::atomic<bool> motorGroup{false};  // actuator sliders drive the motors
    std::atomic<bool> forceGroup{false};  // force sliders drive the force
    std::atomic<int> motor[8];            // actuator slider values
    std::atomic<int> force[7];            // force sliders: mN, mNm, mN
    Inputs();
  };

  ForceLoop();
  ~ForceLoop();
  ForceLoop(const ForceLoop &) = delete;
  ForceLoop &operator=(const ForceLoop &) = delete;

  // Real-time scheduling of the loop's thread (first-in-first-out, the
  // highest priority, the process's memory locked), when the system grants
  // it. Off by default; read by the next Start.
  void SetRealtime(bool on) { realtime_ = on; }

  // Starts the loop on `device` (not owned), after stopping a running one.
  // False when the thread cannot be made.
  bool Start(TKL *device);
  // Stops the loop and waits for its thread to end.
  void Stop();
  bool Running() const { return running_.load(); }

  Inputs inputs;

  // ---- the haptic scene
  // Held by the loop around the scene of each pass; hold it to change the
  // scene or to set one up.
  std::recursive_mutex &RenderLock() { return renderLock_; }
  // The scene whose force the loop renders while kSceneTab is set (null:
  // none). Call with RenderLock held.
  void SetScene(SceneFn scene) { scene_ = scene; }

  // ---- the performance test
  static constexpr double kTestSamplesPerSecond = 4000;
  static constexpr double kLongestTest = 600;  // s

  // A new, zeroed buffer for a test of `length` s (4000 samples per
  // second, for at most 600 s), no sample stored, not recording (GUI
  // thread).
  void PrepareTest(double length);
  // Starts recording from the device time `start`.
  void BeginTest(double start);
  // Ends the recording (the samples stay until the next PrepareTest).
  void EndTest();
  // Ends the recording as the device's loss does: the start time could not
  // be read, so the test ends before its first sample.
  void LoseTest();
  bool TestRunning() const { return testRunning_.load(std::memory_order_acquire); }
  // The last test ended because the device stopped answering: an encoder
  // read failed. A failed read is no sample; the samples stored before it
  // are the test's result.
  bool TestLost() const { return testLost_.load(std::memory_order_acquire); }
  // Samples stored so far; read it first, then only the samples below it,
  // on the thread that starts tests.
  int TestCount() const { return testCount_.load(std::memory_order_acquire); }
  const double *TestTimes() const { return testTimes_.data(); }
  double TestStart() const { return testStart_; }
  double TestLast() const { return testLast_.load(std::memory_order_relaxed); }
  double TestLength() const { return testLength_; }
  // Called on the loop's thread when a test ends by itself (duration over,
  // buffer full or device lost). Set it before the loop starts.
  void SetTestEndHandler(std::function<void()> handler) { onTestEnd_ = std::move(handler); }

  // Passes run since construction.
  uint64_t Passes() const { return passes_.load(std::memory_order_relaxed); }

  // Loops alive in the process at this moment, and the most ever seen at
  // once (for tests).
  static int LiveLoops();
  static int MostLiveLoops();

 private:
  void Run(bool realtime);
  void Pass();
  void Record();

  TKL *device_ = nullptr;
  bool realtime_ = false;
  std::mutex control_;  // serialises Start and Stop
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> passes_{0};

  std::recursive_mutex renderLock_;
  SceneFn scene_ = nullptr;

  std::mutex testLock_;  // the buffer changes hands under it
  std::vector<double> testTimes_;
  std::atomic<bool> testRunning_{false};
  std::atomic<bool> testLost_{false};
  std::atomic<int> testCount_{0};
  int testCapacity_ = 0;
  double testStart_ = 0, testLength_ = 0;
  std::atomic<double> testLast_{0};
  std::function<void()> onTestEnd_;
};

#endif
