// The one POST of the pairing flow. The request runs on a worker thread with
// its own network manager; the caller waits for its answer on a semaphore for
// a bounded time, blocking the main thread no longer than that. An answer that
// comes after the wait writes into a slot nobody reads any more.
#pragma once

#include <QObject>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tessivar::app {

class ChallengeClient {
 public:
  ChallengeClient();
  ~ChallengeClient();
  ChallengeClient(const ChallengeClient&) = delete;
  ChallengeClient& operator=(const ChallengeClient&) = delete;

  struct Outcome {
    bool timedOut = false;
    // None after a 2xx answer; else the transport error's description or
    // "Companion returned HTTP N.".
    std::optional<QString> error;
  };
  // POSTs "{}" as application/json to `url` (request timeout 60 s) and waits
  // up to `wait` for the answer.
  Outcome post(const QUrl& url, std::chrono::milliseconds wait);

 private:
  QThread thread_;
  QObject* worker_;  // lives in thread_
};

}  // namespace tessivar::app
