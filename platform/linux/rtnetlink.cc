#include "platform/linux/rtnetlink.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/errno_text.h"
#include "base/unique_fd.h"

namespace tessivar::platform::rtnetlink {
namespace {

Error dumpError(const std::string& what) {
  return Error("rtnetlink dump: " + what);
}

}  // namespace

std::vector<Message> splitMessages(Bytes d) {
  std::vector<Message> out;
  size_t off = 0;
  while (d.size() - off >= sizeof(nlmsghdr)) {
    nlmsghdr h{};
    std::memcpy(&h, d.data() + off, sizeof h);
    if (h.nlmsg_len < NLMSG_HDRLEN || h.nlmsg_len > d.size() - off) break;
    out.push_back(Message{h.nlmsg_type, h.nlmsg_flags, h.nlmsg_seq, h.nlmsg_pid,
                          d.subspan(off + NLMSG_HDRLEN, h.nlmsg_len - NLMSG_HDRLEN)});
    size_t step = NLMSG_ALIGN(h.nlmsg_len);
    if (step >= d.size() - off) break;
    off += step;
  }
  return out;
}

std::vector<Attribute> parseAttributes(Bytes payload, size_t headerSize) {
  std::vector<Attribute> out;
  size_t off = NLMSG_ALIGN(headerSize);
  if (off > payload.size()) return out;
  while (payload.size() - off >= sizeof(rtattr)) {
    rtattr a{};
    std::memcpy(&a, payload.data() + off, sizeof a);
    if (a.rta_len < sizeof(rtattr) || a.rta_len > payload.size() - off) break;
    out.push_back(Attribute{static_cast<uint16_t>(a.rta_type & NLA_TYPE_MASK),
                            payload.subspan(off + RTA_LENGTH(0), a.rta_len - RTA_LENGTH(0))});
    size_t step = RTA_ALIGN(a.rta_len);
    if (step >= payload.size() - off) break;
    off += step;
  }
  return out;
}

std::optional<Bytes> findAttribute(const std::vector<Attribute>& attrs, uint16_t type) {
  for (const auto& a : attrs) {
    if (a.type == type) return a.value;
  }
  return std::nullopt;
}

Status dump(const CancelToken& token, uint16_t requestType, Bytes header,
            const std::function<void(const Message&)>& onMessage,
            std::chrono::milliseconds budget) {
  using Clock = std::chrono::steady_clock;
  if (token.cancelled()) return Error(token.errorText());

  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return dumpError("socket: " + errnoText(errno));
  UniqueFd closer(fd);

  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return dumpError("bind: " + errnoText(errno));
  }
  socklen_t localLen = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) {
    return dumpError("getsockname: " + errnoText(errno));
  }

  static std::atomic<uint32_t> nextSeq{1};
  const uint32_t seq = nextSeq++;
  std::vector<uint8_t> request(NLMSG_SPACE(header.size()), 0);
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(header.size()));
  h.nlmsg_type = requestType;
  h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  h.nlmsg_seq = seq;
  std::memcpy(request.data(), &h, sizeof h);
  std::copy(header.begin(), header.end(), request.begin() + NLMSG_HDRLEN);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    ssize_t n = ::sendto(fd, request.data(), h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                         sizeof kernel);
    if (n >= 0) break;
    if (errno != EINTR) return dumpError("send: " + errnoText(errno));
  }

  const auto deadline = Clock::now() + budget;
  std::vector<uint8_t> buf(32 * 1024);
  for (;;) {
    if (token.cancelled()) return Error(token.errorText());
    auto now = Clock::now();
    if (now >= deadline) return dumpError("no complete answer in time");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd, POLLIN, 0};
    // Short slices so that a cancelled token is seen promptly.
    int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 1, 50)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return dumpError("poll: " + errnoText(errno));
    }
    if (r == 0) continue;

    // Size the buffer to the datagram first: a link dump with many virtual
    // functions can exceed any fixed guess.
    ssize_t need = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (need < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return dumpError("receive: " + errnoText(errno));
    }
    if (static_cast<size_t>(need) > buf.size()) buf.resize(static_cast<size_t>(need));

    sockaddr_nl from{};
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return dumpError("receive: " + errnoText(errno));
    }
    if (msg.msg_flags & MSG_TRUNC) return dumpError("truncated answer");
    if (from.nl_pid != 0) continue;  // only the kernel answers dumps

    for (const Message& m : splitMessages(Bytes(buf.data(), static_cast<size_t>(n)))) {
      if (m.portID != local.nl_pid || m.seq != seq) continue;
      if (m.type == NLMSG_DONE) {
        // A dump that failed part-way carries the negative errno here.
        int err = 0;
        if (m.payload.size() >= sizeof err) std::memcpy(&err, m.payload.data(), sizeof err);
        if (err < 0) return dumpError(errnoText(-err));
        return Status::Ok();
      }
      if (m.type == NLMSG_ERROR) {
        auto e = readHeader<nlmsgerr>(m.payload);
        if (!e) return dumpError("malformed error message");
        if (e->error == 0) continue;  // an acknowledgement
        return dumpError(errnoText(-e->error));
      }
      if (m.type == NLMSG_NOOP || m.type == NLMSG_OVERRUN) continue;
      onMessage(m);
    }
  }
}

}  // namespace tessivar::platform::rtnetlink
