// Hand-written renderer: nlohmann::json's dump() writes 12.0 for a whole
// float, leaves <, >, & and U+2028/9 unescaped and offers no way to change
// either; phones compare against the reference encoder's bytes.
#include "protocol/wire_json.h"

#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace tessivar::protocol {
namespace {

void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHexDigits[c >> 4]);
            out.push_back(kHexDigits[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t n = decodeUTF8(s, i, cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

Status appendFloat(std::string& out, double f) {
  if (std::isnan(f)) return Error("json: unsupported value: NaN");
  if (std::isinf(f)) {
    return Error(f > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  }
  double a = std::fabs(f);
  char buf[64];
  std::to_chars_result r;
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  if (exp) {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  }
  std::string s(buf, r.ptr);
  if (exp) {
    // e-07 → e-7, as the reference encoder does.
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s.erase(n - 2, 1);
    }
  }
  out += s;
  return Status::Ok();
}

// `indent` is used only when `pretty`; an empty indent still breaks lines.
Status render(std::string& out, const JSON& v, bool pretty, std::string_view indent, int depth) {
  auto newline = [&](int d) {
    if (!pretty) return;
    out.push_back('\n');
    for (int k = 0; k < d; ++k) out.append(indent);
  };
  switch (v.type()) {
    case JSON::value_t::null:
      out += "null";
      return Status::Ok();
    case JSON::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return Status::Ok();
    case JSON::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return Status::Ok();
    case JSON::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return Status::Ok();
    case JSON::value_t::number_float:
      return appendFloat(out, v.get<double>());
    case JSON::value_t::string:
      appendString(out, v.get_ref<const std::string&>());
      return Status::Ok();
    case JSON::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return Status::Ok();
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        if (auto st = render(out, e, pretty, indent, depth + 1); !st) return st;
      }
      newline(depth);
      out.push_back(']');
      return Status::Ok();
    }
    case JSON::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return Status::Ok();
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        appendString(out, k);
        out.push_back(':');
        if (pretty) out.push_back(' ');
        if (auto st = render(out, e, pretty, indent, depth + 1); !st) return st;
      }
      newline(depth);
      out.push_back('}');
      return Status::Ok();
    }
    case JSON::value_t::binary:
      if (isOutOfRangeNumber(v)) {
        const auto& bytes = v.get_binary();
        out.append(bytes.begin(), bytes.end());
        return Status::Ok();
      }
      break;
    case JSON::value_t::discarded:
      break;
  }
  return Error("json: unsupported value");
}

// A number whose magnitude no double holds is still valid JSON text. The
// parser refuses it outright, so such numbers are found beforehand, read as
// 0, and stored as a marker that keeps their text (written back unchanged)
// and that no field reader accepts.
constexpr std::uint64_t kOutOfRangeSubtype = 0x4e;

struct OutOfRange {
  size_t pos = 0;
  size_t len = 0;
  size_t ordinal = 0;  // among all number tokens, in document order
};

// Whether a number token's value lies beyond the largest double (a token
// too small for a double reads as 0 and is left alone).
bool overflowsDouble(std::string_view tok) {
  double v = 0;
  auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range either way: decide by the decimal magnitude.
  size_t i = tok.front() == '-' ? 1 : 0;
  int64_t magnitude = 0;
  bool seenDigit = false;
  for (; i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i])); ++i) {
    if (seenDigit || tok[i] != '0') {
      seenDigit = true;
      ++magnitude;
    }
  }
  if (i < tok.size() && tok[i] == '.') {
    for (++i; i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i])); ++i) {
      if (seenDigit) continue;
      if (tok[i] != '0')
        seenDigit = true;
      else
        --magnitude;
    }
  }
  if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) negative = tok[i++] == '-';
    int64_t exp = 0;
    for (; i < tok.size() && std::isdigit(static_cast<unsigned char>(tok[i])); ++i) {
      exp = std::min<int64_t>(exp * 10 + (tok[i] - '0'), int64_t{1} << 40);
    }
    magnitude += negative ? -exp : exp;
  }
  return magnitude > 0;
}

// The number tokens of `text`, outside strings, that overflow a double.
std::vector<OutOfRange> outOfRangeNumbers(std::string_view text) {
  std::vector<OutOfRange> out;
  size_t ordinal = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i + 1;
      while (j < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.' ||
              text[j] == 'e' || text[j] == 'E' || text[j] == '+' || text[j] == '-')) {
        ++j;
      }
      if (overflowsDouble(text.substr(i, j - i))) out.push_back({i, j - i, ordinal});
      ++ordinal;
      i = j;
      continue;
    }
    ++i;
  }
  return out;
}

// Builds the document like nlohmann's DOM parser but refuses nesting deeper
// than the reference decoder allows, so hostile input cannot exhaust the
// stack, and puts the out-of-range marker where such a number stood.
class DepthLimitedSax : public nlohmann::detail::json_sax_dom_parser<JSON> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<JSON>;
  DepthLimitedSax(JSON& root, std::string_view text, const std::vector<OutOfRange>& outOfRange)
      : Base(root, false), text_(text), outOfRange_(outOfRange) {}
  bool start_object(std::size_t n) { return ++depth_ <= kMaxDepth && Base::start_object(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) { return ++depth_ <= kMaxDepth && Base::start_array(n); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool number_integer(JSON::number_integer_t v) { return marked() || Base::number_integer(v); }
  bool number_unsigned(JSON::number_unsigned_t v) { return marked() || Base::number_unsigned(v); }
  bool number_float(JSON::number_float_t v, const JSON::string_t& s) {
    return marked() || Base::number_float(v, s);
  }
  bool parse_error(std::size_t pos, const std::string& tok, const nlohmann::detail::exception& e) {
    failed_ = true;
    overflow_ = e.id == 406;
    message_ = e.what();
    (void)pos;
    (void)tok;
    return false;
  }
  bool failed() const { return failed_; }
  bool overflow() const { return overflow_; }
  const std::string& message() const { return message_; }

 private:
  // Stores the marker in place of the next number when it is one of the
  // out-of-range ones.
  bool marked() {
    const size_t ordinal = numbers_++;
    if (next_ >= outOfRange_.size() || outOfRange_[next_].ordinal != ordinal) return false;
    const OutOfRange& o = outOfRange_[next_++];
    const std::string_view tok = text_.substr(o.pos, o.len);
    JSON::binary_t marker(std::vector<std::uint8_t>(tok.begin(), tok.end()), kOutOfRangeSubtype);
    return Base::binary(marker);
  }

  static constexpr int kMaxDepth = 10000;
  std::string_view text_;
  const std::vector<OutOfRange>& outOfRange_;
  size_t numbers_ = 0;
  size_t next_ = 0;
  int depth_ = 0;
  bool failed_ = false;
  bool overflow_ = false;
  std::string message_;
};

Result<JSON> parseWith(std::string_view original, std::string_view text,
                       const std::vector<OutOfRange>& outOfRange, bool strict, bool* overflow) {
  JSON root;
  DepthLimitedSax sax(root, original, outOfRange);
  bool ok = false;
  try {
    ok = JSON::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                         strict);
  } catch (const std::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
  if (!ok) {
    if (overflow != nullptr) *overflow = sax.overflow();
    if (sax.failed()) return Error("json: " + sax.message());
    return Error("json: nesting too deep");
  }
  return root;
}

Result<JSON> parse(std::string_view text, bool strict) {
  // nlohmann's reader takes a NUL byte for the end of the input, so "{}\0x"
  // would read as {}. No JSON text holds one (in a string it must be escaped).
  if (strict && text.find('\0') != std::string_view::npos) {
    return Error("json: invalid character '\\x00'");
  }
  static const std::vector<OutOfRange> none;
  bool overflow = false;
  auto doc = parseWith(text, text, none, strict, &overflow);
  if (doc || !overflow) return doc;
  // The rare slow path: read the out-of-range numbers as 0, then mark them.
  auto found = outOfRangeNumbers(text);
  if (found.empty()) return doc;
  std::string zeroed;
  zeroed.reserve(text.size());
  size_t at = 0;
  for (const OutOfRange& o : found) {
    zeroed.append(text.substr(at, o.pos - at));
    zeroed.push_back('0');
    at = o.pos + o.len;
  }
  zeroed.append(text.substr(at));
  return parseWith(text, zeroed, found, strict, nullptr);
}

// "number 1e400" for an out-of-range number, else the JSON type's name.
std::string describe(const JSON& v) {
  if (isOutOfRangeNumber(v)) {
    const auto& bytes = v.get_binary();
    return "number " + std::string(bytes.begin(), bytes.end());
  }
  return v.type_name();
}

Error typeError(std::string_view name, const char* want, const JSON& got) {
  return Error("json: cannot unmarshal " + describe(got) + " into field " + std::string(name) +
               " of type " + want);
}

}  // namespace

bool isOutOfRangeNumber(const JSON& v) {
  return v.is_binary() && v.get_binary().has_subtype() &&
         v.get_binary().subtype() == kOutOfRangeSubtype;
}

Result<std::string> renderJSON(const JSON& value) {
  std::string out;
  if (auto st = render(out, value, false, {}, 0); !st) return st.error();
  return out;
}

Result<std::string> renderJSONIndent(const JSON& value, std::string_view indent) {
  std::string out;
  if (auto st = render(out, value, true, indent, 0); !st) return st.error();
  return out;
}

std::string quoteJSONString(std::string_view s) {
  std::string out;
  appendString(out, s);
  return out;
}

Result<JSON> parseJSON(std::string_view text) {
  return parse(text, true);
}
Result<JSON> parseFirstJSONValue(std::string_view text) {
  return parse(text, false);
}

const JSON* findField(const JSON& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const JSON* folded = nullptr;
  for (const auto& [k, v] : object.items()) {
    if (k == name) return &v;
    if (folded == nullptr && asciiEqualFold(k, name)) folded = &v;
  }
  return folded;
}

Status expectObject(const JSON& value) {
  if (value.is_object() || value.is_null()) return Status::Ok();
  return Error("json: cannot unmarshal " + std::string(value.type_name()) + " into record");
}

Result<int64_t> jsonToInt(const JSON& v, int64_t min, int64_t max) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    int64_t x = v.get<int64_t>();
    if (x < min || x > max) return Error("json: number out of range");
    return x;
  }
  if (v.is_number_unsigned()) {
    uint64_t x = v.get<uint64_t>();
    if (x > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        static_cast<int64_t>(x) > max || static_cast<int64_t>(x) < min) {
      return Error("json: number out of range");
    }
    return static_cast<int64_t>(x);
  }
  return Error("json: cannot unmarshal " + describe(v) + " into integer");
}

Status readField(const JSON& object, std::string_view name, std::string& out) {
  const JSON* v = findField(object, name);
  if (v == nullptr || v->is_null()) return Status::Ok();
  if (!v->is_string()) return typeError(name, "string", *v);
  out = v->get<std::string>();
  return Status::Ok();
}

Status readField(const JSON& object, std::string_view name, bool& out) {
  const JSON* v = findField(object, name);
  if (v == nullptr || v->is_null()) return Status::Ok();
  if (!v->is_boolean()) return typeError(name, "bool", *v);
  out = v->get<bool>();
  return Status::Ok();
}

Status readField(const JSON& object, std::string_view name, int64_t& out) {
  const JSON* v = findField(object, name);
  if (v == nullptr || v->is_null()) return Status::Ok();
  auto r = jsonToInt(*v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  if (!r) return typeError(name, "int64", *v);
  out = *r;
  return Status::Ok();
}

Status readField(const JSON& object, std::string_view name, int& out) {
  const JSON* v = findField(object, name);
  if (v == nullptr || v->is_null()) return Status::Ok();
  // Go's int is 64 bits; values beyond int32 are clamped by every caller's
  // own bounds, so saturate rather than refuse.
  auto r = jsonToInt(*v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  if (!r) return typeError(name, "int", *v);
  int64_t x = *r;
  if (x > std::numeric_limits<int>::max()) x = std::numeric_limits<int>::max();
  if (x < std::numeric_limits<int>::min()) x = std::numeric_limits<int>::min();
  out = static_cast<int>(x);
  return Status::Ok();
}

Status readField(const JSON& object, std::string_view name, std::vector<int>& out) {
  const JSON* v = findField(object, name);
  if (v == nullptr || v->is_null()) return Status::Ok();
  if (!v->is_array()) return typeError(name, "[]int", *v);
  std::vector<int> tmp;
  tmp.reserve(v->size());
  for (const auto& e : *v) {
    auto r = jsonToInt(e, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    if (!r) return typeError(name, "int", e);
    int64_t x = *r;
    if (x > std::numeric_limits<int>::max()) x = std::numeric_limits<int>::max();
    if (x < std::numeric_limits<int>::min()) x = std::numeric_limits<int>::min();
    tmp.push_back(static_cast<int>(x));
  }
  out = std::move(tmp);
  return Status::Ok();
}

Status readField(const JSON& object, std::string_view name, std::vector<std::string>& out) {
  const JSON* v = findField(object, name);
  if (v == nullptr || v->is_null()) return Status::Ok();
  if (!v->is_array()) return typeError(name, "[]string", *v);
  std::vector<std::string> tmp;
  for (const auto& e : *v) {
    if (!e.is_string()) return typeError(name, "string", e);
    tmp.push_back(e.get<std::string>());
  }
  out = std::move(tmp);
  return Status::Ok();
}

Status readField(const JSON& object, std::string_view name, double& out) {
  const JSON* v = findField(object, name);
  if (v == nullptr || v->is_null()) return Status::Ok();
  if (!v->is_number()) return typeError(name, "float64", *v);
  out = v->get<double>();
  return Status::Ok();
}

}  // namespace tessivar::protocol
