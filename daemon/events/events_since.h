// The `events.since` method's parameters and its call into the event store.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/cancel.h"
#include "base/result.h"
#include "daemon/events/event_record.h"
#include "daemon/events/events.h"

namespace tessivar {

// The error text a phone gets for parameters that do not decode.
inline constexpr std::string_view kBadEventsParams = "bad events params";

struct EventsSinceRequest {
  int64_t cursor = 0;  // the last cursor seen; 0 starts at the beginning
  int limit = 0;       // 0 (or out of range) selects the default page size
};

// Optional parameters: empty text and JSON null give the zero values, keys
// that are not fields are ignored and names match without regard to case.
// Anything else that is not an object with integer fields fails with
// "bad events params" (the decoder's own message kept as the cause).
Result<EventsSinceRequest> decodeEventsSinceRequest(std::string_view rawParams);

// `since` for the calling peer.
Result<EventsSinceResult> eventsSince(EventStore& store, const CancelToken& token,
                                      std::string_view peerID, const EventsSinceRequest& req);

}  // namespace tessivar
