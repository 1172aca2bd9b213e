// The daemon's event history as the programs share it, named once: the
// table in events.sqlite (protocol/config_files.h) and its columns, which
// the daemon creates, writes and pages through (daemon/events) and the
// companion app reads with the sqlite3 tool (app/core/digest.h), and the
// kinds of event the daemon records, which the app's digest and tessivarctl
// look for.
#pragma once

#include <string_view>

namespace tessivar::protocol {

namespace event_table {
inline constexpr std::string_view kName = "companion_events";

// The columns, in table order.
inline constexpr std::string_view kCursor = "cursor";         // the row key, in order of recording
inline constexpr std::string_view kID = "id";                 // a version-4 UUID
inline constexpr std::string_view kCreatedAt = "created_at";  // RFC 3339 text
inline constexpr std::string_view kKind = "kind";             // one of event_kind below
inline constexpr std::string_view kSeverity = "severity";
inline constexpr std::string_view kSummary = "summary";
inline constexpr std::string_view kDetail = "detail";
inline constexpr std::string_view kPayloadJSON = "payload_json";
inline constexpr std::string_view kSource = "source";
inline constexpr std::string_view kPeerID = "peer_id";  // NULL for an event every phone sees
inline constexpr std::string_view kNetworkFingerprint = "network_fingerprint";
inline constexpr std::string_view kTTLSeconds = "ttl_seconds";
}  // namespace event_table

namespace event_kind {
// The daemon started serving (global).
inline constexpr std::string_view kCompanionStarted = "companion.started";
// The LAN watcher's first neighbour set (global).
inline constexpr std::string_view kLANBaseline = "lan.baseline";
// A later neighbour set differs from the one before it (global).
inline constexpr std::string_view kLANDelta = "lan.delta";
// A phone's TCP scan, UDP traceroute and packet capture (that phone's only).
inline constexpr std::string_view kScanTCP = "scan.tcp";
inline constexpr std::string_view kTraceUDP = "trace.udp";
inline constexpr std::string_view kCaptureStart = "capture.start";
// An explicit LAN snapshot. The daemon records none (lan.snapshot answers
// without an event); the digest counts it as routine should a row carry it.
inline constexpr std::string_view kLANSnapshot = "lan.snapshot";
}  // namespace event_kind

}  // namespace tessivar::protocol
