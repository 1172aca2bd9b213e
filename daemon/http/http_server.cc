// Each I/O thread runs its own io_context and owns the connections it
// accepted, so a request is parsed, handled (when cheap) and answered on one
// thread without locks or hand-offs. Timeouts are deadlines checked by one
// lazily re-armed timer per connection rather than a timer operation per read.
#include "daemon/http/http_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/log.h"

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

// The path a request is routed by: the target up to its query; a target in
// absolute form (scheme://authority/path) is routed by its path part.
std::string routePath(std::string_view target) {
  if (!target.empty() && target.front() != '/') {
    const auto sep = target.find("://");
    bool scheme = sep != std::string_view::npos && sep > 0 &&
                  std::isalpha(static_cast<unsigned char>(target.front()));
    for (size_t i = 0; scheme && i < sep; ++i) {
      const auto c = static_cast<unsigned char>(target[i]);
      scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
    }
    if (scheme) {
      std::string_view rest = target.substr(sep + 3);
      const auto start = rest.find_first_of("/?#");
      target = start == std::string_view::npos ? std::string_view() : rest.substr(start);
      if (target.empty() || target.front() != '/') return "/";
    }
  }
  return std::string(target.substr(0, target.find('?')));
}

// The Date header, formatted once per second per thread.
const std::string& httpDate() {
  thread_local time_t cachedAt = 0;
  thread_local std::string cached;
  time_t now = time(nullptr);
  if (now != cachedAt) {
    struct tm tmv {};
    gmtime_r(&now, &tmv);
    char buf[64];
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tmv);
    cached = buf;
    cachedAt = now;
  }
  return cached;
}

std::string formatEndpoint(const tcp::endpoint& ep) {
  auto a = ep.address();
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

// The status line and headers of a reply, then its body.
std::string serializeResponse(const HTTPResponse& res, unsigned version, bool keepAlive) {
  auto reason = http::obsolete_reason(static_cast<http::status>(res.status));
  std::string out;
  out.reserve(160 + res.body.size());
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(res.status);
  out += ' ';
  out.append(reason.data(), reason.size());
  out += "\r\n";
  if (!res.contentType.empty()) {
    out += "Content-Type: ";
    out += res.contentType;
    out += "\r\n";
  }
  out += "Date: ";
  out += httpDate();
  out += "\r\nContent-Length: ";
  out += std::to_string(res.body.size());
  out += "\r\n";
  if (!keepAlive && version != 10) out += "Connection: close\r\n";
  if (keepAlive && version == 10) out += "Connection: keep-alive\r\n";
  out += "\r\n";
  out += res.body;
  return out;
}

thread_local const void* tlsInlineSession = nullptr;

}  // namespace

HTTPResponse jsonResponse(int status, const protocol::JSON& value) {
  auto text = protocol::renderJSON(value);
  if (!text) return HTTPResponse{500, "text/plain; charset=utf-8", text.error().message + "\n"};
  std::string body = std::move(*text);
  body.push_back('\n');
  return HTTPResponse{status, "application/json", std::move(body)};
}

HTTPResponse jsonError(int status, std::string_view message) {
  protocol::JSON j = protocol::JSON::object();
  j["error"] = std::string(message);
  return jsonResponse(status, j);
}

class Session;

struct HTTPServer::Impl {
  std::vector<HTTPRoute> routes;
  HTTPServerOptions options;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  size_t nextIO = 0;
  std::optional<asio::steady_timer> acceptTimer;  // made with the io_contexts
  std::chrono::milliseconds acceptDelay{0};
  asio::thread_pool workers;
  std::function<void(std::function<void()>)> offload;
  std::vector<std::thread> ioThreads;
  CancelSource root;

  // Bytes of request bodies being waited for, across all connections.
  std::atomic<size_t> bodyBytes{0};

  std::mutex mu;
  std::condition_variable cv;
  std::set<std::shared_ptr<Session>> sessions;
  int active = 0;  // sessions between the first byte of a request and the end of its reply
  bool shuttingDown = false;

  Impl(std::vector<HTTPRoute> r, HTTPServerOptions o)
      : routes(std::move(r)), options(o), workers(static_cast<size_t>(o.workerThreads)) {
    int n = std::max(1, o.ioThreads);
    for (int i = 0; i < n; ++i) {
      ios.push_back(std::make_unique<asio::io_context>(1));
      work.emplace_back(ios.back()->get_executor());
    }
    acceptTimer.emplace(*ios.front());
    offload = [this](std::function<void()> fn) { workers.executor().execute(std::move(fn)); };
  }

  const HTTPRoute* find(std::string_view path) const {
    for (const auto& r : routes) {
      if (r.path == path) return &r;
    }
    return nullptr;
  }

  void accept();
  void forget(const std::shared_ptr<Session>& s);
  // Takes `n` bytes of the body budget; false when they do not fit. Large
  // bodies leave the last quarter of the budget to small ones.
  bool takeBodyBudget(size_t n) {
    const size_t cap = n > options.smallBodyBytes ? options.bodyBudget - options.bodyBudget / 4
                                                  : options.bodyBudget;
    size_t cur = bodyBytes.load();
    do {
      if (n > cap || cur > cap - n) return false;
    } while (!bodyBytes.compare_exchange_weak(cur, cur + n));
    return true;
  }
  void giveBodyBudget(size_t n) { bodyBytes.fetch_sub(n); }
  void setActive(bool on) {
    std::lock_guard lk(mu);
    active += on ? 1 : -1;
    cv.notify_all();
  }
  bool isShuttingDown() {
    std::lock_guard lk(mu);
    return shuttingDown;
  }
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HTTPServer::Impl* server, tcp::socket socket)
      : server_(server), sock_(std::move(socket)), timer_(sock_.get_executor()) {
    boost::system::error_code ec;
    auto ep = sock_.remote_endpoint(ec);
    remote_ = ec ? std::string() : formatEndpoint(ep);
    sock_.set_option(tcp::no_delay(true), ec);
  }

  void start() {
    asio::dispatch(sock_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
  }

  // Called at shutdown: closes the connection if it waits for a next request.
  void closeIfIdle() {
    asio::post(sock_.get_executor(), [self = shared_from_this()] {
      if (!self->active_) self->close();
    });
  }

 private:
  enum class Phase { idle, header, body, handling };

  void setActive(bool on) {
    if (active_ == on) return;
    active_ = on;
    server_->setActive(on);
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
    auto cap = std::min({server_->options.headerTimeout, server_->options.idleTimeout,
                         server_->options.bodyTimeout});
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
    if (server_->isShuttingDown()) return close();
    const bool idle = !first_ && buf_.size() == 0;
    first_ = false;
    if (idle) {
      // Keep-alive: the next request's first byte may take up to the idle
      // timeout; from that byte on its header has the header timeout.
      phase_ = Phase::idle;
      armDeadline(server_->options.idleTimeout);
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
    phase_ = Phase::header;
    setActive(true);
    armDeadline(server_->options.headerTimeout);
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
    writeRaw(
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Connection: close\r\n\r\n400 Bad Request");
  }

  void onHeader() {
    auto& req = parser_->get();
    auto request = std::make_shared<HTTPRequest>();
    request->method = std::string(req.method_string());
    request->target = std::string(req.target());
    request->path = routePath(request->target);
    request->remoteAddr = remote_;
    request->offload = &server_->offload;
    route_ = server_->find(request->path);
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
      if (!server_->takeBodyBudget(charge)) {
        bodyUnread_ = true;
        keepAlive_ = false;
        return respond(jsonError(503, "server busy: too many request bodies in flight; retry"));
      }
      bodyCharge_ = charge;
    }
    req.body().limit = limit;
    phase_ = Phase::body;
    armDeadline(server_->options.bodyTimeout);
    if (!expectContinue) return readBody();
    out_ = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(sock_, asio::buffer(out_),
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
    server_->giveBodyBudget(bodyCharge_);
    bodyCharge_ = 0;
  }

  void invoke() {
    phase_ = Phase::handling;
    disarmDeadline();
    if (route_ == nullptr) {
      return respond(HTTPResponse{404, "text/plain; charset=utf-8", "404 page not found\n"});
    }
    if (route_->bodyLimit > 0) request_->body = std::move(parser_->get().body().data);
    parser_->get().body().data = std::string();
    reqCancel_.emplace(server_->root.token());
    request_->cancel = reqCancel_->token();

    auto self = shared_from_this();
    HTTPReply reply = [self](HTTPResponse res) {
      if (tlsInlineSession == self.get()) {
        self->inlineResponse_ = std::move(res);
        return;
      }
      asio::post(self->sock_.get_executor(),
                 [self, res = std::move(res)]() mutable { self->respond(std::move(res)); });
    };
    const HTTPRoute* route = route_;
    std::shared_ptr<const HTTPRequest> req = request_;
    auto call = [route, req, reply]() {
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
      server_->workers.executor().execute(std::move(call));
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
    keepAlive_ = keepAlive_ && !server_->isShuttingDown();
    out_ = serializeResponse(res, version_, keepAlive_);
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

  void writeRaw(std::string text) {
    out_ = std::move(text);
    armDeadline(std::chrono::seconds(5));
    asio::async_write(
        sock_, asio::buffer(out_),
        [self = shared_from_this()](boost::system::error_code, size_t) { self->close(); });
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
    server_->forget(shared_from_this());
  }

  HTTPServer::Impl* server_;  // outlives every session: it owns the io_contexts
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
  Phase phase_ = Phase::idle;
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

void HTTPServer::Impl::accept() {
  auto& target = *ios[nextIO++ % ios.size()];
  acceptor->async_accept(target, [self = this](boost::system::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted || !self->acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors or memory: wait a little and accept again, as a
      // busy server must not spin or give up.
      self->acceptDelay = std::clamp(self->acceptDelay * 2, std::chrono::milliseconds(5),
                                     std::chrono::milliseconds(1000));
      log::line("http: accept error: " + ec.message() + "; retrying in " +
                std::to_string(self->acceptDelay.count()) + "ms");
      self->acceptTimer->expires_after(self->acceptDelay);
      self->acceptTimer->async_wait([self](boost::system::error_code e) {
        if (!e) self->accept();
      });
      return;
    }
    self->acceptDelay = std::chrono::milliseconds(0);
    auto session = std::make_shared<Session>(self, std::move(s));
    {
      std::lock_guard lk(self->mu);
      if (self->shuttingDown) return;
      self->sessions.insert(session);
    }
    session->start();
    self->accept();
  });
}

void HTTPServer::Impl::forget(const std::shared_ptr<Session>& s) {
  std::lock_guard lk(mu);
  sessions.erase(s);
  cv.notify_all();
}

HTTPServer::HTTPServer(std::vector<HTTPRoute> routes, HTTPServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(routes), options)) {}

HTTPServer::~HTTPServer() {
  if (!impl_->ioThreads.empty()) shutdown(std::chrono::milliseconds(0));
}

Status HTTPServer::listen(const std::string& host, int port) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  tcp::endpoint ep;
  if (ec) {
    // A host name: resolve it as the system resolver does.
    tcp::resolver resolver(*impl_->ios[0]);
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
  impl_->acceptor.emplace(*impl_->ios[0]);
  impl_->acceptor->open(ep.protocol(), ec);
  if (!ec) impl_->acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && ep.address().is_v6() && ep.address().to_v6().is_unspecified()) {
    impl_->acceptor->set_option(asio::ip::v6_only(false), ec);
  }
  if (!ec) impl_->acceptor->bind(ep, ec);
  if (!ec) impl_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    impl_->acceptor.reset();
    return Error("listen tcp " + where + ": bind: " + ec.message());
  }
  return Status::Ok();
}

int HTTPServer::boundPort() const {
  if (!impl_->acceptor) return 0;
  boost::system::error_code ec;
  return impl_->acceptor->local_endpoint(ec).port();
}

void HTTPServer::start() {
  impl_->accept();
  for (auto& io : impl_->ios) {
    impl_->ioThreads.emplace_back([io = io.get()] {
      for (;;) {
        try {
          io->run();
          return;
        } catch (const std::exception& e) {
          log::line(std::string("http server panic: ") + e.what());
        } catch (...) {
          log::line("http server panic: unknown exception");
        }
      }
    });
  }
}

void HTTPServer::shutdown(std::chrono::milliseconds budget) {
  auto deadline = SteadyClock::now() + budget;
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lk(impl_->mu);
    impl_->shuttingDown = true;
    sessions.assign(impl_->sessions.begin(), impl_->sessions.end());
  }
  asio::post(*impl_->ios[0], [impl = impl_.get()] {
    boost::system::error_code ec;
    if (impl->acceptor) impl->acceptor->close(ec);
  });
  impl_->root.cancel();
  for (auto& s : sessions) s->closeIfIdle();
  {
    std::unique_lock lk(impl_->mu);
    impl_->cv.wait_until(lk, deadline, [&] { return impl_->active == 0; });
  }
  impl_->work.clear();
  for (auto& io : impl_->ios) io->stop();
  for (auto& t : impl_->ioThreads) {
    if (t.joinable()) t.join();
  }
  impl_->ioThreads.clear();
  std::lock_guard lk(impl_->mu);
  impl_->sessions.clear();
  // Workers still busy are cut off when the process exits; do not wait for them.
}

}  // namespace tessivar
