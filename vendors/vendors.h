// Manufacturer names of hardware addresses, from the IEEE registries of
// address blocks as the system ships them (platform/system_data.h): MA-L
// (24-bit prefixes), MA-M (28-bit), MA-S and IAB (36-bit), the longest
// registered prefix winning. Nothing is fetched over the network.
//
// The registries are CSV files ("Registry,Assignment,Organization Name,
// Organization Address"; fields may be quoted, with "" for a quote, and a
// quoted field may span lines). They are read by hand rather than through a
// CSV library: only the first three fields of ~46,000 records are wanted,
// taken in place from the file's bytes, which keeps a whole `tessivarctl lan`
// within a few milliseconds of one without names. Each prefix length is one
// table sorted by prefix and searched by bisection; the names are kept in one
// block of their own (about a quarter of the files' size) and the files'
// texts go once the table is made.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/wire_json.h"

namespace tessivar::vendors {

// The registry files in the registry folder.
inline constexpr std::array<const char*, 4> kVendorRegistryFiles = {"oui.csv", "mam.csv",
                                                                    "oui36.csv", "iab.csv"};

// What a hardware address says about itself before any registry is asked.
enum class HardwareAddrKind {
  none,       // empty, not hexadecimal pairs, not 6 or 8 bytes, or all zero
  broadcast,  // ff:ff:ff:ff:ff:ff
  multicast,  // the group bit (lowest bit of the first byte) set
  local,      // locally administered: the second-lowest bit of the first byte set
  universal,  // a registered block: the registries name its owner
};

struct ClassifiedHardwareAddr {
  HardwareAddrKind kind = HardwareAddrKind::none;
  uint64_t prefix48 = 0;  // the first six bytes, most significant first
};

// Reads "00:1e:fc:01:02:03", also with groups of one digit as neighbour
// tables print them ("0:1e:fc:1:2:3"), in upper case and with "-" between the
// bytes.
ClassifiedHardwareAddr classifyHardwareAddr(std::string_view text);

// The organisations of the registered prefixes.
class VendorTable {
 public:
  VendorTable() = default;
  // The records of registry files' texts. A record whose assignment is not
  // 6, 7 or 9 hexadecimal digits (the header line, for one) is skipped.
  explicit VendorTable(std::vector<std::string> texts);

  // The organisation of the longest registered prefix of `prefix48`; empty
  // when no registry has one.
  std::string_view find(uint64_t prefix48) const;
  // Records of each prefix length: 24, 28, 36 bits.
  size_t size() const;

 private:
  struct Entry {
    uint64_t prefix;
    uint32_t offset;  // of the name in names_
    uint32_t length;
  };
  void addText(const std::string& text);

  std::string names_;                         // every name, one after the other
  std::array<std::vector<Entry>, 3> tables_;  // 36, 28, 24 bits
};

struct LoadedVendorTable {
  VendorTable table;
  std::vector<std::string> missing;  // paths of registry files that could not be read
};

// Reads kVendorRegistryFiles from `dir`.
LoadedVendorTable loadVendorTable(const std::string& dir);

// The one line that tells which registry files are missing and what installs
// them, written by `program` ("tessivarctl: no vendor names from ...").
std::string missingRegistryNotice(std::string_view program, const std::vector<std::string>& missing,
                                  const std::string& provider);

// The vendor column of one address: "(private address)" for a locally
// administered one, "(multicast)" and "(broadcast)" for group addresses, the
// registered organisation otherwise, or empty. The registries are read once,
// on the first address that needs them; when files are missing, `notice` is
// called then, once, with their paths.
class Vendors {
 public:
  using LoadFn = std::function<LoadedVendorTable()>;
  using NoticeFn = std::function<void(const std::vector<std::string>& missing)>;

  // Without `load`, nothing is named and every label is empty (--no-vendor).
  Vendors(LoadFn load, NoticeFn notice);
  Vendors(const Vendors&) = delete;
  Vendors& operator=(const Vendors&) = delete;

  bool enabled() const { return static_cast<bool>(load_); }
  std::string of(std::string_view hardwareAddr);

 private:
  LoadFn load_;
  NoticeFn notice_;
  std::once_flag once_;
  VendorTable table_;
};

// The process's one table, for every program (tessivarctl, the tray app):
// the registries in $TESSIVAR_IEEE_DATA when it is set, else in the system's
// folder, read on the first address that needs them and kept for the life of
// the process. The notice of missing files goes to standard error, in the
// name of `program` (the first call's). Safe to use from any thread.
Vendors& processVendors(std::string_view program);

// `j` with a "vendor" field right after every non-empty "hardwareAddr" of
// every object inside it, for output of the client's own (--json).
void addVendorFields(protocol::JSON& j, Vendors& vendors);

}  // namespace tessivar::vendors
