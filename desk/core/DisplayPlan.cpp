// The desk's display rules as a pure function of the device's facts.
#include "DisplayPlan.h"

#include <algorithm>
#include <cmath>
#include <climits>

#include "tkl.h"

// Device queries happen here alone; PlanDisplay then decides tabs, options, rows and ranges from
// the copied facts. RowMask and SliderBound stand between the doubles of controller memory and the
// integers of the plan, since casting a NaN or an out-of-range double to int is undefined.
DeviceTraits ReadTraits(TKL &d) {
  DeviceTraits t;
  t.type = d.GetSystemType(false);
  t.hasBase = d.HasBase();
  t.hasWrist = d.HasWrist();
  t.hasActiveWrist = d.HasActiveWrist();
  t.hasGripper = d.HasGripper();
  t.hasActiveGripper = d.HasActiveGripper();
  t.hasButtonEmulation = d.HasButtonEmulation();
  t.hasLocks = d.HasLocks();
  t.hasActiveLocks = d.HasActiveLocks();
  t.buttonCount = d.GetButtonCount();
  t.encMask = d.GetParam(1);
  t.motMask = d.GetParam(3);
  for (int i = 0; i < 8; ++i) {
    t.encMin[i] = d.GetParam(42 + i);
    t.encMax[i] = d.GetParam(50 + i);
  }
  t.motZero = d.GetParam(74);
  t.motHalf = d.GetParam(75);
  return t;
}

ForceRange ForceRangeFor(int type) {
  switch (type) {
    case 33: case 34: case 35: case 36: case 37: case 110:
      return {12, 500, true};
    case 60:
      return {20, 500, false};
    case 63: case 111:
      return {20, 250, true};
    case 102: case 103: case 104: case 105: case 108: case 109: case 112: case 113:
    case 114: case 117: case 118: case 121: case 122: case 207: case 208:
      return {20, 450, true};
    default:
      return {20, 500, true};
  }
}

uint8_t RowMask(double value) {
  // The negated test also catches NaN, which fails both comparisons. In range, higher bits are
  // dropped: 263 (0x107) gives 0x07, rows 0 to 2.
  if (!(value >= static_cast<double>(INT_MIN) && value <= static_cast<double>(INT_MAX))) return 0;
  return static_cast<uint8_t>(static_cast<int>(value) & 0xFF);
}

int SliderBound(double value, int lo, int hi) {
  // NaN fails this comparison and so ends at lo; the cast below sees only values from lo up to
  // just under hi.
  if (!(value >= lo)) return lo;
  if (value >= hi) return hi;
  return static_cast<int>(value);
}

DisplayPlan PlanDisplay(const DeviceTraits &t) {
  DisplayPlan p;
  p.tabs.push_back(DeskTab::Sensors);
  if (t.hasBase) p.tabs.push_back(DeskTab::Base);
  p.showLockOption = t.hasLocks;
  p.showGripperForceOption = t.hasActiveLocks;
  if (t.hasWrist) p.tabs.push_back(DeskTab::Wrist);
  if (t.hasGripper) {
    p.showButtonEmulationOption = t.hasButtonEmulation;
    p.tabs.push_back(DeskTab::Gripper);
  }
  p.tabs.push_back(DeskTab::Performance);
  const ForceRange fr = ForceRangeFor(t.type);
  p.maxForce = fr.maxForce;
  p.maxTorque = fr.maxTorque;
  p.showForceOption = fr.forceOption;

  // Motor sliders span the zero command plus and minus the half range,
  // within what a 16-bit command can be.
  const int zero = SliderBound(t.motZero, 0, 65535);
  const int half = SliderBound(t.motHalf, 0, 65535);
  // Both operands are at most 65535, so the sum cannot overflow. Zero 40000 with half 32767 gives
  // 7233 to 65535, the top being clipped from 72767.
  for (int i = 0; i < 8; ++i) p.motorRange[i] = {std::max(0, zero - half), std::min(65535, zero + half)};
  for (int i = 0; i < 3; ++i) p.motorRow[i] = t.hasBase;
  for (int i = 3; i < 6; ++i) p.motorRow[i] = t.hasActiveWrist;
  p.motorRow[6] = t.hasActiveGripper;
  p.motorRow[7] = false;
  // These two types override the general rows and range set above, so this block has to come after
  // them.
  if (t.type == 115 || t.type == 116) {
    p.motorRow[4] = p.motorRow[5] = false;
    p.motorRow[7] = true;
    p.motorRange[7] = {22768, 42768};
  }

  const uint8_t encMask = RowMask(t.encMask);
  for (int i = 0; i < 8; ++i) {
    p.encoderRange[i] = {SliderBound(t.encMin[i], INT_MIN, INT_MAX), SliderBound(t.encMax[i], INT_MIN, INT_MAX)};
    p.encoderRow[i] = (encMask >> i) & 1;
  }

  // At least eight indicators show, but only existing buttons are enabled: one button gives eight
  // visible and one enabled.
  const int shown = std::max(8, t.buttonCount);
  for (int i = 0; i < 16; ++i) {
    p.indicatorVisible[i] = i < shown;
    p.indicatorEnabled[i] = i < t.buttonCount;
  }
  return p;
}

ForceSliderLimits ForceSliders(bool limited, double maxForce, double maxTorque) {
  // Force and gripper limits are scaled from N to mN, torque stays in mNm: unlimited 20 N and 450
  // mNm give 20000, 450 and 8000.
  const double f = limited ? 2 : maxForce, t = limited ? 100 : maxTorque, g = limited ? 2 : 8;
  auto bound = [](double v) { return SliderBound(v, 0, INT_MAX); };
  return {bound(1000 * f), bound(t), bound(1000 * g)};
}

int CurrentAfterRemoval(int current, int removed) {
  if (current < 0) return current;
  // Removing entry 0 while it is selected gives -1, even if other entries remain. With 3 selected,
  // removing 1 gives 2.
  if (removed == current) return removed - 1;  // the entry before it, or none
  if (current > removed) return current - 1;
  return current;
}
