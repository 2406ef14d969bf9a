// Fixture of the device-operation tests: devices of real types built from
// the type table, either on the recording fake transport or simulated.
#ifndef TESTS_HAPTIC_CORE_OPS_SUPPORT_H
#define TESTS_HAPTIC_CORE_OPS_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>

#include "haptic/core/tklDeviceType.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklOps.h"
#include "haptic/transports/tklComSimul.h"
#include "support/FakeCom.h"
#include "tkl.h"

inline int OpsBuildFromTable(TKL::ITKL &d, int type) {
  return tklBuildDevice(d.Owner, type, &d.Base, &d.Wrist, &d.Gripper, &d.EncVelEstimator,
                        &d.BaseVelEstimator, &d.WristVelEstimator, &d.GripVelEstimator);
}

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = TKL::ITKL::DeviceBuilder;
    TKL::ITKL::DeviceBuilder = OpsBuildFromTable;
  }
  void TearDown() override { TKL::ITKL::DeviceBuilder = saved_; }

  static TKL::ITKL &Impl(TKL &t) { return *tklAccess::Impl(&t); }

  // A device of `type` configured with its defaults on the recording fake
  // transport, as an open would leave it. The guard is off unless given:
  // every read then reaches the fake.
  FakeCom *OnFake(TKL &t, int type, double guard = 0.0) {
    TKL::ITKL &d = Impl(t);
    EXPECT_TRUE(d.NewMemory(3));
    EXPECT_EQ(d.SetDefaultConfig(type), 0);
    auto *com = new FakeCom(&t);
    com->SysType = type;
    com->Open(0);
    com->EnableTimeGuard(guard);
    d.Com = com;
    d.Index = 0;
    d.UsableMotLimited = false;
    for (int i = 0; i < 8; ++i) d.MaxMot[i] = d.MaxUsableMot[i] = d.MotHalfRange;
    return com;
  }

  // A simulated device of `type`, initialised (a preset of its present
  // counts) so that it publishes the counts it is given; `guard` is the
  // time-guard period (0: every read reaches the controller).
  static void Simulated(TKL &t, int type, double guard = 0.0) {
    ASSERT_EQ(t.Simulate(type, 0.0), 0);
    ASSERT_EQ(t.SetTimeGuard(guard), 0);
    int32_t enc[8];
    ASSERT_GE(t.GetRawEnc(enc), 0);
    ASSERT_EQ(t.Preset(enc, 0xFF), 0);
  }

  static tklComSimul *Sim(TKL &t) { return static_cast<tklComSimul *>(t.GetHandle(4)); }

  // Counts in the middle of every channel's range (channels the device
  // encodes), moved by `fraction` of the range from the lower bound.
  static void CountsAt(TKL &t, double fraction, int32_t enc[8]) {
    int32_t lo[8], hi[8];
    t.GetEncRange(lo, hi);
    for (int i = 0; i < 8; ++i) enc[i] = static_cast<int32_t>(lo[i] + fraction * (hi[i] - lo[i]));
  }

  // Exchanges that reached the controller (reads not served from the
  // cache, and every command).
  static int Exchanges(const FakeCom &com) {
    int n = 0;
    for (const auto &e : com.Log) {
      switch (e.op) {
        case FakeCom::Op::GetEnc:
        case FakeCom::Op::GetStatus:
        case FakeCom::Op::GetButtons:
          if (!e.cached) ++n;
          break;
        case FakeCom::Op::SetMot:
        case FakeCom::Op::WriteMot:
        case FakeCom::Op::WriteRequest:
        case FakeCom::Op::ReadEnc:
        case FakeCom::Op::Preset:
          ++n;
          break;
        default:
          break;
      }
    }
    return n;
  }

 private:
  TKL::ITKL::Builder saved_ = nullptr;
};

#endif
