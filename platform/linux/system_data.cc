#include "platform/system_data.h"

namespace tessivar::platform {

// Debian's ieee-data installs the registries as IEEE publishes them.
SystemDataSource ieeeRegistrySource() {
  return {"/usr/share/ieee-data", "the ieee-data package"};
}

}  // namespace tessivar::platform
