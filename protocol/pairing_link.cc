#include "protocol/pairing_link.h"

#include <charconv>
#include <map>

#include "base/text.h"

namespace tessivar::protocol {
namespace {

bool isQueryChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':  // unreserved
    case '.':
    case '_':
    case '~':
    case '!':  // sub-delimiters
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':  // and the four more a query allows
    case '@':
    case '/':
    case '?':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string percentEncodeQuery(std::string_view text) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (isQueryChar(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0xF]);
    }
  }
  return out;
}

std::string percentDecodeQuery(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexDigitValue(s[i + 1]) >= 0 &&
        hexDigitValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigitValue(s[i + 1]) * 16 + hexDigitValue(s[i + 2])));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string buildPairingLink(std::string_view host, std::string_view port, std::string_view code,
                             std::string_view fingerprint) {
  std::string link(kPairingLinkPrefix);
  link += "host=";
  link += percentEncodeQuery(host);
  link += "&port=";
  link += port;
  link += "&code=";
  link += percentEncodeQuery(code);
  link += "&fingerprint=";
  link += percentEncodeQuery(fingerprint);
  return link;
}

bool isPairingLink(std::string_view text) {
  return text.substr(0, kPairingLinkPrefix.size()) == kPairingLinkPrefix;
}

Result<int> parsePort(std::string_view s) {
  int port = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  if (ec != std::errc() || p != s.data() + s.size() || port < 1 || port > 65535) {
    return Error("bad port " + std::string(s));
  }
  return port;
}

Result<PairingLink> parsePairingLink(std::string_view text) {
  if (!isPairingLink(text)) return Error("not a pairing link");
  std::map<std::string, std::string, std::less<>> q;
  std::string_view rest = text.substr(kPairingLinkPrefix.size());
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    auto eq = part.find('=');
    if (eq != std::string_view::npos) {
      q[percentDecodeQuery(part.substr(0, eq))] = percentDecodeQuery(part.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  auto value = [&q](std::string_view name) {
    auto it = q.find(name);
    return it == q.end() ? std::string() : it->second;
  };
  PairingLink link;
  link.host = value("host");
  link.code = value("code");
  link.fingerprint = value("fingerprint");
  // The host goes to the resolver as a C string: a NUL would cut it short.
  if (link.host.empty() || link.host.find('\0') != std::string::npos) {
    return Error("pairing link has no host");
  }
  if (link.fingerprint.size() != 32) return Error("pairing link has no valid fingerprint");
  auto port = parsePort(value("port"));
  if (!port) return port.error().wrap("pairing link");
  link.port = *port;
  return link;
}

}  // namespace tessivar::protocol
