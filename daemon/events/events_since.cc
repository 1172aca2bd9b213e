#include "daemon/events/events_since.h"

#include <memory>

#include "protocol/wire_json.h"

namespace tessivar {
namespace {

Error badParams(const Error& cause) {
  Error e{std::string(kBadEventsParams)};
  e.cause = std::make_shared<const Error>(cause);
  return e;
}

}  // namespace

Result<eventsSinceRequest> decodeEventsSinceRequest(std::string_view rawParams) {
  eventsSinceRequest req;
  if (rawParams.empty()) return req;
  auto j = protocol::parseJson(rawParams);
  if (!j) return badParams(j.error());
  if (auto st = protocol::expectObject(*j); !st) return badParams(st.error());
  if (auto st = protocol::readField(*j, "cursor", req.cursor); !st) return badParams(st.error());
  if (auto st = protocol::readField(*j, "limit", req.limit); !st) return badParams(st.error());
  return req;
}

Result<eventsSinceResult> eventsSince(eventStore& store, const CancelToken& token,
                                      std::string_view peerID, const eventsSinceRequest& req) {
  return store.since(token, peerID, req.cursor, req.limit);
}

}  // namespace tessivar
