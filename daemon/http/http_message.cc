/*
 * Builds JSON replies, with errors taking the same path as ordinary values.
 */
#include "daemon/http/http_message.h"

namespace tessivar {

HTTPResponse jsonResponse(int status, const protocol::JSON& value) {
  auto text = protocol::renderJSON(value);
  // This replaces the caller's status: a jsonError(400, ...) whose message cannot be rendered goes
  // out as a plain-text 500.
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

}  // namespace tessivar
