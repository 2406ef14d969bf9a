// Configuration of a robotic device from its type and default calibration:
// recipe, masks, controller gains, workspace box and encoder move limits,
// against values worked out by hand from each simulated type's defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "haptic/core/tklError.h"
#include "robotic/core/tkrITKR.h"
#include "robotic/core/tkrVantaModel.h"
#include "tkr.h"

namespace {

// NaN serves as the marker because no real gain can equal it. It also compares unequal to itself,
// so it can be recognised only with std::isnan and must not reach an equality check.
constexpr double kKeep = std::numeric_limits<double>::quiet_NaN();  // not named by the type

// Expected controller gains of one axis, in the order of parameters 11 to 14. An axis is either
// given in full or has kKeep in all four places, since ExpectGain looks at kp alone to decide.
struct Gain {
  double kp, ki, kd, maxI;
};

// One device type with what Open must derive for it. The table fills this aggregate by position,
// so a field inserted or moved here shifts every row that follows without a compile error wherever
// the types still convert.
struct Row {
  int type;
  // Limits of the initialisation recipe, not of ordinary moves. They keep the ratio 1 : 0.5 : 8 in
  // the table, such as 16000, 8000 and 128000, except for type 114, whose jerk is only 6 times its
  // acceleration.
  int encAcc, encVel, encJerk;
  // Counts per axis. On a base axis encTarget lies beyond encSet as seen from encInit: type 33
  // goes from 5346 to 31157 and on to 33157. Where the direction is reversed the target is lower
  // instead, as on axis 0 of type 63 with 42282, 8434 and 6434.
  int encInit[8], encSet[8], encTarget[8];
  double delay[8];
  // Bit i stands for axis or coordinate i: 0x07 is the base, 0x3F adds the wrist on 3 to 5, and
  // 0x47 is the base with the gripper on 6. The masks differ within a type: type 34 reads six
  // encoders but drives three motors.
  uint8_t pose, enc, mot, preset, reg;
  // One axis is kept for each group: 0 for the base, 3 for the wrist, 6 for the gripper, and 7.
  // The sign is part of the expectation, as some types need negative gains on an axis.
  Gain axis0, axis3, axis6, axis7;
  double box[6];  // x, y, z ranges
  // Limits of ordinary encoder moves, parameters 40 to 42. They are separate from the recipe's:
  // type 33 moves with 40000 but initialises with 16000, and type 114 has 400000 against 12000.
  double moveAcc, moveVel, moveJerk;
};

// Worked out from the defaults of each type's simulated controller: base
// counts from p124, p125, p174 and p175; wrist, gripper and redundant
// channels from their own parameters; gains with m = 10 (memory model 3)
// and P = 4000 / p125.
const std::vector<Row> kRows = {
    {33, 16000, 8000, 128000, {5346, 5346, 5346, 32768, 32768, 32768, 32768, 32768}, {31157, 31157, 31157, 32768, 32768, 32768, 32768, 32768}, {33157, 33157, 33157, 32768, 32768, 32768, 32768, 32768}, {5, 0, 0, 5, 5, 5, 5, 0}, 0x07, 0x07, 0x07, 0x07, 0x07, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {-0.06, 0.08, -0.12, 0.12, -0.055, 0.13}, 40000.0, 20000.0, 320000.0},
    {34, 16000, 8000, 128000, {5346, 5346, 5346, 45000, 45000, 45000, 32768, 32768}, {31157, 31157, 31157, 32768, 32768, 32768, 32768, 32768}, {33157, 33157, 33157, 0, 0, 0, 32768, 32768}, {5, 0, 0, 5, 5, 5, 5, 0}, 0x07, 0x3F, 0x07, 0x07, 0x07, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {-0.06, 0.08, -0.12, 0.12, -0.055, 0.13}, 40000.0, 20000.0, 320000.0},
    {35, 16000, 8000, 128000, {5346, 5346, 5346, 45000, 45000, 45000, 32868, 32768}, {31157, 31157, 31157, 32768, 32768, 32768, 38000, 32768}, {33157, 33157, 33157, 0, 0, 0, 38100, 32768}, {5, 0, 0, 5, 5, 5, 5, 0}, 0x47, 0x7F, 0x47, 0x47, 0x47, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {-10.0, -80.0, -0.25, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {-0.06, 0.08, -0.12, 0.12, -0.055, 0.13}, 40000.0, 20000.0, 320000.0},
    {36, 16000, 8000, 128000, {5346, 5346, 5346, 45000, 45000, 45000, 32768, 32768}, {31157, 31157, 31157, 32768, 32768, 32768, 32768, 32768}, {33157, 33157, 33157, 0, 0, 0, 32768, 32768}, {5, 0, 0, 5, 5, 5, 5, 0}, 0x07, 0x3F, 0x07, 0x07, 0x07, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {-0.06, 0.08, -0.12, 0.12, -0.055, 0.13}, 40000.0, 20000.0, 320000.0},
    {37, 16000, 8000, 128000, {5346, 5346, 5346, 45000, 45000, 45000, 32668, 32768}, {31157, 31157, 31157, 32768, 32768, 32768, 28000, 32768}, {33157, 33157, 33157, 0, 0, 0, 27900, 32768}, {5, 0, 0, 5, 5, 5, 5, 0}, 0x47, 0x7F, 0x47, 0x47, 0x47, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {-10.0, -80.0, -0.25, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {-0.06, 0.08, -0.12, 0.12, -0.055, 0.13}, 40000.0, 20000.0, 320000.0},
    {63, 16000, 8000, 128000, {42282, 8434, 8434, 32768, 32768, 32768, 32768, 32768}, {8434, 42282, 42282, 32768, 32768, 32768, 32768, 32768}, {6434, 44282, 44282, 32768, 32768, 32768, 32768, 32768}, {0, 0, 0, 0, 0, 0, 0, 0}, 0x07, 0x07, 0x07, 0x07, 0x07, {20.0, 40.0, 0.25, 5000.0}, {20.0, 40.0, 0.25, 5000.0}, {20.0, 40.0, 0.25, 5000.0}, {20.0, 40.0, 0.25, 5000.0}, {-0.07, 0.12, -0.2, 0.2, -0.16, 0.2}, 40000.0, 20000.0, 320000.0},
    {101, 8000, 4000, 64000, {3770, 3770, 3770, 242, 242, 242, 32768, 32768}, {15600, 15600, 15600, 1002, 1002, 1002, 32768, 32768}, {16600, 16600, 16600, 242, 242, 242, 32768, 32768}, {5, 0, 0, 5, 5, 5, 5, 0}, 0x07, 0x3F, 0x07, 0x3F, 0x07, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {40.0, 80.0, 0.5, 5000.0}, {-0.06, 0.08, -0.12, 0.12, -0.055, 0.13}, 20000.0, 10000.0, 160000.0},
    {102, 16000, 8000, 128000, {7780, 7780, 7780, 45000, 45000, 45000, 32868, 32768}, {34259, 34259, 34259, 18000, 23500, 31000, 38768, 32768}, {36259, 36259, 36259, 0, 0, 0, 38868, 32768}, {5, 0, 0, 5, 5, 5, 5, 0}, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, {44.0, 88.0, 0.15, 5000.0}, {40.0, 80.0, 0.15, 5000.0}, {10.0, 80.0, 0.25, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.12, 0.12, -0.12, 0.12, -0.12, 0.12}, 40000.0, 20000.0, 320000.0},
    {103, 16000, 8000, 128000, {7780, 7780, 7780, 45000, 45000, 45000, 32668, 32768}, {34259, 34259, 34259, 13000, 23500, 17500, 26768, 32768}, {36259, 36259, 36259, 0, 0, 0, 26668, 32768}, {5, 0, 0, 5, 5, 5, 5, 0}, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, {44.0, 88.0, 0.15, 5000.0}, {40.0, 80.0, 0.15, 5000.0}, {10.0, 80.0, 0.25, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.12, 0.12, -0.12, 0.12, -0.12, 0.12}, 40000.0, 20000.0, 320000.0},
    {104, 160000, 80000, 1280000, {77801, 77801, 77801, 45000, 45000, 45000, 32868, 32768}, {342590, 342590, 342590, 18379, 23637, 31072, 38768, 32768}, {362590, 362590, 362590, 0, 0, 0, 38868, 32768}, {5, 0, 0, 5, 5, 5, 5, 0}, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, {4.4, 8.8, 0.015, 50000.0}, {40.0, 80.0, 0.15, 5000.0}, {-10.0, -80.0, -0.25, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.12, 0.12, -0.12, 0.12, -0.12, 0.12}, 400000.0, 200000.0, 3200000.0},
    {105, 160000, 80000, 1280000, {77801, 77801, 77801, 45000, 45000, 45000, 32668, 32768}, {342590, 342590, 342590, 13343, 23637, 17508, 26768, 32768}, {362590, 362590, 362590, 0, 0, 0, 26668, 32768}, {5, 0, 0, 5, 5, 5, 5, 0}, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, {4.4, 8.8, 0.015, 50000.0}, {40.0, 80.0, 0.15, 5000.0}, {-10.0, -80.0, -0.25, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.12, 0.12, -0.12, 0.12, -0.12, 0.12}, 400000.0, 200000.0, 3200000.0},
    {108, 160000, 80000, 1280000, {422632, 79830, 79830, 45000, 45000, 45000, 32868, 32768}, {79830, 422632, 422632, 12300, 22156, 21816, 36950, 32768}, {59830, 442632, 442632, 0, 0, 0, 37050, 32768}, {0, 0, 0, 0, 0, 0, 0, 0}, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, {4.4, 8.8, 0.015, 50000.0}, {40.0, 80.0, 0.15, 5000.0}, {-7.5, -60.0, -0.2, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.15, 0.15, -0.15, 0.15, -0.15, 0.15}, 400000.0, 200000.0, 3200000.0},
    {109, 160000, 80000, 1280000, {422632, 79830, 79830, 45000, 45000, 45000, 32668, 32768}, {79830, 422632, 422632, 25945, 22156, 21816, 28586, 32768}, {59830, 442632, 442632, 0, 0, 0, 28486, 32768}, {0, 0, 0, 0, 0, 0, 0, 0}, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, {4.4, 8.8, 0.015, 50000.0}, {40.0, 80.0, 0.15, 5000.0}, {-7.5, -60.0, -0.2, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.15, 0.15, -0.15, 0.15, -0.15, 0.15}, 400000.0, 200000.0, 3200000.0},
    {110, 8000, 4000, 64000, {15570, 3633, 3633, 1000, 233, 233, 32768, 32768}, {3633, 15570, 15570, 233, 1000, 1000, 32768, 32768}, {2633, 16570, 16570, 1000, 233, 233, 32768, 32768}, {0, 0.5, 0.5, 0, 0, 0, 0, 0}, 0x07, 0x3F, 0x07, 0x3F, 0x07, {80.0, 160.0, 0.8, 2500.0}, {80.0, 160.0, 0.8, 2500.0}, {80.0, 160.0, 0.8, 2500.0}, {80.0, 160.0, 0.8, 2500.0}, {-0.04, 0.07, -0.1, 0.1, -0.085, 0.11}, 20000.0, 10000.0, 160000.0},
    {111, 16000, 8000, 128000, {10556, 10556, 10556, 45000, 45000, 45000, 32768, 32768}, {52780, 52780, 52780, 32768, 32768, 32768, 32768, 32768}, {54780, 54780, 54780, 0, 0, 0, 32768, 32768}, {0, 0, 0, 0, 0, 0, 0, 0}, 0x07, 0x3F, 0x07, 0x07, 0x07, {20.0, 40.0, 0.25, 5000.0}, {20.0, 40.0, 0.25, 5000.0}, {20.0, 40.0, 0.25, 5000.0}, {20.0, 40.0, 0.25, 5000.0}, {-0.15, 0.15, -0.15, 0.15, -0.15, 0.15}, 40000.0, 20000.0, 320000.0},
    {112, 160000, 80000, 1280000, {374720, 70780, 70780, 45000, 45000, 45000, 32768, 32768}, {70780, 374720, 374720, 20828, 22321, 22024, 32768, 32768}, {50780, 394720, 394720, 0, 0, 0, 32768, 32768}, {0, 0, 0, 0, 0, 0, 0, 0}, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, {4.4, 8.8, 0.015, 50000.0}, {40.0, 80.0, 0.15, 5000.0}, {-7.5, -60.0, -0.2, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.15, 0.15, -0.15, 0.15, -0.15, 0.15}, 400000.0, 200000.0, 3200000.0},
    {113, 160000, 80000, 1280000, {374720, 70780, 70780, 45000, 45000, 45000, 32768, 32768}, {70780, 374720, 374720, 20828, 22321, 22024, 32768, 32768}, {50780, 394720, 394720, 0, 0, 0, 32768, 32768}, {0, 0, 0, 0, 0, 0, 0, 0}, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, {4.4, 8.8, 0.015, 50000.0}, {40.0, 80.0, 0.15, 5000.0}, {-7.5, -60.0, -0.2, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.15, 0.15, -0.15, 0.15, -0.15, 0.15}, 400000.0, 200000.0, 3200000.0},
    {114, 12000, 6000, 72000, {79830, 79830, 422632, 45000, 32768, 45000, 32768, 32768}, {422632, 422632, 79830, 12689, 42404, 22384, 33650, 32768}, {442632, 442632, 59830, 0, 65535, 0, 33650, 32768}, {5, 5, 13, 20, 0, 20, 0, 0}, 0x7F, 0x7F, 0x3F, 0x3F, 0x3F, {3.5, 8.8, 0.025, 50000.0}, {40.0, 80.0, 0.2, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {kKeep, kKeep, kKeep, kKeep}, {-0.15, 0.15, -0.15, 0.15, -0.15, 0.15}, 400000.0, 200000.0, 240000.0},
    {115, 160000, 80000, 1280000, {77801, 77801, 77801, 32768, 45000, 45000, 32768, 24000}, {342590, 342590, 342590, 26256, 32768, 32768, 35100, 60000}, {362590, 362590, 362590, 13328, 0, 0, 35100, 62000}, {1, 1, 1, 1, 0, 0, 1, 0}, 0x67, 0xCF, 0xCF, 0xCF, 0xCF, {3.0, 8.0, 0.05, 50000.0}, {-40.0, -80.0, -0.15, 5000.0}, {-20.0, -80.0, -0.15, 5000.0}, {-1.0, -10.0, -0.05, 5000.0}, {-0.12, 0.12, -0.12, 0.12, -0.12, 0.12}, 400000.0, 200000.0, 3200000.0},
    {116, 160000, 80000, 1280000, {77801, 77801, 77801, 32768, 45000, 45000, 32768, 24000}, {342590, 342590, 342590, 20856, 32768, 32768, 35100, 60000}, {362590, 362590, 362590, 13328, 0, 0, 35100, 62000}, {1, 1, 1, 1, 0, 0, 1, 0}, 0x67, 0xCF, 0xCF, 0xCF, 0xCF, {3.0, 8.0, 0.05, 50000.0}, {-40.0, -80.0, -0.15, 5000.0}, {-20.0, -80.0, -0.15, 5000.0}, {-1.0, -10.0, -0.05, 5000.0}, {-0.12, 0.12, -0.12, 0.12, -0.12, 0.12}, 400000.0, 200000.0, 3200000.0},
    {117, 160000, 80000, 1280000, {422632, 79830, 79830, 45000, 45000, 45000, 32768, 32768}, {79830, 422632, 422632, 20828, 22321, 22024, 36950, 32768}, {59830, 442632, 442632, 0, 0, 0, 36950, 32768}, {0, 0, 0, 0, 0, 0, 0, 0}, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, {4.4, 8.8, 0.015, 50000.0}, {40.0, 80.0, 0.15, 5000.0}, {-7.5, -60.0, -0.2, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.15, 0.15, -0.15, 0.15, -0.15, 0.15}, 400000.0, 200000.0, 3200000.0},
    {118, 160000, 80000, 1280000, {422632, 79830, 79830, 45000, 45000, 45000, 32768, 32768}, {79830, 422632, 422632, 20828, 22321, 22024, 28586, 32768}, {59830, 442632, 442632, 0, 0, 0, 28586, 32768}, {0, 0, 0, 0, 0, 0, 0, 0}, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, {4.4, 8.8, 0.015, 50000.0}, {40.0, 80.0, 0.15, 5000.0}, {-7.5, -60.0, -0.2, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.15, 0.15, -0.15, 0.15, -0.15, 0.15}, 400000.0, 200000.0, 3200000.0},
    {121, 160000, 80000, 1280000, {422632, 79830, 79830, 45000, 45000, 45000, 32868, 32768}, {79830, 422632, 422632, 12300, 22156, 21816, 36950, 32768}, {59830, 442632, 442632, 0, 0, 0, 37050, 32768}, {0, 0, 0, 0, 0, 0, 0, 0}, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, {4.4, 8.8, 0.015, 50000.0}, {40.0, 80.0, 0.15, 5000.0}, {-7.5, -60.0, -0.2, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.15, 0.15, -0.15, 0.15, -0.15, 0.15}, 400000.0, 200000.0, 3200000.0},
    {122, 160000, 80000, 1280000, {422632, 79830, 79830, 45000, 45000, 45000, 32668, 32768}, {79830, 422632, 422632, 25945, 22156, 21816, 28586, 32768}, {59830, 442632, 442632, 0, 0, 0, 28486, 32768}, {0, 0, 0, 0, 0, 0, 0, 0}, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, {4.4, 8.8, 0.015, 50000.0}, {40.0, 80.0, 0.15, 5000.0}, {-7.5, -60.0, -0.2, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.15, 0.15, -0.15, 0.15, -0.15, 0.15}, 400000.0, 200000.0, 3200000.0},
    {207, 160000, 80000, 1280000, {422632, 79830, 79830, 45000, 45000, 45000, 32868, 32768}, {79830, 422632, 422632, 18379, 23637, 31072, 38768, 32768}, {59830, 442632, 442632, 0, 0, 0, 38868, 32768}, {0, 0, 0, 0, 0, 0, 0, 0}, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, {4.4, 8.8, 0.015, 50000.0}, {40.0, 80.0, 0.15, 5000.0}, {-7.5, -60.0, -0.2, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.15, 0.15, -0.15, 0.15, -0.15, 0.15}, 400000.0, 200000.0, 3200000.0},
    {208, 160000, 80000, 1280000, {422632, 79830, 79830, 45000, 45000, 45000, 32668, 32768}, {79830, 422632, 422632, 13343, 23637, 17508, 26768, 32768}, {59830, 442632, 442632, 0, 0, 0, 26668, 32768}, {0, 0, 0, 0, 0, 0, 0, 0}, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, {4.4, 8.8, 0.015, 50000.0}, {40.0, 80.0, 0.15, 5000.0}, {-7.5, -60.0, -0.2, 5000.0}, {kKeep, kKeep, kKeep, kKeep}, {-0.15, 0.15, -0.15, 0.15, -0.15, 0.15}, 400000.0, 200000.0, 3200000.0},
};

// Owns a simulated device and the robotic object built on it. Make leaves the robotic object
// unopened, so a test can still change the calibration or the memory model before Open configures
// from them.
class Configured : public ::testing::Test {
 protected:
  // A robotic device over a simulated controller of the type.
  void Make(int type) {
    // The robotic object holds a plain pointer to the device, so it has to go before the
    // assignment below destroys the device of an earlier Make in the same test.
    r_.reset();
    dev_ = std::make_unique<TKL>();
    ASSERT_EQ(dev_->Simulate(type, -1), 0) << type;
    r_ = std::make_unique<TKR>(dev_.get());
  }
  // Also called by hand at the end of each table row. The second call by the framework then finds
  // both pointers empty, and resetting an empty pointer does nothing.
  void TearDown() override {
    r_.reset();
    dev_.reset();
  }
  // Declared before r_ because members are destroyed in reverse order: the robotic object goes
  // first even when TearDown did not run.
  std::unique_ptr<TKL> dev_;
  std::unique_ptr<TKR> r_;
};

// Compares parameters 11 to 14 of one axis with the table, and checks nothing for an axis the type
// does not name.
void ExpectGain(TKR &r, int axis, const Gain &g, int type) {
  if (std::isnan(g.kp)) return;
  EXPECT_DOUBLE_EQ(r.GetParam(11, axis), g.kp) << "type " << type << " axis " << axis;
  EXPECT_DOUBLE_EQ(r.GetParam(12, axis), g.ki) << "type " << type << " axis " << axis;
  EXPECT_DOUBLE_EQ(r.GetParam(13, axis), g.kd) << "type " << type << " axis " << axis;
  // The bound is relative to the expected value, 5e-6 for 5000 and 5e-5 for 50000. The magnitude
  // is taken because a negative tolerance could not be met.
  EXPECT_NEAR(r.GetParam(14, axis), g.maxI, 1e-9 * std::fabs(g.maxI)) << "type " << type << " axis " << axis;
}

// Opens a fresh device for each row and compares everything that configuration derives from the
// type. The messages carry the type, and the axis where there is one, because a single test walks
// the whole table.
TEST_F(Configured, EverySupportedTypeGetsItsRecipeMasksGainsAndBox) {
  for (const Row &row : kRows) {
    Make(row.type);
    ASSERT_EQ(r_->Open(), 0) << row.type;
    TKRInitParams p;
    ASSERT_EQ(r_->GetInitParams(&p), 0);
    EXPECT_TRUE(r_->IsVanta()) << row.type;
    // IsVanta alone does not imply a recipe: type 60 further down has the family model with an
    // invalid recipe. Both are therefore checked here.
    EXPECT_TRUE(r_->IsPreconfigured()) << row.type;
    EXPECT_EQ(p.Valid, 1) << row.type;
    EXPECT_EQ(p.Timeout, 120) << row.type;
    EXPECT_EQ(p.TimeHold, 1) << row.type;
    EXPECT_EQ(p.EncAcc, row.encAcc) << row.type;
    EXPECT_EQ(p.EncVel, row.encVel) << row.type;
    EXPECT_EQ(p.EncJerk, row.encJerk) << row.type;
    EXPECT_EQ(p.EncDelta, 1) << row.type;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(p.EncInit[i], row.encInit[i]) << "type " << row.type << " axis " << i;
      EXPECT_EQ(p.EncSet[i], row.encSet[i]) << "type " << row.type << " axis " << i;
      EXPECT_EQ(p.EncTarget[i], row.encTarget[i]) << "type " << row.type << " axis " << i;
      EXPECT_EQ(p.Delay[i], row.delay[i]) << "type " << row.type << " axis " << i;
      // Enable is expected on all eight axes, also on those the type's masks leave out, such as
      // axes 3 to 7 of type 33. The masks, not this array, tell which axes exist.
      EXPECT_EQ(p.Enable[i], 1) << "type " << row.type << " axis " << i;
    }
    EXPECT_EQ(r_->GetPoseMask(), row.pose) << row.type;
    EXPECT_EQ(r_->GetEncMask(), row.enc) << row.type;
    EXPECT_EQ(r_->GetMotMask(), row.mot) << row.type;
    EXPECT_EQ(r_->GetPresetMask(), row.preset) << row.type;
    EXPECT_EQ(r_->GetRegMask(), row.reg) << row.type;
    ExpectGain(*r_, 0, row.axis0, row.type);
    ExpectGain(*r_, 3, row.axis3, row.type);
    ExpectGain(*r_, 6, row.axis6, row.type);
    ExpectGain(*r_, 7, row.axis7, row.type);
    EXPECT_DOUBLE_EQ(r_->GetParam(15, 0), 0.015) << row.type;
    for (int k = 0; k < 3; ++k) {
      // The box holds a lower and an upper limit in turn, so coordinate 2 reads box[4] and box[5],
      // which are -0.055 and 0.13 for type 33.
      EXPECT_DOUBLE_EQ(r_->GetPoseMin(k), row.box[2 * k]) << "type " << row.type << " coordinate " << k;
      EXPECT_DOUBLE_EQ(r_->GetPoseMax(k), row.box[2 * k + 1]) << "type " << row.type << " coordinate " << k;
    }
    // The table has no limits for the remaining coordinates, so only their order is checked. Equal
    // limits pass, which admits a coordinate without any range.
    for (int k = 3; k < 8; ++k)
      EXPECT_LE(r_->GetPoseMin(k), r_->GetPoseMax(k)) << "type " << row.type << " coordinate " << k;
    EXPECT_DOUBLE_EQ(r_->GetParam(40, -1), row.moveAcc) << row.type;
    EXPECT_DOUBLE_EQ(r_->GetParam(41, -1), row.moveVel) << row.type;
    EXPECT_DOUBLE_EQ(r_->GetParam(42, -1), row.moveJerk) << row.type;
    // These two types get half the values of the others in parameters 120 to 122. Their base gains
    // in the table are lower too, with a kp of 20.
    const bool soft = row.type == 63 || row.type == 111;
    EXPECT_EQ(r_->GetParam(120, -1), soft ? 1250 : 2500) << row.type;
    EXPECT_EQ(r_->GetParam(121, -1), soft ? 5 : 10) << row.type;
    EXPECT_EQ(r_->GetParam(122, -1), soft ? 15 : 30) << row.type;
    EXPECT_EQ(r_->GetParam(123, -1), 5) << row.type;
    EXPECT_DOUBLE_EQ(r_->GetParam(124, -1), 0.015) << row.type;
    double park[8];
    ASSERT_EQ(r_->GetParkPose(park), 0);
    // The recipe's starting pose and the park pose must be the same numbers, so the comparison is
    // exact. A change to one that forgets the other fails here.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(p.PoseInit[k], park[k]) << "type " << row.type << " coordinate " << k;
    TearDown();
  }
}

// Pins the park poses by value. The table test only shows that the recipe and GetParkPose agree
// with each other, which they would also do if both were wrong.
TEST_F(Configured, ParkPosesOfTheTwoTypesThatHaveOne) {
  Make(110);
  ASSERT_EQ(r_->Open(), 0);
  double park[8];
  ASSERT_EQ(r_->GetParkPose(park), 0);
  // The z value of -0.085 is exactly the lower z limit of type 110 in the table, so this device
  // parks on the floor of its box.
  const double want110[8] = {0.008, 0, -0.085, 0, 0, 0, 0, 0};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(park[k], want110[k]) << k;

  // Type 114 parks at the upper encoder limits with the wrist's last joint
  // at -90 degrees.
  Make(114);
  ASSERT_EQ(r_->Open(), 0);
  ASSERT_EQ(r_->GetParkPose(park), 0);
  // 422632 is the higher of the two base counts in the table's row for type 114, where it appears
  // as encSet on axes 0 and 1 and as encInit on axis 2. 0x8000 is 32768, the middle of a 16-bit
  // range.
  int32_t enc[8] = {422632, 422632, 422632, 52868, 0x8000, 0x8000, 0, 0};
  double want[8];
  // The device's own conversion supplies the expected pose, so this part follows the simulated
  // calibration instead of fixed coordinates.
  ASSERT_EQ(dev_->EncToOpPos(enc, want), 0);
  // Stops before coordinate 5, which does not come from the encoder counts above but is set to
  // minus half pi and checked on its own.
  for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(park[k], want[k]) << k;
  EXPECT_EQ(park[5], -1.5707963267948966);
  // Its trajectory generators are slower.
  EXPECT_EQ(r_->GetParam(50, -1), 0.1);
  EXPECT_EQ(r_->GetParam(51, -1), 0.1);
  EXPECT_DOUBLE_EQ(r_->GetParam(52, -1), 0.1);
  EXPECT_EQ(r_->GetParam(60, -1), 3);
  EXPECT_DOUBLE_EQ(r_->GetParam(62, -1), 3);
}

// Recognised as a family device, yet without initialisation values: Valid stays 0 and the gains
// differ from those in the table. A caller has to test Valid and cannot conclude from IsVanta that
// a recipe exists.
TEST_F(Configured, TypeSixtyIsAFamilyDeviceWithoutRecipe) {
  Make(60);
  ASSERT_EQ(r_->Open(), 0);
  TKRInitParams p;
  r_->GetInitParams(&p);
  EXPECT_EQ(p.Valid, 0);
  EXPECT_TRUE(r_->IsVanta());
  // Each gain is read on a different axis, 0, 5 and 7, so the three lines also show that the
  // values reach beyond the base.
  EXPECT_EQ(r_->GetParam(11, 0), 10);
  EXPECT_EQ(r_->GetParam(12, 5), 5);
  EXPECT_EQ(r_->GetParam(13, 7), 0.25);
  EXPECT_EQ(r_->GetParam(15, 0), 0.005);
  EXPECT_EQ(r_->GetParam(120, 0), 1000);
  EXPECT_EQ(r_->GetParam(121, 0), 500);
  EXPECT_EQ(r_->GetParam(124, 0), 0.005);
  EXPECT_EQ(r_->GetParam(163, 0), 0.004);
  // Its encoder move limits stay those of the generator.
  EXPECT_EQ(r_->GetParam(40, 0), 20000);
}

// The configured flag means that configuration has run, not that it found a recipe. Here it is set
// although the device is neither a family device nor preconfigured.
TEST_F(Configured, AnUnsupportedTypeKeepsThePlainModelAndNoRecipe) {
  Make(81);
  ASSERT_EQ(r_->Open(), 0);
  EXPECT_FALSE(r_->IsVanta());
  EXPECT_FALSE(r_->IsPreconfigured());
  EXPECT_TRUE(tkrAccess::Impl(*r_).flags.configured);
  TKRInitParams p;
  // Returns 0 even though there is no recipe: success only says that the structure was filled in,
  // and Valid tells whether its contents can be used.
  ASSERT_EQ(r_->GetInitParams(&p), 0);
  EXPECT_EQ(p.Valid, 0);
  // The plain model converts nothing: reads that need it fail with error 6.
  EXPECT_EQ(r_->GetPoseMask(), 0x3F);
  EXPECT_EQ(r_->GetRegMask(), 0xFF);
  double pose[8];
  // Clears the last error, so that the code read below must come from GetPose and not from an
  // earlier call.
  tklSetError(0);
  EXPECT_EQ(r_->GetPose(pose), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
  EXPECT_EQ(r_->GetParkPose(pose), -1);
}

// The base gains contain the factor 4000 / p125. Zero would make them infinite and a negative
// resolution would turn their sign, so configuration has to leave them alone in both cases.
TEST_F(Configured, AnUnknownEncoderResolutionLeavesGainsFiniteAndTheRecipeInvalid) {
  for (double p125 : {0.0, -4000.0}) {
    Make(104);
    // An untouched controller provides the reference, so the test does not repeat the controller's
    // default values.
    quorvex::controllerPID fresh;
    // Has to come before Open, which reads the calibration while it configures. A later change
    // would leave the gains already computed.
    dev_->SetParam(125, p125);
    ASSERT_EQ(r_->Open(), 0);
    TKRInitParams p;
    r_->GetInitParams(&p);
    EXPECT_EQ(p.Valid, 0) << p125;
    EXPECT_TRUE(tkrAccess::Impl(*r_).flags.configured) << p125;
    for (int id : {11, 12, 13, 14}) {
      EXPECT_TRUE(std::isfinite(r_->GetParam(id, 0))) << id;
      EXPECT_EQ(r_->GetParam(id, 0), fresh.getParam(id, 0)) << "base gains keep the controller's values";
    }
    // Wrist gains do not contain the resolution: in the table axis 3 has a kp of 40 for type 102
    // and for type 104, while their base kp is 44 and 4.4.
    EXPECT_EQ(r_->GetParam(11, 3), 40) << "gains without the resolution are set";
    // With a usable resolution type 104 gets 400000, 200000 and 3200000 here. All three fall back
    // to 100 when it is not known.
    EXPECT_EQ(r_->GetParam(40, 0), 100);
    EXPECT_EQ(r_->GetParam(41, 0), 100);
    EXPECT_EQ(r_->GetParam(42, 0), 100);
  }
}

// The table's gains use a factor of 10 for memory model 3. Under model 2 type 33 gets a tenth of
// them, 4 and 8 in place of 40 and 80. The model is chosen before Open because the factor is
// applied there.
TEST_F(Configured, GainsScaleWithTheMemoryModel) {
  Make(33);
  ASSERT_EQ(dev_->SetMemoryModel(2), 0);
  ASSERT_EQ(r_->Open(), 0);
  EXPECT_EQ(r_->GetParam(11, 0), 4);
  EXPECT_EQ(r_->GetParam(12, 0), 8);
}

// Changes one parameter on all axes and one gain on a single axis, then configures and opens
// again. Had either call reconfigured, the gain would be back at 4.4.
TEST_F(Configured, ASecondConfigurationChangesNothing) {
  Make(104);
  ASSERT_EQ(r_->Open(), 0);
  ASSERT_EQ(r_->SetParam(159, 1234, -1), 0);
  ASSERT_EQ(r_->SetParam(11, 1, 0), 0);
  EXPECT_EQ(r_->Configure(), 0);
  EXPECT_EQ(r_->Open(), 0) << "a configured device opens again without reconfiguring";
  // Set with axis -1 and read on axis 4, which shows that -1 addressed every axis and that the
  // value outlived both calls.
  EXPECT_EQ(r_->GetParam(159, 4), 1234);
  EXPECT_EQ(r_->GetParam(11, 0), 1);
}

// A device that lost its configuration while its regulation runs is not
// configured again under the running thread, which uses the model, gains
// and limits every cycle: error 12 until regulation has ended, then the
// configuration of its type. (An open that cannot be made leaves an open,
// configured device as it was: the state is set up directly.)
TEST_F(Configured, NoConfigurationUnderARunningRegulation) {
  Make(104);
  int32_t mid[8];
  // Puts each axis halfway between its two encoder limits, so regulation starts well inside the
  // range.
  for (int i = 0; i < 8; ++i)
    mid[i] = static_cast<int32_t>((dev_->GetParam(42 + i) + dev_->GetParam(50 + i)) / 2);
  ASSERT_EQ(dev_->Preset(mid, 0xFF), 0);
  ASSERT_EQ(r_->Open(), 0);
  r_->SetThreadPriority(-1);
  const double kp = r_->GetParam(11, 0);
  // An altered gain serves as a marker. Configuration would put back the type's value, so finding
  // kp + 1 later proves that none took place, and finding kp proves that one did.
  ASSERT_EQ(r_->SetParam(11, kp + 1, 0), 0);
  ASSERT_EQ(r_->Start(true), 0) << tklErrorGetLastStr();
  // Kept only to compare addresses. A refused configuration must leave the very same model object
  // in place, because the running thread still uses it.
  const Model *model = tkrAccess::Impl(*r_).model.get();
  ASSERT_EQ(r_->OpenLAN(), -1) << "no network transport in this build";
  EXPECT_TRUE(tkrAccess::Impl(*r_).flags.configured.load());
  tkrAccess::Impl(*r_).flags.configured = false;
  const struct {
    const char *what;
    // Open is overloaded. This pointer type selects the version without arguments when the table
    // below is filled.
    int (TKR::*call)();
  } calls[] = {{"Configure", &TKR::Configure}, {"Open", &TKR::Open}};
  for (const auto &c : calls) {
    tklSetError(0);
    // std::unique_ptr has no ->* operator, so the call through a member pointer needs the raw
    // pointer.
    EXPECT_EQ((r_.get()->*c.call)(), -1) << c.what;
    EXPECT_EQ(tklErrorGetLast(), TKL_DEVICE_NOT_READY) << c.what;
  }
  EXPECT_TRUE(r_->IsRunning());
  EXPECT_EQ(tkrAccess::Impl(*r_).model.get(), model);
  EXPECT_EQ(r_->GetParam(11, 0), kp + 1);
  // Configuration is possible again only once the thread has ended. The flag is still false from
  // above, so the next call really configures and the marker gain disappears.
  ASSERT_EQ(r_->Stop(true), 0);
  EXPECT_EQ(r_->Configure(), 0);
  EXPECT_EQ(r_->GetParam(11, 0), kp);
}

// GetDefaultParam has to answer from the type and not from the live object. The gain is therefore
// overwritten on all axes first, and the old value must still come back as the default.
TEST_F(Configured, DefaultParametersComeFromAFreshDeviceOfTheSameType) {
  Make(104);
  ASSERT_EQ(r_->Open(), 0);
  const double kp = r_->GetParam(11, 0);
  ASSERT_EQ(r_->SetParam(11, 1, -1), 0);
  EXPECT_EQ(r_->GetDefaultParam(11, 0), kp);
  // The table's gripper target for type 104: encSet 38768 and 100 counts beyond it, which is
  // 38868.
  EXPECT_EQ(r_->GetDefaultParam(160, 6), 38768 + 100);
  EXPECT_EQ(r_->GetParam(11, 0), 1) << "the live device is left alone";
}

// Masks of the family model by the mechanisms a device has.
TEST_F(Configured, FamilyModelMasksFollowTheMechanisms) {
  struct Case {
    int type;
    uint8_t pose, enc, mot, preset;
  } cases[] = {
      {33, 0x07, 0x07, 0x07, 0x07},   // base only
      {34, 0x07, 0x3F, 0x07, 0x07},   // passive wrist
      {104, 0x7F, 0x7F, 0x7F, 0x7F},  // active wrist and gripper
      {101, 0x07, 0x3F, 0x07, 0x3F},  // redundant base encoders
  };
  for (const Case &c : cases) {
    Make(c.type);
    // Built directly on the simulated device without opening the robotic object, so the masks are
    // those the model works out by itself from the device.
    VantaModel m(dev_.get());
    EXPECT_EQ(m.poseMask, c.pose) << c.type;
    EXPECT_EQ(m.encMask, c.enc) << c.type;
    // The preset mask tells redundant encoders from a passive wrist: types 34 and 101 both read
    // six encoders, but only type 101 presets axes 3 to 5.
    EXPECT_EQ(m.motMask, c.mot) << c.type;
    EXPECT_EQ(m.presetMask, c.preset) << c.type;
    EXPECT_GT(std::strlen(m.name), 0u) << c.type;
  }
}

TEST_F(Configured, OpeningByIndexConfiguresAnOpenDeviceWithoutReopeningIt) {
  Make(104);
  // The index plays no part once the device is open: the call configures what is bound and reports
  // success instead of looking for a fourth device.
  EXPECT_EQ(r_->Open(3), 0);
  EXPECT_TRUE(r_->IsVanta());
  EXPECT_TRUE(dev_->IsSimulated()) << "still the simulated device";
}

TEST_F(Configured, NetworkOpeningsAreNotImplemented) {
  TKR r;
  tklSetError(0);
  EXPECT_EQ(r.OpenLAN(), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_IMPLEMENTED);
  EXPECT_EQ(r.OpenNetType("127.0.0.1", 28596, 104), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_IMPLEMENTED);
  // An opening that fails must not leave the object marked as configured, since that flag keeps a
  // later Open from configuring.
  EXPECT_FALSE(tkrAccess::Impl(r).flags.configured);
}

// Calibrations set by hand before configuring: the recipe follows them.
TEST_F(Configured, RecipeFollowsTheCalibrationInTheController) {
  struct Case {
    const char *what;
    int type;
    std::vector<std::pair<int, double>> params;
    // Worked with 4096 counts per turn and angles from -30 to 60 degrees: the ends are 90 degrees
    // or 1024 counts apart, 683 and 1707 after rounding. The target lies half a turn, 2048 counts,
    // further at 3755. On a reversed axis the ends swap and the target is 683 - 2048 = -1365.
    int axis, encInit, encSet, encTarget;
    // These follow the resolution: 4, 2 and 32 times 4096 give 16384, 8192 and 131072. The gripper
    // case leaves the resolution alone and so keeps the 16000, 8000 and 128000 of type 37 in the
    // table.
    int encAcc, encVel, encJerk;
  } cases[] = {
      {"base axis", 33, {{124, 1}, {125, 4096}, {174, -30}, {175, 60}}, 1, 683, 1707, 3755, 16384, 8192,
       131072},
      {"reversed first axis", 63, {{124, 1}, {125, 4096}, {174, -30}, {175, 60}}, 0, 1707, 683, -1365,
       16384, 8192, 131072},
      {"other axes of a reversed type", 63, {{124, 1}, {125, 4096}, {174, -30}, {175, 60}}, 2, 683, 1707,
       3755, 16384, 8192, 131072},
      {"left-handed gripper", 37, {{400, 4000}, {48, 1000}}, 6, 32668, 1000, 900, 16000, 8000, 128000},
  };
  for (const Case &c : cases) {
    Make(c.type);
    // The gripper case counts downwards, from 32768 - 100 at the start and from 1000 to 900 at the
    // end. That holds only for a left-handed device, so this is checked first. The other cases
    // pass this line whatever the hand.
    ASSERT_TRUE(dev_->IsLeftHanded() || c.axis != 6) << c.what;
    // All values go in before Open, because the recipe is computed there once. Parameter 48 is 42
    // + 6, the encoder limit of axis 6 that becomes its encSet.
    for (const auto &p : c.params) ASSERT_EQ(dev_->SetParam(p.first, p.second), 0) << c.what;
    ASSERT_EQ(r_->Open(), 0) << c.what;
    TKRInitParams p;
    ASSERT_EQ(r_->GetInitParams(&p), 0);
    EXPECT_EQ(p.EncInit[c.axis], c.encInit) << c.what;
    EXPECT_EQ(p.EncSet[c.axis], c.encSet) << c.what;
    EXPECT_EQ(p.EncTarget[c.axis], c.encTarget) << c.what;
    EXPECT_EQ(p.EncAcc, c.encAcc) << c.what;
    EXPECT_EQ(p.EncVel, c.encVel) << c.what;
    EXPECT_EQ(p.EncJerk, c.encJerk) << c.what;
  }
}

}  // namespace
