// The Pragmatic blackjack session and start addresses: which launch
// addresses give a session and what it holds, the exact start address of a
// table (query order, loader from the lobby, language), and the baccarat
// entry's own session rules, which share the reader.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "blackjack/pp_bj_lobby.h"
#include "blackjack/pp_bj_nav.h"
#include "blackjack_pp/pp_bj_lobby_socket.h"
#include "providers/pp_room.h"

namespace brisquel::testing {
namespace {

namespace room = pp_bj_room;

void no_session() {
  room::Session s;
  s.lang = "en";
  room::set_session(s);
}

TEST(BjPpNav, SessionFromALaunchAddress) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    const char* ssid;
    const char* cid;
    const char* lang;  // before: "en"
    const char* lobby;
  };
  const Case cases[] = {
      {"https://ppg.test/gs2c/game/load?ssid=abc&cid=7&lang=ko", true, "ppg.test", "abc", "7", "ko",
       "https://ppg.test/gs2c/game/load?ssid=abc&cid=7"},
      {"https://ppg.test:8443/x/gs2c/play?cid=7&ssid=a%2Bb&ssid=second&language=de#h", true, "ppg.test:8443", "a+b",
       "7", "de", "https://ppg.test:8443/gs2c/game/load?ssid=a%2Bb&cid=7"},
      {"http://ppg.test/gs2c/game/load?ssid=abc", true, "ppg.test", "abc", "", "en",
       "http://ppg.test/gs2c/game/load?ssid=abc&cid="},
      {"https://ppg.test/gs2c/game/load?ssid=&cid=7", false, "", "", "", "en", ""},  // a blank ssid is none
      {"https://ppg.test/desktop/blackjack3/?ssid=abc", false, "", "", "", "en", ""},  // no /gs2c/
      {"https://ppg.test/x?u=/gs2c/&ssid=abc", false, "", "", "", "en", ""},        // /gs2c/ only in the query
      {"not an address", false, "", "", "", "en", ""},
  };
  for (const auto& c : cases) {
    no_session();
    EXPECT_EQ(room::set_session_from_url(c.url), c.ok) << c.url;
    const auto s = room::session();
    EXPECT_EQ(s.host, c.host) << c.url;
    EXPECT_EQ(s.ssid, c.ssid) << c.url;
    EXPECT_EQ(s.cid, c.cid) << c.url;
    EXPECT_EQ(s.lang, c.lang) << c.url;
    EXPECT_EQ(s.lobby_url, c.lobby) << c.url;
    EXPECT_EQ(room::session_ok(), c.ok) << c.url;
    EXPECT_EQ(room::session_host(), c.host) << "the dedicated-tab test follows the session";
  }
  no_session();
}

TEST(BjPpNav, StartAddressOfATable) {
  no_session();
  EXPECT_FALSE(room::start_url("374"));
  ASSERT_TRUE(room::set_session_from_url("https://ppg.test/gs2c/game/load?ssid=s%201&cid=c7"));
  // The lobby names the loader of a table it lists; without a row, the ONE
  // ids and the seven-seat default.
  blackjack::PpLobbyScan scan;
  scan.add(PpBjLobbySocket::table("555", "Mystery", "ONEBJ", "x", 1, {}, "oneblackjack9"));
  blackjack::pp_bj_lobby()->keep(scan.rows());
  struct Case {
    const char* id;
    const char* loader;
    const char* lang;
    const char* want_loader;
    const char* want_lang;
  };
  const Case cases[] = {
      {"374", "", "", "blackjack3", "en"},
      {"902", "", "", "oneblackjack2", "en"},
      {"555", "", "ko", "oneblackjack9", "ko"},
      {"374", "speedblackjack", "", "speedblackjack", "en"},
  };
  for (const auto& c : cases) {
    const std::string lang = c.want_lang;
    EXPECT_EQ(room::start_url(c.id, c.loader, c.lang),
              "https://ppg.test/gs2c/lobby/game/start?cid=c7&symbol=" + std::string(c.id) +
                  "&ssid=s+1&common_components_theme=stake&launchSource=lcLobby&gameLoaderKey=" + c.want_loader +
                  "&operatorGameId=" + c.id + "&launchInfo=lobby&lang=" + lang + "&language=" + lang +
                  "&referer=104&lobbyExtraData=eyJsYXVuY2hTb3VyY2UiOiJsY0xvYmJ5IiwicmVmZXJlciI6IjEwNCJ9")
        << c.id;
  }
  no_session();
}

TEST(BjPpNav, BaccaratSessionKeepsItsOwnLanguage) {
  pp_room::Session before;
  before.lang = "ko";
  pp_room::set_session(before);
  ASSERT_TRUE(pp_room::set_session_from_url("https://ppg.test/gs2c/game/load?ssid=abc&cid=7&lang=de"));
  EXPECT_EQ(pp_room::session().lang, "ko");
  EXPECT_EQ(*pp_room::start_url("401"),
            "https://ppg.test/gs2c/lobby/game/start?cid=7&symbol=401&ssid=abc&common_components_theme=stake"
            "&launchSource=lcLobby&gameLoaderKey=baccarat&operatorGameId=401&launchInfo=lobby&lang=ko&language=ko"
            "&referer=104&lobbyExtraData=eyJsYXVuY2hTb3VyY2UiOiJsY0xvYmJ5IiwicmVmZXJlciI6IjEwNCJ9");
  pp_room::set_session({});
}

}  // namespace
}  // namespace brisquel::testing
