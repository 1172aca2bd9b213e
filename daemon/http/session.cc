// A session lives on the I/O thread that accepted it: its request is parsed,
// handled (when cheap) and answered there without locks or hand-offs.
// Where a connection is, is one Phase (accepted, idle, reading the header,
// reading the body, handling, replying, replied, refusing, lingering,
// closed), changed only along the moves allowedMove lists; what follows a
// reply (the next request, close, drain then close) is one After value.
// Timeouts are deadlines checked by one lazily re-armed timer per connection
// rather than a timer operation per read. Replies are written as
// response_text.h makes them.
#include "daemon/http/session.h"

#include <algorithm>
#include <cstdlib>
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

// Where a connection is. Every change goes through HTTPSession::moveTo,
// which allows only the moves of allowedMove below.
enum class Phase {
  accepted,       // no request read yet: the first one's header is read at once
  idle,           // between requests: the next one's first byte may take the idle timeout
  readingHeader,  // a request's header, within the header timeout
  readingBody,    // its body (after "100 Continue" when asked), within the body timeout
  handling,       // the route's handler has the request; no timeout
  replying,       // the reply is being written
  replied,        // the reply is out or dropped; waits for the disconnect watch to come back
  refusing,       // "400 Bad Request" is being written; the connection then closes
  lingering,      // a body was left unread: what the client still sends is drained, then close
  closed,
};

const char* phaseName(Phase p) {
  switch (p) {
    case Phase::accepted:
      return "accepted";
    case Phase::idle:
      return "idle";
    case Phase::readingHeader:
      return "reading header";
    case Phase::readingBody:
      return "reading body";
    case Phase::handling:
      return "handling";
    case Phase::replying:
      return "replying";
    case Phase::replied:
      return "replied";
    case Phase::refusing:
      return "refusing";
    case Phase::lingering:
      return "lingering";
    case Phase::closed:
      return "closed";
  }
  return "unknown";
}

// The moves a connection makes. Any phase may close; nothing follows closed.
constexpr bool allowedMove(Phase from, Phase to) {
  if (to == Phase::closed) return from != Phase::closed;
  switch (from) {
    case Phase::accepted:
      return to == Phase::idle;
    case Phase::idle:
      return to == Phase::readingHeader;
    case Phase::readingHeader:
      // A body to read, a request to hand over, a body refused for want of
      // budget (503), or bytes that are not HTTP.
      return to == Phase::readingBody || to == Phase::handling || to == Phase::replying ||
             to == Phase::refusing;
    case Phase::readingBody:
      return to == Phase::handling || to == Phase::refusing;
    case Phase::handling:
      // The handler's reply, or none (it failed, or the client went away).
      return to == Phase::replying || to == Phase::replied;
    case Phase::replying:
      return to == Phase::replied;
    case Phase::replied:
      return to == Phase::idle || to == Phase::lingering;
    case Phase::refusing:
    case Phase::lingering:
    case Phase::closed:
      return false;
  }
  return false;
}

// A connection counts as active (shutdown waits for it) from the first byte
// of a request until it is between requests again or closed.
constexpr bool isActive(Phase p) {
  return p != Phase::accepted && p != Phase::idle && p != Phase::closed;
}

// What follows the reply of the current request.
enum class After {
  nextRequest,    // keep-alive: read the next request
  close,          // the client asked for it, the server shuts down, or a write failed
  drainAndClose,  // part of the body was never read: stop sending, drain, then close
  peerGone,       // the client went away while the handler ran: no reply, close
};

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
      if (!isActive(self->phase_)) self->close();
    });
  }

 private:
  // The one way the phase changes; the server's count of active sessions
  // follows it. A move the table does not allow is a bug in this file: the
  // process stops rather than serve a connection in a phase nobody planned.
  void moveTo(Phase next) {
    if (!allowedMove(phase_, next)) {
      log::line(std::string("http: a session moved from ") + phaseName(phase_) + " to " +
                phaseName(next) + ", which it never may");
      std::abort();
    }
    const bool wasActive = isActive(phase_);
    phase_ = next;
    if (wasActive != isActive(next)) server_.setActive(!wasActive);
  }

  // The connection closes when `deadline_` passes; moving the deadline is a
  // plain store, the timer catches up when it fires. The timer never sleeps
  // longer than the shortest timeout, so a deadline set later is never
  // earlier than the timer's own expiry.
  void armDeadline(std::chrono::milliseconds d) {
    deadline_ = SteadyClock::now() + d;
    if (!timerWaiting_) waitTimer();
  }
  void disarmDeadline() { deadline_ = SteadyClock::time_point::max(); }
  void waitTimer() {
    const auto& o = server_.options;
    auto cap = std::min({o.headerTimeout, o.idleTimeout, o.bodyTimeout});
    auto wake = std::min(deadline_, SteadyClock::now() + cap);
    timerWaiting_ = true;
    timer_.expires_at(wake);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code) { self->onTimer(); });
  }
  void onTimer() {
    timerWaiting_ = false;
    if (phase_ == Phase::closed || deadline_ == SteadyClock::time_point::max()) return;
    if (SteadyClock::now() >= deadline_) return close();
    waitTimer();
  }

  void readRequest() {
    if (phase_ == Phase::closed) return;
    const bool first = phase_ == Phase::accepted;
    moveTo(Phase::idle);
    releaseBody();
    after_ = After::nextRequest;
    parser_.emplace();
    parser_->header_limit(1 << 20);
    parser_->body_limit(boost::none);  // PrefixBody keeps to the route's limit
    if (server_.shuttingDown()) return close();
    if (!first && buf_.size() == 0) {
      // Keep-alive: the next request's first byte may take up to the idle
      // timeout; from that byte on its header has the header timeout.
      armDeadline(server_.options.idleTimeout);
      sock_.async_read_some(buf_.prepare(kFirstReadBytes),
                            [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                              if (self->phase_ == Phase::closed) return;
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
    moveTo(Phase::readingHeader);
    armDeadline(server_.options.headerTimeout);
  }

  void readSome() {
    http::async_read_some(sock_, buf_, *parser_,
                          [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                            self->onRead(ec, n);
                          });
  }

  void onRead(boost::system::error_code ec, size_t) {
    if (phase_ == Phase::closed) return;
    if (ec) {
      if (isDisconnect(ec) && ec != http::error::partial_message) return close();
      return badRequest();
    }
    if (!parser_->is_header_done()) return readSome();
    onHeader();
  }

  void badRequest() {
    moveTo(Phase::refusing);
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
    after_ = req.keep_alive() ? After::nextRequest : After::close;
    version_ = req.version();
    request_ = request;

    if (parser_->is_done()) return invoke();
    const bool readsBody = route_ != nullptr && route_->bodyLimit > 0;
    const size_t limit = readsBody ? route_->bodyLimit : kDiscardLimit;
    const bool expectContinue =
        version_ >= 11 && beast::iequals(req[http::field::expect], "100-continue");
    if (expectContinue && !readsBody) {
      // The client holds the body back until asked for it: answer without it.
      after_ = After::drainAndClose;
      return invoke();
    }
    // A body still to come is charged to the budget; one that came with its
    // header is already in memory.
    const auto length = parser_->content_length();
    if (!length || buf_.size() < *length) {
      const size_t charge =
          length ? static_cast<size_t>(std::min<std::uint64_t>(*length, limit)) : limit;
      if (!server_.bodies.take(charge)) {
        after_ = After::drainAndClose;
        return respond(jsonError(503, "server busy: too many request bodies in flight; retry"));
      }
      bodyCharge_ = charge;
    }
    req.body().limit = limit;
    moveTo(Phase::readingBody);
    armDeadline(server_.options.bodyTimeout);
    if (!expectContinue) return readBody();
    asio::async_write(sock_, asio::buffer(kContinueText),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        if (self->phase_ == Phase::closed) return;
                        if (ec) return self->close();
                        self->readBody();
                      });
  }

  void readBody() {
    http::async_read(sock_, buf_, *parser_,
                     [self = shared_from_this()](boost::system::error_code ec, size_t) {
                       if (self->phase_ == Phase::closed) return;
                       if (ec == http::error::body_limit && self->parser_->get().body().truncated) {
                         // The first part goes to the handler; the rest is never read.
                         self->request_->bodyTooLarge = true;
                         self->after_ = After::drainAndClose;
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
    moveTo(Phase::handling);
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
    if (after_ == After::drainAndClose) return;
    watching_ = true;
    sock_.async_read_some(buf_.prepare(4096),
                          [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                            self->watching_ = false;
                            if (!ec && n > 0) {
                              self->buf_.commit(n);  // a pipelined request: keep it for later
                            } else if (ec != asio::error::operation_aborted) {
                              if (self->reqCancel_) self->reqCancel_->cancel();
                              self->after_ = After::peerGone;
                            }
                            if (self->phase_ == Phase::replied) self->afterReply();
                          });
  }

  void respond(HTTPResponse res) {
    if (phase_ == Phase::closed) return;
    if (res.status < 0 || after_ == After::peerGone) {
      if (after_ == After::nextRequest) after_ = After::close;
      moveTo(Phase::replied);
      return afterReply();
    }
    if (after_ == After::nextRequest && server_.shuttingDown()) after_ = After::close;
    moveTo(Phase::replying);
    out_ = responseText(res, version_, after_ == After::nextRequest);
    asio::async_write(sock_, asio::buffer(out_),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        if (self->phase_ == Phase::closed) return;
                        if (ec && self->after_ == After::nextRequest) self->after_ = After::close;
                        self->moveTo(Phase::replied);
                        self->afterReply();
                      });
  }

  void afterReply() {
    if (reqCancel_) {
      reqCancel_->cancel();
      reqCancel_.reset();
    }
    switch (after_) {
      case After::drainAndClose:
        return lingerClose();
      case After::close:
      case After::peerGone:
        return close();
      case After::nextRequest:
        break;
    }
    if (watching_) {
      boost::system::error_code ignored;
      sock_.cancel(ignored);  // the watch handler comes back here
      return;
    }
    request_.reset();
    route_ = nullptr;
    readRequest();
  }

  // After refusing a body we did not read, stop sending and drain what the
  // client still sends for a moment, so that it can finish writing and read
  // the reply instead of meeting a reset.
  void lingerClose() {
    moveTo(Phase::lingering);
    boost::system::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    armDeadline(std::chrono::milliseconds(500));
    drain();
  }
  void drain() {
    buf_.clear();
    sock_.async_read_some(buf_.prepare(64 * 1024),
                          [self = shared_from_this()](boost::system::error_code ec, size_t) {
                            if (ec || self->phase_ == Phase::closed) return self->close();
                            self->drain();
                          });
  }

  void close() {
    if (phase_ == Phase::closed) return;
    if (reqCancel_) reqCancel_->cancel();
    boost::system::error_code ec;
    timer_.cancel();
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    moveTo(Phase::closed);
    releaseBody();
    server_.forget(shared_from_this());
  }

  ServerContext& server_;  // outlives every session: the server waits for them
  tcp::socket sock_;
  asio::steady_timer timer_;
  SteadyClock::time_point deadline_ = SteadyClock::time_point::max();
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
  Phase phase_ = Phase::accepted;
  After after_ = After::nextRequest;
  // Operations under way besides the phase's own: the deadline timer's wait,
  // and the read that watches for the client going away while a handler runs.
  bool timerWaiting_ = false;
  bool watching_ = false;
};

}  // namespace

void startSession(ServerContext& server, tcp::socket socket) {
  auto session = std::make_shared<HTTPSession>(server, std::move(socket));
  if (!server.adopt(session)) return;
  session->start();
}

}  // namespace tessivar
