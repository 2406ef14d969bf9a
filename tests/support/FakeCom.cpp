/*
 * Answers each transport call from public script fields and leaves the effect in other fields for
 * a test to read. Apart from a few plain queries, a call takes the lock, passes through Begin,
 * which logs it and may end it, does its work, and stores its result through End. Calls that bring
 * back encoder readings also run Reply, which moves the script one step on, refreshes the cached
 * words, counts and time, and runs the owner's callback; Publish then copies the cache to the
 * caller. Open must come before other controller operations, and ReadEnc needs an earlier WriteMot
 * or WriteRequest.
 */
#include "support/FakeCom.h"

#include <algorithm>
#include <cstring>

using Guard = std::lock_guard<std::recursive_mutex>;

// The table is indexed by the numeric value of Op, so its order must follow the enum. The
// assertion catches a missing or extra name but not two swapped ones. Count_ and values out of
// range give "?".
const char *FakeCom::Name(Op op) {
  static const char *const names[] = {
      "Open", "GetVersion", "GetSysType", "Stop", "Close", "Echo", "Reset", "ResetWrist",
      "Preset", "SelfCalib", "GetStatus", "GetButtons", "SetOutput", "GetEnc", "SetMot",
      "GetMot", "SetBrakes", "EnableFrc", "EnableGripperFrc", "SetVelThresh", "GetVelThresh",
      "SetWatchdog", "GetWatchdog", "EmulateButton", "ReloadEEPROM", "SetMemAddr", "GetMemAddr",
      "GetFwType", "SetFwAddr", "GetFwAddr", "SetPersistent", "GetPersistent", "SetMode",
      "GetMode", "WriteMot", "WriteRequest", "ReadEnc", "overrideChecksum"};
  static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(Op::Count_),
                "one name per operation");
  const int i = static_cast<int>(op);
  return (i >= 0 && i < static_cast<int>(Op::Count_)) ? names[i] : "?";
}

// GetMot reports 0x8000 for a channel until SetMot or WriteMot selects it.
FakeCom::FakeCom(TKL *owner) : tklCom(owner) { Mot.fill(0x8000); }
FakeCom::~FakeCom() = default;

void FakeCom::QueueEnc(const std::array<int32_t, 8> &values) {
  Guard g(Mutex);
  EncQueue.push_back(values);
}

void FakeCom::QueueTime(double deviceTime) {
  Guard g(Mutex);
  TimeQueue.push_back(deviceTime);
}

// Each operation has one injection slot, so a second call for the same op replaces the first. With
// skip 2 and times 1 the first two calls pass, the third fails, and later ones pass again because
// times has reached 0.
void FakeCom::FailOn(Op op, int error, int skip, int times) {
  Guard g(Mutex);
  Injection &in = Injections[static_cast<int>(op)];
  in.armed = true;
  in.error = error;
  in.skip = skip;
  in.times = times;
}

void FakeCom::ClearFailures() {
  Guard g(Mutex);
  for (Injection &in : Injections) in = Injection();
}

// Counts log entries, so failed calls are included, while calls made with Logging off or before
// ClearLog are not.
int FakeCom::Count(Op op) const {
  Guard g(Mutex);
  return static_cast<int>(
      std::count_if(Log.begin(), Log.end(), [op](const Exchange &e) { return e.op == op; }));
}

// Returns copies, which stay valid when the log grows or is cleared.
std::vector<FakeCom::Exchange> FakeCom::Calls(Op op) const {
  Guard g(Mutex);
  std::vector<Exchange> out;
  for (const Exchange &e : Log)
    if (e.op == op) out.push_back(e);
  return out;
}

void FakeCom::ClearLog() {
  Guard g(Mutex);
  Log.clear();
}

// The record is handed back as a position, not a pointer, because the owner's callback may call in
// again under the recursive lock and append to Log, which can move its entries.
int FakeCom::Begin(Op op, long &record, bool needsOpen) {
  if (Logging) {
    Log.push_back(Exchange());
    record = static_cast<long>(Log.size()) - 1;
  } else {
    record = -1;
  }
  // While logging is off every call shares Scratch, so it is wiped here; otherwise the mask, bytes
  // or cached flag of an earlier call would linger.
  Rec(record) = Exchange();
  Rec(record).op = op;
  // Checked before the injection, so a call refused on a closed transport uses up neither skip nor
  // times.
  if (needsOpen && !IsOpen) return End(record, tklFail(TKL_DEVICE_NOT_READY));
  Injection &in = Injections[static_cast<int>(op)];
  if (in.armed) {
    if (in.skip > 0) {
      --in.skip;
    } else if (in.times != 0) {
      // Only a positive count runs down; -1 stays as it is and fails for ever.
      if (in.times > 0) --in.times;
      ComError = true;
      return End(record, tklFail(in.error));
    }
  }
  return 0;
}

int FakeCom::End(long record, int result) {
  Rec(record).result = result;
  return result;
}

// The steps are ordered so that the owner's callback finds the new counts, status, buttons and
// time already in the caches.
int FakeCom::Reply() {
  if (!EncQueue.empty()) {
    // The queued reading overwrites Encoders, so the last one keeps being reported once the queue
    // is empty. It also replaces whatever Preset stored there.
    Encoders = EncQueue.front();
    EncQueue.pop_front();
  }
  if (!TimeQueue.empty()) {
    // A queued time becomes the new base for later steps: after a queued 2.0, the next reply
    // without one is stamped 2.00025 at the default ClockStep.
    Clock = TimeQueue.front();
    TimeQueue.pop_front();
  } else {
    Clock += ClockStep;
  }
  // Takes every bit from the script except the callback bit, which keeps the outcome of the
  // previous callback until this one has run. It must precede the loop below, which tests
  // StatusEncInit in the new word.
  StatusWord = (StatusWord & StatusCallbackOk) | (Status & ~StatusCallbackOk);
  ButtonWord = Buttons;
  for (int i = 0; i < ChannelCount; ++i) {
    RawEnc[i] = Encoders[i];
    Enc[i] = (StatusWord & StatusEncInit) ? RawEnc[i].load() : ResetEnc[i];
  }
  DeviceTime = Clock;
  ComError = false;
  const double now = tklMonotonicNow();
  ResetTimer(0, now);
  ResetTimer(3, now);
  ResetTimer(2, now);
  const int result = NotifyOwner();
  if (result < 0)
    StatusWord &= ~StatusCallbackOk;
  else
    StatusWord |= StatusCallbackOk;
  return result < 0 ? -1 : 0;
}

// Writes only the selected entries: mask 0x05 fills values[0] and values[2] and leaves the others
// untouched. Either pointer may be null.
void FakeCom::Publish(int32_t *values, uint8_t mask, double *time) const {
  if (values)
    for (int i = 0; i < ChannelCount; ++i)
      if (mask & (1u << i)) values[i] = Enc[i];
  if (time) *time = DeviceTime;
}

// ---- identity and control ------------------------------------------------

int FakeCom::Open(int index) {
  Guard g(Mutex);
  long r;
  // An injected failure returns here, before OpenIndex, IsOpen or the channel counts change.
  if (Begin(Op::Open, r, false) < 0) return -1;
  Rec(r).value = index;
  OpenIndex = index;
  IsOpen = true;
  // Channels is read only here, so a later change to it shows in the counts after the next Open.
  EncCount = MotCount = static_cast<uint8_t>(Channels);
  return End(r, 0);
}

int FakeCom::GetVersion(double *version, int *revision) {
  Guard g(Mutex);
  long r;
  if (Begin(Op::GetVersion, r) < 0) return -1;
  if (version) *version = Version;
  if (revision) *revision = Revision;
  return End(r, 0);
}

int FakeCom::GetSysType() {
  Guard g(Mutex);
  long r;
  if (Begin(Op::GetSysType, r) < 0) return -1;
  if (SysType < 0) return End(r, tklFail(TKL_COM_ERROR));
  return End(r, SysType);
}

int FakeCom::Close() {
  Guard g(Mutex);
  long r;
  // The result of Begin is ignored on purpose of the flow below: even with an injected failure the
  // transport closes and the call returns 0.
  Begin(Op::Close, r, false);
  IsOpen = false;
  return End(r, 0);
}

// Builds a whole method around one statement. The body runs only when Begin lets the call through,
// and it may use r or return early through End. Commas in a body must sit inside parentheses, or
// the preprocessor would split it into further arguments.
#define FAKE_SIMPLE(name, op, body)   \
  int FakeCom::name {                 \
    Guard g(Mutex);                   \
    long r;                           \
    if (Begin(op, r) < 0) return -1;  \
    body;                             \
    return End(r, 0);                 \
  }

// EnableFrc changes both Status and StatusWord, so the flag shows in cached reads at once and
// survives the next exchange. SetPersistent keeps a single word whatever the index, and logs both
// arguments in one number: index 2 with value 5 is recorded as 0x20005.
FAKE_SIMPLE(Stop(), Op::Stop, ForcesOn = 0)
FAKE_SIMPLE(Reset(), Op::Reset, (void)0)
FAKE_SIMPLE(ResetWrist(), Op::ResetWrist, (void)0)
FAKE_SIMPLE(SelfCalib(), Op::SelfCalib, (void)0)
FAKE_SIMPLE(SetOutput(uint32_t bits), Op::SetOutput, (Output = bits, Rec(r).value = bits))
FAKE_SIMPLE(SetBrakes(uint8_t mask), Op::SetBrakes, (Brakes = mask, Rec(r).value = mask))
FAKE_SIMPLE(EnableFrc(uint8_t on), Op::EnableFrc,
            (ForcesOn = on, Rec(r).value = on,
             on ? (Status |= StatusForces, StatusWord |= StatusForces)
                : (Status &= ~StatusForces, StatusWord &= ~StatusForces)))
FAKE_SIMPLE(EnableGripperFrc(uint8_t on), Op::EnableGripperFrc,
            (GripperForceOn = on, Rec(r).value = on))
FAKE_SIMPLE(SetVelThresh(uint32_t t), Op::SetVelThresh, (VelThresh = t, Rec(r).value = t))
FAKE_SIMPLE(SetWatchdog(uint8_t v), Op::SetWatchdog, (WatchdogValue = v, Rec(r).value = v))
FAKE_SIMPLE(EmulateButton(uint8_t on), Op::EmulateButton,
            (ButtonEmulation = on, Rec(r).value = on))
FAKE_SIMPLE(ReloadEEPROM(), Op::ReloadEEPROM, (void)0)
FAKE_SIMPLE(SetPersistent(uint16_t index, uint16_t value), Op::SetPersistent,
            (PersistentWord = value, Rec(r).value = (index << 16) | value))
FAKE_SIMPLE(SetMode(int mode), Op::SetMode, (ModeValue = mode, Rec(r).value = mode))
FAKE_SIMPLE(overrideChecksum(bool on), Op::overrideChecksum,
            (ChecksumOverridden = on, Rec(r).value = on))
FAKE_SIMPLE(GetVelThresh(uint32_t *t), Op::GetVelThresh,
            if (!t) return End(r, tklFail(TKL_NULL_ARGUMENT));
            *t = VelThresh)
FAKE_SIMPLE(GetWatchdog(uint8_t *v), Op::GetWatchdog,
            if (!v) return End(r, tklFail(TKL_NULL_ARGUMENT));
            *v = WatchdogValue)
FAKE_SIMPLE(GetPersistent(uint16_t *v), Op::GetPersistent,
            if (!v) return End(r, tklFail(TKL_NULL_ARGUMENT));
            *v = PersistentWord)
#undef FAKE_SIMPLE

int FakeCom::GetFwType() {
  Guard g(Mutex);
  long r;
  if (Begin(Op::GetFwType, r) < 0) return -1;
  return End(r, FwType);
}

int FakeCom::GetMode() {
  Guard g(Mutex);
  long r;
  if (Begin(Op::GetMode, r) < 0) return -1;
  return End(r, ModeValue);
}

// These five queries have no Op: they work on a closed transport, leave no log entry and cannot be
// made to fail with FailOn.
bool FakeCom::HasWatchdog() { return Watchdog; }
bool FakeCom::HasPersistent() { return Persistent; }
bool FakeCom::IsSimulator() { return Simulator; }
bool FakeCom::IsVirtual() { return Virtual; }
int FakeCom::GetRMM() { return RMM; }

int FakeCom::Echo(char *buffer, uint8_t length) {
  Guard g(Mutex);
  ExchangeCount++;
  long r;
  if (Begin(Op::Echo, r) < 0) return -1;
  if (buffer) Rec(r).bytes.assign(buffer, buffer + length);
  ComError = false;
  return End(r, 0);  // the controller sends the bytes back unchanged
}

// All ChannelCount values are read for the log even when the mask selects few, so the array must
// be full length. The cached counts do not change until the next Reply.
int FakeCom::Preset(const int32_t *values, uint8_t mask) {
  Guard g(Mutex);
  long r;
  if (Begin(Op::Preset, r) < 0) return -1;
  if (!values) return End(r, tklFail(TKL_NULL_ARGUMENT));
  Rec(r).mask = mask;
  for (int i = 0; i < ChannelCount; ++i) {
    Rec(r).enc[i] = values[i];
    if (mask & (1u << i)) Encoders[i] = values[i];
  }
  Status |= StatusPreset;
  StatusWord |= StatusPreset;
  return End(r, 0);
}

// ---- reads that may be served from the cache -------------------------------

int FakeCom::GetStatus(uint32_t *status, bool cachedOk) {
  Guard g(Mutex);
  long r;
  if (Begin(Op::GetStatus, r) < 0) return -1;
  if (cachedOk || !QueryTimer(2, tklMonotonicNow())) {
    Rec(r).cached = true;
    if (status) *status = StatusWord;
    return End(r, CachedResult);
  }
  StatusWord = (StatusWord & StatusCallbackOk) | (Status & ~StatusCallbackOk);
  ComError = false;
  if (status) *status = StatusWord;
  return End(r, 0);
}

int FakeCom::GetButtons(uint32_t *buttons, bool cachedOk) {
  Guard g(Mutex);
  long r;
  if (Begin(Op::GetButtons, r) < 0) return -1;
  if (cachedOk || !QueryTimer(3, tklMonotonicNow())) {
    Rec(r).cached = true;
    if (buttons) *buttons = ButtonWord;
    return End(r, CachedResult);
  }
  ButtonWord = Buttons;
  ComError = false;
  if (buttons) *buttons = ButtonWord;
  return End(r, 0);
}

int FakeCom::GetEnc(int32_t *values, uint8_t mask, double *time, bool cachedOk) {
  Guard g(Mutex);
  long r;
  if (Begin(Op::GetEnc, r) < 0) return -1;
  Rec(r).mask = mask;
  if (cachedOk || !QueryTimer(0, tklMonotonicNow())) {
    Rec(r).cached = true;
    Publish(values, mask, time);
    return End(r, CachedResult);
  }
  // The counts are published even when the callback fails, so a caller can receive new values
  // together with a negative result.
  const int result = Reply();
  Publish(values, mask, time);
  return End(r, result);
}

// ---- motor commands ----------------------------------------------------------

int FakeCom::SetMot(const uint16_t *commands, uint8_t mask) {
  Guard g(Mutex);
  ExchangeCount++;
  long r;
  if (Begin(Op::SetMot, r) < 0) return -1;
  if (!commands) return End(r, tklFail(TKL_NULL_ARGUMENT));
  Rec(r).mask = mask;
  for (int i = 0; i < ChannelCount; ++i) {
    Rec(r).mot[i] = commands[i];
    // Stored before Reply, so the owner's callback already sees the new commands.
    if (mask & (1u << i)) Mot[i] = commands[i];
  }
  return End(r, Reply());
}

int FakeCom::GetMot(uint16_t *commands, uint8_t mask) {
  Guard g(Mutex);
  long r;
  if (Begin(Op::GetMot, r) < 0) return -1;
  if (!commands) return End(r, tklFail(TKL_NULL_ARGUMENT));
  Rec(r).mask = mask;
  for (int i = 0; i < ChannelCount; ++i)
    if (mask & (1u << i)) commands[i] = Mot[i];
  return End(r, 0);
}

int FakeCom::WriteMot(const uint16_t *commands, uint8_t mask) {
  Guard g(Mutex);
  ExchangeCount++;
  long r;
  if (Begin(Op::WriteMot, r) < 0) return -1;
  if (!commands) return End(r, tklFail(TKL_NULL_ARGUMENT));
  Rec(r).mask = mask;
  for (int i = 0; i < ChannelCount; ++i) {
    Rec(r).mot[i] = commands[i];
    if (mask & (1u << i)) Mot[i] = commands[i];
  }
  // A flag and not a counter: two writes before a read still yield one reply.
  RequestPending = true;  // the reply waits for ReadEnc
  return End(r, 0);
}

int FakeCom::WriteRequest() {
  Guard g(Mutex);
  ExchangeCount++;
  long r;
  if (Begin(Op::WriteRequest, r) < 0) return -1;
  RequestPending = true;
  return End(r, 0);
}

int FakeCom::ReadEnc(int32_t *values, uint8_t mask, double *time) {
  Guard g(Mutex);
  long r;
  // A call that fails here leaves RequestPending set, so the next ReadEnc can still collect the
  // reply.
  if (Begin(Op::ReadEnc, r) < 0) return -1;
  Rec(r).mask = mask;
  if (!RequestPending) {  // nothing was sent: no reply will come
    ComError = true;
    return End(r, tklFail(TKL_TIMEOUT));
  }
  // Cleared before Reply because the callback may send a new request, whose flag must not be lost.
  RequestPending = false;
  const int result = Reply();
  Publish(values, mask, time);
  return End(r, result);
}

// ---- byte-range memory access ------------------------------------------------

int FakeCom::ByteRange(Op op, std::array<uint8_t, MemorySize> &memory, uint16_t address,
                       uint8_t *data, const uint8_t *in, uint8_t length) {
  Guard g(Mutex);
  long r;
  if (Begin(op, r) < 0) return -1;
  Rec(r).address = address;
  Rec(r).value = length;
  // The sum is computed as int and cannot wrap at 16 bits. Address 8190 with length 2 ends exactly
  // at 8192 and passes; length 3 fails. Null pointers are accepted for length 0, which the next
  // branch keeps away from memcpy.
  if ((length > 0 && !data && !in) || address + length > MemorySize) {
    ComError = true;
    return End(r, tklFail(TKL_COM_ERROR));
  }
  if (length == 0) {
    // nothing to move
  } else if (in) {
    std::memcpy(memory.data() + address, in, length);
    Rec(r).bytes.assign(in, in + length);
  } else {
    std::memcpy(data, memory.data() + address, length);
    Rec(r).bytes.assign(data, data + length);
  }
  ComError = false;
  return End(r, 0);
}

int FakeCom::SetMemAddr(uint16_t address, const uint8_t *data, uint8_t length) {
  return ByteRange(Op::SetMemAddr, Memory, address, nullptr, data, length);
}
int FakeCom::GetMemAddr(uint16_t address, uint8_t *data, uint8_t length) {
  return ByteRange(Op::GetMemAddr, Memory, address, data, nullptr, length);
}
int FakeCom::SetFwAddr(uint16_t address, const uint8_t *data, uint8_t length) {
  return ByteRange(Op::SetFwAddr, Firmware, address, nullptr, data, length);
}
int FakeCom::GetFwAddr(uint16_t address, uint8_t *data, uint8_t length) {
  return ByteRange(Op::GetFwAddr, Firmware, address, data, nullptr, length);
}
