// Small IEEE registry files for tests of vendor names: the four registries,
// each with a record whose block lies inside another registry's larger block,
// a record whose address spans two lines, and records that must be skipped.
#pragma once

#include "tests/support/support.h"

namespace tessivar::test {

// Writes oui.csv, mam.csv, oui36.csv and iab.csv into `dir`.
void writeRegistries(const TempDir& dir);

}  // namespace tessivar::test
