// The build tree's paths, given to this file alone by the build (see
// tests/CMakeLists.txt).
#include "tests/support/build_paths.h"

namespace tessivar::test {

std::string daemonBinary() {
  return TESSIVARD_BIN;
}

std::string captureDaemonBinary() {
  return TESSIVARD_PCAP_BIN;
}

std::string ctlBinary() {
  return TESSIVARCTL_BIN;
}

std::string companionBinary() {
  return COMPANION_BIN;
}

std::string helperBinary(const std::string& name) {
  return std::string(TESSIVAR_HELPER_DIR) + "/" + name;
}

std::string sourceDir() {
  return TESSIVAR_SOURCE_DIR;
}

}  // namespace tessivar::test
