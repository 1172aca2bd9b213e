// A small rtnetlink reader: one dump request (links, addresses or
// neighbours) over a NETLINK_ROUTE socket, and the walk over the messages and
// attributes that come back.
//
// Hand-written on purpose: the kernel's route-netlink messages are a fixed,
// documented ABI (<linux/netlink.h>, <linux/rtnetlink.h>) and the daemon needs
// only three read-only dumps of it. libnl or libmnl would add a library for
// what fits in one file, and would not let the decoders be driven from
// hand-built byte buffers the way the tests drive them. getifaddrs() hides the
// interface index of IPv4 addresses that carry an alias label and has no
// neighbour tables at all; `ip neigh` would cost a child process per family.
//
// The walkers never trust a length field: a message or attribute that claims
// more bytes than are left ends the walk, so a short or corrupt buffer yields
// fewer records, never a read out of bounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace tessivar::platform::rtnetlink {

using Bytes = std::span<const uint8_t>;

// One netlink message: its header fields and the bytes after the header.
struct Message {
  uint16_t type = 0;
  uint16_t flags = 0;
  uint32_t seq = 0;
  uint32_t portID = 0;
  Bytes payload;
};

// Splits one received datagram into its messages, in order. Stops at the
// first header whose length is shorter than a header or longer than what is left.
std::vector<Message> splitMessages(Bytes datagram);

// One route attribute: its type (nested and byte-order bits cleared) and value.
struct Attribute {
  uint16_t type = 0;
  Bytes value;
};

// The attributes that follow a fixed header of `headerSize` bytes in a
// message payload (the header is padded to the netlink alignment first).
// Stops at the first malformed attribute.
std::vector<Attribute> parseAttributes(Bytes payload, size_t headerSize);

// The value of the first attribute of `type`, if present.
std::optional<Bytes> findAttribute(const std::vector<Attribute>& attrs, uint16_t type);

// Reads a fixed-size header at the start of a payload; nullopt when too short.
template <class T>
std::optional<T> readHeader(Bytes payload) {
  if (payload.size() < sizeof(T)) return std::nullopt;
  T out{};
  std::copy(payload.begin(), payload.begin() + sizeof(T), reinterpret_cast<uint8_t*>(&out));
  return out;
}

// Sends one dump request of `requestType` whose fixed header is `header`
// (an ifinfomsg, ifaddrmsg or ndmsg) and calls `onMessage` for every data
// message of the answer, in order. Ends at the end-of-dump message. Fails on a
// socket error, an error message from the kernel, a truncated datagram, the
// token ending, or `budget` passing before the dump is complete.
Status dump(const CancelToken& token, uint16_t requestType, Bytes header,
            const std::function<void(const Message&)>& onMessage,
            std::chrono::milliseconds budget = std::chrono::milliseconds(2000));

}  // namespace tessivar::platform::rtnetlink
