#include "daemon/pairing/pairing_host.h"

#include <gtest/gtest.h>

namespace tessivar {
namespace {

TEST(SanitizeDNSLabel, MakesALabelOfAtMost48Bytes) {
  const std::string a60(60, 'a');
  const std::string cutAtDash = std::string(47, 'b') + "-cdef";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Jane's MacBook Pro.local", "Jane-s-MacBook-Pro"},
      {"MacBook.local.", "MacBook-local"},
      {"MacBook.LOCAL", "MacBook-LOCAL"},
      {"studio.local.local", "studio-local"},
      {"host.example.com", "host-example-com"},
      {"under_score", "under-score"},
      {"--a--b--", "a--b"},
      {"Mañana", "Ma-ana"},                       // two-byte character: one dash
      {"a\xF0\x9F\x98\x80z", "a-z"},              // four-byte character: one dash
      {"\xE6\x97\xA5\xE6\x9C\xAC", "tessivard"},  // non-ASCII only
      {"a\xFFz", "a-z"},                          // an invalid byte is one dash
      {"a\xE2\x82z", "a--z"},                     // a cut-off sequence: one dash per byte
      {"", "tessivard"},
      {".local", "tessivard"},
      {"---", "tessivard"},
      {a60, std::string(48, 'a')},
      {cutAtDash, std::string(47, 'b') + "-"},  // the cut may leave a trailing dash
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeDNSLabel(c.in), c.want) << c.in;
}

TEST(LocalPairingAddress, PrefersTheLANAddressThenTheHostLabel) {
  struct Case {
    std::optional<std::string> ip, host;
    std::string want;
  } cases[] = {
      {"192.168.1.20", "Jane's MacBook Pro.local", "192.168.1.20"},
      {std::nullopt, "Jane's MacBook Pro.local", "Jane-s-MacBook-Pro.local"},
      {std::nullopt, "\xE6\x97\xA5\xE6\x9C\xAC", "tessivard.local"},
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairingAddressFrom(c.ip, c.host), c.want)
        << c.ip.value_or("-") << " " << c.host.value_or("-");
  }
}

}  // namespace
}  // namespace tessivar
