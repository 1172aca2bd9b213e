// Termination signals: those the app receives (SIGTERM, SIGINT, SIGHUP at
// logout), turned into a call on the thread that runs the Qt event loop so
// that the app ends its loop and stops the daemon cleanly instead of dying
// with it still attached; and those it sends to a daemon that is not its
// child (one left running by an earlier run).
#pragma once

#include <functional>

class QObject;

namespace tessivar::app::platform {

// Installs the handlers once; `handler` runs on `context`'s thread.
void onTerminationSignal(QObject* context, std::function<void()> handler);

// A termination request (SIGTERM) to `pid`; false when it could not be sent.
bool requestTermination(int pid);
// The kill signal (SIGKILL) to `pid`.
void forceKill(int pid);

}  // namespace tessivar::app::platform
