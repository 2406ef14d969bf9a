// The claim of a robotic device by a procedure (initialisation, sweep,
// lock, calibration) or by a rebinding of its haptic device: one owner at a
// time, refused at once to any other, and the owner's end when another
// thread ends regulation under it.
#ifndef TKR_ROBOTIC_CLAIM_H
#define TKR_ROBOTIC_CLAIM_H

#include "robotic/core/tkrITKR.h"

// Marks the device in use for the scope. A caller that does not own the
// device (not nested) claims it by testing and setting the flag in one
// step, before it waits for the command lock, so that a second is refused
// at once; while the claim lasts the haptic device stays open (holdDevice).
// A nested caller already owns the device and changes nothing.
//
// The claim is the last thing of the object its thread touches: the
// object's destructor waits until no claim is left, so a procedure that
// Close or the destructor ended on another thread never reaches freed
// state on its way out.
class tkrClaim {
 public:
  tkrClaim(TKR::ITKR &s, bool nested, bool holdDevice = true);
  ~tkrClaim();
  tkrClaim(const tkrClaim &) = delete;
  tkrClaim &operator=(const tkrClaim &) = delete;
  bool owned() const { return owned_; }
  // What the owner's caller learns: -1 with error 22 when another thread
  // ended regulation under the procedure, whatever it returned; otherwise
  // `result`. Nested claims pass `result` on to their owner.
  int Finish(int result) const;
  // Lets go of the device before the scope ends (once); the scope's end
  // then only leaves.
  void Release();

 private:
  TKR::ITKR &s_;
  bool nested_;
  bool owned_ = false;
};

// Called by a thread that ends regulation (Stop, and through it Close and
// the destructor; a lost device): a procedure owning the device on another
// thread is interrupted. True when there was one.
bool tkrInterrupt(TKR::ITKR &s);

#endif
