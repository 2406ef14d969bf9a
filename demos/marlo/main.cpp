// Marlo: four grasping tasks with rigid-body dynamics in a Qt window.
#include <QApplication>

#include "Marlo.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  Marlo window;
  window.InitScene();
  window.show();
  return app.exec();
}
