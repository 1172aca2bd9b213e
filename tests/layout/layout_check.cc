#include "tests/layout/layout_check.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace tessivar::test {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What may appear only under a platform/ folder. Spelt in pieces so that this
// file does not hold them itself.
const std::vector<std::string>& platformOnlyTexts() {
  static const std::vector<std::string> texts = {
      std::string("__") + "linux__", std::string("__") + "APPLE__", std::string("<") + "linux/",
      std::string("<") + "avahi-",   std::string("<") + "pcap",
  };
  return texts;
}

// Calls and flags that only Linux has. The programs keep them under a
// platform/ folder; the tests, benchmarks and fuzz targets, which run on Linux
// only (network namespaces, packet drivers), may use them anywhere.
const std::vector<std::string>& linuxOnlyCallTexts() {
  static const std::vector<std::string> texts = {
      std::string("SOCK_") + "NONBLOCK", std::string("SOCK_") + "CLOEXEC",
      std::string("accept") + "4(",      std::string("pipe") + "2(",
      std::string("epoll") + "_",        std::string("event") + "fd(",
      std::string("signal") + "fd(",     std::string("inotify") + "_",
      std::string("prctl") + "(",
  };
  return texts;
}

// The folders of the programs themselves (not tests, benchmarks or fuzz targets).
bool programFolder(const fs::path& rel) {
  static const std::set<std::string> folders = {"protocol", "base",   "platform", "vendors",
                                                "daemon",   "client", "app",      "follower"};
  return folders.count(rel.begin()->string()) != 0;
}

// The layers of the tree, each building only on those below it: what a
// file in the folder may include of the tree's own folders. The ground is
// base/, then protocol/, platform/ and vendors/. The daemon is layered in
// turn: its features (one folder each, packet capture among them) build on
// the ground and on themselves only; the daemon state holds them; the RPC
// methods and then the HTTP routes use the state; start-up builds the state.
// Start-up and the routes do not know each other: main.cc wires them.
struct Layer {
  std::string folder;
  std::vector<std::string> builds;
  // How a finding names what the folder builds on; the list of `builds` when empty.
  std::string buildsText;
};

const std::vector<std::string>& daemonFeatures() {
  static const std::vector<std::string> features = {
      "daemon/capture", "daemon/channel", "daemon/dnssd", "daemon/events", "daemon/http",
      "daemon/lan",     "daemon/pairing", "daemon/scan",  "daemon/trace",
  };
  return features;
}

const std::vector<Layer>& layers() {
  static const std::vector<Layer> all = [] {
    const std::vector<std::string> ground = {"base", "protocol", "platform"};
    std::vector<Layer> l = {
        {"base", {"base"}, ""},
        {"protocol", {"base", "protocol"}, ""},
        {"platform", {"base", "protocol", "platform"}, ""},
        {"vendors", {"base", "protocol", "platform", "vendors"}, ""},
    };
    for (const auto& f : daemonFeatures()) {
      std::vector<std::string> builds = ground;
      builds.push_back(f);
      l.push_back({f, builds, ""});
    }
    // Each upper folder of the daemon and what it builds on besides the
    // ground and the features.
    const std::vector<std::pair<std::string, std::vector<std::string>>> upper = {
        {"daemon/state", {}},
        {"daemon/rpc", {"daemon/state"}},
        {"daemon/routes", {"daemon/state", "daemon/rpc"}},
        {"daemon/startup", {"daemon/state"}},
    };
    for (const auto& [folder, above] : upper) {
      std::vector<std::string> builds = ground;
      builds.insert(builds.end(), daemonFeatures().begin(), daemonFeatures().end());
      builds.insert(builds.end(), above.begin(), above.end());
      builds.push_back(folder);
      std::string text = "base/, protocol/, platform/, the daemon's features";
      for (const auto& f : above) text += ", " + f + "/";
      l.push_back({folder, builds, text + " and " + folder + "/"});
    }
    return l;
  }();
  return all;
}

bool inFolder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The layer a file belongs to, or null.
const Layer* layerOf(const fs::path& rel) {
  for (const auto& l : layers()) {
    if (inFolder(rel.generic_string(), l.folder)) return &l;
  }
  return nullptr;
}

// "base/ and protocol/" for {"base", "protocol"}.
std::string folderList(const std::vector<std::string>& folders) {
  std::string out;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) out += i + 1 == folders.size() ? " and " : ", ";
    out += folders[i] + "/";
  }
  return out;
}

// The quoted includes of a file ("a/b.h" of #include "a/b.h").
std::vector<std::string> quotedIncludes(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
    size_t open = line.find('"', i + 7);
    if (open == std::string::npos) continue;
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos) continue;
    out.push_back(line.substr(open + 1, close - open - 1));
  }
  return out;
}

bool isSource(const fs::path& p) {
  static const std::set<std::string> exts = {".cc", ".cpp", ".c", ".mm", ".m"};
  return exts.count(p.extension().string()) != 0;
}

bool isHeader(const fs::path& p) {
  return p.extension() == ".h" || p.extension() == ".hpp";
}

bool underPlatformFolder(const fs::path& rel) {
  for (const auto& part : rel.parent_path()) {
    if (part == "platform") return true;
  }
  return false;
}

// The words of a CMakeLists.txt without its comments and quotes.
std::set<std::string> cmakeWords(const std::string& text) {
  std::set<std::string> words;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    for (char& c : line) {
      if (c == '(' || c == ')' || c == '"') c = ' ';
    }
    std::istringstream ws(line);
    std::string w;
    while (ws >> w) words.insert(w);
  }
  return words;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::vector<std::string> codeFolders() {
  return {"protocol", "base",     "platform", "vendors", "daemon", "client",
          "app",      "follower", "tests",    "bench",   "fuzz"};
}

std::vector<std::string> layoutViolations(const fs::path& root) {
  std::vector<std::string> out;
  std::vector<fs::path> files;
  std::vector<fs::path> cmakeLists;
  const std::vector<std::string> folders = codeFolders();
  if (fs::exists(root / "CMakeLists.txt")) cmakeLists.push_back(fs::path("CMakeLists.txt"));
  for (const auto& folder : folders) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / folder)) {
      if (!e.is_regular_file()) continue;
      fs::path rel = fs::relative(e.path(), root);
      if (rel.filename() == "CMakeLists.txt") {
        cmakeLists.push_back(rel);
      } else if (isSource(rel) || isHeader(rel)) {
        files.push_back(rel);
      }
    }
  }

  // Every CMakeLists.txt by its folder, with its words.
  std::map<fs::path, std::set<std::string>> listed;
  for (const auto& c : cmakeLists) {
    std::string text = readAll(root / c);
    if (lower(text).find("file(glob") != std::string::npos) {
      out.push_back(c.string() + ": uses file(GLOB); list the sources");
    }
    // A library taken whole hides a dependency the linker cannot see;
    // the dependency is passed in instead.
    if (text.find(std::string("WHOLE_") + "ARCHIVE") != std::string::npos) {
      out.push_back(c.string() + ": links a library whole; pass what it provides in instead");
    }
    listed[c.parent_path()] = cmakeWords(text);
  }
  auto isListed = [&](const fs::path& rel) {
    for (const auto& [dir, words] : listed) {
      auto inner = rel.lexically_relative(dir);
      if (inner.empty() || *inner.begin() == "..") continue;
      if (words.count(inner.string()) ||
          words.count("${CMAKE_CURRENT_SOURCE_DIR}/" + inner.string()) ||
          words.count("${PROJECT_SOURCE_DIR}/" + rel.string()) ||
          words.count("${CMAKE_SOURCE_DIR}/" + rel.string())) {
        return true;
      }
    }
    return false;
  };

  std::set<std::string> unlayered;
  for (const auto& rel : files) {
    std::string text = readAll(root / rel);
    // A new folder of the daemon takes its place in the layers first.
    if (auto parts = std::distance(rel.begin(), rel.end());
        parts >= 3 && *rel.begin() == "daemon" && layerOf(rel) == nullptr) {
      const std::string folder = "daemon/" + std::next(rel.begin())->string();
      if (unlayered.insert(folder).second) {
        out.push_back(folder + "/: a folder of the daemon in no layer; name it in the layers of " +
                      "tests/layout/layout_check.cc");
      }
    }
    if (!underPlatformFolder(rel)) {
      for (const auto& t : platformOnlyTexts()) {
        if (text.find(t) != std::string::npos) {
          out.push_back(rel.string() + ": " + t + " outside a platform/ folder");
        }
      }
      for (const auto& t : linuxOnlyCallTexts()) {
        if (programFolder(rel) && text.find(t) != std::string::npos) {
          out.push_back(rel.string() + ": " + t + " outside a platform/ folder");
        }
      }
    }
    if (const Layer* layer = layerOf(rel)) {
      for (const auto& inc : quotedIncludes(text)) {
        std::string top = inc.substr(0, inc.find('/'));
        bool treeFolder = inc.find('/') != std::string::npos &&
                          std::count(folders.begin(), folders.end(), top) != 0;
        bool allowed = std::any_of(layer->builds.begin(), layer->builds.end(),
                                   [&](const std::string& f) { return inFolder(inc, f); });
        if (treeFolder && !allowed) {
          out.push_back(
              rel.string() + ": includes " + inc + "; " + layer->folder + "/ builds on " +
              (layer->buildsText.empty() ? folderList(layer->builds) : layer->buildsText) +
              " only");
        }
      }
    }
    if (isSource(rel) && !isListed(rel)) {
      out.push_back(rel.string() + ": not listed in a CMakeLists.txt");
    }
    if (isHeader(rel) && text.rfind("//", 0) != 0) {
      out.push_back(rel.string() + ": no header comment on the first line");
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tessivar::test
