#pragma once
// Web addresses that come from outside (a page, the service) and that the
// program would open.

#include <optional>
#include <string>
#include <string_view>

namespace brisquel::core {

// The host of `address` when it is an absolute address of `scheme` ("https",
// "http"; any case) with a host name and no user part, made of printable
// characters only (no blanks, quotes, angle brackets, backslashes or
// backticks); lower case, without its port. Nothing for anything else.
std::optional<std::string> web_host(std::string_view address, std::string_view scheme);

}  // namespace brisquel::core
