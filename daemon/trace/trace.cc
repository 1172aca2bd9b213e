/*
 * Turns a trace request into one bounded run of the system's traceroute. runTraceUDP checks the
 * target, clamps the limits, finds the program and starts it. Output lines go through
 * parseTracerouteLine as the child runs, and the way the run ended then decides the note and the
 * truncated flag.
 */
#include "daemon/trace/trace.h"

#include <algorithm>

#include "base/ip_scope.h"
#include "base/ip_text.h"
#include "platform/child_process.h"

namespace tessivar {

TraceLimits traceLimitsFor(const TraceUDPRequest& req) {
  TraceLimits l;
  // Whole seconds only: 2900 ms gives 2, and 400 ms gives 0 and is raised to 1. 6000 ms gives 6,
  // which is out of range, so the default 2 is used.
  int wait = req.perHopTimeoutMillis / 1000;
  if (req.perHopTimeoutMillis > 0 && wait == 0) wait = 1;
  l.hops = req.maxHops >= 1 && req.maxHops <= 30 ? req.maxHops : 18;
  l.waitSeconds = wait >= 1 && wait <= 5 ? wait : 2;
  l.probes = req.probesPerHop >= 1 && req.probesPerHop <= 5 ? req.probesPerHop : 2;
  // The defaults give 18 * 2 * 2 + 5 = 77 s; the largest request, 30 * 5 * 5 + 5 = 755 s, is cut
  // to 90.
  l.budget = std::chrono::seconds(std::min(l.hops * l.waitSeconds * l.probes + 5, 90));
  return l;
}

std::vector<std::string> tracerouteArguments(const TraceLimits& limits, const std::string& target) {
  return {"-n",
          "-q",
          std::to_string(limits.probes),
          "-w",
          std::to_string(limits.waitSeconds),
          "-m",
          std::to_string(limits.hops),
          target};
}

Result<TraceUDPResult> runTraceUDP(const CancelToken& cancel, const TracePolicy& policy,
                                   const TraceUDPRequest& req) {
  auto addr = parseIPLiteral(req.target);
  if (!addr) return Error("target must be an IP address");
  if (!policy.allowPublicTrace && !isLocalScanTarget(*addr)) {
    return Error("public target refused; start with -allow-public-trace to override");
  }
  TraceLimits limits = traceLimitsFor(req);
  auto program =
      policy.program ? Result<std::filesystem::path>(*policy.program) : tracerouteBinary();
  if (!program) return program.error();

  TraceUDPResult result;
  // The program's argument is rendered from the parsed address, so the request's raw text never
  // reaches the command line.
  result.target = canonicalIPText(*addr);
  // The budget ends the run on its own, or earlier with the call.
  CancelSource budget(cancel, CancelToken::Clock::now() + limits.budget);

  platform::ChildCommand command;
  command.program = *program;
  command.args = tracerouteArguments(limits, result.target);
  command.out.onLine = [&result](std::string_view line) {
    if (auto hop = parseTracerouteLine(line)) result.hops.push_back(std::move(*hop));
  };
  auto run = platform::runChild(budget.token(), command);
  if (!run) return run.error();

  result.durationMillis =
      std::chrono::duration_cast<std::chrono::milliseconds>(run->elapsed).count();
  // Hops read before the kill stay in the result, so a truncated trace is still a success.
  if (run->killed == platform::ChildResult::Kill::timeLimit) {
    result.truncated = true;
    result.note = std::string(kTraceBudgetNote);
  } else if (!run->success()) {
    result.note = run->failureText();
  }
  return result;
}

}  // namespace tessivar
