// Hand-written: neither std::chrono nor any library at hand reads or writes
// this duration text, and the flag listing, the log lines and the phones
// expect it byte for byte (units, trimmed fractions, the "0" special case,
// the nanosecond overflow bound).
#include "base/duration_text.h"

#include <cstdint>

namespace tessivar {
namespace {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kLimit = uint64_t{1} << 63;  // one past the largest positive duration

// Writes the fraction v / 10^prec in front of `w` without trailing zeros
// (and without the point when the fraction is zero); returns v / 10^prec.
uint64_t prependFraction(std::string& w, uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  if (print) w.insert(0, "." + digits);
  return v;
}

void prependInt(std::string& w, uint64_t v) {
  w.insert(0, std::to_string(v));
}

// The error texts quote the input with every byte outside printable ASCII
// written as \xNN.
std::string quoteInput(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c >= 0x80) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

uint64_t unitValue(std::string_view u) {
  if (u == "ns") return kNanosecond;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return kMicrosecond;  // us, µs, μs
  if (u == "ms") return kMillisecond;
  if (u == "s") return kSecond;
  if (u == "m") return kMinute;
  if (u == "h") return kHour;
  return 0;
}

}  // namespace

std::string formatGoDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Two's complement negation in unsigned arithmetic also covers the minimum.
  uint64_t u = neg ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string w;
  if (u < kSecond) {
    if (u == 0) return "0s";
    int prec;
    if (u < kMicrosecond) {
      prec = 0;
      w = "ns";
    } else if (u < kMillisecond) {
      prec = 3;
      w = "\xC2\xB5s";  // µs
    } else {
      prec = 6;
      w = "ms";
    }
    u = prependFraction(w, u, prec);
    prependInt(w, u);
  } else {
    w = "s";
    u = prependFraction(w, u, 9);
    prependInt(w, u % 60);
    u /= 60;
    if (u > 0) {
      w.insert(0, "m");
      prependInt(w, u % 60);
      u /= 60;
      if (u > 0) {
        w.insert(0, "h");
        prependInt(w, u);
      }
    }
  }
  if (neg) w.insert(0, "-");
  return w;
}

Result<std::chrono::nanoseconds> parseGoDuration(std::string_view orig) {
  auto invalid = [&] { return Error("time: invalid duration " + quoteInput(orig)); };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    // The whole part; overflow of it is an error.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction; digits past what 63 bits hold only lose precision.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return invalid();
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !isDigit(s[k])) ++k;
    if (k == 0) return Error("time: missing unit in duration " + quoteInput(orig));
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit = unitValue(u);
    if (unit == 0) {
      return Error("time: unknown unit " + quoteInput(u) + " in duration " + quoteInput(orig));
    }
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    // Both terms are at most 2^63, so test before adding: the sum of two
    // such terms would wrap around to a small value.
    if (v > kLimit - total) return invalid();
    total += v;
  }
  if (neg) {
    // total <= 2^63 here: its negation is representable.
    return std::chrono::nanoseconds(static_cast<int64_t>(uint64_t{0} - total));
  }
  if (total > kLimit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace tessivar
