// Browsing through Avahi: one service browser over the system D-Bus, each
// instance resolved to its IPv4 address, on a simple poll run by the caller.
#include "platform/dnssd.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <exception>
#include <map>
#include <tuple>

namespace tessivar::platform {
namespace {

// The resolver's list, walked from its head, is in the records' wire order.
std::vector<std::string> fromStringList(AvahiStringList* l) {
  std::vector<std::string> out;
  for (AvahiStringList* p = l; p != nullptr; p = avahi_string_list_get_next(p)) {
    out.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(p)),
                     avahi_string_list_get_size(p));
  }
  return out;
}

using ServiceKey = std::tuple<std::string, std::string>;  // name, domain

struct Browse {
  AvahiSimplePoll* poll = nullptr;
  AvahiClient* client = nullptr;
  std::map<ServiceKey, FoundService> found;
  int pending = 0;
  bool allForNow = false;
  std::string failure;

  bool done() const { return !failure.empty() || (allForNow && pending == 0); }
  void wake() {
    if (done()) avahi_simple_poll_quit(poll);
  }

  // Avahi calls back through C frames: nothing may unwind through them.
  template <class F>
  void guard(F&& fn) noexcept {
    try {
      fn();
    } catch (const std::exception& e) {
      failure = std::string("discovery: ") + e.what();
    } catch (...) {
      failure = "discovery: unknown exception";
    }
  }

  static void onResolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol,
                         AvahiResolverEvent event, const char* name, const char*,
                         const char* domain, const char* host, const AvahiAddress* a, uint16_t port,
                         AvahiStringList* txt, AvahiLookupResultFlags, void* ud) {
    auto* self = static_cast<Browse*>(ud);
    self->guard([&] {
      if (event != AVAHI_RESOLVER_FOUND || name == nullptr || a == nullptr) return;
      ServiceKey key{name, domain != nullptr ? domain : ""};
      if (!self->found.count(key)) {
        char addr[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(addr, sizeof addr, a);
        FoundService s;
        s.instance = name;
        s.host = host != nullptr ? host : "";
        s.address = addr;
        s.port = port;
        s.txt = fromStringList(txt);
        self->found.emplace(std::move(key), std::move(s));
      }
    });
    // A resolution that fails (the instance went away, no A record) is
    // simply not listed.
    avahi_service_resolver_free(r);
    --self->pending;
    self->wake();
  }

  static void onBrowse(AvahiServiceBrowser* b, AvahiIfIndex iface, AvahiProtocol proto,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags, void* ud) {
    auto* self = static_cast<Browse*>(ud);
    self->guard([&] { self->handleBrowse(b, iface, proto, event, name, type, domain); });
    self->wake();
  }

  void handleBrowse(AvahiServiceBrowser* b, AvahiIfIndex iface, AvahiProtocol proto,
                    AvahiBrowserEvent event, const char* name, const char* type,
                    const char* domain) {
    switch (event) {
      case AVAHI_BROWSER_NEW:
        if (avahi_service_resolver_new(client, iface, proto, name, type, domain, AVAHI_PROTO_INET,
                                       AvahiLookupFlags(0), &Browse::onResolved, this) != nullptr) {
          ++pending;
        }
        break;
      case AVAHI_BROWSER_REMOVE:
        found.erase(ServiceKey{name, domain != nullptr ? domain : ""});
        break;
      case AVAHI_BROWSER_ALL_FOR_NOW:
        allForNow = true;
        break;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
      case AVAHI_BROWSER_FAILURE:
        failure = std::string("avahi browser: ") +
                  avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(b)));
        break;
    }
  }

  static void onClient(AvahiClient* c, AvahiClientState state, void* ud) {
    auto* self = static_cast<Browse*>(ud);
    if (state == AVAHI_CLIENT_FAILURE) {
      self->failure = std::string("avahi client: ") + avahi_strerror(avahi_client_errno(c));
      if (self->poll != nullptr) avahi_simple_poll_quit(self->poll);
    }
  }
};

}  // namespace

Result<std::vector<FoundService>> browseServices(const std::string& serviceType,
                                                 const std::string& domain,
                                                 std::chrono::milliseconds timeout) {
  Browse st;
  st.poll = avahi_simple_poll_new();
  if (st.poll == nullptr) return Error("avahi: cannot create the event loop");
  int err = 0;
  st.client = avahi_client_new(avahi_simple_poll_get(st.poll), AvahiClientFlags(0),
                               &Browse::onClient, &st, &err);
  if (st.client == nullptr) {
    avahi_simple_poll_free(st.poll);
    return Error(std::string("avahi client: ") + avahi_strerror(err));
  }
  // Resolvers and the browser belong to the client and go with it. The
  // daemon is reached over IPv4, so browsing and resolving stay on mDNS over
  // IPv4: an IPv6-side resolution of an A record that a host publishes on
  // IPv4 only would just run into Avahi's resolver timeout.
  AvahiServiceBrowser* browser =
      avahi_service_browser_new(st.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, serviceType.c_str(),
                                domain.c_str(), AvahiLookupFlags(0), &Browse::onBrowse, &st);
  if (browser == nullptr) {
    std::string msg =
        std::string("avahi browser: ") + avahi_strerror(avahi_client_errno(st.client));
    avahi_client_free(st.client);
    avahi_simple_poll_free(st.poll);
    return Error(msg);
  }

  auto until = std::chrono::steady_clock::now() + timeout;
  while (!st.done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int rc = avahi_simple_poll_iterate(st.poll, static_cast<int>(left.count()));
    if (rc != 0) break;  // quit requested, or the poll failed
  }

  avahi_service_browser_free(browser);
  avahi_client_free(st.client);
  avahi_simple_poll_free(st.poll);
  if (!st.failure.empty()) return Error(st.failure);

  std::vector<FoundService> out;
  out.reserve(st.found.size());
  for (auto& [key, s] : st.found) out.push_back(std::move(s));
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.instance < b.instance; });
  return out;
}

}  // namespace tessivar::platform
