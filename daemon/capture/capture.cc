#include "daemon/capture/capture.h"

namespace tessivar {

Result<CaptureStartRequest> decodeCaptureStartRequest(std::string_view rawParams) {
  if (rawParams.empty()) return Error("missing params");
  auto json = protocol::parseJSON(rawParams);
  if (!json) return json.error();
  if (auto st = protocol::expectObject(*json); !st) return st.error();
  CaptureStartRequest r;
  for (auto st : {protocol::readField(*json, "interface", r.interface),
                  protocol::readField(*json, "bpf", r.bpf),
                  protocol::readField(*json, "durationSeconds", r.durationSeconds),
                  protocol::readField(*json, "snapshotLength", r.snapshotLength),
                  protocol::readField(*json, "maxPackets", r.maxPackets)}) {
    if (!st) return st.error();
  }
  return r;
}

protocol::JSON CaptureStartResult::toJSON() const {
  protocol::JSON j = protocol::JSON::object();
  j["available"] = available;
  if (!interface.empty()) j["interface"] = interface;
  if (!path.empty()) j["path"] = path;
  j["packets"] = packets;
  j["bytes"] = bytes;
  j["startedAt"] = protocol::formatRFC3339Nano(startedAt);
  j["completedAt"] = protocol::formatRFC3339Nano(completedAt);
  j["durationSeconds"] = durationSeconds;
  if (summary) j["summary"] = *summary;
  return j;
}

}  // namespace tessivar
