// The device handler: this system's devices by index, then any devices a
// test or simulation added. Other vendors' device libraries are never
// loaded.
#include <mutex>

#include "haptics/Device.h"

namespace {
std::mutex g_extraLock;
std::vector<cDevicePtr> &extras() {
  static auto *list = new std::vector<cDevicePtr>();
  return *list;
}
}  // namespace

cDeviceHandler::cDeviceHandler() {
  int n = cPyrixDevice::getNumDevices();
  for (int i = 0; i < n && i < 128; ++i) m_devices.push_back(std::make_shared<cPyrixDevice>(static_cast<unsigned>(i)));
  std::lock_guard<std::mutex> hold(g_extraLock);
  for (const auto &d : extras())
    if (d) m_devices.push_back(d);
}

bool cDeviceHandler::getDevice(cDevicePtr &device, unsigned index) const {
  if (index >= m_devices.size()) {
    device.reset();
    return false;
  }
  device = m_devices[index];
  return true;
}

void cDeviceHandler::setExtraDevices(const std::vector<cDevicePtr> &devices) {
  std::lock_guard<std::mutex> hold(g_extraLock);
  extras() = devices;
}
