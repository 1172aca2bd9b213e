#include "daemon/events/event_record.h"

namespace tessivar {

Result<protocol::Json> companionEvent::toJson() const {
  using protocol::Json;
  Json j = Json::object();
  j["id"] = id;
  j["cursor"] = cursor;
  j["createdAt"] = protocol::formatRFC3339Nano(createdAt);
  j["kind"] = kind;
  j["severity"] = severity;
  j["summary"] = summary;
  if (!detail.empty()) j["detail"] = detail;
  if (!payload.empty()) {
    auto parsed = protocol::parseJson(payload);
    if (!parsed) return parsed.error().wrap("event " + id + " payload");
    j["payload"] = std::move(*parsed);
  }
  j["source"] = source;
  if (!peerID.empty()) j["peerID"] = peerID;
  if (!networkFingerprint.empty()) j["networkFingerprint"] = networkFingerprint;
  if (ttlSeconds != 0) j["ttlSeconds"] = ttlSeconds;
  return j;
}

Result<protocol::Json> eventsSinceResult::toJson() const {
  using protocol::Json;
  Json list = Json::array();
  for (const auto& ev : events) {
    auto j = ev.toJson();
    if (!j) return j.error();
    list.push_back(std::move(*j));
  }
  Json out = Json::object();
  out["events"] = std::move(list);
  out["nextCursor"] = nextCursor;
  return out;
}

}  // namespace tessivar
