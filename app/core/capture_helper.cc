#include "app/core/capture_helper.h"

#include "protocol/daemon_command_line.h"

namespace tessivar::app {

std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string captureHelperScript(const CaptureHelperPaths& p) {
  auto assign = [](const char* name, std::string_view value) {
    return std::string(name) + "=" + shellQuote(value) + "\n";
  };
  std::string s;
  s += "#!/bin/sh\n";
  s += "set -u\n";
  s += "\n";
  s += assign("binary", p.binary.string());
  s += assign("config_dir", p.configDir.string());
  s += assign("code_file", p.pairingCodeFile.string());
  s += assign("pid_file", p.pidFile.string());
  s += assign("log_file", p.logFile.string());
  s += assign("port", p.port);
  s += "\n";
  s += "mkdir -p \"$config_dir\" \"$(dirname \"$log_file\")\" \"$(dirname \"$pid_file\")\"\n";
  s += "touch \"$code_file\" \"$log_file\"\n";
  s += "chmod 600 \"$code_file\"\n";
  s += "\n";
  s += "echo \"$(date '+%Y-%m-%d %H:%M:%S') starting packet capture helper\" >> \"$log_file\"\n";
  s += "echo \"binary: $binary\" >> \"$log_file\"\n";
  s += "echo \"config: $config_dir\" >> \"$log_file\"\n";
  s += "\n";
  s += "child=\"\"\n";
  s += "cleanup() {\n";
  s += "  if [ -n \"$child\" ]; then\n";
  s += "    kill \"$child\" 2>/dev/null || true\n";
  s += "  fi\n";
  s += "  rm -f \"$pid_file\"\n";
  s += "}\n";
  s += "trap cleanup TERM INT\n";
  s += "\n";
  // The app's own daemon command line with the script's variables, after
  // the capture switch.
  s += "\"$binary\" " + protocol::flagArgument(protocol::daemon_flag::kAllowCapture);
  for (const auto& a :
       protocol::companionDaemonArguments("\"$port\"", "\"$config_dir\"", "\"$code_file\"")) {
    s += " " + a;
  }
  s += " >> \"$log_file\" 2>&1 &\n";
  s += "child=$!\n";
  s += "echo \"$child\" > \"$pid_file\"\n";
  s += "wait \"$child\"\n";
  s += "status=$?\n";
  s += "echo \"$(date '+%Y-%m-%d %H:%M:%S') packet capture helper exited with status $status\" >> "
       "\"$log_file\"\n";
  s += "rm -f \"$pid_file\"\n";
  s += "exit \"$status\"";
  return s;
}

std::string captureHelperLaunchCommand(const std::filesystem::path& script) {
  return "/bin/sh " + shellQuote(script.string()) + " >/dev/null 2>&1 &";
}

std::string captureHelperStopScript(std::optional<int> pid, const std::filesystem::path& pidFile) {
  std::string s;
  if (pid) {
    const std::string p = std::to_string(*pid);
    s += "if kill -0 " + p + " 2>/dev/null; then\n";
    s += "  kill " + p + " 2>/dev/null || true\n";
    s += "  i=0\n";
    s += "  while kill -0 " + p + " 2>/dev/null && [ \"$i\" -lt 50 ]; do\n";
    s += "    i=$((i + 1))\n";
    s += "    sleep 0.1\n";
    s += "  done\n";
    s += "  if kill -0 " + p + " 2>/dev/null; then\n";
    s += "    kill -KILL " + p + " 2>/dev/null || true\n";
    s += "  fi\n";
    s += "fi\n";
  }
  s += "rm -f " + shellQuote(pidFile.string());
  return s;
}

namespace {
// Lead bytes and continuation bytes in place (what a UTF-8 decoder insists on).
bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    if (extra > s.size() - 1 - i) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}
}  // namespace

std::string adminShellFailureText(std::string_view output) {
  if (!validUTF8(output)) return "The administrator request was cancelled or failed.";
  const char* ws = " \t\r\n\v\f";
  auto b = output.find_first_not_of(ws);
  if (b == std::string_view::npos) return "The administrator request was cancelled or failed.";
  auto e = output.find_last_not_of(ws);
  return std::string(output.substr(b, e - b + 1));
}

}  // namespace tessivar::app
