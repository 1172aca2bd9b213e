// A session lives on the I/O thread that accepted it: its request is parsed,
// handled (when cheap) and answered there without locks or hand-offs.
// Timeouts are deadlines checked by one lazily re-armed timer per connection
// rather than a timer operation per read. Replies are written as
// response_text.h makes them.
#include "daemon/http/session.h"

#include <algorithm>
#include <optional>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/log.h"
#include "daemon/http/response_text.h"

namespace tessivar {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr size_t kDiscardLimit = 256 * 1024;  // unread bodies up to this keep the connection
constexpr size_t kFirstReadBytes = 4096;

// A request body kept up to a limit. What follows the limit is not read:
// the reader stops the parser there and notes that the body went on.
struct PrefixBody {
  struct value_type {
    std::string data;
    size_t limit = 0;
    bool truncated = false;
  };
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
      if (length)
        body_.data.reserve(static_cast<size_t>(std::min<std::uint64_t>(*length, body_.limit)));
      ec = {};
    }
    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      size_t taken = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        const size_t n = std::min(body_.limit - body_.data.size(), b.size());
        body_.data.append(static_cast<const char*>(b.data()), n);
        taken += n;
        if (n < b.size()) {
          body_.truncated = true;
          ec = http::error::body_limit;
          return taken;
        }
      }
      ec = {};
      return taken;
    }
    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// The connection ended under us, as opposed to a request that is not HTTP.
bool isDisconnect(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::operation_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::bad_descriptor ||
         ec == asio::error::broken_pipe;
}

std::string formatEndpoint(const tcp::endpoint& ep) {
  auto a = ep.address();
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

thread_local const void* tlsInlineSession = nullptr;

class HTTPSession final : public Session, public std::enable_shared_from_this<HTTPSession> {
 public:
  HTTPSession(ServerContext& server, tcp::socket socket)
      : server_(server), sock_(std::move(socket)), timer_(sock_.get_executor()) {
    boost::system::error_code ec;
    auto ep = sock_.remote_endpoint(ec);
    remote_ = ec ? std::string() : formatEndpoint(ep);
    sock_.set_option(tcp::no_delay(true), ec);
  }

  void start() {
    asio::dispatch(sock_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
  }

  void closeIfIdle() override {
    asio::post(sock_.get_executor(), [self = shared_from_this()] {
      if (!self->active_) self->close();
    });
  }

 private:
  void setActive(bool on) {
    if (active_ == on) return;
    active_ = on;
    server_.setActive(on);
  }

  // The connection closes when `deadline_` passes; moving the deadline is a
  // plain store, the timer catches up when it fires. The timer never sleeps
  // longer than the shortest timeout, so a deadline set later is never
  // earlier than the timer's own expiry.
  void armDeadline(std::chrono::milliseconds d) {
    deadline_ = SteadyClock::now() + d;
    if (!timerArmed_) waitTimer();
  }
  void disarmDeadline() { deadline_ = SteadyClock::time_point::max(); }
  void waitTimer() {
    const auto& o = server_.options;
    auto cap = std::min({o.headerTimeout, o.idleTimeout, o.bodyTimeout});
    auto wake = std::min(deadline_, SteadyClock::now() + cap);
    timerArmed_ = true;
    timer_.expires_at(wake);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code) { self->onTimer(); });
  }
  void onTimer() {
    timerArmed_ = false;
    if (closed_ || deadline_ == SteadyClock::time_point::max()) return;
    if (SteadyClock::now() >= deadline_) return close();
    waitTimer();
  }

  void readRequest() {
    if (closed_) return;
    setActive(false);
    releaseBody();
    bodyUnread_ = false;
    parser_.emplace();
    parser_->header_limit(1 << 20);
    parser_->body_limit(boost::none);  // PrefixBody keeps to the route's limit
    if (server_.shuttingDown()) return close();
    const bool idle = !first_ && buf_.size() == 0;
    first_ = false;
    if (idle) {
      // Keep-alive: the next request's first byte may take up to the idle
      // timeout; from that byte on its header has the header timeout.
      armDeadline(server_.options.idleTimeout);
      sock_.async_read_some(buf_.prepare(kFirstReadBytes),
                            [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                              if (self->closed_) return;
                              if (ec) return self->close();
                              self->buf_.commit(n);
                              self->startHeader();
                              self->readSome();
                            });
      return;
    }
    startHeader();
    readSome();
  }

  void startHeader() {
    setActive(true);
    armDeadline(server_.options.headerTimeout);
  }

  void readSome() {
    http::async_read_some(sock_, buf_, *parser_,
                          [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                            self->onRead(ec, n);
                          });
  }

  void onRead(boost::system::error_code ec, size_t) {
    if (closed_) return;
    if (ec) {
      if (isDisconnect(ec) && ec != http::error::partial_message) return close();
      return badRequest();
    }
    if (!parser_->is_header_done()) return readSome();
    onHeader();
  }

  void badRequest() {
    armDeadline(std::chrono::seconds(5));
    asio::async_write(
        sock_, asio::buffer(kBadRequestText),
        [self = shared_from_this()](boost::system::error_code, size_t) { self->close(); });
  }

  void onHeader() {
    auto& req = parser_->get();
    auto request = std::make_shared<HTTPRequest>();
    request->method = std::string(req.method_string());
    request->target = std::string(req.target());
    request->path = routePath(request->target);
    request->remoteAddr = remote_;
    route_ = server_.routes.find(request->path);
    keepAlive_ = req.keep_alive();
    version_ = req.version();
    request_ = request;

    if (parser_->is_done()) return invoke();
    const bool readsBody = route_ != nullptr && route_->bodyLimit > 0;
    const size_t limit = readsBody ? route_->bodyLimit : kDiscardLimit;
    const bool expectContinue =
        version_ >= 11 && beast::iequals(req[http::field::expect], "100-continue");
    if (expectContinue && !readsBody) {
      // The client holds the body back until asked for it: answer without it.
      bodyUnread_ = true;
      keepAlive_ = false;
      return invoke();
    }
    // A body still to come is charged to the budget; one that came with its
    // header is already in memory.
    const auto length = parser_->content_length();
    if (!length || buf_.size() < *length) {
      const size_t charge =
          length ? static_cast<size_t>(std::min<std::uint64_t>(*length, limit)) : limit;
      if (!server_.bodies.take(charge)) {
        bodyUnread_ = true;
        keepAlive_ = false;
        return respond(jsonError(503, "server busy: too many request bodies in flight; retry"));
      }
      bodyCharge_ = charge;
    }
    req.body().limit = limit;
    armDeadline(server_.options.bodyTimeout);
    if (!expectContinue) return readBody();
    asio::async_write(sock_, asio::buffer(kContinueText),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        if (self->closed_) return;
                        if (ec) return self->close();
                        self->readBody();
                      });
  }

  void readBody() {
    http::async_read(sock_, buf_, *parser_,
                     [self = shared_from_this()](boost::system::error_code ec, size_t) {
                       if (self->closed_) return;
                       if (ec == http::error::body_limit && self->parser_->get().body().truncated) {
                         // The first part goes to the handler; the rest is never read.
                         self->request_->bodyTooLarge = true;
                         self->bodyUnread_ = true;
                         self->keepAlive_ = false;
                         return self->invoke();
                       }
                       if (ec && isDisconnect(ec)) return self->close();
                       if (ec) return self->badRequest();
                       self->invoke();
                     });
  }

  void releaseBody() {
    if (bodyCharge_ == 0) return;
    server_.bodies.give(bodyCharge_);
    bodyCharge_ = 0;
  }

  void invoke() {
    disarmDeadline();
    if (route_ == nullptr) {
      return respond(HTTPResponse{404, "text/plain; charset=utf-8", "404 page not found\n"});
    }
    if (route_->bodyLimit > 0) request_->body = std::move(parser_->get().body().data);
    parser_->get().body().data = std::string();
    reqCancel_.emplace(server_.token());
    request_->cancel = reqCancel_->token();

    auto self = shared_from_this();
    auto ticket = std::make_shared<ServerContext::ReplyTicket>(server_);
    HTTPReply reply = [self, ticket](HTTPResponse res) {
      if (tlsInlineSession == self.get()) {
        self->inlineResponse_ = std::move(res);
        return;
      }
      asio::post(self->sock_.get_executor(),
                 [self, res = std::move(res)]() mutable { self->respond(std::move(res)); });
    };
    const HTTPRoute* route = route_;
    std::shared_ptr<const HTTPRequest> req = request_;
    auto call = [route, req, reply = std::move(reply)]() {
      try {
        route->handler(req, reply);
      } catch (const std::exception& e) {
        log::line("http: panic serving " + req->remoteAddr + ": " + e.what());
        reply(HTTPResponse{-1, {}, {}});
      } catch (...) {
        log::line("http: panic serving " + req->remoteAddr + ": unknown exception");
        reply(HTTPResponse{-1, {}, {}});
      }
    };
    if (route_->onIOThread) {
      tlsInlineSession = this;
      call();
      tlsInlineSession = nullptr;
      if (inlineResponse_) {
        HTTPResponse res = std::move(*inlineResponse_);
        inlineResponse_.reset();
        return respond(std::move(res));
      }
    } else {
      server_.workers.run(std::move(call));
    }
    watchDisconnect();
  }

  // While a handler runs elsewhere, a read on the socket notices the client
  // going away. The end of its stream ends the connection once the reply is
  // out (or dropped): no read may follow it, since the socket would never
  // signal readable again and the read would wait out the idle timeout.
  void watchDisconnect() {
    if (!keepAlive_ && bodyUnread_) return;
    watching_ = true;
    sock_.async_read_some(buf_.prepare(4096),
                          [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                            self->watching_ = false;
                            if (!ec && n > 0) {
                              self->buf_.commit(n);  // a pipelined request: keep it for later
                            } else if (ec != asio::error::operation_aborted) {
                              if (self->reqCancel_) self->reqCancel_->cancel();
                              self->peerGone_ = true;
                              self->keepAlive_ = false;
                            }
                            if (self->finishing_) self->afterReply();
                          });
  }

  void respond(HTTPResponse res) {
    if (closed_) return;
    if (res.status < 0 || peerGone_) {
      finishing_ = true;
      keepAlive_ = false;
      return afterReply();
    }
    keepAlive_ = keepAlive_ && !server_.shuttingDown();
    out_ = responseText(res, version_, keepAlive_);
    asio::async_write(sock_, asio::buffer(out_),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        if (ec) self->keepAlive_ = false;
                        self->finishing_ = true;
                        self->afterReply();
                      });
  }

  void afterReply() {
    if (reqCancel_) {
      reqCancel_->cancel();
      reqCancel_.reset();
    }
    if (!keepAlive_ && bodyUnread_ && !peerGone_) return lingerClose();
    if (!keepAlive_) return close();
    if (watching_) {
      boost::system::error_code ignored;
      sock_.cancel(ignored);  // the watch handler comes back here
      return;
    }
    finishing_ = false;
    request_.reset();
    route_ = nullptr;
    readRequest();
  }

  // After refusing a body we did not read, stop sending and drain what the
  // client still sends for a moment, so that it can finish writing and read
  // the reply instead of meeting a reset.
  void lingerClose() {
    boost::system::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    armDeadline(std::chrono::milliseconds(500));
    drain();
  }
  void drain() {
    buf_.clear();
    sock_.async_read_some(buf_.prepare(64 * 1024),
                          [self = shared_from_this()](boost::system::error_code ec, size_t) {
                            if (ec || self->closed_) return self->close();
                            self->drain();
                          });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (reqCancel_) reqCancel_->cancel();
    boost::system::error_code ec;
    timer_.cancel();
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    setActive(false);
    releaseBody();
    server_.forget(shared_from_this());
  }

  ServerContext& server_;  // outlives every session: the server waits for them
  tcp::socket sock_;
  asio::steady_timer timer_;
  SteadyClock::time_point deadline_ = SteadyClock::time_point::max();
  bool timerArmed_ = false;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<PrefixBody>> parser_;
  std::string remote_;
  std::string out_;
  std::shared_ptr<HTTPRequest> request_;
  std::optional<HTTPResponse> inlineResponse_;
  const HTTPRoute* route_ = nullptr;
  std::optional<CancelSource> reqCancel_;
  unsigned version_ = 11;
  size_t bodyCharge_ = 0;  // taken from the server's body budget
  bool first_ = true;
  bool bodyUnread_ = false;  // the connection closes: part of the body was never read
  bool keepAlive_ = true;
  bool active_ = false;
  bool watching_ = false;
  bool finishing_ = false;
  bool peerGone_ = false;
  bool closed_ = false;
};

}  // namespace

void startSession(ServerContext& server, tcp::socket socket) {
  auto session = std::make_shared<HTTPSession>(server, std::move(socket));
  if (!server.adopt(session)) return;
  session->start();
}

}  // namespace tessivar
