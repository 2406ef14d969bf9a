#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <typeinfo>
#include <vector>

#include "haptic/core/tklDeviceType.h"
#include "haptic/core/tklError.h"
#include "tkl.h"
#include "haptic/core/tklEstimatorWindow.h"
#include "haptic/mechanisms/tklGyrato.h"
#include "haptic/mechanisms/tklGyratoZRV.h"
#include "haptic/mechanisms/tklPincher.h"
#include "haptic/mechanisms/tklPincherPLN.h"
#include "haptic/mechanisms/tklPincherRWT.h"
#include "haptic/mechanisms/tklPincherSKV.h"
#include "haptic/mechanisms/tklPyrix.h"
#include "haptic/mechanisms/tklWristSKV.h"

namespace {

const double kPi = 3.14159265358979323846;

enum W { NoW, Gy, Zrv, Skv };                   // wrist class
enum G { NoG, Pin, Rwt, SkvG, Pln };            // gripper class
enum M { Id, M1, M2 };                          // wrist mounting matrix
enum Hand { R, LW, LWG };                       // left-hand variants

// The device-type table, written out row by row.
struct Row {
  int type;
  const char *name;
  bool known;
  Hand hand;
  bool base;
  W wrist;
  double angle;
  M mount;
  bool wristActive;
  G gripper;
  int buttons;
  bool emulation, locks;
  int lockChannel;
  bool motorisedLocks, vibration, gripperSwitch;
  int velThresh;
  bool resetWrist, lockMask;
  double wristWindow;  // -1: no wrist
};

const Row kTable[] = {
    // type name                         known hand base wrist angle mount act gripper btn emu  locks ch motL  vib   gsw  thr  rstW  mask  wristWin
    {0, "none", false, R, false, NoW, 0, Id, false, NoG, 1, false, false, -1, false, false, false, 0, false, false, -1},
    {1, "unconfigured device", false, R, false, NoW, 0, Id, false, NoG, 1, false, false, -1, false, false, false, 0, false, false, -1},
    {11, "simulator", false, R, false, NoW, 0, Id, false, NoG, 1, false, false, -1, false, false, false, 0, false, false, -1},
    {33, "vanta.3", true, R, true, NoW, 0, Id, false, NoG, 1, false, false, -1, false, false, false, 75, false, false, -1},
    {34, "vanta.6", true, R, true, Gy, kPi / 4, M1, false, NoG, 1, false, false, -1, false, false, false, 150, false, false, 0.1},
    {35, "vanta.7", true, R, true, Gy, 0, Id, false, Pin, 1, true, false, -1, false, false, false, 175, false, false, 0.1},
    {36, "vanta.6 (left-hand)", true, LW, true, Gy, kPi / 4, M1, false, NoG, 1, false, false, -1, false, false, false, 150, false, false, 0.1},
    {37, "vanta.7 (left-hand)", true, LWG, true, Gy, 0, Id, false, Pin, 1, true, false, -1, false, false, false, 175, false, false, 0.1},
    {60, "Torvik", true, R, true, NoW, 0, Id, false, NoG, 4, false, false, -1, false, false, false, 0, false, false, -1},
    {61, "unknown device", false, R, false, NoW, 0, Id, false, NoG, 1, false, false, -1, false, false, false, 0, false, false, -1},
    {63, "pyrix.3", true, R, true, NoW, 0, Id, false, NoG, 1, false, false, -1, false, false, false, 50, false, false, -1},
    {81, "controller", true, R, false, NoW, 0, Id, false, NoG, 1, false, false, -1, false, false, false, 0, false, false, -1},
    {82, "controller (high-resolution)", true, R, false, NoW, 0, Id, false, NoG, 1, false, false, -1, false, false, false, 0, false, false, -1},
    {91, "custom", false, R, false, NoW, 0, Id, false, NoG, 1, false, false, -1, false, false, false, 0, false, false, -1},
    {101, "KR-5500", true, R, true, NoW, 0, Id, false, NoG, 1, false, false, -1, false, false, false, 0, false, false, -1},
    {102, "ZRV.7", true, R, true, Zrv, 0, Id, true, Pin, 1, true, false, -1, false, false, false, 100, true, false, 0.02},
    {103, "ZRV.7 (left-hand)", true, LWG, true, Zrv, 0, Id, true, Pin, 1, true, false, -1, false, false, false, 100, true, false, 0.02},
    {104, "kresta.7", true, R, true, Gy, 0, Id, true, Pin, 1, true, false, -1, false, false, false, 100, false, false, 0.02},
    {105, "kresta.7 (left-hand)", true, LWG, true, Gy, 0, Id, true, Pin, 1, true, false, -1, false, false, false, 100, false, false, 0.02},
    {108, "nuvo.7", true, R, true, Gy, kPi / 2, M1, true, Pin, 14, true, true, 7, false, false, false, 100, false, false, 0.005},
    {109, "nuvo.7 (left-hand)", true, LWG, true, Gy, kPi / 2, M1, true, Pin, 14, true, true, 7, false, false, false, 100, false, false, 0.005},
    {110, "TRB 1.0", true, R, true, NoW, 0, Id, false, NoG, 3, false, false, -1, false, false, false, 0, false, false, -1},
    {111, "ZPL 1.0", true, R, true, Gy, kPi / 2, M1, false, NoG, 1, false, false, -1, false, false, false, 0, false, false, 0.1},
    {112, "QMS2R", true, R, true, Gy, kPi / 2, M1, true, NoG, 14, false, true, 6, false, false, false, 100, false, true, 0.005},
    {113, "QMS2L", true, LW, true, Gy, kPi / 2, M1, true, NoG, 14, false, true, 6, false, false, false, 100, false, true, 0.005},
    {114, "RWT1-5000", true, R, true, Gy, 0, M2, true, Rwt, 14, false, true, 6, false, true, false, 100, false, false, 0.005},
    {115, "SKV1-5100", true, R, true, Skv, 0, Id, true, SkvG, 5, true, true, -1, true, false, true, 100, false, false, 0.005},
    {116, "SKV1-5200", true, LWG, true, Skv, 0, Id, true, SkvG, 5, true, true, -1, true, false, true, 100, false, false, 0.005},
    {117, "PLN1-5000", true, R, true, Gy, kPi / 2, M1, true, Pln, 14, true, true, 7, false, false, false, 100, false, false, 0.005},
    {118, "PLN1-5100", true, LWG, true, Gy, kPi / 2, M1, true, Pln, 14, true, true, 7, false, false, false, 100, false, false, 0.005},
    {121, "WKD1-5001", true, R, true, Gy, 1.3089969389957472, M1, true, Pin, 14, true, true, 7, false, false, false, 100, false, false, 0.005},
    {122, "WKD1-5101", true, LWG, true, Gy, 1.3089969389957472, M1, true, Pin, 14, true, true, 7, false, false, false, 100, false, false, 0.005},
    {207, "PLN proto 2.0", true, R, true, Gy, 0, Id, true, Pin, 1, true, false, -1, false, false, false, 100, false, false, 0.02},
    {208, "PLN proto 2.0 (left-hand)", true, LWG, true, Gy, 0, Id, true, Pin, 1, true, false, -1, false, false, false, 100, false, false, 0.02},
    {1000, "unknown device", false, R, false, NoW, 0, Id, false, NoG, 1, false, false, -1, false, false, false, 0, false, false, -1},
};

const std::type_info &WristClass(W w) {
  switch (w) {
    case Gy: return typeid(tklGyrato);
    case Zrv: return typeid(tklGyratoZRV);
    case Skv: return typeid(tklWristSKV);
    default: return typeid(void);
  }
}

const std::type_info &GripperClass(G g) {
  switch (g) {
    case Pin: return typeid(tklPincher);
    case Rwt: return typeid(tklPincherRWT);
    case SkvG: return typeid(tklPincherSKV);
    case Pln: return typeid(tklPincherPLN);
    default: return typeid(void);
  }
}

void Matrix(M m, double out[3][3]) {
  if (m == M1) return tklDeviceType::GetMountM1(out);
  if (m == M2) return tklDeviceType::GetMountM2(out);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = r == c;
}

// Every column of every row: the answers of the table, and what BuildDevice
// builds and configures.
TEST(DeviceType, EveryColumnOfEveryType) {
  for (const Row &row : kTable) {
    SCOPED_TRACE("type " + std::to_string(row.type));
    EXPECT_EQ(row.name, tklDeviceType::GetSystemName(row.type));
    tklSetError(0);
    EXPECT_EQ(row.known, tklDeviceType::IsKnownType(row.type));
    EXPECT_EQ(row.known ? 0 : TKL_CONFIGURATION, tklErrorGetLast());
    EXPECT_EQ(row.buttons, tklDeviceType::GetButtonCount(row.type));
    EXPECT_EQ(row.emulation, tklDeviceType::HasButtonEmulation(row.type));
    EXPECT_EQ(row.locks, tklDeviceType::HasLocks(row.type));
    EXPECT_EQ(row.lockChannel, tklDeviceType::GetLockChannel(row.type));
    EXPECT_EQ(row.motorisedLocks, tklDeviceType::HasMotorisedLocks(row.type));
    EXPECT_EQ(row.vibration, tklDeviceType::HasVibration(row.type));
    EXPECT_EQ(row.gripperSwitch, tklDeviceType::HasGripperFrcSwitch(row.type));
    EXPECT_EQ(row.velThresh, tklDeviceType::GetVelThresh(row.type));
    EXPECT_EQ(row.resetWrist, tklDeviceType::ResetsWristParams(row.type));
    EXPECT_EQ(row.lockMask, tklDeviceType::SetsDefaultLockMask(row.type));

    tklTranslator *base = nullptr;
    tklRotator *wrist = nullptr;
    tklGripper *gripper = nullptr;
    EstimatorWindow enc, baseEst, wristEst, gripEst;
    // Estimators of absent mechanisms keep what they had.
    for (EstimatorWindow *e : {&enc, &baseEst, &wristEst, &gripEst}) e->Init(2, 0.7, 0.0);
    ASSERT_EQ(0, tklBuildDevice(nullptr, row.type, &base, &wrist, &gripper, &enc, &baseEst,
                                &wristEst, &gripEst));

    EXPECT_EQ(row.base, base != nullptr);
    if (base) {
      EXPECT_EQ(typeid(tklPyrix), typeid(*base));
    }
    ASSERT_EQ(row.wrist != NoW, wrist != nullptr);
    if (wrist) {
      EXPECT_EQ(WristClass(row.wrist), typeid(*wrist));
      EXPECT_EQ(row.wristActive, wrist->Active);
      EXPECT_EQ(row.hand != R, wrist->LeftHanded);
      if (auto *gy = dynamic_cast<tklGyrato *>(wrist)) {
        EXPECT_EQ(row.angle, gy->GetParam(302));
        double m[3][3];
        Matrix(row.mount, m);
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) EXPECT_EQ(m[r][c], gy->OutputFrame[r][c]) << r << c;
      }
    }
    ASSERT_EQ(row.gripper != NoG, gripper != nullptr);
    if (gripper) {
      EXPECT_EQ(GripperClass(row.gripper), typeid(*gripper));
      EXPECT_EQ(row.hand == LWG, gripper->LeftHanded);
      if (row.gripper == Pin) {
        EXPECT_TRUE(gripper->Active);
      }
    }

    auto window = [](EstimatorWindow &e, int n, double w) {
      EXPECT_EQ(n, e.GetChannelCount());
      EXPECT_EQ(w, e.GetVelWindow());
      EXPECT_EQ(0.0, e.GetAccWindow());
    };
    window(enc, 8, 0.02);
    if (row.base) window(baseEst, 3, 0.02); else window(baseEst, 2, 0.7);
    if (row.wrist != NoW) window(wristEst, 3, row.wristWindow); else window(wristEst, 2, 0.7);
    if (row.gripper != NoG) window(gripEst, 1, 0.02); else window(gripEst, 2, 0.7);

    delete base;
    delete wrist;
    delete gripper;
  }
}

// The device object answers from the same table: the static forms for any
// type, the others for the type a simulated device was opened with.
TEST(DeviceType, DeviceObjectAnswersFromTheTable) {
  for (const Row &row : kTable) {
    SCOPED_TRACE("type " + std::to_string(row.type));
    EXPECT_EQ(&tklDeviceType::GetSystemName(row.type), &TKL::GetSystemName(row.type));
    tklSetError(0);
    EXPECT_EQ(row.known, TKL::IsKnownType(row.type));
    EXPECT_EQ(row.known ? 0 : TKL_CONFIGURATION, tklErrorGetLast());

    TKL d;
    ASSERT_EQ(0, d.Simulate(row.type));
    EXPECT_EQ(row.name, d.GetSystemName());
    EXPECT_EQ(row.buttons, d.GetButtonCount());
    EXPECT_EQ(row.emulation, d.HasButtonEmulation());
    tklSetError(0);
    EXPECT_EQ(row.known, d.IsKnownType());
    EXPECT_EQ(row.known ? 0 : TKL_CONFIGURATION, tklErrorGetLast());
  }
}

TEST(DeviceType, NamesStayValidAndEqualForUnknownTypes) {
  const std::string &a = tklDeviceType::GetSystemName(5000);
  const std::string &b = tklDeviceType::GetSystemName(-3);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(&tklDeviceType::GetSystemName(33), &tklDeviceType::GetSystemName(33));
}

TEST(DeviceType, MountingMatrices) {
  double m1[3][3], m2[3][3];
  tklDeviceType::GetMountM1(m1);
  tklDeviceType::GetMountM2(m2);
  EXPECT_EQ(6.123233995736766e-17, m1[0][0]);
  EXPECT_EQ(-1.0, m1[0][2]);
  EXPECT_EQ(1.0, m1[2][0]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m1[r][c], m2[r][c], 1e-15) << r << c;
}

// Old mechanisms go before new ones are made, base first.
std::vector<const char *> deleted;
struct OldBase : tklPyrix {
  OldBase() : tklPyrix(nullptr) {}
  ~OldBase() override { deleted.push_back("base"); }
};
struct OldWrist : tklGyrato {
  OldWrist() : tklGyrato(0, nullptr, true) {}
  ~OldWrist() override { deleted.push_back("wrist"); }
};
struct OldGripper : tklPincher {
  OldGripper() : tklPincher(true) {}
  ~OldGripper() override { deleted.push_back("gripper"); }
};

TEST(DeviceType, RebuildDeletesTheOldMechanisms) {
  for (int type : {104, 33, 1000}) {
    deleted.clear();
    tklTranslator *base = new OldBase;
    tklRotator *wrist = new OldWrist;
    tklGripper *gripper = new OldGripper;
    ASSERT_EQ(0, tklBuildDevice(nullptr, type, &base, &wrist, &gripper, nullptr, nullptr,
                                nullptr, nullptr));
    EXPECT_EQ((std::vector<const char *>{"base", "wrist", "gripper"}), deleted) << type;
    EXPECT_EQ(nullptr, dynamic_cast<OldBase *>(base));
    delete base;
    delete wrist;
    delete gripper;
  }
  tklSetError(0);
  EXPECT_EQ(-1, tklBuildDevice(nullptr, 33, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr));
  EXPECT_EQ(TKL_NULL_ARGUMENT, tklErrorGetLast());
}

}  // namespace
