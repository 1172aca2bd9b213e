/*
 * Turns stored events into wire JSON; a page converts its events one by one, in the order they are
 * held, and adds the cursor.
 */
#include "daemon/events/event_record.h"

#include <string>

namespace tessivar {

Result<protocol::JSON> CompanionEvent::toJSON() const {
  using protocol::JSON;
  JSON j = JSON::object();
  j["id"] = id;
  j["cursor"] = cursor;
  j["createdAt"] = protocol::formatRFC3339Nano(createdAt);
  j["kind"] = kind;
  j["severity"] = severity;
  j["summary"] = summary;
  if (!detail.empty()) j["detail"] = detail;
  if (!payload.empty()) {
    // Parsed so that the payload nests as a JSON value; assigning the text itself would send a
    // quoted string.
    auto parsed = protocol::parseJSON(payload);
    if (!parsed) {
      return Error(
          "event " + id + " at cursor " + std::to_string(cursor) + ": stored payload is not JSON",
          ErrorKind::unserialisable);
    }
    j["payload"] = std::move(*parsed);
  }
  j["source"] = source;
  if (!peerID.empty()) j["peerID"] = peerID;
  if (!networkFingerprint.empty()) j["networkFingerprint"] = networkFingerprint;
  if (ttlSeconds != 0) j["ttlSeconds"] = ttlSeconds;
  return j;
}

Result<protocol::JSON> EventsSinceResult::toJSON() const {
  using protocol::JSON;
  JSON list = JSON::array();
  for (const auto& ev : events) {
    auto j = ev.toJSON();
    // One event that cannot be converted fails the whole page, so the caller never gets a list
    // with a silent gap.
    if (!j) return j.error();
    list.push_back(std::move(*j));
  }
  JSON out = JSON::object();
  out["events"] = std::move(list);
  out["nextCursor"] = nextCursor;
  return out;
}

}  // namespace tessivar
