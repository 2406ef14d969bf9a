// Fixture pieces shared by the device tests: a device object whose
// mechanisms are stand-ins and whose transport is a MemoryCom.
#ifndef TESTS_HAPTIC_CORE_DEVICE_SUPPORT_H
#define TESTS_HAPTIC_CORE_DEVICE_SUPPORT_H

#include <gtest/gtest.h>

#include "haptic/core/tklITKL.h"
#include "haptic/memory/tklMemory.h"
#include "support/FakeMechanisms.h"
#include "support/MemoryCom.h"

// Every type gets a base, a wrist and a gripper stand-in, except type 0
// (nothing) and 33 (base only).
inline int BuildFakes(TKL::ITKL &d, int type) {
  if (type == 0) return 0;
  d.Base = new FakeBase(d.Owner);
  if (type == 33) return 0;
  d.Wrist = new FakeWrist();
  d.Gripper = new FakeGripper();
  return 0;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = TKL::ITKL::DeviceBuilder;
    TKL::ITKL::DeviceBuilder = BuildFakes;
    TKL::ITKL::ClearDefaultCache();
  }
  void TearDown() override {
    TKL::ITKL::DeviceBuilder = saved_;
    TKL::ITKL::ClearDefaultCache();
  }

  TKL::ITKL &Impl(TKL &t) { return *tklAccess::Impl(&t); }
  // Attaches a fresh MemoryCom as the device's transport.
  MemoryCom *Attach(TKL &t) {
    auto *com = new MemoryCom(&t);
    com->IsOpen = true;
    Impl(t).Com = com;
    return com;
  }
  // A configured device of a type on a memory model, without transport.
  void Configure(TKL &t, int type, int model = 3) {
    ASSERT_TRUE(Impl(t).NewMemory(model));
    ASSERT_EQ(Impl(t).SetDefaultConfig(type), 0);
  }
  FakeBase *Base(TKL &t) { return static_cast<FakeBase *>(Impl(t).Base); }
  FakeWrist *Wrist(TKL &t) { return static_cast<FakeWrist *>(Impl(t).Wrist); }
  FakeGripper *Gripper(TKL &t) { return static_cast<FakeGripper *>(Impl(t).Gripper); }

 private:
  TKL::ITKL::Builder saved_ = nullptr;
};

#endif
