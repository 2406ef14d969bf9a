// Opening and closing through the C interface: slots, the current device,
// known types and every device type on the simulated controller.
#include <gtest/gtest.h>

#include "haptic/core/tklDeviceType.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklTable.h"
#include "haptic/transports/tklComSimul.h"
#include "qxosa.h"
#include "tkl.h"

namespace {

// Adapts tklBuildDevice to the builder hook. It passes the addresses of the device's own mechanism
// and estimator pointers, so the build fills them in place, and returns its result unchanged.
int BuildFromTable(TKL::ITKL &d, int type) {
  return tklBuildDevice(d.Owner, type, &d.Base, &d.Wrist, &d.Gripper, &d.EncVelEstimator,
                        &d.BaseVelEstimator, &d.WristVelEstimator, &d.GripVelEstimator);
}

// Brings the shared table back to its starting state: filled slots are closed first, then the
// table is emptied under its lock and device 0 made current. The next open therefore gets slot 0.
void CloseAll() {
  for (int i = 0; i < tkl.size(); ++i)
    if (tkl.at(static_cast<unsigned>(i))) tklClose(static_cast<signed char>(i));
  qxoLockAcquire(tklLock);
  tkl.clear();
  qxoLockRelease(tklLock);
  _DeviceID = 0;
}

// The builder hook and the device table are shared by the whole process, so each test installs the
// table-driven builder, starts with no open devices and puts the earlier builder back afterwards.
class OpenClose : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = TKL::ITKL::DeviceBuilder;
    TKL::ITKL::DeviceBuilder = BuildFromTable;
    CloseAll();
  }
  void TearDown() override {
    // Devices left open by a test are closed while the builder that made them is still installed.
    CloseAll();
    TKL::ITKL::DeviceBuilder = saved_;
  }
  TKL::ITKL::Builder saved_ = nullptr;
};

TEST_F(OpenClose, SlotLifecycle) {
  // Each step: an action and the table it leaves (current device, slots
  // filled) and the action's result.
  EXPECT_EQ(tklTestOpen(33), 0);
  EXPECT_EQ(tklGetDeviceID(), 0);
  EXPECT_EQ(tklTestOpen(34), 1);
  EXPECT_EQ(tklGetDeviceID(), 1);
  EXPECT_EQ(tklTestOpen(33), 2);
  EXPECT_EQ(tkl.size(), 3);

  // Closing a device that is not current leaves the current one.
  EXPECT_EQ(tklClose(1), 0);
  EXPECT_EQ(tklGetDeviceID(), 2);
  EXPECT_EQ(tkl.at(1), nullptr);
  // The first empty slot is reused and becomes current.
  void *handle = nullptr;
  EXPECT_EQ(tklTestOpen(35, &handle), 1);
  EXPECT_EQ(handle, tkl.at(1));
  EXPECT_EQ(tklGetDeviceID(), 1);
  EXPECT_EQ(tkl.size(), 3);

  // Closing the current device makes 0 current, even when slot 0 is empty.
  EXPECT_EQ(tklClose(0), 0);
  EXPECT_EQ(tklSetDevice(2), 0);
  // An index of -1 means the current device, here slot 2.
  EXPECT_EQ(tklClose(-1), 0);
  // Read directly because tklGetDeviceID reports -1 when the current slot is empty, which would
  // hide that the index went back to 0.
  EXPECT_EQ(_DeviceID.load(), 0);
  tklSetError(0);
  EXPECT_EQ(tklGetDeviceID(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(tklClose(-1), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);

  // Empty or nonexistent slots.
  tklSetError(0);
  EXPECT_EQ(tklClose(0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  tklSetError(0);
  // Index 5 lies past the three slots, and fails in the same way as an empty slot.
  EXPECT_EQ(tklClose(5), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  // The failed closes leave the one remaining device, in slot 1, open.
  EXPECT_NE(tkl.at(1), nullptr);
}

TEST_F(OpenClose, UnknownTypeFailsWithError14WithoutTakingASlot) {
  ASSERT_EQ(tklTestOpen(33), 0);
  // Number of simulated controllers alive with one device open. A failed open must bring the count
  // back to this value.
  int live = tklComSimul::simCount.load();
  for (int type : {0, 1, 11, 91, 999, -3}) {
    tklSetError(0);
    // A marker that no open would return; finding it unchanged shows that a failed open leaves the
    // caller's handle alone.
    void *handle = reinterpret_cast<void *>(1);
    EXPECT_EQ(tklTestOpen(type, &handle), -1) << type;
    EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION) << type;
    EXPECT_EQ(handle, reinterpret_cast<void *>(1));
    EXPECT_EQ(tkl.size(), 1);
    EXPECT_EQ(tklGetDeviceID(), 0);
    EXPECT_EQ(tklComSimul::simCount.load(), live) << "the device was closed again";
  }
}

TEST_F(OpenClose, FullTableFailsWithError15) {
  // Slots are handed out in order, so each open must return its own loop index until the table is
  // full.
  for (int i = 0; i < tklMaxDevices; ++i) ASSERT_EQ(tklTestOpen(33), i);
  int live = tklComSimul::simCount.load();
  tklSetError(0);
  EXPECT_EQ(tklTestOpen(33), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID_INDEX);
  EXPECT_EQ(tklComSimul::simCount.load(), live);
  EXPECT_EQ(tklGetDeviceID(), tklMaxDevices - 1);
  // Frees one slot in the middle; the next open must find it there, since no other is empty.
  ASSERT_EQ(tklClose(17), 0);
  EXPECT_EQ(tklTestOpen(33), 17);
}

TEST_F(OpenClose, HardwareOpensWithoutDevicesFailAndLeaveTheTable) {
  ASSERT_EQ(tklTestOpen(33), 0);
  // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
  // and the braced list needs a single one.
  for (auto open : {+[] { return tklOpen(); }, +[] { return tklOpenType(33); }, +[] { return tklOpenSerial(1); },
                    +[] { return tklOpenID(0); }}) {
    if (tklGetDeviceCount() > 0) GTEST_SKIP() << "a device is connected";
    tklSetError(0);
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
    EXPECT_EQ(tkl.size(), 1);
    EXPECT_EQ(tklGetDeviceID(), 0);
  }
  EXPECT_GE(tklGetAvailableCount(), 0);
  tklEnableSimulator(false);
}

// A thread that already holds the table lock must be able to open and close devices without
// waiting for itself. The two opens still take slots 0 and 1.
TEST_F(OpenClose, NestedOpenWhileHoldingTheTableLock) {
  qxoLockAcquire(tklLock);
  int id = tklTestOpen(33);
  int second = tklTestOpen(33);
  EXPECT_EQ(tklClose(static_cast<signed char>(id)), 0);
  qxoLockRelease(tklLock);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(second, 1);
}

// Every known device type opens on the simulated controller with the
// mechanisms and features of its row, and closes without a leak.
TEST_F(OpenClose, EveryKnownTypeOpensAndCloses) {
  // Counts the types actually opened. Without the final check, a lookup that knew no types would
  // skip every round and the test would pass.
  int known = 0;
  for (int type = 0; type < 300; ++type) {
    if (!tklDeviceType::IsKnownType(type)) continue;
    ++known;
    void *handle = nullptr;
    int id = tklTestOpen(type, &handle);
    ASSERT_GE(id, 0) << type;
    auto *dev = static_cast<TKL *>(handle);
    tklDeviceTypeInfo info = tklDeviceType::Info(type);
    EXPECT_EQ(dev->GetSystemType(), type);
    EXPECT_NE(tklDeviceType::GetSystemName(dev->GetSystemType()), "unknown device") << type;
    EXPECT_TRUE(dev->IsSimulated());
    // Handles 1, 2 and 3 are the base, wrist and gripper; each must be null exactly when the
    // type's row names no such mechanism.
    EXPECT_EQ(dev->GetHandle(1) != nullptr, info.Base != tklBaseKind::None) << type;
    EXPECT_EQ(dev->GetHandle(2) != nullptr, info.Wrist != tklWristKind::None) << type;
    EXPECT_EQ(dev->GetHandle(3) != nullptr, info.Gripper != tklGripperKind::None) << type;
    EXPECT_EQ(dev->GetLockChannel(), info.LockChannel) << type;
    EXPECT_EQ(dev->HasActiveLocks(), info.MotorisedLocks) << type;
    // Buttons and status answer through the simulated controller.
    auto *com = static_cast<tklCom *>(dev->GetHandle(4));
    uint32_t word = 0;
    EXPECT_EQ(com->GetButtons(&word, false), 0);
    // Applies to types whose locks are not motorised. The mask keeps bits 8 to 13, of which 9, 11
    // and 13 must be set and 8, 10 and 12 clear.
    if (info.Locks && !info.MotorisedLocks && dev->HasLocks()) {
      EXPECT_EQ(word & 0x3F00u, 0x2A00u) << type;
    }
    unsigned int status = 0;
    EXPECT_GE(dev->GetRawStatus(&status), 0);
    // Bit 6 of the status must be set for types with a wrist and clear for the others.
    EXPECT_EQ(status & 0x40u, info.Wrist != tklWristKind::None ? 0x40u : 0u) << type;
    // Closing within the loop frees the slot for the next type, so the table does not fill up.
    EXPECT_EQ(tklClose(static_cast<signed char>(id)), 0);
  }
  EXPECT_GT(known, 20);
}

}  // namespace
