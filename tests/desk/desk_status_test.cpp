// The status panel decided from one poll's reads: the stage and its prompt,
// the force group, the rows that are filled and the value texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DeskStatus.h"

namespace {

// Builds readings by hand and checks what DescribeStatus makes of them, so no device, loop or
// thread takes part. This helper fills in the type, the two status words and the forces flag; the
// tests add masks, positions and counts where they need them. Whether an initialisation is running
// is not part of the reading and goes in as the second argument. Each table case is independent,
// so cases can be added in any order.
DeviceReading Reading(int type, int needsInit, int locks, bool forces) {
  DeviceReading r;
  r.type = type;
  r.status[3] = needsInit;
  r.status[15] = locks;
  r.forces = forces;
  return r;
}

TEST(DeskStatus, StageAndPromptFollowTheStatusBeforeTheInitialisation) {
  using S = DeskStage;
  struct Case {
    const char *name;
    int type, needsInit;
    bool initialising;
    S stage;
    bool move;
  } cases[] = {
      {"ready", 104, 0, false, S::Ready, false},
      {"needs initialisation", 104, 1, false, S::NeedsInitialisation, false},
      // The device's own word comes first: a device still uninitialised
      // while its initialisation runs asks for one.
      {"needs it while one runs", 104, 1, true, S::NeedsInitialisation, false},
      {"initialising", 104, 0, true, S::Initialising, false},
      {"type 60 is moved to initialise", 60, 1, false, S::NeedsInitialisation, true},
      {"type 60 while one runs", 60, 1, true, S::NeedsInitialisation, true},
      {"type 60 ready", 60, 0, false, S::Ready, false},
      {"only 1 asks for initialisation", 104, 2, false, S::Ready, false},
      {"a negative word", 104, -1, true, S::Initialising, false},
  };
  for (const Case &c : cases) {
    const DeskStatus s = DescribeStatus(Reading(c.type, c.needsInit, 0, true), c.initialising);
    EXPECT_EQ(s.poll, DeskStatus::Poll::Read) << c.name;
    EXPECT_EQ(s.stage, c.stage) << c.name;
    EXPECT_EQ(s.moveToInitialise, c.move) << c.name;
    EXPECT_EQ(s.initialising, c.initialising) << c.name;
  }
}

// The lock word alone decides whether locks are engaged, and only the value 1 does: 2 and -1 count
// as released. With forces off and the word at 1 the locks are still reported as engaged.
TEST(DeskStatus, ForceGroupUsableOnlyWithForcesOnAndNoLockEngaged) {
  struct Case {
    bool forces;
    int locks;  // status element 15
    bool engaged, usable;
  } cases[] = {
      {true, 0, false, true},  {true, 1, true, false},   {false, 0, false, false},
      {false, 1, true, false}, {true, 2, false, true},   {true, -1, false, true},
  };
  for (const Case &c : cases) {
    const DeskStatus s = DescribeStatus(Reading(108, 0, c.locks, c.forces), false);
    EXPECT_EQ(s.locksEngaged, c.engaged) << c.forces << " " << c.locks;
    EXPECT_EQ(s.forceGroupUsable, c.usable) << c.forces << " " << c.locks;
  }
}

TEST(DeskStatus, RowsFollowTheMasksAndHostileMasksFillNone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // The masks arrive as doubles. The fraction is dropped (3.9 gives 3) and the low eight bits
    // are kept (256 + 3 is 0x103, giving 0x03). NaN and values beyond the integer range give no
    // rows, since converting them directly is undefined in C++.
    double mask;
    uint8_t rows;
  } cases[] = {{0, 0}, {7, 0x07}, {0x7F, 0x7F}, {256 + 3, 0x03}, {3.9, 0x03},
               {nan, 0}, {1e300, 0}, {-1e300, 0}, {-1, 0xFF}};
  for (const Case &c : cases) {
    DeviceReading r = Reading(104, 0, 0, true);
    r.motMask = c.mask;
    r.encMask = c.mask;
    for (int i = 0; i < 8; ++i) {
      // Every row gets a value, shown or not, so an empty text can only come from the mask.
      // Encoder row 0 holds 0, which must still appear as text when its bit is set.
      r.mot[i] = static_cast<uint16_t>(30000 + i);
      r.enc[i] = -100 * i;
    }
    const DeskStatus s = DescribeStatus(r, false);
    EXPECT_EQ(s.motorRows, c.rows) << c.mask;
    EXPECT_EQ(s.encoderRows, c.rows) << c.mask;
    for (int i = 0; i < 8; ++i) {
      const bool shown = (c.rows >> i) & 1;
      EXPECT_EQ(s.motor[i].empty(), !shown) << c.mask << " row " << i;
      EXPECT_EQ(s.encoder[i].empty(), !shown) << c.mask << " row " << i;
    }
  }
}

TEST(DeskStatus, ValueTexts) {
  DeviceReading r = Reading(104, 0, 0, true);
  // Metres, then radians: 0.0123 becomes 12.3 mm and pi / 2 becomes 90 degrees. The last, 1e-9,
  // rounds to zero at three decimals.
  const double pos[6] = {0.0123, -0.0456, 0, M_PI / 2, -M_PI, 1e-9};
  std::copy(pos, pos + 6, r.pos);
  // The gripper's angle is taken from joint 6, not from the positions.
  r.joint[6] = -M_PI / 4;
  // Bits 0 and 2: row 1 stays empty, so only rows 0 and 2 are compared below.
  r.motMask = r.encMask = 0x05;
  r.mot[0] = 32768;
  r.mot[2] = 7;
  r.enc[0] = -1234;
  r.enc[2] = 400000;
  r.buttons = 0x8001;
  const DeskStatus s = DescribeStatus(r, false);
  EXPECT_EQ(s.position[0], "+012.300 mm");
  EXPECT_EQ(s.position[1], "-045.600 mm");
  EXPECT_EQ(s.position[2], "+000.000 mm");
  EXPECT_EQ(s.rotation[0], "+090.000 deg");
  EXPECT_EQ(s.rotation[1], "-180.000 deg");
  EXPECT_EQ(s.rotation[2], "+000.000 deg");
  EXPECT_EQ(s.gripper, "-045.000 deg");
  EXPECT_EQ(s.motor[0], "32768");
  EXPECT_EQ(s.motor[2], "00007");
  EXPECT_EQ(s.encoder[0], "-001234");
  EXPECT_EQ(s.encoder[2], "+400000");
  EXPECT_EQ(s.reading.buttons, 0x8001u);
}

}  // namespace
