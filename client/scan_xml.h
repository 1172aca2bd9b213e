// A scan result as the XML document that network scanners' tooling reads
// (the `nmaprun` format: a host with its address and ports, each port with
// its state and service, closed ports counted in `extraports`), so that
// report viewers and `ndiff` take tessivarctl's results as they take a
// scanner's. The document names its writer (scanner="tessivarctl") and
// otherwise follows that format's DTD. The banner becomes the service's
// product (its first line) and extra information (the rest); the TLS facts
// become the output of one script, `ssl-cert` (the certificate and the
// handshake), and in short the service's version (the protocol) and extra
// information.
//
// Written by hand: the document has a fixed shape and the only rule to get
// right is escaping, which no XML library is needed for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/wire_json.h"

namespace tessivar::client {

// How the scan was run, beside its result.
struct ScanRunFacts {
  std::string args;         // the command line, as typed
  std::vector<int> ports;   // the ports asked for
  int64_t startMillis = 0;  // Unix time when the call was made
  int64_t endMillis = 0;    // and when the answer came
  std::string version;      // tessivarctl's
};

// The service name people know a TCP port by ("ssh", "https"), or "unknown".
std::string tcpServiceName(int port);

// "21-22,80,8000-8002": the distinct ports, ascending, runs joined.
std::string portRanges(std::vector<int> ports);

// The document for the scan.tcp result `scan`.
std::string scanResultXML(const protocol::JSON& scan, const ScanRunFacts& run);

}  // namespace tessivar::client
