#include <gtest/gtest.h>

#include <set>

#include "haptic/core/tklTable.h"
#include "qxosa.h"

namespace {

// Stand-ins for open devices: distinct addresses that are never
// dereferenced (the resolver only compares them).
char g_devices[tklMaxDevices + 1];
TKL *dev(int i) { return reinterpret_cast<TKL *>(&g_devices[i]); }

class Table : public ::testing::Test {
 protected:
  void SetUp() override {
    qxoLockAcquire(tklLock);
    tkl.clear();
    qxoLockRelease(tklLock);
    _DeviceID = 0;
    tklDisableExpertMode();
    tklSetError(0);
  }
  void TearDown() override { SetUp(); }

  // Slots 0 and 2 hold devices A and B; slot 1 is empty.
  void fill() {
    qxoLockAcquire(tklLock);
    tkl.put(0, dev(0));
    tkl.put(1, dev(1));
    tkl.put(2, dev(2));
    tkl.take(1);
    qxoLockRelease(tklLock);
  }
};

// What a device function of the C interface looks like: resolve, then act;
// its output is written only when it acts.
int getValue(double *out, signed char id, tklGate gate, const std::set<TKL *> &withMechanism,
             int *tested) {
  TKL *d = tklResolve(id, gate, [&](TKL *p) {
    ++*tested;
    return withMechanism.count(p) > 0;
  });
  if (!d) return -1;
  *out = static_cast<double>(reinterpret_cast<char *>(d) - g_devices);
  return 0;
}

TEST_F(Table, IdResolution) {
  fill();
  struct Case {
    int current;
    signed char id;
    tklGate gate;
    bool expert;
    bool mechanism;  // whether the devices have the mechanism the function needs
    int error;       // 0: resolves
    int slot;        // the slot it resolves to
  } cases[] = {
      {0, 0, tklAnyMode, false, true, 0, 0},
      {0, 2, tklAnyMode, false, true, 0, 2},
      {0, 1, tklAnyMode, false, true, 5, 0},    // empty slot
      {0, 3, tklAnyMode, false, true, 5, 0},    // outside the table
      {0, 127, tklAnyMode, false, true, 5, 0},
      {2, -1, tklAnyMode, false, true, 0, 2},   // negative: the current device
      {0, -128, tklAnyMode, false, true, 0, 0},
      {1, -1, tklAnyMode, false, true, 5, 0},   // current slot empty
      {7, -1, tklAnyMode, false, true, 5, 0},   // current outside the table
      {0, 1, tklExpertOnly, false, false, 5, 0},  // bad ID before expert mode
      {1, -1, tklExpertOnly, false, false, 5, 0},
      {0, 0, tklExpertOnly, false, false, 9, 0},  // expert mode before mechanism
      {0, 0, tklExpertOnly, true, false, 6, 0},
      {0, 0, tklExpertOnly, true, true, 0, 0},
      {2, -1, tklExpertOnly, true, true, 0, 2},
      {0, 0, tklAnyMode, false, false, 6, 0},
      {0, 3, tklAnyMode, false, false, 5, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "current " << c.current << " id " << int(c.id) << " gate "
                                      << c.gate << " expert " << c.expert << " mechanism "
                                      << c.mechanism);
    _DeviceID = c.current;
    if (c.expert)
      tklEnableExpertMode();
    else
      tklDisableExpertMode();
    std::set<TKL *> having;
    if (c.mechanism) having = {dev(0), dev(2)};
    tklSetError(21);  // sentinel: success leaves the last error alone
    double out = -42.0;
    int tested = 0;
    int r = getValue(&out, c.id, c.gate, having, &tested);
    if (c.error == 0) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(out, c.slot);
      EXPECT_EQ(tklErrorGetLast(), 21);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(tklErrorGetLast(), c.error);
      EXPECT_EQ(out, -42.0);  // output untouched
      // The mechanism is looked at only once the ID and expert checks pass.
      EXPECT_EQ(tested, c.error == 6 ? 1 : 0);
    }
  }
}

TEST_F(Table, ResolveWithoutPredicate) {
  fill();
  EXPECT_EQ(tklResolve(0), dev(0));
  EXPECT_EQ(tklResolve(1), nullptr);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(tklResolve(2, tklExpertOnly), nullptr);
  EXPECT_EQ(tklErrorGetLast(), TKL_EXPERT_MODE_DISABLED);
}

TEST_F(Table, ResolveSlotGivesTheIndexOfTheCurrentDevice) {
  fill();
  _DeviceID = 2;
  int slot = -7;
  EXPECT_EQ(tklResolveSlot(-1, &slot), dev(2));
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(tklResolveSlot(0, &slot), dev(0));
  EXPECT_EQ(slot, 0);
  slot = -7;
  EXPECT_EQ(tklResolveSlot(1, &slot), nullptr);
  EXPECT_EQ(slot, -7);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
}

TEST_F(Table, SetDeviceSelectsOnlyFilledSlots) {
  fill();
  struct {
    signed char id;
    int result, error, current;
  } cases[] = {
      {-1, -1, 5, 0},  // a negative ID is not a table index here
      {1, -1, 5, 0},   // empty slot: current unchanged
      {3, -1, 5, 0},
      {2, 0, 0, 2},
      {-128, -1, 5, 2},
      {0, 0, 0, 0},
  };
  for (auto &c : cases) {
    tklSetError(0);
    EXPECT_EQ(tklSetDevice(c.id), c.result) << int(c.id);
    EXPECT_EQ(tklErrorGetLast(), c.error) << int(c.id);
    EXPECT_EQ(_DeviceID.load(), c.current) << int(c.id);
  }
}

TEST_F(Table, GetDeviceIdNeedsAFilledSlot) {
  fill();
  ASSERT_EQ(tklSetDevice(2), 0);
  EXPECT_EQ(tklGetDeviceID(), 2);
  qxoLockAcquire(tklLock);
  tkl.take(2);
  qxoLockRelease(tklLock);
  EXPECT_EQ(tklGetDeviceID(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
}

TEST_F(Table, SlotPointerByIndex) {
  fill();
  EXPECT_EQ(_tkl(0), dev(0));
  EXPECT_EQ(_tkl(1), nullptr);
  EXPECT_EQ(_tkl(2), dev(2));
  EXPECT_EQ(_tkl(3), nullptr);
  EXPECT_EQ(_tkl(128), nullptr);
  EXPECT_EQ(_tkl(0xFFFFFFFFu), nullptr);
}

TEST_F(Table, ExpertModeSwitch) {
  EXPECT_EQ(tklEnableExpertMode(), 0);
  EXPECT_TRUE(_Expert.load());
  EXPECT_EQ(tklEnableExpertMode(), 0);
  EXPECT_EQ(tklDisableExpertMode(), 0);
  EXPECT_FALSE(_Expert.load());
}

TEST_F(Table, InsertReusesTheFirstEmptySlotAndStopsAt128) {
  qxoLockAcquire(tklLock);
  EXPECT_EQ(tkl.insert(dev(0)), 0);
  EXPECT_EQ(tkl.insert(dev(1)), 1);
  EXPECT_EQ(tkl.insert(dev(2)), 2);
  EXPECT_EQ(tkl.take(1), dev(1));
  EXPECT_EQ(tkl.take(1), nullptr);
  EXPECT_EQ(tkl.insert(dev(3)), 1);  // first empty slot
  EXPECT_EQ(tkl.size(), 3);          // the table did not grow
  for (int i = 3; i < tklMaxDevices; i++) EXPECT_EQ(tkl.insert(dev(i)), i);
  EXPECT_EQ(tkl.size(), tklMaxDevices);
  EXPECT_EQ(tkl.insert(dev(tklMaxDevices)), -1);  // an ID beyond 127 could not be addressed
  EXPECT_EQ(tkl.size(), tklMaxDevices);
  EXPECT_EQ(tkl.take(127), dev(127));
  EXPECT_EQ(tkl.insert(dev(tklMaxDevices)), 127);
  EXPECT_FALSE(tkl.put(128, dev(0)));
  EXPECT_EQ(tkl.take(500), nullptr);
  qxoLockRelease(tklLock);
  EXPECT_EQ(tklResolve(127), dev(tklMaxDevices));
  EXPECT_EQ(tklResolve(static_cast<signed char>(-1)), dev(0));
}

TEST_F(Table, TableLockIsReentrant) {
  // The robotic layer holds the lock around opens that take it again.
  ASSERT_TRUE(qxoLockAcquire(tklLock));
  ASSERT_TRUE(qxoLockAcquire(tklLock));
  EXPECT_EQ(qxoLockRelease(tklLock), 0);
  EXPECT_EQ(qxoLockRelease(tklLock), 0);
}

TEST(TableAtLoad, EmptyCurrentZeroExpertOff) {
  // ctest runs each test in a process of its own, so this sees the state
  // that static initialisation left.
  EXPECT_EQ(_DeviceID.load(), 0);
  EXPECT_FALSE(_Expert.load());
  EXPECT_NE(tklLock, nullptr);
  EXPECT_EQ(NullFrc[0], 0.0);
  EXPECT_EQ(NullFrc[7], 0.0);
}

}  // namespace
