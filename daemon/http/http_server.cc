// Each I/O thread runs its own io_context and owns the connections it
// accepted, so a request is parsed, handled (when cheap) and answered on one
// thread without locks or hand-offs. Timeouts are deadlines checked by one
// lazily re-armed timer per connection rather than a timer operation per read.
#include "daemon/http/http_server.h"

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
    auto cap = std::min(server_->options.headerTimeout, server_->options.idleTimeout);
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
    parser_.emplace();
    parser_->header_limit(1 << 20);
    parser_->body_limit(boost::none);
    if (server_->isShuttingDown()) return close();
    if (!first_ && buf_.size() == 0) {
      // Keep-alive: the next request's first byte may take up to the idle timeout.
      phase_ = Phase::idle;
      armDeadline(server_->options.idleTimeout);
    } else {
      startHeader();
    }
    first_ = false;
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
    if (phase_ == Phase::idle && (buf_.size() > 0 || parser_->got_some())) startHeader();
    if (ec) {
      if (ec == http::error::end_of_stream || ec == asio::error::eof ||
          ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
          ec == asio::error::bad_descriptor) {
        return close();
      }
      return writeRaw(
          "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Connection: close\r\n\r\n400 Bad Request");
    }
    if (!parser_->is_header_done()) return readSome();
    onHeader();
  }

  void onHeader() {
    auto& req = parser_->get();
    auto request = std::make_shared<HTTPRequest>();
    request->method = std::string(req.method_string());
    request->target = std::string(req.target());
    auto q = request->target.find('?');
    request->path = request->target.substr(0, q);
    request->remoteAddr = remote_;
    request->offload = &server_->offload;
    route_ = server_->find(request->path);
    keepAlive_ = req.keep_alive();
    version_ = req.version();
    request_ = request;

    size_t limit = route_ && route_->bodyLimit > 0 ? route_->bodyLimit : kDiscardLimit;
    if (parser_->is_done()) return invoke();
    if (auto len = parser_->content_length(); len && *len > limit) {
      // Too large to take: the handler hears about it and the connection closes.
      request_->bodyTooLarge = true;
      keepAlive_ = false;
      return invoke();
    }
    parser_->body_limit(limit);
    phase_ = Phase::body;
    disarmDeadline();  // a body may take its time, as headers may not
    http::async_read(sock_, buf_, *parser_,
                     [self = shared_from_this()](boost::system::error_code ec, size_t) {
                       if (self->closed_) return;
                       if (ec == http::error::body_limit) {
                         self->request_->bodyTooLarge = true;
                         self->keepAlive_ = false;
                         return self->invoke();
                       }
                       if (ec) return self->close();
                       self->invoke();
                     });
  }

  void invoke() {
    phase_ = Phase::handling;
    disarmDeadline();
    if (route_ == nullptr) {
      return respond(HTTPResponse{404, "text/plain; charset=utf-8", "404 page not found\n"});
    }
    if (route_->bodyLimit > 0 && !request_->bodyTooLarge) {
      request_->body = std::move(parser_->get().body());
    }
    parser_->get().body().clear();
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

  // While a handler runs elsewhere, a read on the socket notices the client going away.
  void watchDisconnect() {
    if (!keepAlive_ && request_->bodyTooLarge) return;
    watching_ = true;
    sock_.async_read_some(buf_.prepare(4096),
                          [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                            self->watching_ = false;
                            if (!ec && n > 0) {
                              self->buf_.commit(n);  // a pipelined request: keep it for later
                            } else if (ec != asio::error::operation_aborted) {
                              if (self->reqCancel_) self->reqCancel_->cancel();
                              self->peerGone_ = true;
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
    if (!keepAlive_ && request_ && request_->bodyTooLarge && !peerGone_) return lingerClose();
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
    server_->forget(shared_from_this());
  }

  HTTPServer::Impl* server_;  // outlives every session: it owns the io_contexts
  tcp::socket sock_;
  asio::steady_timer timer_;
  SteadyClock::time_point deadline_ = SteadyClock::time_point::max();
  bool timerArmed_ = false;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string remote_;
  std::string out_;
  std::shared_ptr<HTTPRequest> request_;
  std::optional<HTTPResponse> inlineResponse_;
  const HTTPRoute* route_ = nullptr;
  std::optional<CancelSource> reqCancel_;
  Phase phase_ = Phase::idle;
  unsigned version_ = 11;
  bool first_ = true;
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
