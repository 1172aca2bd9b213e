// Termination signals (SIGTERM, SIGINT, SIGHUP at logout) turned into a call
// on the thread that runs the Qt event loop, so that the app can end its loop
// and stop the daemon cleanly instead of dying with it still attached.
#pragma once

#include <functional>

class QObject;

namespace tessivar::app::platform {

// Installs the handlers once; `handler` runs on `context`'s thread.
void onTerminationSignal(QObject* context, std::function<void()> handler);

}  // namespace tessivar::app::platform
