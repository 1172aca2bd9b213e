// Scan results as scanner XML, checked by the tools that read that format:
// xmllint validates each document against the DTD of Debian's nmap package
// (a copy whose scanner list also allows tessivarctl), reads values back
// through XPath, and Debian's ndiff compares two documents and reports the
// ports that changed between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <re2/re2.h>

#include "client/scan_xml.h"
#include "tests/support/support.h"

namespace tessivar::client {
namespace {

using protocol::JSON;
using test::TempDir;

const char* kSystemDTD = "/usr/share/nmap/nmap.dtd";

const char* kFirst = R"({"target":"10.0.0.2","open":[
  {"port":21,"connectMillis":1,"banner":"220 first ftp  ready for you","bannerBytes":30},
  {"port":22,"connectMillis":1,"banner":"SSH-2.0-OpenSSH_9.2","bannerBytes":21},
  {"port":443,"connectMillis":2,"tls":{"subjectCommonName":"leaf.test","issuerCommonName":"Test CA",
   "dnsNames":["leaf.test","www.leaf.test"],"ipAddresses":["10.0.0.2"],
   "notBefore":"2026-01-01T00:00:00Z","notAfter":"2028-04-05T00:00:00Z","daysUntilExpiry":825,
   "cipherSuite":"TLS_AES_256_GCM_SHA384","version":"TLS 1.3","chainLength":2}}],
  "closed":2,"durationMillis":1234,"limits":{"concurrency":128,"requestedPorts":5}})";

// 22 closed, 8080 opened (with a banner full of markup), 21's banner changed.
const char* kSecond = R"({"target":"10.0.0.2","open":[
  {"port":21,"connectMillis":1,"banner":"220 second ftp","bannerBytes":16},
  {"port":443,"connectMillis":2,"tls":{"subjectCommonName":"leaf.test","issuerCommonName":"Test CA",
   "dnsNames":["leaf.test","www.leaf.test"],"ipAddresses":["10.0.0.2"],
   "notBefore":"2026-01-01T00:00:00Z","notAfter":"2028-04-05T00:00:00Z","daysUntilExpiry":824,
   "cipherSuite":"TLS_AES_256_GCM_SHA384","version":"TLS 1.3","chainLength":2}},
  {"port":8080,"connectMillis":1,"banner":"HTTP/1.0 200 OK  Server: a&b <c> \"d\" 'e' \u00e9","bannerBytes":60}],
  "closed":3,"durationMillis":1500,"limits":{"concurrency":128,"requestedPorts":5}})";

class ScanXML : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kSystemDTD))
        << kSystemDTD << " is missing: scripts/install-deps installs nmap-common";
    // The system's DTD, with tessivarctl beside nmap as a scanner.
    std::string dtd = test::readFile(kSystemDTD);
    const std::string from = "scanner\t\t(nmap)", to = "scanner\t\t(nmap|tessivarctl)";
    auto at = dtd.find(from);
    ASSERT_NE(at, std::string::npos) << "the DTD names its scanners differently";
    dtd.replace(at, from.size(), to);
    test::writeFile(dir_ / "nmap.dtd", dtd);
  }

  std::string write(const std::string& name, const char* scanJSON, int64_t start) {
    ScanRunFacts run{"tessivarctl scan 10.0.0.2 21-22,80,443,8080 --xml " + name,
                     {21, 22, 80, 443, 8080},
                     start,
                     start + 1600,
                     "0.3"};
    std::string path = (dir_ / name).string();
    test::writeFile(path, scanResultXML(JSON::parse(scanJSON), run));
    return path;
  }

  test::RunResult validate(const std::string& path, const std::string& dtd) {
    return test::run({"xmllint", "--noout", "--dtdvalid", dtd, path});
  }

  std::string xpath(const std::string& path, const std::string& expr) {
    auto r = test::run({"xmllint", "--xpath", expr, path});
    EXPECT_EQ(r.status, 0) << expr << ": " << r.err;
    // xmllint ends what it prints with a line end.
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  TempDir dir_;
};

TEST_F(ScanXML, ValidAgainstTheScannersDTD) {
  auto first = write("first.xml", kFirst, 1767225600000);
  auto second = write("second.xml", kSecond, 1767229200000);
  for (const auto& path : {first, second}) {
    auto r = validate(path, (dir_ / "nmap.dtd").string());
    EXPECT_EQ(r.status, 0) << path << ":\n" << r.err << test::readFile(path);
  }
  // Against the unaltered DTD, the writer's name is the one complaint.
  auto strict = validate(first, kSystemDTD);
  EXPECT_NE(strict.status, 0);
  auto complaints = test::splitLines(strict.err);
  std::vector<std::string> errors;
  for (const auto& l : complaints) {
    if (l.find("error") != std::string::npos) errors.push_back(l);
  }
  ASSERT_EQ(errors.size(), 1u) << strict.err;
  EXPECT_NE(errors[0].find("scanner"), std::string::npos) << strict.err;
  EXPECT_NE(errors[0].find("tessivarctl"), std::string::npos) << strict.err;

  // Nothing open: still valid, the host's state unknown.
  auto empty =
      write("empty.xml", R"({"target":"fd00::2","open":[],"closed":5,"durationMillis":3})", 0);
  auto r = validate(empty, (dir_ / "nmap.dtd").string());
  EXPECT_EQ(r.status, 0) << r.err << test::readFile(empty);
  EXPECT_EQ(xpath(empty, "string(//host/status/@state)"), "unknown");
  EXPECT_EQ(xpath(empty, "string(//address/@addrtype)"), "ipv6");
  EXPECT_EQ(xpath(empty, "string(//runstats/hosts/@up)"), "0");
}

TEST_F(ScanXML, ReadersGetTheScanBack) {
  auto path = write("second.xml", kSecond, 1767229200000);
  EXPECT_EQ(xpath(path, "string(/nmaprun/@scanner)"), "tessivarctl");
  EXPECT_EQ(xpath(path, "string(/nmaprun/@start)"), "1767229200");
  EXPECT_EQ(xpath(path, "string(/nmaprun/@version)"), "0.3");
  EXPECT_EQ(xpath(path, "string(//scaninfo/@services)"), "21-22,80,443,8080");
  EXPECT_EQ(xpath(path, "string(//scaninfo/@numservices)"), "5");
  EXPECT_EQ(xpath(path, "string(//host/address/@addr)"), "10.0.0.2");
  EXPECT_EQ(xpath(path, "string(//host/address/@addrtype)"), "ipv4");
  EXPECT_EQ(xpath(path, "string(//host/status/@state)"), "up");
  EXPECT_EQ(xpath(path, "count(//port)"), "3");
  EXPECT_EQ(xpath(path, "string(//extraports/@count)"), "3");
  EXPECT_EQ(xpath(path, "string(//port[@portid='21']/state/@state)"), "open");
  EXPECT_EQ(xpath(path, "string(//port[@portid='21']/service/@name)"), "ftp");
  EXPECT_EQ(xpath(path, "string(//port[@portid='21']/service/@product)"), "220 second ftp");
  EXPECT_EQ(xpath(path, "count(//port[@portid='21']/service/@extrainfo)"), "0");
  // The banner's first line is the product, the rest extra information;
  // markup and non-ASCII text come back as they were.
  EXPECT_EQ(xpath(path, "string(//port[@portid='8080']/service/@product)"), "HTTP/1.0 200 OK");
  EXPECT_EQ(xpath(path, "string(//port[@portid='8080']/service/@extrainfo)"),
            "Server: a&b <c> \"d\" 'e' \u00e9");
  EXPECT_EQ(xpath(path, "string(//port[@portid='8080']/service/@name)"), "http-proxy");
  // TLS: the service is tunnelled, the certificate and the session are one script's output.
  EXPECT_EQ(xpath(path, "string(//port[@portid='443']/service/@tunnel)"), "ssl");
  EXPECT_EQ(xpath(path, "string(//port[@portid='443']/service/@version)"), "TLS 1.3");
  EXPECT_EQ(xpath(path, "string(//port[@portid='443']/service/@extrainfo)"),
            "CN=leaf.test; issuer Test CA; DNS:leaf.test, DNS:www.leaf.test, IP:10.0.0.2; "
            "2026-01-01T00:00:00Z to 2028-04-05T00:00:00Z; TLS_AES_256_GCM_SHA384; 2 certificates");
  EXPECT_EQ(xpath(path, "string(//port[@portid='443']/script[@id='ssl-cert']/@output)"),
            "Subject: commonName=leaf.test\n"
            "Subject Alternative Name: DNS:leaf.test, DNS:www.leaf.test, IP Address:10.0.0.2\n"
            "Issuer: commonName=Test CA\n"
            "Not valid before: 2026-01-01T00:00:00Z\n"
            "Not valid after:  2028-04-05T00:00:00Z\n"
            "Session: TLS 1.3, TLS_AES_256_GCM_SHA384, 2 certificates");
  EXPECT_EQ(xpath(path, "string(//script[@id='ssl-cert']/table[@key='subject']/elem)"),
            "leaf.test");
  EXPECT_EQ(xpath(path,
                  "string(//script[@id='ssl-cert']/table[@key='validity']/"
                  "elem[@key='notAfter'])"),
            "2028-04-05T00:00:00Z");
  EXPECT_EQ(xpath(path, "string(//script[@id='ssl-cert']/table[@key='dnsNames']/elem[2])"),
            "www.leaf.test");
  EXPECT_EQ(xpath(path,
                  "string(//script[@id='ssl-cert']/table[@key='session']/"
                  "elem[@key='version'])"),
            "TLS 1.3");
  EXPECT_EQ(xpath(path, "count(//port[@portid='443']/script)"), "1");
}

TEST_F(ScanXML, NdiffReportsThePortsThatChanged) {
  auto first = write("first.xml", kFirst, 1767225600000);
  auto second = write("second.xml", kSecond, 1767229200000);
  auto r = test::run({"ndiff", first, second});
  // ndiff exits 1 when the scans differ.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = test::splitLines(r.out);
  // The lines that match `pattern` whole.
  auto count = [&](const std::string& pattern) {
    RE2 re(pattern);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return RE2::FullMatch(l, re); });
  };
  // The writer is named as the scanner was.
  EXPECT_EQ(count(R"(-tessivarctl 0\.3 scan initiated .* as: tessivarctl scan 10\.0\.0\.2 .*)"), 1)
      << r.out;
  // 22 closed: gone from the open ports, one more closed.
  EXPECT_EQ(count(R"(-22/tcp +open +ssh +SSH-2\.0-OpenSSH_9\.2)"), 1) << r.out;
  EXPECT_EQ(count(R"(-Not shown: 2 closed ports)"), 1) << r.out;
  EXPECT_EQ(count(R"(\+Not shown: 3 closed ports)"), 1) << r.out;
  // 8080 opened, its banner as the version.
  EXPECT_EQ(count("\\+8080/tcp +open +http-proxy +HTTP/1\\.0 200 OK \\(Server: a&b <c> \"d\" 'e' "
                  "\u00e9\\)"),
            1)
      << r.out;
  // 21's banner changed.
  EXPECT_EQ(count(R"(-21/tcp +open +ftp +220 first ftp \(ready for you\))"), 1) << r.out;
  EXPECT_EQ(count(R"(\+21/tcp +open +ftp +220 second ftp)"), 1) << r.out;
  // 443 kept its certificate (its days left went down by one, which the document leaves out).
  EXPECT_EQ(count(R"([-+]443/tcp.*)"), 0) << r.out;

  // A new certificate on 443: the port is reported, with the script's change.
  JSON renewed = JSON::parse(kSecond);
  renewed["open"][1]["tls"]["subjectCommonName"] = "renewed.test";
  auto third = (dir_ / "third.xml").string();
  test::writeFile(third,
                  scanResultXML(renewed, ScanRunFacts{"tessivarctl scan", {443}, 0, 0, "0.3"}));
  auto cert = test::run({"ndiff", second, third});
  EXPECT_EQ(cert.status, 1) << cert.out << cert.err;
  EXPECT_EQ(cert.err, "");
  lines = test::splitLines(cert.out);
  EXPECT_EQ(count(R"(-443/tcp +open +ssl/https +TLS 1\.3 \(CN=leaf\.test; .*\))"), 1) << cert.out;
  EXPECT_EQ(count(R"(\+443/tcp +open +ssl/https +TLS 1\.3 \(CN=renewed\.test; .*\))"), 1)
      << cert.out;
  EXPECT_EQ(count(R"(-\|  ssl-cert: Subject: commonName=leaf\.test)"), 1) << cert.out;
  EXPECT_EQ(count(R"(\+\|  ssl-cert: Subject: commonName=renewed\.test)"), 1) << cert.out;

  // The same scan twice: no differences.
  auto again = write("again.xml", kFirst, 1767232800000);
  auto same = test::run({"ndiff", first, again});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
}

// Readers compare ports by their service line (and Debian's ndiff fails when
// only a port's script output changed): each TLS fact must change it.
TEST(ScanXMLParts, EveryTLSFactReachesTheServiceLine) {
  auto serviceOf443 = [](const JSON& scan) {
    std::string doc = scanResultXML(scan, ScanRunFacts{"tessivarctl scan", {443}, 0, 0, "0.3"});
    auto port = doc.find("portid=\"443\"");
    auto from = doc.find("<service", port);
    return doc.substr(from, doc.find("/>", from) - from);
  };
  const JSON base = JSON::parse(kFirst);
  const std::string before = serviceOf443(base);
  const std::vector<std::pair<const char*, JSON>> changes = {
      {"subjectCommonName", "other.test"},
      {"issuerCommonName", "Other CA"},
      {"dnsNames", JSON::array({"leaf.test"})},
      {"ipAddresses", JSON::array({"10.0.0.3"})},
      {"notBefore", "2026-01-02T00:00:00Z"},
      {"notAfter", "2028-04-06T00:00:00Z"},
      {"selfSigned", true},
      {"expired", true},
      {"version", "TLS 1.2"},
      {"cipherSuite", "TLS_AES_128_GCM_SHA256"},
      {"chainLength", 1},
  };
  for (const auto& [key, value] : changes) {
    JSON changed = base;
    changed["open"][2]["tls"][key] = value;
    EXPECT_NE(serviceOf443(changed), before) << key;
  }
  // Days left are left out: they change every day with nothing else.
  JSON later = base;
  later["open"][2]["tls"]["daysUntilExpiry"] = 700;
  EXPECT_EQ(scanResultXML(later, ScanRunFacts{}), scanResultXML(base, ScanRunFacts{}));
}

TEST(ScanXMLParts, PortRangesAndServiceNames) {
  EXPECT_EQ(portRanges({8080, 21, 22, 22, 23, 80, 8081, 8082, 443}), "21-23,80,443,8080-8082");
  EXPECT_EQ(portRanges({}), "");
  EXPECT_EQ(portRanges({65535}), "65535");
  EXPECT_EQ(tcpServiceName(22), "ssh");
  EXPECT_EQ(tcpServiceName(443), "https");
  EXPECT_EQ(tcpServiceName(49152), "unknown");
}

}  // namespace
}  // namespace tessivar::client
