// The QApplication of a window test: on a virtual X display of the test's
// own (real GL through Mesa) or, for tests that need no GL, offscreen.
// Made once per process; the display goes when the process ends.
#ifndef TKL_TEST_QTTESTAPP_H
#define TKL_TEST_QTTESTAPP_H

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/Xvfb.h"

namespace tkltest {

struct QtTestState {
  Xvfb xvfb;
  QApplication *app = nullptr;
  bool tried = false;
};
inline QtTestState &QtState() {
  static QtTestState state;
  return state;
}

// The application; `display` asks for an X display (started on first use).
// Null when no display could be had.
inline QApplication *TestApplication(bool display) {
  QtTestState &s = QtState();
  if (s.tried) return s.app;
  s.tried = true;
  if (display) {
    if (!s.xvfb.Start()) return nullptr;
    setenv("DISPLAY", s.xvfb.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  static int argc = 1;
  static char name[] = "tkl-window-test";
  static char *argv[] = {name, nullptr};
  s.app = new QApplication(argc, argv);
  return s.app;
}

// Ends the application, then its display, once the tests have run (not
// among the static destructors, where Qt's own may already be gone).
class QtTestEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    QtTestState &s = QtState();
    delete s.app;
    s.app = nullptr;
    s.xvfb.Stop();
  }
};
inline ::testing::Environment *const kQtTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

// Runs the event loop until `done` holds or `seconds` pass; returns done().
inline bool ProcessUntil(const std::function<bool()> &done, double seconds = 10.0) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Keeps a picture of a window (or of the whole screen) as a test artefact.
inline std::string KeepScreenshot(const QPixmap &picture, const std::string &name) {
  QDir().mkpath(TKL_ARTEFACT_DIR);
  const std::string path = std::string(TKL_ARTEFACT_DIR) + "/" + name + ".png";
  picture.save(QString::fromStdString(path), "PNG");
  return path;
}

}  // namespace tkltest

#endif
