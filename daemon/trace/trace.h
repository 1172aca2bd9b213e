// UDP traceroute for the `trace.udp` method: the system's traceroute run with
// numeric output and bounded hops, probes and wait, read line by line into
// hops, under a wall-clock budget after which the program is killed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "daemon/trace/trace_parse.h"
#include "protocol/wire_json.h"

namespace tessivar {

// The parameters of `trace.udp`; a missing key means 0 or empty.
struct TraceUDPRequest {
  std::string target;
  int maxHops = 0;
  int probesPerHop = 0;
  int perHopTimeoutMillis = 0;

  protocol::JSON toJSON() const;
};

// The result of `trace.udp`.
struct TraceUDPResult {
  std::string target;  // canonical text
  std::vector<TraceHop> hops;
  int64_t durationMillis = 0;
  bool truncated = false;
  std::string note;

  protocol::JSON toJSON() const;
};

// What the daemon's flags decide for a trace.
struct TracePolicy {
  // -allow-public-trace: when off, only private, loopback and link-local targets.
  bool allowPublicTrace = true;
  // The program to run instead of looking one up (tests use a stand-in).
  std::optional<std::filesystem::path> program;
};

// The bounds one run uses, after clamping the request.
struct TraceLimits {
  int hops = 18;
  int waitSeconds = 2;
  int probes = 2;
  std::chrono::seconds budget{77};
};

inline constexpr std::string_view kTraceBudgetNote = "traceroute exceeded wall-clock budget";

// Decodes the raw `params` text. Empty text or anything that is not a JSON
// object (or null) with fields of the right types: "bad trace params".
Result<TraceUDPRequest> decodeTraceUDPRequest(std::string_view rawParams);

// hops 1-30 else 18; wait (whole seconds, a positive value under a second
// counts as 1) 1-5 else 2; probes 1-5 else 2; budget hops*wait*probes+5
// seconds, at most 90.
TraceLimits traceLimitsFor(const TraceUDPRequest& req);

// "-n -q P -w W -m H TARGET".
std::vector<std::string> tracerouteArguments(const TraceLimits& limits, const std::string& target);

// /usr/sbin/traceroute, /usr/bin/traceroute, /sbin/traceroute, then
// "traceroute" on PATH; else "traceroute binary not found on the companion host".
Result<std::filesystem::path> tracerouteBinary();
// The same lookup over the given fixed paths and search path.
Result<std::filesystem::path> findTraceroute(const std::vector<std::filesystem::path>& fixedPaths,
                                             std::string_view searchPath);

// Validates the request, runs the program and collects its hops. An error
// means nothing ran (validation, lookup, a call already ended) or the program
// could not start; once it started the call succeeds with whatever hops were
// read, `truncated` and the budget note when the budget ran out, or the
// program's failure ("exit status 1", "signal: killed") in `note`.
Result<TraceUDPResult> runTraceUDP(const CancelToken& cancel, const TracePolicy& policy,
                                   const TraceUDPRequest& req);

}  // namespace tessivar
