/*
 * Checks what the daemon announces over mDNS, in three stages: the TXT records, the advertisement
 * built from port, label and address, and the start of publishing through Avahi. The first two are
 * plain functions whose results are compared with exact values. The start tests point the system
 * bus at a path where nothing listens, so they give the same result whether or not the machine
 * runs Avahi. They exercise failures only, and each expected message shows which check came first.
 */
#include "daemon/dnssd/advertiser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/support.h"

namespace tessivar {
namespace {

const std::string kFingerprint = "0123456789abcdef0123456789abcdef";

// Points libavahi-client at a bus that does not exist, for the scope.
class DeadSystemBus {
 public:
  DeadSystemBus() {
    // The old value is copied into a string because the setenv that follows may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) old_ = old;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
  }
  // The environment belongs to the whole process, so a value left behind would reach later tests.
  // A variable that was not set before is removed rather than set to an empty string, which is why
  // old_ is optional.
  ~DeadSystemBus() {
    if (old_) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }

 private:
  test::TempDir dir_;
  std::optional<std::string> old_;
};

TEST(MdnsTXT, FourRecordsInOrder) {
  struct Case {
    bool pairing;
    const char* word;
  };
  for (auto c : {Case{true, "available"}, Case{false, "disabled"}}) {
    EXPECT_EQ(mdnsTXT(c.pairing, kFingerprint),
              (std::vector<std::string>{"proto=tessivar-rpc", std::string("pairing=") + c.word,
                                        "version=0.3", "fingerprint=" + kFingerprint}));
  }
}

TEST(MdnsAdvertisement, NamesComeFromTheLabel) {
  struct Case {
    std::string label, instance, host;
  };
  // 48 bytes is the longest label allowed. With the ten bytes of "tessivard-" the instance name
  // reaches 58, the bound checked below, which fits the 63 bytes a DNS label can hold.
  std::string longest(48, 'a');
  for (const auto& c :
       {Case{"Jane-s-MacBook-Pro", "tessivard-Jane-s-MacBook-Pro", "Jane-s-MacBook-Pro.local"},
        Case{"tessivard", "tessivard-tessivard", "tessivard.local"},
        Case{longest, "tessivard-" + longest, longest + ".local"}}) {
    auto ad = buildMDNSAdvertisement(50051, mdnsTXT(true, kFingerprint), c.label, "192.168.1.20");
    ASSERT_TRUE(ad.ok()) << ad.error().message;
    EXPECT_EQ(ad->instance, c.instance);
    EXPECT_EQ(ad->hostName, c.host);
    EXPECT_LE(ad->instance.size(), 58u);
    EXPECT_EQ(ad->ipv4, "192.168.1.20");
    EXPECT_EQ(ad->port, 50051);
    EXPECT_EQ(ad->txt, mdnsTXT(true, kFingerprint));
  }
}

TEST(MdnsAdvertisement, TakesAnyIPv4TheAddressPickerGives) {
  // A link-local or public address is advertised as it is.
  for (const char* addr : {"169.254.10.20", "203.0.113.7", "10.0.0.1"}) {
    auto ad = buildMDNSAdvertisement(1, {}, "host", std::string(addr));
    ASSERT_TRUE(ad.ok()) << addr << ": " << ad.error().message;
    EXPECT_EQ(ad->ipv4, addr);
  }
  // The upper end of the port range; the loop above uses port 1, the lower end. The refusal cases
  // take the neighbours, 0 and 65536.
  EXPECT_TRUE(buildMDNSAdvertisement(65535, {}, "host", "10.0.0.1").ok());
}

TEST(MdnsAdvertisement, RefusesWhatCannotBeAdvertised) {
  struct Case {
    // A plain int, so that 65536 arrives as it is; in 16 bits it would wrap to 0 and be reported
    // as another port.
    int port;
    std::string label;
    std::optional<std::string> ipv4;
    std::string error;
  };
  const Case cases[] = {
      {50051, "host", std::nullopt, "no non-loopback IPv4 address for Bonjour advertisement"},
      {50051, "host", "fe80::1", "invalid IPv4 address \"fe80::1\""},
      {50051, "host", "10.0.0", "invalid IPv4 address \"10.0.0\""},
      {50051, "host", "10.0.0.256", "invalid IPv4 address \"10.0.0.256\""},
      {50051, "", "10.0.0.1", "invalid host label \"\": want 1 to 48 bytes"},
      {50051, std::string(49, 'a'), "10.0.0.1",
       "invalid host label \"" + std::string(49, 'a') + "\": want 1 to 48 bytes"},
      {0, "host", "10.0.0.1", "invalid port 0"},
      {65536, "host", "10.0.0.1", "invalid port 65536"},
  };
  for (const auto& c : cases) {
    auto ad = buildMDNSAdvertisement(c.port, {}, c.label, c.ipv4);
    ASSERT_FALSE(ad.ok()) << c.label;
    EXPECT_EQ(ad.error().message, c.error);
  }
}

TEST(StartMDNS, WithoutAvahiFailsWithItsReason) {
  DeadSystemBus bus;
  CancelSource run;
  // Repeated, so that a leak or double free on the failure path shows under
  // the sanitizers.
  for (int i = 0; i < 3; ++i) {
    auto adv = startMDNS(run.token(), 50051, mdnsTXT(true, kFingerprint), "host", "10.0.0.1");
    ASSERT_FALSE(adv.ok());
    EXPECT_EQ(adv.error().message, "avahi client: Daemon not running");
  }
}

TEST(StartMDNS, MissingAddressIsReportedBeforeAvahiIsAsked) {
  DeadSystemBus bus;
  CancelSource run;
  // Both the address and the bus are missing, and the address error has to win.
  auto adv = startMDNS(run.token(), 50051, mdnsTXT(true, kFingerprint), "host", std::nullopt);
  ASSERT_FALSE(adv.ok());
  EXPECT_EQ(adv.error().message, kMDNSNoAddressError);
}

TEST(StartMDNS, EndedRunTokenAdvertisesNothing) {
  DeadSystemBus bus;
  CancelSource run;
  // Cancelled before the start, with a bus that would fail too. The cancellation message shows
  // that the token's end takes precedence over the connection error.
  run.cancel();
  auto adv = startMDNS(run.token(), 50051, mdnsTXT(true, kFingerprint), "host", "10.0.0.1");
  ASSERT_FALSE(adv.ok());
  EXPECT_EQ(adv.error().message, "context canceled");
}

}  // namespace
}  // namespace tessivar
