/*
 * Converts between encoder counts, joint angles, platform position, forces, motor commands and
 * inertias for a parallel device with three arms. SetConfig and SetParam store calibration values,
 * and UpdateConfig turns them into the scales, base rotation and masses that the conversions read,
 * so it has to run before them. Forward and Model solve the geometry; Model's result travels as a
 * flat cache from JointTrqGravity to the force conversions, so one pose is solved once per
 * command. FrcToMot chains counts, joints, gravity and force torques, limiting and commands, and
 * MotToFrc goes the opposite way. RedundantCheck compares a second set of encoders with the first
 * and keeps the differences for GetRedundantErr.
 */
#include "haptic/mechanisms/tklPyrix.h"

#include <cmath>
#include <cstring>

#include "haptic/core/tklError.h"
#include "haptic/core/tklOwner.h"
#include "haptic/mechanisms/tklConvert.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// Matrices whose inverse determinant exceeds this count as singular.
constexpr double kSingular = 1e12;
// Elbow limits: the smaller minimum belongs to the long-arm devices.
constexpr double kElbowMinLong = 0.5585053606381855;   // 32°
constexpr double kElbowMinShort = 0.6457718232379019;  // 37°
// Smallest difference PosToEnc accepts between the elbow angle and the joint angle.
constexpr double kElbowMinusJoint = 0.10471975511965977;  // 6°

// ---------------------------------------------------------------- 3x3 math

using M3 = double[3][3];

// Cofactor expansion along the first row; Inverse uses the result to decide whether m can be
// inverted.
inline double Det(const double (*m)[3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Inverse of m; false (out untouched) when m counts as singular. A NaN
// determinant fails the test as well.
inline bool Inverse(const double (*m)[3], double (*out)[3]) {
  const double det = Det(m);
  // A zero determinant gives infinity here, which the next test refuses, so no separate zero check
  // is needed. The limit on inv means that |det| must be at least 1e-12: a determinant of 1e-13
  // gives 1e13 and fails.
  const double inv = 1.0 / det;
  if (!(std::fabs(inv) <= kSingular)) return false;
  // Transposed cofactors times 1/det. The entries of m are still read after the first ones of out
  // are written, so out must not be the same matrix as m.
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
  return true;
}

// out must not overlap a or b, because their entries are read again after out has been partly
// written.
inline void Mul(const double (*a)[3], const double (*b)[3], double (*out)[3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

// Not usable in place: the upper entries would be overwritten before they are read for the lower
// ones.
inline void Transpose(const double (*a)[3], double (*out)[3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = a[c][r];
}

// out = aᵀ · m · a
inline void Congruence(const double (*a)[3], const double (*m)[3], double (*out)[3]) {
  // The intermediate products live in locals, so out may be the same matrix as m, but not as a,
  // which the last product still reads. A symmetric m gives a symmetric result up to rounding.
  M3 at, t;
  Transpose(a, at);
  Mul(at, m, t);
  Mul(t, a, out);
}

inline void Zero(double (*m)[3]) {
  for (int r = 0; r < 3; ++r) m[r][0] = m[r][1] = m[r][2] = 0.0;
}

// One NaN or infinite component is enough to reject the vector.
inline bool Finite3(const double v[3]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// ---------------------------------------------------------------- tables

// Type groups sharing one column of defaults; -1 for types without one.
int TypeGroup(int type) {
  // The result is the column index into kDefaults, so a new group needs a new column and a larger
  // kGroups. For -1 GetDefaultParam answers zero for any id.
  switch (type) {
    case 33: case 34: case 35: case 36: case 37: return 0;
    case 60: return 1;
    case 63: return 2;
    case 101: return 3;
    case 102: case 103: case 104: case 105: return 4;
    case 108: case 109: case 117: case 118: case 207: case 208: return 5;
    case 110: return 6;
    case 111: return 7;
    case 112: case 113: return 8;
    case 114: return 9;
    case 115: case 116: return 10;
    case 121: case 122: return 11;
    default: return -1;
  }
}

// Has to match both the columns of kDefaults and the indices 0 to 11 that TypeGroup returns.
constexpr int kGroups = 12;
// 90, 300 and 60 degrees in radians. Together with kPi the last two place the arms at 180, 300 and
// 60 degrees, that is 120 degrees apart.
constexpr double P2 = kPi / 2;
constexpr double R3 = 5 * kPi / 3;
constexpr double P3 = kPi / 3;

// Defaults by id (120-183) and group. Cells that depend on the motor zero
// value or differ inside a group are zero here and filled in by
// GetDefaultParam.
// Columns: 33-37 | 60 | 63 | 101 | 102-105 | 108,109,117,118,207,208 | 110 |
//          111 | 112,113 | 114 | 115,116 | 121,122
const double kDefaults[tklPyrix::ParamCount][kGroups] = {
    /*120*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*121*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*122*/ {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    /*123*/ {0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*124*/ {15.57, 7.6, 21.1316, 15.57, 17.12, 21.1316, 15.57, 26.39, 18.736, 21.1316, 17.12, 21.1316},
    /*125*/ {4000, 1280, 4000, 2000, 0, 40000, 2000, 4000, 40000, 40000, 40000, 40000},
    /*126*/ {0.0215, 0.086, 0.14, 0.0164, 0.065, 0.047406, 0.0164, 0.12515, 0.047406, 0.047406, 0.065, 0.047406},
    /*127*/ {0, 170, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*128*/ {0.0438, 0.12, 0.052, 0.03, 0.0538, 0.0538, 0.0438, 0.052, 0.0538, 0.0538, 0.0538, 0.0538},
    /*129*/ {1, 20, 1, 3.2, 1, 1, 1, 1, 1, 1, 1, 1},
    /*130*/ {0.03975, 0.022, 0.08, 0.03975, 0.0477, 0.059, 0.03975, 0.08, 0.059, 0.059, 0.0477, 0.059},
    /*131*/ {-P2, 0.575776, -P2, -P2, -P2, -P2, -P2, -P2, -P2, -P2, -P2, -P2},
    /*132*/ {0.077, 0.11, 0.1249, 0.077, 0.09, 0.14, 0.077, 0.1249, 0.14, 0.14, 0.09, 0.14},
    /*133*/ {0.12, 0.09, 0.3, 0.12, 0.12, 0.18, 0.12, 0.3, 0.18, 0.18, 0.12, 0.18},
    /*134*/ {0.15, 0.1, 0.3, 0.15, 0.15, 0.22, 0.15, 0.3, 0.22, 0.22, 0.15, 0.22},
    /*135*/ {0.15, 0.1, 0.3, 0.15, 0.15, 0.22, 0.15, 0.3, 0.22, 0.22, 0.15, 0.22},
    /*136*/ {0.07, 0.06, 0.14, 0.07, 0.084, 0.105, 0.07, 0.14, 0.105, 0.105, 0.084, 0.105},
    /*137*/ {0.146, 0.15, 0.292, 0.146, 0.1752, 0.219, 0.146, 0.292, 0.219, 0.219, 0.1752, 0.219},
    /*138*/ {kPi, kPi, kPi, kPi, kPi, kPi, kPi, kPi, kPi, kPi, kPi, kPi},
    /*139*/ {R3, R3, R3, R3, R3, R3, R3, R3, R3, R3, R3, R3},
    /*140*/ {P3, P3, P3, P3, P3, P3, P3, P3, P3, P3, P3, P3},
    /*141*/ {0, 0, 0, 0, 0, 0, 0, P2, 0, P2, 0, kPi / 12},
    /*142*/ {0, 0.19, 0.279, 0.1394, 0.205, 0.205, 0.18, 0.72, 0.205, 1.5106, 0.205, 0.205},
    /*143*/ {0.0676, 0, 0.07, 0.0524, 0.0828, 0.187, 0.0524, 0.10576, 0.187, 0.1366, 0.0828, 0.187},
    /*144*/ {0.0676, 0, 0.07, 0.0524, 0.0828, 0.187, 0.0524, 0.10576, 0.187, 0.1366, 0.0828, 0.187},
    /*145*/ {0.0676, 0, 0.07, 0.0524, 0.0828, 0.187, 0.0524, 0.10576, 0.187, 0.1366, 0.0828, 0.187},
    /*146*/ {0.8403760348352696, 0.46914450293607574, 0.278, 0.8028514559173915, 0.5892, 0.762607,
             0.8028514559173915, 0.844171, 0.762607, 0.762607, 0.5892, 0.762607},
    /*147*/ {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    /*148*/ {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    /*149*/ {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    /*150*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*151*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*152*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*153*/ {0, 0, 2964, 0, 6150, 6000, 0, 0, 6000, 4700, 4400, 6000},
    /*154*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 4700, 0, 0},
    /*155*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 4700, 0, 0},
    /*156*/ {0.0068, 0, 0.0098, 0, 0.009375, 0.009875, 0.006725, 0.005, 0.009875, 0.00975, 0.009375, 0.009875},
    /*157*/ {0.0068, 0, 0, 0, 0.009375, 0, 0.006725, 0, 0, 0.00975, 0.009375, 0},
    /*158*/ {0.0068, 0, 0, 0, 0.009375, 0, 0.006725, 0, 0, 0.00975, 0.009375, 0},
    /*159*/ {0, 0, 49, 0, 85, 103, 0, 0, 103, -120, 64, 103},
    /*160*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, -120, 0, 0},
    /*161*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, -120, 0, 0},
    /*162*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*163*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*164*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*165*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*166*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*167*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*168*/ {0.0002031, 0, 0, 0, 0.000468, 0, 0.0002031, 0, 0, 0, 0.000468, 0},
    /*169*/ {0.0002031, 0, 0, 0, 0.000468, 0, 0.0002031, 0, 0, 0, 0.000468, 0},
    /*170*/ {0.0002031, 0, 0, 0, 0.000468, 0, 0.0002031, 0, 0, 0, 0.000468, 0},
    /*171*/ {1.06e-6, 0, 0, 0, 3.46e-6, 0, 1.06e-6, 0, 0, 0, 3.46e-6, 0},
    /*172*/ {1.06e-6, 0, 0, 0, 3.46e-6, 0, 1.06e-6, 0, 0, 0, 3.46e-6, 0},
    /*173*/ {1.06e-6, 0, 0, 0, 3.46e-6, 0, 1.06e-6, 0, 0, 0, 3.46e-6, 0},
    /*174*/ {-59.1, 0, -54.081, -46.416185, -49.1, -56, -48, -54, -56, -56, -49.1, -56},
    /*175*/ {90.1, 0, 90.081, 90.34682, 90.1, 90, 90, 90, 90, 90, 90.1, 90},
    /*176*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*177*/ {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*178*/ {0, 0.2530727415391778, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*179*/ {0, 0, 0, 0, 0.4345, 0, 0, 0, 0, 0, 0.4345, 0},
    /*180*/ {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0},
    /*181*/ {0, 0, 0, 50, 0, 0, 100, 0, 0, 0, 0, 0},
    /*182*/ {0, 0, 0, 7, 0, 0, 7, 0, 0, 0, 0, 0},
    /*183*/ {0, 0, 0, 2000, 0, 0, 2000, 0, 0, 0, 0, 0},
};

// The entries are in id order, so the name of id 130 is at index 10. Being a function-local
// static, the table is built once, on the first call, even when several threads arrive together.
const std::string *ParamNames() {
  static const std::string names[tklPyrix::ParamCount] = {
      "TKL_EEPROM_PYRIX_MOTORVALMAX",       "TKL_EEPROM_PYRIX_MOTORZEROVAL",
      "TKL_EEPROM_PYRIX_MOTORROTATIONSIGN", "TKL_EEPROM_PYRIX_MOTORVOLTMAX",
      "TKL_EEPROM_PYRIX_MOTORREDUCTION",    "TKL_EEPROM_PYRIX_ENCODERINCREMENTS",
      "TKL_EEPROM_PYRIX_ARMCOUPLEGRAVITY",  "TKL_EEPROM_PYRIX_DACVALUEPERVOLT",
      "TKL_EEPROM_PYRIX_MOTORNMPERAMP",     "TKL_EEPROM_PYRIX_MOTORVOLTPERAMP",
      "TKL_EEPROM_PYRIX_RADIUSRAC",         "TKL_EEPROM_PYRIX_ANGLEOFFSET",
      "TKL_EEPROM_PYRIX_ORIGINDISTANCE",    "TKL_EEPROM_PYRIX_WORKSPACEXSIZE",
      "TKL_EEPROM_PYRIX_WORKSPACEYSIZE",    "TKL_EEPROM_PYRIX_WORKSPACEZSIZE",
      "TKL_EEPROM_PYRIX_LENGTHA",           "TKL_EEPROM_PYRIX_LENGTHB",
      "TKL_EEPROM_PYRIX_THETA0",            "TKL_EEPROM_PYRIX_THETA1",
      "TKL_EEPROM_PYRIX_THETA2",            "TKL_EEPROM_PYRIX_BASEANGLE",
      "TKL_EEPROM_PYRIX_GRIPPERMASS",       "TKL_EEPROM_PYRIX_ARMBMASS0",
      "TKL_EEPROM_PYRIX_ARMBMASS1",         "TKL_EEPROM_PYRIX_ARMBMASS2",
      "TKL_EEPROM_PYRIX_ARMANGGRAVITY",     "TKL_EEPROM_PYRIX_DACSLOPE0",
      "TKL_EEPROM_PYRIX_DACSLOPE1",         "TKL_EEPROM_PYRIX_DACSLOPE2",
      "TKL_EEPROM_PYRIX_DACOFFSET0",        "TKL_EEPROM_PYRIX_DACOFFSET1",
      "TKL_EEPROM_PYRIX_DACOFFSET2",        "TKL_EEPROM_PYRIX_KSPRING0",
      "TKL_EEPROM_PYRIX_KSPRING1",          "TKL_EEPROM_PYRIX_KSPRING2",
      "TKL_EEPROM_PYRIX_RPULLEY0",          "TKL_EEPROM_PYRIX_RPULLEY1",
      "TKL_EEPROM_PYRIX_RPULLEY2",          "TKL_EEPROM_PYRIX_FOFFSET0",
      "TKL_EEPROM_PYRIX_FOFFSET1",          "TKL_EEPROM_PYRIX_FOFFSET2",
      "TKL_EEPROM_PYRIX_ENCMIN0",           "TKL_EEPROM_PYRIX_ENCMAX0",
      "TKL_EEPROM_PYRIX_ENCMIN1",           "TKL_EEPROM_PYRIX_ENCMAX1",
      "TKL_EEPROM_PYRIX_ENCMIN2",           "TKL_EEPROM_PYRIX_ENCMAX2",
      "TKL_EEPROM_PYRIX_ARMINERTIA0",       "TKL_EEPROM_PYRIX_ARMINERTIA1",
      "TKL_EEPROM_PYRIX_ARMINERTIA2",       "TKL_EEPROM_PYRIX_MOTORINERTIA0",
      "TKL_EEPROM_PYRIX_MOTORINERTIA1",     "TKL_EEPROM_PYRIX_MOTORINERTIA2",
      "TKL_EEPROM_PYRIX_ANGLERET",          "TKL_EEPROM_PYRIX_ANGLEEXT",
      "TKL_EEPROM_PYRIX_BASEANGLEZ",        "TKL_EEPROM_PYRIX_BASEANGLEX",
      "TKL_EEPROM_PYRIX_ROLLOFFSET",        "TKL_EEPROM_PYRIX_DYNMASS",
      "TKL_EEPROM_PYRIX_REDUNDANT",         "TKL_EEPROM_PYRIX_REDUNDANTTOL",
      "TKL_EEPROM_PYRIX_REDUNDANTMASK",     "TKL_EEPROM_PYRIX_REDUNDANTRES",
  };
  return names;
}

// Initialise the table with the library rather than on first use, so that
// the first call from a force loop does not pay for it.
const std::string *const kNamesAtLoad = ParamNames();

// Ids 162 to 167 have names but no storage: DoubleSlot returns null for them, so SetConfig skips
// them and SetParam refuses them before a slot is dereferenced.
inline bool IsEncoderLimitId(int id) { return id >= 162 && id <= 167; }

// Ids whose change feeds the derived constants.
inline bool FeedsDerived(int id) {
  // For example 130 enters TwoRLa and SphereConst and needs a recomputation, while 147 is read
  // straight from its field whenever a torque is converted. A parameter newly used in UpdateConfig
  // has to be added here, or SetParam leaves the old constants in force.
  return id == 122 || (id >= 124 && id <= 130) || (id >= 136 && id <= 145) || (id >= 176 && id <= 180);
}

// Fits the torques v into lo..hi with one common factor in [0, 1] (the
// torques keep their direction); an axis asked for exactly zero torque
// whose range excludes zero gets the nearer bound instead, which is a
// limitation too (the joint does not get what was asked).
double FitFactor(double v[3], const double lo[3], const double hi[3], bool &limited) {
  // Starts at 1, so torques within range pass unscaled; after that only a smaller ratio replaces
  // it. With v = (2, 1, 0) and bounds of -1 and 1 the first axis gives 0.5, and the caller's
  // scaling yields (1, 0.5, 0).
  double e = 1.0;
  for (int i = 0; i < 3; ++i) {
    const double x = v[i];
    if (x > hi[i]) {
      if (x != 0.0) {
        // A positive request above a positive bound gives a ratio between 0 and 1. If the bound is
        // negative the ratio is negative too, and the last line of the function turns it into
        // zero.
        double r = hi[i] / x;
        if (r < e) {
          e = r;
          limited = true;
        }
        // Both bounds can be exceeded at once only when lo lies above hi; the smaller ratio then
        // wins.
        if (x < lo[i]) {
          r = lo[i] / x;
          if (r < e) {
            e = r;
            limited = true;
          }
        }
        continue;
      }
      // Scaling cannot move a zero, so the bound is written into v itself. With a range of -3 to
      // -1 a request of 0 becomes -1.
      v[i] = hi[i];
      limited = true;
    }
    if (x < lo[i]) {
      if (x != 0.0) {
        // Mirror case for the lower bound: x = -4 with lo = -1 gives 0.25.
        const double r = lo[i] / x;
        if (r < e) {
          e = r;
          limited = true;
        }
      } else {
        v[i] = lo[i];
        limited = true;
      }
    }
  }
  // Springs can move a range entirely to one side of zero; a negative factor
  // would then reverse the torque on every axis.
  return e < 0.0 ? 0.0 : e;
}

}  // namespace

// ---------------------------------------------------------------- protocol

tklPyrix::tklPyrix(TKL *owner) : tklTranslator(owner) {}

tklPyrix::~tklPyrix() = default;

// Loads the defaults of a device type into the fields directly instead of through SetParam, so
// that UpdateConfig runs once at the end and not after single ids. A type without a column gets
// zeros throughout: CountsPerRev is then 0, RadPerCount is NaN, and the count conversions refuse
// to work.
int tklPyrix::SetConfig(int type, uint16_t zero) {
  SystemType = type;
  for (int id = FirstParam; id < FirstParam + ParamCount; ++id) {
    // These ids have no slot, and the default case below would dereference a null pointer.
    if (IsEncoderLimitId(id)) continue;
    const double v = GetDefaultParam(id, type, zero);
    switch (id) {
      case 120: MotorValMax = tklParamTrunc<uint16_t>(v); break;
      case 121: MotorZeroVal = tklParamTrunc<uint16_t>(v); break;
      case 122: MotorRotationSign = tklParamTrunc<int16_t>(v); break;
      // Stored with the opposite sign of the parameter; GetParam negates it again, so callers see
      // the value they set.
      case 141: BaseAngleY = -v; break;
      case 142: BaseMass = v; break;
      case 176: BaseAngleZ = v; break;
      case 177: BaseAngleX = v; break;
      case 180: Redundant = v > 0.0; break;
      case 181: REDUNDANTTOL = tklParamTrunc<int32_t>(v); break;
      case 182: REDUNDANTMASK = tklParamTrunc<uint8_t>(v); break;
      // The ids that reach this case, from 123 up to 183, have a slot in DoubleSlot. A new id
      // without one needs its own case here and in SetParam.
      default: *DoubleSlot(id) = v; break;
    }
  }
  InitPit = type >= 33 && type <= 37;
  // Decided by the type and set before UpdateConfig, which reads the owner's encoder references
  // only when this flag is true.
  Redundant = type == 101 || type == 110;
  return UpdateConfig();
}

bool tklPyrix::HasParam(int id) const { return id >= FirstParam && id < FirstParam + ParamCount; }

// Maps an id to the double that stores it, so reading and writing share one table. Null stands for
// ids kept as integers or flags, for 141 with its reversed sign, for the encoder limits and for
// foreign ids. Grouped ids index an array: 139 is THETA[139 - 138], the second arm.
double *tklPyrix::DoubleSlot(int id) {
  switch (id) {
    case 123: return &MOTORVOLTMAX;
    case 124: return &MOTORREDUCTION;
    case 125: return &ENCODERINCREMENTS;
    case 126: return &ARMCOUPLEGRAVITY;
    case 127: return &DACVALUEPERVOLT;
    case 128: return &MOTORNMPERAMP;
    case 129: return &MOTORVOLTPERAMP;
    case 130: return &RADIUSRAC;
    case 131: return &ANGLEOFFSET;
    case 132: return &ORIGINDISTANCE;
    case 133: return &WORKSPACEXSIZE;
    case 134: return &WORKSPACEYSIZE;
    case 135: return &WORKSPACEZSIZE;
    case 136: return &LENGTHA;
    case 137: return &LENGTHB;
    case 138: case 139: case 140: return &THETA[id - 138];
    case 142: return &BaseMass;
    case 143: case 144: case 145: return &ARMBMASS[id - 143];
    case 146: return &ARMANGGRAVITY;
    case 147: case 148: case 149: return &DACSLOPE[id - 147];
    case 150: case 151: case 152: return &DACOFFSET[id - 150];
    case 153: case 154: case 155: return &KSPRING[id - 153];
    case 156: case 157: case 158: return &RPULLEY[id - 156];
    case 159: case 160: case 161: return &FOFFSET[id - 159];
    case 168: case 169: case 170: return &ARMINERTIA[id - 168];
    case 171: case 172: case 173: return &MOTORINERTIA[id - 171];
    case 174: return &ANGLERET;
    case 175: return &ANGLEEXT;
    case 176: return &BaseAngleZ;
    case 177: return &BaseAngleX;
    case 178: return &ROLLOFFSET;
    case 179: return &DYNMASS;
    case 183: return &REDUNDANTRES;
    default: return nullptr;
  }
}

// Ids stored as integers, flags or with reversed sign are converted here; the others come from
// their slot. An encoder limit or a foreign id reads as 0.0, which cannot be told apart from a
// stored zero, so HasParam has to be asked when that matters.
double tklPyrix::GetParam(int id) const {
  switch (id) {
    case 120: return MotorValMax;
    case 121: return MotorZeroVal;
    case 122: return MotorRotationSign;
    case 141: return -BaseAngleY;
    case 180: return Redundant ? 1.0 : 0.0;
    case 181: return REDUNDANTTOL;
    case 182: return REDUNDANTMASK;
    default: {
      const double *slot = DoubleSlot(id);
      return slot ? *slot : 0.0;
    }
  }
}

// The range check comes first because the id is used as an array index after subtracting
// FirstParam.
const std::string &tklPyrix::GetParamName(int id) const {
  if (!HasParam(id)) return tklParamNameUndefined;
  return ParamNames()[id - FirstParam];
}

// Cases that depend on the motor zero value or on a single type within a group are answered first;
// what falls through comes from the table. The object's own state is not consulted, so the
// defaults of another type can be asked for at any time.
double tklPyrix::GetDefaultParam(int id, int type, uint16_t zero) const {
  if (!HasParam(id)) return 0.0;
  const int g = TypeGroup(type);
  if (g < 0) return 0.0;
  const double z = zero;
  switch (id) {
    // The largest command follows the zero value: zero = 32768 gives 32767. Type 60 has fixed
    // values and ignores the argument.
    case 120: return g == 1 ? 4095.0 : z - 1.0;
    case 121: return g == 1 ? 32768.0 : z;
    case 125:
      // Types 102 and 103 share the group's other defaults with 104 and 105 but count 4000 instead
      // of 40000 increments.
      if (g == 4) return (type == 102 || type == 103) ? 4000.0 : 40000.0;
      break;
    case 127:
      // The converter scale grows with the zero value: for zero = 32768 group 3 gets 13107.2
      // counts per volt and the default case 16384.
      switch (g) {
        case 0: case 6: return z;
        case 1: return 170.0;
        case 3: return z / 2.5;
        default: return z / 2.0;
      }
    case 142:
      if (g == 0) return type == 33 ? 0.22 : (type == 34 || type == 36) ? 0.41 : 0.52;
      break;
    case 153:
      if (g == 0) return type == 33 ? 2100.0 : 2500.0;
      break;
    case 159:
      if (g == 0) return type == 33 ? 21.5 : 47.0;
      break;
    case 176:
      // Types 102 and 104 are turned by -45 degrees about z, types 103 and 105 by +45.
      if (g == 4) return (type == 102 || type == 104) ? -kPi / 4 : kPi / 4;
      break;
    default: break;
  }
  return kDefaults[id - FirstParam][g];
}

double tklPyrix::GetLowerParam(int id, int type, uint16_t zero) const {
  // For these ids the distance from the default is a fifth of the value stored at present, not of
  // the default. With a default of 0.205 and a stored 0.2 for id 142 the bounds are 0.165 and
  // 0.245.
  if (id == 142 || (id >= 153 && id <= 155) || (id >= 159 && id <= 161))
    return GetDefaultParam(id, type, zero) - 0.2 * GetParam(id);
  if (id >= 147 && id <= 149) return 0.8;
  // The permitted offset depends on the converter's zero value: 3200 counts either way for 0x8000,
  // otherwise 200.
  if (id >= 150 && id <= 152) return zero == 0x8000 ? -3200.0 : -200.0;
  // For the remaining ids both bounds equal the default, so they leave no tolerance at all.
  return GetDefaultParam(id, type, zero);
}

// Must treat the same id groups as GetLowerParam, or a parameter would get bounds of two different
// kinds.
double tklPyrix::GetUpperParam(int id, int type, uint16_t zero) const {
  if (id == 142 || (id >= 153 && id <= 155) || (id >= 159 && id <= 161))
    return GetDefaultParam(id, type, zero) + 0.2 * GetParam(id);
  if (id >= 147 && id <= 149) return 1.2;
  if (id >= 150 && id <= 152) return zero == 0x8000 ? 3200.0 : 200.0;
  return GetDefaultParam(id, type, zero);
}

// Stores one value and refreshes the derived constants when the id feeds them. Foreign ids and
// encoder limits give -1 and change nothing. The bounds from GetLowerParam and GetUpperParam are
// not applied here; a caller who wants them has to compare first.
int tklPyrix::SetParam(int id, double value) {
  if (!HasParam(id) || IsEncoderLimitId(id)) return -1;
  switch (id) {
    case 120: MotorValMax = tklParamTrunc<uint16_t>(value); break;
    case 121: MotorZeroVal = tklParamTrunc<uint16_t>(value); break;
    case 122: MotorRotationSign = tklParamTrunc<int16_t>(value); break;
    case 141: BaseAngleY = -value; break;
    case 180: Redundant = value > 0.0; break;
    case 181: REDUNDANTTOL = tklParamTrunc<int32_t>(value); break;
    case 182: REDUNDANTMASK = tklParamTrunc<uint8_t>(value); break;
    default: *DoubleSlot(id) = value; break;
  }
  return FeedsDerived(id) ? UpdateConfig() : 0;
}

int tklPyrix::GetParamCount() const { return ParamCount; }

int tklPyrix::GetAllParams(double *values, int start) const { return GetAllParamsFrom(FirstParam, values, start); }

int tklPyrix::SetAllParams(const double *values, int start) { return SetAllParamsFrom(FirstParam, values, start); }

int tklPyrix::UpdateConfig() {
  // Counts for one turn of the joint, not of the motor: 4000 increments with a reduction of 15.57
  // give 62280.
  CountsPerRev = ENCODERINCREMENTS * MOTORREDUCTION;
  // The rotation sign is folded into the scale. With 62280 counts one count is about 0.000100886
  // rad. A zero divisor yields infinity or NaN rather than a trap, and CountsUsable detects both
  // later.
  RadPerCount = MotorRotationSign * kTwoPi / CountsPerRev;
  // Dividing by the reduction takes the joint torque to the motor, dividing by the torque constant
  // gives the current, and the two factors above the line turn that into volts and converter
  // counts. With 32768, 1, 0.0438 and 15.57 the scale is about 48049 counts per unit of torque.
  TrqToDac = DACVALUEPERVOLT * MOTORVOLTPERAMP / (MOTORNMPERAMP * MOTORREDUCTION);
  // The parameter is the torque at 9.81. Stored per unit of g it can be scaled in JointTrqGravity,
  // where g = 9.81 gives the parameter back.
  ArmCoupleGravityPerG = ARMCOUPLEGRAVITY / 9.81;
  for (int i = 0; i < 3; ++i) {
    CosTheta[i] = std::cos(THETA[i]);
    SinTheta[i] = std::sin(THETA[i]);
    TanTheta[i] = std::tan(THETA[i]);
  }
  // Needed by the cosines and the rotation about x below, so it has to be computed before them.
  RollAngle = BaseAngleX + ROLLOFFSET;
  SinBaseY = std::sin(BaseAngleY);
  CosBaseY = std::cos(BaseAngleY);
  for (int i = 0; i < 3; ++i) CosThetaRoll[i] = std::cos(THETA[i] + RollAngle);

  const double cx = std::cos(RollAngle), sx = std::sin(RollAngle);
  const double cy = CosBaseY, sy = SinBaseY;
  const double cz = std::cos(BaseAngleZ), sz = std::sin(BaseAngleZ);
  const M3 rx = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
  const M3 ry = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
  const M3 rz = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
  // Changes axes before the three rotations: an inner vector (x, y, z) becomes (-z, y, -x). With
  // no base rotation a platform at inner z = -0.2 is therefore at outer x = 0.2.
  const M3 p0 = {{0, 0, -1}, {0, 1, 0}, {-1, 0, 0}};
  M3 t1, t2;
  // Matrix products do not commute. Applied to a vector, the axis change acts first, then the
  // rotation about x, then y, then z.
  Mul(rz, ry, t1);
  Mul(t1, rx, t2);
  Mul(t2, p0, BaseRot);
  // The product is orthogonal, so its transpose is its inverse; PosToEnc and JointTrqGravity use
  // it to return to the inner frame.
  Transpose(BaseRot, BaseRotT);

  // The parts of the squared distance between base centre and elbow, less the squared lower arm,
  // that do not change with the pose. Forward adds TwoRLa * cos(q) to SphereConst to get the
  // constant term of a sphere.
  TwoRLa = 2.0 * RADIUSRAC * LENGTHA;
  SphereConst = RADIUSRAC * RADIUSRAC + LENGTHA * LENGTHA - LENGTHB * LENGTHB;
  EffectorMass = BaseMass + AddedMass;

  Zero(MotorInertia);
  Zero(ArmInertia);
  Zero(PlatformMass);
  // The arm mass is split for the dynamics: 30 percent moves with the platform and 70 percent with
  // the end of the upper arm. Three arms of 0.0676 add 0.06084 to the platform. JointTrqGravity
  // uses halves instead.
  const double mp = 0.3 * (ARMBMASS[0] + ARMBMASS[1] + ARMBMASS[2]) + DYNMASS;
  for (int i = 0; i < 3; ++i) {
    // Inertia seen through a gear grows with the square of the reduction: 1.06e-6 behind 15.57
    // counts as about 0.000257 at the joint.
    MotorInertia[i][i] = MOTORINERTIA[i] * MOTORREDUCTION * MOTORREDUCTION;
    ArmInertia[i][i] = 0.7 * ARMBMASS[i] * LENGTHA * LENGTHA + ARMINERTIA[i];
    PlatformMass[i][i] = mp;
  }

  if (Redundant) {
    int32_t mx[6];
    for (int ch = 0; ch < 6; ++ch) {
      // Channels 0 to 2 belong to the main encoders and 3 to 5 to the redundant ones. The owner
      // keeps the reference values from id 42 and the far ends from id 50.
      RedundantRef[ch] = tklParamTrunc<int32_t>(tklOwnerGetParam(Device, 42 + ch));
      mx[ch] = tklParamTrunc<int32_t>(tklOwnerGetParam(Device, 50 + ch));
      // Widened to 64 bits before subtracting, as the difference of two 32-bit counts can exceed
      // 32 bits.
      RedundantSpan[ch] = static_cast<int64_t>(mx[ch]) - RedundantRef[ch];
    }
    // Main counts per redundant count. A zero span produces infinity, zero or NaN here without
    // stopping; RedundantCheck looks at the spans themselves before it accepts a comparison.
    for (int i = 0; i < 3; ++i)
      RedundantRatio[i] = static_cast<double>(RedundantSpan[i]) / static_cast<double>(RedundantSpan[i + 3]);
  }
  return 0;
}

// ---------------------------------------------------------------- kinematics

bool tklPyrix::CountsUsable() const { return std::isfinite(RadPerCount) && RadPerCount != 0.0; }

// JointTrqToMot clamps with this distance from the zero command and GetJointTrqExtrema derives its
// range from it, so the torque limits agree with what the clamp lets through.
uint16_t tklPyrix::HalfRange(int i) const {
  return tklMotHalfRange(MotorZeroVal, MotorValMax, MaxMot[i]);
}

int tklPyrix::EncToJoint(const int32_t enc[3], double q[3]) const {
  if (!enc || !q) return tklFail(TKL_NULL_ARGUMENT);
  // A zero encoder resolution or reduction in the calibration leaves no
  // usable scale; answering ANGLEOFFSET (or NaN) would look like a reading.
  if (!CountsUsable()) return tklFail(TKL_GEOMETRY_ERROR);
  // With 0.000100886 rad per count and an offset of -1.570796, a count of 1000 gives about
  // -1.46991 rad.
  for (int i = 0; i < 3; ++i) q[i] = enc[i] * RadPerCount + ANGLEOFFSET;
  return 0;
}

int tklPyrix::JointToEnc(const double q[3], int32_t enc[3]) const {
  if (!q || !enc) return tklFail(TKL_NULL_ARGUMENT);
  if (!CountsUsable()) return tklFail(TKL_GEOMETRY_ERROR);
  // Results are collected first and copied when the three axes have succeeded, so a failure on the
  // last axis does not leave enc half updated.
  int32_t out[3];
  for (int i = 0; i < 3; ++i)
    if (!tklRoundCount((q[i] - ANGLEOFFSET) / RadPerCount, out[i])) return tklFail(TKL_GEOMETRY_ERROR);
  for (int i = 0; i < 3; ++i) enc[i] = out[i];
  return 0;
}

bool tklPyrix::Forward(const double q[3], double P[3]) const {
  // Each elbow is the centre of a sphere with the lower arm as radius, and the platform lies where
  // the three spheres meet. Written out, a sphere reads x² + y² + z² - a x - b y - c z + k = 0,
  // with a, b and c twice the elbow's coordinates. Subtracting two such equations removes the
  // squares.
  double a[3], b[3], c[3], k[3];
  for (int i = 0; i < 3; ++i) {
    const double cq = std::cos(q[i]);
    a[i] = 2.0 * (RADIUSRAC + LENGTHA * cq) * CosTheta[i];
    b[i] = TanTheta[i] * a[i];
    c[i] = -2.0 * LENGTHA * std::sin(q[i]);
    k[i] = TwoRLa * cq + SphereConst;
  }
  // Arms 1 and 2 minus arm 0: (aj - a0) x + (bj - b0) y = (kj - k0) - (cj - c0) z.
  const double A1 = a[1] - a[0], B1 = b[1] - b[0], C1 = c[1] - c[0], K1 = k[1] - k[0];
  const double A2 = a[2] - a[0], B2 = b[2] - b[0], C2 = c[2] - c[0], K2 = k[2] - k[0];
  // Determinant of the two linear equations in x and y. It is zero when the three elbows, seen
  // along z, lie on one line; x and y then cannot be expressed through z.
  const double det = A1 * B2 - A2 * B1;
  if (det == 0.0 || !std::isfinite(det)) return false;
  // Cramer's rule with z left open: x = (ux + vx z) / det and y = (uy + vy z) / det.
  const double ux = K1 * B2 - K2 * B1, vx = C2 * B1 - C1 * B2;
  const double uy = A1 * K2 - A2 * K1, vy = A2 * C1 - A1 * C2;
  const double d2 = det * det;
  // Putting these into the sphere of arm 0 gives alpha z² + beta z + gamma = 0. alpha is at least
  // 1, so the division by it below cannot fail.
  const double alpha = 1.0 + (vx * vx + vy * vy) / d2;
  const double beta = 2.0 * (ux * vx + uy * vy) / d2 - (a[0] * vx + b[0] * vy) / det - c[0];
  const double gamma = (ux * ux + uy * uy) / d2 - (a[0] * ux + b[0] * uy) / det + k[0];
  const double disc = beta * beta - 4.0 * alpha * gamma;
  // No real root means that the spheres do not meet. The case where they just touch, a
  // discriminant of exactly zero, is refused as well.
  if (!(disc > 0.0)) return false;  // NaN fails too
  // Of the two meeting points the one with the smaller z is taken, the platform below the elbows.
  // PosToEnc relies on the same choice.
  const double z = (-beta - std::sqrt(disc)) / (2.0 * alpha);
  P[0] = (ux + vx * z) / det;
  P[1] = (uy + vy * z) / det;
  P[2] = z;
  return Finite3(P);
}

int tklPyrix::JointToPos(const double q[3], double p[3]) const {
  if (!q || !p) return tklFail(TKL_NULL_ARGUMENT);
  // The solution stays in locals, so p keeps its old content on failure.
  double P[3];
  if (!Forward(q, P)) return tklFail(TKL_GEOMETRY_ERROR);
  // Moves the origin from the motor plane to the workspace centre. With a size of 0.12 and a
  // distance of 0.077 the shift is 0.137, so inner z = -0.137 is reported as the origin. PosToEnc
  // has to subtract the same amount.
  const double shift[3] = {P[0], P[1], P[2] + WORKSPACEXSIZE / 2.0 + ORIGINDISTANCE};
  double out[3];
  for (int r = 0; r < 3; ++r)
    out[r] = BaseRot[r][0] * shift[0] + BaseRot[r][1] * shift[1] + BaseRot[r][2] * shift[2];
  if (!Finite3(out)) return tklFail(TKL_GEOMETRY_ERROR);
  for (int r = 0; r < 3; ++r) p[r] = out[r];
  return 0;
}

// The null checks are divided between the two steps: enc is tested by EncToJoint and p by
// JointToPos. If the first step fails, p is left alone.
int tklPyrix::EncToPos(const int32_t enc[3], double p[3]) const {
  double q[3];
  if (EncToJoint(enc, q) != 0) return -1;
  return JointToPos(q, p);
}

// Inverse of EncToPos, solved arm by arm in closed form. With checkLimits set, poses the joints or
// elbows may not take are refused too; without it reachability alone counts. enc is written only
// on success.
int tklPyrix::PosToEnc(const double p[3], int32_t enc[3], bool checkLimits) const {
  if (!p || !enc) return tklFail(TKL_NULL_ARGUMENT);
  if (!CountsUsable()) return tklFail(TKL_GEOMETRY_ERROR);
  const double c = WORKSPACEXSIZE / 2.0 + ORIGINDISTANCE;
  double P[3];
  // Undoes JointToPos in reverse order: first rotate back into the inner frame, then take off the
  // shift along z.
  for (int r = 0; r < 3; ++r) P[r] = BaseRotT[r][0] * p[0] + BaseRotT[r][1] * p[1] + BaseRotT[r][2] * p[2];
  P[2] -= c;
  const double x = P[0], y = P[1], z = P[2];
  // The effector hangs below the motor plane; the arm-plane angle below
  // takes the target's depth without its sign, so a point above the plane
  // would get the joint angles of its mirror image.
  if (!Finite3(P) || z > 0.0) return tklFail(TKL_GEOMETRY_ERROR);

  const double LA = LENGTHA, LB = LENGTHB;
  double w2[3], t[3];
  for (int i = 0; i < 3; ++i) {
    // Distance of the target from the centre along the direction of arm i. What is left over, (ex,
    // ey), points sideways out of the plane in which the upper arm turns.
    t[i] = x * CosTheta[i] + y * SinTheta[i];
    const double ex = t[i] * CosTheta[i] - x, ey = t[i] * SinTheta[i] - y;
    // Squared length of the lower arm as seen in that plane. A lower arm of 0.146 and a sideways
    // distance of 0.05 leave 0.018816. Below zero, the target is farther to the side than the
    // lower arm reaches.
    w2[i] = LB * LB - (ex * ex + ey * ey);
  }
  for (int i = 0; i < 3; ++i)
    if (!(w2[i] >= 0.0)) return tklFail(TKL_GEOMETRY_ERROR);

  double q[3], F2[3], F[3];
  for (int i = 0; i < 3; ++i) {
    // Horizontal distance from the motor axis; with z it gives F, the line from the shoulder to
    // the target in the arm plane.
    const double d = t[i] - RADIUSRAC;
    F2[i] = d * d + z * z;
    // A target exactly on the motor axis has no direction from it, and both quotients below would
    // divide by zero.
    if (!(F2[i] > 0.0)) return tklFail(TKL_GEOMETRY_ERROR);
    F[i] = std::sqrt(F2[i]);
    // Outside [-1, 1] the target is beyond the arm's reach.
    const double arg = (LA * LA + F2[i] - w2[i]) / (2.0 * LA * F[i]);
    if (!(arg >= -1.0 && arg <= 1.0)) return tklFail(TKL_GEOMETRY_ERROR);
    // The first two terms give the angle of the shoulder-to-target line below the horizontal, and
    // acos(arg) the angle between that line and the upper arm. Subtracting it picks the raised
    // elbow of the two solutions. For d = 0 and arg = 0 this is 90° - 0° - 90° = 0, a horizontal
    // upper arm.
    q[i] = kPi / 2.0 - std::asin(d / F[i]) - std::acos(arg);
    if (!std::isfinite(q[i])) return tklFail(TKL_GEOMETRY_ERROR);
  }

  if (checkLimits) {
    // Type 60 skips the joint range and the smallest elbow angle; the difference between elbow and
    // joint is tested for it as well.
    const bool full = SystemType != 60;
    if (full) {
      // These two parameters are in degrees, unlike THETA and the joint angles: -59.1 becomes
      // about -1.0315 rad.
      const double lo = ANGLERET * kPi / 180.0, hi = ANGLEEXT * kPi / 180.0;
      for (int i = 0; i < 3; ++i)
        if (!(q[i] >= lo && q[i] <= hi)) return tklFail(TKL_GEOMETRY_ERROR);
    }
    double elbowMin = kElbowMinShort;
    switch (SystemType) {
      case 108: case 109: case 112: case 113: case 117: case 118: case 121: case 122:
        elbowMin = kElbowMinLong;
        break;
      default: break;
    }
    for (int i = 0; i < 3; ++i) {
      const double w = std::sqrt(w2[i]);
      // Law of cosines at the elbow, with the lower arm as seen in the arm plane. If w is zero the
      // quotient is infinite or NaN, acos gives NaN, and the comparisons below refuse the pose.
      const double beta = std::acos((LA * LA + w2[i] - F2[i]) / (2.0 * LA * w));
      // Written so that a NaN elbow angle fails.
      if (full && !(beta >= elbowMin)) return tklFail(TKL_GEOMETRY_ERROR);
      // An elbow of 40° with a joint at 35° leaves 5°, under the required 6°, and is refused
      // although each angle may pass by itself.
      if (!(beta - q[i] >= kElbowMinusJoint)) return tklFail(TKL_GEOMETRY_ERROR);
    }
  }

  // Inverse of RadPerCount, as the rotation sign is its own inverse when it is 1 or -1. For 62280
  // counts it is about 9912.2 counts per radian.
  const double scale = MotorRotationSign * CountsPerRev / kTwoPi;
  int32_t out[3];
  for (int i = 0; i < 3; ++i)
    if (!tklRoundCount((q[i] - ANGLEOFFSET) * scale, out[i])) return tklFail(TKL_GEOMETRY_ERROR);
  for (int i = 0; i < 3; ++i) enc[i] = out[i];
  return 0;
}

// Goes through encoder counts, so q comes back rounded to a whole count, the same angle EncToJoint
// would report there. Joint and elbow limits are not applied.
int tklPyrix::PosToJoint(const double p[3], double q[3]) const {
  if (!q) return tklFail(TKL_NULL_ARGUMENT);
  int32_t enc[3];
  if (PosToEnc(p, enc, false) != 0) return -1;
  return EncToJoint(enc, q);
}

bool tklPyrix::Model(const double q[3], double c[JacobianCacheSize]) const {
  double P[3];
  if (!Forward(q, P)) return false;
  // Cache layout: nine values for the directions of elbow motion, nine for those of the lower arms
  // and nine for an inverse, so JacobianCacheSize must be at least 27. JacobianFrom and
  // JointTrqGravity use the same offsets.
  double *t = c, *s = c + 9, *inv = c + 18;
  M3 S;
  for (int i = 0; i < 3; ++i) {
    const double sq = std::sin(-q[i]), cq = std::cos(q[i]);
    const double rr = RADIUSRAC + LENGTHA * cq;
    // Elbow position, half of a, b and c in Forward.
    const double e[3] = {rr * CosTheta[i], rr * SinTheta[i], -LENGTHA * std::sin(q[i])};
    double v[3] = {P[0] - e[0], P[1] - e[1], P[2] - e[2]};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A lower arm of zero length keeps its zero vector instead of becoming NaN; the matrix S is
    // then singular and Inverse refuses it.
    if (len != 0.0)
      for (double &x : v) x /= len;
    // Direction in which the elbow moves when q grows: the derivative of e without the factor
    // LENGTHA, which is multiplied in later.
    t[3 * i + 0] = CosTheta[i] * sq;
    t[3 * i + 1] = SinTheta[i] * sq;
    t[3 * i + 2] = -cq;
    for (int k = 0; k < 3; ++k) {
      s[3 * i + k] = v[k];
      // The lower arms form the columns of S, whereas the cache holds them row by row.
      S[k][i] = v[k];
    }
  }
  M3 Si;
  // Fails when the three lower arms lie in one plane, where forces across it cannot be carried.
  // The last nine cache values are left unwritten in that case.
  if (!Inverse(S, Si)) return false;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) inv[3 * r + k] = Si[r][k];
  return true;
}

bool tklPyrix::JacobianFrom(const double *c, double J[3][3]) const {
  const double *t = c, *s = c + 9, *inv = c + 18;
  // An inverse cannot consist of zeros alone, so nine zeros mark a cache that was cleared but not
  // filled. FrcToMot and MotToFrc depend on this after a failed solve.
  bool any = false;
  for (int k = 0; k < 9; ++k) any = any || inv[k] != 0.0;
  if (!any) {
    Zero(J);
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    // How far the elbow moves along the lower arm per radian. As the rods keep their length, the
    // platform must follow this motion. When upper and lower arm are in line the value is zero,
    // and so is the whole column.
    const double d = LENGTHA * (s[3 * i] * t[3 * i] + s[3 * i + 1] * t[3 * i + 1] + s[3 * i + 2] * t[3 * i + 2]);
    for (int r = 0; r < 3; ++r)
      J[r][i] = d * (BaseRot[r][0] * inv[3 * i] + BaseRot[r][1] * inv[3 * i + 1] + BaseRot[r][2] * inv[3 * i + 2]);
  }
  return true;
}

int tklPyrix::JointToJacobian(const double q[3], double J[3][3], const void *cache) const {
  if (!J) return tklFail(TKL_NULL_ARGUMENT);
  if (!cache && !q) {
    // The torque and inertia conversions go on with J: give them zeros.
    Zero(J);
    return tklFail(TKL_NULL_ARGUMENT);
  }
  // A given cache takes precedence and q is not looked at, so the cache must come from the same
  // pose.
  if (cache) {
    if (!JacobianFrom(static_cast<const double *>(cache), J)) return tklFail(TKL_GEOMETRY_ERROR);
    return 0;
  }
  double c[JacobianCacheSize] = {};
  if (!Model(q, c)) {
    Zero(J);
    return tklFail(TKL_GEOMETRY_ERROR);
  }
  JacobianFrom(c, J);
  return 0;
}

// ---------------------------------------------------------------- torques

int tklPyrix::JointTrqToMot(const double trq[3], const double q[3], uint16_t mot[3]) const {
  if (!trq || !q || !mot) return tklFail(TKL_NULL_ARGUMENT);
  int result = 0;
  for (int i = 0; i < 3; ++i) {
    // Torque of the spring at this angle: the preload plus the stretch times the stiffness, times
    // the pulley radius. With FOFFSET 85, RPULLEY 0.009375 and q = 0 it is -0.796875.
    // MotToJointTrq must use the same expression.
    const double spring = (-FOFFSET[i] - KSPRING[i] * RPULLEY[i] * q[i]) * RPULLEY[i];
    // The motor supplies the difference between spring and wanted torque, and its sign is
    // reversed, so more torque means a lower command. The result is relative to MotorZeroVal;
    // slope and offset correct the converter of this axis.
    const double a = (spring - trq[i]) * TrqToDac * DACSLOPE[i] + DACOFFSET[i];
    // One limited axis sets the result, but the loop goes on so that the other axes are converted
    // too.
    if (tklMotClampRound(a, MotorZeroVal, HalfRange(i), mot[i]) == tklMotLimited) result = tklMotLimited;
  }
  return result;
}

int tklPyrix::MotToJointTrq(const uint16_t mot[3], const double q[3], double trq[3]) const {
  if (!mot || !q || !trq) return tklFail(TKL_NULL_ARGUMENT);
  for (int i = 0; i < 3; ++i) {
    const double spring = (-FOFFSET[i] - KSPRING[i] * RPULLEY[i] * q[i]) * RPULLEY[i];
    // Takes the steps of JointTrqToMot back in reverse order: zero and offset, slope, scale, then
    // the spring. A command at zero plus offset leaves the spring torque alone.
    trq[i] = -((static_cast<double>(mot[i]) - MotorZeroVal - DACOFFSET[i]) / DACSLOPE[i]) / TrqToDac + spring;
  }
  return 0;
}

int tklPyrix::GetJointTrqExtrema(const double q[3], double tMin[3], double tMax[3]) const {
  if (!q || !tMin || !tMax) return tklFail(TKL_NULL_ARGUMENT);
  uint16_t hi[3], lo[3];
  for (int i = 0; i < 3; ++i) {
    // The range follows the pose, because the spring torque added in MotToJointTrq shifts both
    // ends by the same amount.
    const uint16_t l = HalfRange(i);
    hi[i] = static_cast<uint16_t>(MotorZeroVal + l);
    lo[i] = static_cast<uint16_t>(MotorZeroVal - l);
  }
  // A higher command gives a lower torque.
  MotToJointTrq(hi, q, tMin);
  MotToJointTrq(lo, q, tMax);
  return 0;
}

int tklPyrix::FrcToJointTrq(const double f[3], const double q[3], double trq[3], const void *cache) const {
  if (!f || !trq) return tklFail(TKL_NULL_ARGUMENT);
  double J[3][3];
  // A failed Jacobian is all zeros, so a finite force gives zero torque while the error is still
  // handed back. q may be null when a cache is passed.
  const int r = JointToJacobian(q, J, cache);
  // Transposed Jacobian times force: the joint torques that do the same work as the force at the
  // platform.
  for (int i = 0; i < 3; ++i) trq[i] = J[0][i] * f[0] + J[1][i] * f[1] + J[2][i] * f[2];
  return r;
}

int tklPyrix::JointTrqToFrc(const double trq[3], const double q[3], double f[3], const void *cache) const {
  if (!trq || !f) return tklFail(TKL_NULL_ARGUMENT);
  M3 J, Ji;
  const int r = JointToJacobian(q, J, cache);
  if (Inverse(J, Ji)) {
    // f = J⁻ᵀ trq
    for (int i = 0; i < 3; ++i) f[i] = Ji[0][i] * trq[0] + Ji[1][i] * trq[1] + Ji[2][i] * trq[2];
  } else {
    // A singular Jacobian (an upper arm in line with its lower arm) has no
    // inverse; Jᵀ keeps the direction and gives zero for a zero Jacobian.
    for (int i = 0; i < 3; ++i) f[i] = J[0][i] * trq[0] + J[1][i] * trq[1] + J[2][i] * trq[2];
  }
  // Reports whether the Jacobian could be computed. A computed but singular one takes the fallback
  // above and still returns 0.
  return r;
}

int tklPyrix::JointTrqGravity(const double q[3], double trq[3], double g, void *cache) const {
  if (!q || !trq) return tklFail(TKL_NULL_ARGUMENT);
  double c[JacobianCacheSize];
  if (!Model(q, c)) return tklFail(TKL_GEOMETRY_ERROR);
  // Copied only after a successful solve. A caller who clears the cache first can therefore
  // recognise a failure by its zeros.
  if (cache) std::memcpy(cache, c, sizeof(c));
  const double *t = c, *s = c + 9, *inv = c + 18;

  // Half of the arm mass is carried at the platform; the other half is applied at the elbows
  // through a below.
  const double m = EffectorMass + (ARMBMASS[0] + ARMBMASS[1] + ARMBMASS[2]) / 2.0;
  const double fgz = g > 0.0 ? -m * g : 0.0;
  // Fm = BaseRotT · (0, 0, fgz)
  const double fm[3] = {BaseRotT[0][2] * fgz, BaseRotT[1][2] * fgz, BaseRotT[2][2] * fgz};
  const double gamma = ARMANGGRAVITY;
  const double cpl = g * ArmCoupleGravityPerG;
  for (int i = 0; i < 3; ++i) {
    // The same factor as in JacobianFrom; the force is turned into the inner frame here instead of
    // turning the Jacobian outwards.
    const double d = LENGTHA * (s[3 * i] * t[3 * i] + s[3 * i + 1] * t[3 * i + 1] + s[3 * i + 2] * t[3 * i + 2]);
    // Minus sign because this is the torque that holds the weight up, not the one the weight
    // produces.
    const double effector = -d * (inv[3 * i] * fm[0] + inv[3 * i + 1] * fm[1] + inv[3 * i + 2] * fm[2]);
    // Moment of the half arm at the elbow: 0.0676 * 4.905 * 0.07 is about 0.0232.
    const double a = ARMBMASS[i] * (g / 2.0) * LENGTHA;
    // Sum of the platform share and two arm terms, the second of which is turned by the angle
    // gamma. The base tilt splits the arm terms into a part with the sine of q and one with the
    // cosine. With a level base and q = 0 the first arm term vanishes.
    trq[i] = effector +
             CosBaseY * CosThetaRoll[i] * (a * std::sin(q[i]) + cpl * std::sin(q[i] - gamma)) -
             SinBaseY * (a * std::cos(q[i]) + cpl * std::cos(q[i] - gamma));
  }
  return 0;
}

int tklPyrix::FrcToMot(const double f[3], const int32_t enc[3], uint16_t mot[3], double g) const {
  if (!f || !enc || !mot) return tklFail(TKL_NULL_ARGUMENT);
  double q[3];
  // Without joint angles or with a force of no direction there is nothing
  // safe to command but zero current.
  if (EncToJoint(enc, q) != 0 || !Finite3(f)) {
    for (int i = 0; i < 3; ++i) mot[i] = MotorZeroVal;
    return tklMotLimited;
  }

  // Cleared, since the Jacobian recognises an unsolved pose by zeros.
  double cache[JacobianCacheSize] = {};
  double tg[3] = {0.0, 0.0, 0.0}, tf[3] = {0.0, 0.0, 0.0};
  // A configuration the model cannot solve leaves the cache and both torques
  // zero: the commands then hold only the spring and converter offsets.
  const bool solved = JointTrqGravity(q, tg, g, cache) == 0;
  // Has to follow JointTrqGravity, which fills the cache for this pose.
  FrcToJointTrq(f, q, tf, cache);
  if (!Finite3(tg) || !Finite3(tf)) {
    for (int i = 0; i < 3; ++i) mot[i] = MotorZeroVal;
    return tklMotLimited;
  }

  double lo[3], hi[3];
  GetJointTrqExtrema(q, lo, hi);

  bool limited = false;
  // Gravity compensation is fitted first and so has priority; the user's force gets what is left
  // of the range. With limits of -1 and 1, gravity 0.4 and force 1.2, 0.6 remains, the force is
  // halved and the sum is 1.0.
  const double eg = FitFactor(tg, lo, hi, limited);
  double lo2[3], hi2[3];
  for (int i = 0; i < 3; ++i) {
    tg[i] *= eg;
    // Shifts the limits by the gravity torque, so that the scaled force can be added to it without
    // leaving the original range.
    lo2[i] = lo[i] - tg[i];
    hi2[i] = hi[i] - tg[i];
  }
  bool limited2 = false;
  const double ef = FitFactor(tf, lo2, hi2, limited2);

  double trq[3];
  for (int i = 0; i < 3; ++i) trq[i] = ef * tf[i] + tg[i];
  const int r = JointTrqToMot(trq, q, mot);
  // An unsolved pose counts as limited too: commands are written, but they do not render the force
  // that was asked for.
  if (r == tklMotLimited || limited || limited2 || !solved) return tklMotLimited;
  return 0;
}

int tklPyrix::MotToFrc(const uint16_t mot[3], const int32_t enc[3], double f[3], double g) const {
  if (!mot || !enc || !f) return tklFail(TKL_NULL_ARGUMENT);
  double q[3];
  if (EncToJoint(enc, q) != 0) {
    // f is given a defined value although the call fails.
    for (int i = 0; i < 3; ++i) f[i] = 0.0;
    return -1;
  }
  double tm[3];
  MotToJointTrq(mot, q, tm);
  double cache[JacobianCacheSize] = {};
  double tg[3] = {0.0, 0.0, 0.0};
  // The result is not tested: after a failed solve the cache stays zero, JointTrqToFrc then finds
  // no Jacobian, returns the error and gives zero force for finite torques.
  JointTrqGravity(q, tg, g, cache);
  // What the motors and springs produce beyond holding the weight is the force at the platform.
  const double d[3] = {tm[0] - tg[0], tm[1] - tg[1], tm[2] - tg[2]};
  return JointTrqToFrc(d, q, f, cache);
}

// ---------------------------------------------------------------- inertia

int tklPyrix::JointInertiaTT(const double q[3], const double m[3][3], double out[3][3]) const {
  if (!m || !out) return tklFail(TKL_NULL_ARGUMENT);
  M3 J, M, t;
  const int r = JointToJacobian(q, J, nullptr);
  // The platform's own share, including 30 percent of the arms, is added before the mapping, as it
  // moves with the load m.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) M[i][k] = m[i][k] + PlatformMass[i][k];
  Congruence(J, M, t);
  // Arm and motor inertia are already expressed at the joints and are added after the mapping.
  // With a failed Jacobian these two are what remains in out, next to the error code.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) out[i][k] = t[i][k] + ArmInertia[i][k] + MotorInertia[i][k];
  return r;
}

int tklPyrix::JointInertiaTR(const double q[3], const double b[3][3], double out[3][3]) const {
  if (!b || !out) return tklFail(TKL_NULL_ARGUMENT);
  M3 J, Jt, t;
  // A failed Jacobian is zero here, so the coupling becomes zero for finite b and the error code
  // is returned.
  const int r = JointToJacobian(q, J, nullptr);
  Transpose(J, Jt);
  Mul(Jt, b, t);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) out[i][k] = -t[i][k];
  return r;
}

int tklPyrix::InertiaTT(const double q[3], const double m[3][3], double out[3][3]) const {
  if (!m || !out) return tklFail(TKL_NULL_ARGUMENT);
  M3 J, Ji, t;
  const int r = JointToJacobian(q, J, nullptr);
  // Maps a joint-space inertia to the platform. As in JointTrqToFrc a singular Jacobian does not
  // fail the call but takes the other branch.
  if (Inverse(J, Ji))
    Congruence(Ji, m, t);  // J⁻ᵀ m J⁻¹
  else
    Congruence(J, m, t);
  // Written through the local t, so out may share storage with m.
  std::memcpy(out, t, sizeof(t));
  return r;
}

int tklPyrix::InertiaTR(const double q[3], const double a[3][3], const double b[3][3], double out[3][3]) const {
  if (!a || !b || !out) return tklFail(TKL_NULL_ARGUMENT);
  M3 J, X, Ji, Ai, t, u;
  const int r = JointToJacobian(q, J, nullptr);
  // X stands for the inverse transpose of J, or the plain transpose when J is singular.
  if (Inverse(J, Ji))
    Transpose(Ji, X);
  else
    Transpose(J, X);
  Mul(X, b, t);
  // Gives -J⁻ᵀ b a⁻¹ in the regular case; a matrix a that cannot be inverted is used as it stands.
  Mul(t, Inverse(a, Ai) ? Ai : a, u);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) out[i][k] = -u[i][k];
  return r;
}

// ---------------------------------------------------------------- redundant encoders

int tklPyrix::RedundantCheck(const int32_t enc[3], const int32_t red[3]) {
  // Missing input counts as inconsistent encoders, the same answer as a failed comparison.
  if (!enc || !red) return 0;
  int result = 1;
  for (int i = 0; i < 3; ++i) {
    // Bit i of the mask switches the comparison for axis i on; 7 covers the three axes. A skipped
    // axis cannot spoil the result, and its stored difference is cleared.
    if (!(REDUNDANTMASK & (1u << i))) {
      RedundantDiff[i] = 0;
      continue;
    }
    // Both counts are taken from their reference, and the redundant one is scaled to main counts.
    // With references of 0 and a ratio of 20, counts of 1000 and 48 differ by 1000 - 960 = 40,
    // which passes a tolerance of 50. The subtraction is done in double, where 32-bit counts
    // cannot overflow.
    const double d = std::round((static_cast<double>(enc[i]) - RedundantRef[i]) -
                                (static_cast<double>(red[i]) - RedundantRef[i + 3]) * RedundantRatio[i]);
    // A zero span leaves no ratio to compare with: bad calibration must
    // never pass as consistent encoders.
    if (RedundantSpan[i] == 0 || RedundantSpan[i + 3] == 0 || !std::isfinite(d)) {
      // The largest value marks an axis that could not be compared.
      RedundantDiff[i] = INT32_MAX;
      result = 0;
      continue;
    }
    RedundantDiff[i] = tklParamTrunc<int32_t>(d);
    // A difference equal to the tolerance still passes. The loop does not stop at a failure, so
    // that the differences of the later axes are up to date for GetRedundantErr.
    if (std::fabs(d) > REDUNDANTTOL) result = 0;
  }
  return result;
}

int tklPyrix::GetRedundantErr(int32_t err[3]) const {
  if (!err) return tklFail(TKL_NULL_ARGUMENT);
  // Cleared before the next test, so a device without redundant encoders gets zeros along with -1.
  for (int i = 0; i < 3; ++i) err[i] = 0;
  if (!Redundant) return -1;
  // Hands out what the last RedundantCheck stored, without comparing anew; axes outside the mask
  // stay zero.
  for (int i = 0; i < 3; ++i)
    if (REDUNDANTMASK & (1u << i)) err[i] = RedundantDiff[i];
  return 0;
}

int tklPyrix::GetRedundantRatio(double ratio[3]) const {
  if (!ratio) return tklFail(TKL_NULL_ARGUMENT);
  // One is the neutral ratio, left in place for axes outside the mask and for devices without
  // redundant encoders.
  for (int i = 0; i < 3; ++i) ratio[i] = 1.0;
  if (!Redundant) return -1;
  for (int i = 0; i < 3; ++i)
    if (REDUNDANTMASK & (1u << i)) ratio[i] = RedundantRatio[i];
  return 0;
}
