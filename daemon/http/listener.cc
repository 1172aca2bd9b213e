/*
 * Binds one acceptor and keeps one accept pending at a time: until closed, a completion either
 * starts the next accept or arms the retry timer, whose handler does. start() accepts nothing
 * unless listen() has succeeded. The chain and the closing both run on io_, so they share the
 * acceptor without a lock.
 */
#include "daemon/http/listener.h"

#include <algorithm>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "base/log.h"

namespace tessivar {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Listener::Listener(asio::io_context& io) : io_(io), retryTimer_(io) {}

Status Listener::listen(const std::string& host, int port) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  tcp::endpoint ep;
  if (ec) {
    // A host name: resolve it as the system resolver does.
    tcp::resolver resolver(io_);
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec || results.empty()) {
      return Error("listen tcp " + host + ":" + std::to_string(port) + ": lookup " + host + ": " +
                   (ec ? ec.message() : "no such host"));
    }
    ep = results.begin()->endpoint();
  } else {
    ep = tcp::endpoint(addr, static_cast<unsigned short>(port));
  }
  std::string where =
      (ep.address().is_v6() ? "[" + ep.address().to_string() + "]" : ep.address().to_string()) +
      ":" + std::to_string(port);
  acceptor_.emplace(io_);
  acceptor_->open(ep.protocol(), ec);
  if (!ec) acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
  // Must come before bind, after which the IPv6-only setting can no longer change.
  if (!ec && ep.address().is_v6() && ep.address().to_v6().is_unspecified()) {
    acceptor_->set_option(asio::ip::v6_only(false), ec);
  }
  if (!ec) acceptor_->bind(ep, ec);
  if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    // With no acceptor left, boundPort() gives 0 and start() accepts nothing.
    acceptor_.reset();
    return Error("listen tcp " + where + ": bind: " + ec.message());
  }
  return Status::Ok();
}

int Listener::boundPort() const {
  if (!acceptor_) return 0;
  boost::system::error_code ec;
  // When port 0 was asked for, this is the port the system chose.
  return acceptor_->local_endpoint(ec).port();
}

void Listener::start(std::vector<asio::io_context*> contexts, OnConnection onConnection) {
  contexts_ = std::move(contexts);
  onConnection_ = std::move(onConnection);
  if (acceptor_ && !contexts_.empty()) accept();
}

void Listener::close() {
  asio::post(io_, [this] {
    boost::system::error_code ec;
    if (acceptor_) acceptor_->close(ec);
    retryTimer_.cancel();
  });
}

void Listener::accept() {
  auto& target = *contexts_[next_++ % contexts_.size()];
  acceptor_->async_accept(target, [this](boost::system::error_code ec, tcp::socket s) {
    // An accept may have succeeded just before the close ran; its socket is then dropped, not
    // handed on.
    if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
    if (ec) {
      // From 0 the delay is clamped up to 5 ms, then doubles to 10, 20 and so on up to 640, after
      // which 1280 is cut to 1000.
      retryDelay_ = std::clamp(retryDelay_ * 2, std::chrono::milliseconds(5),
                               std::chrono::milliseconds(1000));
      log::line("http: accept error: " + ec.message() + "; retrying in " +
                std::to_string(retryDelay_.count()) + "ms");
      retryTimer_.expires_after(retryDelay_);
      retryTimer_.async_wait([this](boost::system::error_code e) {
        // The wait may already have expired when close() cancels it, so the error code alone does
        // not tell.
        if (!e && acceptor_->is_open()) accept();
      });
      return;
    }
    retryDelay_ = std::chrono::milliseconds(0);
    onConnection_(std::move(s));
    accept();
  });
}

}  // namespace tessivar
