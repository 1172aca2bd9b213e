// DNS-SD on the local link, through the system's responder: publishing one
// service instance (withdrawn on request or when the run token ends) and
// browsing for the instances of a service type.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace tessivar::platform {

// What one publication registers: the instance's PTR, SRV and TXT records,
// pointing at `hostLabel` in `domain`, and an A record for that host name
// holding `ipv4` unless the host name is the responder's own.
struct ServiceRecords {
  std::string serviceType;  // "_tessivar._tcp"
  std::string domain;       // "local"
  std::string instance;
  std::string hostLabel;
  std::string ipv4;  // dotted quad
  int port = 0;
  std::vector<std::string> txt;  // in the order they go on the wire
};

// A running publication. Destroying it (or withdraw()) withdraws the records
// and closes the connection to the responder; so does the end of the run
// token. A name that someone else on the link holds is replaced by the
// responder's alternative and the records are registered again.
class ServicePublication {
 public:
  struct Impl;
  explicit ServicePublication(std::shared_ptr<Impl> impl);
  ~ServicePublication();
  ServicePublication(const ServicePublication&) = delete;
  ServicePublication& operator=(const ServicePublication&) = delete;

  // Withdraws the records; idempotent and safe beside the run-token task.
  void withdraw();
  // The instance name as registered (after a collision, the alternative).
  std::string instanceName() const;
  // The host name the instance points at, with the domain.
  std::string hostName() const;
  // True when an A record for the host name was published because the label
  // differs from the responder's own host name.
  bool publishesAddress() const;

 private:
  friend Result<std::unique_ptr<ServicePublication>> publishService(const CancelToken&,
                                                                    ServiceRecords,
                                                                    std::chrono::seconds);
  std::shared_ptr<Impl> impl_;
  CancelRegistration onRunEnd_;
};

// Registers the records and returns once they are established (probing done),
// or with the error: the responder not reachable, a registration failure, the
// run token ending first, or nothing established within `establishWait`.
Result<std::unique_ptr<ServicePublication>> publishService(const CancelToken& run,
                                                           ServiceRecords records,
                                                           std::chrono::seconds establishWait);

// One instance found by browsing, resolved to an IPv4 address.
struct FoundService {
  std::string instance;
  std::string host;     // "host.local"
  std::string address;  // dotted IPv4
  int port = 0;
  std::vector<std::string> txt;  // in the order the records carry them
};

// Browses for up to `timeout` and returns what resolved, one entry per
// instance, sorted by instance name; earlier once the responder reports that
// its cache and first queries are exhausted and every resolution has ended.
// Fails when the responder is not reachable or the browse fails.
Result<std::vector<FoundService>> browseServices(const std::string& serviceType,
                                                 const std::string& domain,
                                                 std::chrono::milliseconds timeout);

}  // namespace tessivar::platform
