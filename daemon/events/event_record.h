// One entry of the daemon's event history and the page of entries that
// `events.since` answers, with their wire JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "protocol/rfc3339.h"
#include "protocol/wire_json.h"

namespace tessivar {

// One history entry. An event without a peer is global; one with a peer is
// visible to that phone only.
struct CompanionEvent {
  std::string id;                // a fresh version-4 UUID when left empty
  int64_t cursor = 0;            // the row key; 0 until stored
  protocol::WallTime createdAt;  // now (UTC) when left zero
  std::string kind;              // dotted lower-case kind ("scan.tcp")
  std::string severity;          // "info" when left empty
  std::string summary;
  std::string detail;              // optional
  std::string payload;             // raw JSON text, embedded unchanged; optional
  std::string source;              // "companion" when left empty
  std::string peerID;              // empty for a global event
  std::string networkFingerprint;  // optional
  int64_t ttlSeconds = 0;          // optional lifetime hint; nothing acts on it

  // {"id","cursor","createdAt","kind","severity","summary","detail"?,
  //  "payload"?,"source","peerID"?,"networkFingerprint"?,"ttlSeconds"?};
  // optional keys are left out when empty or zero. Fails only when the
  // payload text is not JSON: "event <id> at cursor <n>: stored payload is
  // not JSON", an unserialisable error (the reply is 500, not a failed call).
  Result<protocol::JSON> toJSON() const;
};

// The answer of `events.since`: the page and the cursor to send next.
struct EventsSinceResult {
  std::vector<CompanionEvent> events;  // always written, [] when nothing is new
  int64_t nextCursor = 0;

  Result<protocol::JSON> toJSON() const;
};

}  // namespace tessivar
