// The verdict on one exchange of the regulation cycle with the device, as a
// table: what the send, the encoder read and the status read reported, and
// whether a procedure owns the device and it has redundant encoders, against
// the reason regulation ends and whether the forces are off.
#include "robotic/regulation/tkrStatusCheck.h"

#include <gtest/gtest.h>

#include "haptic/core/tklError.h"
#include "tkr.h"

namespace {

// The three bits the rows build their status words from; a word without kOn is what makes a row
// expect its forces off.
constexpr uint32_t kOn = kTkrStatusForcesOn;
constexpr uint32_t kInit = kTkrStatusInitialised;
constexpr uint32_t kOk = kTkrStatusRedundantOk;
// The one send or read error a procedure may ride out. kOther stands in for the errors that end
// regulation in the rows, whoever owns the device.
constexpr int kRedundant = TKL_REDUNDANT_FAIL;
constexpr int kOther = TKL_TIMEOUT;

struct Row {
  const char *name;
  TKRExchangeOutcome outcome;
  // It matters where the exchange brought no word: the two NoStatus rows differ in this field
  // alone, and their forcesOff differs with it.
  uint32_t previous;  // the word of the cycle before
  bool inUse;
  bool redundant;
  int reason;
  bool forcesOff;
};

// Outcome helpers: a clean exchange with a status word, then each failure.
TKRExchangeOutcome Word(uint32_t w) {
  // Fields not set here keep the defaults of TKRExchangeOutcome, and the rows count on those
  // defaults to mean that the send, the read and the status all succeeded.
  TKRExchangeOutcome o;
  o.status = w;
  return o;
}
// With tolerant false the outcome describes a force sent directly, where even a procedure must
// stop on the redundant fault.
TKRExchangeOutcome SendFails(uint32_t w, int error, bool tolerant = true) {
  TKRExchangeOutcome o = Word(w);
  o.sendFailed = true;
  o.sendError = error;
  o.sendTolerant = tolerant;
  return o;
}
TKRExchangeOutcome ReadFails(uint32_t w, int error) {
  TKRExchangeOutcome o = Word(w);
  o.readFailed = true;
  o.readError = error;
  return o;
}
// The zero word is a trap for the check: read as a real status it would mean not initialised with
// forces off, yet the first row using it expects TKR_STOP_DEVICE with forces on.
TKRExchangeOutcome NoStatus() {
  TKRExchangeOutcome o;
  o.statusRead = false;
  o.status = 0;
  return o;
}

// Some rows fail in two ways at once to pin the order of the checks. SendFails(kOn, kOther) lacks
// kInit and also has a failed send, and the expected reason is TKR_STOP_NOT_INITIALIZED;
// ReadFails(kInit | kOn, kOther) with redundant encoders lacks kOk too, and TKR_STOP_REDUNDANT
// wins over the read.
const Row kRows[] = {
    {"initialised with forces on goes on", Word(kInit | kOn), 0, false, false, TKR_STOP_NONE, false},
    {"forces switched off go on in force mode", Word(kInit), kOn, false, false, TKR_STOP_NONE, true},
    {"a status that cannot be read ends it", NoStatus(), kInit | kOn, false, false, TKR_STOP_DEVICE,
     false},
    {"without a word the last one tells the forces off", NoStatus(), kInit, false, false,
     TKR_STOP_DEVICE, true},
    {"a device no longer initialised ends it", Word(kOn), kInit | kOn, false, false,
     TKR_STOP_NOT_INITIALIZED, false},
    {"not initialised comes before a failed send", SendFails(kOn, kOther), kInit | kOn, false, false,
     TKR_STOP_NOT_INITIALIZED, false},
    {"redundant encoders that disagree end it", Word(kInit | kOn), kInit | kOn, false, true,
     TKR_STOP_REDUNDANT, false},
    {"redundant disagreement comes before a failed read", ReadFails(kInit | kOn, kOther), 0, false,
     true, TKR_STOP_REDUNDANT, false},
    {"a procedure may run with disagreeing encoders", Word(kInit | kOn), 0, true, true, TKR_STOP_NONE,
     false},
    {"agreeing redundant encoders go on", Word(kInit | kOn | kOk), 0, false, true, TKR_STOP_NONE,
     false},
    {"the integrity bit means nothing without redundant encoders", Word(kInit | kOn), 0, false, false,
     TKR_STOP_NONE, false},
    {"a failed send ends it", SendFails(kInit | kOn, kOther), 0, false, false, TKR_STOP_DEVICE,
     false},
    {"a procedure tolerates the redundant fault of a send", SendFails(kInit | kOn, kRedundant), 0,
     true, false, TKR_STOP_NONE, false},
    {"outside a procedure the redundant fault of a send ends it",
     SendFails(kInit | kOn, kRedundant), 0, false, false, TKR_STOP_DEVICE, false},
    {"a force sent directly never tolerates it", SendFails(kInit | kOn, kRedundant, false), 0, true,
     false, TKR_STOP_DEVICE, false},
    {"a procedure does not tolerate another fault of a send", SendFails(kInit | kOn, kOther), 0, true,
     false, TKR_STOP_DEVICE, false},
    {"a failed read ends it", ReadFails(kInit | kOn, kOther), 0, false, false, TKR_STOP_DEVICE, false},
    {"a procedure tolerates the redundant fault of a read", ReadFails(kInit | kOn, kRedundant), 0,
     true, false, TKR_STOP_NONE, false},
    {"outside a procedure the redundant fault of a read ends it", ReadFails(kInit | kOn, kRedundant),
     0, false, false, TKR_STOP_DEVICE, false},
    {"a failed read with forces off still tells them off", ReadFails(kInit, kOther), kOn, false,
     false, TKR_STOP_DEVICE, true},
};

// EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run names each row that
// is wrong.
TEST(StatusCheck, EveryRowGivesItsReasonAndForces) {
  for (const Row &r : kRows) {
    const TKRStatusVerdict v = tkrCheckStatus(r.outcome, r.previous, r.inUse, r.redundant);
    EXPECT_EQ(v.endReason, r.reason) << r.name;
    EXPECT_EQ(v.forcesOff, r.forcesOff) << r.name;
  }
}

// A repeated cycle (nothing new on the device's clock) reads no status:
// only its send and read count, with the same tolerance.
TEST(StatusCheck, TransportFailuresAloneDecideARepeatedCycle) {
  // The failing cases carry a status word of 0, which tkrCheckStatus would take as not
  // initialised. The tolerated ones still expect no failure, so the word must play no part here.
  struct Case {
    const char *name;
    TKRExchangeOutcome outcome;
    bool inUse;
    bool failed;
  } cases[] = {
      {"both went through", NoStatus(), false, false},
      {"a failed send", SendFails(0, kOther), false, true},
      {"a tolerated send", SendFails(0, kRedundant), true, false},
      {"a failed read", ReadFails(0, kOther), true, true},
      {"a tolerated read", ReadFails(0, kRedundant), true, false},
      {"a redundant read fault outside a procedure", ReadFails(0, kRedundant), false, true},
  };
  for (const Case &c : cases) EXPECT_EQ(tkrTransportFailed(c.outcome, c.inUse), c.failed) << c.name;
}

TEST(StatusCheck, OnlyTheRedundantFaultIsToleratedAndOnlyInAProcedure) {
  EXPECT_TRUE(tkrTolerated(kRedundant, true));
  EXPECT_FALSE(tkrTolerated(kRedundant, false));
  EXPECT_FALSE(tkrTolerated(kOther, true));
  // An error code of 0 is no redundant fault either, so being in a procedure does not make it
  // tolerated.
  EXPECT_FALSE(tkrTolerated(0, true));
}

}  // namespace
