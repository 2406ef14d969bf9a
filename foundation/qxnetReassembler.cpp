/*
 * Joins datagram fragments into whole messages, in whatever order they arrive. Feed drops partial
 * messages that have been silent too long, checks the new fragment against the size its header
 * implies, and files it under sender address, port and sequence number until none is missing. The
 * sum of the payload sizes of all partial messages is kept in held, which MakeRoom compares with
 * the budget, so adding or removing an entry must adjust it.
 */
#include "foundation/qxnetReassembler.h"

#include <cstring>

namespace QXNET {

namespace {
// Partial messages kept at once, whatever their size: bounds the work done
// per datagram as well as the memory.
constexpr std::size_t MaxPartials = 256;

uint32_t LE32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

void Reassembler::Drop(std::map<Key, Partial>::iterator it) {
  held -= it->second.message->payload.size();
  partial.erase(it);
}

void Reassembler::Expire(double now) {
  for (auto it = partial.begin(); it != partial.end();) {
    // Taken first because Drop erases the entry that it points to.
    auto next = std::next(it);
    if (!(now - it->second.touched <= expiry)) Drop(it);
    it = next;
  }
}

// Evicts by start time, not last arrival, so a message cannot keep its place by trickling in. One
// larger than the whole budget is refused before anything is evicted.
bool Reassembler::MakeRoom(std::size_t bytes) {
  if (bytes > budget) return false;
  while (!partial.empty() && (held + bytes > budget || partial.size() >= MaxPartials)) {
    auto oldest = partial.begin();
    for (auto it = partial.begin(); it != partial.end(); ++it)
      if (it->second.started < oldest->second.started) oldest = it;
    Drop(oldest);
  }
  return true;
}

Message *Reassembler::Feed(const unsigned char *d, std::size_t length, uint32_t address,
                           unsigned short port, double now) {
  Expire(now);
  if (!d || length < DatagramHeaderSize) return nullptr;
  const std::size_t carried = length - DatagramHeaderSize;
  const uint32_t sequence = LE32(d + 9);
  const uint32_t index = LE32(d + 13);
  const uint32_t remaining = LE32(d + 17);

  // The fragment must carry exactly the bytes its index and remaining count
  // call for, within a message of acceptable size.
  if (remaining == 0) return nullptr;
  // Index 2 with 100 bytes remaining means two full fragments plus 100. The 64-bit sum cannot
  // wrap.
  const uint64_t size = uint64_t(remaining) + uint64_t(index) * DatagramPayloadSize;
  if (size > maxMessage) return nullptr;
  const std::size_t expected = remaining < DatagramPayloadSize ? remaining : DatagramPayloadSize;
  if (carried != expected) return nullptr;
  const uint32_t fragments =
      static_cast<uint32_t>((size + DatagramPayloadSize - 1) / DatagramPayloadSize);
  const unsigned char *bytes = d + DatagramHeaderSize;

  const Key key{address, port, sequence};
  auto it = partial.find(key);
  if (it != partial.end() && it->second.message->payload.size() != size) {
    // The sender started over with a different message under this number.
    Drop(it);
    it = partial.end();
  }

  if (it == partial.end()) {
    if (fragments == 1) {
      Message *m = new Message;
      m->Append(bytes, carried);
      m->chunkCount = 1;
      m->senderAddress = address;
      m->senderPort = port;
      m->sequence = sequence;
      return m;
    }
    if (!MakeRoom(size)) return nullptr;
    Partial p;
    p.message.reset(new Message);
    p.message->payload.resize(size);
    p.got.assign(fragments, false);
    p.missing = fragments;
    p.started = now;
    p.touched = now;
    held += size;
    it = partial.emplace(key, std::move(p)).first;
  }

  Partial &p = it->second;
  // The index is in range: remaining is at least 1, so fragments is greater than index.
  if (p.got[index]) return nullptr;  // duplicate: counted once
  std::memcpy(p.message->payload.data() + std::size_t(index) * DatagramPayloadSize, bytes,
              carried);
  p.got[index] = true;
  --p.missing;
  ++p.message->chunkCount;
  p.touched = now;
  if (p.missing) return nullptr;

  Message *m = p.message.release();
  m->senderAddress = address;
  m->senderPort = port;
  m->sequence = sequence;
  // Drop cannot be used here, since release has left the entry's message pointer null.
  held -= m->payload.size();
  partial.erase(it);
  return m;
}

}  // namespace QXNET
