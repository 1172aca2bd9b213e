#include "daemon/http/http_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <future>
#include <thread>

#include "daemon/http/healthz.h"
#include "tests/support/support.h"

namespace tessivar {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A raw client socket: what is written is exactly what the server sees.
struct RawClient {
  asio::io_context io;
  tcp::socket sock{io};
  explicit RawClient(int port) {
    sock.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  }
  void send(const std::string& s) { asio::write(sock, asio::buffer(s)); }
  // Reads until the peer closes or `timeout`.
  std::string readAll(std::chrono::milliseconds timeout = 3s) {
    std::string out;
    sock.non_blocking(true);
    auto end = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
      boost::system::error_code ec;
      size_t n = sock.read_some(asio::buffer(buf), ec);
      if (ec == asio::error::would_block) {
        sock.wait(tcp::socket::wait_read, ec);
        continue;
      }
      if (ec) break;
      out.append(buf, n);
    }
    return out;
  }
  // Reads until `text` appears.
  std::string readUntil(const std::string& text, std::chrono::milliseconds timeout = 3s) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    sock.non_blocking(true);
    while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      boost::system::error_code ec;
      size_t n = sock.read_some(asio::buffer(buf), ec);
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      if (ec) break;
      out.append(buf, n);
    }
    return out;
  }
};

class HttpServerTest : public ::testing::Test {
 protected:
  void startWith(std::vector<HTTPRoute> routes, HTTPServerOptions opts = {}) {
    routes.push_back(healthzRoute());
    server = std::make_unique<HTTPServer>(std::move(routes), opts);
    ASSERT_TRUE(server->listen("127.0.0.1", 0).ok());
    server->start();
    port = server->boundPort();
  }
  void TearDown() override {
    if (server) server->shutdown(2s);
  }
  std::unique_ptr<HTTPServer> server;
  int port = 0;
};

TEST_F(HttpServerTest, HealthzAnswersEveryMethodWithTheExactBody) {
  startWith({});
  for (const char* method : {"GET", "POST", "DELETE", "BREW"}) {
    auto r = test::HTTPRequest("127.0.0.1", port, method, "/healthz");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.body, "{\"ok\":true,\"version\":\"0.3\"}\n") << method;
    EXPECT_EQ(r.headers["content-length"], "28");
    EXPECT_EQ(r.headers["content-type"], "application/json");
  }
}

TEST_F(HttpServerTest, OnlyExactPathsAreRouted) {
  startWith({});
  for (const char* target : {"/", "/healthz/", "/HEALTHZ", "/v1/rpc", "/healthzx"}) {
    auto r = test::HTTPRequest("127.0.0.1", port, "GET", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "404 page not found\n");
  }
  // The query is not part of the path.
  EXPECT_EQ(test::HTTPRequest("127.0.0.1", port, "GET", "/healthz?x=1").status, 200);
}

TEST_F(HttpServerTest, KeepAliveServesPipelinedRequestsInOrder) {
  startWith({});
  RawClient c(port);
  c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = c.readUntil("404 page not found\n");
  auto first = got.find("200 OK");
  auto second = got.find("404 Not Found");
  ASSERT_NE(first, std::string::npos) << got;
  ASSERT_NE(second, std::string::npos) << got;
  EXPECT_LT(first, second);
}

TEST_F(HttpServerTest, HeaderReadTimeoutClosesASlowClient) {
  HTTPServerOptions o;
  o.headerTimeout = 200ms;
  startWith({}, o);
  RawClient c(port);
  c.send("GET /healthz HTTP/1.1\r\n");  // never finishes the header
  auto start = std::chrono::steady_clock::now();
  std::string got = c.readAll(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(got.find("200 OK"), std::string::npos);
}

TEST_F(HttpServerTest, IdleKeepAliveConnectionIsClosedAfterTheIdleTimeout) {
  HTTPServerOptions o;
  o.idleTimeout = 200ms;
  startWith({}, o);
  RawClient c(port);
  c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  auto start = std::chrono::steady_clock::now();
  std::string got = c.readAll(5s);  // returns when the server closes
  EXPECT_NE(got.find("200 OK"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(HttpServerTest, BodyOverTheRouteLimitIsFlaggedAndNotHandedOver) {
  std::promise<std::pair<bool, size_t>> seen;
  HTTPRoute r;
  r.path = "/echo";
  r.bodyLimit = 16;
  r.handler = [&](std::shared_ptr<const HTTPRequest> req, HTTPReply reply) {
    seen.set_value({req->bodyTooLarge, req->body.size()});
    reply(jsonError(400, "too big"));
  };
  startWith({r});
  auto res = test::HTTPRequest("127.0.0.1", port, "POST", "/echo", std::string(17, 'x'));
  EXPECT_EQ(res.status, 400);
  auto [tooLarge, size] = seen.get_future().get();
  EXPECT_TRUE(tooLarge);
  EXPECT_EQ(size, 0u);
}

TEST_F(HttpServerTest, BodyWithinTheLimitArrivesWhole) {
  HTTPRoute r;
  r.path = "/echo";
  r.bodyLimit = 1 << 20;
  r.handler = [](std::shared_ptr<const HTTPRequest> req, HTTPReply reply) {
    reply(HTTPResponse{200, "text/plain", req->body});
  };
  startWith({r});
  std::string body(1 << 20, 'y');
  auto res = test::HTTPRequest("127.0.0.1", port, "POST", "/echo", body);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body.size(), body.size());
}

TEST_F(HttpServerTest, ClientDisconnectEndsTheRequestToken) {
  std::promise<void> started;
  std::promise<bool> cancelled;
  HTTPRoute r;
  r.path = "/slow";
  r.bodyLimit = 1024;
  r.handler = [&](std::shared_ptr<const HTTPRequest> req, HTTPReply reply) {
    started.set_value();
    bool ended = req->cancel.waitFor(10s);
    cancelled.set_value(ended);
    reply(jsonError(500, "late"));
  };
  startWith({r});
  {
    RawClient c(port);
    c.send("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
    started.get_future().wait();
  }  // the client goes away
  auto f = cancelled.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

TEST_F(HttpServerTest, ShutdownEndsRunningRequestsAndWaitsForTheirReplies) {
  std::promise<void> started;
  HTTPRoute r;
  r.path = "/slow";
  r.bodyLimit = 1024;
  r.handler = [&](std::shared_ptr<const HTTPRequest> req, HTTPReply reply) {
    started.set_value();
    req->cancel.waitFor(30s);
    reply(jsonError(200, req->cancel.errorText()));
  };
  startWith({r});
  std::string got;
  std::thread client([&] {
    RawClient c(port);
    c.send("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
    got = c.readAll(10s);
  });
  started.get_future().wait();
  auto t0 = std::chrono::steady_clock::now();
  server->shutdown(5s);
  server.reset();
  client.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  EXPECT_NE(got.find("context canceled"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
}

TEST_F(HttpServerTest, MalformedRequestGets400) {
  startWith({});
  RawClient c(port);
  c.send("THIS IS NOT HTTP\r\n\r\n");
  EXPECT_NE(c.readAll(3s).find("400 Bad Request"), std::string::npos);
}

TEST(JsonResponse, AddsNewlineAndEscapesHtml) {
  protocol::JSON j = protocol::JSON::object();
  j["error"] = "<a&b>";
  auto r = jsonResponse(403, j);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.contentType, "application/json");
  EXPECT_EQ(r.body, "{\"error\":\"\\u003ca\\u0026b\\u003e\"}\n");
  auto bad = jsonResponse(200, protocol::JSON(std::nan("")));
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body.back(), '\n');
}

}  // namespace
}  // namespace tessivar
