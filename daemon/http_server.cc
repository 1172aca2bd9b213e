#include "daemon/http_server.h"

#include <condition_variable>
#include <ctime>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "daemon/log.h"

namespace tessivar {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kDiscardLimit = 256 * 1024;  // unread bodies up to this keep the connection

std::string httpDate() {
  time_t now = time(nullptr);
  struct tm tmv {};
  gmtime_r(&now, &tmv);
  char buf[64];
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tmv);
  return buf;
}

std::string formatEndpoint(const tcp::endpoint& ep) {
  auto a = ep.address();
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

}  // namespace

httpResponse jsonResponse(int status, const protocol::Json& value) {
  auto text = protocol::renderJson(value);
  if (!text) return httpResponse{500, "text/plain; charset=utf-8", text.error().message + "\n"};
  std::string body = std::move(*text);
  body.push_back('\n');
  return httpResponse{status, "application/json", std::move(body)};
}

httpResponse jsonError(int status, std::string_view message) {
  protocol::Json j = protocol::Json::object();
  j["error"] = std::string(message);
  return jsonResponse(status, j);
}

class Session;

struct httpServer::Impl {
  std::vector<httpRoute> routes;
  httpServerOptions options;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  asio::thread_pool workers;
  std::vector<std::thread> ioThreads;
  CancelSource root;

  std::mutex mu;
  std::condition_variable cv;
  std::set<std::shared_ptr<Session>> sessions;
  int active = 0;  // sessions between the first byte of a request and the end of its reply
  bool shuttingDown = false;

  Impl(std::vector<httpRoute> r, httpServerOptions o)
      : routes(std::move(r)), options(o), workers(static_cast<size_t>(o.workerThreads)) {}

  const httpRoute* find(std::string_view path) const {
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
  Session(httpServer::Impl* server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {
    boost::system::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    remote_ = ec ? std::string() : formatEndpoint(ep);
  }

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
  }

  // Called at shutdown: closes the connection if it waits for a next request.
  void closeIfIdle() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->active_) self->close();
    });
  }

 private:
  void setActive(bool on) {
    if (active_ == on) return;
    active_ = on;
    server_->setActive(on);
  }

  void readRequest() {
    if (closed_) return;
    setActive(false);
    parser_.emplace();
    parser_->header_limit(1 << 20);
    parser_->body_limit(boost::none);
    if (server_->isShuttingDown()) {
      close();
      return;
    }
    if (!first_ && buf_.size() == 0) {
      // Keep-alive: wait for the next request's first byte up to the idle timeout.
      stream_.expires_after(server_->options.idleTimeout);
      stream_.async_read_some(buf_.prepare(4096),
                              [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                                if (ec || n == 0) return self->close();
                                self->buf_.commit(n);
                                self->readHeader();
                              });
      return;
    }
    readHeader();
  }

  void readHeader() {
    first_ = false;
    setActive(true);
    stream_.expires_after(server_->options.headerTimeout);
    http::async_read_header(
        stream_, buf_, *parser_,
        [self = shared_from_this()](boost::system::error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(boost::system::error_code ec) {
    if (ec) {
      if (ec == http::error::end_of_stream || ec == asio::error::eof ||
          ec == beast::error::timeout || ec == asio::error::operation_aborted ||
          ec == asio::error::connection_reset) {
        return close();
      }
      return writeRaw(
          "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Connection: close\r\n\r\n400 Bad Request");
    }
    auto& req = parser_->get();
    auto request = std::make_shared<httpRequest>();
    request->method = std::string(req.method_string());
    request->target = std::string(req.target());
    auto q = request->target.find('?');
    request->path = request->target.substr(0, q);
    request->remoteAddr = remote_;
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
    stream_.expires_never();
    http::async_read(stream_, buf_, *parser_,
                     [self = shared_from_this()](boost::system::error_code ec, size_t) {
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
    if (route_ == nullptr) {
      return respond(httpResponse{404, "text/plain; charset=utf-8", "404 page not found\n"});
    }
    if (route_->bodyLimit > 0 && !request_->bodyTooLarge) request_->body = parser_->get().body();
    parser_->get().body().clear();
    reqCancel_.emplace(server_->root.token());
    request_->cancel = reqCancel_->token();

    auto self = shared_from_this();
    httpReply reply = [self](httpResponse res) {
      asio::post(self->stream_.get_executor(),
                 [self, res = std::move(res)]() mutable { self->respond(std::move(res)); });
    };
    const httpRoute* route = route_;
    std::shared_ptr<const httpRequest> req = request_;
    auto call = [route, req, reply]() {
      try {
        route->handler(req, reply);
      } catch (const std::exception& e) {
        log::line("http: panic serving " + req->remoteAddr + ": " + e.what());
        reply(httpResponse{-1, {}, {}});
      } catch (...) {
        log::line("http: panic serving " + req->remoteAddr + ": unknown exception");
        reply(httpResponse{-1, {}, {}});
      }
    };
    if (route_->onIOThread) return call();
    watchDisconnect();
    server_->workers.executor().execute(std::move(call));
  }

  // While a handler runs, a read on the socket notices the client going away.
  void watchDisconnect() {
    if (keepAlive_ == false && request_->bodyTooLarge) return;
    watching_ = true;
    stream_.expires_never();
    stream_.socket().async_read_some(
        buf_.prepare(4096), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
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

  void respond(httpResponse res) {
    if (closed_) return;
    if (res.status < 0 || peerGone_) {
      finishing_ = true;
      keepAlive_ = false;
      return afterReply();
    }
    auto msg = std::make_shared<http::response<http::string_body>>();
    msg->version(version_ == 10 ? 10 : 11);
    msg->result(static_cast<unsigned>(res.status));
    if (!res.contentType.empty()) msg->set(http::field::content_type, res.contentType);
    msg->set(http::field::date, httpDate());
    msg->body() = std::move(res.body);
    bool keep = keepAlive_ && !server_->isShuttingDown();
    msg->keep_alive(keep);
    keepAlive_ = keep;
    msg->prepare_payload();
    http::async_write(stream_, *msg,
                      [self = shared_from_this(), msg](boost::system::error_code ec, size_t) {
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
    if (!keepAlive_) return close();
    if (watching_) {
      boost::system::error_code ignored;
      stream_.socket().cancel(ignored);  // the watch handler comes back here
      return;
    }
    finishing_ = false;
    request_.reset();
    route_ = nullptr;
    readRequest();
  }

  void writeRaw(std::string text) {
    auto buf = std::make_shared<std::string>(std::move(text));
    stream_.expires_after(std::chrono::seconds(5));
    asio::async_write(
        stream_, asio::buffer(*buf),
        [self = shared_from_this(), buf](boost::system::error_code, size_t) { self->close(); });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (reqCancel_) reqCancel_->cancel();
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    setActive(false);
    server_->forget(shared_from_this());
  }

  httpServer::Impl* server_;  // outlives every session: it owns the io_context
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string remote_;
  std::shared_ptr<httpRequest> request_;
  const httpRoute* route_ = nullptr;
  std::optional<CancelSource> reqCancel_;
  unsigned version_ = 11;
  bool first_ = true;
  bool keepAlive_ = true;
  bool active_ = false;
  bool watching_ = false;
  bool finishing_ = false;
  bool peerGone_ = false;
  bool closed_ = false;
};

void httpServer::Impl::accept() {
  acceptor->async_accept(asio::make_strand(io),
                         [self = this](boost::system::error_code ec, tcp::socket s) {
                           if (ec == asio::error::operation_aborted || !self->acceptor->is_open())
                             return;
                           if (!ec) {
                             auto session = std::make_shared<Session>(self, std::move(s));
                             {
                               std::lock_guard lk(self->mu);
                               if (self->shuttingDown) return;
                               self->sessions.insert(session);
                             }
                             session->start();
                           }
                           self->accept();
                         });
}

void httpServer::Impl::forget(const std::shared_ptr<Session>& s) {
  std::lock_guard lk(mu);
  sessions.erase(s);
  cv.notify_all();
}

httpServer::httpServer(std::vector<httpRoute> routes, httpServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(routes), options)) {}

httpServer::~httpServer() {
  if (!impl_->ioThreads.empty()) shutdown(std::chrono::milliseconds(0));
}

Status httpServer::listen(const std::string& host, int port) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  tcp::endpoint ep;
  if (ec) {
    // A host name: resolve it as the system resolver does.
    tcp::resolver resolver(impl_->io);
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
  impl_->acceptor.emplace(impl_->io);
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

int httpServer::boundPort() const {
  if (!impl_->acceptor) return 0;
  boost::system::error_code ec;
  return impl_->acceptor->local_endpoint(ec).port();
}

void httpServer::start() {
  impl_->work.emplace(impl_->io.get_executor());
  impl_->accept();
  for (int i = 0; i < impl_->options.ioThreads; ++i) {
    impl_->ioThreads.emplace_back([impl = impl_.get()] {
      for (;;) {
        try {
          impl->io.run();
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

void httpServer::post(std::function<void()> fn) {
  impl_->workers.executor().execute(std::move(fn));
}

void httpServer::shutdown(std::chrono::milliseconds budget) {
  auto deadline = std::chrono::steady_clock::now() + budget;
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lk(impl_->mu);
    impl_->shuttingDown = true;
    sessions.assign(impl_->sessions.begin(), impl_->sessions.end());
  }
  asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ec;
    if (impl->acceptor) impl->acceptor->close(ec);
  });
  impl_->root.cancel();
  for (auto& s : sessions) s->closeIfIdle();
  {
    std::unique_lock lk(impl_->mu);
    impl_->cv.wait_until(lk, deadline, [&] { return impl_->active == 0; });
  }
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->ioThreads) {
    if (t.joinable()) t.join();
  }
  impl_->ioThreads.clear();
  std::lock_guard lk(impl_->mu);
  impl_->sessions.clear();
  // Workers still busy are cut off when the process exits; do not wait for them.
}

}  // namespace tessivar
