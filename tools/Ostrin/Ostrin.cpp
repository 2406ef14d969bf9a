// The initialisation tool's window.
#include "Ostrin.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "qxosa.h"
#include "tkl.h"
#include "ui_About.h"
#include "ui_Ostrin.h"

// Builds one grid row per device and keeps it in step with a device list that does the slow work
// on its own threads. Index k of the list matches index k of the button, name and status vectors,
// so rows are only appended. A click hands a request to the list and returns at once. Results come
// back by polling: the timer asks for each row's view and copies it into the widgets, so the
// workers touch no widget.
static void InitOstrinResources() { Q_INIT_RESOURCE(ostrin); }

namespace {
std::mutex gScanLock;  // serialises scans
}

Ostrin::Ostrin(QWidget *parent) : QMainWindow(parent), ui(new Ui::OstrinClass) {
  InitOstrinResources();
  ui->setupUi(this);
  char os[255] = {0};
  qxoGetOSDesc(os, sizeof os);
  ui->labelDescOS->setText(QString::fromUtf8(os));
  ui->labelDescSDKVersion->setText(TKL::GetVersionStr(false));
  grid = new QGridLayout;
  grid->setHorizontalSpacing(40);
  ui->deviceBox->setLayout(grid);
  timer.setInterval(250);
  connect(&timer, &QTimer::timeout, this, &Ostrin::updateDeviceStatus);
  timer.start();
}

Ostrin::~Ostrin() {
  // No refresh may ask for a row's view once its device is being closed.
  timer.stop();
  // Every run is asked to stop and waited for before the devices close.
  devices.Shutdown();
}

void Ostrin::updateDevices() {
  std::lock_guard<std::mutex> hold(gScanLock);
  // Rows built so far end at this count, so buildRows adds widgets only for what the scan appends.
  const int before = devices.Count();
  devices.Scan();
  buildRows(before);
}

void Ostrin::addDevice(std::unique_ptr<TKL> device) {
  std::lock_guard<std::mutex> hold(gScanLock);
  const int before = devices.Count();
  devices.Add(std::move(device));
  buildRows(before);
}

void Ostrin::buildRows(int from) {
  for (int k = from; k < devices.Count(); ++k) {
    auto *name = new QLabel(QString::fromStdString(devices.At(k).name));
    auto *button = new QPushButton(tr("Initialize"));
    button->setFixedWidth(120);
    auto *status = new QLabel(kEmptyStatus);
    QFont bold = status->font();
    bold.setWeight(75);
    status->setFont(bold);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->setFixedWidth(120);
    connect(button, &QPushButton::clicked, this, &Ostrin::buttonPushed);
    // An empty QGridLayout already reports one row, so the first device gets 1 - 1 = row 0. With
    // that row filled the count is still 1, and the second device gets row 1.
    const int row = grid->rowCount() - (grid->count() == 0 ? 1 : 0);
    grid->addWidget(button, row, 0);
    grid->addWidget(name, row, 1);
    grid->addWidget(status, row, 2);
    names.push_back(name);
    buttons.push_back(button);
    statuses.push_back(status);
  }
  grid->setColumnStretch(2, 1);

  const int n = devices.Count();
  if (n == 0) {
    ui->deviceBox->hide();
    statusBar()->showMessage(tr("no device detected"));
  } else {
    ui->deviceBox->show();
    statusBar()->showMessage(n == 1 ? tr("1 haptic device detected")
                                    : tr("%1 haptic devices detected").arg(n));
  }
  // The height pinned by an earlier call is released first (16777215 is Qt's largest widget size),
  // or adjustSize could not fit the window to added rows.
  setMaximumHeight(16777215);
  setMinimumHeight(0);
  adjustSize();
  setMinimumHeight(height());
  setMaximumHeight(height());
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void Ostrin::buttonPushed() {
  for (size_t k = 0; k < buttons.size(); ++k) {
    if (sender() != buttons[k]) continue;
    // The row turns busy before the worker starts, so a second click on it
    // is refused until the run ends.
    if (devices.Request(static_cast<int>(k))) {
      buttons[k]->setEnabled(false);
      buttons[k]->setText(devices.At(static_cast<int>(k)).initialised ? tr("Checking...")
                                                                      : tr("Initializing..."));
    }
    return;
  }
}

void Ostrin::updateDeviceStatus() {
  for (int k = 0; k < devices.Count(); ++k) {
    const RowView v = devices.View(k);
    buttons[k]->setText(tr(v.button.c_str()));
    buttons[k]->setEnabled(v.buttonEnabled);
    names[k]->setEnabled(v.nameEnabled);
    // A disconnected row leaves statusChanged false, so its last status text stays beside the
    // Disconnected button.
    if (v.statusChanged) {
      statuses[k]->setText(QString::fromStdString(v.status));
      statuses[k]->setStyleSheet(QString::fromStdString(v.style));
    }
  }
}

void Ostrin::on_actionAbout_triggered() {
  QDialog dialog(this);
  Ui::About about;
  about.setupUi(&dialog);
  dialog.adjustSize();
  dialog.setFixedSize(dialog.size());
  dialog.exec();
}
