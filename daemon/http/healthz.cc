#include "daemon/http/healthz.h"

#include "daemon/startup/version.h"

namespace tessivar {

httpRoute healthzRoute() {
  protocol::Json body = protocol::Json::object();
  body["ok"] = true;
  body["version"] = kDaemonVersion;
  // The reply never changes: render it once.
  auto reply = std::make_shared<const httpResponse>(jsonResponse(200, body));
  httpRoute r;
  r.path = "/healthz";
  r.onIOThread = true;
  r.handler = [reply](std::shared_ptr<const httpRequest>, httpReply send) { send(*reply); };
  return r;
}

}  // namespace tessivar
