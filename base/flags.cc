// Hand-written: the daemon's command line must behave exactly like the flag
// parser that the launchers and administrators already use with it: one or
// two dashes, -name=value, booleans that never take the next argument, the
// stop at the first non-flag, integers with 0x/0o/0b/0 prefixes and digit
// underscores, the duration text, exit 2 on a bad flag and 0 on -help, and
// the exact listing format. getopt_long, Boost.Program_options and CLI11
// each differ in several of these.
#include "base/flags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "base/text.h"

namespace tessivar {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Underscores may only separate digits, or follow a base prefix, and the
// number must not end with one.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class NumError { none, syntax, range };

// An unsigned number whose base follows from its prefix: 0b, 0o, 0x, a
// leading 0 for octal, decimal otherwise; underscores as digit separators.
NumError parseUnsignedAutoBase(std::string_view s, uint64_t& out) {
  if (s.empty()) return NumError::syntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t cutoff = UINT64_MAX / base + 1;  // the first n for which n*base overflows
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return NumError::syntax;
    }
    if (d >= base) return NumError::syntax;
    if (n >= cutoff) return NumError::range;
    n *= base;
    uint64_t n1 = n + d;
    if (n1 < n) return NumError::range;
    n = n1;
  }
  if (underscores && !underscoreOK(whole)) return NumError::syntax;
  out = n;
  return NumError::none;
}

NumError parseSigned(std::string_view s, int64_t& out) {
  if (s.empty()) return NumError::syntax;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t un = 0;
  NumError e = parseUnsignedAutoBase(s, un);
  if (e != NumError::none) return e;
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  if (!neg && un >= kCutoff) return NumError::range;
  if (neg && un > kCutoff) return NumError::range;
  out = neg ? static_cast<int64_t>(uint64_t{0} - un) : static_cast<int64_t>(un);
  return NumError::none;
}

bool parseBool(std::string_view s, bool& out) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) {
      out = true;
      return true;
    }
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) {
      out = false;
      return true;
    }
  }
  return false;
}

// The value name for the listing: a back-quoted word in the help text (the
// quotes then dropped from the help), else the type name; none for booleans.
void unquoteUsage(std::string_view help, std::string_view typeName, std::string& name,
                  std::string& usage) {
  usage = std::string(help);
  size_t open = help.find('`');
  if (open != std::string_view::npos) {
    size_t close = help.find('`', open + 1);
    if (close != std::string_view::npos) {
      name = std::string(help.substr(open + 1, close - open - 1));
      usage = std::string(help.substr(0, open)) + name + std::string(help.substr(close + 1));
      return;
    }
  }
  name = std::string(typeName);
}

}  // namespace

void FlagSet::declare(std::string name, std::string help, std::string defText, Target target) {
  if (find(name) != nullptr) {
    std::fprintf(stderr, "%s flag redefined: %s\n", program_.c_str(), name.c_str());
    std::abort();
  }
  flags_.push_back(Flag{std::move(name), std::move(help), std::move(defText), target, false});
}

void FlagSet::stringFlag(std::string* target, std::string name, std::string def, std::string help) {
  *target = def;
  declare(std::move(name), std::move(help), std::move(def), target);
}

void FlagSet::intFlag(int64_t* target, std::string name, int64_t def, std::string help) {
  *target = def;
  declare(std::move(name), std::move(help), std::to_string(def), target);
}

void FlagSet::boolFlag(bool* target, std::string name, bool def, std::string help) {
  *target = def;
  declare(std::move(name), std::move(help), def ? "true" : "false", target);
}

void FlagSet::durationFlag(std::chrono::nanoseconds* target, std::string name,
                           std::chrono::nanoseconds def, std::string help) {
  *target = def;
  declare(std::move(name), std::move(help), formatGoDuration(def), target);
}

FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool FlagSet::wasSet(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f.name == name) return f.set;
  }
  return false;
}

bool FlagSet::assign(const Flag& f, std::string_view value, std::string& why) {
  why = "parse error";
  if (auto* s = std::get_if<std::string*>(&f.target)) {
    **s = std::string(value);
    return true;
  }
  if (auto* b = std::get_if<bool*>(&f.target)) return parseBool(value, **b);
  if (auto* d = std::get_if<std::chrono::nanoseconds*>(&f.target)) {
    auto r = parseGoDuration(value);
    if (!r) return false;
    **d = *r;
    return true;
  }
  int64_t v = 0;
  switch (parseSigned(value, v)) {
    case NumError::none:
      **std::get_if<int64_t*>(&f.target) = v;
      return true;
    case NumError::range:
      why = "value out of range";
      return false;
    case NumError::syntax:
      return false;
  }
  return false;
}

FlagParse FlagSet::parse(const std::vector<std::string>& args, std::ostream& err) {
  auto fail = [&](const std::string& complaint) {
    err << complaint << '\n';
    printUsage(err);
    return FlagParse::error;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    Flag* f = find(name);
    if (f == nullptr) {
      if (name == "help" || name == "h") {
        printUsage(err);
        rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        return FlagParse::help;
      }
      return fail("flag provided but not defined: -" + name);
    }
    std::string why;
    if (isBool(*f)) {
      if (!hasValue) value = "true";
      if (!assign(*f, value, why)) {
        return fail("invalid boolean value " + quoteGo(value) + " for -" + name + ": " + why);
      }
    } else {
      if (!hasValue && i < args.size()) {
        value = args[i++];
        hasValue = true;
      }
      if (!hasValue) return fail("flag needs an argument: -" + name);
      if (!assign(*f, value, why)) {
        return fail("invalid value " + quoteGo(value) + " for flag -" + name + ": " + why);
      }
    }
    f->set = true;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return FlagParse::ok;
}

void FlagSet::printUsage(std::ostream& out) const {
  out << "Usage of " << program_ << ":\n";
  printDefaults(out);
}

void FlagSet::printDefaults(std::ostream& out) const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    std::string typeName;
    std::string zero;
    if (std::holds_alternative<std::string*>(f->target)) {
      typeName = "string";
    } else if (std::holds_alternative<int64_t*>(f->target)) {
      typeName = "int", zero = "0";
    } else if (std::holds_alternative<bool*>(f->target)) {
      zero = "false";
    } else {
      typeName = "duration", zero = "0s";
    }
    std::string name, usage;
    unquoteUsage(f->help, typeName, name, usage);
    std::string line = "  -" + f->name;
    if (!name.empty()) line += " " + name;
    // A one-letter boolean keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line.push_back(c);
      }
    }
    if (f->defText != zero) {
      if (std::holds_alternative<std::string*>(f->target)) {
        line += " (default " + quoteGo(f->defText) + ")";
      } else {
        line += " (default " + f->defText + ")";
      }
    }
    out << line << '\n';
  }
}

}  // namespace tessivar
