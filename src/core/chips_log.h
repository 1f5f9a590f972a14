#pragma once
// One line to data/chips.log: the local time as "%m-%d %H:%M:%S", a blank,
// the tag and a blank when there is one, the text. Every failure is
// swallowed. Writers that rotate the file do so before calling this.

#include <string_view>

namespace brisquel::core {

void chips_log(std::string_view tag, std::string_view text);

}  // namespace brisquel::core
