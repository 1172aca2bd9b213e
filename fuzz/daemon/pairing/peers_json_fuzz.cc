// peers.json loading on any file contents. A store that loads lists each
// peer once and writes a file that loads to the same peers.
#include <cstddef>
#include <cstdint>

#include "daemon/pairing/peer_store.h"
#include "fuzz/support/fuzz_support.h"

using namespace tessivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::scratchDir() + "/peers.json";
  fuzz::writeFile(path, fuzz::asText(data, size));
  auto store = loadPeerStore(path);
  if (!store) return 0;
  auto peers = (*store)->list();
  fuzz::check(peers.size() == (*store)->count(), "list and count agree");
  if (peers.empty()) return 0;
  // Rewriting (what a pairing does) must give a file that loads the same.
  auto first = peers.front();
  fuzz::check((*store)->put(first.id, first.name, first.publicKey, first.createdAt).ok(),
              "rewrite the store");
  auto reloaded = loadPeerStore(path);
  fuzz::check(reloaded.ok(), "a written store loads");
  fuzz::check((*reloaded)->count() == peers.size(), "the same number of peers");
  return 0;
}
