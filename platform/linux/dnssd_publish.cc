// The advertisement goes through Avahi, the responder every Linux desktop
// already runs, rather than a second responder on port 5353. The daemon owns
// two entry groups: one with the instance's PTR, SRV and TXT records, and,
// when the label is not Avahi's own host name, one with an A record for
// label.local (without a reverse PTR, which would collide with Avahi's own
// one for the same address). Apart, a collision says which name is taken:
// the instance takes Avahi's alternative service name, a taken host name
// takes Avahi's alternative host name and moves the instance along.
// Avahi's callbacks run on its threaded poll; the groups are touched only
// there, by the starting thread before the poll runs, or after stop() has
// ended the poll. A host label the caller passes is used as it is: checking
// it is the caller's part.
#include "platform/dnssd.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <condition_variable>
#include <exception>
#include <mutex>

#include "base/log.h"
#include "base/recover_task.h"
#include "base/text.h"

namespace tessivar::platform {
namespace {

// Avahi calls back through C frames and the run token's callbacks run on the
// canceller's thread: nothing may unwind through either, so both go through
// recoverTask.

// Avahi keeps string lists last-added-first and sends them reversed, so
// adding in our order gives the records in our order on the wire.
AvahiStringList* toStringList(const std::vector<std::string>& txt) {
  AvahiStringList* l = nullptr;
  for (const auto& s : txt) {
    l = avahi_string_list_add_arbitrary(l, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  return l;
}

}  // namespace

struct ServicePublication::Impl {
  explicit Impl(ServiceRecords r) : ad(std::move(r)), name(ad.instance), hostLabel(ad.hostLabel) {}

  const ServiceRecords ad;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  // Touched only on the poll thread, or by the starting thread before the
  // poll runs, or with the poll stopped. The A record has its own group so
  // that a collision tells which name someone else holds.
  AvahiEntryGroup* serviceGroup = nullptr;
  AvahiEntryGroup* addressGroup = nullptr;

  enum class Phase { pending, established, failed };
  mutable std::mutex mu;  // guards the members below
  std::condition_variable cv;
  Phase phase = Phase::pending;
  std::string failure;
  std::string name;       // the instance name, Avahi's alternative after a collision
  std::string hostLabel;  // likewise for the host name
  bool withAddress = false;
  bool serviceUp = false, addressUp = false;

  std::mutex stopMu;  // serialises stop() between the owner and the run-token task
  bool stopped = false;

  // Records a failure: before establishment it is publishService's answer; later
  // it means the records are gone, which is logged once.
  void fail(const std::string& msg) {
    {
      std::lock_guard lk(mu);
      if (phase == Phase::established) log::line("bonjour withdrawn: " + msg);
      if (phase == Phase::failed) return;
      phase = Phase::failed;
      failure = msg;
    }
    cv.notify_all();
  }

  void groupEstablished(AvahiEntryGroup* g) {
    std::string current;
    bool again = false;
    {
      std::lock_guard lk(mu);
      if (phase == Phase::failed) return;
      if (g == serviceGroup) serviceUp = true;
      if (g == addressGroup) addressUp = true;
      if (!serviceUp || (withAddress && !addressUp)) return;
      again = phase == Phase::established || name != ad.instance || hostLabel != ad.hostLabel;
      phase = Phase::established;
      current = name + " on " + hostLabel + "." + ad.domain;
    }
    cv.notify_all();
    if (again) log::line("bonjour advertising as " + current);
  }

  std::string currentName() const {
    std::lock_guard lk(mu);
    return name;
  }
  std::string currentHostName() const {
    std::lock_guard lk(mu);
    return hostLabel + "." + ad.domain;
  }

  void renameService() {
    std::lock_guard lk(mu);
    serviceUp = false;
    if (char* alt = avahi_alternative_service_name(name.c_str())) {
      name = alt;
      avahi_free(alt);
    }
  }
  void renameHost() {
    std::lock_guard lk(mu);
    if (char* alt = avahi_alternative_host_name(hostLabel.c_str())) {
      hostLabel = alt;
      avahi_free(alt);
    }
  }

  bool ensureGroup(AvahiClient* c, AvahiEntryGroup*& g) {
    if (g == nullptr) g = avahi_entry_group_new(c, &Impl::onGroup, this);
    if (g == nullptr) {
      fail("avahi entry group: " + std::string(avahi_strerror(avahi_client_errno(c))));
      return false;
    }
    return true;
  }

  // The A record for the host name, unless that name is Avahi's own: Avahi
  // then answers for it already. Returns false after a failure.
  bool publishAddress(AvahiClient* c) {
    avahi_entry_group_reset(addressGroup);
    const char* own = avahi_client_get_host_name(c);
    for (int attempt = 0; attempt < 64; ++attempt) {
      std::string label;
      {
        std::lock_guard lk(mu);
        label = hostLabel;
        withAddress = own == nullptr || !asciiEqualFold(own, label);
        addressUp = false;
        if (!withAddress) return true;
      }
      AvahiAddress addr{};
      if (avahi_address_parse(ad.ipv4.c_str(), AVAHI_PROTO_INET, &addr) == nullptr) {
        fail("avahi add address: invalid address " + quoteGo(ad.ipv4));
        return false;
      }
      std::string host = label + "." + ad.domain;
      int rc = avahi_entry_group_add_address(addressGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                             AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &addr);
      if (rc == AVAHI_ERR_COLLISION) {  // another client on this host holds the name
        renameHost();
        continue;
      }
      if (rc < 0) {
        fail("avahi add address " + host + ": " + avahi_strerror(rc));
        return false;
      }
      rc = avahi_entry_group_commit(addressGroup);
      if (rc < 0) {
        fail("avahi commit: " + std::string(avahi_strerror(rc)));
        return false;
      }
      return true;
    }
    fail("avahi add address: no free host name");
    return false;
  }

  // SRV, TXT and PTR records of the instance, pointing at the host name.
  void publishService() {
    avahi_entry_group_reset(serviceGroup);
    AvahiStringList* txt = toStringList(ad.txt);
    int rc = 0;
    for (int attempt = 0; attempt < 64; ++attempt) {
      std::string n = currentName();
      std::string host = currentHostName();
      rc = avahi_entry_group_add_service_strlst(serviceGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                AVAHI_PUBLISH_NO_COOKIE, n.c_str(),
                                                ad.serviceType.c_str(), ad.domain.c_str(),
                                                host.c_str(), static_cast<uint16_t>(ad.port), txt);
      if (rc != AVAHI_ERR_COLLISION) break;  // a local collision is answered at once
      renameService();
      avahi_entry_group_reset(serviceGroup);
    }
    avahi_string_list_free(txt);
    if (rc < 0) {
      fail("avahi add service: " + std::string(avahi_strerror(rc)));
      return;
    }
    rc = avahi_entry_group_commit(serviceGroup);
    if (rc < 0) fail("avahi commit: " + std::string(avahi_strerror(rc)));
  }

  void publishAll(AvahiClient* c) {
    if (!ensureGroup(c, serviceGroup) || !ensureGroup(c, addressGroup)) return;
    {
      std::lock_guard lk(mu);
      serviceUp = false;
    }
    if (publishAddress(c)) publishService();
  }

  void withdrawAll() {
    {
      std::lock_guard lk(mu);
      serviceUp = addressUp = false;
    }
    if (serviceGroup != nullptr) avahi_entry_group_reset(serviceGroup);
    if (addressGroup != nullptr) avahi_entry_group_reset(addressGroup);
  }

  static void onClient(AvahiClient* c, AvahiClientState state, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    recoverTask("bonjour", [&] {
      switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
          self->publishAll(c);
          break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
          // Avahi is (re)claiming its own host name; the records go back,
          // measured against its new name, once it runs again.
          self->withdrawAll();
          break;
        case AVAHI_CLIENT_FAILURE:
          self->fail("avahi client: " + std::string(avahi_strerror(avahi_client_errno(c))));
          break;
        case AVAHI_CLIENT_CONNECTING:
          break;
      }
    });
  }

  static void onGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    recoverTask("bonjour", [&] {
      switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
          self->groupEstablished(g);
          break;
        case AVAHI_ENTRY_GROUP_COLLISION:
          // Someone else on the link holds the name and Avahi has withdrawn
          // the group: register again under Avahi's alternative name. A
          // taken host name moves the instance too, to the new host name.
          if (g == self->addressGroup) {
            std::string old = self->currentHostName();
            self->renameHost();
            log::line("bonjour host name collision on " + old + " · renaming to " +
                      self->currentHostName());
            self->publishAll(avahi_entry_group_get_client(g));
          } else if (g == self->serviceGroup) {
            std::string old = self->currentName();
            self->renameService();
            log::line("bonjour name collision on " + quoteGo(old) + " · renaming to " +
                      quoteGo(self->currentName()));
            self->publishService();
          }
          break;
        case AVAHI_ENTRY_GROUP_FAILURE:
          self->fail("avahi entry group: " + std::string(avahi_strerror(avahi_client_errno(
                                                 avahi_entry_group_get_client(g)))));
          break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
          break;
      }
    });
  }

  // Withdraws the records and disconnects. The poll thread is stopped first
  // so no callback runs meanwhile; freeing a group asks Avahi (a blocking
  // D-Bus call, bounded by D-Bus's reply timeout) to send the goodbyes.
  void stop() {
    std::lock_guard sl(stopMu);
    if (stopped) return;
    stopped = true;
    if (poll != nullptr) avahi_threaded_poll_stop(poll);
    for (AvahiEntryGroup** g : {&serviceGroup, &addressGroup}) {
      if (*g != nullptr) avahi_entry_group_free(*g);
      *g = nullptr;
    }
    if (client != nullptr) {
      avahi_client_free(client);
      client = nullptr;
    }
    if (poll != nullptr) {
      avahi_threaded_poll_free(poll);
      poll = nullptr;
    }
    {
      std::lock_guard lk(mu);
      if (phase == Phase::pending) {
        phase = Phase::failed;
        failure = "advertisement stopped";
      }
    }
    cv.notify_all();
  }
};

ServicePublication::ServicePublication(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

ServicePublication::~ServicePublication() {
  withdraw();
  onRunEnd_.reset();
}

void ServicePublication::withdraw() {
  if (impl_) impl_->stop();
}

std::string ServicePublication::instanceName() const {
  return impl_->currentName();
}

std::string ServicePublication::hostName() const {
  return impl_->currentHostName();
}

bool ServicePublication::publishesAddress() const {
  std::lock_guard lk(impl_->mu);
  return impl_->withAddress;
}

Result<std::unique_ptr<ServicePublication>> publishService(const CancelToken& run,
                                                           ServiceRecords records,
                                                           std::chrono::seconds establishWait) {
  if (run.cancelled()) return Error(run.errorText());

  auto impl = std::make_shared<ServicePublication::Impl>(std::move(records));
  impl->poll = avahi_threaded_poll_new();
  if (impl->poll == nullptr) return Error("avahi: cannot create the event loop");
  int err = 0;
  // The first state callback (and with it the registration) runs inside this
  // call, before the poll thread starts.
  impl->client = avahi_client_new(avahi_threaded_poll_get(impl->poll), AvahiClientFlags(0),
                                  &ServicePublication::Impl::onClient, impl.get(), &err);
  if (impl->client == nullptr) {
    std::string msg = avahi_strerror(err);
    impl->stop();
    return Error("avahi client: " + msg);
  }
  if (avahi_threaded_poll_start(impl->poll) < 0) {
    impl->stop();
    return Error("avahi: cannot start the event loop");
  }

  auto adv = std::make_unique<ServicePublication>(impl);
  // The shutdown task: withdraws the records once the run token ends. It
  // also wakes the wait below if that happens before establishment.
  adv->onRunEnd_ = run.onCancel([impl] { recoverTask("bonjour shutdown", [&] { impl->stop(); }); });

  auto until = std::chrono::steady_clock::now() + establishWait;
  if (auto d = run.deadline(); d && *d < until) until = *d;
  std::unique_lock lk(impl->mu);
  bool settled = impl->cv.wait_until(
      lk, until, [&] { return impl->phase != ServicePublication::Impl::Phase::pending; });
  auto phase = impl->phase;
  std::string failure = impl->failure;
  lk.unlock();

  if (settled && phase == ServicePublication::Impl::Phase::established) return adv;
  adv->withdraw();
  if (run.cancelled()) return Error(run.errorText());
  if (!settled) {
    return Error("avahi: records not established within " + std::to_string(establishWait.count()) +
                 "s");
  }
  return Error(failure);
}

}  // namespace tessivar::platform
