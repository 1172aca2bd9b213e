/*
 * Reads a hop line in two stages: one pattern splits off the leading hop number, then the
 * remainder is searched for an address and for round-trip times. A hop without answers still gives
 * a TraceHop, with responded left false.
 */
#include "daemon/trace/trace_parse.h"

#include <charconv>
#include <limits>

#include <re2/re2.h>

#include "base/text.h"

namespace tessivar {
namespace {

// Latin-1 makes the patterns work on bytes: traceroute output is ASCII, and
// stray bytes that are not UTF-8 still count as characters for ".".
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

struct Patterns {
  RE2 hop{R"(^\s*(\d+)\s+(.*)$)", byteOptions()};
  // The dotted form must come first: the hex alternative matches at the same place and would take
  // just "192" from 192.168.1.1.
  RE2 addr{R"((\d+\.\d+\.\d+\.\d+|[0-9a-fA-F:]+))", byteOptions()};
  RE2 rtt{R"((\d+\.\d+)\s*ms)", byteOptions()};
};

// Compiled once per process, on first use.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

}  // namespace

protocol::JSON TraceHop::toJSON() const {
  protocol::JSON j = protocol::JSON::object();
  j["ttl"] = ttl;
  if (!addr.empty()) j["addr"] = addr;
  if (rttMillis != 0) j["rttMillis"] = rttMillis;
  j["responded"] = responded;
  return j;
}

std::optional<TraceHop> parseTracerouteLine(std::string_view line) {
  const Patterns& p = patterns();
  re2::StringPiece numberPiece, restPiece;
  if (!RE2::PartialMatch(line, p.hop, &numberPiece, &restPiece)) return std::nullopt;
  std::string_view number = numberPiece, rest = restPiece;
  TraceHop hop;
  // The pattern allows any run of digits; one too long for int64_t fails here and the line is
  // rejected.
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), hop.ttl);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;

  rest = trimSpace(rest);
  if (rest.empty()) return hop;
  // Every probe of this hop timed out.
  if (rest.front() == '*' &&
      rest.find_first_of("0123456789ABCDEFabcdef.") == std::string_view::npos) {
    return hop;
  }
  re2::StringPiece addr;
  if (RE2::PartialMatch(rest, p.addr, &addr)) {
    hop.addr = std::string(addr.data(), addr.size());
    hop.responded = true;
  }
  re2::StringPiece input(rest.data(), rest.size()), time;
  bool found = false;
  // Each match is consumed from input, so the loop ends. "4.5 ms 3.2 ms" leaves 3.2.
  while (RE2::FindAndConsume(&input, p.rtt, &time)) {
    double v = 0;
    auto [tEnd, tEc] = std::from_chars(time.data(), time.data() + time.size(), v);
    if (tEc != std::errc() || tEnd != time.data() + time.size()) continue;
    // Without `found`, the initial 0 would count as the smallest time and no measured one could
    // replace it.
    if (!found || v < hop.rttMillis) hop.rttMillis = v;
    found = true;
  }
  return hop;
}

}  // namespace tessivar
