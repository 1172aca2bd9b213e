// Small text helpers with the exact forms the daemon's messages use.
#pragma once

#include <string>
#include <string_view>

namespace tessivar::protocol {

// A string in double quotes with escapes, as "%q" prints it: printable
// characters stay, \" \\ \a \b \f \n \r \t \v, other control bytes and
// invalid UTF-8 as \xNN, other non-printable runes (controls, format
// characters, non-ASCII spaces, private use) as \uNNNN or \UNNNNNNNN.
std::string quoteGo(std::string_view s);

// ASCII blanks (space, tab, CR, LF) trimmed from both ends.
std::string_view trimSpace(std::string_view s);

}  // namespace tessivar::protocol
