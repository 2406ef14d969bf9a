// The application: devices, tasks and the haptics thread.
#include "CApplication.h"

#include <chrono>
#include <thread>

#include "tools/resources/ResourceRoot.h"

// The base model below the working directory, or else where the program
// itself finds it (beside it in the build tree, in the data directory of
// an install).
cApplication::cApplication()
    : cApplication(tools::ResourceRoot("./", {"./resources/models/base/base.obj",
                                              "./../../bin/resources/models/base/base.obj"})) {}

cApplication::cApplication(const std::string &resourceRoot, bool startThread) { build(resourceRoot, startThread); }

void cApplication::build(const std::string &resourceRoot, bool startThread) {
  // The handler is dropped once the devices are taken: the handles are
  // shared, so the devices outlive it.
  {
    cDeviceHandler handler;
    m_numDevices = static_cast<int>(handler.getNumDevices());
    if (m_numDevices > 0) handler.getDevice(m_hapticDevice0, 0);
    if (m_numDevices > 1) handler.getDevice(m_hapticDevice1, 1);
  }
  m_demo1 = new cDemo1(resourceRoot, m_numDevices, m_hapticDevice0, m_hapticDevice1);
  m_demo2 = new cDemo2(resourceRoot, m_numDevices, m_hapticDevice0, m_hapticDevice1);
  m_demo3 = new cDemo3(resourceRoot, m_numDevices, m_hapticDevice0, m_hapticDevice1);
  m_demo4 = new cDemo4(resourceRoot, m_numDevices, m_hapticDevice0, m_hapticDevice1);
  initDemo1();
  if (startThread) start();
}

bool cApplication::start() {
  if (m_threadStarted) return false;
  // From here on the haptics thread alone changes the tasks' scenes.
  for (int n = 1; n <= 4; ++n) getDemo(n)->setDeferred(true);
  // Set before the thread starts, so that a stop asked at once is seen.
  m_running.store(true);
  m_threadStarted = m_thread.start(&cApplication::startHaptics, CTHREAD_PRIORITY_HAPTICS, this);
  if (!m_threadStarted) {
    m_running.store(false);
    for (int n = 1; n <= 4; ++n) getDemo(n)->setDeferred(false);
  }
  return m_threadStarted;
}

cApplication::~cApplication() {
  stopHaptics();
  delete m_demo4;
  delete m_demo3;
  delete m_demo2;
  delete m_demo1;
}

cGenericDemo *cApplication::getDemo(int n) const {
  switch (n) {
    case 1: return m_demo1;
    case 2: return m_demo2;
    case 3: return m_demo3;
    case 4: return m_demo4;
    default: return nullptr;
  }
}

void cApplication::select(cGenericDemo *demo) {
  // The reset is recorded first, so the haptics thread applies it before
  // it steps the task as the current one.
  demo->requestInit();
  m_demo.store(demo);
}

void cApplication::initDemo1() { select(m_demo1); }
void cApplication::initDemo2() { select(m_demo2); }
void cApplication::initDemo3() { select(m_demo3); }
void cApplication::initDemo4() { select(m_demo4); }

void cApplication::startHaptics(void *application) { static_cast<cApplication *>(application)->updateHaptics(); }

void cApplication::updateHaptics() {
  cGenericDemo *const demos[4] = {m_demo1, m_demo2, m_demo3, m_demo4};
  while (m_running.load(std::memory_order_acquire)) {
    // Every task's recorded changes, then one step of the current one.
    for (cGenericDemo *d : demos) d->applyCommands();
    m_demo.load(std::memory_order_acquire)->updateHaptics();
    m_steps.fetch_add(1, std::memory_order_release);
  }
  cGenericDemo *current = m_demo.load();
  if (current->m_tool0) current->m_tool0->stop();
  if (current->m_tool1) current->m_tool1->stop();
}

void cApplication::stopHaptics() {
  m_running.store(false, std::memory_order_release);
  if (m_threadStarted) {
    m_thread.join();
    m_threadStarted = false;
    // The scenes are this thread's again: what the loop had no time to
    // apply is applied here.
    for (int n = 1; n <= 4; ++n) {
      getDemo(n)->setDeferred(false);
      getDemo(n)->applyCommands();
    }
  }
}

bool cApplication::waitForSteps(unsigned long long steps, double timeoutSeconds) {
  const unsigned long long target = m_steps.load() + steps;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (m_steps.load() < target) {
    if (!m_running.load() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void cApplication::updateGraphics(int width, int height) {
  if (cGenericDemo *demo = m_demo.load()) demo->updateGraphics(width, height);
}
