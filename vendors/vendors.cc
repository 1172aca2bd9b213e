#include "vendors/vendors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "base/hardware_addr.h"
#include "base/text.h"
#include "platform/system_data.h"

namespace tessivar::vendors {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// One CSV record at a time over a file's bytes.
class CSVCursor {
 public:
  explicit CSVCursor(std::string_view text) : s_(text) {}
  bool done() const { return i_ >= s_.size(); }

  // The next field of the current record. A quoted field comes back without
  // its quotes; `escaped` says whether it held "" (to be turned into ").
  // Afterwards the cursor stands on the ',' or line end that closed it.
  std::string_view field(bool& escaped) {
    escaped = false;
    if (i_ < s_.size() && s_[i_] == '"') {
      size_t start = ++i_;
      while (i_ < s_.size()) {
        auto* quote = static_cast<const char*>(std::memchr(s_.data() + i_, '"', s_.size() - i_));
        if (quote == nullptr) {
          i_ = s_.size();
          break;
        }
        i_ = static_cast<size_t>(quote - s_.data());
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
          escaped = true;
          i_ += 2;
          continue;
        }
        break;
      }
      std::string_view raw = s_.substr(start, i_ - start);
      if (i_ < s_.size()) ++i_;  // the closing quote
      skipToDelimiter();
      return raw;
    }
    size_t start = i_;
    skipToDelimiter();
    return s_.substr(start, i_ - start);
  }

  // True when a ',' followed (and was passed), false at the record's end.
  bool nextField() {
    if (i_ < s_.size() && s_[i_] == ',') {
      ++i_;
      return true;
    }
    return false;
  }

  // The assignment and name of a record whose first three fields hold no
  // quote (most records), the cursor left on the delimiter after the name;
  // false, with the cursor where it was, for any other record.
  bool plainFields(std::string_view& assignment, std::string_view& name) {
    size_t j = i_;
    std::array<size_t, 3> from{}, to{};
    for (size_t f = 0; f < 3; ++f) {
      from[f] = j;
      while (j < s_.size() && s_[j] != ',' && s_[j] != '\n') {
        if (s_[j] == '"') return false;
        ++j;
      }
      to[f] = j;
      if (f < 2) {
        if (j >= s_.size() || s_[j] != ',') return false;
        ++j;
      }
    }
    assignment = s_.substr(from[1], to[1] - from[1]);
    name = s_.substr(from[2], to[2] - from[2]);
    i_ = j;
    return true;
  }

  // Skips what is left of the record and its line end.
  void nextRecord() {
    bool escaped = false;
    while (nextField()) (void)field(escaped);
    if (i_ < s_.size()) ++i_;
  }

 private:
  void skipToDelimiter() {
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '\n') ++i_;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// The table index of a prefix of `digits` hexadecimal digits; -1 when no registry has that length.
int tableOf(size_t digits) {
  switch (digits) {
    case 9:
      return 0;
    case 7:
      return 1;
    case 6:
      return 2;
    default:
      return -1;
  }
}

constexpr std::array<int, 3> kTableBits = {36, 28, 24};

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string out(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(out.data(), size)) return std::nullopt;
  return out;
}

}  // namespace

ClassifiedHardwareAddr classifyHardwareAddr(std::string_view text) {
  ClassifiedHardwareAddr out;
  auto parsed = parseHardwareAddr(text);
  if (!parsed || (parsed->size() != 6 && parsed->size() != 8)) return out;
  const auto& bytes = *parsed;
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) return out;
  for (size_t k = 0; k < 6; ++k) out.prefix48 = (out.prefix48 << 8) | bytes[k];
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xff; })) {
    out.kind = HardwareAddrKind::broadcast;
  } else if (bytes[0] & 0x01) {
    out.kind = HardwareAddrKind::multicast;
  } else if (bytes[0] & 0x02) {
    out.kind = HardwareAddrKind::local;
  } else {
    out.kind = HardwareAddrKind::universal;
  }
  return out;
}

VendorTable::VendorTable(std::vector<std::string> texts) {
  // The names are copied out of the files' texts, which go once the table is
  // made: a program that keeps the table (the tray app) keeps only what it
  // looks up. Room is reserved up front for more than there can be (half the
  // bytes for names; no record is shorter than 16 bytes), so nothing is
  // copied twice; what is reserved and never written costs no memory.
  size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  names_.reserve(bytes / 2);
  for (auto& table : tables_) table.reserve(bytes / 16 + 1);
  for (const auto& t : texts) addText(t);
  texts.clear();
  for (auto& table : tables_) {
    // Of two records of one prefix, the one read first (the earlier file's,
    // whose name lies earlier in names_) wins.
    std::sort(table.begin(), table.end(), [](const Entry& a, const Entry& b) {
      return a.prefix != b.prefix ? a.prefix < b.prefix : a.offset < b.offset;
    });
  }
}

void VendorTable::addText(const std::string& text) {
  CSVCursor c(text);
  auto add = [&](std::string_view assignment, std::string_view name, bool escaped) {
    assignment = trim(assignment);
    int table = tableOf(assignment.size());
    if (table < 0) return;
    uint64_t prefix = 0;
    for (char ch : assignment) {
      int v = hexDigitValue(ch);
      if (v < 0) return;
      prefix = prefix * 16 + static_cast<uint64_t>(v);
    }
    name = trim(name);
    if (name.empty()) return;
    const size_t offset = names_.size();
    if (escaped) {
      for (size_t k = 0; k < name.size(); ++k) {
        names_.push_back(name[k]);
        if (name[k] == '"' && k + 1 < name.size() && name[k + 1] == '"') ++k;
      }
    } else {
      names_.append(name);
    }
    tables_[static_cast<size_t>(table)].push_back(
        {prefix, static_cast<uint32_t>(offset), static_cast<uint32_t>(names_.size() - offset)});
  };
  while (!c.done()) {
    std::string_view assignment, name;
    if (c.plainFields(assignment, name)) {
      add(assignment, name, false);
      c.nextRecord();
      continue;
    }
    bool escaped = false;
    (void)c.field(escaped);  // Registry
    if (c.nextField()) {
      assignment = c.field(escaped);
      if (!escaped && c.nextField()) {
        name = c.field(escaped);
        add(assignment, name, escaped);
      }
    }
    c.nextRecord();
  }
}

std::string_view VendorTable::find(uint64_t prefix48) const {
  for (size_t t = 0; t < tables_.size(); ++t) {
    uint64_t key = prefix48 >> (48 - kTableBits[t]);
    const auto& table = tables_[t];
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const Entry& e, uint64_t k) { return e.prefix < k; });
    if (it != table.end() && it->prefix == key) {
      return std::string_view(names_).substr(it->offset, it->length);
    }
  }
  return {};
}

size_t VendorTable::size() const {
  size_t n = 0;
  for (const auto& t : tables_) n += t.size();
  return n;
}

LoadedVendorTable loadVendorTable(const std::string& dir) {
  LoadedVendorTable out;
  std::vector<std::string> texts;
  for (const char* name : kVendorRegistryFiles) {
    std::string path = dir + "/" + name;
    auto text = readFile(path);
    if (text) {
      texts.push_back(std::move(*text));
    } else {
      out.missing.push_back(path);
    }
  }
  out.table = VendorTable(std::move(texts));
  return out;
}

std::string missingRegistryNotice(std::string_view program, const std::vector<std::string>& missing,
                                  const std::string& provider) {
  std::string files;
  for (const auto& m : missing) files += (files.empty() ? "" : ", ") + m;
  return std::string(program) + ": no vendor names from " + files + ": not found (" + provider +
         (missing.size() == 1 ? " provides it)" : " provides them)");
}

Vendors::Vendors(LoadFn load, NoticeFn notice)
    : load_(std::move(load)), notice_(std::move(notice)) {}

std::string Vendors::of(std::string_view hardwareAddr) {
  if (!enabled()) return {};
  auto a = classifyHardwareAddr(hardwareAddr);
  switch (a.kind) {
    case HardwareAddrKind::none:
      return {};
    case HardwareAddrKind::broadcast:
      return "(broadcast)";
    case HardwareAddrKind::multicast:
      return "(multicast)";
    case HardwareAddrKind::local:
      return "(private address)";
    case HardwareAddrKind::universal:
      break;
  }
  std::call_once(once_, [this] {
    auto loaded = load_();
    table_ = std::move(loaded.table);
    if (!loaded.missing.empty() && notice_) notice_(loaded.missing);
  });
  return std::string(table_.find(a.prefix48));
}

Vendors& processVendors(std::string_view program) {
  static Vendors vendors(
      [] {
        const char* over = std::getenv("TESSIVAR_IEEE_DATA");
        return loadVendorTable(over != nullptr && *over != '\0'
                                   ? std::string(over)
                                   : platform::ieeeRegistrySource().dir);
      },
      [name = std::string(program)](const std::vector<std::string>& missing) {
        std::cerr << missingRegistryNotice(name, missing, platform::ieeeRegistrySource().provider)
                  << "\n";
      });
  return vendors;
}

void addVendorFields(protocol::JSON& j, Vendors& vendors) {
  if (j.is_array()) {
    for (auto& e : j) addVendorFields(e, vendors);
    return;
  }
  if (!j.is_object()) return;
  auto hw = j.find("hardwareAddr");
  bool add =
      hw != j.end() && hw->is_string() && !hw->get<std::string>().empty() && !j.contains("vendor");
  if (!add) {
    for (auto& [key, value] : j.items()) addVendorFields(value, vendors);
    return;
  }
  protocol::JSON out = protocol::JSON::object();
  for (auto& [key, value] : j.items()) {
    addVendorFields(value, vendors);
    out[key] = std::move(value);
    if (key == "hardwareAddr") out["vendor"] = vendors.of(out[key].get<std::string>());
  }
  j = std::move(out);
}

}  // namespace tessivar::vendors
