// peers.json loading on any file contents. A store that loads lists each
// peer once and, rewritten (as every pairing and revocation does), writes a
// file that loads to the same peers.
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
  // Removing an id that is not there still rewrites the file. The file may
  // hold any key, the empty one too, so the absent id is looked for.
  std::string absent = "absent";
  while ((*store)->get(absent)) absent.push_back('-');
  fuzz::check((*store)->remove(absent).ok(), "rewrite the store");
  auto reloaded = loadPeerStore(path);
  fuzz::check(reloaded.ok(), "a written store loads");
  auto again = (*reloaded)->list();
  fuzz::check(again.size() == peers.size(), "the same number of peers");
  for (size_t i = 0; i < peers.size(); ++i) {
    fuzz::check(again[i].id == peers[i].id && again[i].name == peers[i].name &&
                    again[i].publicKey == peers[i].publicKey &&
                    again[i].createdAt == peers[i].createdAt,
                "each peer reads back the same");
  }
  return 0;
}
