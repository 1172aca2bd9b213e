// Text and paths between the app's standard strings and Qt's QString.
#pragma once

#include <QString>

#include <filesystem>
#include <string>

namespace tessivar::app {

inline QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

inline QString qpath(const std::filesystem::path& p) {
  return QString::fromStdString(p.string());
}

}  // namespace tessivar::app
