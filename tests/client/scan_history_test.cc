// The scan history in the state folder and the comparison of two scans:
// file names, modes and atomic replacement; what counts as opened, closed
// and changed, ports that only one scan asked about, and the printed forms.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/scan_history.h"
#include "tests/support/support.h"

namespace tessivar::client {
namespace {

using protocol::JSON;
using test::TempDir;

// ports is what the scan asked about and open what it found. The two are separate because a port
// missing from open was closed only if it was asked about.
SavedScan scanOf(std::vector<int> ports, const std::string& open,
                 const char* at = "2026-01-02T03:04:05Z") {
  SavedScan s;
  s.scannedAt = at;
  s.ports = std::move(ports);
  s.result = JSON::object();
  s.result["target"] = "10.0.0.2";
  s.result["open"] = JSON::parse(open);
  s.result["closed"] = 0;
  return s;
}

// The dates, names and chain length show up in the text of a certificate change; version,
// cipherSuite and daysUntilExpiry do not.
const char* kCert = R"({"subjectCommonName":"a.test","issuerCommonName":"CA","dnsNames":["a.test"],
  "notBefore":"2026-01-01T00:00:00Z","notAfter":"2027-01-01T00:00:00Z","daysUntilExpiry":300,
  "version":"TLS 1.3","cipherSuite":"TLS_AES_128_GCM_SHA256","chainLength":2})";

// tls is pasted in as raw JSON, so it must already be a complete value such as the output of dump.
std::string tlsPort(int port, const std::string& tls) {
  return R"({"port":)" + std::to_string(port) + R"(,"connectMillis":1,"tls":)" + tls + "}";
}

std::string describe(const std::vector<ScanChange>& changes) {
  std::string out;
  for (const auto& c : changes) {
    // Indexed by the numeric value of the change kind, so the order of these words must follow the
    // order of the enumerators. A new kind needs a word here, or the index runs past the end.
    const char* kinds[] = {"opened", "closed", "banner", "certificate"};
    out += std::to_string(c.port) + " " + kinds[static_cast<int>(c.kind)] + " [" + c.before +
           "] -> [" + c.after + "]\n";
  }
  return out;
}

// Each row diffs two scans and compares one line per change. Order counts, since the lines are
// joined as they come.
TEST(ScanDiff, Cases) {
  JSON cert = JSON::parse(kCert);
  JSON renewed = cert;
  renewed["notAfter"] = "2028-01-01T00:00:00Z";
  JSON sessionOnly = cert;  // another handshake, the same certificate, a day later
  sessionOnly["version"] = "TLS 1.2";
  sessionOnly["cipherSuite"] = "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256";
  sessionOnly["daysUntilExpiry"] = 299;
  // The certificate as one line of text. The renewed case expects the same words with 2028 in
  // place of 2027 in the end date.
  const std::string certText =
      "CN=a.test, issuer CA, DNS:a.test, 2026-01-01T00:00:00Z to 2027-01-01T00:00:00Z, "
      "chain of 2";

  struct Case {
    const char* name;
    SavedScan before, after;
    std::string want;
  };
  // Both scans of most rows ask about the same ports, so a difference there comes from the open
  // lists alone. The two rows on unasked ports use lists of their own.
  const std::vector<int> asked = {21, 22, 443, 8080};
  // In the last row 8080 is new, 443 is gone, and 21 and 22 have other banners. Opened comes
  // first, then closed, then changed; within the changes 21 precedes 22 although the later scan
  // lists 22 first. The first row adds a connectMillis and expects nothing, since timing is not a
  // change.
  std::vector<Case> cases = {
      {"nothing changed", scanOf(asked, R"([{"port":21,"banner":"220 x"}])"),
       scanOf(asked, R"([{"port":21,"banner":"220 x","connectMillis":9}])"), ""},
      {"opened with its banner", scanOf(asked, "[]"),
       scanOf(asked, R"([{"port":8080,"banner":"HTTP/1.0 200 OK"}])"),
       "8080 opened [] -> [HTTP/1.0 200 OK]\n"},
      {"closed, with what it showed", scanOf(asked, R"([{"port":22,"banner":"SSH-2.0-x"}])"),
       scanOf(asked, "[]"), "22 closed [SSH-2.0-x] -> []\n"},
      {"banner changed", scanOf(asked, R"([{"port":21,"banner":"220 old"}])"),
       scanOf(asked, R"([{"port":21,"banner":"220 new"}])"), "21 banner [220 old] -> [220 new]\n"},
      {"banner gone quiet", scanOf(asked, R"([{"port":21,"banner":"220 old"}])"),
       scanOf(asked, R"([{"port":21}])"), "21 banner [220 old] -> []\n"},
      {"certificate renewed", scanOf(asked, "[" + tlsPort(443, cert.dump()) + "]"),
       scanOf(asked, "[" + tlsPort(443, renewed.dump()) + "]"),
       "443 certificate [" + certText + "] -> [" +
           "CN=a.test, issuer CA, DNS:a.test, 2026-01-01T00:00:00Z to 2028-01-01T00:00:00Z, "
           "chain of 2]\n"},
      {"session facts and days left are not the certificate",
       scanOf(asked, "[" + tlsPort(443, cert.dump()) + "]"),
       scanOf(asked, "[" + tlsPort(443, sessionOnly.dump()) + "]"), ""},
      {"TLS gone", scanOf(asked, "[" + tlsPort(443, cert.dump()) + "]"),
       scanOf(asked, R"([{"port":443}])"), "443 certificate [" + certText + "] -> [no TLS]\n"},
      {"a port this scan did not ask about is not closed",
       scanOf({21, 22}, R"([{"port":22,"banner":"SSH-2.0-x"}])"), scanOf({21}, "[]"), ""},
      {"a port the last scan did not ask about counts as opened", scanOf({21}, "[]"),
       scanOf({21, 22}, R"([{"port":22,"banner":"SSH-2.0-x"}])"), "22 opened [] -> [SSH-2.0-x]\n"},
      {"opened, closed, changed: in that order, by port",
       scanOf(asked, R"([{"port":21,"banner":"a"},{"port":22,"banner":"b"},{"port":443}])"),
       scanOf(asked, R"([{"port":8080},{"port":22,"banner":"c"},{"port":21,"banner":"d"}])"),
       "8080 opened [] -> []\n443 closed [] -> []\n21 banner [a] -> [d]\n22 banner [b] -> [c]\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(diffScans(c.before, c.after)), c.want) << c.name;
  }
}

TEST(ScanDiff, PrintedForms) {
  // The time carries an offset of +01:00, and both the heading and the JSON repeat it as written,
  // without conversion to UTC.
  auto before = scanOf({21, 22, 8080}, R"([{"port":21,"banner":"220 old"},{"port":22}])",
                       "2026-01-02T03:04:05+01:00");
  auto after = scanOf({21, 22, 8080}, R"([{"port":21,"banner":"220 new"},{"port":8080,
    "banner":"HTTP/1.0 200 OK"}])");
  auto changes = diffScans(before, after);
  // Port 22 had no banner, so its line ends right after the word closed: trailing empty cells
  // leave no blanks. The last line counts banner and certificate changes together as changed.
  EXPECT_EQ(formatScanDiff("10.0.0.2", before, changes),
            "changes on 10.0.0.2 since 2026-01-02T03:04:05+01:00\n"
            "PORT  CHANGE  NOW              BEFORE\n"
            "8080  opened  HTTP/1.0 200 OK\n"
            "22    closed\n"
            "21    banner  220 new          220 old\n"
            "1 opened, 1 closed, 1 changed\n");
  // With an empty list the table and the totals are replaced by one line.
  EXPECT_EQ(formatScanDiff("10.0.0.2", before, {}),
            "changes on 10.0.0.2 since 2026-01-02T03:04:05+01:00\nno changes\n");
  // A default SavedScan asked about no ports, so whatever is open now counts as opened. Port 22
  // was asked about but is not open, so it gets no line. The missing scan is passed on as nullopt,
  // which selects the other heading.
  auto first = diffScans(SavedScan{}, after);
  EXPECT_EQ(formatScanDiff("10.0.0.2", std::nullopt, first),
            "first scan of 10.0.0.2: every open port counts as opened\n"
            "PORT  CHANGE  NOW              BEFORE\n"
            "21    opened  220 new\n"
            "8080  opened  HTTP/1.0 200 OK\n"
            "2 opened, 0 closed, 0 changed\n");

  // Empty texts are left out of the JSON: the closed 22 had no banner and so has neither now nor
  // before. An opened port also carries its whole object from the scan under open.
  auto j = scanDiffJSON("10.0.0.2", before, changes);
  EXPECT_EQ(j.dump(),
            R"({"target":"10.0.0.2","since":"2026-01-02T03:04:05+01:00","changes":[)"
            R"({"port":8080,"change":"opened","now":"HTTP/1.0 200 OK","open":{"port":8080,)"
            R"("banner":"HTTP/1.0 200 OK"}},{"port":22,"change":"closed"},)"
            R"({"port":21,"change":"banner","now":"220 new","before":"220 old"}]})");
  // Without an earlier scan there is no since key, while changes stays an array even when empty.
  EXPECT_EQ(scanDiffJSON("10.0.0.2", std::nullopt, {}).dump(),
            R"({"target":"10.0.0.2","changes":[]})");
}

TEST(ScanHistoryFiles, SavedPrivatelyAndReplacedWhole) {
  TempDir dir;
  const std::string state = (dir / "state").string();
  // The state folder does not exist yet; the first save has to create it.
  ScanHistory h(state);
  // A target without a file is a success holding no scan, so callers can tell a first scan from a
  // file that cannot be read.
  auto none = h.load("10.0.0.2");
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_FALSE(none->has_value());

  auto first = scanOf({21, 22}, R"([{"port":21,"banner":"220 x"}])");
  ASSERT_TRUE(h.save("10.0.0.2", first).ok());
  // The folders are open to their owner alone, as the file is, because a scan tells what runs on
  // other machines.
  EXPECT_EQ(test::fileMode(state), 0700);
  EXPECT_EQ(test::fileMode(state + "/scans"), 0700);
  EXPECT_EQ(h.pathOf("10.0.0.2"), state + "/scans/10.0.0.2.json");
  EXPECT_EQ(test::fileMode(h.pathOf("10.0.0.2")), 0600);

  auto loaded = h.load("10.0.0.2");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->scannedAt, first.scannedAt);
  EXPECT_EQ((*loaded)->ports, first.ports);
  EXPECT_EQ((*loaded)->result, first.result);

  // Replaced: the new one read back, the mode kept, no temporary file left.
  auto second = scanOf({21, 22}, "[]", "2026-01-03T00:00:00Z");
  ASSERT_TRUE(h.save("10.0.0.2", second).ok());
  EXPECT_EQ(h.load("10.0.0.2").value()->scannedAt, "2026-01-03T00:00:00Z");
  EXPECT_EQ(test::fileMode(h.pathOf("10.0.0.2")), 0600);
  // Listing the folder catches a leftover under whatever name the replacement used: a second entry
  // would make the comparison fail.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(state + "/scans")) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"10.0.0.2.json"});

  // One file per target; IPv6 text becomes a plain file name.
  EXPECT_EQ(h.pathOf("fd00::1%eth0"), state + "/scans/fd00_3a_3a1_25eth0.json");
  // Other characters become an underscore and their hex code: a colon is _3a, a percent sign _25,
  // a slash _2f. Two dots alone are legal characters but name the parent folder, so they get an
  // underscore in front. In ../x the encoded slash already makes a plain name.
  EXPECT_EQ(h.pathOf(".."), state + "/scans/_...json");
  EXPECT_EQ(h.pathOf("../x"), state + "/scans/.._2fx.json");
  ASSERT_TRUE(h.save("fd00::1", first).ok());
  // Saving a second target must leave the first one's scan as it was.
  EXPECT_EQ(h.load("10.0.0.2").value()->scannedAt, "2026-01-03T00:00:00Z");
  EXPECT_EQ(h.load("fd00::1").value()->scannedAt, first.scannedAt);

  // A damaged file is an error that names it.
  test::writeFile(h.pathOf("10.0.0.3"), "{not json");
  auto bad = h.load("10.0.0.3");
  ASSERT_FALSE(bad.ok());
  // Only the start is compared, because the parser's own message follows the path.
  EXPECT_EQ(bad.error().message.rfind("scan history " + h.pathOf("10.0.0.3") + ": ", 0), 0u)
      << bad.error().message;
}

}  // namespace
}  // namespace tessivar::client
