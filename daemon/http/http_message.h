// What the daemon's routes see of HTTP: a request with its body read up to
// the route's limit and a cancellation token, a response of status, type and
// body, and the route that turns one into the other. JSON replies are
// written one way, by jsonResponse.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "protocol/wire_json.h"

namespace tessivar {

struct HTTPRequest {
  std::string method;         // as sent, case kept
  std::string target;         // request target as sent
  std::string path;           // target without the query (a target in absolute form: its path)
  std::string remoteAddr;     // "ip:port", "[v6]:port"
  std::string body;           // at most the route's body limit: the body's first part
  bool bodyTooLarge = false;  // the body went on past `body`; the rest was never read
  CancelToken cancel;         // ends when the client goes away or the server shuts down
};

struct HTTPResponse {
  int status = 200;
  std::string contentType;
  std::string body;
};

// Sends the reply; call exactly once, from any thread. A status below zero
// sends nothing and closes the connection (a handler that failed).
using HTTPReply = std::function<void(HTTPResponse)>;
using HTTPHandler = std::function<void(std::shared_ptr<const HTTPRequest>, HTTPReply)>;

struct HTTPRoute {
  std::string path;
  HTTPHandler handler;
  size_t bodyLimit = 0;  // bytes handed to the handler; 0: the body is not read
  // Handlers that never block run on the connection's I/O thread; a reply
  // given before the handler returns is written without a thread hop. A
  // handler with work that may block hands it to a worker pool of its own
  // choosing. The others run on the server's worker pool.
  bool onIOThread = false;
};

// writeJSON: compact wire JSON plus a newline, "application/json"; a value
// that cannot be serialised answers 500 with the error text.
HTTPResponse jsonResponse(int status, const protocol::JSON& value);
HTTPResponse jsonError(int status, std::string_view message);

}  // namespace tessivar
