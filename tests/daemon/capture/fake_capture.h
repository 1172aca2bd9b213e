// A scripted capture system for tests of the capture loop, the device
// choice and the privilege probe: a fixed device list (or listing error),
// per-device open results, and handles that replay a script of packets,
// timeouts, errors and actions, then wait until woken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_access.h"
#include "tests/daemon/capture/packet_builder.h"

namespace tessivar::test {

inline platform::DeviceAddress deviceAddr(const std::string& text) {
  platform::DeviceAddress a;
  if (text.find(':') != std::string::npos) {
    Bytes b = addr6(text);
    a.len = 16;
    std::copy(b.begin(), b.end(), a.bytes);
  } else if (!text.empty()) {
    Bytes b = addr4(text);
    a.len = 4;
    std::copy(b.begin(), b.end(), a.bytes);
  }
  return a;  // empty text: an address of another family
}

inline platform::CaptureDeviceInfo device(const std::string& name, std::vector<std::string> addrs) {
  platform::CaptureDeviceInfo d;
  d.name = name;
  for (const auto& a : addrs) d.addresses.push_back(deviceAddr(a));
  return d;
}

// One step of a handle's script.
struct ScriptStep {
  enum Kind { packet, timeout, error, action } kind = packet;
  Bytes bytes;                // packet
  uint32_t wireLength = 0;    // packet; 0: the captured length
  std::string text;           // error
  std::function<void()> run;  // action, then the read reports a timeout
};

inline ScriptStep packetStep(Bytes b, uint32_t wire = 0) {
  ScriptStep s;
  s.kind = ScriptStep::packet;
  s.bytes = std::move(b);
  s.wireLength = wire;
  return s;
}
inline ScriptStep errorStep(std::string text) {
  ScriptStep s;
  s.kind = ScriptStep::error;
  s.text = std::move(text);
  return s;
}
inline ScriptStep actionStep(std::function<void()> fn) {
  ScriptStep s;
  s.kind = ScriptStep::action;
  s.run = std::move(fn);
  return s;
}
inline ScriptStep timeoutStep() {
  ScriptStep s;
  s.kind = ScriptStep::timeout;
  return s;
}

struct FakeOpen {
  std::string device;
  int snapshotLength = 0;
  bool promiscuous = false;
  std::chrono::milliseconds timeout{0};
};

class FakeCaptureSystem;

class FakeHandle final : public platform::CaptureHandle {
 public:
  explicit FakeHandle(FakeCaptureSystem& sys) : sys_(sys) {}
  ~FakeHandle() override;
  int linkType() const override;
  Status setFilter(const std::string& expression) override;
  platform::CaptureRead next(std::chrono::milliseconds wait, platform::CapturedPacket& out,
                             std::string& error) override;
  void wake() override;

 private:
  FakeCaptureSystem& sys_;
  Bytes current_;
  size_t step_ = 0;
  int packetNo_ = 0;
};

class FakeCaptureSystem final : public platform::CaptureSystem {
 public:
  // Set up by the test.
  std::optional<std::string> listingError;
  std::vector<platform::CaptureDeviceInfo> devices;
  std::map<std::string, std::string> openErrors;  // device → error text
  std::optional<std::string> filterError;
  int linkType = 1;
  std::vector<ScriptStep> script;
  // After the script: wait for wake() only (not for the read's bound), up to this long.
  bool waitOnlyForWake = false;
  std::chrono::milliseconds idleLimit{10000};
  // Called once when a read starts to wait after the script (from the capture thread).
  std::function<void()> onIdle;

  // Seen by the test.
  int listings = 0;
  std::vector<FakeOpen> opens;
  std::vector<std::string> filters;
  std::vector<std::chrono::milliseconds> waits;
  int wakes = 0;
  int openHandles = 0;

  Result<std::vector<platform::CaptureDeviceInfo>> listDevices() override {
    ++listings;
    if (listingError) return Error(*listingError);
    return devices;
  }
  Result<std::unique_ptr<platform::CaptureHandle>> openLive(
      const std::string& dev, int snapshotLength, bool promiscuous,
      std::chrono::milliseconds timeout) override {
    opens.push_back({dev, snapshotLength, promiscuous, timeout});
    auto it = openErrors.find(dev);
    if (it != openErrors.end()) return Error(it->second);
    ++openHandles;
    return std::unique_ptr<platform::CaptureHandle>(new FakeHandle(*this));
  }

  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
};

inline FakeHandle::~FakeHandle() {
  --sys_.openHandles;
}
inline int FakeHandle::linkType() const {
  return sys_.linkType;
}
inline Status FakeHandle::setFilter(const std::string& expression) {
  sys_.filters.push_back(expression);
  if (sys_.filterError) return Error(*sys_.filterError);
  return Status::Ok();
}
inline platform::CaptureRead FakeHandle::next(std::chrono::milliseconds wait,
                                              platform::CapturedPacket& out, std::string& error) {
  sys_.waits.push_back(wait);
  if (step_ < sys_.script.size()) {
    ScriptStep& s = sys_.script[step_++];
    switch (s.kind) {
      case ScriptStep::packet:
        current_ = s.bytes;
        out.seconds = 1765000000 + packetNo_;
        out.micros = 1000 * packetNo_;
        ++packetNo_;
        out.capturedLength = static_cast<uint32_t>(current_.size());
        out.wireLength = s.wireLength != 0 ? s.wireLength : out.capturedLength;
        out.data = current_.data();
        return platform::CaptureRead::packet;
      case ScriptStep::timeout:
        return platform::CaptureRead::timeout;
      case ScriptStep::error:
        error = s.text;
        return platform::CaptureRead::error;
      case ScriptStep::action:
        s.run();
        return platform::CaptureRead::timeout;
    }
  }
  std::unique_lock<std::mutex> lock(sys_.mu);
  if (sys_.onIdle) {
    auto fn = std::move(sys_.onIdle);
    sys_.onIdle = nullptr;
    lock.unlock();
    fn();
    lock.lock();
  }
  sys_.cv.wait_for(lock, sys_.waitOnlyForWake ? sys_.idleLimit : wait, [&] { return sys_.woken; });
  sys_.woken = false;
  return platform::CaptureRead::timeout;
}
inline void FakeHandle::wake() {
  std::lock_guard<std::mutex> lock(sys_.mu);
  ++sys_.wakes;
  sys_.woken = true;
  sys_.cv.notify_all();
}

}  // namespace tessivar::test
