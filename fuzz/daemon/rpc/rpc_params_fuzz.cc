// Each method's parameter decoder on raw params text (the first byte picks
// the method), and the scan plan under the default policy for a scan that
// decodes. Planning sends nothing.
#include <cstddef>
#include <cstdint>

#include "daemon/capture/capture.h"
#include "daemon/events/events_since.h"
#include "daemon/scan/scan.h"
#include "daemon/scan/scan_request.h"
#include "daemon/trace/trace.h"
#include "fuzz/support/fuzz_support.h"

using namespace tessivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto raw = fuzz::asText(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto req = decodeTCPScanRequest(raw)) {
        (void)planTCPScan(ScanPolicy{false, false}, *req);
        (void)planTCPScan(ScanPolicy{true, true}, *req);
      }
      break;
    case 1:
      (void)decodeTraceUDPRequest(raw);
      break;
    case 2:
      // Any limit decodes, zero or negative too: the event store turns those into its default page.
      (void)decodeEventsSinceRequest(raw);
      break;
    case 3:
      (void)decodeCaptureStartRequest(raw);
      break;
  }
  return 0;
}
