// Feeds the datagram reassembler a stream of hostile datagrams from a few
// senders and checks that it never overruns, never hands out a message
// with holes or of the wrong size, and never holds more than its budget.
//
// Input: records of [sender byte][time step byte][length, 2 bytes LE][bytes].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/qxnetReassembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A small budget makes eviction happen within short inputs.
  QXNET::Reassembler r(64 * 1024, 1.0, 1u << 20);
  double now = 0;
  size_t at = 0;
  while (at + 4 <= size) {
    const uint8_t sender = data[at];
    now += data[at + 1] * 0.01;
    size_t length = data[at + 2] | size_t(data[at + 3]) << 8;
    at += 4;
    if (length > size - at) length = size - at;
    // The datagram goes in its own allocation so that any read past it is
    // caught.
    std::unique_ptr<unsigned char[]> d(new unsigned char[length ? length : 1]);
    if (length) std::memcpy(d.get(), data + at, length);
    at += length;

    std::unique_ptr<QXNET::Message> m(
        r.Feed(d.get(), length, 0x7F000001u + (sender & 3), 1000 + (sender >> 6), now));
    if (r.BytesHeld() > r.Budget()) std::abort();
    if (!m) continue;
    // A complete message is exactly the size its fragments announced.
    if (length < QXNET::DatagramHeaderSize) std::abort();
    uint32_t index, remaining;
    std::memcpy(&index, d.get() + 13, 4);
    std::memcpy(&remaining, d.get() + 17, 4);
    const uint64_t expected = uint64_t(remaining) + uint64_t(index) * QXNET::DatagramPayloadSize;
    if (m->GetSize() != expected) std::abort();
    const int fragments = static_cast<int>((expected + QXNET::DatagramPayloadSize - 1) /
                                           QXNET::DatagramPayloadSize);
    if (m->GetChunkCount() != fragments) std::abort();
    // Reading every item must stay within the payload.
    while (m->GetPointer() < m->GetSize()) {
      unsigned n = 0;
      std::unique_ptr<char[]> a(m->GetArray(&n));
      if (!a) {
        m->GetString();
        if (m->GetSize() - m->GetPointer() < 8) break;
        m->GetDouble();
      }
    }
  }
  return 0;
}
