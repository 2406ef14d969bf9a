#include <cmath>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/memory/tklMemoryDynMM.h"
#include "device_support.h"

using Params = DeviceTest;

TEST_F(Params, DeprecatedIdsReadTheirReplacement) {
  TKL t;
  Configure(t, 104);
  ASSERT_EQ(t.SetParam(46, 1234.0), 0);
  EXPECT_EQ(t.GetParam(305), 1234.0);
  EXPECT_TRUE(t.HasParam(305)) << "answers for 305 itself (the wrist's)";
  EXPECT_EQ(t.GetParamName(305), "FAKE") << "the wrist's own name, not id 46's";
  EXPECT_EQ(t.GetParamName(46), "TKL_EEPROM_ENCMIN4");
  EXPECT_EQ(t.GetParamName(999), "undefined");
  EXPECT_TRUE(TKL::IsParamDeprecated(419));
  EXPECT_FALSE(TKL::IsParamDeprecated(420));
}

TEST_F(Params, DeprecatedSetStoresBothAndRecomputesItsMechanism) {
  TKL t;
  Configure(t, 104);
  tklMemory *m = Impl(t).Memory;
  int wristUpdates = Wrist(t)->Updates;
  ASSERT_EQ(t.SetParam(303, 77.0), 0);
  EXPECT_EQ(m->GetParam(45), 77.0);
  EXPECT_EQ(m->GetParam(303), 77.0);
  EXPECT_EQ(Wrist(t)->GetParam(303), 77.0);
  EXPECT_EQ(Wrist(t)->Updates, wristUpdates + 1);

  int gripperUpdates = Gripper(t)->Updates;
  ASSERT_EQ(t.SetParam(419, 5.0), 0);
  EXPECT_EQ(m->GetParam(56), 5.0);
  EXPECT_EQ(Gripper(t)->Updates, gripperUpdates + 1);
}

TEST_F(Params, RoutingTable) {
  TKL t;
  Configure(t, 104);
  struct {
    int id;
    int result;
    int error;
    const char *owner;
  } cases[] = {
      {130, 0, 0, "base"},       {350, 0, 0, "wrist"},      {410, 0, 0, "gripper"},
      {110, 0, 0, "memory"},     {0, 0, 0, "memory"},       {510, 0, 0, "memory"},
      {119, 0, 0, "memory"},     {999, -1, 6, "nobody"},    {120 + 65536, -1, 6, "nobody"},
      {516, -1, 6, "nobody"},
  };
  for (auto &c : cases) {
    tklSetError(0);
    EXPECT_EQ(t.SetParam(c.id, 4.5), c.result) << c.id;
    EXPECT_EQ(tklErrorGetLast(), c.error) << c.id;
    EXPECT_EQ(Impl(t).Memory->GetParam(c.id), 4.5) << c.id << ": every id is recorded in the memory";
  }
  EXPECT_EQ(Base(t)->GetParam(130), 4.5);
  EXPECT_EQ(Wrist(t)->GetParam(350), 4.5);
  EXPECT_EQ(Gripper(t)->GetParam(410), 4.5);
  EXPECT_EQ(t.GetParam(510), 4.5);
  EXPECT_EQ(t.GetParam(999), 4.5) << "a dynamic-map id is still read back";
  EXPECT_FALSE(t.HasParam(999));
  EXPECT_EQ(t.GetParam(12345), 0.0);
}

TEST_F(Params, SideEffects) {
  TKL t;
  Configure(t, 104);
  int base = Base(t)->Updates;
  t.SetParam(44, 1.0);
  EXPECT_EQ(Base(t)->Updates, base + 1) << "encoder limits make the base recompute";
  base = Base(t)->Updates;
  t.SetParam(48, 1.0);
  EXPECT_EQ(Base(t)->Updates, base);
  int wrist = Wrist(t)->Updates;
  t.SetParam(142, 0.3);
  EXPECT_GT(Wrist(t)->Updates, wrist + 2) << "a mass id reconfigures the whole device";
}

TEST_F(Params, UpdateConfigPropagatesMassesAndAngles) {
  TKL t;
  Configure(t, 104);
  Base(t)->BaseMass = 0.2;
  Base(t)->BaseAngleX = 0.1;
  Base(t)->BaseAngleY = 0.2;
  Base(t)->BaseAngleZ = 0.3;
  Wrist(t)->Mass = 0.1;
  Gripper(t)->Mass = 0.05;
  ASSERT_EQ(Impl(t).UpdateConfig(), 0);
  EXPECT_DOUBLE_EQ(Base(t)->EffectorMass, 0.35);
  EXPECT_DOUBLE_EQ(Wrist(t)->GripperMass, 0.05);
  EXPECT_EQ(Wrist(t)->BaseAngleX, 0.1);
  EXPECT_EQ(Wrist(t)->BaseAngleZ, 0.3);
  for (uint16_t m : Impl(t).MotCmd) EXPECT_EQ(m, 0x8000);
}

TEST_F(Params, MotorHalfRangeStaysInside16Bits) {
  struct {
    double p75;
    int model;
    int half;
  } cases[] = {{32767, 3, 32767}, {40000, 3, 32767}, {1e12, 3, 32767}, {-5, 3, 0}, {NAN, 3, 0}, {2047, 0, 2047}};
  for (auto &c : cases) {
    TKL t;
    Configure(t, 104, c.model);
    t.SetParam(75, c.p75);
    Impl(t).UpdateConfig();
    EXPECT_EQ(Impl(t).MotHalfRange, c.half) << c.p75;
    EXPECT_LE(Impl(t).MotZero + Impl(t).MotHalfRange, 0xFFFF);
    EXPECT_GE(Impl(t).MotZero - Impl(t).MotHalfRange, 0);
  }
}

TEST_F(Params, DacIdsAreSavedAndReloadedOnTheDynamicMap) {
  TKL t;
  Configure(t, 104, 3);
  MemoryCom *com = Attach(t);
  ASSERT_EQ(t.SetParam(20, 1234.0), 0);
  EXPECT_EQ(com->Mem[156], 0xD2);
  EXPECT_EQ(com->Mem[157], 0x04);
  EXPECT_EQ(com->Count("ReloadConfig"), 1);

  com->FailAddress = 170;
  EXPECT_EQ(t.SetParam(27, 99.0), -1);
  EXPECT_EQ(Impl(t).Memory->GetParam(27), 99.0) << "stored before the failed save";
  EXPECT_EQ(com->Count("ReloadConfig"), 1);

  TKL other;
  Configure(other, 104, 0);
  MemoryCom *quiet = Attach(other);
  ASSERT_EQ(other.SetParam(20, 1234.0), 0);
  EXPECT_TRUE(quiet->Transfers.empty());
  EXPECT_EQ(quiet->Count("ReloadConfig"), 0);
}

TEST_F(Params, LoadingPushesValuesWithoutWritingTheController) {
  TKL t;
  Configure(t, 104, 3);
  MemoryCom *com = Attach(t);
  Impl(t).Memory->SetParam(20, 4321.0);
  Impl(t).Memory->SetParam(130, 6.5);
  Impl(t).Memory->SetParam(162, 3.0);  // deprecated: never pushed
  ASSERT_EQ(Impl(t).Memory->Save(), 0);
  Base(t)->SetParam(130, 0.0);
  com->Transfers.clear();

  tklMemoryDynMM fresh(&t);
  ASSERT_EQ(fresh.Load(), 0);
  EXPECT_EQ(com->Writes(), 0);
  EXPECT_EQ(com->Count("ReloadConfig"), 0);
  EXPECT_EQ(Base(t)->GetParam(130), 6.5) << "the mechanism took the loaded value";
}

TEST_F(Params, DefaultsAreCachedPerTypeAndKeepTheLastError) {
  TKL t;
  Configure(t, 104);
  t.SetParam(130, 99.0);
  tklSetError(TKL_TIMEOUT);
  EXPECT_EQ(t.GetDefaultParam(130), 13.0);
  EXPECT_EQ(tklErrorGetLast(), TKL_TIMEOUT);
  EXPECT_EQ(t.GetDefaultParam(104), 1.0) << "a simulated device's serial number";
  EXPECT_EQ(t.GetDefaultParam(1), 127.0);
  EXPECT_EQ(t.GetLowerParam(130), -130.0) << "a mechanism's own bound";
  EXPECT_EQ(t.GetUpperParam(1), 127.0) << "memory ids bound to their default";
  EXPECT_EQ(t.GetDefaultParam(305), t.GetDefaultParam(46));
}

TEST_F(Params, LockDefaultsOfRevisionZero) {
  TKL t;
  Configure(t, 112);
  t.SetParam(92, 0);
  EXPECT_EQ(t.GetDefaultParam(509), 340200.0);
  t.SetParam(92, 2);
  EXPECT_EQ(t.GetDefaultParam(509), 141000.0);
}

TEST_F(Params, SerialNumberAndRevision) {
  TKL t;
  Configure(t, 104);
  ASSERT_EQ(t.SetSerialNumber(60000), 0);
  EXPECT_EQ(t.GetSerialNumber(), 60000);
  EXPECT_EQ(t.GetSystemRev(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  Attach(t);
  t.SetParam(92, 3);
  EXPECT_EQ(t.GetSystemRev(), 3);
}

TEST_F(Params, ConfigurationArrayRoundTrip) {
  TKL a;
  Configure(a, 104);
  a.SetParam(130, 1.25);
  a.SetParam(350, -2.0);
  a.SetParam(20, 555);
  a.SetParam(510, 7);
  int size = a.GetConfigSize();
  ASSERT_EQ(size, 3 + 121 + 64 + 57 + 27);
  std::vector<double> buf(size);
  ASSERT_EQ(a.GetConfig(buf.data()), size);
  EXPECT_EQ(buf[0], size);
  EXPECT_EQ(buf[1], 104);
  EXPECT_EQ(buf[2], 3);

  TKL b;
  ASSERT_EQ(b.SetConfig(buf.data()), size);
  EXPECT_EQ(b.GetSystemType(), 104);
  std::vector<double> again(size);
  ASSERT_EQ(b.GetConfig(again.data()), size);
  EXPECT_EQ(again, buf);
  EXPECT_EQ(b.GetParam(130), 1.25);
}

TEST_F(Params, ConfigurationArrayIsCheckedBeforeUse) {
  TKL a;
  Configure(a, 104);
  int size = a.GetConfigSize();
  std::vector<double> good(size);
  ASSERT_EQ(a.GetConfig(good.data()), size);

  struct {
    const char *what;
    int index;
    double value;
  } cases[] = {{"memory model 1", 2, 1}, {"memory model 7", 2, 7},  {"NaN model", 2, NAN},
               {"NaN type", 1, NAN},     {"huge type", 1, 1e30},  {"short count", 0, 10},
               {"NaN count", 0, NAN},    {"other type's count", 1, 33}};
  for (auto &c : cases) {
    TKL b;
    Configure(b, 0);
    std::vector<double> in = good;
    in[c.index] = c.value;
    tklSetError(0);
    EXPECT_EQ(b.SetConfig(in.data()), -1) << c.what;
    EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION) << c.what;
    EXPECT_EQ(b.GetSystemType(), 0) << c.what << ": the device was left alone";
  }
  TKL b;
  EXPECT_EQ(b.SetConfig(nullptr), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT);
  EXPECT_EQ(b.GetConfig(nullptr), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT);
  double out[4];
  EXPECT_EQ(b.GetConfig(out), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
}

TEST_F(Params, ConfigurationWithoutMemoryObject) {
  TKL t;
  EXPECT_EQ(t.SetDefaultConfig(33), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  EXPECT_EQ(t.ReadConfigFromFile("/nonexistent"), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  EXPECT_EQ(t.ReadConfig(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(t.ReloadConfig(false), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
}
