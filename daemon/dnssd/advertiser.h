// DNS-SD advertisement of the daemon: one `_tessivar._tcp` instance in
// `local.` with the daemon's port, one IPv4 address and four TXT strings,
// registered through the system's responder (platform/dnssd.h) and withdrawn
// when the run token ends or the advertiser is destroyed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "platform/dnssd.h"

namespace tessivar {

inline constexpr const char* kMDNSServiceType = "_tessivar._tcp";
inline constexpr const char* kMDNSDomain = "local";
inline constexpr const char* kMDNSNoAddressError =
    "no non-loopback IPv4 address for Bonjour advertisement";
// How long startMDNS waits for the responder to finish probing and establish the records.
inline constexpr std::chrono::seconds kMDNSEstablishWait{10};

// The four TXT strings, in this order: proto, pairing, version, fingerprint.
std::vector<std::string> mdnsTXT(bool pairingEnabled, const std::string& fingerprint);

// Everything that is registered, built once before registration.
struct MDNSAdvertisement {
  std::string instance;  // "tessivard-" + label
  std::string hostLabel;
  std::string hostName;  // label + ".local"
  std::string ipv4;      // dotted quad
  int port = 0;
  std::vector<std::string> txt;
};

// Checks the parts and builds the advertisement: no address gives
// kMDNSNoAddressError; an empty label, one longer than 48 bytes, an address
// that is not a dotted IPv4 quad or a port outside 1..65535 is refused.
Result<MDNSAdvertisement> buildMDNSAdvertisement(int port, std::vector<std::string> txt,
                                                 const std::string& hostLabel,
                                                 const std::optional<std::string>& ipv4);

// A running registration: destroying it (or withdraw()) withdraws the records.
using MDNSAdvertiser = platform::ServicePublication;

// Builds the advertisement and registers it; returns once the records are
// established (probing done), or with the error: no address, the responder
// not reachable ("avahi client: Daemon not running"), a registration failure,
// the run token ending first, or no result within kMDNSEstablishWait. A name
// collision takes the responder's alternative name and registers again. The
// records are withdrawn when `run` ends (a guarded task, "bonjour shutdown",
// that runs on the thread ending the token) or when the advertiser goes.
Result<std::unique_ptr<MDNSAdvertiser>> startMDNS(const CancelToken& run, int port,
                                                  std::vector<std::string> txt,
                                                  std::string hostLabel,
                                                  std::optional<std::string> ipv4);

}  // namespace tessivar
