// Data files that the system's packages install and programs only read: the
// IEEE registries of hardware-address blocks (MA-L, MA-M, MA-S, IAB) that
// give tessivarctl its vendor names.
#pragma once

#include <string>

namespace tessivar::platform {

struct SystemDataSource {
  std::string dir;       // the folder that holds the files
  std::string provider;  // what installs them, for a message ("the ieee-data package")
};

// Where this system keeps the registries as CSV files (oui.csv, mam.csv,
// oui36.csv, iab.csv).
SystemDataSource ieeeRegistrySource();

}  // namespace tessivar::platform
