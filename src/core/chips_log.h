#pragma once
// One line to data/chips.log: the local time as "%m-%d %H:%M:%S", a blank,
// the tag and a blank when there is one, the text. Every failure is
// swallowed. Writers that rotate the file do so before calling this.

#include <cstdint>
#include <string_view>

namespace brisquel::core {

void chips_log(std::string_view tag, std::string_view text);

// The text with the values of session parameters and tokens (ssid, params,
// JSESSIONID, token; any case) written as "***": name=value in addresses and
// cookies, "name": "value" and name: value in JSON and page text. A plain
// scan, for lines that carry page text of any length.
std::string mask_session_values(std::string_view text);

// Moves chips.log to chips.log.1 (replacing an older one) when it is larger
// than `limit` bytes. Only the Evolution baccarat writer rotates; failures
// (a missing file) are ignored.
void rotate_chips_log(std::uintmax_t limit = 2097152);

}  // namespace brisquel::core
