/*
 * Runs a neighbour tool as a child process and hands its lines to the matching text parser.
 * runNeighborCommand keeps the reason for a failure, while the two table functions turn any
 * failure into an empty list, so their callers cannot tell a failed tool from an empty table.
 */
#include "platform/macos/neighbors.h"

#include "platform/child_process.h"
#include "platform/macos/neighbor_text.h"

namespace tessivar::platform::macos {

Result<std::vector<std::string>> runNeighborCommand(std::string_view program,
                                                    const std::vector<std::string>& args,
                                                    const CancelToken& token,
                                                    std::string_view searchPath,
                                                    std::chrono::milliseconds timeLimit) {
  auto path = findExecutable(program, searchPath);
  if (!path) return Error(std::string(program) + ": executable file not found in $PATH");
  ChildCommand cmd;
  cmd.program = *path;
  cmd.args = args;
  cmd.out.capture = true;
  // Error text therefore arrives among the lines, and the parsers have to skip it.
  cmd.errToOut = true;
  cmd.timeLimit = timeLimit;
  auto run = runChild(token, cmd);
  if (!run) return run.error();
  // Tested before the exit status, so a killed run gets this fixed text whatever the kind of kill,
  // and its partial output is dropped.
  if (run->killed != ChildResult::Kill::none) return Error("signal: killed");
  if (!run->success()) return Error(run->failureText());
  return splitOutputLines(run->out);
}

std::vector<Neighbor> arpNeighbors(const CancelToken& token, std::string_view searchPath) {
  auto lines = runNeighborCommand("arp", {"-an"}, token, searchPath);
  if (!lines) return {};
  return parseARPTable(*lines);
}

std::vector<Neighbor> ndpNeighbors(const CancelToken& token, std::string_view searchPath) {
  auto lines = runNeighborCommand("ndp", {"-an"}, token, searchPath);
  if (!lines) return {};
  return parseNDPTable(*lines);
}

bool commandAvailable(std::string_view name, std::string_view searchPath) {
  return findExecutable(name, searchPath).has_value();
}

}  // namespace tessivar::platform::macos
