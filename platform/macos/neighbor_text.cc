/*
 * Turns captured tool output into Neighbor records by searching each line for the parts it needs
 * instead of cutting it into columns. Both parsers take the same path: trim the line, find an
 * address, have inet_pton confirm it, then look for the hardware address, interface and state,
 * which stay empty when absent. The address alone decides whether a line yields an entry, so error
 * text without one drops out there. The compiled patterns are shared, read-only, between calls.
 */
#include "platform/macos/neighbor_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <re2/re2.h>

#include "base/text.h"

namespace tessivar::platform::macos {
namespace {

// The patterns, by role. Each is searched for its leftmost match.
struct NeighborPatterns {
  RE2 parenthesised{R"re(\(([^)]+)\))re"};
  RE2 dottedQuad{R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re"};
  RE2 ipv6Token{R"re(\b[0-9a-fA-F:]+(?:%[A-Za-z0-9_.-]+)?\b)re"};
  RE2 linkLayer{R"re((?i)\b[0-9a-f]{1,2}(?::[0-9a-f]{1,2}){5}\b)re"};
  RE2 interfacePhrase{R"re(\bon\s+([A-Za-z0-9_.-]+))re"};
  RE2 zoneSuffix{R"re(%([A-Za-z0-9_.-]+))re"};
  RE2 stateWord{R"re(\b(incomplete|permanent|reachable|stale|delay|probe|expired|failed)\b)re"};
};

const NeighborPatterns& patterns() {
  static const NeighborPatterns p;
  return p;
}

// The whole leftmost match of `re` in `text`, if any.
bool findFirst(const RE2& re, std::string_view text, std::string* match) {
  re2::StringPiece m;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &m,
                1)) {
    return false;
  }
  match->assign(m.data(), m.size());
  return true;
}

// The first capture group of the leftmost match of `re` in `text`, if any.
bool findGroup(const RE2& re, std::string_view text, std::string* group) {
  // Without a match, `group` keeps its old content, so callers pass a string that is still empty.
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, group);
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool parsesAsIP(const std::string& text) {
  in6_addr buf{};
  return ::inet_pton(AF_INET, text.c_str(), &buf) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), &buf) == 1;
}

std::string_view firstField(std::string_view s) {
  size_t end = 0;
  while (end < s.size() && !isBlank(s[end])) ++end;
  return s.substr(0, end);
}

std::string beforePercent(std::string_view token) {
  return std::string(token.substr(0, token.find('%')));
}

}  // namespace

std::vector<Neighbor> parseARPTable(const std::vector<std::string>& lines) {
  const auto& re = patterns();
  std::vector<Neighbor> out;
  for (const std::string& line : lines) {
    std::string_view trimmed = trimSpace(line);
    if (trimmed.empty()) continue;
    std::string lower = asciiLower(trimmed);

    std::string address;
    if (!findGroup(re.parenthesised, line, &address)) findFirst(re.dottedQuad, line, &address);
    if (!parsesAsIP(address)) continue;

    Neighbor n;
    n.ip = address;
    if (findFirst(re.linkLayer, trimmed, &n.hardwareAddr))
      n.hardwareAddr = asciiLower(n.hardwareAddr);
    findGroup(re.interfacePhrase, trimmed, &n.interface);
    // The state pattern is case-sensitive, hence the lowered copy; the line above gives
    // "incomplete".
    findGroup(re.stateWord, lower, &n.state);
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<Neighbor> parseNDPTable(const std::vector<std::string>& lines) {
  const auto& re = patterns();
  std::vector<Neighbor> out;
  for (const std::string& line : lines) {
    std::string_view trimmed = trimSpace(line);
    if (trimmed.empty()) continue;
    std::string lower = asciiLower(trimmed);
    if (lower.starts_with("neighbor")) continue;

    std::string token(firstField(trimmed));
    std::string address = beforePercent(token);
    auto usable = [](const std::string& a) {
      // parsesAsIP accepts IPv4 too, so the colon is what limits this table to IPv6.
      return parsesAsIP(a) && a.find(':') != std::string::npos;
    };
    if (!usable(address)) {
      std::string found;
      if (findFirst(re.ipv6Token, trimmed, &found)) {
        // Replaced together with the address, because the zone lookup below reads the token.
        token = found;
        address = beforePercent(token);
      }
    }
    if (!usable(address)) continue;

    Neighbor n;
    n.ip = address;
    // "fe80::1%en0" gives the IP fe80::1 and the interface en0; the "on" phrase is consulted only
    // when there is no zone.
    if (!findGroup(re.zoneSuffix, token, &n.interface)) {
      findGroup(re.interfacePhrase, trimmed, &n.interface);
    }
    if (findFirst(re.linkLayer, trimmed, &n.hardwareAddr))
      n.hardwareAddr = asciiLower(n.hardwareAddr);
    findGroup(re.stateWord, lower, &n.state);
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<std::string> splitOutputLines(std::string_view output) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = output.find('\n', start);
    if (nl == std::string_view::npos) {
      // For "a\n" the second round starts at 2, the size, where substr is still valid and gives
      // the empty last piece. Empty output gives one empty string.
      lines.emplace_back(output.substr(start));
      return lines;
    }
    lines.emplace_back(output.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace tessivar::platform::macos
