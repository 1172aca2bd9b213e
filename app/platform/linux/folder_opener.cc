#include "app/platform/folder_opener.h"

namespace tessivar::app::platform {

std::vector<std::string> folderOpenerCommand(const std::string& folder) {
  return {"xdg-open", folder};
}

}  // namespace tessivar::app::platform
