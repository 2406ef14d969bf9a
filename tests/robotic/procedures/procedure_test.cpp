// The pieces every robotic procedure shares: the guard that puts back what
// a procedure changed, in the order it was saved, whichever way the
// procedure ends, keeping the procedure's first error; and the clock its
// pauses run on, which a test steps instead of sleeping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "haptic/core/tklError.h"
#include "haptic/core/tklTable.h"
#include "robotic/core/tkrIds.h"
#include "robotic/procedures/tkrProcedure.h"
#include "support/SteppedClock.h"
#include "tests/robotic/support.h"

namespace {

namespace rp = tkrParam;

class Guard : public SimRobot {
 protected:
  void SetUp() override { Make(104); }
};

TEST_F(Guard, PutsBackEverySavedSettingWhicheverWayTheScopeEnds) {
  const uint8_t mask = r_->GetRegMask();
  double ratio[8];
  for (int i = 0; i < 8; ++i) ratio[i] = r_->GetParam(rp::kMotorRatioMax, i);
  const double vmax = r_->GetParam(rp::kEncoderMove + rp::kVmax, 0);
  for (bool early : {true, false}) {
    auto procedure = [&] {
      tkrRestore restore(*r_);
      restore.RegMask();
      restore.AxisParam(rp::kMotorRatioMax);
      restore.SharedParam(rp::kEncoderMove + rp::kVmax);
      r_->SetRegMask(0x01);
      r_->SetParam(rp::kMotorRatioMax, 0.25, -1);
      r_->SetParam(rp::kMotorRatioMax, 0.5, 3);
      r_->SetParam(rp::kEncoderMove + rp::kVmax, vmax / 2 + 1, -1);
      if (early) return tklFail(TKL_TIMEOUT);
      return 0;
    };
    procedure();
    EXPECT_EQ(r_->GetRegMask(), mask) << early;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r_->GetParam(rp::kMotorRatioMax, i), ratio[i]) << early << i;
    EXPECT_EQ(r_->GetParam(rp::kEncoderMove + rp::kVmax, 0), vmax) << early;
  }
}

// What the procedure's caller learns is the error that ended it, not one
// that putting things back left; the steps run in the order saved, once.
TEST_F(Guard, KeepsTheFirstErrorAndRunsItsStepsInOrderOnce) {
  std::vector<std::string> ran;
  {
    tkrRestore restore(*r_);
    restore.Then([&] {
      ran.push_back("first");
      tklSetError(TKL_INVALID);
    });
    restore.Then([&] {
      ran.push_back("second");
      r_->SetParam(-1, 0.0, 0);  // refused: error 15
    });
    tklSetError(TKL_TIMEOUT);
    restore.Restore();
    EXPECT_EQ(tklErrorGetLast(), TKL_TIMEOUT);
    tklSetError(TKL_NO_REGULATION);
  }  // nothing left for the scope's end
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_REGULATION);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));

  ran.clear();
  {
    tkrRestore restore(*r_);
    restore.Then([&] { ran.push_back("kept"); });
    restore.Keep();
  }
  EXPECT_TRUE(ran.empty()) << "a kept change is not put back";
}

TEST(KeepError, TheErrorOfTheScopesStartSurvivesIt) {
  tklSetError(TKL_CONFIGURATION);
  {
    tkrKeepError keep;
    tklSetError(TKL_INVALID);
  }
  EXPECT_EQ(tklErrorGetLast(), TKL_CONFIGURATION);
}

// The settling pauses of the lock procedures (pins dropping in, a probe
// coming to rest) and the wait for the axes to rest on their stops run on
// the device's clock: stepped, they take its time, not the wall's.
TEST(ProcedureClock, LockPausesAndRestWaitsRunOnTheDevicesClock) {
  void *rv = nullptr, *hv = nullptr;
  const int id = tkrTestOpen(108, &rv, &hv, 0.0, 0.00025);
  ASSERT_GE(id, 0);
  TKR &r = *static_cast<TKR *>(rv);
  r.SetThreadPriority(-1);
  SteppedClock clock;
  clock.On(r);
  ASSERT_EQ(tkrCalvex(static_cast<signed char>(id)), 0) << tklErrorGetLastStr();
  EXPECT_GT(clock.Pauses(), 0) << "the initialisation waited for its axes to rest on the clock";
  const double before = clock.Elapsed();
  ASSERT_EQ(r.Lock(0x07, false, 0.2, false), 0) << tklErrorGetLastStr();
  // (The clock's time is a sum of steps: it may fall short by a rounding.)
  EXPECT_GE(clock.Elapsed() - before, 4.0 - 1e-9) << "the pins' settling pause";
  EXPECT_EQ(tkrClose(static_cast<signed char>(id)), 0);
}

}  // namespace
