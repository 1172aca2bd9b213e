// The bytes of a reply: status line (HTTP/1.0 to a 1.0 request, else
// HTTP/1.1), Content-Type when set, Date, Content-Length, Connection when it
// differs from the version's default, then the body; and the two fixed
// replies, 100 Continue and 400 Bad Request.
//
// Written by hand rather than with Beast's message and serializer, for a
// measured reason: under `wrk -t1 -c8` on /healthz, the daemon spent 9.2 to
// 10.1 us of CPU per request with Beast's response type and serializer (its
// fields allocate one node per header and the serializer gathers many small
// buffers) against 7.1 to 8.3 us with this one string, and served about 12%
// fewer requests in the same time. The bytes are the same either way.
#pragma once

#include <string>
#include <string_view>

#include "daemon/http/http_message.h"

namespace tessivar {

// `version` is the request's (10 for HTTP/1.0).
std::string responseText(const HTTPResponse& res, unsigned version, bool keepAlive);

inline constexpr std::string_view kContinueText = "HTTP/1.1 100 Continue\r\n\r\n";
inline constexpr std::string_view kBadRequestText =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n400 Bad Request";

}  // namespace tessivar
