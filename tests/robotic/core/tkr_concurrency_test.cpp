// A robotic device used from several threads at once: readers and parameter
// writers while regulation starts and stops, and destruction while another
// thread waits for a regulation tick. (Direct motor commands and motor reads
// while regulation is stopped go to the haptic device from the caller's
// thread, whose own concurrency rules apply to them.)
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/qxoHold.h"
#include "support/ThreadStates.h"
#include "tests/robotic/support.h"

namespace {

using RoboticConcurrency = SimRobot;

TEST_F(RoboticConcurrency, ReadersAndWritersWhileRegulationStartsAndStops) {
  Make(104);
  std::atomic<bool> done{false};
  // Passes of the two readers and of the writer.
  tkltest::Passes passes[3];
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k) {
    threads.emplace_back([&, k] {
      double pose[8], frame[3][3], v[8], f[6];
      int32_t enc[8];
      int fast, slow;
      while (!done) {
        r_->GetPose(pose, frame);
        r_->GetPoseRegulated(pose, frame);
        r_->GetEncodersRegulated(enc);
        r_->GetEncoders(enc);
        r_->GetVelocity(v);
        r_->GetDeviceTime();
        r_->IsRunning();
        r_->IsMoving();
        r_->IsUnstable();
        r_->IsInitialized();
        r_->GetFreq(&f[0], &f[1], &f[2], &f[3], &fast, &slow);
        r_->GetParam(11, 0);
        r_->GetParam(80, 0);
        r_->GetParam(120, 0);
        r_->GetParam(140, 0);
        r_->GetParam(165, 0);
        r_->GetPoseMin(0);
        r_->GetJoystick(v);
        r_->GetConstrainedPose(v);
        passes[k].Count();
      }
    });
  }
  threads.emplace_back([&] {
    int i = 0;
    while (!done) {
      ++i;
      r_->SetParam(11, 40 + (i & 1), 0);
      r_->SetParam(40, 400000 + i % 7, -1);
      r_->SetParam(80, 2 + (i & 3), -1);
      r_->SetParam(92, -1, -1);
      r_->SetParam(120, 2500 - (i & 1), -1);
      r_->SetParam(135, 1, 0);
      r_->SetParam(140, 1, 0);
      r_->SetParam(158, 0.1, i & 7);
      r_->SetParam(163, 0.002, 0);
      r_->SetParam(166, 100, 0);
      r_->SetGravityCompensation(true);
      r_->JoystickSetGain(nullptr);
      r_->Hold();
      passes[2].Count();
    }
  });
  // No check here may end the test while the other threads still run.
  // Each round lasts until every other thread has made a whole pass while
  // regulation runs.
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(r_->Start(true), 0) << round;
    bool met = true;
    for (auto &p : passes) met = met && p.WholePassSince(p.Mark());
    Ticks(20);
    EXPECT_EQ(r_->Stop(round & 1), 0);
    if (!met) {
      ADD_FAILURE() << "a reader or the writer made no pass for a minute in round " << round;
      break;
    }
  }
  done = true;
  for (auto &t : threads) t.join();
  EXPECT_FALSE(r_->IsRunning());
}

TEST_F(RoboticConcurrency, DestroyedWhileAnotherThreadWaitsForATick) {
  for (int round = 0; round < 20; ++round) {
    Make(104);
    ASSERT_EQ(r_->Start(true), 0);
    TKR::ITKR &s = S();
    std::thread waiter;
    std::atomic<bool> returned{false};
    {
      // Holding the state lock keeps the regulation thread from finishing
      // its cycle, so no tick comes until it is let go. A wait that gives up
      // on its own (its bound, or regulation ended) also ends the spin.
      qxoHold state(s.stateLock);
      waiter = std::thread([&] {
        r_->WaitForTick();
        returned = true;
      });
      for (bool waiting = false; !waiting && !returned;) {
        qxoHold hold(s.tickLock);
        waiting = s.tickWaiters > 0;
      }
    }
    // The destructor lets every waiter out before the lock and condition
    // it waits on go.
    r_.reset();
    waiter.join();
  }
}

}  // namespace
