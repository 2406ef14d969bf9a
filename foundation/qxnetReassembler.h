// Reassembly of framed messages from datagrams.
//
// Every datagram is checked against the message it belongs to before a byte
// is copied: fragments must agree on the message size, carry exactly the
// bytes their index calls for, and are counted once. Messages are keyed by
// the address the datagram really came from, never by what its header
// claims; the memory that peers can make us hold is capped, and messages
// that stay incomplete expire.
#ifndef QX_FOUNDATION_QXNETREASSEMBLER_H
#define QX_FOUNDATION_QXNETREASSEMBLER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "qxnet.h"

namespace QXNET {

// Datagram framing.
constexpr std::size_t DatagramHeaderSize = 21;
constexpr std::size_t DatagramPayloadSize = 2027;

class Reassembler {
public:
  // Total payload bytes all partial messages may hold together, and how long
  // (seconds) a partial message waits for its next fragment.
  static constexpr std::size_t DefaultBudget = 32u << 20;
  static constexpr double DefaultExpiry = 5.0;

  explicit Reassembler(std::size_t budget = DefaultBudget, double expiry = DefaultExpiry,
                       uint32_t maxMessage = BaseSocket::MaxMessageSize)
      : budget(budget), expiry(expiry), maxMessage(maxMessage) {}

  // Takes one datagram from (address, port) at time now (seconds). Returns
  // the message it completes (owned by the caller), else null.
  Message *Feed(const unsigned char *datagram, std::size_t length, uint32_t address,
                unsigned short port, double now);

  std::size_t BytesHeld() const { return held; }
  std::size_t Pending() const { return partial.size(); }
  std::size_t Budget() const { return budget; }

private:
  struct Partial {
    std::unique_ptr<Message> message;
    std::vector<bool> got;   // one flag per fragment
    uint32_t missing;        // fragments not yet received
    double started;
    double touched;
  };
  using Key = std::tuple<uint32_t, unsigned short, uint32_t>;  // address, port, sequence

  void Drop(std::map<Key, Partial>::iterator it);
  void Expire(double now);
  bool MakeRoom(std::size_t bytes);

  std::size_t budget;
  double expiry;
  uint32_t maxMessage;
  std::size_t held = 0;
  std::map<Key, Partial> partial;
};

}  // namespace QXNET

#endif
