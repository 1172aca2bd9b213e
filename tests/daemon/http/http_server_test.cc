#include "daemon/http/http_server.h"

#include <gtest/gtest.h>

#include <poll.h>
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
  // True when the server closes the connection within `timeout`; what it sent
  // before closing goes to `got`.
  bool closedWithin(std::chrono::milliseconds timeout, std::string* got = nullptr) {
    sock.non_blocking(true);
    auto end = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
      boost::system::error_code ec;
      size_t n = sock.read_some(asio::buffer(buf), ec);
      if (ec == asio::error::would_block) {
        pollRead(end);
        continue;
      }
      if (ec) return true;
      if (got != nullptr) got->append(buf, n);
    }
    return false;
  }
  // Waits until the socket is readable or `end` passes.
  void pollRead(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left <= 0ms) return;
    pollfd p{sock.native_handle(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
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
    server = std::make_unique<HTTPServer>(std::move(routes), workers, opts);
    ASSERT_TRUE(server->listen("127.0.0.1", 0).ok());
    server->start();
    port = server->boundPort();
  }
  void TearDown() override {
    if (server) server->shutdown(2s);
  }
  WorkerPool workers{2};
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

TEST_F(HttpServerTest, HeaderTimeoutCoversEveryRequestOfAConnection) {
  HTTPServerOptions o;
  o.headerTimeout = 300ms;
  o.idleTimeout = 30s;
  startWith({}, o);
  RawClient c(port);
  c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(c.readUntil("\"version\":\"0.3\"}\n").find("200 OK"), std::string::npos);
  // The next request starts at once but its header never ends: the header
  // timeout, not the 30-second idle timeout, must end the connection.
  c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n");
  std::string got;
  EXPECT_TRUE(c.closedWithin(10s, &got));
  EXPECT_EQ(got.find("200 OK"), std::string::npos) << got;
}

TEST_F(HttpServerTest, AbsoluteFormTargetsAreRoutedByTheirPath) {
  startWith({});
  struct Case {
    std::string target;
    int status;
  };
  const std::string authority = "127.0.0.1:" + std::to_string(port);
  for (const Case& k : std::vector<Case>{
           {"http://" + authority + "/healthz", 200},
           {"http://" + authority + "/healthz?x=1", 200},
           {"HTTP://" + authority + "/healthz", 200},
           {"https://example.test/healthz", 200},
           {"http://" + authority, 404},
           {"http://" + authority + "/healthz/", 404},
           {"http://" + authority + "/nope", 404},
       }) {
    RawClient c(port);
    c.send("GET " + k.target + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n");
    std::string got = c.readAll(3s);
    EXPECT_NE(got.find("HTTP/1.1 " + std::to_string(k.status) + " "), std::string::npos)
        << k.target << "\n"
        << got;
  }
}

HTTPRoute echoRoute(size_t limit) {
  HTTPRoute r;
  r.path = "/echo";
  r.bodyLimit = limit;
  r.handler = [](std::shared_ptr<const HTTPRequest> req, HTTPReply reply) {
    reply(HTTPResponse{200, "text/plain",
                       std::string(req->bodyTooLarge ? "more:" : "all:") + req->body});
  };
  return r;
}

TEST_F(HttpServerTest, ExpectContinueGetsOneHundredContinueBeforeTheBody) {
  startWith({echoRoute(1024)});
  RawClient c(port);
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  std::string interim = c.readUntil("\r\n\r\n");
  EXPECT_EQ(interim.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << interim;
  c.send("hello");
  std::string got = c.readUntil("all:hello");
  EXPECT_NE(got.find("200 OK"), std::string::npos) << got;
  EXPECT_NE(got.find("all:hello"), std::string::npos) << got;
}

TEST_F(HttpServerTest, ExpectContinueOnARouteThatReadsNoBodyIsAnsweredWithoutIt) {
  startWith({});
  RawClient c(port);
  c.send("POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  std::string got;
  // Answered at once, without waiting for a body that the client holds back,
  // and closed, since the body was never read.
  EXPECT_TRUE(c.closedWithin(3s, &got));
  EXPECT_EQ(got.find("100 Continue"), std::string::npos) << got;
  EXPECT_NE(got.find("200 OK"), std::string::npos) << got;
}

// A client may send its request and its end of stream at once (a half-close).
// The server answers or drops the request, and in both cases closes the
// connection at once: a read after the end of stream would wait for the idle
// timeout, since the socket never becomes readable again.
TEST_F(HttpServerTest, RequestFollowedByEndOfStreamIsClosedAtOnce) {
  HTTPRoute r;
  r.path = "/quick";
  r.bodyLimit = 1024;
  r.handler = [](std::shared_ptr<const HTTPRequest>, HTTPReply reply) {
    reply(jsonError(400, "bad JSON"));
  };
  HTTPServerOptions o;
  o.ioThreads = 1;
  startWith({r}, o);
  const std::string requests[] = {
      "POST /quick HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}",
      "POST /quick HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n{}",
      "POST /quick HTTP/1.1\r\nHost: h\r\n\r\n",
  };
  for (int round = 0; round < 100; ++round) {
    for (const auto& request : requests) {
      RawClient c(port);
      c.send(request);
      c.sock.shutdown(tcp::socket::shutdown_send);
      std::string got;
      ASSERT_TRUE(c.closedWithin(3s, &got)) << "round " << round << ": " << request << "\n" << got;
      EXPECT_EQ(got.find("HTTP/1.1 5"), std::string::npos) << got;
    }
  }
}

TEST_F(HttpServerTest, MalformedChunkedBodyGets400) {
  startWith({echoRoute(1024)});
  for (const std::string& body :
       {std::string("zz\r\nhello\r\n0\r\n\r\n"), std::string("5\r\nhelloXX0\r\n\r\n"),
        std::string("5;\x01=\r\nhello\r\n0\r\n\r\n")}) {
    RawClient c(port);
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + body);
    std::string got;
    EXPECT_TRUE(c.closedWithin(3s, &got));
    EXPECT_NE(got.find("400 Bad Request"), std::string::npos) << got;
  }
  // A well-formed chunked body still arrives whole.
  RawClient c(port);
  c.send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n");
  EXPECT_NE(c.readUntil("all:hello").find("all:hello"), std::string::npos);
}

TEST_F(HttpServerTest, BodyPastTheLimitHandsOverItsFirstPart) {
  startWith({echoRoute(16)});
  const std::string body = "0123456789abcdef" + std::string(100, 'x');
  for (bool chunked : {false, true}) {
    RawClient c(port);
    std::string framing =
        chunked ? "Transfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef"
                  "\r\n64\r\n" +
                      std::string(100, 'x') + "\r\n0\r\n\r\n"
                : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\n" + framing);
    std::string got = c.readUntil("more:0123456789abcdef");
    EXPECT_NE(got.find("200 OK"), std::string::npos) << chunked << got;
    EXPECT_NE(got.find("\r\n\r\nmore:0123456789abcdef"), std::string::npos) << chunked << got;
  }
  // Exactly at the limit is the whole body.
  auto res = test::HTTPRequest("127.0.0.1", port, "POST", "/echo", "0123456789abcdef");
  EXPECT_EQ(res.body, "all:0123456789abcdef");
}

TEST_F(HttpServerTest, BodiesWaitedForShareOneBudgetAndSmallOnesKeepAReserve) {
  HTTPServerOptions o;
  o.bodyBudget = 8000;  // large bodies may hold 6000 of it
  o.smallBodyBytes = 100;
  startWith({echoRoute(4000)}, o);
  // Three large bodies that the clients never finish: two fit, the third is
  // refused at once with a clear reply, whichever the server met last.
  std::vector<std::unique_ptr<RawClient>> large;
  for (int i = 0; i < 3; ++i) {
    large.push_back(std::make_unique<RawClient>(port));
    large.back()->send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3000\r\n\r\nab");
  }
  int refusedAt = -1;
  std::string refused;
  auto end = std::chrono::steady_clock::now() + 5s;
  while (refusedAt < 0 && std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 3 && refusedAt < 0; ++i) {
      std::string got;
      if (large[i]->closedWithin(50ms, &got)) {
        refusedAt = i;
        refused = got;
      }
    }
  }
  ASSERT_GE(refusedAt, 0) << "no large body was refused";
  EXPECT_NE(refused.find("HTTP/1.1 503 "), std::string::npos) << refused;
  EXPECT_NE(refused.find("request bodies"), std::string::npos) << refused;
  for (int i = 0; i < 3; ++i) {
    if (i != refusedAt) {
      EXPECT_FALSE(large[i]->closedWithin(50ms)) << i;
    }
  }
  // A small body is still served from the reserve.
  RawClient s(port);
  s.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 60\r\n\r\n");
  s.send(std::string(60, 's'));
  EXPECT_NE(s.readUntil("all:ssss").find("200 OK"), std::string::npos);
  // Finishing a held body gives its share back to the next large one.
  RawClient& held = *large[refusedAt == 0 ? 1 : 0];
  held.send(std::string(2998, 'h'));
  EXPECT_NE(held.readUntil("all:abhhh").find("200 OK"), std::string::npos);
  RawClient d(port);
  d.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3000\r\n\r\nab");
  d.send(std::string(2998, 'd'));
  EXPECT_NE(d.readUntil("all:abddd").find("200 OK"), std::string::npos);
}

TEST_F(HttpServerTest, ABodyThatStopsArrivingIsCutOffAtTheBodyTimeout) {
  HTTPServerOptions o;
  o.bodyTimeout = 300ms;
  o.idleTimeout = 30s;
  startWith({echoRoute(1024)}, o);
  RawClient c(port);
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc");
  std::string got;
  EXPECT_TRUE(c.closedWithin(10s, &got));
  EXPECT_EQ(got.find("200 OK"), std::string::npos) << got;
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
