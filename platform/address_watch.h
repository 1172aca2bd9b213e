// Tells when the host's addresses, links or IPv4 routes may have changed, so
// that a program which follows the LAN address looks again at once instead of
// polling. A descriptor to wait on (poll, a socket notifier) that becomes
// readable after a change; drain() empties it. Nothing is sent anywhere.
//
// Where the system has no such notice (or opening it fails), open() fails and
// the caller looks at the address on a timer instead.
#pragma once

#include <memory>

#include "base/result.h"

namespace tessivar::platform {

class AddressWatch {
 public:
  static Result<std::unique_ptr<AddressWatch>> open();
  ~AddressWatch();
  AddressWatch(const AddressWatch&) = delete;
  AddressWatch& operator=(const AddressWatch&) = delete;

  // Readable when notices are pending.
  int descriptor() const { return fd_; }
  // Reads every pending notice without waiting. True when there was any, or
  // when the system dropped some (which may have been changes).
  bool drain();

 private:
  explicit AddressWatch(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tessivar::platform
