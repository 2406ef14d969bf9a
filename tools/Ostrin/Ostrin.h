// The initialisation tool's window: one row per device with a button that
// initialises it (or checks its initialisation) on a worker, and a status
// refreshed every 250 ms from the rows' state (OstrinDevices).
#ifndef OSTRIN_H
#define OSTRIN_H

#include <QMainWindow>
#include <QTimer>

#include <memory>
#include <mutex>
#include <vector>

#include "OstrinCore.h"

class QGridLayout;
class QLabel;
class QPushButton;
namespace Ui {
class OstrinClass;
}

class Ostrin : public QMainWindow {
  Q_OBJECT

 public:
  explicit Ostrin(QWidget *parent = nullptr);
  ~Ostrin() override;

  // Scans the devices and builds their rows (once, at start).
  void updateDevices();
  // Adds rows for devices opened by the caller (tests: simulated devices).
  void addDevice(std::unique_ptr<TKL> device);
  OstrinDevices &rows() { return devices; }

 public slots:
  void buttonPushed();
  void updateDeviceStatus();

 private slots:
  void on_actionAbout_triggered();

 private:
  void buildRows(int from);

  QTimer timer;
  QGridLayout *grid = nullptr;
  OstrinDevices devices;
  std::vector<QLabel *> names;
  std::vector<QLabel *> statuses;
  std::vector<QPushButton *> buttons;
  std::unique_ptr<Ui::OstrinClass> ui;
};

#endif
