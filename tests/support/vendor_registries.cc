/*
 * Fills a test's directory with four small registry files that share one header line, under the
 * names loadVendorTable opens. The vendor tests look up these exact records and expect 11 in the
 * table, so a changed record means changed expectations.
 */
#include "tests/support/vendor_registries.h"

#include <string>

namespace tessivar::test {
namespace {

// The reader drops this line by length: "Assignment" has ten characters, and only 6, 7 or 9 make a
// prefix.
const char* kHeader = "Registry,Assignment,Organization Name,Organization Address\n";

}  // namespace

// Seven oui.csv records are kept. 0A1B2C is among them, though Vendors::of answers "(private
// address)" before any lookup; ZZ1234 fails on its digits and 00112 on its length.
void writeRegistries(const TempDir& dir) {
  writeFile(dir / "oui.csv",
            std::string(kHeader) +
                "MA-L,001EFC,\"JSC \"\"MASSA-K\"\"\",\"15, A, Pirogovskaya nab. Saint-Petersburg "
                "RU 194044 \"\n"
                "MA-L,0050C2,IEEE REGISTRATION AUTHORITY,445 Hoes Lane Piscataway NJ US 08554 \n"
                "MA-L,70B3D5,IEEE Registration Authority,445 Hoes Lane Piscataway NJ US 08554 \n"
                "MA-L,208593,IEEE Registration Authority,445 Hoes Lane Piscataway NJ US 08554 \n"
                "MA-L,F4BD9E,\"Cisco Systems, Inc\",80 West Tasman Drive San Jose CA US 94568 \n"
                // An address over two lines, then a record that must still be read.
                "MA-L,A047D7,Best IT World (India) Pvt Ltd,\"87, Mistry Complex,\n"
                "Andheri-East Mumbai IN 400093 \"\n"
                "MA-L,0A1B2C,Never Shown,locally administered prefixes are not assigned\n"
                "MA-L,ZZ1234,Not Hex,\n"
                "MA-L,00112,Five Digits,\n");
  // Seven digits are 28 bits: 20:85:93:b0:00:01 matches here, while 20:85:93:c0:00:01 falls back
  // to 208593 in oui.csv.
  writeFile(dir / "mam.csv",
            std::string(kHeader) + "MA-M,208593B,IOG Products LLC,9737 LURLINE AVENUE CA US \n");
  // The "\r\n" endings leave the carriage return after the address, which the reader skips, so
  // names are unaffected.
  writeFile(dir / "oui36.csv",
            std::string(kHeader) +
                "MA-S,70B3D5F2F,TELEPLATFORMS,\"Polbina st., 3/1 Moscow  RU 109388 \"\r\n"
                "MA-S,70B3D5719,2M Technology,802 Greenview Drive  Grand Prairie TX US 75050 \r\n");
  // Nine digits put this in the same 36-bit table as the oui36.csv records.
  writeFile(dir / "iab.csv",
            std::string(kHeader) + "IAB,0050C27D5,DEUTA-WERKE GmbH,Paffrather Strasse 140 DE \n");
}

}  // namespace tessivar::test
