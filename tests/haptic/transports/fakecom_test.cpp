// The fake transport is shared by many tests: these pin down the behaviour
// they rely on.
#include <gtest/gtest.h>

#include "haptic/core/tklError.h"
#include "support/FakeCom.h"

namespace {

using Op = FakeCom::Op;

// Closing a transport that is not open succeeds, while an exchange on it fails. Open keeps the
// index it was given, so tests can tell which device was asked for.
TEST(FakeCom, ClosedTransportFailsWithNotReady) {
  FakeCom com;
  uint32_t s;
  tklSetError(0);
  EXPECT_EQ(-1, com.GetStatus(&s, false));
  EXPECT_EQ(TKL_DEVICE_NOT_READY, tklErrorGetLast());
  EXPECT_EQ(0, com.Close());
  EXPECT_EQ(0, com.Open(3));
  EXPECT_EQ(3, com.OpenIndex);
  EXPECT_TRUE(com.Ready());
}

// Queued readings are used up one per fresh exchange, and the last one then stays. Times work
// alike, but once the queue is empty each reading adds ClockStep. GetEnc returns 0 for a fresh
// exchange and 1 for a cached answer.
TEST(FakeCom, ScriptedEncodersTimesAndCache) {
  FakeCom com;
  com.Open(0);
  com.QueueEnc({1, 2, 3, 4, 5, 6, 7, 8});
  com.QueueEnc({11, 12, 13, 14, 15, 16, 17, 18});
  com.QueueTime(2.5);
  int32_t enc[8] = {};
  double t = 0;
  EXPECT_EQ(0, com.GetEnc(enc, 0xFF, &t, false));
  EXPECT_EQ(1, enc[0]);
  EXPECT_EQ(2.5, t);
  EXPECT_EQ(0, com.GetEnc(enc, 0xFF, &t, false));
  EXPECT_EQ(11, enc[0]);
  EXPECT_EQ(2.5 + com.ClockStep, t);
  EXPECT_EQ(0, com.GetEnc(enc, 0xFF, &t, false));  // the last reading repeats
  EXPECT_EQ(18, enc[7]);
  // Cached answers: accepted by the caller, or inside the time guard.
  com.Encoders[0] = 99;
  // The new value 99 is not seen because the caller accepts the cached reading, which still holds
  // 11.
  EXPECT_EQ(1, com.GetEnc(enc, 0x01, nullptr, true));
  EXPECT_EQ(11, enc[0]);
  com.EnableTimeGuard(10.0);
  EXPECT_EQ(0, com.GetEnc(enc, 0x01, nullptr, false));  // starts expired
  EXPECT_EQ(99, enc[0]);
  com.Encoders[0] = 100;
  // The caller asks for a fresh reading, but the guard has not run out since the last exchange, so
  // 99 comes back instead of 100.
  EXPECT_EQ(1, com.GetEnc(enc, 0x01, nullptr, false));
  EXPECT_EQ(99, enc[0]);
  EXPECT_TRUE(com.Calls(Op::GetEnc).back().cached);
}

TEST(FakeCom, FailureInjectionSkipsAndRepeats) {
  FakeCom com;
  com.Open(0);
  uint16_t mot[8] = {};
  // The last two arguments are the calls to let through and the calls to fail: calls 1 and 2 pass,
  // 3 and 4 fail, 5 and 6 pass.
  com.FailOn(Op::SetMot, TKL_TIMEOUT, 2, 2);
  std::vector<int> results;
  for (int k = 0; k < 6; ++k) results.push_back(com.SetMot(mot, 0xFF));
  EXPECT_EQ((std::vector<int>{0, 0, -1, -1, 0, 0}), results);
  EXPECT_EQ(6u, com.ExchangeCount.load());  // failed exchanges count too
  com.FailOn(Op::Stop, TKL_COM_ERROR);
  EXPECT_EQ(-1, com.Stop());
  EXPECT_EQ(TKL_COM_ERROR, tklErrorGetLast());
  EXPECT_TRUE(com.ComError);
  com.ClearFailures();
  EXPECT_EQ(0, com.Stop());
}

TEST(FakeCom, LogsMotorCommandsAndPublishesResetValues) {
  FakeCom com;
  com.Open(0);
  com.Status = 0;
  com.ResetEnc = {7, 7, 7, 7, 7, 7, 7, 7};
  com.Encoders = {1, 1, 1, 1, 1, 1, 1, 1};
  const uint16_t mot[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Mask 0x05 selects motors 0 and 2, so motor 1 keeps its initial 0x8000.
  EXPECT_EQ(0, com.SetMot(mot, 0x05));
  const auto calls = com.Calls(Op::SetMot);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(0x05, calls[0].mask);
  EXPECT_EQ(3, calls[0].mot[2]);
  EXPECT_EQ(3, com.Mot[2]);
  EXPECT_EQ(0x8000, com.Mot[1]);  // outside the mask
  // With Status at 0 the published encoders show the reset values, while the raw ones show the
  // reading.
  EXPECT_EQ(7, com.Enc[0]);
  EXPECT_EQ(1, com.RawEnc[0]);
  EXPECT_TRUE(com.StatusWord & tklCom::StatusCallbackOk);
  const int32_t preset[8] = {5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, com.Preset(preset, 0x01));
  EXPECT_EQ(5, com.Encoders[0]);
  EXPECT_EQ(tklCom::StatusPreset, com.StatusWord & tklCom::StatusPreset);
}

// A read needs a request sent before it, either motor commands or a bare request; without one it
// times out.
TEST(FakeCom, SplitExchange) {
  FakeCom com;
  com.Open(0);
  int32_t enc[8];
  tklSetError(0);
  EXPECT_EQ(-1, com.ReadEnc(enc, 0xFF, nullptr));  // nothing was sent
  EXPECT_EQ(TKL_TIMEOUT, tklErrorGetLast());
  const uint16_t mot[8] = {};
  EXPECT_EQ(0, com.WriteMot(mot, 0xFF));
  EXPECT_EQ(0, com.ReadEnc(enc, 0xFF, nullptr));
  EXPECT_EQ(0, com.WriteRequest());
  EXPECT_EQ(0, com.ReadEnc(enc, 0xFF, nullptr));
}

}  // namespace
