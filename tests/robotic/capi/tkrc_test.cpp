// The robotic C functions: the robotic table beside the haptic one (open,
// select, close, orphans), every function with IDs that name no robotic
// device and with null pointers, the lock rules of the force, move and
// tracking functions, the gain and limit setters and the priorities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "haptic/core/tklTable.h"
#include "qxosa.h"
#include "robotic/core/tkrITKR.h"
#include "support/SimPlant.h"
#include "tkr.h"

namespace {

// Leaves both tables empty whatever a test opened.
class TkrC : public ::testing::Test {
 protected:
  // Switched on for the whole test and off again as the last step of TearDown, so the closes in
  // TearDown still run in expert mode.
  void SetUp() override { tklEnableExpertMode(); }
  // Walks the slots first and the orphans last. A slot holding both objects is closed through
  // tkrClose, which ends the pair, and a slot with only a haptic device through tklClose. A
  // robotic object whose haptic device is gone matches neither branch and stays for tkrClose(-1)
  // below.
  void TearDown() override {
    for (int i = 0; i < tklMaxDevices; ++i) {
      if (_tkr(static_cast<unsigned>(i)) && _tkl(static_cast<unsigned>(i)))
        tkrClose(static_cast<signed char>(i));
      else if (_tkl(static_cast<unsigned>(i)))
        tklClose(static_cast<signed char>(i));
    }
    // tkrClose(-1) acts on the current device, so slot 0 is selected first. Results are ignored
    // here, because after a test that closed everything there is nothing left to select or
    // discard.
    tklSetDevice(0);
    tkrClose(-1);  // orphans
    tklDisableExpertMode();
  }
  // A robotic device over a simulated one; regulation at normal priority.
  int Open(int type, TKR **robotic = nullptr, TKL **haptic = nullptr) {
    void *r = nullptr, *h = nullptr;
    // The last argument is the simulated time step, a quarter of a millisecond;
    // TestOpenHandsOutBothObjectsAndTheStep reads such a value back through GetSimulatedTimeStep.
    const int id = tkrTestOpen(type, &r, &h, 0.0, 0.00025);
    EXPECT_GE(id, 0) << type;
    // EXPECT rather than ASSERT above, since an ASSERT can only be used in a function returning
    // void. The early return keeps a null r from being used below; callers then stop on their own
    // ASSERT_GE.
    if (id < 0) return id;
    // PrioritiesOfTheRegulationThreadAreStoredAndReported expects to read this -1 back, so the two
    // must change together.
    static_cast<TKR *>(r)->SetThreadPriority(-1);
    if (robotic) *robotic = static_cast<TKR *>(r);
    if (haptic) *haptic = static_cast<TKL *>(h);
    return id;
  }
};

// ---------------------------------------------------------------- every function

// One call of a tkr function with the device ID given last. Outputs go to
// the sentinels of a Store, so a test can see whether anything was written.
struct Store {
  // Eight elements each, the length of the axis arrays used throughout these tests, so a function
  // that fills or reads a whole array stays within bounds.
  double d[8];
  int i[8];
  // Handed over only as the direction array of the two init functions, which is an input;
  // Untouched therefore compares the other three arrays.
  bool b[8];
  double m[3][3];
  Store() { Reset(); }
  // The sentinels are values that a zeroed or defaulted output would not match. 7.5 has an exact
  // binary form, and each Store gets the same constants, which is what lets Untouched compare raw
  // bytes.
  void Reset() {
    for (int k = 0; k < 8; ++k) {
      d[k] = 7.5;
      i[k] = 77;
      b[k] = true;
    }
    for (auto &row : m)
      for (double &x : row) x = 7.5;
  }
  // Compares with a newly built Store instead of repeating the sentinel values, so a change in
  // Reset needs no change here.
  bool Untouched() const {
    Store fresh;
    return std::memcmp(d, fresh.d, sizeof d) == 0 && std::memcmp(i, fresh.i, sizeof i) == 0 &&
           std::memcmp(m, fresh.m, sizeof m) == 0;
  }
};

// The answers of bool, int and double functions are all cast to double, so that one table can hold
// them. The failure values used, 0 and -1, are exact in a double and can be compared with
// EXPECT_EQ.
struct Row {
  const char *name;
  std::function<double(Store &, signed char)> call;
  double failure;  // what the function answers for an ID it cannot resolve
};

// The arguments after the failure value are pasted into the body of the lambda, which is why a row
// can name s and id although neither exists where the table is written. The cast to void quiets
// the unused warning in rows that pass no Store member. #fn turns the function's name into the
// string that ExpectAllRefuse compares with "tkrClose".
#define ROW(fn, failure, ...) \
  Row { #fn, [](Store &s, signed char id) { (void)s; return static_cast<double>(fn(__VA_ARGS__)); }, failure }

// A new function belongs here if an unresolved ID makes it fail with error 5 and write nothing.
// tkrGetPriorities does not fit: it fills both outputs even for an unknown ID, and the priorities
// test covers that. Array arguments come from the Store and are not null, so the ID is the only
// reason to refuse, apart from the optional pointers passed as nullptr.
std::vector<Row> AllRows() {
  return {
      ROW(tkrSetDevice, -1, id),
      ROW(tkrClose, -1, id),
      ROW(tkrIsSupported, 0, id),
      ROW(tkrIsRunning, 0, id),
      ROW(tkrIsMoving, 0, id),
      ROW(tkrIsFiltering, 0, id),
      ROW(tkrIsInitialized, 0, id),
      ROW(tkrGetCtrlFreq, -1, id),
      ROW(tkrGetPositionAndOrientation, -1, &s.d[0], &s.d[1], &s.d[2], &s.d[3], &s.d[4], &s.d[5],
          &s.d[6], s.m, id),
      ROW(tkrGetVelocity, -1, &s.d[0], &s.d[1], &s.d[2], &s.d[3], &s.d[4], &s.d[5], &s.d[6], id),
      ROW(tkrGetEnc, -1, &s.i[0], &s.i[1], &s.i[2], id),
      ROW(tkrCalvex, -1, id),
      ROW(tkrCheckInit, -1, id),
      ROW(tkrSequentialInit, -1, s.b, s.i, s.d, nullptr, id),
      ROW(tkrCustomInit, -1, s.b, 0, nullptr, nullptr, nullptr, id),
      ROW(tkrStart, -1, id),
      ROW(tkrStop, -1, false, id),
      ROW(tkrHold, -1, id),
      ROW(tkrLock, -1, 0, false, id),
      ROW(tkrEnableFilter, -1, true, id),
      ROW(tkrRegulatePos, -1, true, id),
      ROW(tkrRegulateRot, -1, true, id),
      ROW(tkrRegulateGrip, -1, false, id),
      ROW(tkrSetForceAndTorqueAndGripperForce, -1, 1, 2, 3, 0, 0, 0, 0, id),
      ROW(tkrSetForceAndWristJointTorquesAndGripperForce, -1, 1, 2, 3, 0, 0, 0, 0, id),
      ROW(tkrMoveToPos, -1, 0, 0, 0, true, id),
      ROW(tkrMoveToRot, -1, 0, 0, 0, true, id),
      ROW(tkrMoveToGrip, -1, 0, true, id),
      ROW(tkrMoveTo, -1, s.d, true, id),
      ROW(tkrMoveToEnc, -1, 1, 2, 3, true, id),
      ROW(tkrMoveToAllEnc, -1, s.i, true, id),
      ROW(tkrTrackPos, -1, 0, 0, 0, id),
      ROW(tkrTrackRot, -1, 0, 0, 0, id),
      ROW(tkrTrackGrip, -1, 0, id),
      ROW(tkrTrack, -1, s.d, id),
      ROW(tkrTrackEnc, -1, 1, 2, 3, id),
      ROW(tkrTrackAllEnc, -1, s.i, id),
      ROW(tkrSetEncPGain, -1, 1.0, id),
      ROW(tkrSetEncIGain, -1, 1.0, id),
      ROW(tkrSetEncDGain, -1, 1.0, id),
      ROW(tkrGetEncPGain, -1, id),
      ROW(tkrGetEncIGain, -1, id),
      ROW(tkrGetEncDGain, -1, id),
      ROW(tkrSetMotRatioMax, -1, 0.5, id),
      ROW(tkrGetMotRatioMax, -1, id),
      ROW(tkrSetEncMoveParam, -1, 1, 1, 1, id),
      ROW(tkrSetEncTrackParam, -1, 1, 1, 1, id),
      ROW(tkrSetPosMoveParam, -1, 1, 1, 1, id),
      ROW(tkrSetPosTrackParam, -1, 1, 1, 1, id),
      ROW(tkrGetEncMoveParam, -1, &s.d[0], &s.d[1], &s.d[2], id),
      ROW(tkrGetEncTrackParam, -1, &s.d[0], &s.d[1], &s.d[2], id),
      ROW(tkrGetPosMoveParam, -1, &s.d[0], &s.d[1], &s.d[2], id),
      ROW(tkrGetPosTrackParam, -1, &s.d[0], &s.d[1], &s.d[2], id),
      ROW(tkrSetPriorities, -1, qxoThreadGetPriority(nullptr), 3, id),
  };
}

// Every function, for one ID that names no robotic device: its failure
// value, error 5, and no output written.
void ExpectAllRefuse(signed char id, const std::string &why, bool withClose = true) {
  for (const Row &row : AllRows()) {
    // On an orphan, tkrClose discards the robotic object. It stands second in the table, so the
    // rows after it would then meet an empty slot instead of the orphan the caller wants checked.
    if (!withClose && std::string(row.name) == "tkrClose") continue;
    Store s;
    // Cleared before each call; otherwise the error 5 left by the previous row would satisfy the
    // check for a function that sets none.
    tklSetError(0);
    const double got = row.call(s, id);
    EXPECT_EQ(got, row.failure) << row.name << " " << why;
    EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND) << row.name << " " << why;
    EXPECT_TRUE(s.Untouched()) << row.name << " " << why;
  }
  // tkrWaitForTick has no row because it behaves differently: with the same ID it has to come back
  // and leave the last error at 0.
  tklSetError(0);
  tkrWaitForTick(id);
  EXPECT_EQ(tklErrorGetLast(), 0) << "tkrWaitForTick " << why;
}

// The states build on each other: empty tables, a haptic device alone, an orphaned robotic object,
// and last the slot after that object was discarded. The haptic device opened first stays open
// throughout, so the robotic one gets another slot.
TEST_F(TkrC, IdsThatNameNoRoboticDeviceFailWithError5AndTouchNothing) {
  // -1 stands for the current device, so it takes a different way to the table than the explicit
  // numbers 0 and 127, the latter being the largest a signed char can hold.
  ExpectAllRefuse(-1, "empty tables, no current device");
  ExpectAllRefuse(0, "empty tables");
  ExpectAllRefuse(127, "last ID");

  // A haptic device without a robotic one.
  const int haptic = tklTestOpen(33);
  ASSERT_GE(haptic, 0);
  ExpectAllRefuse(static_cast<signed char>(haptic), "haptic device only");
  // tklTestOpen made its device the current one, so -1 now resolves to a haptic device that has no
  // robotic object.
  ExpectAllRefuse(-1, "current device is haptic only");

  // A robotic device whose haptic device was closed under it.
  const int id = Open(33);
  ASSERT_GE(id, 0);
  ASSERT_EQ(tklClose(static_cast<signed char>(id)), 0);
  // Without the tkrClose row, as the orphan must survive for the close that is checked on its own
  // below.
  ExpectAllRefuse(static_cast<signed char>(id), "haptic device closed", false);
  ExpectAllRefuse(static_cast<signed char>(id + 1), "beyond the table");
  // Closing such an ID by number discards the robotic object and answers
  // as the haptic close of the closed device does.
  ASSERT_NE(_tkr(static_cast<unsigned>(id)), nullptr);
  tklSetError(0);
  EXPECT_EQ(tkrClose(static_cast<signed char>(id)), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(_tkr(static_cast<unsigned>(id)), nullptr);
  // The object is gone, so the tkrClose row can take part again: it now has nothing to discard and
  // must fail like the others.
  ExpectAllRefuse(static_cast<signed char>(id), "robotic device discarded");
}

TEST_F(TkrC, RequiredArraysThatAreNullFailWithError17AndChangeNothing) {
  TKR *r = nullptr;
  const int id = Open(102, &r);
  ASSERT_GE(id, 0);
  // Encoder readings from before and after the refused calls. Equal bytes, together with IsRunning
  // being false, show that no init, move or tracking call had started when the null was noticed.
  int32_t before[8], after[8];
  ASSERT_EQ(r->GetEncoders(before), 0);
  // Complete arguments for tkrSequentialInit. Each of its cases replaces exactly one of them by
  // null, so the error can only come from that one.
  bool dir[8] = {true, true, true, true, true, true, true, true};
  int vel[8] = {};
  double damp[8] = {};
  const signed char ID = static_cast<signed char>(id);
  struct Case {
    const char *name;
    std::function<int()> call;
  } cases[] = {
      {"tkrMoveTo", [&] { return tkrMoveTo(nullptr, true, ID); }},
      {"tkrTrack", [&] { return tkrTrack(nullptr, ID); }},
      {"tkrMoveToAllEnc", [&] { return tkrMoveToAllEnc(nullptr, true, ID); }},
      {"tkrTrackAllEnc", [&] { return tkrTrackAllEnc(nullptr, ID); }},
      {"tkrCustomInit direction", [&] { return tkrCustomInit(nullptr, 0, nullptr, nullptr, nullptr, ID); }},
      {"tkrSequentialInit direction", [&] { return tkrSequentialInit(nullptr, vel, damp, nullptr, ID); }},
      {"tkrSequentialInit velocity", [&] { return tkrSequentialInit(dir, nullptr, damp, nullptr, ID); }},
      {"tkrSequentialInit damping", [&] { return tkrSequentialInit(dir, vel, nullptr, nullptr, ID); }},
  };
  for (const Case &c : cases) {
    // Reset per case, so that the error 17 of one call cannot stand in for a missing one in the
    // next.
    tklSetError(0);
    EXPECT_EQ(c.call(), -1) << c.name;
    EXPECT_EQ(tklErrorGetLast(), TKL_NULL_ARGUMENT) << c.name;
  }
  ASSERT_EQ(r->GetEncoders(after), 0);
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
  EXPECT_FALSE(r->IsRunning());
}

TEST_F(TkrC, NullOutputPointersAreSkipped) {
  // Type 102 has a wrist and a gripper, as the regulation group test shows, so the outputs for
  // them concern axes that exist.
  const int id = Open(102);
  ASSERT_GE(id, 0);
  const signed char ID = static_cast<signed char>(id);
  EXPECT_EQ(tkrGetPositionAndOrientation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, ID), 0);
  EXPECT_EQ(tkrGetVelocity(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ID), 0);
  EXPECT_EQ(tkrGetEnc(nullptr, nullptr, nullptr, ID), 0);
  EXPECT_EQ(tkrGetEncMoveParam(nullptr, nullptr, nullptr, ID), 0);
  EXPECT_EQ(tkrGetPosTrackParam(nullptr, nullptr, nullptr, ID), 0);
  EXPECT_EQ(tkrGetPriorities(nullptr, nullptr, ID), 0);
  // and the outputs that are given are written
  double px = 9, pg = 9, m[3][3] = {};
  int e1 = 0;
  EXPECT_EQ(tkrGetPositionAndOrientation(&px, nullptr, nullptr, nullptr, nullptr, nullptr, &pg, m,
                                         ID), 0);
  // px started at 9, so any other value proves it was written although its neighbours were null.
  EXPECT_NE(px, 9);
  // The first column of a rotation matrix has length 1. m began as zeros, so a matrix left
  // unwritten would give 0 here.
  EXPECT_NEAR(m[0][0] * m[0][0] + m[1][0] * m[1][0] + m[2][0] * m[2][0], 1.0, 1e-9);
  // Only the middle pointer is given. It has to receive encoder 1, not the first value available,
  // which the comparison with enc[1] below settles.
  EXPECT_EQ(tkrGetEnc(nullptr, &e1, nullptr, ID), 0);
  int32_t enc[8];
  ASSERT_EQ(_tkr(static_cast<unsigned>(id))->GetEncoders(enc), 0);
  EXPECT_EQ(e1, enc[1]);
}

// ---------------------------------------------------------------- open, select, close

TEST_F(TkrC, RoboticOpenTakesTheHapticSlotAndLeavesTheCurrentDevice) {
  const int a = tklTestOpen(33);
  const int b = tklTestOpen(102);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  ASSERT_EQ(tklGetDeviceID(), b);
  // The lowest haptic slot without a robotic object is taken, here slot 0, although slot 1 is the
  // current device. The selection must not follow, so the next check still expects b.
  EXPECT_EQ(tkrOpen(), a);
  EXPECT_EQ(tklGetDeviceID(), b);
  ASSERT_NE(_tkr(0), nullptr);
  EXPECT_EQ(_tkr(0)->GetDevice(), _tkl(0));
  EXPECT_EQ(tkrOpen(), b);
  EXPECT_EQ(_tkr(1)->GetDevice(), _tkl(1));
  // Every open device has its robotic object: the next open needs a new
  // haptic device, and there is none.
  EXPECT_EQ(tkrOpen(), -1);
  EXPECT_EQ(_tkr(2), nullptr);
  // An index no signed char ID can reach also answers null, so callers may test _tkr(i) without
  // checking the range first.
  EXPECT_EQ(_tkr(1000), nullptr);
}

TEST_F(TkrC, OpenByIndexFindsTheOpenDeviceAndRebindsItsObject) {
  TKL *h = nullptr;
  // h is needed for the device's own number, which tkrOpenID takes; the slot returned here is a
  // different count.
  const int slot = tklTestOpen(33, reinterpret_cast<void **>(&h));
  ASSERT_GE(slot, 0);
  // Simulated devices number themselves for the life of the process: after
  // many tests in one process the number no longer fits an 8-bit index.
  if (h->GetID() > 127) GTEST_SKIP() << "simulated device number " << h->GetID();
  const signed char index = static_cast<signed char>(h->GetID());
  EXPECT_EQ(tkrOpenID(index), slot);
  TKR *first = _tkr(static_cast<unsigned>(slot));
  ASSERT_NE(first, nullptr);
  // A second open with the same number yields the same slot and, as the next check shows, the same
  // object, so pointers held from the first open stay valid.
  EXPECT_EQ(tkrOpenID(index), slot);
  EXPECT_EQ(_tkr(static_cast<unsigned>(slot)), first);
  EXPECT_TRUE(tkrIsSupported(static_cast<signed char>(slot)));
}

TEST_F(TkrC, TestOpenHandsOutBothObjectsAndTheStep) {
  void *r = nullptr, *h = nullptr;
  const int id = tkrTestOpen(35, &r, &h, 0.0, 0.001);
  ASSERT_GE(id, 0);
  EXPECT_EQ(r, _tkr(static_cast<unsigned>(id)));
  EXPECT_EQ(h, _tkl(static_cast<unsigned>(id)));
  EXPECT_DOUBLE_EQ(static_cast<TKR *>(r)->GetSimulatedTimeStep(), 0.001);
  // Unlike tkrOpen, the test open makes its device the current one, and both interfaces report it.
  EXPECT_EQ(tklGetDeviceID(), id);
  EXPECT_EQ(tkrGetDeviceID(), id);
  EXPECT_EQ(tkrTestOpen(-5, nullptr, nullptr, 0.0, 0.001), -1);
}

TEST_F(TkrC, SelectionIsSharedByBothInterfaces) {
  const int a = Open(33);
  const int b = Open(35);
  ASSERT_GE(b, 0);
  EXPECT_EQ(tkrSetDevice(static_cast<signed char>(a)), 0);
  EXPECT_EQ(tklGetDeviceID(), a);
  EXPECT_EQ(tklSetDevice(static_cast<signed char>(b)), 0);
  EXPECT_EQ(tkrGetDeviceID(), b);
  // Elsewhere -1 means the current device, but selecting it is refused even though b is open and
  // current. The failed call leaves the selection on b.
  EXPECT_EQ(tkrSetDevice(-1), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  EXPECT_EQ(tkrGetDeviceID(), b);
}

TEST_F(TkrC, CloseDeletesTheRoboticDeviceAndClosesTheHapticOne) {
  const int id = Open(102);
  ASSERT_GE(id, 0);
  // One call empties both tables at this slot. The second close further down finds neither object
  // and so fails with error 5.
  EXPECT_EQ(tkrClose(static_cast<signed char>(id)), 0);
  EXPECT_EQ(_tkr(static_cast<unsigned>(id)), nullptr);
  EXPECT_EQ(_tkl(static_cast<unsigned>(id)), nullptr);
  EXPECT_EQ(tkrClose(static_cast<signed char>(id)), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
}

// An orphan is a robotic object whose haptic device was closed. Closed by number, only that one
// goes; through -1, with the current device itself an orphan, all of them go at once, while a
// complete pair keeps its slot.
TEST_F(TkrC, CloseOfTheCurrentDeviceAfterHapticClosesDiscardsEveryOrphan) {
  struct Step {
    const char *what;
    std::function<int()> call;
    int result;
    int error;  // last error afterwards (0: none set)
  };
  // The slots are filled in order: a is 0, b is 1, the device that stays whole is 2 and d is 3.
  // The checks at the end rely on these numbers.
  const int a = Open(33);
  const int b = Open(102);
  ASSERT_EQ(Open(35), 2);
  const int d = Open(104);
  ASSERT_EQ(d, 3);
  // d, b and then the current device a closed through the haptic
  // interface; the device in slot 2 stays whole.
  ASSERT_EQ(tklSetDevice(static_cast<signed char>(a)), 0);
  ASSERT_EQ(tklClose(static_cast<signed char>(d)), 0);
  ASSERT_EQ(tklClose(static_cast<signed char>(b)), 0);
  ASSERT_EQ(tklClose(static_cast<signed char>(a)), 0);
  // Closing the current device leaves the selection on its slot. The steps below need that, since
  // tkrClose(-1) starts from this ID and must find an orphan there.
  ASSERT_EQ(_DeviceID.load(), a);
  const signed char D = static_cast<signed char>(d);
  // The order matters. The first step removes the object in slot 3 and answers -1, the second
  // removes those in slots 0 and 1 and answers 0, and the third finds no orphan left and answers
  // -1 with error 5.
  Step steps[] = {
      // by number: the object goes, the answer is the haptic close's
      {"orphan closed by number", [D] { return tkrClose(D); }, -1, TKL_NO_DEVICE_FOUND},
      {"orphans of the current device", [] { return tkrClose(-1); }, 0, 0},
      {"nothing left to discard", [] { return tkrClose(-1); }, -1, TKL_NO_DEVICE_FOUND},
  };
  for (const Step &s : steps) {
    tklSetError(0);
    EXPECT_EQ(s.call(), s.result) << s.what;
    EXPECT_EQ(tklErrorGetLast(), s.error) << s.what;
  }
  EXPECT_EQ(_tkr(0), nullptr);
  EXPECT_EQ(_tkr(1), nullptr);
  EXPECT_EQ(_tkr(3), nullptr);
  // Slot 2 was never closed through either interface, so it has to outlast the sweep and still be
  // usable.
  ASSERT_NE(_tkr(2), nullptr);
  EXPECT_TRUE(tkrIsSupported(2));
}

// The slot number alone does not make a pair: the robotic object must also belong to the haptic
// device now in the slot. Here a type 102 device takes the slot of a closed type 33 one while the
// old object is still in the robotic table.
TEST_F(TkrC, ASlotReusedByAnotherDeviceIsNeverDrivenByTheOldObject) {
  const int id = Open(33);
  ASSERT_GE(id, 0);
  ASSERT_EQ(tklClose(static_cast<signed char>(id)), 0);
  TKL *fresh = nullptr;
  ASSERT_EQ(tklTestOpen(102, reinterpret_cast<void **>(&fresh)), id);
  tklSetError(0);
  EXPECT_FALSE(tkrIsSupported(static_cast<signed char>(id)));
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  // Closing that ID by number discards the old object and leaves the new
  // haptic device alone.
  EXPECT_EQ(tkrClose(static_cast<signed char>(id)), 0);
  // The close above answered 0, whereas an orphan over an empty haptic slot answers -1. The
  // pointer comparison shows that the new device was not closed along with the old object.
  EXPECT_EQ(_tkl(static_cast<unsigned>(id)), fresh);
  // With the old object gone the slot counts as free for tkrOpen, which binds a new object to the
  // new device.
  EXPECT_EQ(tkrOpen(), id);
  EXPECT_EQ(_tkr(static_cast<unsigned>(id))->GetDevice(), fresh);
}

TEST_F(TkrC, AHapticCloseEndsRegulationBeforeTheDeviceIsDeleted) {
  TKR *r = nullptr;
  TKL *h = nullptr;
  const int id = Open(33, &r, &h);
  ASSERT_GE(id, 0);
  // Puts each axis at the mean of its parameters 42 + i and 50 + i; with 1000 and 3000, for
  // instance, the encoder would be preset to 2000. The mask 0x7F covers axes 0 to 6, the union of
  // the groups 0x07, 0x38 and 0x40 used further down.
  int32_t mid[8];
  for (int i = 0; i < 8; ++i)
    mid[i] = static_cast<int32_t>((h->GetParam(42 + i) + h->GetParam(50 + i)) / 2);
  ASSERT_EQ(h->Preset(mid, 0x7F), 0);
  const signed char ID = static_cast<signed char>(id);
  ASSERT_EQ(tkrStart(ID), 0);
  ASSERT_TRUE(r->IsRunning());
  // The regulation thread reads the device every cycle: it must be gone
  // before the device is (the address sanitizer sees any later use).
  ASSERT_EQ(tklClose(ID), 0);
  // The robotic object itself survives as an orphan, so r may still be read here. It has stopped
  // and holds no device any more, which is why the restart below fails.
  EXPECT_FALSE(r->IsRunning());
  EXPECT_EQ(r->GetDevice(), nullptr);
  EXPECT_EQ(tkrStart(ID), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
  // Selects the orphan's slot again so that -1 refers to it. After tkrClose(-1) r is dangling and
  // must not be used.
  tklSetDevice(ID);
  EXPECT_EQ(tkrClose(-1), 0);
  EXPECT_EQ(_tkr(static_cast<unsigned>(id)), nullptr);
}

// ---------------------------------------------------------------- gains, limits, priorities

TEST_F(TkrC, GainSettersChangeTheBaseAxesOnlyAndRefuseWhatIsNotAGain) {
  TKR *r = nullptr;
  const int id = Open(102, &r);
  ASSERT_GE(id, 0);
  const signed char ID = static_cast<signed char>(id);
  // Ties a pair of C functions to the parameter number under which GetParam finds the same gain,
  // so the setter is checked against the object and not only against its own getter.
  struct Gain {
    int param;
    int (*set)(double, signed char);
    double (*get)(signed char);
  } gains[] = {{11, tkrSetEncPGain, tkrGetEncPGain},
               {12, tkrSetEncIGain, tkrGetEncIGain},
               {13, tkrSetEncDGain, tkrGetEncDGain}};
  // -1e-9 makes sure the limit is zero itself, with no tolerance below it. NaN needs its own case
  // because any ordered comparison with it is false, so a plain test for negative values would let
  // it pass.
  const double bad[] = {-1.0, -1e-9, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()};
  for (const Gain &g : gains) {
    double before[8];
    for (int i = 0; i < 8; ++i) before[i] = r->GetParam(g.param, i);
    for (double v : bad) {
      EXPECT_EQ(g.set(v, ID), -1) << g.param << " " << v;
      EXPECT_EQ(tklErrorGetLast(), TKL_INVALID) << g.param << " " << v;
      // All eight axes are compared, so a setter that wrote some axes before refusing would be
      // noticed.
      for (int i = 0; i < 8; ++i) EXPECT_EQ(r->GetParam(g.param, i), before[i]) << g.param << i;
    }
    EXPECT_EQ(g.set(50.0, ID), 0) << g.param;
    // One gain value goes to base axes 0 to 2, while axes 3 to 7 keep what they had.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r->GetParam(g.param, i), 50.0) << g.param << " axis " << i;
    for (int i = 3; i < 8; ++i) EXPECT_EQ(r->GetParam(g.param, i), before[i]) << g.param << " axis " << i;
    EXPECT_EQ(g.get(ID), 50.0) << g.param;
  }
}

// Out of range values are accepted and clamped, unlike the gains, which are refused: 1.5 is stored
// as 1 and -2 as 0. The ratio reaches all eight axes, not just the base.
TEST_F(TkrC, MotorRatioIsClampedIntoZeroToOne) {
  TKR *r = nullptr;
  const int id = Open(33, &r);
  ASSERT_GE(id, 0);
  const struct {
    double in, stored;
  } cases[] = {{1.5, 1.0}, {-2.0, 0.0}, {0.3, 0.3}, {1.0, 1.0}, {0.0, 0.0}};
  for (const auto &c : cases) {
    EXPECT_EQ(tkrSetMotRatioMax(c.in, static_cast<signed char>(id)), 0) << c.in;
    for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(r->GetParam(2, i), c.stored) << c.in << " axis " << i;
    EXPECT_DOUBLE_EQ(tkrGetMotRatioMax(static_cast<signed char>(id)), c.stored);
  }
  // NaN has no nearest limit and is refused. The stored value must still be the 0.0 of the last
  // case above, so a case added at the end of that table changes what is expected here.
  EXPECT_EQ(tkrSetMotRatioMax(std::nan(""), static_cast<signed char>(id)), -1);
  EXPECT_DOUBLE_EQ(r->GetParam(2, 0), 0.0);
}

TEST_F(TkrC, MotionLimitsRoundTripThroughTheirParameters) {
  TKR *r = nullptr;
  const int id = Open(102, &r);
  ASSERT_GE(id, 0);
  const signed char ID = static_cast<signed char>(id);
  // The three limits of a family start at parameter number first: for the encoder moves, 40 holds
  // 5000 and 42 holds 40000. The values within a family differ from each other, so swapped
  // arguments or outputs would show.
  struct Family {
    int first;
    int (*set)(double, double, double, signed char);
    int (*get)(double *, double *, double *, signed char);
    double a, v, j;
  } families[] = {{40, tkrSetEncMoveParam, tkrGetEncMoveParam, 5000, 2500, 40000},
                  {80, tkrSetEncTrackParam, tkrGetEncTrackParam, 6000, 3000, 50000},
                  {50, tkrSetPosMoveParam, tkrGetPosMoveParam, 0.5, 0.25, 4},
                  {90, tkrSetPosTrackParam, tkrGetPosTrackParam, 0.6, 0.3, 5}};
  for (const Family &f : families) {
    // Any result that is not negative counts as success for these setters, while the getters have
    // to answer exactly 0.
    ASSERT_GE(f.set(f.a, f.v, f.j, ID), 0) << f.first;
    double a = 0, v = 0, j = 0;
    EXPECT_EQ(f.get(&a, &v, &j, ID), 0);
    EXPECT_DOUBLE_EQ(a, f.a) << f.first;
    EXPECT_DOUBLE_EQ(v, f.v) << f.first;
    EXPECT_DOUBLE_EQ(j, f.j) << f.first;
    EXPECT_DOUBLE_EQ(r->GetParam(f.first, 0), f.a);
    EXPECT_DOUBLE_EQ(r->GetParam(f.first + 2, 0), f.j);
  }
}

TEST_F(TkrC, PrioritiesOfTheRegulationThreadAreStoredAndReported) {
  const int id = Open(33);
  ASSERT_GE(id, 0);
  const signed char ID = static_cast<signed char>(id);
  const int mine = qxoThreadGetPriority(nullptr);
  // -99 is neither priority expected below, so an output that was not written cannot pass for a
  // right one.
  int p = -99, c = -99;
  EXPECT_EQ(tkrGetPriorities(&p, &c, ID), 0);
  // The first value is the priority of the calling thread, the second that of the regulation
  // thread. Setting the caller's own priority again further down leaves this test thread as it
  // was.
  EXPECT_EQ(p, mine);
  EXPECT_EQ(c, -1);
  EXPECT_EQ(tkrSetPriorities(mine, 7, ID), 0);
  EXPECT_EQ(tkrGetPriorities(&p, &c, ID), 0);
  EXPECT_EQ(c, 7);
  // an unknown ID still reports the caller's priority and the default
  EXPECT_EQ(tkrGetPriorities(&p, &c, 99), -1);
  EXPECT_EQ(c, QXO_THREAD_PRIORITY_DEFAULT);
  EXPECT_EQ(p, mine);
}

// The masks hold one bit per axis: 0x07 for axes 0 to 2, 0x38 for 3 to 5 and 0x40 for axis 6. Type
// 33 has only the first group, and 102 has the wrist and the gripper as well.
TEST_F(TkrC, RegulationGroupsNeedTheirMechanismAndSwitchTheirBitsOnly) {
  struct Case {
    int type;
    int (*fn)(bool, signed char);
    uint8_t group;
    bool available;
  } cases[] = {
      {33, tkrRegulatePos, 0x07, true},  {33, tkrRegulateRot, 0x38, false},
      {33, tkrRegulateGrip, 0x40, false}, {34, tkrRegulateRot, 0x38, false},
      {102, tkrRegulateRot, 0x38, true},  {102, tkrRegulateGrip, 0x40, true},
  };
  for (const Case &c : cases) {
    TKR *r = nullptr;
    const int id = Open(c.type, &r);
    ASSERT_GE(id, 0);
    const signed char ID = static_cast<signed char>(id);
    const uint8_t before = r->GetRegMask();
    if (!c.available) {
      EXPECT_EQ(c.fn(false, ID), -1) << c.type;
      EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE) << c.type;
      EXPECT_EQ(r->GetRegMask(), before);
    } else {
      EXPECT_EQ(c.fn(false, ID), 0) << c.type;
      // Only the bits of the group may fall: a mask of 0x7F with the wrist group 0x38 switched off
      // becomes 0x47.
      EXPECT_EQ(r->GetRegMask(), before & ~c.group) << c.type;
      EXPECT_EQ(c.fn(true, ID), 0) << c.type;
      // Switching on leads back to the first mask only if the group was on after opening, so this
      // also relies on a new device regulating the groups it has.
      EXPECT_EQ(r->GetRegMask(), before) << c.type;
    }
    tkrClose(ID);
  }
}

TEST_F(TkrC, CustomInitRefusesBeforeAnythingMoves) {
  TKR *r = nullptr;
  const int id = Open(33, &r);
  ASSERT_GE(id, 0);
  const signed char ID = static_cast<signed char>(id);
  int32_t before[8], after[8];
  ASSERT_EQ(r->GetEncoders(before), 0);
  // Two axes run in reverse and the rest forward, a combination refused as a configuration error.
  // The encoders are read again afterwards to show that the refusal came before any motion.
  bool twoReversed[8] = {false, false, true, true, true, true, true, true};
  EXPECT_EQ(tkrCustomInit(twoReversed, 0, nullptr, nullptr, nullptr, ID), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
  ASSERT_EQ(r->GetEncoders(after), 0);
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
  EXPECT_FALSE(r->IsRunning());

  // A type without a recipe.
  const int torvik = Open(60);
  ASSERT_GE(torvik, 0);
  // All directions are forward, so the direction check cannot be the reason and the missing recipe
  // must be.
  bool forward[8] = {true, true, true, true, true, true, true, true};
  EXPECT_EQ(tkrCustomInit(forward, 0, nullptr, nullptr, nullptr, static_cast<signed char>(torvik)), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE);
}

// ---------------------------------------------------------------- lock rules

// What a force call produced: the force vector the simulated motors apply.
void Produced(TKL *h, double out[8]) {
  // Cleared first so that a channel the device does not fill reads as zero. An ASSERT failing here
  // leaves only this function; the caller goes on, but the test is already marked as failed.
  for (int k = 0; k < 8; ++k) out[k] = 0;
  ASSERT_GE(h->SimulateGetFrc(out), 0);
}

// kUnreadable means that the locks are engaged and the button word cannot be read as well. On a
// type without locks only the failing read remains.
enum Locks { kReleased, kEngaged, kUnreadable };

// Both force setters: the Cartesian one and the one with wrist joint
// torques. The motors must get what the same setter sends for the request
// with the blocked components already zeroed (read back on the same pose,
// locks released).
TEST_F(TkrC, ForceSettersZeroWhatAnEngagedLockBlocks) {
  // Type 108 has a lock that blocks the forces, type 115 one that blocks the torques. If the lock
  // state cannot be read, the call reports -1 but still sends the command, with the same
  // components zeroed as for an engaged lock.
  struct Case {
    int type;
    Locks locks;
    int result;
    bool forceKept, torqueKept;
  } cases[] = {
      {108, kReleased, 0, true, true},   {108, kEngaged, 0, false, true},
      {108, kUnreadable, -1, false, true}, {115, kReleased, 0, true, true},
      {115, kEngaged, 0, true, false},   {115, kUnreadable, -1, true, false},
      {102, kUnreadable, 0, true, true},  // no locks: the buttons are not read
  };
  using Setter = int (*)(double, double, double, double, double, double, double, signed char);
  const struct {
    const char *name;
    Setter set;
    double t[3];
  } setters[] = {
      {"Cartesian torques", tkrSetForceAndTorqueAndGripperForce, {0.01, 0.0, -0.01}},
      {"wrist joint torques", tkrSetForceAndWristJointTorquesAndGripperForce, {0.01, -0.005, 0.008}},
  };
  const double f[3] = {0.6, -0.4, 0.5};
  for (const auto &setter : setters)
    for (const Case &c : cases) {
      TKR *r = nullptr;
      TKL *h = nullptr;
      const int id = Open(c.type, &r, &h);
      ASSERT_GE(id, 0);
      const signed char ID = static_cast<signed char>(id);
      int32_t mid[8];
      for (int i = 0; i < 8; ++i)
        mid[i] = static_cast<int32_t>((h->GetParam(42 + i) + h->GetParam(50 + i)) / 2);
      ASSERT_EQ(h->Preset(mid, 0x7F), 0);
      ASSERT_EQ(h->SetFrcEnabled(true), 0);
      if (h->HasLocks()) {
        ASSERT_EQ(tklTestLocks(c.locks != kReleased, ID), 0) << c.type;
      }
      SimPlant *plant = SimPlant::Install(h);
      ASSERT_NE(plant, nullptr);
      // Set only after the locks were engaged and the plant installed, so that the setter under
      // test is the first call here to meet the failing read.
      plant->FailButtons = c.locks == kUnreadable;
      const std::string what = std::string(setter.name) + ", type " + std::to_string(c.type) +
                               " locks " + std::to_string(c.locks);
      const double *t = setter.t;

      tklSetError(0);
      // Success may be any result that is not negative, so it is reduced to 0 or -1 before the
      // comparison.
      EXPECT_EQ(setter.set(f[0], f[1], f[2], t[0], t[1], t[2], 0, ID) < 0 ? -1 : 0, c.result)
          << what;
      if (c.result < 0) {
        EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR) << what;
      }
      // The reference request below has to read the buttons normally. The motor values of the
      // first request are fetched before it, because the second one overwrites them.
      plant->FailButtons = false;
      uint16_t got[8], want[8];
      ASSERT_EQ(h->GetMot(got, 0xFF), 0);
      // The same request with the blocked components zeroed, locks out.
      const double ef[3] = {c.forceKept ? f[0] : 0.0, c.forceKept ? f[1] : 0.0,
                            c.forceKept ? f[2] : 0.0};
      // For type 108 with the lock engaged the reference is force 0, 0, 0 with the torques
      // unchanged; for type 115 it is force 0.6, -0.4, 0.5 with torques 0.
      const double et[3] = {c.torqueKept ? t[0] : 0.0, c.torqueKept ? t[1] : 0.0,
                            c.torqueKept ? t[2] : 0.0};
      // (released where the axes stand: only the motorised lock's own
      // channel moves out)
      if (h->HasLocks()) {
        if (h->HasActiveLocks()) plant->Place(7, static_cast<int64_t>(h->GetParam(57)) - plant->Offset[7]);
        ASSERT_GE(plant->SetLocks(0, false), 0) << what;
        // If a lock were still engaged, the reference would be zeroed by the rule under test, and
        // the comparison would prove nothing.
        ASSERT_EQ(h->IsLocked(), false) << what;
      }
      ASSERT_GE(setter.set(ef[0], ef[1], ef[2], et[0], et[1], et[2], 0, ID), 0) << what;
      ASSERT_EQ(h->GetMot(want, 0xFF), 0);
      // Channels 0 to 5 are those of the base and the wrist. One motor count of difference is
      // allowed for rounding.
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1) << what << " channel " << k;
      tkrClose(ID);
    }
}

TEST_F(TkrC, MovesAndTrackingAreRefusedWhileALockTheyNeedIsEngaged) {
  // base and wrist say which lock stands in the way of a call. The gripper functions need neither,
  // and those taking a whole pose or all encoders need both.
  struct Fn {
    const char *name;
    std::function<int(signed char)> call;
    bool base, wrist;
  };
  double pose[8] = {};
  int enc[8] = {};
  const Fn fns[] = {
      {"tkrMoveToPos", [](signed char id) { return tkrMoveToPos(0, 0, 0, false, id); }, true, false},
      {"tkrTrackPos", [](signed char id) { return tkrTrackPos(0, 0, 0, id); }, true, false},
      {"tkrMoveToRot", [](signed char id) { return tkrMoveToRot(0, 0, 0, false, id); }, false, true},
      {"tkrTrackRot", [](signed char id) { return tkrTrackRot(0, 0, 0, id); }, false, true},
      {"tkrMoveToGrip", [](signed char id) { return tkrMoveToGrip(0, false, id); }, false, false},
      {"tkrTrackGrip", [](signed char id) { return tkrTrackGrip(0, id); }, false, false},
      {"tkrMoveTo", [&](signed char id) { return tkrMoveTo(pose, false, id); }, true, true},
      {"tkrTrack", [&](signed char id) { return tkrTrack(pose, id); }, true, true},
      {"tkrMoveToEnc", [](signed char id) { return tkrMoveToEnc(1, 2, 3, false, id); }, true, false},
      {"tkrTrackEnc", [](signed char id) { return tkrTrackEnc(1, 2, 3, id); }, true, false},
      {"tkrMoveToAllEnc", [&](signed char id) { return tkrMoveToAllEnc(enc, false, id); }, true, true},
      {"tkrTrackAllEnc", [&](signed char id) { return tkrTrackAllEnc(enc, id); }, true, true},
  };
  struct Dev {
    int type;
    bool baseLock, wristLock;
  } devs[] = {{108, true, false}, {115, false, true}};
  for (const Dev &dv : devs) {
    TKR *r = nullptr;
    TKL *h = nullptr;
    const int id = Open(dv.type, &r, &h);
    ASSERT_GE(id, 0);
    const signed char ID = static_cast<signed char>(id);
    ASSERT_EQ(tklTestLocks(true, ID), 0);
    SimPlant *plant = SimPlant::Install(h);
    ASSERT_NE(plant, nullptr);
    for (const Fn &fn : fns) {
      // tkrMoveToPos, for example, is refused on type 108 and let through on type 115,
      // tkrMoveToRot the other way round, and tkrMoveTo is refused on both.
      const bool blocked = (fn.base && dv.baseLock) || (fn.wrist && dv.wristLock);
      tklSetError(0);
      const int got = fn.call(ID);
      if (blocked) {
        EXPECT_EQ(got, -1) << dv.type << " " << fn.name;
        EXPECT_EQ(tklErrorGetLast(), TKL_NOT_AVAILABLE) << dv.type << " " << fn.name;
      } else {
        // Only the lock's error is ruled out. The call may still fail for another reason, so its
        // result is not checked.
        EXPECT_NE(tklErrorGetLast(), TKL_NOT_AVAILABLE) << dv.type << " " << fn.name;
      }
      // A button word that cannot be read fails every call that asks it.
      plant->FailButtons = true;
      tklSetError(0);
      // This holds whichever lock the device has: tkrMoveToPos on type 115, whose lock concerns
      // the wrist, also fails when the button word is unreadable. Gripper calls are left out, as
      // they depend on no lock.
      if (fn.base || fn.wrist) {
        EXPECT_EQ(fn.call(ID), -1) << dv.type << " " << fn.name << " unreadable";
        EXPECT_EQ(tklErrorGetLast(), TKL_COM_ERROR) << dv.type << " " << fn.name;
      }
      // Restored for the next function, whose first call must see the real lock state.
      plant->FailButtons = false;
    }
    tkrClose(ID);
  }
}

// The wrist joint torques reach the motors with the wrist's gravity
// compensated once: zero joint torques leave no net torque, and the motor
// commands are the haptic layer's own for the same request.
TEST_F(TkrC, WristJointTorquesCompensateTheWristGravityOnce) {
  TKR *r = nullptr;
  TKL *h = nullptr;
  const int id = Open(104, &r, &h);
  ASSERT_GE(id, 0);
  const signed char ID = static_cast<signed char>(id);
  int32_t enc[8];
  // A third of the way from parameter 42 + i to 50 + i, so 0 and 3000 would give 1000. The middle
  // used by the other tests would be 1500.
  for (int i = 0; i < 8; ++i)
    enc[i] = static_cast<int32_t>((h->GetParam(42 + i) * 2 + h->GetParam(50 + i)) / 3);
  ASSERT_EQ(h->Preset(enc, 0x7F), 0);
  ASSERT_EQ(h->SetGravity(true, 0.0), 0);
  ASSERT_EQ(h->SetFrcEnabled(true), 0);
  double q[8], g[8] = {};
  ASSERT_GE(h->GetJointAng(q, 0xFF), 0);
  ASSERT_GE(h->JointAngToGravityJointTrq(q, g, 0x38), 0);
  // A precondition for the whole test: with no gravity load on the wrist, compensating it once,
  // twice or not at all would give the same motor values.
  ASSERT_GT(std::fabs(g[3]) + std::fabs(g[4]) + std::fabs(g[5]), 1e-4) << "no wrist gravity here";

  const double cases[][3] = {{0, 0, 0}, {0.02, -0.01, 0.015}};
  for (const auto &c : cases) {
    // The haptic layer's answer to the same request serves as the reference. It is read back
    // before the robotic call replaces the motor values.
    ASSERT_GE(tklSetForceAndWristJointTorquesAndGripperForce(0, 0, 0, c[0], c[1], c[2], 0, ID), 0);
    uint16_t reference[8];
    ASSERT_EQ(h->GetMot(reference, 0xFF), 0);
    ASSERT_GE(tkrSetForceAndWristJointTorquesAndGripperForce(0, 0, 0, c[0], c[1], c[2], 0, ID), 0);
    uint16_t mine[8];
    ASSERT_EQ(h->GetMot(mine, 0xFF), 0);
    // Channels 3 to 5 are the wrist, the same axes as the mask 0x38 above.
    for (int i = 3; i < 6; ++i)
      EXPECT_NEAR(mine[i], reference[i], 2) << "wrist motor " << i << " torques " << c[0];
  }
  double out[8];
  // The loop ended with nonzero torques, so zero is requested again before the forces are read.
  // Gravity compensation still drives the motors, and what is left after subtracting the load must
  // be close to nothing.
  ASSERT_GE(tkrSetForceAndWristJointTorquesAndGripperForce(0, 0, 0, 0, 0, 0, 0, ID), 0);
  Produced(h, out);
  for (int k = 3; k < 6; ++k) EXPECT_NEAR(out[k], 0.0, 2e-3) << "net torque " << k;
}

}  // namespace
