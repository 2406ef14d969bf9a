// Talvana: six haptic scenes on a full-screen window. The main thread
// renders; one haptics thread drives the current scene and steps the ring
// of scenes when a device button, the space bar or the mouse asks for it.
// With TALVANA_HAPTIC_RATE set in the environment it also prints, on exit,
// the rate the haptics loop reached in each scene.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CDemo1.h"
#include "CDemo2.h"
#include "CDemo3.h"
#include "CDemo4.h"
#include "CDemo5.h"
#include "CDemo6.h"
#include "TalvanaLogic.h"
#include "tkl.h"
#include "tklc.h"
#include "tools/resources/ResourceRoot.h"

std::string ResourceRoot;

namespace {

cWorld *world = nullptr;
cCamera *camera = nullptr;
cSpotLight *spotLight0 = nullptr;
cDirectionalLight *dirLight0 = nullptr;
std::shared_ptr<cPyrixDevice> hapticDevice0;
std::shared_ptr<cPyrixDevice> hapticDevice1;
int numHapticDevices = 0;
cDemoBase *demos[6] = {};
// The scene being run, or null once haptics has stopped for want of a readable switch. After
// startup only the haptics thread writes it; the render loop reads it.
std::atomic<cDemoBase *> currentDemo{nullptr};
cLabel *labelMessage = nullptr;
cLabel *labelDescription = nullptr;
cBitmap *logoLeft = nullptr;
// Run flag of the haptics loop. The quit key and close clear it, and so does the ring when no
// switch can be read.
std::atomic<bool> simulationRunning{false};
// The last thing the haptics thread writes. Quitting waits for it before reading sceneTimes or
// closing the devices that thread uses.
std::atomic<bool> simulationFinished{false};
// A request to step the ring, from the space bar or the mouse. It is a flag and not a counter, so
// several requests before the next step count as one.
std::atomic<bool> buttonSoft{false};
GLFWwindow *window = nullptr;
std::atomic<int> displayW{0};
std::atomic<int> displayH{0};
int swapInterval = 1;
cThread *hapticsThread = nullptr;

// Haptic ticks and seconds spent in each scene, written by the haptics
// thread before it sets simulationFinished and read only after that.
struct SceneTime {
  long ticks = 0;
  double seconds = 0;
};
SceneTime sceneTimes[6];
bool reportHapticRate = false;

void printHapticRate() {
  static std::atomic<bool> printed{false};
  // The quit key reaches this directly and again through the exit handler; the exchange lets only
  // the first call print.
  if (!reportHapticRate || printed.exchange(true)) return;
  long ticks = 0;
  double seconds = 0;
  for (int i = 0; i < 6; ++i) {
    const SceneTime &t = sceneTimes[i];
    // Scenes that were not visited have no time to divide by.
    if (t.ticks == 0 || t.seconds <= 0) continue;
    std::printf("haptic rate: %s %.0f Hz (%ld ticks in %.2f s)\n", demos[i]->title(), t.ticks / t.seconds,
                t.ticks, t.seconds);
    ticks += t.ticks;
    seconds += t.seconds;
  }
  if (seconds > 0)
    std::printf("haptic rate: all scenes %.0f Hz (%ld ticks in %.2f s)\n", ticks / seconds, ticks, seconds);
  std::fflush(stdout);
}

// Call this only once the haptics thread has been started, since nothing else sets the flag. The
// flag is not reset, so a second call returns at once.
void waitForHapticsEnd() {
  while (!simulationFinished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void closeDevices() {
  if (hapticDevice0) hapticDevice0->close();
  if (hapticDevice1) hapticDevice1->close();
}

// Body of the haptics thread. Each pass reads the switches, lets the ring choose an action, runs
// the scene and publishes the poses for the renderer. The loop ends when the run flag is cleared
// or when the ring reports that no switch could be read.
void updateHaptics() {
  for (const auto &d : {hapticDevice0, hapticDevice1}) {
    if (!d) continue;
    d->setEnableGripperUserSwitch(true);
    d->calibrate(false);
  }
  talvana::SceneRing ring(6);
  using Clock = std::chrono::steady_clock;
  Clock::time_point since = Clock::now();
  long ticks = 0;
  // Books the ticks since the last call to `scene`.
  auto account = [&](int scene) {
    const Clock::time_point now = Clock::now();
    sceneTimes[scene].ticks += ticks;
    sceneTimes[scene].seconds += std::chrono::duration<double>(now - since).count();
    since = now;
    ticks = 0;
  };
  while (simulationRunning.load()) {
    // Made anew on each pass, so the slots of an absent device stay at ok = false. Switch s of
    // device d goes to slot d * 2 + s; device 1, switch 0 is slot 2.
    talvana::SwitchRead reads[4];
    const std::shared_ptr<cPyrixDevice> devices[2] = {hapticDevice0, hapticDevice1};
    for (int d = 0; d < 2; ++d) {
      if (!devices[d]) continue;
      for (int s = 0; s < 2; ++s) {
        bool pressed = false;
        reads[d * 2 + s].ok = devices[d]->getUserSwitch(s, pressed);
        reads[d * 2 + s].pressed = reads[d * 2 + s].ok && pressed;
      }
    }
    const talvana::TickAction action = ring.tick(reads, buttonSoft, simulationRunning);
    // Counted before the action is handled, so a tick that switches scenes is booked to the scene
    // being left.
    ++ticks;
    if (action == talvana::TickAction::kStop) {
      std::lock_guard<std::recursive_mutex> lock(world->sceneMutex());
      if (cDemoBase *demo = currentDemo.load()) demo->exit(0);
      currentDemo.store(nullptr);
      break;
    }
    if (action == talvana::TickAction::kLeave) break;
    if (action == talvana::TickAction::kSwitch) {
      // The ring has already moved on, so the time since the last booking belongs to previous().
      account(ring.previous());
      // Held over exit, the pointer change and reset, so that other users of the scene mutex do
      // not meet a half-made switch. The mutex has to be recursive because a reset can lead to
      // discardPartialSetup, which locks it again.
      std::lock_guard<std::recursive_mutex> lock(world->sceneMutex());
      demos[ring.previous()]->exit(0);
      currentDemo.store(demos[ring.current()]);
      demos[ring.current()]->reset(0);
    } else {
      // Not null here: main stores the first scene before this thread starts, and the one place
      // that stores null leaves the loop.
      currentDemo.load()->update(0);
    }
    world->publishPoses();
  }
  // Books the last scene's remaining ticks when the loop ended through the run flag. After kStop
  // the pointer is null and nothing is booked.
  if (currentDemo.load()) account(ring.current());
  world->publishPoses();
  simulationFinished.store(true);
}

void updateGraphics() {
  const int w = displayW.load(), h = displayH.load();
  // Loaded once per frame, because the haptics thread may switch scenes meanwhile and the text,
  // dynamics and projection below should agree on one scene.
  cDemoBase *demo = currentDemo.load();
  labelMessage->setText(demo ? "Press the button on the device handle to switch to the next demonstration."
                             : "");
  // Centres the text: a label 900 wide in a window 1920 wide starts at 510.
  labelMessage->setLocalPos(static_cast<int>((w - labelMessage->getWidth()) / 2), 30, 0);
  if (demo) {
    labelDescription->setText(demo->title());
    labelDescription->setLocalPos(static_cast<int>((w - labelDescription->getWidth()) / 2), 60, 0);
  } else {
    labelDescription->setText("no haptic device detected");
    labelDescription->setLocalPos(static_cast<int>((w - labelDescription->getWidth()) / 2),
                                  static_cast<int>((h - labelDescription->getHeight()) / 2), 0);
  }
  logoLeft->setLocalPos(30, h - (logoLeft->getHeight() + 30), 0);
  if (demo) demo->updateDynamics(0);
  world->updateShadowMaps();
  // The view follows the window's shape, so it is set on each frame: 1920 by 1080 gives 1920 * 1.5
  // / 1080 = 2.67. A window of height 0 would divide by zero.
  if (demo == demos[2] && h > 0) camera->setOrthographicView(w * 1.5 / h);
  camera->renderView(w, h);
}

void keyCallback(GLFWwindow *, int key, int, int action, int) {
  // Releases and key repeats are dropped, so holding the space bar makes a single request.
  if (action != GLFW_PRESS) return;
  if (key == GLFW_KEY_SPACE) {
    buttonSoft.store(true);
  } else if (key == GLFW_KEY_ESCAPE || key == GLFW_KEY_X) {
    // The order matters: the haptics thread must have finished before its times are read and its
    // devices closed. std::exit then runs close as well, whose wait ends at once.
    simulationRunning.store(false);
    waitForHapticsEnd();
    printHapticRate();
    closeDevices();
    std::exit(0);
  }
}

void mouseButtonCallback(GLFWwindow *, int button, int action, int) {
  if (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_RELEASE) buttonSoft.store(true);
}

void windowResizeCallback(GLFWwindow *, int width, int height) {
  displayW.store(width);
  displayH.store(height);
  glViewport(0, 0, width, height);
}

void errorCallback(int, const char *text) { std::printf("Error: %s\n", text); }

void close() {
  simulationRunning.store(false);
  waitForHapticsEnd();
  printHapticRate();
  closeDevices();
}

}  // namespace

int main(int argc, char **argv) {
  TKL::EnableSimulator(true);
  // The resources beside the program as its command line names it; an
  // installed program run through the search path finds them from its own
  // location.
  ResourceRoot = tools::ResourceRoot(talvana::resourceRootFromProgramPath(argc > 0 && argv[0] ? argv[0] : ""),
                                     {"resources/images/background.png"});
  // Only the variable's presence counts; its value is not read.
  reportHapticRate = std::getenv("TALVANA_HAPTIC_RATE") != nullptr;

  std::printf("\nQuorvex - Talvana %s\n", tklGetSDKVersionStr());
  std::printf("commands:\n");
  std::printf("   SPACE to switch to the next demonstration\n");
  std::printf("   'esc' to quit\n");
  std::printf("\n\n");
  std::fflush(stdout);

  world = new cWorld();
  world->setBackgroundColor(0, 0, 0);
  camera = new cCamera(world);
  world->addChild(camera);
  camera->set(cVec3(1, 0, 0.5), cVec3(0, 0, 0), cVec3(0, 0, 1));
  camera->setClippingPlanes(0.01, 10);

  spotLight0 = new cSpotLight(world);
  spotLight0->setEnabled(true);
  spotLight0->setLocalPos(1, 2, 3);
  spotLight0->setDir(-1, -2, -3);
  spotLight0->setShadowMapEnabled(true);
  spotLight0->setShadowMapProperties(0.05, 5);
  spotLight0->setShadowMapSize(1024, 1024);
  spotLight0->setShadowMapProperties(0.2, 4);
  spotLight0->setCutOffAngleDeg(20);
  spotLight0->setAmbient(cColorF(1, 1, 1));
  dirLight0 = new cDirectionalLight(world);
  dirLight0->setEnabled(false);
  dirLight0->setDir(-1, -1, -1);
  dirLight0->setAmbient(cColorF(1, 1, 1));

  numHapticDevices = cPyrixDevice::getNumDevices();
  if (numHapticDevices >= 1) hapticDevice0 = std::make_shared<cPyrixDevice>(0);
  if (numHapticDevices >= 2) hapticDevice1 = std::make_shared<cPyrixDevice>(1, false);

  auto *holder = new cTriMesh();
  world->addChild(holder);

  demos[0] = new cDemo1();
  demos[1] = new cDemo2();
  demos[2] = new cDemo3();
  demos[3] = new cDemo4();
  demos[4] = new cDemo5();
  demos[5] = new cDemo6();
  for (cDemoBase *d : demos) {
    // init comes first because it makes the root that setup fills. A failed setup does not end the
    // program; a tool scene tries again in resetTools.
    d->init(world, holder, hapticDevice0, hapticDevice1, numHapticDevices, camera, dirLight0, nullptr,
            spotLight0, nullptr);
    d->setup(0);
  }
  // Must match the ring, which also starts at index 0, and must be done before the haptics thread
  // makes its first update.
  currentDemo.store(demos[0]);
  demos[0]->reset(0);

  auto *background = new cBackground();
  camera->m_backLayer->addChild(background);
  background->loadFromFile(ResourceRoot + "resources/images/background.png");
  background->setFixedAspectRatio(false);

  labelMessage = new cLabel(cFont::createBuiltIn());
  labelMessage->setColor(cColorF(0.4f, 0.4f, 0.4f));
  camera->m_frontLayer->addChild(labelMessage);
  labelDescription = new cLabel(cFont::loadFromFile(ResourceRoot + "resources/fonts/calibri-48.fnt"));
  labelDescription->setColor(cColorF(0, 0, 0));
  labelDescription->setFontScale(1.0);
  camera->m_frontLayer->addChild(labelDescription);

  logoLeft = new cBitmap();
  camera->m_frontLayer->addChild(logoLeft);
  logoLeft->loadFromFile(ResourceRoot + "resources/images/qx.png");
  logoLeft->setUseTransparency(true);
  logoLeft->setLocalPos(30, 30, 0);

  // Set before the thread starts, or its loop would end at once.
  simulationRunning.store(true);

  if (!glfwInit()) return -1;
  glfwSetErrorCallback(errorCallback);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_SAMPLES, 4);
  glfwWindowHint(GLFW_STEREO, GLFW_FALSE);
  camera->setStereoMode(0);
  GLFWmonitor *monitor = glfwGetPrimaryMonitor();
  const GLFWvidmode *mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  if (!mode) return -1;
  window = glfwCreateWindow(mode->width, mode->height, "Quorvex Talvana", monitor, nullptr);
  if (!window) return -1;
  glfwMakeContextCurrent(window);
  glfwSetKeyCallback(window, keyCallback);
  glfwSetWindowSizeCallback(window, windowResizeCallback);
  glfwSetMouseButtonCallback(window, mouseButtonCallback);
  glfwSwapInterval(swapInterval);
  // The size callback reports only later changes, so the starting size is stored by hand.
  displayW.store(mode->width);
  displayH.store(mode->height);
  glViewport(0, 0, mode->width, mode->height);
  glfwSetCursor(window, nullptr);
  // Needs the context made current above.
  glewInit();

  // Gives the renderer poses to draw before the haptics thread has finished its first tick.
  world->publishPoses();
  hapticsThread = new cThread();
  hapticsThread->start(updateHaptics, CTHREAD_PRIORITY_HAPTICS);
  // Registered only now because close waits for a flag that the haptics thread sets. The early
  // returns above happen before that thread exists and would otherwise hang on exit.
  std::atexit(close);

  while (!glfwWindowShouldClose(window)) {
    updateGraphics();
    glfwSwapBuffers(window);
    // The callbacks run inside this call on the main thread, so the quit key holds up rendering
    // while it waits for haptics to end.
    glfwPollEvents();
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
