// Controller-memory defaults by device type: what a device's memory holds
// when its configuration is built from defaults (unreadable controller
// memory, simulated devices, default queries).
#include <cmath>

#include "haptic/core/tklITKL.h"
#include "haptic/mechanisms/tklRotator.h"
#include "haptic/mechanisms/tklTranslator.h"
#include "haptic/memory/tklMemory.h"

namespace {

// Tests the types in turn and stops at the first match; the type tables below are built on it.
bool In(int type, std::initializer_list<int> types) {
  for (int t : types)
    if (t == type) return true;
  return false;
}

// MasksOf fills this by position, so the order of the fields must match every row there.
// SetInternalConfig writes the first seven to parameters 1 to 7, rev to 92 and velThresh to 16.
struct Masks {
  int enc, encRot, mot, motRot, vel, encPrst, watchdog, rev, velThresh;
};

// The first matching row wins. In the bit masks 127 sets bits 0 to 6 and 207 sets bits 0 to 3, 6
// and 7.
Masks MasksOf(int type) {
  if (In(type, {33, 63})) return {7, 7, 7, 7, 7, 7, 0, 0, 1000};
  if (In(type, {34, 36})) return {63, 55, 7, 7, 7, 7, 0, 0, 1000};
  if (In(type, {35, 37})) return {127, 127, 71, 71, 7, 7, 0, 0, 1000};
  if (type == 101) return {63, 7, 7, 0, 0, 0, 0, 0, 0};
  if (type == 110) return {63, 7, 7, 0, 0, 0, 50, 0, 0};
  if (type == 111) return {63, 7, 7, 0, 7, 0, 0, 0, 0};
  if (In(type, {102, 103, 104, 105})) return {127, 119, 127, 72, 7, 0, 50, 0, 0};
  if (type == 108) return {127, 3, 127, 60, 7, 0, 50, 0, 0};
  if (type == 109) return {127, 2, 127, 61, 7, 0, 50, 0, 0};
  if (type == 112) return {63, 3, 63, 60, 7, 0, 50, 2, 0};
  if (type == 113) return {63, 2, 63, 61, 7, 0, 50, 2, 0};
  if (type == 114) return {127, 3, 255, 60, 7, 0, 50, 0, 0};
  if (type == 115) return {207, 71, 207, 64, 7, 0, 50, 0, 0};
  if (type == 116) return {207, 87, 207, 80, 7, 0, 50, 0, 0};
  if (In(type, {117, 121})) return {127, 3, 127, 60, 7, 0, 50, 3, 0};
  if (In(type, {118, 122})) return {127, 2, 127, 61, 7, 0, 50, 3, 0};
  if (type == 207) return {127, 115, 127, 76, 7, 0, 50, 0, 0};
  if (type == 208) return {127, 114, 127, 77, 7, 0, 50, 0, 0};
  if (type == 60) return {7, 0, 7, 0, 0, 0, 0, 0, 0};
  // A type with no row of its own gets all eight bits in enc and mot and zero in the rest.
  return {255, 0, 255, 0, 0, 0, 0, 0, 0};
}

// Device types with a lock motor on channel 7.
bool LockOnChannel7(int type) { return In(type, {108, 109, 117, 118, 121, 122}); }

// Nearest integer, halves away from zero.
double Round(double x) { return std::round(x); }

}  // namespace

// Gives -1 for an index outside 0 to 2 or a type without such a lock. Types 112 and 113 depend on
// the revision: (112, 0, 0) gives 339000, while (112, 2, 0) misses the first test and gives
// 302000.
int TKL::GetExtendedLock(int type, int revision, int index) {
  if (index < 0 || index > 2) return -1;
  if (In(type, {114, 117, 118, 121, 122, 108, 109}) || (In(type, {112, 113}) && revision == 0))
    return index == 0 ? 339000 : 341000;
  if (In(type, {112, 113})) return 302000;
  return -1;
}

// Follows the same -1 rule as GetExtendedLock. Types 108 and 109, and 112 and 113 at revision 0,
// return the same values here as there; the other listed types have a separate retracted value.
int TKL::GetRetractedLock(int type, int revision, int index) {
  if (index < 0 || index > 2) return -1;
  if (In(type, {114, 117, 118, 121, 122})) return 160000;
  if (In(type, {108, 109}) || (In(type, {112, 113}) && revision == 0)) return index == 0 ? 339000 : 341000;
  if (In(type, {112, 113})) return 141000;
  return -1;
}

// SetDefaultConfig calls this after building and configuring the mechanisms, because presets and
// ranges are computed from the defaults of Base and Wrist. Values are collected in local arrays
// first, general ones before type-specific ones, and written to the memory object at the end.
// Without a memory object it does nothing and still returns 0.
int TKL::ITKL::SetInternalConfig(int type, uint16_t motorZero) {
  if (!Memory) return 0;
  tklMemory &m = *Memory;
  const Masks k = MasksOf(type);
  const bool t60 = type == 60;

  // Encoder counts of a base angle in degrees, from the base's defaults for
  // this type and motor zero.
  auto baseDefault = [&](int id) { return Base ? Base->GetDefaultParam(id, type, motorZero) : 0.0; };
  // Shifts the angle by 90 degrees and scales it as a fraction of a full turn. If parameters 125
  // and 124 multiplied to 8000, 0 degrees would give 2000 counts and -90 degrees would give 0.
  // Without a Base the result is 0.
  auto baseCounts = [&](double degrees) {
    return Round(baseDefault(125) * baseDefault(124) * (degrees * M_PI / 180.0 + M_PI / 2.0) / (2.0 * M_PI));
  };
  const double angleRet = baseDefault(174);
  const double angleExt = baseDefault(175);

  double dacGain[8], dacOfst[8], preset[8], encMin[8], encMax[8];

  // DAC gains.
  for (double &g : dacGain) g = t60 ? 0 : 9175;
  if (In(type, {112, 113})) {
    const double v[8] = {9175, 9175, 9175, 8441, 8441, 639, 30146, 9175};
    for (int i = 0; i < 8; ++i) dacGain[i] = v[i];
  } else if (LockOnChannel7(type)) {
    // The 30146 entry sits at index 7 here, the lock motor's channel, but at index 6 for types
    // 112, 113 and 114.
    const double v[8] = {9175, 9175, 9175, 8441, 8441, 639, 639, 30146};
    for (int i = 0; i < 8; ++i) dacGain[i] = v[i];
  } else if (type == 114) {
    const double v[8] = {9175, 9175, 9175, 8441, 8441, 8441, 30146, 9175};
    for (int i = 0; i < 8; ++i) dacGain[i] = v[i];
  } else if (In(type, {115, 116})) {
    const double v[8] = {9175, 9175, 9175, 8441, 8441, 9175, 8441, 9175};
    for (int i = 0; i < 8; ++i) dacGain[i] = v[i];
  }

  // DAC offsets: a calibrated offset already held is kept; 0 means none.
  double ofstDefault[8];
  for (double &o : ofstDefault) o = 11796;
  // The short tables start at channel 3, so channels 0 to 2 keep 11796. Types 112 and 113 list
  // only four values, which leaves channel 7 at 11796 as well.
  if (LockOnChannel7(type)) {
    const double v[5] = {12163, 12163, 16064, 16064, 1310};
    for (int i = 0; i < 5; ++i) ofstDefault[3 + i] = v[i];
  } else if (In(type, {112, 113})) {
    const double v[4] = {12163, 12163, 16064, 1310};
    for (int i = 0; i < 4; ++i) ofstDefault[3 + i] = v[i];
  } else if (type == 114) {
    const double v[5] = {12163, 12163, 12163, 1310, 10250};
    for (int i = 0; i < 5; ++i) ofstDefault[3 + i] = v[i];
  } else if (In(type, {115, 116})) {
    ofstDefault[3] = ofstDefault[4] = ofstDefault[6] = 12163;
  }
  for (int i = 0; i < 8; ++i) {
    // Parameters 26 to 33 are read before this function overwrites them. A held 12000 stays 12000,
    // a held 0 takes the type's default, and type 60 gets 0 whatever is held.
    double held = m.GetParam(26 + i);
    dacOfst[i] = t60 ? 0.0 : (held != 0.0 ? held : ofstDefault[i]);
  }
  // Must follow the loop: on these types channel 7 gets 1310 even when another offset is held.
  if (LockOnChannel7(type)) dacOfst[7] = 1310;

  // Encoder presets.
  for (double &p : preset) p = t60 ? 0 : 32768;
  if (In(type, {33, 34, 35, 36, 37})) {
    preset[0] = 30500;
    preset[1] = 21500;
    preset[2] = 21500;
  } else if (In(type, {108, 109, 112, 113, 117, 118, 121, 122, 207, 208})) {
    // Channel 0 is preset at the angle of parameter 174, channels 1 and 2 at that of 175; type 114
    // uses 175 for all three.
    preset[0] = baseCounts(angleRet);
    preset[1] = preset[2] = baseCounts(angleExt);
  } else if (type == 114) {
    preset[0] = preset[1] = preset[2] = baseCounts(angleExt);
  }

  // Encoder ranges.
  for (int i = 0; i < 8; ++i) {
    encMin[i] = 0;
    encMax[i] = 65535;
  }
  if (Base) {
    for (int i = 0; i < 3; ++i) {
      encMin[i] = baseCounts(angleRet);
      encMax[i] = baseCounts(angleExt);
    }
  }
  if (Wrist) {
    double res = Wrist->GetDefaultParam(300, type, motorZero);
    for (int i = 0; i < 3; ++i) {
      // Taking the absolute value keeps the minimum at or below the maximum if a default is
      // negative. With a resolution of 36000, a default of 60 or -60 gives a half width of 6000
      // and the range 26768 to 38768.
      double half = std::fabs(Round(Wrist->GetDefaultParam(349 + i, type, motorZero) * res / 360.0));
      encMin[3 + i] = 32768 - half;
      encMax[3 + i] = 32768 + half;
    }
  }
  // Takes the four minima for channels 3 to 6, then their four maxima. Channels 0 to 2 and 7 are
  // left as they are, which is why types 115 and 116 set channel 7 separately.
  auto ranges = [&](double a, double b, double c, double d, double e, double f, double g, double h) {
    encMin[3] = a, encMin[4] = b, encMin[5] = c, encMin[6] = d;
    encMax[3] = e, encMax[4] = f, encMax[5] = g, encMax[6] = h;
  };
  if (type == 35) {
    // Moves both ends of the range computed above, so its width stays the same. Type 37 shifts it
    // the other way.
    encMin[5] -= 311, encMax[5] -= 311;
    encMin[6] = 32768, encMax[6] = 38000;
  } else if (type == 37) {
    encMin[5] += 311, encMax[5] += 311;
    encMin[6] = 28000, encMax[6] = 32768;
  } else if (type == 101) {
    for (int i = 3; i < 6; ++i) encMin[i] = 15580, encMax[i] = 17090;
  } else if (In(type, {102, 104, 207})) {
    ranges(18000, 23500, 31000, 32768, 52500, 42000, 48000, 38768);
  } else if (In(type, {103, 105, 208})) {
    ranges(13000, 23500, 17500, 26768, 47500, 42000, 34500, 32768);
  } else if (In(type, {108, 117, 121})) {
    ranges(10000, 22321, 22024, 32768, 42000, 43215, 43512, 36950);
  } else if (In(type, {109, 118, 122})) {
    ranges(24000, 22321, 22024, 28586, 55000, 43215, 43512, 32768);
  } else if (type == 110) {
    for (int i = 3; i < 6; ++i) {
      // The same angle formula as baseCounts, but with a fixed 2000 counts per turn: 0 degrees
      // gives 500.
      encMin[i] = Round((angleRet * M_PI / 180.0 + M_PI / 2.0) / (2.0 * M_PI) * 2000.0);
      encMax[i] = Round((angleExt * M_PI / 180.0 + M_PI / 2.0) / (2.0 * M_PI) * 2000.0);
    }
  } else if (type == 111) {
    for (int i = 0; i < 3; ++i) {
      const double lo[3] = {31440, 32000, 31290}, hi[3] = {34100, 33425, 34245};
      encMin[3 + i] = lo[i], encMax[3 + i] = hi[i];
    }
  } else if (In(type, {112, 113})) {
    ranges(20829, 22321, 22024, 32768, 44708, 43215, 43512, 33180);
  } else if (type == 114) {
    ranges(12668, 23026, 22383, 32768, 52868, 42404, 43585, 33650);
  } else if (type == 115) {
    ranges(26288, 0, 0, 32768, 44648, 65535, 65535, 35100);
    encMin[7] = 24000, encMax[7] = 60000;
  } else if (type == 116) {
    ranges(20888, 0, 0, 32768, 39248, 65535, 65535, 35100);
    encMin[7] = 24000, encMax[7] = 60000;
  } else if (t60) {
    // Replaces all eight ranges, including those taken from Base and Wrist, with signed ones
    // around 0.
    for (int i = 0; i < 8; ++i) encMin[i] = -1600, encMax[i] = 1600;
  }

  // Locks.
  const int rev = k.rev;
  // The bits of lockMask match the entries of lock: 7 covers entries 0 to 2, and 8 covers entry 3.
  double lockMask = 0, lock[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (In(type, {108, 112, 117, 121})) {
    lockMask = 7;
    // The revision comes from the type table, not from a controller. Type 112 has revision 2
    // there, so its locks are 141000, 141000 and 302000; type 117 gets 160000, 160000 and 341000.
    lock[0] = TKL::GetRetractedLock(type, rev, 0);
    lock[1] = TKL::GetRetractedLock(type, rev, 1);
    lock[2] = TKL::GetExtendedLock(type, rev, 2);
  } else if (In(type, {109, 113, 114, 118, 122})) {
    lockMask = 7;
    lock[0] = TKL::GetRetractedLock(type, rev, 0);
    // In this group entry 1 is the extended one, instead of entry 2: type 114 gets 160000, 341000
    // and 160000.
    lock[1] = TKL::GetExtendedLock(type, rev, 1);
    lock[2] = TKL::GetRetractedLock(type, rev, 2);
  } else if (In(type, {115, 116})) {
    lockMask = 8;
    lock[3] = 32768;
  }

  // Button timing.
  double peak = 10000, recall = 6000, depth = 400;
  if (LockOnChannel7(type)) {
    peak = 5000, recall = 2500, depth = 200;
  } else if (In(type, {115, 116})) {
    peak = 6000, recall = 5000, depth = 200;
  } else if (t60) {
    peak = recall = depth = 0;
  }

  // Written in this order (the order is visible to whoever watches the
  // memory object's changes).
  m.SetParam(0, type);
  // Position i goes to parameter 1 + i. The explicit conversions are needed because list
  // initialisation rejects narrowing a non-constant int to double.
  const double masks[7] = {double(k.enc), double(k.encRot), double(k.mot), double(k.motRot),
                           double(k.vel), double(k.encPrst), double(k.watchdog)};
  for (int i = 0; i < 7; ++i) m.SetParam(1 + i, masks[i]);
  m.SetParam(8, 0);
  m.SetParam(9, 0);
  m.SetParam(10, 0);
  m.SetParam(11, t60 ? 0 : 6);
  m.SetParam(12, peak);
  m.SetParam(13, recall);
  m.SetParam(14, 0);
  m.SetParam(15, depth);
  m.SetParam(16, k.velThresh);
  m.SetParam(17, 0);
  // These blocks of eight fill parameters 18 to 57 without gaps. They go straight to the memory
  // object, so the controller save and Base updates in ITKL::SetParam are not triggered;
  // SetDefaultConfig ends with UpdateConfig instead.
  for (int i = 0; i < 8; ++i) m.SetParam(18 + i, dacGain[i]);
  for (int i = 0; i < 8; ++i) m.SetParam(26 + i, dacOfst[i]);
  for (int i = 0; i < 8; ++i) m.SetParam(34 + i, preset[i]);
  for (int i = 0; i < 8; ++i) m.SetParam(42 + i, encMin[i]);
  for (int i = 0; i < 8; ++i) m.SetParam(50 + i, encMax[i]);
  for (int i = 58; i <= 73; ++i) m.SetParam(i, 0);
  if (t60) {
    m.SetParam(74, 32768);
    m.SetParam(75, 4095);
  } else {
    m.SetParam(74, motorZero);
    // UpdateConfig reads 75 as the half range. A zero of 32768 gives 32767 and a zero of 2048
    // gives 2047, so zero plus the half range stays within the scale.
    m.SetParam(75, motorZero - 1);
  }
  for (int i = 76; i <= 91; ++i) m.SetParam(i, 32768);
  m.SetParam(93, lockMask);
  m.SetParam(92, rev);
  if (In(type, {112, 113})) {
    const double v[6] = {0.04, 0, 0, 339000, 341000, 341000};
    for (int i = 0; i < 6; ++i) m.SetParam(1000 + i, v[i]);
  }
  for (int i = 0; i < 8; ++i) {
    m.SetParam(500 + i, 0);
    // GetDefaultParam answers 340200 for 508 to 510, not these values, while a device of type 112
    // or 113 holds revision 0.
    m.SetParam(508 + i, lock[i]);
  }

  if (t60) {
    // Matches the half range written to 75 for type 60. When a device is opened, ConfigDevice
    // later sets both arrays again from MotHalfRange.
    for (int i = 0; i < 8; ++i) MaxMot[i] = MaxUsableMot[i] = 4095;
  }
  return 0;
}
