// Joystick and constraint parameters read and written from other threads
// while commands install new objects and the regulation thread deletes the
// old ones (when the mode changes): no access may reach a deleted object.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "support/TempFiles.h"
#include "support/ThreadStates.h"
#include "tests/robotic/support.h"

namespace {

using Churn = SimRobot;

TEST_F(Churn, ParametersAgainstReplacedAndDeletedObjects) {
  Make(104);
  ASSERT_EQ(r_->Start(true), 0);
  double pose[8];
  ASSERT_EQ(r_->GetPose(pose), 0);
  double centre[3] = {pose[0], pose[1], pose[2]};
  const std::vector<std::array<double, 3>> curve = {
      {pose[0] - 0.005, pose[1], pose[2]}, {pose[0], pose[1] + 0.001, pose[2]},
      {pose[0] + 0.005, pose[1], pose[2]}};

  std::atomic<bool> done{false};
  tkltest::Passes passes[2];
  std::vector<std::thread> readers;
  for (int n = 0; n < 2; ++n)
    readers.emplace_back([&, n] {
      double out[3], gain[3] = {1, 2, 1}, trim[3] = {0.001, 0, 0};
      int i = 0;
      while (!done) {
        r_->SetParam(140, 150 + (i % 7), i % 3);
        r_->SetParam(141 + (i % 4), 0.001 * (i % 5), -1);
        r_->GetParam(140 + (i % 5), 0);
        r_->SetParam(130, 0.4, n - 1);
        r_->GetParam(130, 0);
        r_->JoystickSetGain(i % 2 ? gain : nullptr);
        r_->JoystickSetTrim(i % 2 ? trim : nullptr);
        r_->GetJoystick(out);
        r_->GetConstrainedPose(out);
        ++i;
        passes[n].Count();
      }
    });

  // Installs, replaces and leaves the modes: each Hold makes the thread
  // delete the object at the end of its next cycle. A round ends only once
  // every reader has made a whole pass during it.
  for (int round = 0; round < 15; ++round) {
    const long marks[] = {passes[0].Mark(), passes[1].Mark()};
    EXPECT_EQ(r_->Joystick3D(centre), 0) << round;
    EXPECT_EQ(r_->Joystick1D(1, 0, 0, centre), 0) << round;
    EXPECT_EQ(r_->ConstrainCurve(curve, 0.5), 0) << round;
    EXPECT_EQ(r_->Joystick2D(centre), 0) << round;
    EXPECT_EQ(r_->Hold(), 0) << round;
    Ticks(2);
    EXPECT_EQ(r_->ConstrainPoint(centre), 0) << round;
    EXPECT_EQ(r_->Hold(), 0) << round;
    if (!passes[0].WholePassSince(marks[0]) || !passes[1].WholePassSince(marks[1])) {
      ADD_FAILURE() << "a reader made no pass for a minute in round " << round;
      break;
    }
  }
  done = true;
  for (auto &t : readers) t.join();
  r_->Stop();
}

// Settings loaded while other threads set and read controller and limit
// parameters: the controller they reach is never a deleted one.
TEST_F(Churn, SettingsLoadsAgainstParameterCalls) {
  Make(104);
  TempDir dir;
  const std::string path = dir.Path("settings.xml");
  ASSERT_EQ(r_->SaveParam(path.c_str()), 0);
  std::atomic<bool> done{false};
  tkltest::Passes passes[2];
  std::vector<std::thread> callers;
  for (int n = 0; n < 2; ++n)
    callers.emplace_back([&, n] {
      int i = 0;
      while (!done) {
        r_->SetParam(11, 3.0 + (i % 5), i % 8);
        r_->GetParam(12, (i + n) % 8);
        r_->SetParam(51, 0.5 + (i % 3), -1);
        r_->GetParam(91, 0);
        r_->SetParam(120, 2000 + i % 100, -1);
        ++i;
        passes[n].Count();
      }
    });
  // A load is made only once every caller has made a whole pass since the
  // previous one began.
  long marks[] = {passes[0].Mark() - 1, passes[1].Mark() - 1};
  for (int round = 0; round < 200; ++round) {
    if (!passes[0].WholePassSince(marks[0]) || !passes[1].WholePassSince(marks[1])) {
      ADD_FAILURE() << "a caller made no pass for a minute before load " << round;
      break;
    }
    marks[0] = passes[0].Mark();
    marks[1] = passes[1].Mark();
    EXPECT_EQ(r_->LoadParam(path.c_str()), 0) << round;
  }
  done = true;
  for (auto &t : callers) t.join();
}

}  // namespace
