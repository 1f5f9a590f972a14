// A casino page, a game frame and a launch address are the casino's by
// their parsed host alone: an address that carries the name anywhere else
// (a query, a path, a user part) is a stranger's.

#include <gtest/gtest.h>

#include <string>

#include "browser/tabs.h"
#include "core/config.h"
#include "core/web_address.h"

namespace brisquel {
namespace {

TEST(HostMatch, APageOrFrameIsTheCasinosByItsHostAlone) {
  const std::string stake_was = config::stake_url(), evo_was = config::evo_host();
  config::set_casino_hosts("https://stake.com", "evo.games");
  struct Case {
    const char* url;
    bool casino;    // a casino page when listed as a tab
    bool provider;  // a game frame when listed as a frame
    bool launch;    // a launch address the program would open
  } cases[] = {
      {"https://stake.com/casino/games/evolution-baccarat-lobby", true, false, true},
      {"https://STAKE.com:443/", true, false, true},
      {"https://www.stake.com/", true, false, true},
      {"http://stake.com/", true, false, true},
      {"https://evil.example/?stake.com", false, false, true},
      {"https://evil.example/?evo.games/frontend/", false, false, true},
      {"http://evil.example/?stake.com", false, false, false},
      {"http://evil.example/stake.com/evo.games", false, false, false},
      {"https://stake.com.evil.example/", false, false, true},
      {"https://notstake.com/", false, false, true},
      {"https://stake.com@evil.example/", false, false, false},
      {"https://babylon.evo.games/frontend/evo/r2/", false, true, true},
      {"http://evo.games:8080/frontend/", false, true, true},
      {"javascript:'stake.com'", false, false, false},
      {"about:blank", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(chrome::is_stake_page({"t", "page", c.url, "", ""}), c.casino);
    EXPECT_EQ(chrome::is_game_frame({"f", "iframe", c.url, "", "t"}), c.provider);
    EXPECT_EQ(chrome::launch_address_ok(c.url), c.launch);
  }
  // No host named: nothing is on it.
  EXPECT_FALSE(core::on_host("https://stake.com/", ""));
  config::set_casino_hosts(stake_was, evo_was);
}

}  // namespace
}  // namespace brisquel
