/*
 * Builds once per process what the fuzz targets share, and aborts at the first failed check. The
 * scratch folder, daemon state and method table are function-local statics, made on first call and
 * reused by later inputs, so a change one input makes to the daemon state is still there for the
 * next. Building the daemon state calls scratchDir() first, because its configuration and pairing
 * code file go there. Setup failures pass through check() too, so they end the run just like a
 * broken invariant.
 */
#include "fuzz/support/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "daemon/capture/capture.h"
#include "daemon/events/events_since.h"
#include "daemon/rpc/methods/methods.h"
#include "daemon/scan/scan.h"
#include "daemon/trace/trace.h"
#include "protocol/base64.h"
#include "protocol/ids.h"

namespace tessivar::fuzz {

void check(bool ok, std::string_view what) {
  if (ok) return;
  // The precision bounds the print, as a string_view need not end in NUL.
  fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  abort();
}

namespace {

struct Scratch {
  std::string path;
  Scratch() {
    const char* base = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tessivar-fuzz-XXXXXX";
    // mkdtemp fills in the X's in place, so tmpl is the folder's real name only after this call.
    check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    path = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which would terminate the process
    // from a destructor. After abort() this destructor does not run, and the folder stays.
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& scratchDir() {
  static Scratch s;
  return s.path;
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so good() below also sees a write that fails only at the flush.
  f.close();
  check(f.good(), "write scratch file");
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // With < here, "a\n" gives just "a" and empty text gives nothing, while "a\n\nb" keeps its empty
  // middle line.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> splitArgs(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // With <= here, a trailing NUL adds an empty last argument, and empty text gives one empty
  // argument.
  while (start <= text.size()) {
    size_t z = text.find('\0', start);
    if (z == std::string_view::npos) z = text.size();
    out.emplace_back(text.substr(start, z - start));
    start = z + 1;
  }
  return out;
}

FuzzDaemon& fuzzDaemon() {
  // Never deleted, so server threads still running at exit keep a live state.
  static FuzzDaemon* d = [] {
    auto* out = new FuzzDaemon;
    protocol::DaemonOptions options;
    options.config = scratchDir() + "/config";
    options.pairingCodeFile = scratchDir() + "/pairing-code.json";
    auto identity = loadDaemonIdentity(options);
    check(identity.ok(), "daemon identity");
    auto state = makeDaemonState(options, std::move(*identity), makeUnavailableCaptureBackend());
    check(state.ok(), "daemon state");
    out->state = std::move(*state);
    auto priv = protocol::x25519GenerateKey();
    check(priv.ok(), "phone key");
    auto pub = protocol::x25519PublicKey(*priv);
    check(pub.ok(), "phone public key");
    out->peerID = protocol::peerID(*pub);
    check(out->state->peers
              .put(out->peerID, "fuzz phone", protocol::base64Encode(*pub), protocol::nowUTC())
              .ok(),
          "pair the phone");
    // The phone's side of the key agreement: its private key with the daemon's public key.
    auto key = protocol::deriveChannelKey(*priv, out->state->keys.publicKeyBytes());
    check(key.ok(), "channel key");
    out->channelKey = *key;
    return out;
  }();
  return *d;
}

const RPCMethodTable& decodeOnlyMethods() {
  static const RPCMethodTable table = [] {
    // Captured by value below, because the stored handlers outlive this initialiser.
    auto decoded = [](bool ok, const char* err) -> Result<protocol::JSON> {
      if (!ok) return Error(err);
      return protocol::JSON{{"decoded", true}};
    };
    std::vector<RPCMethod> m;
    m.push_back(healthMethod());
    m.push_back(capabilitiesGetMethod());
    RPCMethod lan;
    lan.name = "lan.snapshot";
    lan.run = [decoded](DaemonState&, const CancelToken&, const Peer&, std::string_view) {
      return decoded(true, "");
    };
    m.push_back(lan);
    RPCMethod scan;
    scan.name = "scan.tcp";
    scan.run = [decoded](DaemonState&, const CancelToken&, const Peer&, std::string_view raw) {
      return decoded(decodeTCPScanRequest(raw).ok(), "bad scan params");
    };
    m.push_back(scan);
    RPCMethod capture;
    capture.name = "capture.start";
    capture.run = [decoded](DaemonState&, const CancelToken&, const Peer&, std::string_view raw) {
      return decoded(decodeCaptureStartRequest(raw).ok(), "bad capture params");
    };
    m.push_back(capture);
    RPCMethod trace;
    trace.name = "trace.udp";
    trace.run = [decoded](DaemonState&, const CancelToken&, const Peer&, std::string_view raw) {
      return decoded(decodeTraceUDPRequest(raw).ok(), "bad trace params");
    };
    m.push_back(trace);
    RPCMethod events;
    events.name = "events.since";
    events.run = [decoded](DaemonState&, const CancelToken&, const Peer&, std::string_view raw) {
      return decoded(decodeEventsSinceRequest(raw).ok(), "bad events params");
    };
    m.push_back(events);
    RPCMethod revoke;
    revoke.name = "peer.revoke";
    // Leaves the peer store alone: really revoking the phone would make later sealed inputs fail.
    revoke.run = [decoded](DaemonState&, const CancelToken&, const Peer&, std::string_view) {
      return decoded(true, "");
    };
    m.push_back(revoke);
    return RPCMethodTable(std::move(m));
  }();
  return table;
}

}  // namespace tessivar::fuzz
