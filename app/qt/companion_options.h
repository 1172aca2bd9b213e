// The options of a real run: the user's folders, the daemon beside the app's
// executable or in <prefix>/libexec/tessivar, the user's autostart folder.
#pragma once

#include "app/qt/companion_app_delegate.h"

namespace tessivar::app {

CompanionOptions defaultCompanionOptions();

}  // namespace tessivar::app
