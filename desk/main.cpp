// Veldra: the device test desk.
#include <QApplication>

#include "Veldra.h"
#include "tkl.h"

int main(int argc, char **argv) {
  TKL::EnableSimulator(true);
  QApplication app(argc, argv);
  Veldra window;
  window.show();
  return app.exec();
}
