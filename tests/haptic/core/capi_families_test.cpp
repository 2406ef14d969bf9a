// The C function families on simulated devices: check order (bad ID 5,
// expert mode 9, mechanism 6), untouched outputs, buffer sizes, units, and
// the functions the scene kit calls on a device of every family.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "haptic/core/tklError.h"
#include "tests/haptic/core/capi_support.h"

namespace {

using Call = std::function<int(signed char id)>;
// The name labels failure messages and is also what IsExpert matches on, so it must be spelled
// exactly as in that list.
struct Named {
  const char *name;
  Call call;
};

// A whole number that a double holds exactly, so an untouched output can be compared with
// EXPECT_EQ instead of a tolerance.
constexpr double kSentinel = 12345.0;

// A sample of every family; each leaves `out` alone unless it succeeds.
std::vector<Named> Sample(double *out, int32_t *enc, uint16_t *mot) {
  // The lambdas copy this pointer, not the data behind it, so they write straight into the
  // caller's arrays. Those arrays must outlive the returned list, and out needs at least nine
  // doubles because tklGetPyrixJacobian fills it as three rows of three.
  double *o = out;
  // The test loops expect -1 on failure from every entry. Functions that return something else are
  // adapted here: tklGetSystemName turns a null pointer into -1, while tklGetMaxForce and
  // tklGetMaxMotRatio turn -1.0 into -1 and other values into 0.
  return {
      {"tklGetSystemType", [](signed char id) { return tklGetSystemType(id); }},
      {"tklGetSystemRev", [](signed char id) { return tklGetSystemRev(id); }},
      {"tklGetSystemName", [](signed char id) { return tklGetSystemName(id) ? 0 : -1; }},
      {"tklGetButton", [](signed char id) { return tklGetButton(0, id); }},
      {"tklGetPosition", [o](signed char id) { return tklGetPosition(o, o + 1, o + 2, id); }},
      {"tklGetOrientationDeg", [o](signed char id) { return tklGetOrientationDeg(o, o + 1, o + 2, id); }},
      {"tklGetGripperAngleDeg", [o](signed char id) { return tklGetGripperAngleDeg(o, id); }},
      {"tklGetDeviceAngleDeg", [o](signed char id) { return tklGetDeviceAngleDeg(o, id); }},
      {"tklGetBaseAngleXRad", [o](signed char id) { return tklGetBaseAngleXRad(o, id); }},
      {"tklGetEffectorMass", [o](signed char id) { return tklGetEffectorMass(o, id); }},
      {"tklSetForce", [](signed char id) { return tklSetForce(0, 0, 0, id); }},
      {"tklGetForce", [o](signed char id) { return tklGetForce(o, o + 1, o + 2, id); }},
      {"tklGetLinearVelocity", [o](signed char id) { return tklGetLinearVelocity(o, o + 1, o + 2, id); }},
      {"tklGetAngularVelocityDeg", [o](signed char id) { return tklGetAngularVelocityDeg(o, o + 1, o + 2, id); }},
      {"tklGetMaxForce", [](signed char id) { return tklGetMaxForce(id) == -1.0 ? -1 : 0; }},
      {"tklStop", [](signed char id) { return tklStop(id); }},
      {"tklCheckControllerMemory", [](signed char id) { return tklCheckControllerMemory(id); }},
      {"tklGetEnc", [enc](signed char id) { return tklGetEnc(enc, 0xFF, id); }},
      {"tklGetEncoder", [](signed char id) { return tklGetEncoder(0, id); }},
      {"tklGetPyrixEncoders", [enc](signed char id) { return tklGetPyrixEncoders(enc, enc + 1, enc + 2, id); }},
      {"tklSetMotor", [](signed char id) { return tklSetMotor(0, 0x8000, id); }},
      {"tklSetMot", [mot](signed char id) { return tklSetMot(mot, 0, id); }},
      {"tklGetJointAngles", [o](signed char id) { return tklGetJointAngles(o, id); }},
      {"tklGetPyrixJacobian", [o](signed char id) { return tklGetPyrixJacobian(reinterpret_cast<double(*)[3]>(o), id); }},
      {"tklPyrixGravityJointTorques",
       [o](signed char id) { return tklPyrixGravityJointTorques(0, 0, 0, o, o + 1, o + 2, id); }},
      {"tklGripperEncoderToGap", [o](signed char id) { return tklGripperEncoderToGap(0, o, id); }},
      {"tklSetTimeGuard", [](signed char id) { return tklSetTimeGuard(-1, id); }},
      {"tklSetComModePriority", [](signed char id) { return tklSetComModePriority(0, id); }},
      {"tklGetMaxMotRatio", [](signed char id) { return tklGetMaxMotRatio(id) == -1.0 ? -1 : 0; }},
      {"tklGetMaxMot", [mot](signed char id) { return tklGetMaxMot(mot, id); }},
  };
}

// The expert ones among them (by name).
bool IsExpert(const std::string &n) {
  // The whole string is compared, so "tklGetEnc" does not also match "tklGetEncoder". An expert
  // function added to Sample must be added here as well, or ExpertFunctionsNeedExpertMode skips it
  // silently.
  for (const char *e : {"tklGetEnc", "tklGetEncoder", "tklGetPyrixEncoders", "tklSetMotor", "tklSetMot",
                        "tklGetJointAngles", "tklGetPyrixJacobian", "tklPyrixGravityJointTorques",
                        "tklGripperEncoderToGap", "tklSetTimeGuard", "tklSetComModePriority",
                        "tklGetMaxMotRatio", "tklGetMaxMot"})
    if (n == e) return true;
  return false;
}

class FamiliesTest : public CapiTest {};

// Runs the sample with expert mode off and then on, and wants the same error both times. With the
// mode off, an expert function given a bad ID must report the missing device and not the disabled
// mode, which proves that the ID is checked first.
TEST_F(FamiliesTest, BadIdFailsFirstAndTouchesNothing) {
  int id = Open(35);
  ASSERT_GE(id, 0);
  for (bool expert : {false, true}) {
    // The order of the two passes matters: the first relies on expert mode still being off, and
    // nothing in the loop switches it off again.
    if (expert) tklEnableExpertMode();
    // One slot next to the open device and one far away; with id 0 these are 1 and 100. The casts
    // give both elements the same type, which the braced list needs because id + 1 is an int.
    for (signed char bad : {static_cast<signed char>(id + 1), static_cast<signed char>(100)}) {
      double out[9];
      int32_t enc[8];
      uint16_t mot[8];
      for (double &v : out) v = kSentinel;
      for (int32_t &e : enc) e = 777;
      for (uint16_t &m : mot) m = 777;
      // The list is built again for each bad ID because its lambdas hold the addresses of the
      // arrays declared in this loop body.
      for (const Named &f : Sample(out, enc, mot)) {
        // Without this reset, the code left by the previous function would satisfy the error check
        // for a function that returns -1 but sets no error.
        tklSetError(0);
        EXPECT_EQ(f.call(bad), -1) << f.name;
        EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND) << f.name;
      }
      // The outputs are checked once after the whole list, so a failure here says that some
      // function wrote to them but not which one.
      for (double v : out) EXPECT_EQ(v, kSentinel);
      for (int32_t e : enc) EXPECT_EQ(e, 777);
      for (uint16_t m : mot) EXPECT_EQ(m, 777);
    }
  }
  // Selecting a closed slot as current makes ID -1 fail the same way.
  EXPECT_FALSE(tklHasBase(static_cast<signed char>(id + 1)));
  // The mask is unsigned and has no negative value for failure, so a bad ID reads as 0 and a
  // caller cannot tell it from an empty mask.
  EXPECT_EQ(tklGetButtonMask(static_cast<signed char>(id + 1)), 0u);
}

// The counterpart of the bad ID test: here the ID is valid and expert mode is off, so the mode
// check is the one that must stop the call.
TEST_F(FamiliesTest, ExpertFunctionsNeedExpertMode) {
  int id = Open(35);
  ASSERT_GE(id, 0);
  double out[9];
  int32_t enc[8];
  uint16_t mot[8];
  for (double &v : out) v = kSentinel;
  for (const Named &f : Sample(out, enc, mot)) {
    // The other functions may succeed on this open device and write their results, which would
    // spoil the sentinel check after the loop.
    if (!IsExpert(f.name)) continue;
    tklSetError(0);
    EXPECT_EQ(f.call(static_cast<signed char>(id)), -1) << f.name;
    EXPECT_EQ(tklErrorGetLast(), TKL_EXPERT_MODE_DISABLED) << f.name;
  }
  for (double v : out) EXPECT_EQ(v, kSentinel);
  // The ones that need no expert mode work on the same device.
  EXPECT_GE(tklCheckControllerMemory(static_cast<signed char>(id)), -1);
  EXPECT_EQ(tklSetBrakes(1, static_cast<signed char>(id)), 0);
  EXPECT_GE(tklGetComMode(static_cast<signed char>(id)), 0);
  tklEnableExpertMode();
  tklSetError(0);
  // This function gave the expert mode error in the loop above. With the mode on it gets past that
  // check and fails at the next one, because the simulated device does not offer the setting.
  EXPECT_EQ(tklSetComModePriority(1, static_cast<signed char>(id)), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
}

// A missing mechanism gives error 6 (after the ID and expert checks).
TEST_F(FamiliesTest, MissingMechanism) {
  // With expert mode off, the expert functions below would stop at error 9 and the mechanism check
  // would not be reached.
  tklEnableExpertMode();
  const int base = Open(33);     // base only
  const int passive = Open(34);  // passive wrist, no gripper
  ASSERT_GE(base, 0);
  ASSERT_GE(passive, 0);
  const signed char b = static_cast<signed char>(base), p = static_cast<signed char>(passive);
  double o[3];
  int32_t e[3];
  struct Case {
    const char *name;
    std::function<int()> call;
  };
  // The lambdas capture by reference and share the scratch arrays e and o, which is harmless as
  // the results are not read. Device b stands for no wrist at all, and device p for a wrist that
  // cannot be driven or a gripper that is absent.
  const Case cases[] = {
      {"tklGetWristEncoders", [&] { return tklGetWristEncoders(e, e + 1, e + 2, b); }},
      {"tklGetGripperEncoder", [&] { return tklGetGripperEncoder(e, b); }},
      {"tklSetWristMotor on a passive wrist", [&] { return tklSetWristMotor(1, 2, 3, p); }},
      {"tklSetWristJointTorques on a passive wrist", [&] { return tklSetWristJointTorques(0, 0, 0, p); }},
      {"tklWristTorqueToMotor on a passive wrist",
       [&] {
         uint16_t m[3];
         return tklWristTorqueToMotor(0, 0, 0, 0, 0, 0, m, m + 1, m + 2, p);
       }},
      {"tklSetGripperMotor", [&] { return tklSetGripperMotor(0x8000, p); }},
      {"tklGripperAngleRadToEncoder", [&] { return tklGripperAngleRadToEncoder(0.1, e, p); }},
      {"tklWristEncodersToJointAngles", [&] { return tklWristEncodersToJointAngles(0, 0, 0, o, o + 1, o + 2, b); }},
      {"tklWristJointAnglesToJacobian",
       [&] {
         double J[3][3];
         return tklWristJointAnglesToJacobian(0, 0, 0, J, b);
       }},
      {"tklWristJointTorquesExtrema",
       [&] {
         double lo[3], hi[3];
         return tklWristJointTorquesExtrema(0, 0, 0, lo, hi, b);
       }},
  };
  for (const Case &c : cases) {
    tklSetError(0);
    EXPECT_EQ(c.call(), -1) << c.name;
    EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE) << c.name;
  }
  // Velocity getters zero their outputs without the mechanism.
  for (double &v : o) v = kSentinel;
  // A control loop that ignores the result then works with zero velocity instead of an old value.
  // This differs from a bad ID, for which the first test wants the outputs of
  // tklGetAngularVelocityDeg left alone.
  EXPECT_EQ(tklGetAngularVelocityRad(o, o + 1, o + 2, b), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
  for (double v : o) EXPECT_EQ(v, 0.0);
  o[0] = kSentinel;
  EXPECT_EQ(tklGetGripperAngularVelocityRad(o, b), -1);
  EXPECT_EQ(o[0], 0.0);
  // Without a wrist the Jacobian is the identity.
  double J[3][3];
  EXPECT_EQ(tklWristJointAnglesToJacobian(0, 0, 0, J, p), 0);
}

TEST_F(FamiliesTest, TextBuffers) {
  int id = Open(104);
  ASSERT_GE(id, 0);
  const signed char d = static_cast<signed char>(id);
  char text[64];
  ASSERT_EQ(tklGetVersionStr(text, sizeof text, d), 0);
  // The length leaves out the terminating zero, so n bytes are one too few and n + 1 is the
  // smallest size that works. For a text of five characters, 5 is refused and 6 is enough.
  const size_t n = std::strlen(text);
  ASSERT_GT(n, 0u);
  char small[64];
  // A known fill makes a partial copy visible: a refused call must not leave even the first
  // characters behind.
  std::memset(small, 'x', sizeof small);
  // The call is told n, but the array really has 64 bytes, so a write past the stated size stays
  // inside the array and is caught by the loop below.
  EXPECT_EQ(tklGetVersionStr(small, n, d), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID);
  for (char c : small) EXPECT_EQ(c, 'x');
  EXPECT_EQ(tklGetVersionStr(small, n + 1, d), 0);
  EXPECT_STREQ(small, text);
  // A null buffer is refused before the ID is looked at.
  EXPECT_EQ(tklGetVersionStr(nullptr, 10, 100), -1);
  // Both arguments are bad in this call. ID 100 alone would give TKL_NO_DEVICE_FOUND, so this code
  // shows which check ran first.
  EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT);
  EXPECT_EQ(tklGetComponentVersionStr(0, nullptr, 10, 100), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT);
  EXPECT_STREQ(tklGetSystemName(d), "kresta.7");
  // Failure is a null pointer here, so callers must test the result before using it as text.
  EXPECT_EQ(tklGetSystemName(100), nullptr);
}

// Degree functions agree with the radian ones; the device angle is the
// negated mounting angle about y.
TEST_F(FamiliesTest, DegreesAgreeWithRadians) {
  TKL *t = nullptr;
  int id = Open(104, &t);
  ASSERT_GE(id, 0);
  const signed char d = static_cast<signed char>(id);
  // Non-zero values of both signs are used because at an angle of zero degrees and radians agree
  // whatever the conversion does.
  double pos[8] = {0.01, -0.02, 0.03, 0.2, -0.3, 0.4, 0.01, 0};
  ASSERT_GE(t->SimulateSetPos(pos), 0);
  const double k = 180.0 / M_PI;
  double r[6], g[6];
  ASSERT_EQ(tklGetPositionAndOrientationRad(r, r + 1, r + 2, r + 3, r + 4, r + 5, d), 0);
  ASSERT_EQ(tklGetPositionAndOrientationDeg(g, g + 1, g + 2, g + 3, g + 4, g + 5, d), 0);
  // The first three values are positions and must be equal in both versions; the last three are
  // angles and are scaled. An angle of 0.2 rad, for instance, must read as about 11.459 degrees.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(g[i], i < 3 ? r[i] : r[i] * k, 1e-9) << i;
  double a, b;
  // Just the first angle is compared, so the other two outputs can share one variable.
  ASSERT_EQ(tklGetOrientationDeg(&a, &b, &b, d), 0);
  EXPECT_NEAR(a, r[3] * k, 1e-9);
  ASSERT_EQ(tklGetGripperAngleRad(&a, d), 0);
  ASSERT_EQ(tklGetGripperAngleDeg(&b, d), 0);
  EXPECT_NEAR(b, a * k, 1e-9);

  ASSERT_EQ(tklSetDeviceAngleDeg(90, d), 0);
  // The minus sign exists inside the device object alone: 90 degrees is stored as -pi/2 about y,
  // and the getters below negate it again so that the caller gets back what was set.
  EXPECT_NEAR(t->GetBaseAngleY(), -M_PI / 2, 1e-12);
  ASSERT_EQ(tklGetDeviceAngleRad(&a, d), 0);
  EXPECT_NEAR(a, M_PI / 2, 1e-12);
  ASSERT_EQ(tklGetDeviceAngleDeg(&a, d), 0);
  EXPECT_NEAR(a, 90, 1e-9);
  // The angle about x keeps its sign, unlike the device angle. Setting in degrees and reading in
  // radians checks the conversion against a known value, 30 degrees being pi/6.
  ASSERT_EQ(tklSetBaseAngleXDeg(30, d), 0);
  ASSERT_EQ(tklGetBaseAngleXRad(&a, d), 0);
  EXPECT_NEAR(a, M_PI / 6, 1e-12);
  ASSERT_EQ(tklGetBaseAngleXDeg(&a, d), 0);
  EXPECT_NEAR(a, 30, 1e-9);
  // The opposite direction, set in radians and read in degrees: -0.25 rad must come back as about
  // -14.324 degrees.
  ASSERT_EQ(tklSetBaseAngleZRad(-0.25, d), 0);
  ASSERT_EQ(tklGetBaseAngleZDeg(&a, d), 0);
  EXPECT_NEAR(a, -0.25 * k, 1e-9);
}

TEST_F(FamiliesTest, ExpertEdgeCases) {
  tklEnableExpertMode();
  // The fake connection lets the test choose the encoder values the device reports and look at the
  // settings that reach the communication layer.
  FakeCom *fake = nullptr;
  TKL *t = nullptr;
  int id = OpenFake(104, &fake, &t);
  ASSERT_GE(id, 0);
  const signed char d = static_cast<signed char>(id);
  // Channel indices outside 0-7.
  for (int bad : {-1, 8, 9, 33}) {
    EXPECT_EQ(tklSetMotor(bad, 0x8000, d), -1) << bad;
    EXPECT_EQ(tklErrorGetLast(), TKL_INVALID_INDEX) << bad;
    EXPECT_EQ(tklGetEncoder(bad, d), -1) << bad;
    EXPECT_EQ(tklErrorGetLast(), TKL_INVALID_INDEX) << bad;
  }
  fake->Encoders = {10, 20, 30, 40, 50, 60, 70, 80};
  // Channels count from zero, so channel 6 is the seventh value. The values all differ, so reading
  // a neighbouring channel would show.
  EXPECT_EQ(tklGetEncoder(6, d), 70);
  // Time guard periods in microseconds divide in floating point.
  fake->ClearLog();
  EXPECT_EQ(tklSetTimeGuard(500, d), 0);
  // 500 microseconds are 0.0005 seconds. An integer division would give 0, the same value that the
  // explicit zero below sets.
  EXPECT_DOUBLE_EQ(fake->GetTimeGuard(), 0.0005);
  EXPECT_EQ(tklSetTimeGuard(0, d), 0);
  EXPECT_EQ(fake->GetTimeGuard(), 0.0);
  // Presets leave the caller's array as given.
  int32_t enc[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(tklPreset(enc, 0xFF, d), 0);
  // The mask 0xFF selects all eight channels, so every element of the caller's array had a chance
  // to be altered.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(enc[i], i + 1);
  EXPECT_EQ(tklReadConfigFromFile(nullptr, d), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT);
  // Velocity windows in milliseconds divide in floating point.
  EXPECT_EQ(tklConfigLinearVelocity(20, 0, d), 0);
  // The same window of 20 is accepted with 0 as the second setting and refused with 1, so the
  // refusal comes from that setting and not from the window.
  EXPECT_EQ(tklConfigLinearVelocity(20, 1, d), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_INVALID);
}

TEST_F(FamiliesTest, GripperConversionsRoundTrip) {
  tklEnableExpertMode();
  int id = Open(104);
  ASSERT_GE(id, 0);
  const signed char d = static_cast<signed char>(id);
  for (double angle : {0.05, 0.2, 0.4}) {
    int32_t count = 0;
    ASSERT_EQ(tklGripperAngleRadToEncoder(angle, &count, d), 0);
    double back = 0;
    ASSERT_EQ(tklGripperEncoderToAngleRad(count, &back, d), 0);
    int32_t next = 0;
    ASSERT_EQ(tklGripperAngleRadToEncoder(back, &next, d), 0);
    // Encoder counts are whole numbers, so the first conversion drops a fraction and back differs
    // slightly from angle. Converting back again must land on the same count, otherwise repeated
    // conversions would drift.
    EXPECT_EQ(next, count) << angle;
    EXPECT_NEAR(back, angle, 0.01) << angle;
  }
  // A gripper force beyond the range is limited, yet reported as 0; a base
  // force beyond the motors' range returns 2.
  int32_t enc4[4] = {0, 0, 0, 0};
  uint16_t m = 0;
  EXPECT_EQ(tklGripperForceToMotor(1e6, &m, enc4, d), 0);
  uint16_t m3[3];
  // The result for a limited force is positive, not -1. Callers must therefore test for a negative
  // result, since a test for non-zero would take a limited command for a failure.
  EXPECT_EQ(tklPyrixForceToMotor(1e6, 0, 0, 0, 0, 0, m3, m3 + 1, m3 + 2, d), 2);
}

TEST_F(FamiliesTest, SerialNumberZeroIsAnError) {
  TKL *t = nullptr;
  int id = Open(33, &t);
  ASSERT_GE(id, 0);
  const signed char d = static_cast<signed char>(id);
  uint16_t serial = 0;
  ASSERT_EQ(tklGetSerialNumber(&serial, d), 0);
  EXPECT_EQ(serial, 1);
  // 104 is a parameter index here, not the device type used in other tests. Overwriting that
  // parameter changes what tklGetSerialNumber reports, from the valid 1 above to a failure.
  ASSERT_EQ(t->SetParam(104, 0), 0);
  tklSetError(0);
  EXPECT_EQ(tklGetSerialNumber(&serial, d), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  // A negative number (a damaged configuration file) is no serial either,
  // and its failure must not leave the last error at "no error".
  ASSERT_EQ(t->SetParam(104, -5), 0);
  // A recognisable value that the failing call must leave alone. Stored unchecked in 16 unsigned
  // bits, -5 would come out as 65531 and look like a real number.
  serial = 77;
  tklSetError(0);
  EXPECT_EQ(tklGetSerialNumber(&serial, d), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  EXPECT_EQ(serial, 77);
}

TEST_F(FamiliesTest, EnableForceOnlyForOne) {
  FakeCom *fake = nullptr;
  int id = OpenFake(33, &fake);
  ASSERT_GE(id, 0);
  const signed char d = static_cast<signed char>(id);
  // Forces are switched on first so that the next call has something to change.
  EXPECT_EQ(tklEnableForce(1, d), 0);
  EXPECT_EQ(fake->ForcesOn, 1);
  // The argument is not an ordinary C truth value: 2 is accepted without an error but switches the
  // forces off, so callers must pass exactly 1 to enable them.
  EXPECT_EQ(tklEnableForce(2, d), 0);
  EXPECT_EQ(fake->ForcesOn, 0);
}

TEST_F(FamiliesTest, StartThreadRunsTheRoutine) {
  // Static storage stays valid if the thread runs after the test has given up waiting and
  // returned. It also survives between repeated runs, which is why it is set back to 0 before use.
  static std::atomic<int> ran{0};
  ran = 0;
  // A lambda without captures converts to the plain function pointer the C function takes, so the
  // flag has to travel through the argument.
  auto routine = [](void *arg) -> void * {
    static_cast<std::atomic<int> *>(arg)->store(1);
    return nullptr;
  };
  // Real-time priority may be refused here: the thread runs all the same.
  ASSERT_EQ(tklStartThread(routine, &ran, 1), 0);
  // A loaded machine may take its time to schedule the new thread: wait for
  // it to run, bounded only against a thread that never starts.
  const double giveUp = tklGetTime() + 60.0;
  while (!ran && tklGetTime() < giveUp) tklSleep(0.001);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(tklStartThread(nullptr, nullptr, 0), -1);
}

TEST_F(FamiliesTest, LibraryFunctions) {
  int major = 0, minor = 0, release = 0, revision = 0;
  tklGetSDKVersion(&major, &minor, &release, &revision);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 11);
  EXPECT_EQ(release, 1);
  // The text has three parts; the revision number that tklGetSDKVersion also returns does not
  // appear in it.
  EXPECT_STREQ(tklGetSDKVersionStr(), "3.11.1");
  // Both read the same clock: the counter lies between two readings of the
  // time (however long the machine kept this thread waiting in between).
  const double before = tklGetTime();
  const uint64_t us = tklGetSystemCounter();
  const double after = tklGetTime();
  // The counter holds whole microseconds, so it can fall just below the earlier reading. If that
  // is 2.0000007 s and the counter is 2000000, the difference is 0.7 microseconds, within the
  // margin.
  EXPECT_GE(static_cast<double>(us) / 1e6, before - 1e-6);
  EXPECT_LE(static_cast<double>(us) / 1e6, after + 1e-6);
}

// The functions the scene kit calls, on a simulated device of every family.
TEST_F(FamiliesTest, SceneKitFunctionsOnEveryFamily) {
  ASSERT_GE(tklGetDeviceCount(), 0);
  ASSERT_EQ(tklEnableExpertMode(), 0);
  tklEnableSimulator(false);
  for (int type : {33, 34, 35, 36, 37, 60, 63, 101, 102, 103, 104, 105, 108, 109, 110, 111, 112, 113, 114, 115,
                   116, 117, 118, 121, 122, 207, 208}) {
    TKL *t = nullptr;
    int id = Open(type, &t);
    ASSERT_GE(id, 0) << type;
    const signed char d = static_cast<signed char>(id);
    // Asked once for each type, because the checks on the orientation frame and the gripper force
    // further down depend on the answers.
    const bool wrist = tklHasWrist(d), gripper = tklHasGripper(d);
    EXPECT_EQ(tklGetSystemType(d), type);
    (void)tklIsLeftHanded(d);
    EXPECT_EQ(tklEnableForce(1, d), 0) << type;
    EXPECT_EQ(tklSetWatchdog(0, d), 0) << type;
    EXPECT_EQ(tklSetVelocityThreshold(15, d), 0) << type;
    EXPECT_EQ(tklSetDeviceAngleDeg(0, d), 0) << type;
    double x, y, z, f[3][3];
    double q[8];
    EXPECT_EQ(tklGetPosition(&x, &y, &z, d), 0) << type;
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) << type;
    EXPECT_EQ(tklGetLinearVelocity(&x, &y, &z, d), 0) << type;
    EXPECT_EQ(tklGetOrientationRad(&x, &y, &z, d), 0) << type;
    EXPECT_EQ(tklGetOrientationFrame(f, d), 0) << type;
    if (!wrist) {
      // The diagonal of a rotation matrix adds up to 3 only for the identity, so one sum shows
      // that a device without a wrist reports no rotation. The comparison is exact because the
      // elements must be exactly 1.
      EXPECT_EQ(f[0][0] + f[1][1] + f[2][2], 3.0) << type;
    }
    EXPECT_EQ(tklGetJointAngles(q, d), 0) << type;
    // Success is wanted whether or not the device has a gripper, so the kit can read this angle
    // without asking first.
    EXPECT_EQ(tklGetGripperAngleRad(&x, d), 0) << type;
    EXPECT_GE(tklGetButton(0, d), 0) << type;
    tklGetButtonMask(d);
    // A force that had to be limited gives a positive result, so anything from 0 up counts as
    // success for the force setters.
    EXPECT_GE(tklSetForce(0.1, 0.2, 0.3, d), 0) << type;
    EXPECT_GE(tklSetForceAndGripperForce(0.1, 0.2, 0.3, gripper ? 0.1 : 0, d), 0) << type;
    EXPECT_GE(tklSetForceAndTorqueAndGripperForce(0.1, 0.2, 0.3, 0.01, 0.01, 0.01, 0, d), 0) << type;
    int vib = tklSetVibration(100, 0.1, 0, d);
    // Type 114 must accept vibration. The other types may refuse it, but then with
    // TKL_NOT_AVAILABLE and not with some other error.
    if (type == 114) EXPECT_GE(vib, 0);
    else EXPECT_TRUE(vib >= 0 || tklErrorGetLast() == TKL_NOT_AVAILABLE) << type;
    EXPECT_EQ(tklReset(d), 0) << type;
    EXPECT_EQ(tklStop(d), 0) << type;
    EXPECT_EQ(tklClose(d), 0) << type;
  }
  // The kit opens by enumeration index: no connected devices here.
  EXPECT_EQ(tklOpenID(0), -1);
  EXPECT_EQ(tklDisableExpertMode(), 0);
}

}  // namespace

namespace {

// NaN, infinities and huge numbers through the expert conversions and the
// force setters: either the call fails, or what comes out is finite.
TEST_F(FamiliesTest, HostileNumbers) {
  tklEnableExpertMode();
  int id = Open(104);
  ASSERT_GE(id, 0);
  const signed char d = static_cast<signed char>(id);
  const double inf = std::numeric_limits<double>::infinity();
  // NaN makes ordered comparisons false, so it slips through a simple range check. The value 1e300
  // is finite, but its square overflows to infinity, so it tests intermediate results as well as
  // arguments.
  for (double x : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300}) {
    double o[3] = {0, 0, 0};
    int32_t e[3] = {0, 0, 0};
    uint16_t m[3] = {0, 0, 0};
    int32_t enc4[4] = {0, 0, 0, 0};
    // A refused call may leave anything in its outputs. After an accepted one the doubles must be
    // finite; the integer outputs cannot hold NaN, and for them the danger is the conversion
    // itself, which C++ leaves undefined for NaN and out of range values.
    auto finite = [&](int r, const char *what) {
      if (r < 0) return;
      for (double v : o) EXPECT_TRUE(std::isfinite(v)) << what << " " << x;
    };
    finite(tklPyrixJointAnglesToEncoders(x, 0, 0, e, e + 1, e + 2, d), "pyrix angles");
    finite(tklPyrixPositionToEncoder(x, 0, 0, e, e + 1, e + 2, d), "pyrix position");
    finite(tklWristJointAnglesToEncoders(x, 0, 0, e, e + 1, e + 2, d), "wrist angles");
    finite(tklWristOrientationToEncoder(x, 0, 0, e, e + 1, e + 2, d), "wrist orientation");
    finite(tklGripperGapToEncoder(x, e, d), "gripper gap");
    finite(tklGripperAngleRadToEncoder(x, e, d), "gripper angle");
    finite(tklPyrixForceToMotor(x, 0, 0, 0, 0, 0, m, m + 1, m + 2, d), "pyrix force");
    finite(tklWristTorqueToMotor(x, 0, 0, 0, 0, 0, m, m + 1, m + 2, d), "wrist torque");
    finite(tklGripperForceToMotor(x, m, enc4, d), "gripper force");
    finite(tklPyrixGravityJointTorques(x, 0, 0, o, o + 1, o + 2, d), "pyrix gravity");
    finite(tklWristGravityJointTorques(x, 0, 0, o, o + 1, o + 2, d), "wrist gravity");
    double lo[3], hi[3];
    // Checked apart from the helper because the results go to lo and hi, which the helper does not
    // look at.
    const int r = tklWristJointTorquesExtrema(x, 0, 0, lo, hi, d);
    if (r >= 0) {
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(lo[i]) && std::isfinite(hi[i])) << x;
    }
    // The results of the setters are ignored on purpose: refusing and limiting are both
    // acceptable. What counts is the force read back afterwards.
    tklSetForceAndTorqueAndGripperForce(x, x, x, x, x, x, x, d);
    tklSetForceAndWristJointTorques(x, 0, 0, x, 0, 0, d);
    tklSetPyrixJointTorques(x, 0, 0, d);
    double f[7];
    if (tklGetForceAndTorqueAndGripperForce(f, f + 1, f + 2, f + 3, f + 4, f + 5, f + 6, d) >= 0) {
      for (double v : f) EXPECT_TRUE(std::isfinite(v)) << x;
    }
  }
  // After all the hostile input the device must still obey a stop.
  EXPECT_EQ(tklStop(d), 0);
}

}  // namespace
