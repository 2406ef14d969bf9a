// What the regulation thread uses every cycle is never replaced under it.
// The DAC calibration of a device whose regulation runs replaces the haptic
// device's configuration (another type's and back), and with it the
// mechanism objects the thread converts with: regulation must have ended
// before. A model change racing a start either comes first or is refused.
// The sanitizers see any use of a freed object or a race with the
// replacement.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <utility>

#include "haptic/core/tklTable.h"
#include "robotic/core/tkrITKR.h"
#include "support/SimPlant.h"
#include "support/ThreadStates.h"
#include "tkr.h"

namespace {

// Closes whatever a test left open, also after a failed assertion.
class ConfigurationConcurrency : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int i = 0; i < tklMaxDevices; ++i)
      if (_tkr(static_cast<unsigned>(i))) tkrClose(static_cast<signed char>(i));
  }
};

TEST_F(ConfigurationConcurrency, DACCalibrationOfARunningDeviceEndsRegulationFirst) {
  const struct {
    const char *how;
    std::function<int(TKR *, TKL *, signed char)> start;
  } starts[] = {
      {"after an initialisation", [](TKR *, TKL *, signed char id) { return tkrCalvex(id); }},
      {"started in place",
       [](TKR *r, TKL *h, signed char) {
         int32_t mid[8];
         for (int i = 0; i < 8; ++i)
           mid[i] = static_cast<int32_t>((h->GetParam(42 + i) + h->GetParam(50 + i)) / 2);
         if (h->Preset(mid, 0xFF) < 0) return -1;
         return r->Start(true);
       }},
  };
  for (const auto &c : starts) {
    void *rv = nullptr, *hv = nullptr;
    const int id = tkrTestOpen(33, &rv, &hv, 0.0, 0.00025);
    ASSERT_GE(id, 0) << c.how;
    auto *r = static_cast<TKR *>(rv);
    auto *h = static_cast<TKL *>(hv);
    r->SetThreadPriority(-1);
    SimPlant *plant = SimPlant::Install(h);
    ASSERT_NE(plant, nullptr) << c.how;
    // The two searched axes move at the first command step once nothing
    // regulates them.
    plant->MotorDriven = 0x03;
    plant->Breakaway = -70000;
    plant->Creep = 10;
    ASSERT_EQ(c.start(r, h, static_cast<signed char>(id)), 0)
        << c.how << ": " << tklErrorGetLastStr();
    ASSERT_TRUE(r->IsRunning()) << c.how;

    uint16_t offset[8] = {}, down[8] = {}, up[8] = {};
    EXPECT_EQ(r->CalibrateDAC(0x03, 5.0, 0.05, offset, down, up), 0)
        << c.how << ": " << tklErrorGetLastStr();
    EXPECT_FALSE(r->IsRunning()) << c.how;
    EXPECT_FALSE(tkrAccess::Impl(*r).flags.inUse) << c.how;
    EXPECT_NE(up[0], 0) << c.how;
    EXPECT_NE(down[1], 0) << c.how;

    // The device is whole again: regulation starts and a move ends where
    // it was sent.
    ASSERT_EQ(r->Start(true), 0) << c.how << ": " << tklErrorGetLastStr();
    int32_t goal[8];
    ASSERT_EQ(r->GetEncodersRegulated(goal), 0) << c.how;
    goal[0] += 200;
    goal[1] -= 200;
    EXPECT_EQ(r->MoveTo(goal, true), 0) << c.how << ": " << tklErrorGetLastStr();
    int32_t reached[8];
    ASSERT_EQ(r->GetEncodersRegulated(reached), 0) << c.how;
    EXPECT_EQ(reached[0], goal[0]) << c.how;
    EXPECT_EQ(reached[1], goal[1]) << c.how;
    EXPECT_EQ(tkrClose(static_cast<signed char>(id)), 0) << c.how;
  }
}

// Regulation starts and stops over and over while another thread installs
// the family model: each change either lands while regulation is stopped
// or is refused with error 12, never between a start's test and the
// thread taking the model.
TEST_F(ConfigurationConcurrency, AModelChangeNeverReplacesTheModelOfAStartingThread) {
  void *rv = nullptr, *hv = nullptr;
  const int id = tkrTestOpen(104, &rv, &hv, 0.0, 0.00025);
  ASSERT_GE(id, 0);
  auto *r = static_cast<TKR *>(rv);
  auto *h = static_cast<TKL *>(hv);
  r->SetThreadPriority(-1);
  int32_t mid[8];
  for (int i = 0; i < 8; ++i)
    mid[i] = static_cast<int32_t>((h->GetParam(42 + i) + h->GetParam(50 + i)) / 2);
  ASSERT_EQ(h->Preset(mid, 0xFF), 0);

  // A round begins only once this thread has made a whole change since the
  // previous one began: the changes go on all through the rounds, however
  // a busy machine schedules the two threads.
  std::atomic<bool> done{false};
  tkltest::Passes changes;
  auto starter = std::async(std::launch::async, [&] {
    int failures = 0, rounds = 0;
    for (long mark = changes.Mark() - 1; rounds < 40; ++rounds) {
      if (!changes.WholePassSince(mark)) break;
      mark = changes.Mark();
      if (r->Start(true) < 0) ++failures;
      r->Stop(true);
    }
    done = true;
    return std::make_pair(failures, rounds);
  });
  int changed = 0, refused = 0, wrong = 0;
  while (!done) {
    if (r->SetModel(nullptr) == 0) {
      ++changed;
    } else if (tklErrorGetLast() == TKL_DEVICE_NOT_READY) {
      ++refused;
    } else {
      ++wrong;
    }
    changes.Count();
  }
  const auto started = starter.get();
  EXPECT_EQ(started.second, 40) << "no model change came for a minute before round " << started.second;
  EXPECT_EQ(started.first, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(changed + refused, 0);
  // The last model installed is the one the next regulation uses.
  ASSERT_EQ(r->Start(true), 0) << tklErrorGetLastStr();
  int32_t goal[8];
  ASSERT_EQ(r->GetEncodersRegulated(goal), 0);
  goal[0] += 100;
  EXPECT_EQ(r->MoveTo(goal, true), 0) << tklErrorGetLastStr();
  EXPECT_EQ(tkrClose(static_cast<signed char>(id)), 0);
}

}  // namespace
