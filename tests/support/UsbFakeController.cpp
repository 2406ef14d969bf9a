/*
 * Answers USB request packets the way a controller would. Handle takes the mutex and offers the
 * request to the mute count, the hook and the scripted queue in that order; the virtual Reply runs
 * when none of them took it. Reply in either generation tries Common first, for the codes both
 * share, then its own switch on the first byte. Reply, Common and the reply builders take no lock,
 * so they rely on Handle holding it while they change the model's state.
 */
#include "support/UsbFakeController.h"

#include <cstring>

namespace {
// Least significant byte first: 0x1234 with n = 2 appends 0x34, then 0x12. n must not exceed 4, or
// the shift would reach the width of v.
void PutLE(Bytes &b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Bytes beyond the end of the request count as zero, so a short packet still decodes: {0x3C, 0x10}
// sets velThresh to 0x10.
uint32_t LE(const Bytes &b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i)
    if (at + i < b.size()) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}
// Missing bytes are shifted in as zeros, so a cut value keeps its magnitude: 0x12 alone, read as
// two bytes, gives 0x1200.
uint32_t BE(const Bytes &b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | (at + i < b.size() ? b[at + i] : 0);
  return v;
}
}  // namespace

void UsbFakeController::Handle(const Bytes &request, std::deque<Bytes> &replies) {
  std::lock_guard<std::mutex> g(lock);
  // Counted before the early returns, so empty and muted requests are included.
  ++requests;
  if (request.empty()) return;
  // A muted request uses up neither the hook nor a scripted reply; those wait for the next request
  // that gets through.
  if (muted > 0) {
    --muted;
    return;
  }
  if (hook) {
    Bytes reply;
    // The hook runs with the mutex held, so it must not call Script or Mute, which lock the same
    // non-recursive mutex.
    if (hook(request, &reply)) {
      replies.push_back(reply);
      return;
    }
  }
  if (!scripted.empty()) {
    replies.push_back(scripted.front());
    scripted.pop_front();
    return;
  }
  replies.push_back(Reply(request));
}

void UsbFakeController::Script(const Bytes &reply) {
  std::lock_guard<std::mutex> g(lock);
  scripted.push_back(reply);
}

void UsbFakeController::Mute(int n) {
  std::lock_guard<std::mutex> g(lock);
  // Replaces what is left of an earlier mute instead of adding to it; 0 ends muting.
  muted = n;
}

// Needs a non-empty request, which Handle ensures before it calls Reply.
bool UsbFakeController::Common(const Bytes &r, Bytes *reply) {
  const uint16_t address = static_cast<uint16_t>(BE(r, 1, 2));
  switch (r[0]) {
    case 0x00: {  // echo
      const size_t n = r.size() > 1 ? r[1] : 0;
      // Stops at the announced count or the end of the packet, whichever comes first: {0x00, 3, 7,
      // 8} echoes {7, 8}.
      for (size_t i = 0; i < n && 2 + i < r.size(); ++i) reply->push_back(r[2 + i]);
      return true;
    }
    case 0x0F:
    case 0xA0: {  // memory write: address, count, bytes
      uint8_t *mem = r[0] == 0x0F ? memory : firmware;
      const int k = r.size() > 3 ? r[3] : 0;
      // Addresses wrap at the end of the 8192-byte image: two bytes written at 8191 land at 8191
      // and 0.
      for (int i = 0; i < k && 4 + static_cast<size_t>(i) < r.size(); ++i)
        mem[(address + i) % 8192] = r[4 + i];
      reply->push_back(0);
      return true;
    }
    case 0x10:
    case 0xA1: {  // memory read
      const uint8_t *mem = r[0] == 0x10 ? memory : firmware;
      const int n = r.size() > 3 ? r[3] : 0;
      for (int i = 0; i < n; ++i) reply->push_back(mem[(address + i) % 8192]);
      // A count of zero still gets one byte, so the reader does not see a zero-byte reply.
      if (n == 0) reply->push_back(0);
      return true;
    }
    case 0x16: brakesArg = r.size() > 1 ? r[1] : 0; reply->push_back(0); return true;
    case 0x3C: velThresh = LE(r, 1, 4); reply->push_back(0); return true;
    case 0x3D: reply->push_back(static_cast<uint8_t>(velThresh)); return true;
    case 0x3E: watchdog = r.size() > 1 ? r[1] : 0; reply->push_back(0); return true;
    case 0x3F: reply->push_back(watchdog); return true;
    case 0x47: output = LE(r, 1, 4); reply->push_back(0); return true;
    case 0xA2: forces = r.size() > 1 ? r[1] : 0; reply->push_back(0); return true;
    default: return false;
  }
}

// ---- first generation ----------------------------------------------------

int FakeController1G::EncCount() const {
  switch (type) {
    case 33: return 3;
    case 34: case 36: case 63: case 101: case 110: case 111: return 6;
    case 35: case 37: case 102: case 103: case 104: case 105: return 7;
    default: return 8;
  }
}

// Sets the field size for replies and presets alike: four bytes per channel when true, two
// otherwise.
bool FakeController1G::Wide() const { return type == 101 || type == 110 || type == 82; }

// The length follows from the type: 81 gives 8 * 2 + 2 = 18 bytes, 101 gives 6 * 4 + 2 = 26. A
// caller's array must hold EncCount() values.
Bytes FakeController1G::EncReply(const int32_t *values) const {
  if (!values) values = enc;
  Bytes b;
  for (int i = 0; i < EncCount(); ++i) {
    if (Wide())
      PutLE(b, static_cast<uint32_t>(values[i]) & 0x00FFFFFFu, 4);
    else
      PutLE(b, static_cast<uint32_t>(values[i]) & 0xFFFFu, 2);
  }
  b.push_back(status);
  b.push_back(buttons);
  return b;
}

Bytes FakeController1G::Reply(const Bytes &r) {
  Bytes reply;
  if (Common(r, &reply)) return reply;
  const int c = EncCount();
  switch (r[0]) {
    case 0x0C: {  // preset: mask, big-endian values
      const uint8_t mask = r.size() > 1 ? r[1] : 0;
      // Each channel has a fixed slot whether or not its bit is set: with mask 0x02 and two-byte
      // fields, channel 1 is read from bytes 4 and 5. Unselected channels keep their value.
      for (int i = 0; i < c; ++i) {
        if (!(mask & (1 << i))) continue;
        if (Wide()) enc[i] = static_cast<int32_t>(BE(r, 2 + 4 * i, 4));
        else enc[i] = static_cast<int32_t>(BE(r, 2 + 2 * i, 2));
      }
      status |= 0x04;
      return {0};
    }
    case 0x21:  // motor commands, big-endian, then an encoder reply
      motMask = r.size() > 1 ? r[1] : 0;
      for (int i = 0; i < c; ++i)
        if (motMask & (1 << i)) mot[i] = static_cast<uint16_t>(BE(r, 2 + 2 * i, 2));
      return EncReply();
    case 0x27:
      if (tagWithMask) {
        int32_t tagged[8];
        // Mask 5 puts 502 in channel 2. The largest tag, 25507, still fits a 16-bit field.
        for (int i = 0; i < 8; ++i) tagged[i] = (r.size() > 1 ? r[1] : 0) * 100 + i;
        return EncReply(tagged);
      }
      return EncReply();
    case 0x32: return {status, buttons};
    case 0x50: {
      Bytes b{version};
      for (char ch : revision) b.push_back(static_cast<uint8_t>(ch));
      b.push_back(0);
      return b;
    }
    case 0x51: return {static_cast<uint8_t>(type)};
    default: return {0};
  }
}

// ---- second generation ---------------------------------------------------

void FakeController2G::SetResetValue(int channel, uint32_t value) {
  for (int k = 0; k < 4; ++k) memory[184 + 4 * channel + k] = static_cast<uint8_t>(value >> (8 * k));
}

Bytes FakeController2G::StateReply() {
  Bytes b{static_cast<uint8_t>(format)};
  PutLE(b, status, 4);
  PutLE(b, buttons, 4);
  // The clock moves before it is written, as whole groups of eight ticks and a remainder: 13 ticks
  // are sent as 1 and 5.
  ticks += tickStep;
  if (format == 3) {
    PutLE(b, ticks >> 3, 2);
    b.push_back(static_cast<uint8_t>(ticks & 7));
  } else if (format == 1) {
    b.insert(b.end(), 3, 0);
  } else {
    b.push_back(0);  // format 2: encoders start at 10
  }
  for (int i = 0; i < encCount; ++i) {
    if (format == 1) PutLE(b, enc[i] & 0xFFFFFFu, 4);
    else PutLE(b, enc[i] & 0xFFFFFFu, 3);
  }
  if (format == 2 || format == 3) {
    const size_t at = format == 2 ? 34 : 36;
    // Pads unused encoder slots so the echo keeps its offset: seven encoders in format 3 end at 12
    // + 21 = 33 and are filled up to 36.
    b.resize(at, 0);
    PutLE(b, echo6, 2);
  }
  return b;
}

Bytes FakeController2G::Reply(const Bytes &r) {
  Bytes reply;
  if (Common(r, &reply)) return reply;
  switch (r[0]) {
    case 0x0C: {  // preset: mask, little-endian 32-bit values
      const uint8_t mask = r.size() > 1 ? r[1] : 0;
      for (int i = 0; i < encCount; ++i)
        if (mask & (1 << i)) enc[i] = LE(r, 2 + 4 * i, 4) & 0xFFFFFFu;
      status |= 0x04;
      return {0};
    }
    case 0x21:
      motMask = r.size() > 1 ? r[1] : 0;
      for (int i = 0; i < motCount; ++i)
        if (motMask & (1 << i)) mot[i] = static_cast<uint16_t>(LE(r, 2 + 2 * i, 2));
      return StateReply();
    case 0x27:
      // The tags overwrite enc and stay there for later replies, unlike the first generation's
      // temporary array.
      if (tagWithMask)
        for (int i = 0; i < 8; ++i) enc[i] = (r.size() > 1 ? r[1] : 0) * 100u + i;
      return StateReply();
    case 0x32: return StateReply();
    case 0x50: return {static_cast<uint8_t>(24), '7', 0};
    case 0x51:
      return {static_cast<uint8_t>(type), 0, static_cast<uint8_t>(encCount),
              static_cast<uint8_t>(motCount)};
    case 0x64: {
      if (!persistent) return {0};
      const uint16_t value = static_cast<uint16_t>(BE(r, 3, 2));
      // Zero is refused with 128 and the stored word is kept.
      if (value == 0) return {128};
      persistentWord = value;
      return {0};
    }
    case 0x65: return {static_cast<uint8_t>(persistentWord), static_cast<uint8_t>(persistentWord >> 8)};
    default: return {0};
  }
}
