/*
 * Models a three-axis rotary wrist: encoder counts become joint angles, an orientation matrix and
 * a Jacobian, and torques become motor commands and back, with gravity and inertia terms.
 * Calibration values enter by numeric id through Store, and UpdateConfig turns them into derived
 * constants such as RadPerCount, Mount, TrqToDac and the torque extrema, which the conversions
 * then read. SetConfig loads a type's defaults and ends in UpdateConfig, so a value that feeds a
 * derived constant must be followed by that call. Link geometry is worked out in the wrist base
 * frame, and Mount carries it to the outer base frame. Angles are in radians, and a passive object
 * answers torque queries with zeros or the motor zero value.
 */
#include "haptic/mechanisms/tklGyrato.h"

#include <cmath>

#include "haptic/core/tklError.h"
#include "haptic/mechanisms/tklConvert.h"

namespace {

constexpr int kFirst = 300;
// Ids run without gaps from 300 to 356, which makes 57; the name table and every range check rest
// on this count.
constexpr int kCount = 57;
// A passive object exposes ids 300 to 308 only, since the motor and gravity values start above
// that.
constexpr int kLastPassive = 308;
constexpr double kPi = 3.14159265358979323846;

using M3 = double[3][3];

// Rotation by a radians about x for column vectors, right-handed: at a = pi/2 the second column is
// (0, 0, 1), so y turns to z.
void RotX(double a, double A[3][3]) {
  const double c = std::cos(a), s = std::sin(a);
  const double m[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) A[r][k] = m[r][k];
}

// Here the minus sign sits below the diagonal, unlike in RotX and RotZ, which keeps the turn
// right-handed: at pi/2 the third column is (1, 0, 0), so z turns to x.
void RotY(double a, double A[3][3]) {
  const double c = std::cos(a), s = std::sin(a);
  const double m[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) A[r][k] = m[r][k];
}

// At pi/2 the first column is (0, 1, 0), so x turns to y.
void RotZ(double a, double A[3][3]) {
  const double c = std::cos(a), s = std::sin(a);
  const double m[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) A[r][k] = m[r][k];
}

// out = A·B (out may alias neither).
void Mul(const double A[3][3], const double B[3][3], double out[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = A[r][0] * B[0][c] + A[r][1] * B[1][c] + A[r][2] * B[2][c];
}

// A = A·B in place.
void MulRight(double A[3][3], const double B[3][3]) {
  // Mul reads its inputs while it writes, so the product goes to a temporary first; writing
  // straight into A would corrupt the rows still being read.
  M3 t;
  Mul(A, B, t);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) A[r][c] = t[r][c];
}

// v and out must be different arrays, because out[0] is written before v[0] is read for the next
// row.
void MulVec(const double A[3][3], const double v[3], double out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = A[r][0] * v[0] + A[r][1] * v[1] + A[r][2] * v[2];
}

// Multiplies by the transpose of A. For a rotation matrix that is the inverse, which is how
// JointTrqGravity brings a base-frame vector into the wrist frame. v and out must not overlap.
void MulTVec(const double A[3][3], const double v[3], double out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = A[0][c] * v[0] + A[1][c] * v[1] + A[2][c] * v[2];
}

// Right-handed a × b; out must be neither input, as later components still read the earlier ones.
void Cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double Det(const double A[3][3]) {
  return A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) - A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
         A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
}

// Inverse of A when it is not singular (|1/det| <= 1e12); false otherwise.
bool Inverse(const double A[3][3], double out[3][3]) {
  const double d = Det(A);
  // The negated comparison also rejects a NaN determinant, for which any <= is false. A
  // determinant of 0 gives an infinite reciprocal and is refused the same way. out is left
  // untouched on failure.
  if (!(std::fabs(1.0 / d) <= 1e12)) return false;
  const double k = 1.0 / d;
  // Transposed cofactors divided by the determinant. out must not alias A, because each entry
  // needs the original elements.
  out[0][0] = (A[1][1] * A[2][2] - A[1][2] * A[2][1]) * k;
  out[0][1] = (A[0][2] * A[2][1] - A[0][1] * A[2][2]) * k;
  out[0][2] = (A[0][1] * A[1][2] - A[0][2] * A[1][1]) * k;
  out[1][0] = (A[1][2] * A[2][0] - A[1][0] * A[2][2]) * k;
  out[1][1] = (A[0][0] * A[2][2] - A[0][2] * A[2][0]) * k;
  out[1][2] = (A[0][2] * A[1][0] - A[0][0] * A[1][2]) * k;
  out[2][0] = (A[1][0] * A[2][1] - A[1][1] * A[2][0]) * k;
  out[2][1] = (A[0][1] * A[2][0] - A[0][0] * A[2][1]) * k;
  out[2][2] = (A[0][0] * A[1][1] - A[0][1] * A[1][0]) * k;
  return true;
}

// False as soon as one component is NaN or infinite; TrqToMot uses it to keep such values away
// from its scaling.
bool Finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Type groups of the defaults table.
enum Group { kOther, k35_37, k102_104_207, k103_105_208, k108_121, k109_122, k112_113_117_118, k114 };

// The result indexes the eight-column rows in GetDefaultParam, so the enum order and the column
// order must stay the same. Unlisted types share column 0.
Group GroupOf(int type) {
  switch (type) {
    case 35: case 37: return k35_37;
    case 102: case 104: case 207: return k102_104_207;
    case 103: case 105: case 208: return k103_105_208;
    case 108: case 121: return k108_121;
    case 109: case 122: return k109_122;
    case 112: case 113: case 117: case 118: return k112_113_117_118;
    case 114: return k114;
    default: return kOther;
  }
}

// For other types SetConfig installs a zeroed model, so the inertia results for them are zero
// rather than an error.
bool HasInertiaConstants(int type) {
  switch (type) {
    case 102: case 103: case 104: case 105: case 207: case 208: return true;
    default: return false;
  }
}

const std::string &Name(int id) {
  // Entry n belongs to id 300 + n, so index 52 is id 352; inserting a name in the middle would
  // shift all later ones. Being static, the strings are built on first use and the returned
  // references stay valid.
  static const std::string names[kCount] = {
      "TKL_EEPROM_GYRATO_ENCRES",           "TKL_EEPROM_GYRATO_MASS",
      "TKL_EEPROM_GYRATO_AXISOFFSET",       "TKL_EEPROM_GYRATO_ENCMIN0",
      "TKL_EEPROM_GYRATO_ENCMAX0",          "TKL_EEPROM_GYRATO_ENCMIN1",
      "TKL_EEPROM_GYRATO_ENCMAX1",          "TKL_EEPROM_GYRATO_ENCMIN2",
      "TKL_EEPROM_GYRATO_ENCMAX2",          "TKL_EEPROM_GYRATO_MOTORREDUCTION0",
      "TKL_EEPROM_GYRATO_MOTORREDUCTION1",  "TKL_EEPROM_GYRATO_MOTORREDUCTION2",
      "TKL_EEPROM_GYRATO_MOTORVALMAX",      "TKL_EEPROM_GYRATO_MOTORZEROVAL",
      "TKL_EEPROM_GYRATO_MOTORVOLTMAX",     "TKL_EEPROM_GYRATO_DACVALUEPERVOLT",
      "TKL_EEPROM_GYRATO_MOTORNMPERAMP0",   "TKL_EEPROM_GYRATO_MOTORVOLTPERAMP0",
      "TKL_EEPROM_GYRATO_DACSLOPE0",        "TKL_EEPROM_GYRATO_DACSLOPE1",
      "TKL_EEPROM_GYRATO_DACSLOPE2",        "TKL_EEPROM_GYRATO_DACOFFSET0",
      "TKL_EEPROM_GYRATO_DACOFFSET1",       "TKL_EEPROM_GYRATO_DACOFFSET2",
      "TKL_EEPROM_GYRATO_ENCROTSIGN0",      "TKL_EEPROM_GYRATO_ENCROTSIGN1",
      "TKL_EEPROM_GYRATO_ENCROTSIGN2",      "TKL_EEPROM_GYRATO_MOTROTSIGN0",
      "TKL_EEPROM_GYRATO_MOTROTSIGN1",      "TKL_EEPROM_GYRATO_MOTROTSIGN2",
      "TKL_EEPROM_GYRATO_ANGOFFSETCG0X",    "TKL_EEPROM_GYRATO_ANGOFFSETCG1Y",
      "TKL_EEPROM_GYRATO_ANGOFFSETCG2Z",    "TKL_EEPROM_GYRATO_RADOFFSETCG0Y",
      "TKL_EEPROM_GYRATO_RADOFFSETCG1Z",    "TKL_EEPROM_GYRATO_RADOFFSETCG2X",
      "TKL_EEPROM_GYRATO_HOFFSETCG0X",      "TKL_EEPROM_GYRATO_HOFFSETCG1Y",
      "TKL_EEPROM_GYRATO_HOFFSETCG2Z",      "TKL_EEPROM_GYRATO_MASSCG0",
      "TKL_EEPROM_GYRATO_MASSCG1",          "TKL_EEPROM_GYRATO_MASSCG2",
      "TKL_EEPROM_GYRATO_ANGARMZ",          "TKL_EEPROM_GYRATO_KSPRING0",
      "TKL_EEPROM_GYRATO_KSPRING1",         "TKL_EEPROM_GYRATO_KSPRING2",
      "TKL_EEPROM_GYRATO_FOFFSET0",         "TKL_EEPROM_GYRATO_FOFFSET1",
      "TKL_EEPROM_GYRATO_FOFFSET2",         "TKL_EEPROM_GYRATO_ANGRET0",
      "TKL_EEPROM_GYRATO_ANGRET1",          "TKL_EEPROM_GYRATO_ANGRET2",
      "TKL_EEPROM_GYRATO_ANGARMX",          "TKL_EEPROM_GYRATO_MOTORNMPERAMP1",
      "TKL_EEPROM_GYRATO_MOTORNMPERAMP2",   "TKL_EEPROM_GYRATO_MOTORVOLTPERAMP1",
      "TKL_EEPROM_GYRATO_MOTORVOLTPERAMP2",
  };
  // No range check here: GetParamName calls HasParam first, and an id outside 300 to 356 would
  // read past the table.
  return names[id - kFirst];
}

// Whether storing the id changes a derived constant. The motor zero value
// (313) bounds the usable half range, hence the torque extrema.
bool FeedsDerived(int id) {
  // 342 and 352 are arm angles that enter Mount along with the axis offset 302, while 300 enters
  // the encoder scale.
  if (id == 300 || id == 302 || id == 342 || id == 352) return true;
  if (id >= 309 && id <= 313) return true;
  if (id >= 315 && id <= 338) return true;
  // Masses, springs and force offsets (339 to 341 and 343 to 348) are absent because
  // JointTrqGravity reads them afresh on each call.
  return id >= 353 && id <= 356;
}

// Inertia constants of the types that have them.
const tklGyrato::Inertia kInertia = {
    {0.3305, 0.1021, 0.4219},
    {{-0.1021, -0.0302, -0.0116}, {-0.0035, -0.0388, 0.0207}, {0.0041, 0.0008, -0.0011}},
    {{0.00045475934, 0.00013886718, -6.939512e-5, 0.00051354255, -1.6706033e-5, 0.0007329146},
     {0.00017437223, -1.0108829e-5, -7.0626612e-6, 7.721343e-5, -5.4652697e-5, 0.00013704202},
     {0.00026881269, -8.0743779e-6, -2.2227148e-5, 0.00057659866, -8.4493386e-6, 0.00037907316}},
    {1.05e-6, 1.05e-6, 1.05e-6},
};

}  // namespace

tklGyrato::tklGyrato(double axisOffset, const double m[3][3], bool active) : tklRotator(active) {
  // Set before SetConfig runs, which skips id 302 and builds Mount from whatever angle is already
  // stored. A null m skips the copy into OutputFrame.
  AxisOffset = axisOffset;
  if (m) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) OutputFrame[r][c] = m[r][c];
  }
  // Type 0 selects the default column, and 0x8000 is the middle of a 16-bit converter range. The
  // qualified name binds the call to this class's own version during construction.
  tklGyrato::SetConfig(0, 0x8000);
}

// ------------------------------------------------------------ parameters

bool tklGyrato::Store(int id, double v) {
  // Writes the raw field only and refreshes no derived constant; SetParam and SetConfig do that
  // afterwards. Returns false for 303 to 308 and for foreign ids, which have no field here.
  switch (id) {
    case 300: EncRes = v; return true;
    case 301: Mass = v; return true;
    case 302: AxisOffset = v; return true;
    case 309: case 310: case 311: MotorReduction[id - 309] = v; return true;
    // Held as 16-bit integers, so Load gives back the converted value, not necessarily the number
    // passed in. The rotation signs below are converted to integers as well.
    case 312: MotorValMax = tklParamTruncWrap<uint16_t>(v); return true;
    case 313: MotorZeroVal = tklParamTruncWrap<uint16_t>(v); return true;
    case 314: MotorVoltMax = v; return true;
    case 315: DacValuePerVolt = v; return true;
    case 316: MotorNmPerAmp[0] = v; return true;
    case 317: MotorVoltPerAmp[0] = v; return true;
    case 318: case 319: case 320: DacSlope[id - 318] = v; return true;
    case 321: case 322: case 323: DacOffset[id - 321] = v; return true;
    case 324: case 325: case 326: EncRotSign[id - 324] = tklParamTruncWrap<int16_t>(v); return true;
    case 327: case 328: case 329: MotRotSign[id - 327] = tklParamTruncWrap<int16_t>(v); return true;
    case 330: case 331: case 332: AngOffsetCG[id - 330] = v; return true;
    case 333: case 334: case 335: RadOffsetCG[id - 333] = v; return true;
    case 336: case 337: case 338: HOffsetCG[id - 336] = v; return true;
    case 339: case 340: case 341: MassCG[id - 339] = v; return true;
    case 342: AngArmZ = v; return true;
    case 343: case 344: case 345: KSpring[id - 343] = v; return true;
    case 346: case 347: case 348: FOffset[id - 346] = v; return true;
    case 349: case 350: case 351: AngRet[id - 349] = v; return true;
    case 352: AngArmX = v; return true;
    // Axis 0 has its own ids, 316 and 317, so axes 1 and 2 continue here: 354 - 352 gives index 2.
    case 353: case 354: MotorNmPerAmp[id - 352] = v; return true;
    case 355: case 356: MotorVoltPerAmp[id - 354] = v; return true;
    default: return false;
  }
}

double tklGyrato::Load(int id) const {
  // Mirrors the switch in Store; an id added to one needs the same field and index in the other,
  // or a value would not read back. Ids without a field give 0.
  switch (id) {
    case 300: return EncRes;
    case 301: return Mass;
    case 302: return AxisOffset;
    case 309: case 310: case 311: return MotorReduction[id - 309];
    case 312: return MotorValMax;
    case 313: return MotorZeroVal;
    case 314: return MotorVoltMax;
    case 315: return DacValuePerVolt;
    case 316: return MotorNmPerAmp[0];
    case 317: return MotorVoltPerAmp[0];
    case 318: case 319: case 320: return DacSlope[id - 318];
    case 321: case 322: case 323: return DacOffset[id - 321];
    case 324: case 325: case 326: return EncRotSign[id - 324];
    case 327: case 328: case 329: return MotRotSign[id - 327];
    case 330: case 331: case 332: return AngOffsetCG[id - 330];
    case 333: case 334: case 335: return RadOffsetCG[id - 333];
    case 336: case 337: case 338: return HOffsetCG[id - 336];
    case 339: case 340: case 341: return MassCG[id - 339];
    case 342: return AngArmZ;
    case 343: case 344: case 345: return KSpring[id - 343];
    case 346: case 347: case 348: return FOffset[id - 346];
    case 349: case 350: case 351: return AngRet[id - 349];
    case 352: return AngArmX;
    case 353: case 354: return MotorNmPerAmp[id - 352];
    case 355: case 356: return MotorVoltPerAmp[id - 354];
    default: return 0.0;
  }
}

int tklGyrato::SetConfig(int type, uint16_t zero) {
  for (int id = kFirst; id < kFirst + kCount; ++id) {
    // Of the skipped ids only 302 has a field, so the others lose nothing.
    if (id >= 302 && id <= 308) continue;  // AXISOFFSET keeps the constructor's angle
    Store(id, GetDefaultParam(id, type, zero));
  }
  // Must precede UpdateConfig, which multiplies the model's rotor inertias into MotorInertia.
  InertiaModel = HasInertiaConstants(type) ? kInertia : Inertia{};
  JointOffset[0] = JointOffset[1] = 0.0;
  // Types 35 and 37 shift the last joint by +30 and -30 degrees. The offset has no parameter id,
  // so SetParam cannot change it.
  JointOffset[2] = type == 35 ? kPi / 6 : type == 37 ? -kPi / 6 : 0.0;
  // Run once at the end, since refreshing after each Store would derive constants from a
  // half-loaded set.
  return UpdateConfig();
}

bool tklGyrato::HasParam(int id) const {
  // 303 to 308 count as present even though they have no field; GetParam returns 0 for them.
  return id >= kFirst && id <= (Active ? kFirst + kCount - 1 : kLastPassive);
}

double tklGyrato::GetParam(int id) const {
  if (!HasParam(id)) return 0.0;
  return Load(id);
}

const std::string &tklGyrato::GetParamName(int id) const {
  if (!HasParam(id)) return tklParamNameUndefined;
  return Name(id);
}

double tklGyrato::GetDefaultParam(int id, int type, uint16_t zero) const {
  // Defaults depend only on id, type and zero, not on the object's current values, so
  // GetLowerParam and GetUpperParam can build their bands on them.
  const Group g = GroupOf(type);
  const double z = zero;
  // Per-group columns: other, 35/37, 102/104/207, 103/105/208, 108/121,
  // 109/122, 112/113/117/118, 114.
  auto col = [g](const double (&v)[8]) { return v[g]; };
  switch (id) {
    case 300: return 4000;
    case 301: return col({0, 0, 1.15, 1.15, 1.232207, 1.232207, 0.9222, 0});
    case 302: return col({0, 0, 0, 0, 5 * kPi / 12, 5 * kPi / 12, 0, 0});
    case 309:
      return col({1, 1, 12.95, 12.95, 13.645637583892617, 13.645637583892617, 13.432432432432433,
                  16.135135135135137});
    case 310:
      return col({1, 1, 11.74, 11.74, 13.644578139980823, 13.644578139980823, 13.432432432432433,
                  16.135135135135137});
    case 311:
      return col({1, 1, 7.63, 7.63, 6.797801434853043, 6.797801434853043, 6.675675675675675, 6.675675675675675});
    // The converter values follow the requested zero: 0x8000 gives a zero of 32768 and 32767 here.
    case 312: return z - 1;
    case 313: return z;
    case 315: return z;
    case 316: case 353: return col({0.044, 0.044, 0.044, 0.044, 0.0452, 0.0452, 0.0452, 0.0452});
    case 354: return col({0.044, 0.044, 0.044, 0.044, 0.028, 0.028, 0.028, 0.0452});
    case 317: case 355: return 1;
    case 356: return col({1, 1, 1, 1, 1.25549, 1.25549, 1.25549, 1});
    case 318: case 319: case 320: return 1;
    // Axis 0 uses the same sign for encoder and motor. Type 102 gets 1 while 104 and 207 get -1,
    // so the group alone cannot decide; the zeros in columns 2 and 3 are placeholders that the two
    // returns above them keep out of reach.
    case 324: case 327:
      if (g == k102_104_207) return type == 102 ? 1 : -1;
      if (g == k103_105_208) return type == 103 ? 1 : -1;
      return col({1, 1, 0, 0, -1, -1, -1, -1});
    case 328:
      // The same split by type as for axis 0, but only in this group; the zero in its column is
      // not reached.
      if (g == k103_105_208) return type == 103 ? 1 : -1;
      return col({1, 1, -1, 0, -1, -1, -1, -1});
    case 325: case 326: case 329: return col({1, 1, -1, -1, -1, -1, -1, -1});
    case 330: return col({0, 0, 3.51, -0.3684, -0.16711, 3.308702, 0, -0.31});
    case 331: return col({0, 0, -0.1608, -0.1608, -3.053393, -3.053393, 3.27777, 3.56559});
    case 332: return col({0, 0, 0.0375, -0.0375, -3.133341, 3.133341, 0, 0.006793});
    case 333: return col({0, 0, 0.0394, 0.0394, 0.054661, 0.054661, 0, 0.011423});
    case 334: return col({0, 0, 0.021, 0.021, 0.042051, 0.042051, 0.037565, 0.011309});
    case 335: return col({0, 0, 0.00389, 0.00389, 0.005915, 0.005915, 0.023401, 0.02569});
    case 336: return col({0, 0, 0, 0, -0.096045, -0.096045, 0, -0.06587});
    case 337: return col({0, 0, -0.0388, 0.0388, 0.048983, -0.048983, 0, -0.003759});
    case 338: return col({0, 0, -0.00166, -0.00166, -0.026339, -0.026339, -0.04326, 0.137});
    case 339: return col({0, 0, 0.3305, 0.3305, 0.351089, 0.351089, 0, 0.2981});
    case 340: return col({0, 0, 0.1021, 0.1021, 0.182371, 0.182371, 0.1476, 0.24008});
    case 341: return col({0, 0, 0.397, 0.397, 0.317747, 0.317747, 0.106, 0.3332});
    // Within a group the arm angle still varies: 102 and 104 give 45 degrees and 207 gives 0, with
    // the opposite sign for 103 and 105.
    case 342:
      if (g == k102_104_207) return type == 207 ? 0 : kPi / 4;
      if (g == k103_105_208) return type == 208 ? 0 : -kPi / 4;
      return col({0, 0, 0, 0, 0, 0, 0, kPi / 2});
    case 349: return col({-120.42, -120.42, -100, -135, -135, -45, -80, -112});
    case 350: return col({-68.92, -68.92, -70, -70, -70, -70, -70, -55});
    case 351: return col({-162.72, -91.5, -20, -180, -145, -145, -144.85, -140});
    case 352: return col({0, 0, 0, 0, 0, 0, 0, kPi / 2});
    default: return 0.0;  // 303-308, 314, 321-323, 343-348 and foreign ids
  }
}

double tklGyrato::GetLowerParam(int id, int type, uint16_t zero) const {
  const double d = GetDefaultParam(id, type, zero);
  if (id >= 318 && id <= 320) return 0.8;
  // The offset band is in converter counts, so it is wider for the 0x8000 zero than for other
  // zeros.
  if (id >= 321 && id <= 323) return zero == 0x8000 ? -3200 : -200;
  // Angles, radii and masses use fixed margins, because a relative margin around a default of 0
  // would have no width. For type 0 the angle band is about ±0.3927.
  if (id >= 330 && id <= 332) return d - kPi / 8;
  if (id >= 333 && id <= 335) return d - 0.05;
  if (id >= 339 && id <= 341) return d - 0.1;
  // Everything else gets a 20 percent margin: an encoder resolution of 4000 gives 3200 here and
  // 4800 in GetUpperParam.
  return d - 0.2 * d;
}

double tklGyrato::GetUpperParam(int id, int type, uint16_t zero) const {
  const double d = GetDefaultParam(id, type, zero);
  if (id >= 318 && id <= 320) return 1.2;
  if (id >= 321 && id <= 323) return zero == 0x8000 ? 3200 : 200;
  if (id >= 330 && id <= 332) return d + kPi / 8;
  if (id >= 333 && id <= 335) return d + 0.05;
  if (id >= 339 && id <= 341) return d + 0.1;
  return d + 0.2 * d;
}

int tklGyrato::SetParam(int id, double value) {
  // Tested before the range check, so on a passive object id 400 gives -1, while on an active one
  // it gives 0.
  if (!Active && id > kLastPassive) return -1;
  // Unknown ids are ignored with a success code, as are 303 to 308 below.
  if (id < kFirst || id >= kFirst + kCount) return 0;
  if (!Store(id, value)) return 0;  // 303-308
  return FeedsDerived(id) ? UpdateConfig() : 0;
}

// Covers the whole id range whether or not the object is active, unlike HasParam.
int tklGyrato::GetParamCount() const { return kCount; }

int tklGyrato::GetAllParams(double *values, int start) const { return GetAllParamsFrom(kFirst, values, start); }

int tklGyrato::SetAllParams(const double *values, int start) { return SetAllParamsFrom(kFirst, values, start); }

// ------------------------------------------------------------ derived

uint16_t tklGyrato::Limit(int i) const {
  // Usable converter counts on either side of the motor zero. UpdateConfig and JointTrqToMot both
  // take it from here, so the published extrema and the limit applied to commands agree.
  return tklMotHalfRange(MotorZeroVal, MotorValMax, MaxMot[i]);
}

int tklGyrato::UpdateConfig() {
  // One zero divisor turns off all three scales. RadPerCount of 0 then serves as the flag by which
  // EncToJoint and JointToEnc refuse to convert, while this method still succeeds.
  const bool gains = EncRes != 0 && MotorReduction[0] != 0 && MotorReduction[1] != 0 && MotorReduction[2] != 0;
  // With a resolution of 4000 and a reduction of 1, one count is 2*pi/4000, about 0.00157 rad.
  // With a reduction of 12.95 it is about 0.000121 rad.
  for (int i = 0; i < 3; ++i)
    RadPerCount[i] = gains ? EncRotSign[i] * 2.0 * kPi / (EncRes * MotorReduction[i]) : 0.0;

  M3 a, b;
  // Mount = Rz(BaseAngleZ)·Ry(BaseAngleY)·Rx(BaseAngleX)·Rz(AngArmZ)·Ry(AxisOffset)·Rx(AngArmX).
  // Rotations do not commute, and each right multiplication turns about axes already turned, so
  // the sequence must stay as it is. It is built before the passive return because orientation is
  // needed without motors too.
  RotZ(BaseAngleZ, Mount);
  RotY(BaseAngleY, a);
  MulRight(Mount, a);
  RotX(BaseAngleX, a);
  MulRight(Mount, a);
  RotZ(AngArmZ, a);
  MulRight(Mount, a);
  RotY(AxisOffset, a);
  MulRight(Mount, a);
  RotX(AngArmX, b);
  MulRight(Mount, b);

  // Clears the off-diagonal terms, and leaves the whole matrix zero for a passive object; the
  // diagonal is filled in at the end.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) MotorInertia[r][c] = 0.0;
  if (!Active) {
    for (int i = 0; i < 3; ++i) {
      TrqToDac[i] = 1.0;
      TrqMin[i] = TrqMax[i] = 0.0;
      for (int k = 0; k < 3; ++k) LinkCG[i][k] = 0.0;
    }
    return 0;
  }
  // Torque divided by reduction and torque per ampere is a current; volts per ampere and converter
  // counts per volt turn it into counts. With sign 1, 32768 counts per volt, reduction 12.95 and
  // 0.044 per ampere the factor is about 57508 counts per unit of torque.
  for (int i = 0; i < 3; ++i)
    TrqToDac[i] = MotRotSign[i] * DacValuePerVolt * MotorVoltPerAmp[i] / (MotorReduction[i] * MotorNmPerAmp[i]);
  // Each centre is stored as a radius and angle in the plane across the link's own joint axis: yz
  // for the first, zx for the second, xy for the third. The results are in link coordinates and
  // are rotated with LinkFrames when used.
  LinkCG[0][0] = 0.0;
  LinkCG[0][1] = RadOffsetCG[0] * std::cos(AngOffsetCG[0]);
  LinkCG[0][2] = RadOffsetCG[0] * std::sin(AngOffsetCG[0]);
  LinkCG[1][0] = RadOffsetCG[1] * std::sin(AngOffsetCG[1]);
  LinkCG[1][1] = HOffsetCG[1];
  LinkCG[1][2] = RadOffsetCG[1] * std::cos(AngOffsetCG[1]);
  LinkCG[2][0] = RadOffsetCG[2] * std::cos(AngOffsetCG[2]);
  LinkCG[2][1] = RadOffsetCG[2] * std::sin(AngOffsetCG[2]);
  LinkCG[2][2] = HOffsetCG[2];
  // The extrema are the joint torques of the two outermost commands the
  // axis can send, through the same conversion the commands use: with a
  // negative motor sign, a calibrated offset or a left hand they stay
  // exactly the range that JointTrqToMot can honour, and ordered.
  for (int i = 0; i < 3; ++i) {
    const double l = Limit(i);
    // Solves the command formula TrqToDac·t·DacSlope + DacOffset = ±l for t. With TrqToDac -2,
    // slope 1, offset 10 and l = 100 the two ends are 55 and -45.
    double lo = (-l - DacOffset[i]) / (DacSlope[i] * TrqToDac[i]);
    double hi = (l - DacOffset[i]) / (DacSlope[i] * TrqToDac[i]);
    // JointTrqToMot negates the second torque for a left hand, so its range is mirrored here.
    if (i == 1 && LeftHanded) {
      lo = -lo;
      hi = -hi;
    }
    // A negative factor or the mirroring reverses the ends, so they are sorted: 55 and -45 become
    // the range -45 to 55.
    TrqMin[i] = lo < hi ? lo : hi;
    TrqMax[i] = lo < hi ? hi : lo;
    // A rotor seen through a gear counts with the square of the reduction: 12.95 squared times
    // 1.05e-6 is about 1.76e-4.
    MotorInertia[i][i] = MotorReduction[i] * MotorReduction[i] * InertiaModel.rotor[i];
  }
  return 0;
}

// ------------------------------------------------------------ kinematics

int tklGyrato::EncToJoint(const int32_t enc[3], double q[3]) const {
  if (!enc || !q) return tklFail(TKL_NULL_ARGUMENT);
  if (RadPerCount[0] == 0 || RadPerCount[1] == 0 || RadPerCount[2] == 0) return tklFail(TKL_GEOMETRY_ERROR);
  // Count 0x8000 is the encoder's zero, and the angle grows as the count falls when RadPerCount is
  // positive. At 0.00157 rad per count, 31768 is 1000 below and gives about 1.57 rad. The cast to
  // double keeps the subtraction from overflowing for extreme counts.
  for (int i = 0; i < 3; ++i) q[i] = (static_cast<double>(enc[i]) - 0x8000) * (-RadPerCount[i]) + JointOffset[i];
  if (LeftHanded) q[1] = -q[1];
  return 0;
}

int tklGyrato::JointToEnc(const double q[3], int32_t enc[3]) const {
  if (!q || !enc) return tklFail(TKL_NULL_ARGUMENT);
  if (RadPerCount[0] == 0 || RadPerCount[1] == 0 || RadPerCount[2] == 0) return tklFail(TKL_GEOMETRY_ERROR);
  // Results collect here so that a failure on a later axis leaves the caller's enc unchanged.
  int32_t out[3];
  for (int i = 0; i < 3; ++i) {
    // Undoes the left-hand flip before the offset, the reverse of the order in EncToJoint.
    const double qi = (i == 1 && LeftHanded) ? -q[i] : q[i];
    // The lower bound comes from 0x8000 + 2147450879 = 2147483647, the largest int32_t; one count
    // less would overflow the subtraction.
    int32_t counts;
    // 0x8000 - counts must fit as well: refuse what cannot be a count.
    if (!tklRoundCount((qi - JointOffset[i]) / RadPerCount[i], counts) || counts < -2147450879)
      return tklFail(TKL_GEOMETRY_ERROR);
    out[i] = 0x8000 - counts;
  }
  for (int i = 0; i < 3; ++i) enc[i] = out[i];
  return 0;
}

// The rotation angles are the joint angles themselves, so both conversions to and from counts
// simply forward.
int tklGyrato::EncToRot(const int32_t enc[3], double rot[3]) const { return EncToJoint(enc, rot); }

int tklGyrato::RotToEnc(const double rot[3], int32_t enc[3]) const { return JointToEnc(rot, enc); }

int tklGyrato::JointToRot(const double q[3], double rot[3]) const {
  int32_t enc[3];
  // Goes through counts, so the result is rounded to whole encoder steps and fails where
  // JointToEnc fails; RotToJoint is a plain copy.
  if (JointToEnc(q, enc) < 0) return -1;
  return EncToRot(enc, rot);
}

int tklGyrato::RotToJoint(const double rot[3], double q[3]) const {
  if (!rot || !q) return tklFail(TKL_NULL_ARGUMENT);
  for (int i = 0; i < 3; ++i) q[i] = rot[i];
  return 0;
}

// R = Mount·Rx(q0)·Ry(q1)·Rz(q2)·OutputFrame, so all joints at zero give Mount·OutputFrame. A and
// C take turns as destination because Mul forbids its output to be an input.
int tklGyrato::JointToMatrix(const double q[3], double R[3][3]) const {
  if (!q || !R) return tklFail(TKL_NULL_ARGUMENT);
  M3 A, B, C;
  RotX(q[0], B);
  Mul(Mount, B, A);
  RotY(q[1], B);
  Mul(A, B, C);
  RotZ(q[2], B);
  Mul(C, B, A);
  Mul(A, OutputFrame, R);
  return 0;
}

int tklGyrato::EncToMatrix(const int32_t enc[3], double R[3][3]) const {
  double q[3];
  if (EncToJoint(enc, q) < 0) return -1;
  return JointToMatrix(q, R);
}

// Column i is the direction of joint axis i in the outer base frame, so J times the joint rates is
// the angular velocity. The determinant equals cos(q1): the first and third axes line up at q1 =
// ±90 degrees, and J has no inverse there.
int tklGyrato::JointToJacobian(const double q[3], double J[3][3]) const {
  if (!q || !J) return tklFail(TKL_NULL_ARGUMENT);
  const double c0 = std::cos(q[0]), s0 = std::sin(q[0]);
  const double c1 = std::cos(q[1]), s1 = std::sin(q[1]);
  // Joint axes in the wrist base frame: x, Rx(q0)·y, Rx(q0)·Ry(q1)·z.
  const double axes[3][3] = {{1, 0, 0}, {0, c0, s0}, {s1, -s0 * c1, c0 * c1}};
  for (int col = 0; col < 3; ++col) {
    double v[3];
    MulVec(Mount, axes[col], v);
    for (int r = 0; r < 3; ++r) J[r][col] = v[r];
  }
  return 0;
}

// F[k] is the orientation of link k after joints 0 to k, relative to the wrist base and without
// Mount. Callers take the second joint's axis from the y column of F[0] and the third's from the z
// column of F[1].
void tklGyrato::LinkFrames(const double q[3], double F[3][3][3]) {
  M3 r;
  RotX(q[0], F[0]);
  RotY(q[1], r);
  Mul(F[0], r, F[1]);
  RotZ(q[2], r);
  Mul(F[1], r, F[2]);
}

// ------------------------------------------------------------ torques

int tklGyrato::GetJointTrqExtrema(const double q[3], double tMin[3], double tMax[3]) const {
  (void)q;
  // The range does not depend on the pose, so q is ignored and may be null.
  if (!tMin || !tMax) return tklFail(TKL_NULL_ARGUMENT);
  for (int i = 0; i < 3; ++i) {
    tMin[i] = Active ? TrqMin[i] : 0.0;
    tMax[i] = Active ? TrqMax[i] : 0.0;
  }
  return 0;
}

// Gives the joint torques that hold the links and gripper still, plus a spring term and a constant
// offset per joint. cg is the gripper's centre in the last link's frame.
int tklGyrato::JointTrqGravity(const double q[3], double trq[3], const double cg[3], double g) const {
  if (!q || !trq) return tklFail(TKL_NULL_ARGUMENT);
  if (!Active) {
    trq[0] = trq[1] = trq[2] = 0.0;
    return 0;
  }
  const double down[3] = {0, 0, -g};
  double gb[3];
  // The weight direction is turned into the wrist base frame, where the link frames and axes
  // already are.
  MulTVec(Mount, down, gb);

  double F[3][3][3];
  LinkFrames(q, F);
  const double axes[3][3] = {{1, 0, 0}, {F[0][0][1], F[0][1][1], F[0][2][1]}, {F[1][0][2], F[1][1][2], F[1][2][2]}};

  // Moment of each body's weight about the wrist centre.
  double moment[4][3];
  // Without cg the gripper sits at the wrist centre, where its weight has no moment.
  const double zero[3] = {0, 0, 0};
  const double *centres[4] = {LinkCG[0], LinkCG[1], LinkCG[2], cg ? cg : zero};
  const double masses[4] = {MassCG[0], MassCG[1], MassCG[2], GripperMass};
  for (int k = 0; k < 4; ++k) {
    double p[3], w[3];
    // The gripper, index 3, rides on the last link and so shares F[2].
    MulVec(F[k < 3 ? k : 2], centres[k], p);
    for (int r = 0; r < 3; ++r) w[r] = masses[k] * gb[r];
    Cross(p, w, moment[k]);
  }
  for (int i = 0; i < 3; ++i) {
    double sum = 0.0;
    // Joint i carries the bodies from i outwards: the first joint all four, the last only its own
    // link and the gripper.
    for (int k = i; k < 4; ++k) sum += Dot(moment[k], axes[i]);
    // The minus sign makes the torque oppose the weight: with an identity Mount, mass m at
    // distance r along y has moment -m·g·r about x, and the first joint gets +m·g·r.
    trq[i] = -sum + KSpring[i] * q[i] + FOffset[i];
  }
  return 0;
}

int tklGyrato::TrqToJointTrq(const double t[3], const double q[3], double trq[3]) const {
  if (!t || !q || !trq) return tklFail(TKL_NULL_ARGUMENT);
  if (!Active) {
    trq[0] = trq[1] = trq[2] = 0.0;
    return 0;
  }
  M3 J;
  if (JointToJacobian(q, J) < 0) return -1;
  // By virtual work the joint torque is Jᵀ·t. The separate buffer lets t and trq be the same
  // array.
  double out[3];
  MulTVec(J, t, out);
  for (int i = 0; i < 3; ++i) trq[i] = out[i];
  return 0;
}

int tklGyrato::JointTrqToTrq(const double trq[3], const double q[3], double t[3]) const {
  if (!trq || !q || !t) return tklFail(TKL_NULL_ARGUMENT);
  if (!Active) {
    t[0] = t[1] = t[2] = 0.0;
    return 0;
  }
  M3 J, Ji;
  if (JointToJacobian(q, J) < 0) return -1;
  double out[3];
  // The determinant is cos(q1), so the inverse is refused within about 1e-12 of zero. The fallback
  // J·trq stays bounded there, whereas the true inverse would grow without limit.
  if (Inverse(J, Ji))
    MulTVec(Ji, trq, out);  // J⁻ᵀ·trq
  else
    MulTVec(J, trq, out);
  for (int i = 0; i < 3; ++i) t[i] = out[i];
  return 0;
}

// Converts each axis to counts relative to the motor zero. All three outputs are handled even
// after one is limited, and a single limited axis makes the return value tklMotLimited.
int tklGyrato::JointTrqToMot(const double trq[3], const double q[3], uint16_t mot[3]) const {
  (void)q;
  if (!trq || !mot) return tklFail(TKL_NULL_ARGUMENT);
  if (!Active) {
    mot[0] = mot[1] = mot[2] = MotorZeroVal;
    return 0;
  }
  int result = 0;
  for (int i = 0; i < 3; ++i) {
    const double t = (i == 1 && LeftHanded) ? -trq[i] : trq[i];
    const double a = TrqToDac[i] * t * DacSlope[i] + DacOffset[i];
    if (tklMotClampRound(a, MotorZeroVal, Limit(i), mot[i]) == tklMotLimited) result = tklMotLimited;
  }
  return result;
}

int tklGyrato::MotToJointTrq(const uint16_t mot[3], const double q[3], double trq[3]) const {
  (void)q;
  if (!mot || !trq) return tklFail(TKL_NULL_ARGUMENT);
  // Exact reverse of the command formula apart from rounding and limiting: with TrqToDac 2, slope
  // 1 and offset 10, a command 110 above zero gives 50, and 2·50 + 10 is 110 again.
  for (int i = 0; i < 3; ++i) {
    trq[i] = Active ? (static_cast<int32_t>(mot[i]) - static_cast<int32_t>(MotorZeroVal) - DacOffset[i]) /
                          (DacSlope[i] * TrqToDac[i])
                    : 0.0;
  }
  // Flipped last, since JointTrqToMot flips first.
  if (Active && LeftHanded) trq[1] = -trq[1];
  return 0;
}

int tklGyrato::MotToTrq(const uint16_t mot[3], const int32_t enc[3], double t[3], const double cg[3],
                        double g) const {
  if (!mot || !enc || !t) return tklFail(TKL_NULL_ARGUMENT);
  if (!Active) {
    t[0] = t[1] = t[2] = 0.0;
    return 0;
  }
  double q[3], trq[3];
  if (EncToJoint(enc, q) < 0) return -1;
  MotToJointTrq(mot, q, trq);
  // With positive g the gravity compensation for this pose is taken out in joint space, before the
  // pose-dependent mapping to the outer torque.
  if (g > 0) {
    double tg[3];
    JointTrqGravity(q, tg, cg, g);
    for (int i = 0; i < 3; ++i) trq[i] -= tg[i];
  }
  return JointTrqToTrq(trq, q, t);
}

namespace {

// Ratio bound / v proposed by a torque outside its range; for v = 0 the
// limit of that ratio (-inf below a negative bound, +inf otherwise).
double Proposal(double bound, double v) {
  // A range wholly on the other side of zero gives a negative ratio, which TrqToMot turns into a
  // factor of 0.
  if (v != 0) return bound / v;
  // A zero torque above a negative upper bound yields -inf and forces the factor to 0; below a
  // positive lower bound it yields +inf, which lowers nothing.
  return bound < 0 ? -HUGE_VAL : HUGE_VAL;
}

}  // namespace

// Gravity compensation has priority: it is fitted into the motor range first, and the requested
// torque is scaled into the remainder. Returns tklMotLimited when either was reduced or a command
// was limited, and -1 when the encoder counts cannot be converted.
int tklGyrato::TrqToMot(const double t[3], const int32_t enc[3], uint16_t mot[3], const double cg[3],
                        double g) const {
  if (!t || !enc || !mot) return tklFail(TKL_NULL_ARGUMENT);
  if (!Active) {
    mot[0] = mot[1] = mot[2] = MotorZeroVal;
    return 0;
  }
  double q[3];
  if (EncToJoint(enc, q) < 0) return -1;
  double tg[3], tf[3], lo[3], hi[3];
  JointTrqGravity(q, tg, cg, g);
  // If the mapping fails the request is dropped, yet gravity is still compensated.
  if (TrqToJointTrq(t, q, tf) < 0) tf[0] = tf[1] = tf[2] = 0.0;
  GetJointTrqExtrema(q, lo, hi);

  bool limited = false;
  // A torque that is not a number has no direction to keep: drop it rather
  // than let it reach the converter.
  if (!Finite3(tg)) {
    tg[0] = tg[1] = tg[2] = 0.0;
    limited = true;
  }
  if (!Finite3(tf)) {
    tf[0] = tf[1] = tf[2] = 0.0;
    limited = true;
  }

  // Gravity first, with one factor for the three axes so that it keeps its
  // direction.
  double eg = 1.0;
  // Each axis outside its range proposes bound / torque, and the smallest proposal wins. A limit
  // of 0.5 against a torque of 2 gives 0.25 for all three axes.
  for (int i = 0; i < 3; ++i) {
    const double v = tg[i];
    if (v > hi[i]) {
      // Zero lies above the upper bound only when that bound is negative; no ratio can move it, so
      // the torque is set to the bound itself.
      if (v != 0) {
        double r = hi[i] / v;
        if (r < eg) eg = r, limited = true;
        if (v < lo[i]) {
          r = lo[i] / v;
          if (r < eg) eg = r, limited = true;
        }
        continue;
      }
      tg[i] = hi[i];
    }
    if (v < lo[i]) {
      if (v != 0) {
        const double r = lo[i] / v;
        if (r < eg) eg = r, limited = true;
      } else {
        tg[i] = lo[i];
      }
    }
  }
  // A negative ratio would reverse gravity compensation, so the factor stops at 0.
  if (eg < 0) eg = 0;
  // The bounds become the room left for the request: a range of -0.5 to 0.5 with gravity at 0.3
  // leaves -0.8 to 0.2. This has to follow the final factor, not each axis's own ratio.
  for (int i = 0; i < 3; ++i) {
    tg[i] *= eg;
    lo[i] -= tg[i];
    hi[i] -= tg[i];
  }

  // Then the requested torque, with one factor into what gravity leaves.
  double ef = 1.0;
  // Continuing those numbers, a request of 0.4 against 0.2 gives a factor of 0.5 and a total of
  // 0.3 + 0.2 = 0.5. The shared factor keeps the direction of the request in joint space.
  for (int i = 0; i < 3; ++i) {
    const double v = tf[i];
    if (v > hi[i]) {
      const double r = Proposal(hi[i], v);
      if (r < ef) ef = r, limited = true;
    }
    if (v < lo[i]) {
      const double r = Proposal(lo[i], v);
      if (r < ef) ef = r, limited = true;
    }
  }
  if (ef < 0) ef = 0;

  double tau[3];
  for (int i = 0; i < 3; ++i) tau[i] = ef * tf[i] + tg[i];
  const int r = JointTrqToMot(tau, q, mot);
  // limited covers scaling and dropped torques, which JointTrqToMot cannot see because the sum it
  // receives may already fit.
  return (r == tklMotLimited || limited) ? tklMotLimited : (r < 0 ? r : 0);
}

// ------------------------------------------------------------ inertia

int tklGyrato::JointInertiaPre(const double q[3], double a[3][3], double b[3][3], double c[3][3]) const {
  // a, b and c are each optional, and a null one is skipped.
  if (!q) return tklFail(TKL_NULL_ARGUMENT);
  const Inertia &im = InertiaModel;
  double F[3][3][3];
  LinkFrames(q, F);
  const double axes[3][3] = {{1, 0, 0}, {F[0][0][1], F[0][1][1], F[0][2][1]}, {F[1][0][2], F[1][1][2], F[1][2][2]}};

  if (a) {
    // a is the total link mass times the transpose of F[0], which turns wrist base coordinates
    // into those of the first link.
    const double mt = im.m[0] + im.m[1] + im.m[2];
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) a[r][k] = mt * F[0][k][r];
  }
  // Linear Jacobians of the link centres: column i = axis i × centre, for
  // the joints that move the link.
  double Jv[3][3][3] = {};
  // Joint i moves link k only when i <= k; the remaining columns keep the zeros from the
  // initializer.
  for (int k = 0; k < 3; ++k) {
    double p[3];
    MulVec(F[k], im.c[k], p);
    for (int i = 0; i <= k; ++i) {
      double col[3];
      Cross(axes[i], p, col);
      for (int r = 0; r < 3; ++r) Jv[k][r][i] = col[r];
    }
  }
  if (b) {
    // Mass-weighted sum of the linear Jacobians, then turned into the first link's frame by F[0]ᵀ.
    M3 sum = {};
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 3; ++i) sum[r][i] += im.m[k] * Jv[k][r][i];
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < 3; ++i) b[r][i] = F[0][0][r] * sum[0][i] + F[0][1][r] * sum[1][i] + F[0][2][r] * sum[2][i];
  }
  if (c) {
    // Joint-space inertia: for each link, mass times JvᵀJv plus the link's own tensor projected on
    // the pair of joint axes.
    M3 out = {};
    for (int k = 0; k < 3; ++k) {
      const double *v = im.I[k];
      // The six stored numbers are the upper triangle row by row, xx, xy, xz, yy, yz, zz, mirrored
      // here into a symmetric matrix.
      const M3 Ik = {{v[0], v[1], v[2]}, {v[1], v[3], v[4]}, {v[2], v[4], v[5]}};
      // Inertia tensor in the wrist base frame: Fk·Ik·Fkᵀ.
      M3 t, Iw;
      Mul(F[k], Ik, t);
      for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s) Iw[r][s] = t[r][0] * F[k][s][0] + t[r][1] * F[k][s][1] + t[r][2] * F[k][s][2];
      // Link k adds only to rows and columns 0 to k, so the last diagonal term comes from the
      // third link alone.
      for (int i = 0; i <= k; ++i) {
        for (int j = 0; j <= k; ++j) {
          double lin = 0.0;
          for (int r = 0; r < 3; ++r) lin += Jv[k][r][i] * Jv[k][r][j];
          double w[3];
          MulVec(Iw, axes[j], w);
          out[i][j] += im.m[k] * lin + Dot(axes[i], w);
        }
      }
    }
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) c[r][s] = out[r][s];
  }
  return 0;
}

int tklGyrato::JointInertiaRR(const double q[3], const double in[3][3], double out[3][3]) const {
  (void)q;
  if (!in || !out) return tklFail(TKL_NULL_ARGUMENT);
  // Adds the geared rotor inertias, which are zero for a passive object. The element-wise sum
  // allows in and out to be the same array.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = in[r][c] + MotorInertia[r][c];
  return 0;
}

// Carries a joint-space inertia to the outer frame so that kinetic energy is unchanged when the
// angular velocity is J times the joint rates. Where J has no usable inverse it returns Jᵀ·m·J,
// which stays bounded. The product with m is finished in t before out is written, so the two may
// be the same array.
int tklGyrato::InertiaRR(const double q[3], const double m[3][3], double out[3][3], double jac[3][3]) const {
  if (!q || !m || !out) return tklFail(TKL_NULL_ARGUMENT);
  M3 J, Ji, t;
  if (JointToJacobian(q, J) < 0) return -1;
  if (Inverse(J, Ji)) {
    // J⁻ᵀ·m·J⁻¹
    Mul(m, Ji, t);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out[r][c] = Ji[0][r] * t[0][c] + Ji[1][r] * t[1][c] + Ji[2][r] * t[2][c];
  } else {
    Mul(m, J, t);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out[r][c] = J[0][r] * t[0][c] + J[1][r] * t[1][c] + J[2][r] * t[2][c];
  }
  // Optional: hands back the Jacobian used, sparing the caller a second computation.
  if (jac)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) jac[r][c] = J[r][c];
  return 0;
}
