// The claim of a robotic device by a procedure, and its interruption.
#include "robotic/core/tkrClaim.h"

#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"

tkrClaim::tkrClaim(TKR::ITKR &s, bool nested, bool holdDevice) : s_(s), nested_(nested) {
  s.claims.fetch_add(1);
  if (nested) {
    owned_ = true;
    return;
  }
  std::lock_guard<std::mutex> hold(s.claimLock);
  if (s.flags.inUse) return;
  s.flags.inUse = true;
  s.flags.interrupted = false;
  s.claimOwner = std::this_thread::get_id();
  // The device cannot change while the claim lasts: rebinding claims too.
  s.claimDevice = holdDevice ? s.device.load() : nullptr;
  if (s.claimDevice) tklTakeForProcedure(s.claimDevice);
  owned_ = true;
}

void tkrClaim::Release() {
  if (!owned_ || nested_) return;
  owned_ = false;
  std::lock_guard<std::mutex> hold(s_.claimLock);
  if (s_.claimDevice) tklLetGoFromProcedure(s_.claimDevice);
  s_.claimDevice = nullptr;
  s_.claimOwner = std::thread::id();
  s_.flags.interrupted = false;
  s_.flags.inUse = false;
}

tkrClaim::~tkrClaim() {
  Release();
  s_.claims.fetch_sub(1, std::memory_order_release);
}

int tkrClaim::Finish(int result) const {
  if (owned_ && !nested_ && s_.flags.interrupted) return tklFail(TKL_NO_REGULATION);
  return result;
}

bool tkrInterrupt(TKR::ITKR &s) {
  std::lock_guard<std::mutex> hold(s.claimLock);
  // A flag set without an owner (by hand) names no procedure to end.
  const std::thread::id owner = s.claimOwner;
  if (!s.flags.inUse || owner == std::thread::id() || owner == std::this_thread::get_id()) return false;
  s.flags.interrupted = true;
  return true;
}
