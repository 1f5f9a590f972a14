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

// Whether `address` (http, https, ws or wss) is on `host` or one of its
// subdomains, by its parsed host; `host` may carry a port and any case
// ("Stake.com:443"). An address that merely holds the name elsewhere
// ("https://evil.example/?stake.com") is not; an empty host matches none.
bool on_host(std::string_view address, std::string_view host);

// The browser layer's refusal of a game launch address it will not open
// (chrome::fetch_launch_url); the screens tell it by these words.
inline constexpr std::string_view LAUNCH_REFUSED = "https가 아닌 실행 주소라 열지 않음";

}  // namespace brisquel::core
