/*
 * Validates the parts of the service advertisement, builds its names from the host label, then
 * hands them to the platform's publisher. Validation finishes before anything is registered, so a
 * bad argument comes back as an error with no record published.
 */
#include "daemon/dnssd/advertiser.h"

#include <arpa/inet.h>

#include "base/text.h"
#include "protocol/version.h"

namespace tessivar {
namespace {

// A DNS label holds at most 63 bytes; the 10-byte prefix "tessivard-" plus 48 makes 58, so the
// instance name fits as well.
constexpr size_t kMaxLabelBytes = 48;

}  // namespace

std::vector<std::string> mdnsTXT(bool pairingEnabled, const std::string& fingerprint) {
  return {
      "proto=tessivar-rpc",
      std::string("pairing=") + (pairingEnabled ? "available" : "disabled"),
      std::string("version=") + kDaemonVersion,
      "fingerprint=" + fingerprint,
  };
}

Result<MDNSAdvertisement> buildMDNSAdvertisement(int port, std::vector<std::string> txt,
                                                 const std::string& hostLabel,
                                                 const std::optional<std::string>& ipv4) {
  // Tested first, so a missing address is the error reported even when the label or port is also
  // bad.
  if (!ipv4) return Error(kMDNSNoAddressError);
  in_addr parsed{};
  if (::inet_pton(AF_INET, ipv4->c_str(), &parsed) != 1) {
    return Error("invalid IPv4 address " + quoteGo(*ipv4));
  }
  if (hostLabel.empty() || hostLabel.size() > kMaxLabelBytes) {
    return Error("invalid host label " + quoteGo(hostLabel) + ": want 1 to 48 bytes");
  }
  if (port < 1 || port > 65535) return Error("invalid port " + std::to_string(port));
  MDNSAdvertisement ad;
  ad.instance = "tessivard-" + hostLabel;
  ad.hostLabel = hostLabel;
  ad.hostName = hostLabel + "." + kMDNSDomain;
  ad.ipv4 = *ipv4;
  ad.port = port;
  ad.txt = std::move(txt);
  return ad;
}

Result<std::unique_ptr<MDNSAdvertiser>> startMDNS(const CancelToken& run, int port,
                                                  std::vector<std::string> txt,
                                                  std::string hostLabel,
                                                  std::optional<std::string> ipv4) {
  auto ad = buildMDNSAdvertisement(port, std::move(txt), hostLabel, ipv4);
  if (!ad) return ad.error();
  platform::ServiceRecords records;
  records.serviceType = kMDNSServiceType;
  records.domain = kMDNSDomain;
  // The advertisement is local and not used again, so its strings are moved out. The host name is
  // not passed on; the publisher gets label and domain separately.
  records.instance = std::move(ad->instance);
  records.hostLabel = std::move(ad->hostLabel);
  records.ipv4 = std::move(ad->ipv4);
  records.port = ad->port;
  records.txt = std::move(ad->txt);
  return platform::publishService(run, std::move(records), kMDNSEstablishWait);
}

}  // namespace tessivar
