// Fixture of the C interface tests: simulated devices opened into the
// device table, and one whose transport is swapped for the recording fake.
#ifndef TESTS_HAPTIC_CORE_CAPI_SUPPORT_H
#define TESTS_HAPTIC_CORE_CAPI_SUPPORT_H

#include <gtest/gtest.h>

#include <vector>

#include "haptic/core/tklITKL.h"
#include "haptic/core/tklTable.h"
#include "support/FakeCom.h"
#include "tkl.h"
#include "tklc.h"

// A simulated device of `type` in the device table, closed at the end of the
// scope; id -1 when it could not be opened.
struct ScopedDevice {
  signed char id = -1;
  TKL *t = nullptr;
  explicit ScopedDevice(int type) {
    void *h = nullptr;
    int r = tklTestOpen(type, &h);
    if (r >= 0) {
      id = static_cast<signed char>(r);
      t = static_cast<TKL *>(h);
    }
  }
  ~ScopedDevice() {
    if (id >= 0) tklClose(id);
  }
  ScopedDevice(const ScopedDevice &) = delete;
  ScopedDevice &operator=(const ScopedDevice &) = delete;
};

class CapiTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int id : opened_) tklClose(static_cast<signed char>(id));
    tklDisableExpertMode();
  }
  // A simulated device of `type` in the table; its ID.
  int Open(int type, TKL **device = nullptr) {
    void *handle = nullptr;
    int id = tklTestOpen(type, &handle);
    EXPECT_GE(id, 0) << "type " << type << " error " << tklErrorGetLast();
    if (id >= 0) opened_.push_back(id);
    if (device) *device = static_cast<TKL *>(handle);
    return id;
  }
  // A simulated device of `type` whose transport is then replaced by an
  // open FakeCom reporting that type (no time guard: every read is fresh).
  int OpenFake(int type, FakeCom **fake, TKL **device = nullptr) {
    TKL *t = nullptr;
    int id = Open(type, &t);
    if (id < 0) return id;
    TKL::ITKL &d = *tklAccess::Impl(t);
    delete d.Com;
    auto *com = new FakeCom(t);
    com->SysType = type;
    com->IsOpen = true;
    d.Com = com;
    *fake = com;
    if (device) *device = t;
    return id;
  }

 private:
  std::vector<int> opened_;
};

#endif
