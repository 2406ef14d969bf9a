// C functions around the controller itself: the memory integrity check,
// forcing a device type onto a bare controller, the motor limits (C++
// linkage), the mounting angles of a device without a base and the
// component version text.
#include <cstring>

#include "haptic/core/tklError.h"
#include "tests/haptic/core/capi_support.h"

namespace {

class ControllerTest : public CapiTest {};

constexpr uint32_t kStatusKnown = 0x40000000u;  // the status alone tells the memories' state
constexpr uint32_t kStatusCorrupt = 0x1000000u;

// tklCheckControllerMemory: the status decides when it can; otherwise the
// device is stopped and both checksums are verified.
TEST_F(ControllerTest, CheckControllerMemory) {
  struct Case {
    const char *name;
    uint32_t status;
    bool failStatus, badFirmware, badMemory;
    int result, error;
    bool stops;
  };
  const Case cases[] = {
      {"status: memories sound", kStatusKnown, false, false, false, 0, 0, false},
      {"status: memory corrupt", kStatusKnown | kStatusCorrupt, false, false, false, -1, TKL_CONFIGURATION, false},
      {"checksums sound", 0, false, false, false, 0, 0, true},
      {"firmware checksum wrong", 0, false, true, false, -1, TKL_ERROR, true},
      {"memory checksum wrong", 0, false, false, true, -1, TKL_CONFIGURATION, true},
      {"both wrong: firmware first", 0, false, true, true, -1, TKL_ERROR, true},
      {"status read fails", 0, true, false, false, -1, TKL_COM_ERROR, false},
  };
  for (const Case &c : cases) {
    FakeCom *fake = nullptr;
    int id = OpenFake(104, &fake);
    ASSERT_GE(id, 0);
    const signed char d = static_cast<signed char>(id);
    fake->Status = fake->Status | c.status;
    if (c.badFirmware) fake->Firmware[100] = 1;
    if (c.badMemory) fake->Memory[200] = 1;
    if (c.failStatus) fake->FailOn(FakeCom::Op::GetStatus, TKL_COM_ERROR);
    fake->ClearLog();
    tklSetError(0);
    EXPECT_EQ(tklCheckControllerMemory(d), c.result) << c.name;
    EXPECT_EQ(tklErrorGetLast(), c.error) << c.name;
    EXPECT_EQ(fake->Count(FakeCom::Op::Stop) > 0, c.stops) << c.name;
    EXPECT_EQ(fake->Count(FakeCom::Op::SetMemAddr), 0) << c.name << ": a check writes nothing";
    EXPECT_EQ(fake->Count(FakeCom::Op::SetFwAddr), 0) << c.name << ": a check writes nothing";
    tklClose(d);
  }
}

// A device type is forced only onto a bare controller (81, 82), and only a
// type with a mechanism.
TEST_F(ControllerTest, ControllerSetDeviceOnlyOnABareController) {
  const int bare = Open(81);
  const int arm = Open(104);
  ASSERT_GE(bare, 0);
  ASSERT_GE(arm, 0);
  const signed char b = static_cast<signed char>(bare), a = static_cast<signed char>(arm);
  struct Case {
    const char *name;
    signed char id;
    int type;
  };
  const Case refused[] = {{"not a bare controller", a, 33}, {"to 81", b, 81}, {"to 82", b, 82}};
  for (const Case &c : refused) {
    tklSetError(0);
    EXPECT_EQ(tklControllerSetDevice(c.type, c.id), -1) << c.name;
    EXPECT_EQ(tklErrorGetLast(), TKL_INVALID) << c.name;
  }
  EXPECT_EQ(tklGetSystemType(a), 104);
  EXPECT_EQ(tklGetSystemType(b), 81);
  EXPECT_FALSE(tklHasBase(b));
  EXPECT_EQ(tklControllerSetDevice(33, b), 0) << tklErrorGetLast();
  EXPECT_EQ(tklGetSystemType(b), 33);
  EXPECT_TRUE(tklHasBase(b));
  tklSetError(0);
  EXPECT_EQ(tklControllerSetDevice(33, 100), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
}

// The motor limits through the C++-linkage functions: expert mode, bad ID,
// round trips of the limits and ratios.
TEST_F(ControllerTest, MotorLimits) {
  const int id = Open(104);
  ASSERT_GE(id, 0);
  const signed char d = static_cast<signed char>(id);
  uint16_t lim[8];
  for (uint16_t &l : lim) l = 777;

  struct Gate {
    signed char id;
    bool expert;
    int error;
  };
  for (const Gate &g : {Gate{d, false, TKL_EXPERT_MODE_DISABLED}, Gate{100, true, TKL_NO_DEVICE_FOUND}}) {
    if (g.expert) tklEnableExpertMode();
    else tklDisableExpertMode();
    tklSetError(0);
    EXPECT_EQ(tklGetMaxMot(lim, g.id), -1);
    EXPECT_EQ(tklErrorGetLast(), g.error);
    EXPECT_EQ(tklGetMaxUsableMot(lim, g.id), -1);
    EXPECT_EQ(tklSetMaxMot(lim, g.id), -1);
    EXPECT_EQ(tklSetMaxUsableMot(lim, g.id), -1);
    EXPECT_EQ(tklSetMaxMotRatio(0.5, g.id), -1);
    EXPECT_EQ(tklSetMaxUsableMotRatio(0.5, g.id), -1);
    EXPECT_EQ(tklGetMaxMotRatio(g.id), -1.0);
    EXPECT_EQ(tklGetMaxUsableMotRatio(g.id), -1.0);
    EXPECT_EQ(tklErrorGetLast(), g.error);
    for (uint16_t l : lim) EXPECT_EQ(l, 777);
  }

  // Channels 0-6 carry the motors of this type.
  tklEnableExpertMode();
  uint16_t full[8];
  ASSERT_EQ(tklGetMaxMot(full, d), 0);
  uint16_t want[8];
  for (int i = 0; i < 8; ++i) want[i] = static_cast<uint16_t>(full[i] / 2 + i);
  ASSERT_EQ(tklSetMaxMot(want, d), 0);
  ASSERT_EQ(tklGetMaxMot(lim, d), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(lim[i], want[i]) << i;
  ASSERT_EQ(tklSetMaxMot(full, d), 0);

  ASSERT_EQ(tklSetMaxUsableMot(want, d), 0);
  ASSERT_EQ(tklGetMaxUsableMot(lim, d), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(lim[i], want[i]) << i;
  ASSERT_EQ(tklSetMaxUsableMot(full, d), 0);

  ASSERT_EQ(tklSetMaxMotRatio(0.5, d), 0);
  EXPECT_DOUBLE_EQ(tklGetMaxMotRatio(d), 0.5);
  ASSERT_EQ(tklGetMaxMot(lim, d), 0);
  for (int i = 0; i < 7; ++i) EXPECT_LT(lim[i], full[i]) << i;
  ASSERT_EQ(tklSetMaxUsableMotRatio(0.25, d), 0);
  EXPECT_DOUBLE_EQ(tklGetMaxUsableMotRatio(d), 0.25);

  tklSetError(0);
  EXPECT_EQ(tklSetMaxMot(nullptr, d), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT);
}

// Without a base: the base angles write -1e10 and fail with error 6, the
// device angle and the effector mass write nothing.
TEST_F(ControllerTest, MountingAnglesAndMassWithoutABase) {
  const int id = Open(81);
  ASSERT_GE(id, 0);
  const signed char d = static_cast<signed char>(id);
  using Get = int (*)(double *, signed char);
  struct Case {
    const char *name;
    Get get;
    bool writes;
  };
  const Case cases[] = {
      {"tklGetBaseAngleXRad", tklGetBaseAngleXRad, true},   {"tklGetBaseAngleZRad", tklGetBaseAngleZRad, true},
      {"tklGetBaseAngleXDeg", tklGetBaseAngleXDeg, true},   {"tklGetBaseAngleZDeg", tklGetBaseAngleZDeg, true},
      {"tklGetDeviceAngleRad", tklGetDeviceAngleRad, false}, {"tklGetDeviceAngleDeg", tklGetDeviceAngleDeg, false},
      {"tklGetEffectorMass", tklGetEffectorMass, false},
  };
  for (const Case &c : cases) {
    double out = 12345.0;
    tklSetError(0);
    EXPECT_EQ(c.get(&out, d), -1) << c.name;
    EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE) << c.name;
    EXPECT_EQ(out, c.writes ? -1e10 : 12345.0) << c.name;
  }
}

TEST_F(ControllerTest, ComponentVersionText) {
  TKL *t = nullptr;
  const int id = Open(104, &t);
  ASSERT_GE(id, 0);
  const signed char d = static_cast<signed char>(id);
  char text[32];
  std::memset(text, 'x', sizeof text);
  tklSetError(0);
  EXPECT_EQ(tklGetComponentVersionStr(1000, text, sizeof text, d), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID_INDEX);
  for (char c : text) EXPECT_EQ(c, 'x');
  // A code that no version names reads "N/A": four bytes with the zero.
  ASSERT_EQ(t->SetParam(108, 250), 0);
  EXPECT_EQ(tklGetComponentVersionStr(1001, text, 3, d), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID);
  for (char c : text) EXPECT_EQ(c, 'x');
  ASSERT_EQ(tklGetComponentVersionStr(1001, text, 4, d), 0);
  EXPECT_STREQ(text, "N/A");
}

}  // namespace
