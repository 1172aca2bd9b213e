#include "app/qt/companion_options.h"

#include <QCoreApplication>

#include "app/platform/login_item.h"
#include "platform/user_dirs.h"

namespace tessivar::app {

CompanionOptions defaultCompanionOptions() {
  CompanionOptions options;
  // The desktop's folders: without $HOME, the account's home stands in.
  const auto sources = tessivar::platform::processUserDirSourcesWithAccountHome();
  options.folders = companionFolders(tessivar::platform::userDataDir(sources),
                                     tessivar::platform::userStateDir(sources));
  const std::filesystem::path appDir = QCoreApplication::applicationDirPath().toStdString();
  options.daemonBinaryName = TESSIVARD_BINARY_NAME;
  options.captureBinaryName = TESSIVARD_PCAP_BINARY_NAME;
  options.daemonCandidates = daemonBinaryCandidates(appDir, options.daemonBinaryName);
  options.executable = QCoreApplication::applicationFilePath().toStdString();
  options.autostartDir = platform::autostartFolder();
  return options;
}

}  // namespace tessivar::app
