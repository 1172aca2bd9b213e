/*
 * Decodes the raw parameters of a call into a request and hands it to the store. Decoding stops at
 * the first failure, whose own message survives only as the cause behind one fixed text.
 */
#include "daemon/events/events_since.h"

#include <memory>

#include "protocol/wire_json.h"

namespace tessivar {
namespace {

Error badEventsParams(const Error& cause) {
  Error e{std::string(kBadEventsParams)};
  e.cause = std::make_shared<const Error>(cause);
  return e;
}

}  // namespace

Result<EventsSinceRequest> decodeEventsSinceRequest(std::string_view rawParams) {
  EventsSinceRequest req;
  if (rawParams.empty()) return req;
  auto j = protocol::parseJSON(rawParams);
  if (!j) return badEventsParams(j.error());
  if (auto st = protocol::expectObject(*j); !st) return badEventsParams(st.error());
  if (auto st = protocol::readField(*j, "cursor", req.cursor); !st)
    return badEventsParams(st.error());
  if (auto st = protocol::readField(*j, "limit", req.limit); !st)
    return badEventsParams(st.error());
  return req;
}

Result<EventsSinceResult> eventsSince(EventStore& store, const CancelToken& token,
                                      std::string_view peerID, const EventsSinceRequest& req) {
  // The limit goes on as the phone sent it, zero or negative included, because the store turns it
  // into a page size.
  return store.since(token, peerID, req.cursor, req.limit);
}

}  // namespace tessivar
