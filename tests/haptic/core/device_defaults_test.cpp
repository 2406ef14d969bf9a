#include <vector>

#include "device_support.h"
#include "haptic/mechanisms/tklGyrato.h"
#include "haptic/mechanisms/tklPyrix.h"

namespace {

// The real base for every type with mechanisms, and the three-axis wrist
// where the worked values need it.
int BuildModels(TKL::ITKL &d, int type) {
  if (type == 0 || type == 81 || type == 82 || type == 1000) return 0;
  d.Base = new tklPyrix(d.Owner);
  if (type == 34 || type == 112 || type == 117) d.Wrist = new tklGyrato(0.0, nullptr, type != 34);
  return 0;
}

class Defaults : public DeviceTest {
 protected:
  tklMemory &Build(TKL &t, int type, TKL::ITKL::Builder builder = BuildModels) {
    TKL::ITKL::DeviceBuilder = builder;
    Configure(t, type);
    return *Impl(t).Memory;
  }
  static std::vector<double> Ids(tklMemory &m, int first, int count) {
    std::vector<double> v;
    for (int i = 0; i < count; ++i) v.push_back(m.GetParam(first + i));
    return v;
  }
};

using V = std::vector<double>;

}  // namespace

TEST_F(Defaults, WorkedValues) {
  {
    TKL t;
    tklMemory &m = Build(t, 33);
    EXPECT_EQ(Ids(m, 42, 3), V({5346, 5346, 5346}));
    EXPECT_EQ(Ids(m, 50, 3), V({31157, 31157, 31157}));
    EXPECT_EQ(Ids(m, 34, 3), V({30500, 21500, 21500}));
    EXPECT_EQ(Ids(m, 1, 7), V({7, 7, 7, 7, 7, 7, 0}));
  }
  {
    TKL t;
    tklMemory &m = Build(t, 34);
    EXPECT_EQ(Ids(m, 45, 3), V({31430, 32002, 30960}));
    EXPECT_EQ(Ids(m, 53, 3), V({34106, 33534, 34576}));
  }
  {
    TKL t;
    tklMemory &m = Build(t, 112);
    EXPECT_EQ(Ids(m, 34, 3), V({70780, 374720, 374720}));
    EXPECT_EQ(m.GetParam(42), 70780);
    EXPECT_EQ(m.GetParam(50), 374720);
    EXPECT_EQ(Ids(m, 508, 3), V({141000, 141000, 302000}));
    EXPECT_EQ(m.GetParam(93), 7);
    EXPECT_EQ(m.GetParam(92), 2);
    EXPECT_EQ(Ids(m, 1000, 6), V({0.04, 0, 0, 339000, 341000, 341000}));
    EXPECT_EQ(Ids(m, 18, 8), V({9175, 9175, 9175, 8441, 8441, 639, 30146, 9175}));
    EXPECT_EQ(Ids(m, 45, 4), V({20829, 22321, 22024, 32768}));
  }
  {
    TKL t;
    tklMemory &m = Build(t, 117);
    EXPECT_EQ(Ids(m, 508, 3), V({160000, 160000, 341000}));
    EXPECT_EQ(m.GetParam(92), 3);
    EXPECT_EQ(m.HasParam(1000), 0) << "only 112 and 113 write 1000-1005";
    EXPECT_EQ(Ids(m, 29, 5), V({12163, 12163, 16064, 16064, 1310}));
    EXPECT_EQ(Ids(m, 12, 4), V({5000, 2500, 0, 200}));
  }
}

TEST_F(Defaults, TypesWithoutMechanisms) {
  for (int type : {81, 82, 1000}) {
    TKL t;
    tklMemory &m = Build(t, type);
    EXPECT_EQ(Ids(m, 1, 4), V({255, 0, 255, 0})) << type;
    EXPECT_EQ(Ids(m, 34, 8), V(8, 32768)) << type;
    EXPECT_EQ(Ids(m, 42, 8), V(8, 0)) << type;
    EXPECT_EQ(Ids(m, 50, 8), V(8, 65535)) << type;
    EXPECT_EQ(m.GetParam(74), 32768) << type;
    EXPECT_EQ(m.GetParam(75), 32767) << type;
    EXPECT_EQ(m.GetParam(11), 6) << type;
    EXPECT_EQ(Ids(m, 508, 8), V(8, 0)) << type;
  }
}

TEST_F(Defaults, Type60) {
  TKL t;
  tklMemory &m = Build(t, 60);
  EXPECT_EQ(Ids(m, 42, 8), V(8, -1600));
  EXPECT_EQ(Ids(m, 50, 8), V(8, 1600));
  EXPECT_EQ(Ids(m, 34, 8), V(8, 0));
  EXPECT_EQ(Ids(m, 18, 16), V(16, 0));
  EXPECT_EQ(m.GetParam(74), 32768);
  EXPECT_EQ(m.GetParam(75), 4095);
  EXPECT_EQ(m.GetParam(11), 0);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Impl(t).MaxMot[i], 4095);
    EXPECT_EQ(Impl(t).MaxUsableMot[i], 4095);
  }
}

TEST_F(Defaults, CalibratedDacOffsetsAreKept) {
  for (int type : {104, 117}) {
    TKL t;
    Build(t, type);
    tklMemory &m = *Impl(t).Memory;
    m.SetParam(26, 5000);
    m.SetParam(33, 7000);
    ASSERT_EQ(Impl(t).SetInternalConfig(type, 0x8000), 0);
    EXPECT_EQ(m.GetParam(26), 5000) << type;
    EXPECT_EQ(m.GetParam(33), type == 117 ? 1310 : 7000) << type << ": channel 7 drives the lock";
    EXPECT_EQ(m.GetParam(27), 11796) << type;
  }
}

TEST_F(Defaults, LockPositions) {
  struct {
    int type, rev, index, extended, retracted;
  } cases[] = {{112, 1, 0, 302000, 141000}, {112, 0, 0, 339000, 339000}, {112, 0, 1, 341000, 341000},
               {117, 3, 0, 339000, 160000}, {108, 0, 2, 341000, 341000}, {110, 0, 0, -1, -1},
               {117, 3, 3, -1, -1},         {114, 0, -1, -1, -1}};
  for (auto &c : cases) {
    EXPECT_EQ(TKL::GetExtendedLock(c.type, c.rev, c.index), c.extended) << c.type << " " << c.index;
    EXPECT_EQ(TKL::GetRetractedLock(c.type, c.rev, c.index), c.retracted) << c.type << " " << c.index;
  }
}
