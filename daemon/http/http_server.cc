// Each I/O thread runs its own io_context and owns the connections it
// accepted (see session.cc); the listener lives on the first.
#include "daemon/http/http_server.h"

#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/log.h"
#include "daemon/http/listener.h"
#include "daemon/http/session.h"

namespace tessivar {

namespace asio = boost::asio;

struct HTTPServer::Impl {
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  ServerContext context;
  std::optional<Listener> listener;
  std::vector<std::thread> ioThreads;

  Impl(std::vector<HTTPRoute> routes, WorkerPool& workers, HTTPServerOptions options)
      : context(std::move(routes), workers, options) {
    const int n = std::max(1, options.ioThreads);
    for (int i = 0; i < n; ++i) {
      ios.push_back(std::make_unique<asio::io_context>(1));
      work.emplace_back(ios.back()->get_executor());
    }
    listener.emplace(*ios.front());
  }

  // The replies handlers still owe hold their sessions, whose sockets
  // belong to the io_contexts: those go only after them.
  ~Impl() {
    context.waitRepliesGone();
    listener.reset();
  }
};

HTTPServer::HTTPServer(std::vector<HTTPRoute> routes, WorkerPool& workers,
                       HTTPServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(routes), workers, options)) {}

HTTPServer::~HTTPServer() {
  if (!impl_->ioThreads.empty()) shutdown(std::chrono::milliseconds(0));
}

Status HTTPServer::listen(const std::string& host, int port) {
  return impl_->listener->listen(host, port);
}

int HTTPServer::boundPort() const {
  return impl_->listener->boundPort();
}

void HTTPServer::start() {
  std::vector<asio::io_context*> contexts;
  for (auto& io : impl_->ios) contexts.push_back(io.get());
  impl_->listener->start(std::move(contexts), [ctx = &impl_->context](asio::ip::tcp::socket s) {
    startSession(*ctx, std::move(s));
  });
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
  const auto deadline = std::chrono::steady_clock::now() + budget;
  auto open = impl_->context.beginShutdown();
  impl_->listener->close();
  for (auto& s : open) s->closeIfIdle();
  open.clear();
  impl_->context.waitIdle(deadline);
  impl_->work.clear();
  for (auto& io : impl_->ios) io->stop();
  for (auto& t : impl_->ioThreads) {
    if (t.joinable()) t.join();
  }
  impl_->ioThreads.clear();
  impl_->context.dropSessions();
  // Handlers still running on the workers are cut off when the process
  // exits; shutdown does not wait for them.
}

}  // namespace tessivar
