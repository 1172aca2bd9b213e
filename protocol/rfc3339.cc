// Hand-written: std::format's chrono support is missing from this toolchain
// and strftime has neither nanoseconds nor the "Z"/"+hh:mm" offset form.
#include "protocol/rfc3339.h"

#include <ctime>

namespace tessivar::protocol {
namespace {

// Days since 1970-01-01 from a civil date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

int32_t localOffsetAt(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tmv {};
  if (localtime_r(&t, &tmv) == nullptr) return 0;
  return static_cast<int32_t>(tmv.tm_gmtoff);
}

void put2(std::string& s, unsigned v) {
  s.push_back(char('0' + v / 10 % 10));
  s.push_back(char('0' + v % 10));
}

std::string format(const WallTime& t, bool withFraction) {
  int64_t local = t.unixSeconds + t.offsetSeconds;
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t secs = local - days * 86400;
  int64_t y;
  unsigned mo, d;
  civilFromDays(days, y, mo, d);
  std::string s;
  s.reserve(35);
  if (y < 0 || y > 9999) {
    s += std::to_string(y);
  } else {
    s.push_back(char('0' + y / 1000));
    s.push_back(char('0' + y / 100 % 10));
    put2(s, static_cast<unsigned>(y % 100));
  }
  s.push_back('-');
  put2(s, mo);
  s.push_back('-');
  put2(s, d);
  s.push_back('T');
  put2(s, static_cast<unsigned>(secs / 3600));
  s.push_back(':');
  put2(s, static_cast<unsigned>(secs / 60 % 60));
  s.push_back(':');
  put2(s, static_cast<unsigned>(secs % 60));
  if (withFraction && t.nanos != 0) {
    char frac[10];
    int32_t n = t.nanos;
    for (int i = 8; i >= 0; --i) {
      frac[i] = char('0' + n % 10);
      n /= 10;
    }
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    s.push_back('.');
    s.append(frac, static_cast<size_t>(len));
  }
  if (t.offsetSeconds == 0) {
    s.push_back('Z');
  } else {
    int32_t off = t.offsetSeconds;
    s.push_back(off < 0 ? '-' : '+');
    if (off < 0) off = -off;
    off /= 60;
    put2(s, static_cast<unsigned>(off / 60));
    s.push_back(':');
    put2(s, static_cast<unsigned>(off % 60));
  }
  return s;
}

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::chrono::system_clock::time_point WallTime::timePoint() const {
  using namespace std::chrono;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(unixSeconds) + nanoseconds(nanos)));
}

WallTime utcTime(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(tp.time_since_epoch()).count();
  int64_t sec = ns / 1'000'000'000;
  int64_t rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    sec -= 1;
  }
  return WallTime{sec, static_cast<int32_t>(rem), 0};
}

WallTime localTime(std::chrono::system_clock::time_point tp) {
  WallTime t = utcTime(tp);
  t.offsetSeconds = localOffsetAt(t.unixSeconds);
  return t;
}

WallTime nowLocal() {
  return localTime(std::chrono::system_clock::now());
}
WallTime nowUTC() {
  return utcTime(std::chrono::system_clock::now());
}

WallTime inLocal(const WallTime& t) {
  WallTime r = t;
  r.offsetSeconds = localOffsetAt(t.unixSeconds);
  return r;
}

WallTime inUTC(const WallTime& t) {
  WallTime r = t;
  r.offsetSeconds = 0;
  return r;
}

WallTime addDuration(const WallTime& t, std::chrono::nanoseconds d) {
  int64_t total = static_cast<int64_t>(t.nanos) + d.count() % 1'000'000'000;
  int64_t sec = t.unixSeconds + d.count() / 1'000'000'000;
  if (total < 0) {
    total += 1'000'000'000;
    sec -= 1;
  } else if (total >= 1'000'000'000) {
    total -= 1'000'000'000;
    sec += 1;
  }
  return WallTime{sec, static_cast<int32_t>(total), t.offsetSeconds};
}

std::string formatRFC3339Nano(const WallTime& t) {
  return format(t, true);
}
std::string formatRFC3339(const WallTime& t) {
  return format(t, false);
}

Result<WallTime> parseRFC3339(std::string_view s) {
  auto bad = [&] { return Error("cannot parse time " + std::string(s)); };
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return bad();
  }
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 ||
      mi > 59 || se > 59) {
    return bad();
  }
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0 || n > 9) return bad();
    int64_t v = 0;
    for (size_t i = start; i < pos; ++i) v = v * 10 + (s[i] - '0');
    for (size_t i = n; i < 9; ++i) v *= 10;
    nanos = static_cast<int32_t>(v);
  }
  int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  int64_t unix = days * 86400 + h * 3600 + mi * 60 + se - offset;
  return WallTime{unix, nanos, offset};
}

}  // namespace tessivar::protocol
