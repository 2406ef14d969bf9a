// The desk's texts and display rules: device entries, value formats, tabs,
// rows and slider ranges by device type, list selection after a removal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DeskText.h"
#include "DisplayPlan.h"
#include "tkl.h"

namespace {

// Checks the text and layout rules as plain functions from values to results. Layout tests that
// need a real device type go through Simulated, which reads the traits of a simulated device, and
// pass them to PlanDisplay; those for extreme values or button counts fill a DeviceTraits by hand.
// The force ranges, slider limits and selection rule take bare numbers and need no traits at all.
// Expected values are mostly written out in tables, so a changed rule shows up as a failing case
// with its inputs printed.
TEST(DeskText, EntryTextShowsRevisionAndSerialOnlyWhenMeaningful) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // The revision is cut to a whole number, so 254.9 shows as 254. 0, 255, NaN, negative and huge
    // values leave it out.
    double rev;
    int serial;
    // When true, only the low 16 bits of the serial count: 65536 + 7 shows as 00007. When false,
    // the whole number is shown, padded to at least five digits, so 123456 keeps its six.
    bool low16;
    const char *want;
  } cases[] = {
      {0, 0, true, "kresta.7"},
      {255, 0, true, "kresta.7"},
      {254.9, 0, true, "kresta.7 rev 254"},
      {1, 42, true, "kresta.7 rev 1 (SN 00042)"},
      {0, 42, false, "kresta.7 (SN 00042)"},
      {0, 65536, true, "kresta.7"},                // low 16 bits are 0
      {0, 65536 + 7, true, "kresta.7 (SN 00007)"},
      {0, 123456, false, "kresta.7 (SN 123456)"},  // the tool shows it whole
      {nan, 0, true, "kresta.7"},
      {-3, 0, true, "kresta.7"},
      {1e300, 0, true, "kresta.7"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DeviceEntryText("kresta.7", c.rev, c.serial, c.low16), c.want)
        << c.rev << " " << c.serial;
  }
}

// The width in a format counts the sign and the decimal point: 1.5 in a width of 6 with two
// decimals is +01.50, and -45 in a width of 4 is -045.
TEST(DeskText, PanelFormats) {
  EXPECT_EQ(FormatValue("%+08.03f mm", 0.0123 * 1000), "+012.300 mm");
  EXPECT_EQ(FormatValue("%+08.03f mm", -0.0456 * 1000), "-045.600 mm");
  EXPECT_EQ(FormatValue("%+08.03f deg", 0.0), "+000.000 deg");
  EXPECT_EQ(FormatValue("%+06.02f N", 1.5), "+01.50 N");
  EXPECT_EQ(FormatInt("%+04d mNm", -45), "-045 mNm");
  EXPECT_EQ(FormatInt("%05d", 32768), "32768");
  EXPECT_EQ(FormatInt("%+07d", -1234), "-001234");
}

// The device lives only for this call, and the traits are returned by value. A failed simulation
// is recorded with its type but does not stop the test, because the fatal gtest assertions cannot
// be used in a function that returns a value.
DeviceTraits Simulated(int type) {
  TKL d;
  EXPECT_EQ(d.Simulate(type), 0) << type;
  return ReadTraits(d);
}

TEST(DisplayPlan, TabsAndOptionsFollowTheMechanisms) {
  using T = DeskTab;
  struct Case {
    int type;
    std::vector<DeskTab> tabs;
    bool lock, gripperForce, emulation, forceOption;
  } cases[] = {
      {33, {T::Sensors, T::Base, T::Performance}, false, false, false, true},
      {34, {T::Sensors, T::Base, T::Wrist, T::Performance}, false, false, false, true},
      {60, {T::Sensors, T::Base, T::Performance}, false, false, false, false},
      {104, {T::Sensors, T::Base, T::Wrist, T::Gripper, T::Performance}, false, false, true, true},
      {108, {T::Sensors, T::Base, T::Wrist, T::Gripper, T::Performance}, true, false, true, true},
      {115, {T::Sensors, T::Base, T::Wrist, T::Gripper, T::Performance}, true, true, true, true},
  };
  for (const Case &c : cases) {
    // Comparing the vectors checks the order of the tabs as well as their presence: Sensors comes
    // first and Performance last for every type here.
    const DisplayPlan p = PlanDisplay(Simulated(c.type));
    EXPECT_EQ(p.tabs, c.tabs) << c.type;
    EXPECT_EQ(p.showLockOption, c.lock) << c.type;
    EXPECT_EQ(p.showGripperForceOption, c.gripperForce) << c.type;
    EXPECT_EQ(p.showButtonEmulationOption, c.emulation) << c.type;
    EXPECT_EQ(p.showForceOption, c.forceOption) << c.type;
  }
}

// The ranges depend on the type number alone. 999 stands for a type without a rule of its own and
// gets 20 and 500.
TEST(DisplayPlan, ForceRangesByType) {
  struct Case {
    int type;
    double force, torque;
  } cases[] = {{33, 12, 500}, {110, 12, 500}, {60, 20, 500}, {63, 20, 250}, {111, 20, 250},
               {104, 20, 450}, {208, 20, 450}, {101, 20, 500}, {999, 20, 500}};
  for (const Case &c : cases) {
    const ForceRange r = ForceRangeFor(c.type);
    EXPECT_EQ(r.maxForce, c.force) << c.type;
    EXPECT_EQ(r.maxTorque, c.torque) << c.type;
  }
}

TEST(DisplayPlan, MotorRowsAndRanges) {
  struct Case {
    int type;
    bool rows[8];
  } cases[] = {
      {33, {true, true, true, false, false, false, false, false}},
      {104, {true, true, true, true, true, true, true, false}},
      {115, {true, true, true, true, false, false, true, true}},
      {116, {true, true, true, true, false, false, true, true}},
  };
  for (const Case &c : cases) {
    const DeviceTraits t = Simulated(c.type);
    const DisplayPlan p = PlanDisplay(t);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p.motorRow[i], c.rows[i]) << c.type << " row " << i;
    // The range is the zero point plus and minus the half width, clipped to 16 bits. A zero of
    // 32768 with a half width of 40000 would give 0 to 65535 instead of -7232 to 72768.
    const int z = static_cast<int>(t.motZero), h = static_cast<int>(t.motHalf);
    EXPECT_EQ(p.motorRange[0].min, std::max(0, z - h)) << c.type;
    EXPECT_EQ(p.motorRange[0].max, std::min(65535, z + h)) << c.type;
    // Row 7 of these two types has a fixed range, 32768 plus and minus 10000, which is not worked
    // out from the traits as row 0's is.
    if (c.type == 115 || c.type == 116) {
      EXPECT_EQ(p.motorRange[7].min, 22768);
      EXPECT_EQ(p.motorRange[7].max, 42768);
    }
  }
}

TEST(DisplayPlan, EncoderRowsFollowTheEncoderMask) {
  const DeviceTraits t = Simulated(104);
  const DisplayPlan p = PlanDisplay(t);
  const int mask = static_cast<int>(t.encMask);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(p.encoderRow[i], ((mask >> i) & 1) != 0) << i;
    EXPECT_EQ(p.encoderRange[i].min, static_cast<int>(t.encMin[i])) << i;
    EXPECT_EQ(p.encoderRange[i].max, static_cast<int>(t.encMax[i])) << i;
  }
}

TEST(DisplayPlan, HostileMemoryValuesStayInsideTheWidgets) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    uint8_t mask;
  } masks[] = {{0xFFFF, 0xFF}, {0x1FF, 0xFF}, {0x105, 0x05}, {-1, 0xFF}, {nan, 0},
               {1e300, 0}, {-1e300, 0}, {7.9, 7}};
  // Bits above the eighth are dropped, so 0x105 leaves 0x05. A value no integer can hold gives 0,
  // hiding all rows rather than showing them.
  for (const Case &c : masks) EXPECT_EQ(RowMask(c.value), c.mask) << c.value;

  DeviceTraits t;
  t.type = 33;
  t.motZero = nan;
  t.motHalf = 1e12;
  t.encMin[0] = -1e300;
  t.encMax[0] = nan;
  const DisplayPlan p = PlanDisplay(t);
  EXPECT_GE(p.motorRange[0].min, 0);
  EXPECT_LE(p.motorRange[0].max, 65535);
  // Unlike a mask, an encoder limit is clamped: -1e300 becomes the smallest int. NaN becomes the
  // same value, so the range is a single point and never has its minimum above its maximum.
  EXPECT_EQ(p.encoderRange[0].min, std::numeric_limits<int>::min());
  EXPECT_EQ(p.encoderRange[0].max, std::numeric_limits<int>::min());
}

TEST(DisplayPlan, ButtonIndicators) {
  struct Case {
    int buttons;
    // At least 8 indicators are visible and at most 16, but only those with a button are enabled:
    // 2 buttons show 8 indicators with 2 enabled, and 40 buttons stop at 16.
    int visible, enabled;
  } cases[] = {{14, 14, 14}, {2, 8, 2}, {1, 8, 1}, {16, 16, 16}, {40, 16, 16}};
  for (const Case &c : cases) {
    DeviceTraits t;
    t.buttonCount = c.buttons;
    const DisplayPlan p = PlanDisplay(t);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(p.indicatorVisible[i], i < c.visible) << c.buttons << " " << i;
      EXPECT_EQ(p.indicatorEnabled[i], i < c.enabled) << c.buttons << " " << i;
    }
  }
}

TEST(DisplayPlan, ForceSliderLimits) {
  // The first argument asks for the limited sliders. Unlimited, the force is scaled by 1000 (12
  // gives 12000) and the torque is kept as it is; limited, 20 and 450 come down to 2000 and 100.
  const ForceSliderLimits limited = ForceSliders(true, 20, 450);
  EXPECT_EQ(limited.force, 2000);
  EXPECT_EQ(limited.torque, 100);
  EXPECT_EQ(limited.gripper, 2000);
  const ForceSliderLimits full = ForceSliders(false, 12, 500);
  EXPECT_EQ(full.force, 12000);
  EXPECT_EQ(full.torque, 500);
  EXPECT_EQ(full.gripper, 8000);
}

// The result is an index into the list after the removal. Removing an entry at or before the
// selected one lowers the index by one, which is why removing a selected first entry gives -1 even
// if others remain.
TEST(DisplayPlan, SelectionAfterRemoval) {
  struct Case {
    int current, removed, want;
  } cases[] = {
      {2, 2, 1},    // the selected entry: the one before it
      {0, 0, -1},   // the first: none
      {2, 0, 1},    // before the selected one: same device, new index
      {1, 3, 1},    // after it: unchanged
      {-1, 0, -1},  // nothing selected
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CurrentAfterRemoval(c.current, c.removed), c.want) << c.current << " " << c.removed;
  }
}

}  // namespace
