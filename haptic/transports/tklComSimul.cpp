/*
 * Plays the part of a controller in memory: commands act on this object's fields under a recursive
 * lock instead of reaching hardware. The simulation side feeds it through SetEnc, SetButtons and
 * SetLocks, while positions, limits and masks come from the owner's parameters. SetEnc marks a
 * callback as pending; the next encoder read runs the owner's callback once and keeps its result
 * for later reads and for SetMot. Most commands fail until Open has been called. An optional timer
 * imitates the communication delay, and commands wait on it before they take the lock themselves.
 */
#include "foundation/qxoHold.h"
#include "haptic/transports/tklComSimul.h"

#include <cmath>
#include <cstring>

#include "haptic/core/tklError.h"
#include "haptic/core/tklOwner.h"
#include "haptic/memory/tklMemory.h"
#include "qxosa.h"
#include "tkl.h"

// Only ever raised here, so SimIndex starts at 1 and is not reused, whereas simCount falls again
// when a simulator is destroyed.
std::atomic<int> tklComSimul::simID{0};
std::atomic<int> tklComSimul::simCount{0};

namespace {

constexpr uint32_t kConstructed = 0x40000000u;
// Holds kConstructed and the low bits 0x32 that Reset also sets. StatusEncInit (0x4) is absent, so
// encoder reads answer with the reset values until a Preset.
constexpr uint32_t kSysTypeBase = 0x40000032u;
constexpr uint32_t kWristPresent = 0x40u;
constexpr uint32_t kRedundant = 0x80000000u;
constexpr uint32_t kChecksumError = 0x1000000u;
constexpr uint32_t kForcesOffLatch = 0x40000u;
constexpr int32_t kActiveLockLimit = 39935;  // encoder 7 at most this: engaged
constexpr int64_t kLockWindow = 200;         // counts around a lock position

int Closed() { return tklFail(TKL_DEVICE_NOT_READY); }

void Bit(uint32_t &word, uint32_t mask, bool on) {
  if (on)
    word |= mask;
  else
    word &= ~mask;
}

}  // namespace

// Scoped hold of the controller's recursive lock.
class tklComSimul::Hold : public qxoHold {
 public:
  using qxoHold::qxoHold;
};

tklComSimul::tklComSimul(TKL *device, double comDelay)
    : tklCom(device), SimIndex(simID.fetch_add(1) + 1), Lock(qxoLockNew()) {
  simCount.fetch_add(1);
  SetComDelay(comDelay);
  Hold h(Lock);
  // The first encoder read runs the owner's callback even if SetEnc was never called.
  CallbackPending = true;
  Persistent = 0;
  CallbackResult = 0;
  Watchdog = 0;
  VelThresh = 0;
  // Must be true before ResetEnc runs below, which otherwise returns without filling the encoders.
  ChecksumOverride = true;
  // 0x8000 is the middle of the 16-bit range; SetBrakes and EnableFrc return the commands to it.
  for (uint16_t &m : MotCmd) m = 0x8000;
  Status = kConstructed;
  Buttons = 0;
  Mode = 3;
  Output = 0;
  std::memset(MemImage, 0, sizeof MemImage);
  DeviceTime = 0.0;
  ResetEnc();
  // Set before SetButtons, which derives the lock bits from it.
  LocksOn = false;
  SetButtons(Buttons);
}

tklComSimul::~tklComSimul() {
  // Close takes Lock and stops the timer, so it has to come before the lock is deleted.
  Close();
  qxoLockDelete(Lock);
  simCount.fetch_sub(1);
}

// ---- helpers ---------------------------------------------------------------

int64_t tklComSimul::Param(int id) const {
  // Clamping to the int32_t range keeps later casts exact and leaves room in 64 bits for sums such
  // as a lock position plus its window. A parameter of 3e9 comes out as 2147483647.
  int64_t v = tklMemoryTruncate(tklOwnerGetParam(Owner, id));
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
}

bool tklComSimul::HasLocks() const { return Owner && Owner->HasLocks(); }

bool tklComSimul::HasActiveLocks() const { return Owner && Owner->HasActiveLocks(); }

int tklComSimul::SystemType() const { return Owner ? Owner->GetSystemType(false) : 0; }

void tklComSimul::PitPresets(int32_t out[3]) {
  int type = SystemType();
  // The three defaults, 34 to 36, are fetched again only when the system type changes. SetButtons
  // calls this with the lock held, which also protects the cached values.
  if (type != PitType) {
    for (int i = 0; i < 3; ++i) {
      int64_t v = Owner ? tklMemoryTruncate(Owner->GetDefaultParam(34 + i)) : 0;
      Pit[i] = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    }
    PitType = type;
  }
  for (int i = 0; i < 3; ++i) out[i] = Pit[i];
}

void tklComSimul::WaitTimer() {
  if (!Delayed.load(std::memory_order_acquire)) return;
  // This copy of the pointer keeps the timer alive during the wait, even if SetComDelay replaces
  // it meanwhile.
  std::shared_ptr<void> timer = std::atomic_load(&ComTimer);
  if (timer) qxoTimerWait(timer.get());
}

void tklComSimul::WaitTimerIfDue(int timer) {
  if (!Delayed.load(std::memory_order_acquire)) return;
  // Waits only if the given guard timer is due: 0 for encoders, 2 for status, 3 for buttons. Stamp
  // resets all three together, so one of these reads counts for the others too.
  if (QueryTimer(timer, qxoGetTimeMonotonic())) WaitTimer();
}

void tklComSimul::Stamp() {
  double now = qxoGetTimeMonotonic();
  ResetTimer(0, now);
  ResetTimer(3, now);
  ResetTimer(2, now);
}

// ---- operations of the simulated controller --------------------------------

int tklComSimul::SetComDelay(double seconds) {
  // Turned off first, so new callers pass without waiting while the timer is being replaced.
  Delayed.store(false, std::memory_order_release);
  std::shared_ptr<void> old = std::atomic_exchange(&ComTimer, std::shared_ptr<void>());
  // Stopping wakes whoever waits on the old timer; it is freed with the
  // last reference (possibly a waiter's).
  if (old) qxoTimerStop(old.get());
  old.reset();
  // Zero, negative, NaN and infinite delays all mean no delay; the old timer is already gone by
  // then.
  if (!(seconds > 0.0) || !std::isfinite(seconds)) return 0;
  void *raw = qxoTimerNew();
  if (!raw) return tklFail(TKL_OUT_OF_MEMORY);
  std::shared_ptr<void> timer(raw, [](void *t) { qxoTimerDelete(t); });
  qxoTimerStart(timer.get(), seconds);
  qxoTimerWait(timer.get());
  std::atomic_store(&ComTimer, timer);
  // Set after the timer is stored. The release pairs with the acquire in WaitTimer, so a thread
  // that sees true also finds the timer.
  Delayed.store(true, std::memory_order_release);
  return 0;
}

int tklComSimul::SetSysType(int type, bool wrist, bool redundant) {
  Hold h(Lock);
  // Replaces the whole word, so StatusEncInit and kForcesOffLatch are dropped. With wrist and
  // redundant both set the result is 0xC0000072.
  Status = kSysTypeBase | (wrist ? kWristPresent : 0u) | (redundant ? kRedundant : 0u);
  if (Owner) Owner->SetParam(0, type);
  Watchdog = static_cast<uint8_t>(Param(7) & 0xFF);
  VelThresh = static_cast<uint32_t>(Param(16));
  MotMask = static_cast<uint8_t>(Param(3) & 0xFF);
  EncMask = static_cast<uint8_t>(Param(1) & 0xFF);
  // With active locks encoder 7 shows the lock state, so it is moved before SetButtons derives bit
  // 0x8 from it.
  if (HasActiveLocks()) {
    RawEnc[7] = static_cast<int32_t>(Param(57));
    Enc[7] = RawEnc[7];
  }
  return SetButtons(Buttons);
}

// Also the place where lock bits are rebuilt: SetEnc, SetLocks and SetSysType call it with the
// current word after changing what those bits depend on. The caller's own values for them are
// overwritten when the device has locks.
int tklComSimul::SetButtons(uint32_t buttons) {
  Hold h(Lock);
  Buttons = buttons;
  if (HasLocks()) {
    if (HasActiveLocks())
      Bit(Buttons, 0x8u, Enc[7] <= kActiveLockLimit);
    else
      Buttons = (Buttons & ~0xFF00u) | ((LocksOn ? 0x15u : 0x2Au) << 8);
  }
  // The preset of encoders 0 to 2 is repeated on each call while bit 0x40 is set, calls from
  // SetEnc included.
  if (Owner && (Buttons & 0x40u) && Owner->HasInitPit()) {
    int32_t preset[ChannelCount] = {};
    PitPresets(preset);
    // Comes back into Preset below through the device object (recursive lock).
    Owner->Preset(preset, 0x07);
  }
  return 0;
}

int tklComSimul::SetButton(int index, bool on) {
  Hold h(Lock);
  // The index wraps modulo 32, which keeps the shift defined: 33 selects bit 1 and -1 selects bit
  // 31.
  uint32_t bit = 1u << (static_cast<unsigned>(index) % 32u);
  uint32_t word = Buttons;
  Bit(word, bit, on);
  return SetButtons(word);
}

int tklComSimul::SetEnc(const int32_t *enc, uint8_t mask, double time) {
  if (!enc) return tklFail(TKL_NULL_ARGUMENT);
  Hold h(Lock);
  bool clamp = LocksOn && HasLocks();
  // Parameter 93 has one bit for each encoder that can be locked. A zero mask lets all values
  // through unclamped.
  int64_t lockMask = clamp ? Param(93) : 0;
  for (int i = 0; i < ChannelCount; ++i) {
    if (!(mask & (1u << i))) continue;
    int64_t v = enc[i];
    if (lockMask & (int64_t{1} << i)) {
      int64_t p = Param(508 + i);
      // Engaged locks let an encoder move only within the window: with a lock position of 1000, an
      // input of 1500 is stored as 1200.
      if (v < p - kLockWindow) v = p - kLockWindow;
      if (v > p + kLockWindow) v = p + kLockWindow;
    }
    RawEnc[i] = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    Enc[i] = RawEnc[i];
  }
  // Encoder 7 may have moved, so the active-lock button bit has to be derived again.
  SetButtons(Buttons);
  CallbackPending = true;
  DeviceTime = time;
  return 0;
}

int tklComSimul::SetLocks(uint8_t mask, bool moveToLocks) {
  if (moveToLocks) {
    int32_t entries[ChannelCount] = {};
    // Only encoders that are both requested and lockable take a lock position from parameters 508
    // onwards.
    int64_t m = Param(93) & mask;
    for (int i = 0; i < 7; ++i)
      if (m & (int64_t{1} << i)) entries[i] = static_cast<int32_t>(Param(508 + i));
    if (m & 0x80)
      entries[7] = static_cast<int32_t>(HasActiveLocks() ? Param(57) : Param(515));
    else if (HasActiveLocks())
      entries[7] = static_cast<int32_t>(Param(49));
    double time;
    {
      Hold h(Lock);
      time = DeviceTime;
    }
    SetEnc(entries, mask, time);
  }
  Hold h(Lock);
  // A zero mask releases the locks. Any other mask is only a request, which the position test
  // below can refuse.
  bool engaged = mask != 0 && HasLocks();
  if (engaged) {
    int64_t lockMask = Param(93) & 0xFF;
    for (int i = 0; i < ChannelCount && engaged; ++i) {
      if (!(lockMask & (int64_t{1} << i))) continue;
      int64_t p = Param(508 + i);
      // One encoder out of its window is enough to refuse: for position 1000, a count of 1200
      // still engages and 1201 does not.
      if (Enc[i] < p - kLockWindow || Enc[i] > p + kLockWindow) engaged = false;
    }
  }
  LocksOn = engaged;
  return SetButtons(Buttons);
}

int tklComSimul::ResetEnc() {
  Hold h(Lock);
  if (!ChecksumOverride) return 0;
  int type = SystemType();
  for (int i = 0; i < ChannelCount; ++i) {
    // Midpoint of the two parameters, each halved on its own with the remainder cut off: 5 and 3
    // give 2 + 1 = 3.
    int64_t v = Param(50 + i) / 2 + Param(42 + i) / 2;
    if ((type == 115 || type == 116) && i >= 6) v = 0x8000;
    int32_t c = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    RawEnc[i] = c;
    Enc[i] = c;
    // Kept apart from Enc because ReadEncoders answers with these values until StatusEncInit is
    // set.
    EncReset[i] = c;
  }
  return 0;
}

void tklComSimul::Snapshot(int32_t raw[ChannelCount], double *time, uint32_t *buttons, uint32_t *status) {
  // One hold covers all the copies, so the encoders, time, buttons and status belong to the same
  // moment. It works on a closed controller too.
  Hold h(Lock);
  for (int i = 0; i < ChannelCount; ++i) raw[i] = RawEnc[i];
  *time = DeviceTime;
  *buttons = Buttons;
  *status = Status;
}

// ---- transport operations ---------------------------------------------------

int tklComSimul::Open(int) {
  Hold h(Lock);
  IsOpen = true;
  return 0;
}

int tklComSimul::GetVersion(double *version, int *revision) {
  WaitTimer();
  {
    Hold h(Lock);
    if (!IsOpen) return Closed();
  }
  if (version) *version = 4.1;
  if (revision) *revision = 670969907;
  return 0;
}

bool tklComSimul::Ready() {
  Hold h(Lock);
  return IsOpen;
}

int tklComSimul::GetSysType() {
  if (Owner) {
    auto *memory = static_cast<tklMemory *>(Owner->GetHandle(5));
    // Loaded first so that parameter 0 is current. The result is ignored: after a failed load the
    // answer is whatever type the owner holds.
    if (memory) memory->Load();
  }
  return static_cast<int>(Param(0));
}

int tklComSimul::Stop() { return SetBrakes(0xFF); }

int tklComSimul::Close() {
  {
    Hold h(Lock);
    // Cleared before the timer is stopped. Commands test IsOpen after their wait, so those woken
    // by the stop find the controller closed and fail.
    IsOpen = false;
  }
  return SetComDelay(0.0);
}

int tklComSimul::Echo(char *, uint8_t) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int tklComSimul::Reset() {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  // Keeps the upper bits and 0x40, and sets the rest of the low byte to 0x32: 0x400000C5 becomes
  // 0x40000072. Losing 0x4 makes encoder reads return the reset values again.
  Status = (Status & ~0xFFu) | (Status & 0x40u) | 0x32u;
  ResetEnc();
  return 0;
}

int tklComSimul::ResetWrist() {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  // Takes back the 0x80 that Preset set but leaves StatusEncInit, so encoder reads go on returning
  // current counts.
  if (ChecksumOverride) Status &= ~0x80u;
  return 0;
}

int tklComSimul::Preset(const int32_t *values, uint8_t mask) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  if (!values) return tklFail(TKL_NULL_ARGUMENT);
  for (int i = 0; i < ChannelCount; ++i) {
    if (!(mask & (1u << i))) continue;
    RawEnc[i] = values[i];
    Enc[i] = values[i];
  }
  // Contains StatusEncInit, which switches reads from EncReset to Enc and lets EnableFrc take
  // effect. SetButtons must not be called here: with button bit 0x40 set it could lead back into
  // Preset without end.
  Status |= 0x84u;
  return 0;
}

int tklComSimul::SelfCalib() { return 0; }

int tklComSimul::GetStatus(uint32_t *status, bool) {
  WaitTimerIfDue(2);
  Hold h(Lock);
  if (!IsOpen) return Closed();
  if (status) *status = Status;
  Stamp();
  return 0;
}

int tklComSimul::GetButtons(uint32_t *buttons, bool) {
  WaitTimerIfDue(3);
  Hold h(Lock);
  if (!IsOpen) return Closed();
  if (buttons) *buttons = Buttons;
  Stamp();
  return 0;
}

int tklComSimul::SetOutput(uint32_t bits) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  Output = bits;
  return 0;
}

int tklComSimul::ReadEncoders(int32_t *values, uint8_t mask, double *time, bool hostTime) {
  WaitTimerIfDue(0);
  Hold h(Lock);
  if (!IsOpen) return Closed();
  // GetEnc reports the time given to SetEnc, ReadEnc the host clock at the moment of reading.
  if (time) *time = hostTime ? qxoGetTimeMonotonic() : DeviceTime;
  if (values) {
    bool initialised = (Status & StatusEncInit) != 0;
    for (int i = 0; i < ChannelCount; ++i)
      if (mask & (1u << i)) values[i] = initialised ? Enc[i] : EncReset[i];
  }
  if (CallbackPending) {
    // Cleared before the callback, so a callback that reads the encoders itself does not start
    // another one through the recursive lock.
    CallbackPending = false;
    CallbackResult = NotifyOwner() < 0 ? -1 : 0;
    Bit(Status, StatusCallbackOk, CallbackResult == 0);
  } else if (CallbackResult < 0) {
    // The failure outlives the callback that reported it: every read until
    // the next SetEnc reports it again, on whichever thread reads.
    tklSetError(TKL_REDUNDANT_FAIL);
  }
  Stamp();
  return CallbackResult;
}

int tklComSimul::GetEnc(int32_t *values, uint8_t mask, double *time, bool) {
  return ReadEncoders(values, mask, time, false);
}

int tklComSimul::ReadEnc(int32_t *values, uint8_t mask, double *time) {
  return ReadEncoders(values, mask, time, true);
}

int tklComSimul::SetMot(const uint16_t *commands, uint8_t mask) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  if (!commands) return tklFail(TKL_NULL_ARGUMENT);
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  for (int i = 0; i < ChannelCount; ++i)
    if (mask & (1u << i)) MotCmd[i] = commands[i];
  int channel = Owner ? Owner->GetLockChannel() : -1;
  // The command for the lock channel doubles as the lock switch. With a centre of 32768 and a half
  // range of 16384, 49152 or more asks for engagement, 16384 or less releases, and values between
  // change nothing.
  if (HasLocks() && channel >= 0 && (mask & (1u << channel))) {
    int32_t zero = static_cast<uint16_t>(static_cast<int32_t>(Param(74)));
    int32_t half = static_cast<uint16_t>(static_cast<int32_t>(Param(75)));
    int32_t c = commands[channel];
    if (c >= zero + half) SetLocks(0xFF, false);
    if (c <= zero - half) SetLocks(0, false);
  }
  Stamp();
  // The commands are stored even so; a failed callback is only reported again, with the error set
  // for the calling thread.
  if (CallbackResult < 0) tklSetError(TKL_REDUNDANT_FAIL);
  return CallbackResult;
}

int tklComSimul::GetMot(uint16_t *commands, uint8_t mask) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  if (commands)
    for (int i = 0; i < ChannelCount; ++i)
      if (mask & (1u << i)) commands[i] = MotCmd[i];
  Stamp();
  return 0;
}

int tklComSimul::SetBrakes(uint8_t brakes) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  for (uint16_t &m : MotCmd) m = 0x8000;
  // Only 0xFF clears StatusForces, and the latch is set only if forces were on. Other values leave
  // both alone and take bit 0x2 from their low six bits.
  if (brakes == 0xFF) {
    if (Status & 0x1u) {
      Status &= ~0x1u;
      Status |= kForcesOffLatch;
    }
    Status |= 0x2u;
  } else {
    Bit(Status, 0x2u, (brakes & 0x3F) != 0);
  }
  Bit(Status, 0x10u, (brakes & 0x40) != 0);
  if (brakes & 0x80) {
    Status |= 0x20u;
    Status &= ~0x8u;
  } else {
    Status &= ~0x20u;
    // Bit 0x8 is set for a value of exactly 0, which also clears 0x2, 0x10 and 0x20.
    Bit(Status, 0x8u, brakes == 0);
  }
  return 0;
}

int tklComSimul::EnableFrc(uint8_t on) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  // Before a Preset, or with the checksum override off, the request changes nothing and still
  // returns 0.
  if (ChecksumOverride && (Status & StatusEncInit)) {
    for (uint16_t &m : MotCmd) m = 0x8000;
    if (on) {
      Status &= ~(0x2u | 0x8u | 0x10u | 0x20u);
      Status |= 0x1u;
    } else {
      Status &= ~(0x1u | 0x8u);
      Status |= 0x2u | 0x10u | 0x20u | kForcesOffLatch;
    }
  }
  return 0;
}

int tklComSimul::EnableGripperFrc(uint8_t on) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  // Bit 0x10 is cleared only when the gripper is switched on while forces are on; every other case
  // sets it.
  Bit(Status, 0x10u, !(on && (Status & 0x1u)));
  return 0;
}

int tklComSimul::SetVelThresh(uint32_t threshold) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  VelThresh = threshold;
  return 0;
}

int tklComSimul::GetVelThresh(uint32_t *threshold) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  if (threshold) *threshold = VelThresh;
  return 0;
}

bool tklComSimul::HasWatchdog() { return true; }

int tklComSimul::SetWatchdog(uint8_t value) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  Watchdog = value;
  return 0;
}

int tklComSimul::GetWatchdog(uint8_t *value) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  if (value) *value = Watchdog;
  return 0;
}

int tklComSimul::EmulateButton(uint8_t) { return 0; }

int tklComSimul::ReloadEEPROM() { return 0; }

int tklComSimul::SetMemAddr(uint16_t address, const uint8_t *data, uint8_t length) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  if (!data && length) return tklFail(TKL_NULL_ARGUMENT);
  for (int i = 0; i < length; ++i)
    if (address + i < MemorySize) MemImage[address + i] = data[i];
  return 0;
}

int tklComSimul::GetMemAddr(uint16_t address, uint8_t *data, uint8_t length) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  if (!data && length) return tklFail(TKL_NULL_ARGUMENT);
  for (int i = 0; i < length; ++i)
    if (address + i < MemorySize) data[i] = MemImage[address + i];
  return 0;
}

int tklComSimul::GetFwType() { return 1; }

// The firmware memory of a simulated controller is blank and ignores
// writes; WriteFw and ReadFw keep the transport's own file handling, so a
// missing image fails and a read really produces its (blank) image.
int tklComSimul::EraseFw() { return 0; }

int tklComSimul::SetFwAddr(uint16_t, const uint8_t *, uint8_t) { return 0; }

int tklComSimul::GetFwAddr(uint16_t, uint8_t *data, uint8_t length) {
  if (!data && length) return tklFail(TKL_NULL_ARGUMENT);
  if (length) std::memset(data, 0, length);
  return 0;
}

bool tklComSimul::HasPersistent() { return true; }

int tklComSimul::SetPersistent(uint16_t value, uint16_t mask) {
  Hold h(Lock);
  // Only the bits in mask change: 0x00F0 with value 0x000F and mask 0x0003 becomes 0x00F3.
  Persistent = static_cast<uint16_t>((Persistent & ~mask) | (value & mask));
  return 0;
}

int tklComSimul::GetPersistent(uint16_t *value) {
  Hold h(Lock);
  if (value) *value = Persistent;
  return 0;
}

int tklComSimul::SetMode(int mode) {
  Hold h(Lock);
  Mode = mode;
  return 0;
}

int tklComSimul::GetMode() { return Mode; }

int tklComSimul::WriteMot(const uint16_t *commands, uint8_t mask) {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  if (!commands) return tklFail(TKL_NULL_ARGUMENT);
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  for (int i = 0; i < ChannelCount; ++i)
    if (mask & (1u << i)) MotCmd[i] = commands[i];
  return 0;
}

int tklComSimul::WriteRequest() {
  WaitTimer();
  Hold h(Lock);
  if (!IsOpen) return Closed();
  ExchangeCount.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int tklComSimul::ReloadConfig() {
  {
    Hold h(Lock);
    // Tested before the wait, so a closed controller fails at once.
    if (!IsOpen) return Closed();
  }
  WaitTimer();
  return 0;
}

int tklComSimul::GetRMM() { return RMM_DYNAMIC; }

bool tklComSimul::IsSimulator() { return true; }

int tklComSimul::overrideChecksum(bool on) {
  Hold h(Lock);
  // While this is false, ResetEnc, ResetWrist and EnableFrc leave their state unchanged but still
  // return 0, and the error bit is set in the status word.
  ChecksumOverride = on;
  Bit(Status, kChecksumError, !on);
  return 0;
}
