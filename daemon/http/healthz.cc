/*
 * Builds the health route around one prerendered reply.
 */
#include "daemon/http/healthz.h"

#include "protocol/routes.h"
#include "protocol/version.h"

namespace tessivar {

HTTPRoute healthzRoute() {
  protocol::JSON body = protocol::JSON::object();
  body["ok"] = true;
  body["version"] = kDaemonVersion;
  // The reply never changes: render it once.
  auto reply = std::make_shared<const HTTPResponse>(jsonResponse(200, body));
  HTTPRoute r;
  r.path = std::string(protocol::kHealthPath);
  r.onIOThread = true;
  // The handler shares ownership of the reply, which thus outlives this function, and only copies
  // and sends it, as the I/O thread requires.
  r.handler = [reply](std::shared_ptr<const HTTPRequest>, HTTPReply send) { send(*reply); };
  return r;
}

}  // namespace tessivar
