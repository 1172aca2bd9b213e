// A small command-line flag set: string, integer, boolean and duration flags
// with defaults and help texts.
//
// Accepted forms: one or two leading dashes; -name value and -name=value; a
// boolean given bare is true and takes -name=false, never the next argument.
// Parsing stops at the first argument that is not a flag ("-" alone counts as
// one) or after a lone "--", which is consumed. A flag that is not declared,
// a malformed value or a missing value prints the complaint, then the usage
// ("Usage of NAME:" and the flag listing) to the error stream; -h, -help and
// --help print the usage alone when no such flag is declared.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/duration_text.h"

namespace tessivar {

enum class FlagParse {
  ok,     // all flags read; args() holds what follows them
  help,   // usage printed on request; the process ends with status 0
  error,  // complaint and usage printed; the process ends with status 2
};

// The exit status that goes with a parse outcome other than ok.
inline int flagExitStatus(FlagParse r) {
  return r == FlagParse::error ? 2 : 0;
}

class FlagSet {
 public:
  // `programName` appears in "Usage of <programName>:".
  explicit FlagSet(std::string programName) : program_(std::move(programName)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Declares a flag; its target receives the default at once and the parsed
  // value later, and must outlive the set. A help text may name the value in
  // back quotes ("read `file`"), which then replaces the type name in the
  // listing. Declaring a name twice is a programming error and aborts.
  void stringFlag(std::string* target, std::string name, std::string def, std::string help);
  void intFlag(int64_t* target, std::string name, int64_t def, std::string help);
  void boolFlag(bool* target, std::string name, bool def, std::string help);
  void durationFlag(std::chrono::nanoseconds* target, std::string name,
                    std::chrono::nanoseconds def, std::string help);

  // Parses the arguments that follow the program name; complaints and the
  // usage go to `err`.
  FlagParse parse(const std::vector<std::string>& args, std::ostream& err);

  // The arguments after the last flag that was read.
  const std::vector<std::string>& args() const { return rest_; }
  // True when the flag was given on the command line.
  bool wasSet(std::string_view name) const;

  // "Usage of NAME:\n" and the listing.
  void printUsage(std::ostream& out) const;
  // The listing, sorted by name: "  -name type\n    \thelp (default value)\n";
  // a boolean has no type name, a one-letter boolean keeps its help on the
  // same line after a tab, and the default is shown when it is not the zero
  // value (strings quoted).
  void printDefaults(std::ostream& out) const;

 private:
  using Target = std::variant<std::string*, int64_t*, bool*, std::chrono::nanoseconds*>;
  struct Flag {
    std::string name;
    std::string help;
    std::string defText;  // the default in the value's text form
    Target target;
    bool set = false;
  };

  void declare(std::string name, std::string help, std::string defText, Target target);
  Flag* find(std::string_view name);
  // Assigns `value`; false when it does not parse, with the reason.
  static bool assign(const Flag& f, std::string_view value, std::string& why);
  static bool isBool(const Flag& f) { return std::holds_alternative<bool*>(f.target); }

  std::string program_;
  std::vector<Flag> flags_;  // in declaration order
  std::vector<std::string> rest_;
};

}  // namespace tessivar
