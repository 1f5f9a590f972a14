#pragma once
// The blackjack engine's event codes with the names of the values each
// carries. The window renders "bj_ev_<code>" (or the baccarat "ev_<code>").

#include <string_view>
#include <vector>

namespace brisquel::blackjack {

struct BJEventCode {
  std::string_view code;
  std::vector<std::string_view> vals;
};

// Every code, in the order the books list them (the browser watch's last).
const std::vector<BJEventCode>& bj_event_codes();
bool is_bj_event_code(std::string_view code);

}  // namespace brisquel::blackjack
