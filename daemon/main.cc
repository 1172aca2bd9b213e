// tessivard: the daemon's entry point.
#include "daemon/log.h"

int main() {
  tessivar::log::line("tessivard: not built yet");
  return 1;
}
