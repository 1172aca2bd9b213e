/*
 * Builds the whole reply in one string, so that a session can send it with a single write.
 */
#include "daemon/http/response_text.h"

#include <ctime>

#include <boost/beast/http/status.hpp>

namespace tessivar {
namespace {

// The Date header, formatted once per second per thread.
const std::string& httpDate() {
  // One cache per thread needs no lock; the returned reference holds until this thread's next
  // call.
  thread_local time_t cachedAt = 0;
  thread_local std::string cached;
  time_t now = time(nullptr);
  if (now != cachedAt) {
    struct tm tmv {};
    gmtime_r(&now, &tmv);
    char buf[64];
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tmv);
    cached = buf;
    cachedAt = now;
  }
  return cached;
}

}  // namespace

std::string responseText(const HTTPResponse& res, unsigned version, bool keepAlive) {
  namespace http = boost::beast::http;
  auto reason = http::obsolete_reason(static_cast<http::status>(res.status));
  std::string out;
  out.reserve(160 + res.body.size());
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(res.status);
  out += ' ';
  out.append(reason.data(), reason.size());
  out += "\r\n";
  if (!res.contentType.empty()) {
    out += "Content-Type: ";
    out += res.contentType;
    out += "\r\n";
  }
  out += "Date: ";
  out += httpDate();
  out += "\r\nContent-Length: ";
  // Counted in bytes and sent even when 0, so that a client on a kept connection knows where the
  // reply ends.
  out += std::to_string(res.body.size());
  out += "\r\n";
  // A kept 1.1 connection and a closing 1.0 one get no header here.
  if (!keepAlive && version != 10) out += "Connection: close\r\n";
  if (keepAlive && version == 10) out += "Connection: keep-alive\r\n";
  out += "\r\n";
  out += res.body;
  return out;
}

}  // namespace tessivar
