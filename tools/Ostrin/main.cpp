// Ostrin: initialises or checks every connected device with one click.
#include <QApplication>

#include "Ostrin.h"
#include "tkl.h"

int main(int argc, char **argv) {
  TKL::EnableSimulator(true);
  QApplication app(argc, argv);
  Ostrin window;
  window.updateDevices();
  window.show();
  return app.exec();
}
