/*
 * Converts trace requests and results between their structs and JSON. Decoding parses the text,
 * checks for an object and then reads the fields; each failure gives the same message, and those
 * after the empty-text check keep the underlying error as the cause.
 */
#include <memory>

#include "daemon/trace/trace.h"

namespace tessivar {
namespace {

Error badTraceParams(const Error& cause) {
  Error e("bad trace params");
  e.cause = std::make_shared<const Error>(cause);
  return e;
}

}  // namespace

protocol::JSON TraceUDPRequest::toJSON() const {
  protocol::JSON j = protocol::JSON::object();
  j["target"] = target;
  j["maxHops"] = maxHops;
  j["probesPerHop"] = probesPerHop;
  j["perHopTimeoutMillis"] = perHopTimeoutMillis;
  return j;
}

protocol::JSON TraceUDPResult::toJSON() const {
  protocol::JSON j = protocol::JSON::object();
  j["target"] = target;
  protocol::JSON list = protocol::JSON::array();
  for (const auto& h : hops) list.push_back(h.toJSON());
  j["hops"] = std::move(list);
  j["durationMillis"] = durationMillis;
  // Left out rather than sent as false or empty, so a reader must take a missing key as that
  // value.
  if (truncated) j["truncated"] = true;
  if (!note.empty()) j["note"] = note;
  return j;
}

Result<TraceUDPRequest> decodeTraceUDPRequest(std::string_view rawParams) {
  if (rawParams.empty()) return Error("bad trace params");
  auto json = protocol::parseJSON(rawParams);
  if (!json) return badTraceParams(json.error());
  if (auto st = protocol::expectObject(*json); !st) return badTraceParams(st.error());
  TraceUDPRequest req;
  // The braced list reads all four fields, left to right, before the loop looks at a status. The
  // first bad field in this order becomes the cause, and the partly filled req is dropped.
  for (auto st : {protocol::readField(*json, "target", req.target),
                  protocol::readField(*json, "maxHops", req.maxHops),
                  protocol::readField(*json, "probesPerHop", req.probesPerHop),
                  protocol::readField(*json, "perHopTimeoutMillis", req.perHopTimeoutMillis)}) {
    if (!st) return badTraceParams(st.error());
  }
  return req;
}

}  // namespace tessivar
