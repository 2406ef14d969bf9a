// A device for the desk's tests that stops answering: a simulated device
// whose transport is swapped for a fake that answers a given number of
// timed encoder reads (those that ask for the device's time stamp, as the
// performance test's do) and then fails every exchange with a
// communication error, as a device whose connection is gone does. Each
// answered read moves the device's clock on by 0.25 ms.
#ifndef TESTS_DESK_FADINGDEVICE_H
#define TESTS_DESK_FADINGDEVICE_H

#include <atomic>

#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "support/FakeCom.h"
#include "tkl.h"

namespace tkltest {

class FadingCom : public FakeCom {
 public:
  FadingCom(TKL *owner, int answers) : FakeCom(owner), answers_(answers) {
    Logging = false;  // the loop reads as fast as it can, for as long as it runs
  }
  // Timed reads answered so far.
  int Answered() const { return answered_.load(); }
  bool Lost() const { return lost_.load(); }

  int GetEnc(int32_t *values, uint8_t mask, double *time, bool cachedOk) override {
    if (time && answered_.load() >= answers_) lost_ = true;
    if (lost_.load()) return tklFail(TKL_COM_ERROR);
    const int r = FakeCom::GetEnc(values, mask, time, cachedOk);
    if (time && r >= 0) answered_.fetch_add(1);
    return r;
  }
  int SetMot(const uint16_t *commands, uint8_t mask) override {
    if (lost_.load()) return tklFail(TKL_COM_ERROR);
    return FakeCom::SetMot(commands, mask);
  }
  int GetStatus(uint32_t *status, bool cachedOk) override {
    if (lost_.load()) return tklFail(TKL_COM_ERROR);
    return FakeCom::GetStatus(status, cachedOk);
  }

 private:
  const int answers_;
  std::atomic<int> answered_{0};
  std::atomic<bool> lost_{false};
};

// A device of `type` (owned by the caller) that answers `answers` timed
// encoder reads, initialised, forces on, every read an exchange; `com` is
// its transport (owned by the device).
inline TKL *FadingDevice(int type, int answers, FadingCom **com) {
  auto *d = new TKL;
  if (d->Simulate(type) != 0) return d;
  d->SetGravity(false, 0);  // before the swap: its read is a timed one
  TKL::ITKL &impl = *tklAccess::Impl(d);
  int32_t counts[8] = {};
  impl.Com->GetEnc(counts, 0xFF, nullptr, false);
  delete impl.Com;
  auto *fake = new FadingCom(d, answers);
  fake->SysType = type;
  for (int i = 0; i < 8; ++i) fake->Encoders[i] = counts[i];
  fake->IsOpen = true;
  impl.Com = fake;
  d->SetTimeGuard(0);
  d->SetFrcEnabled(true);
  *com = fake;
  return d;
}

}  // namespace tkltest

#endif
