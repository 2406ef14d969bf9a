#include <vector>

#include "device_support.h"
#include "haptic/core/tklError.h"
#include "haptic/memory/tklMemoryDynMM.h"

namespace {

// A controller memory in the dynamic layout holding a configuration.
void WriteLayout(TKL &scratchOwner, MemoryCom &com, int type, double base130) {
  TKL::ITKL &s = *tklAccess::Impl(&scratchOwner);
  s.Com = &com;
  tklMemoryDynMM m(&scratchOwner);
  m.SetParam(0, type);
  m.SetParam(130, base130);
  m.SetParam(104, 4242);
  m.SetParam(92, 0);
  m.Save();
  s.Com = nullptr;
}

}  // namespace

class Config : public DeviceTest {
 protected:
  // Opens `t` on its attached transport the way an open does.
  int Configure(TKL &t, int index, int type) {
    Impl(t).Index = index;
    return Impl(t).ConfigDevice(index, type);
  }
  // `t` opened as index 2 on a controller holding a type-104 configuration.
  MemoryCom *OpenType104(TKL &t) {
    MemoryCom *com = Attach(t);
    com->SysType = 104;
    TKL scratch;
    WriteLayout(scratch, *com, 104, 1.5);
    EXPECT_EQ(Configure(t, 2, -1), 2);
    return com;
  }
};

TEST_F(Config, RefusedStopIsError16) {
  TKL t;
  MemoryCom *com = Attach(t);
  com->StopResult = -1;
  EXPECT_EQ(Configure(t, 0, -1), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_DEPRECATED);
}

TEST_F(Config, ReadsTheControllerMemory) {
  TKL t;
  MemoryCom *com = Attach(t);
  com->SysType = 104;
  {
    TKL scratch;
    WriteLayout(scratch, *com, 104, 6.5);
  }
  com->Transfers.clear();
  ASSERT_EQ(Configure(t, 3, -1), 3);
  EXPECT_EQ(t.GetSystemType(), 104);
  EXPECT_FALSE(t.IsConfigDefault());
  EXPECT_EQ(t.GetParam(130), 6.5);
  EXPECT_EQ(t.GetSerialNumber(), 4242);
  EXPECT_EQ(com->Count("ReloadConfig"), 0) << "a load sends no reload";
  EXPECT_EQ(com->Writes(), 0) << "a load writes nothing";
  EXPECT_EQ(com->Count("EmulateButton 0"), 1);
  EXPECT_DOUBLE_EQ(com->GetTimeGuard(), 0.002);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Impl(t).MaxMot[i], Impl(t).MotHalfRange);
    EXPECT_EQ(Impl(t).MaxUsableMot[i], Impl(t).MotHalfRange);
  }
  for (auto &c : com->Calls) EXPECT_EQ(c.rfind("SetVelThresh", 0), std::string::npos) << "model 3: no threshold";
}

TEST_F(Config, UnrecognisedMemoryReloadsThreeTimesThenFallsBack) {
  struct {
    int rmm;
    int result;
    int model;
  } cases[] = {{3, 0, 3}, {0, 0, 0}, {1, -1, -1}, {7, -1, -1}};
  for (auto &c : cases) {
    TKL t;
    MemoryCom *com = Attach(t);
    com->SysType = 104;
    com->RMM = c.rmm;  // memory bytes 0 0 at 100: not recognised
    int r = Configure(t, 0, -1);
    EXPECT_EQ(r, c.result) << c.rmm;
    EXPECT_EQ(com->Count("ReloadConfig"), 3) << c.rmm;
    if (c.result == 0) {
      ASSERT_NE(Impl(t).Memory, nullptr);
      EXPECT_EQ(Impl(t).Memory->GetModel(), c.model);
      EXPECT_TRUE(t.IsConfigDefault());
    } else {
      EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
    }
  }
}

// A memory of no known layout read without a transport failure: the -2
// must not come back with the last error saying nothing went wrong.
TEST_F(Config, UnrecognisedMemoryReadsAsAConfigurationError) {
  TKL t;
  MemoryCom *com = Attach(t);
  com->SysType = 104;
  tklSetError(TKL_NO_ERROR);
  EXPECT_EQ(t.ReadConfig(), -2);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  EXPECT_EQ(Impl(t).Memory, nullptr);
}

TEST_F(Config, MemoryThatBecomesReadableAfterAReload) {
  TKL t;
  MemoryCom *com = Attach(t);
  com->SysType = 104;
  com->OnReload = [](MemoryCom *c) {
    TKL scratch;
    WriteLayout(scratch, *c, 104, 2.5);
  };
  ASSERT_EQ(Configure(t, 0, -1), 0);
  EXPECT_EQ(com->Count("ReloadConfig"), 1);
  EXPECT_EQ(t.GetParam(130), 2.5);
}

TEST_F(Config, FailedMemoryReadFailsTheConfiguration) {
  TKL t;
  MemoryCom *com = Attach(t);
  com->SysType = 104;
  {
    TKL scratch;
    WriteLayout(scratch, *com, 104, 1.0);
  }
  com->FailAddress = 512;  // the area length
  EXPECT_EQ(Configure(t, 0, -1), -1);
  EXPECT_EQ(com->Count("Close"), 1);
  EXPECT_EQ(com->Count("ReloadConfig"), 0) << "a failed read is not blank memory";
}

TEST_F(Config, DeviceType) {
  struct {
    int reported;
    int forced;
    int type;
  } cases[] = {{63, 60, 60}, {104, -1, 104}, {-1, -1, -1}, {-1, 0, 0}};
  for (auto &c : cases) {
    TKL t;
    MemoryCom *com = Attach(t);
    com->SysType = c.reported;
    com->Simulator = true;  // model 3 without any memory content
    Configure(t, 0, c.forced);
    EXPECT_EQ(t.GetSystemType(), c.type) << c.reported << " " << c.forced;
  }
}

TEST_F(Config, LockMaskOnEarlyRevisions) {
  struct {
    int type;
    int rev;
    double mask;
  } cases[] = {{112, 0, 7}, {112, 1, 7}, {113, 0, 7}, {112, 2, 5}, {104, 0, 5}};
  for (auto &c : cases) {
    TKL t;
    MemoryCom *com = Attach(t);
    com->SysType = c.type;
    {
      TKL scratch;
      TKL::ITKL &s = *tklAccess::Impl(&scratch);
      s.Com = com;
      tklMemoryDynMM m(&scratch);
      m.SetParam(92, c.rev);
      m.SetParam(93, 5);
      m.Save();
      s.Com = nullptr;
    }
    ASSERT_EQ(Configure(t, 0, -1), 0);
    EXPECT_EQ(t.GetParam(93), c.mask) << c.type << " rev " << c.rev;
  }
}

// Reconfiguring an open device runs the whole configuration again; when it
// fails, nothing half-configured stays attached.
TEST_F(Config, FailedReconfigurationReleasesTheDevice) {
  TKL t;
  MemoryCom *com = OpenType104(t);
  EXPECT_EQ(t.ReloadConfig(true), 2);
  EXPECT_EQ(t.GetParam(130), 1.5);
  EXPECT_TRUE(t.IsOpen());

  com->FailAddress = 512;  // the next load fails
  tklSetError(0);
  EXPECT_EQ(t.ReloadConfig(true), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
  EXPECT_FALSE(t.IsOpen());
  EXPECT_EQ(t.GetID(), -1);
  EXPECT_EQ(t.GetHandle(5), nullptr);
  EXPECT_EQ(t.GetHandle(4), nullptr) << "a later Open() starts afresh";
  EXPECT_EQ(MemoryCom::Live, 0);
}

// Forcing a device type runs the whole configuration too: a failure releases
// the device instead of leaving a closed transport attached.
TEST_F(Config, FailedForcedTypeReleasesTheDevice) {
  TKL t;
  MemoryCom *com = OpenType104(t);
  com->FailAddress = 512;
  tklSetError(0);
  EXPECT_EQ(t.ControllerSetDevice(104), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR);
  EXPECT_FALSE(t.IsOpen());
  EXPECT_EQ(t.GetHandle(4), nullptr);
  EXPECT_EQ(MemoryCom::Live, 0);
}
