#include "app/qt/companion_options.h"

#include <QCoreApplication>

#include <cstdlib>

#include "app/platform/login_item.h"
#include "app/platform/user_folders.h"

namespace tessivar::app {

CompanionOptions defaultCompanionOptions() {
  CompanionOptions options;
  const auto base = platform::userBaseFolders();
  options.folders = companionFolders(base.applicationData, base.logs);
  const std::filesystem::path appDir = QCoreApplication::applicationDirPath().toStdString();
  options.daemonBinaryName = TESSIVARD_BINARY_NAME;
  options.captureBinaryName = TESSIVARD_PCAP_BINARY_NAME;
  options.daemonCandidates = daemonBinaryCandidates(appDir, options.daemonBinaryName);
  options.executable = QCoreApplication::applicationFilePath().toStdString();
  const auto env = [](const char* name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
  };
  options.autostartDir =
      platform::LoginItem::forUser(env, options.executable).entryPath().parent_path();
  return options;
}

}  // namespace tessivar::app
