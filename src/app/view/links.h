#pragma once
// Which addresses the window hands to the system's browser.

#include <string_view>

namespace brisquel::view {

// Whether `address` may be opened: an https address with a host name and no
// user part, made of printable characters only. Anything else (file: or
// other schemes, plain http, blanks, quotes, control characters) could
// start a program or open a page nobody chose.
bool openable_link(std::string_view address);

}  // namespace brisquel::view
