/*
 * Tests the catalogue of sites and games: lookups and their fallbacks, the route for a pair,
 * preview mode, and the addresses of a site. Addresses come from the built-in entry, from a
 * service answer and from text the user typed, and the tests follow how these are cleaned, stored
 * and ordered. Tests that need a catalogue build their own. Casino hosts, the preview variable and
 * the data folder lie outside it, so tests that depend on them set them up first.
 */
#include "core/sites.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "core/config.h"
#include "support/env.h"
#include "support/temp_dir.h"

using namespace brisquel::sites;
using nlohmann::json;
using brisquel::testing::ScopedBase;

namespace {

// Pins the casino hosts the address checks compare against.
struct Hosts {
  // These initializers run before the constructor body, so they save the hosts in force before it
  // overwrites them. The destructor puts them back for the tests that follow.
  std::string url = brisquel::config::stake_url(), evo = brisquel::config::evo_host();
  Hosts() { brisquel::config::set_casino_hosts("https://stake.com", "evo-games.com"); }
  ~Hosts() { brisquel::config::set_casino_hosts(url, evo); }
};

Catalogue fresh() { return Catalogue(builtin_sites()); }

}  // namespace

TEST(Sites, ListsSitesInDisplayOrderThenOthers) {
  auto sites = builtin_sites();
  // Inserted first yet expected last: list_sites follows its own display order and puts other
  // sites behind it, whatever the order of the entries.
  sites.insert(sites.begin(), SiteEntry{"zz", "ZZ", "https://zz.example", std::nullopt, {}});
  Catalogue c(sites);
  EXPECT_EQ(c.list_sites(), (std::vector<std::string>{"stake", "ayx", "kaiyun", "zz"}));
  EXPECT_EQ(c.brand("kaiyun"), "开云 Kaiyun");
  // An unknown id comes back as its own brand, whereas url answers with an empty string.
  EXPECT_EQ(c.brand("nope"), "nope");
  EXPECT_EQ(c.url("nope"), "");
  EXPECT_TRUE(c.is_db_site("ayx"));
  EXPECT_FALSE(c.is_db_site("stake"));
  EXPECT_EQ(c.menu("ayx")->list_path, "/game/realbet");
  EXPECT_FALSE(c.menu("stake"));
  EXPECT_EQ(c.card("kaiyun", "kaiyun_live_baccarat"), (std::vector<std::string>{"开云真人"}));
  EXPECT_TRUE(c.card("stake", "evo_baccarat").empty());
  EXPECT_EQ(game_key("pp_baccarat"), "game_pp_baccarat");
}

// A known site is kept and only its game replaced: ayx with evo_baccarat becomes ayx with
// db_baccarat. An unknown site loses both, even when the game exists on another site.
TEST(Sites, NormalizeTable) {
  struct Case {
    const char *site, *game, *want_site, *want_game;
  } cases[] = {
      {"stake", "nope", "stake", "evo_baccarat"},
      {"ayx", "evo_baccarat", "ayx", "db_baccarat"},
      {"nope", "db_baccarat", "stake", "evo_baccarat"},
      {"kaiyun", "kaiyun_live_baccarat", "kaiyun", "kaiyun_live_baccarat"},
      {"", "", "stake", "evo_baccarat"},
  };
  Catalogue c = fresh();
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.site) + "/" + k.game);
    EXPECT_EQ(c.normalize(k.site, k.game), (Pair{k.want_site, k.want_game}));
  }
  // A known site without games falls back to the default pair.
  Catalogue empty({SiteEntry{"bare", "Bare", "", std::nullopt, {}}});
  EXPECT_EQ(empty.normalize("bare", "x"), default_pair());
}

// Unlike normalize, route does not fall back: db_baccarat has a route under ayx but none under
// stake, because the pair has to match.
TEST(Sites, RouteTable) {
  struct Case {
    const char *site, *game;
    std::optional<std::string> want;
  } cases[] = {
      {"stake", "evo_baccarat", "baccarat_evo"},
      {"stake", "pp_baccarat", "baccarat_evo"},
      {"stake", "pp_blackjack", "blackjack"},
      {"stake", "evo_blackjack", "blackjack"},
      {"ayx", "db_baccarat", "baccarat_db"},
      {"kaiyun", "kaiyun_live_baccarat", "baccarat_db"},
      {"stake", "db_baccarat", std::nullopt},
      {"nope", "evo_baccarat", std::nullopt},
  };
  Catalogue c = fresh();
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.site) + "/" + k.game);
    EXPECT_EQ(c.route(k.site, k.game), k.want);
  }
}

TEST(Sites, PreviewModeOnlyMattersForHiddenAndUnreadyGames) {
  ScopedBase base;
  // A value inherited from the shell would turn preview mode on and add the hidden game to the
  // first listing.
  brisquel::testing::unset_env("BRISQUEL_PREVIEW_GAMES");
  // The fields are positional. The fourth is readiness; the sixth hides a game, the one difference
  // between a_bacc and h_bacc; the seventh marks a game that stays unplayable even in preview
  // mode.
  Catalogue c({SiteEntry{"s",
                         "S",
                         "",
                         std::nullopt,
                         {
                             {"a_bacc", "baccarat", "evolution", true, {}, {}, {}},
                             {"h_bacc", "baccarat", "evolution", true, {}, true, {}},
                             {"pp_new", "baccarat", "pragmatic", false, {}, {}, {}},
                             {"evo_new", "baccarat", "evolution", false, {}, {}, {}},
                             {"bj_dev", "blackjack", "evolution", false, {}, {}, true},
                         }}});
  // Unready games are still listed; just the hidden h_bacc is left out.
  EXPECT_EQ(c.games_for("s"), (std::vector<std::string>{"a_bacc", "pp_new", "evo_new", "bj_dev"}));
  EXPECT_FALSE(c.is_ready("s", "pp_new"));
  EXPECT_FALSE(c.route("s", "pp_new"));

  // Blanks around the 1 do not matter.
  brisquel::testing::set_env("BRISQUEL_PREVIEW_GAMES", " 1 ");
  EXPECT_TRUE(preview_mode());
  EXPECT_EQ(c.games_for("s").size(), 5u);
  EXPECT_TRUE(c.is_ready("s", "pp_new"));
  EXPECT_FALSE(c.is_ready("s", "evo_new"));  // neither blackjack nor Pragmatic
  EXPECT_FALSE(c.is_ready("s", "bj_dev"));   // never playable
  brisquel::testing::unset_env("BRISQUEL_PREVIEW_GAMES");

  EXPECT_FALSE(preview_mode());
  // The presence of this file is enough, as it is empty and the variable is unset by now.
  base.dir().write("data/preview_games.on", "");
  EXPECT_TRUE(preview_mode());

  // Every built-in game is listed and ready without preview mode.
  std::filesystem::remove(base.base() / "data" / "preview_games.on");
  // With preview mode still on, an unready built-in game could pass is_ready, so the marker file
  // had to go first.
  Catalogue b = fresh();
  for (const auto& s : b.list_sites())
    for (const auto& g : b.games_for(s)) EXPECT_TRUE(b.is_ready(s, g)) << s << "/" << g;
  EXPECT_EQ(b.games_for("stake").size(), 4u);
}

// The result is scheme, lower-case host and a port unless it is the scheme's default: 443 drops
// off https but stays on http. A missing scheme becomes https, outer blanks and a trailing dot go,
// and full-width dots and colons are read as ASCII. User names, bracketed IPv6, single-label names
// and hosts resembling the pinned casino hosts are refused.
TEST(Sites, NormAddrTable) {
  Hosts hosts;
  struct Case {
    const char* typed;
    std::optional<std::string> want;
  } cases[] = {
      {"203.0.113.7:8080/path?q=1#f", "https://203.0.113.7:8080"},
      {"https://Casino-Mirror.Example.COM:443/x", "https://casino-mirror.example.com"},
      {"http://mirror.example.net:80", "http://mirror.example.net"},
      {"http://mirror.example.net:443", "http://mirror.example.net:443"},
      {"  //mirror.example.net./ ", "https://mirror.example.net"},
      {"mirror。example。net：8443", "https://mirror.example.net:8443"},
      {"HTTPS://a-b.example.org", "https://a-b.example.org"},
      {"localhost", std::nullopt},
      {"https://user@mirror.example.net", std::nullopt},
      {"https://user:pw@mirror.example.net", std::nullopt},
      {"mirror .example.net", std::nullopt},
      {"ftp://mirror.example.net", std::nullopt},
      {"https://mirror.example.net:99999", std::nullopt},
      {"https://mirror.example.net:8o", std::nullopt},
      {"https://-bad.example.net", std::nullopt},
      {"https://mirror.example.1a", std::nullopt},
      {"https://mirror.example.n", std::nullopt},
      {"https://1.2.3", std::nullopt},
      {"https://1234.2.3.4", std::nullopt},
      {"https://stake.com", std::nullopt},
      {"https://www.stake.bet", std::nullopt},
      {"https://babylonbet-evo-games.net", std::nullopt},
      {"https://[::1]:80", std::nullopt},
      {"https://", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.typed);
    EXPECT_EQ(norm_addr(std::string(k.typed)), k.want);
  }
  EXPECT_EQ(norm_addr(std::nullopt), std::nullopt);
  // 8 + 290 + 4 makes 302 characters, with one label of 290 where DNS allows 63. The text is
  // refused, not shortened.
  EXPECT_EQ(norm_addr("https://" + std::string(290, 'a') + ".com"), std::nullopt);
}

TEST(Sites, ServerUrlsCountChangesAndKeepStakeAddress) {
  Catalogue c = fresh();
  json answer = {{"ayx", {{"main", "https://m.example.com/"}, {"urls", {"https://a.example.com", "https://b.example.com//"}}}},
                 {"nope", "https://x.example.com"}};
  // The count is of sites changed, not addresses: ayx receives three and counts once, and the
  // unknown site adds nothing. Sending the same answer again therefore gives 0.
  EXPECT_EQ(c.apply_server_urls(answer), 1);
  EXPECT_EQ(c.url("ayx"), "https://m.example.com");
  EXPECT_EQ(c.server_urls("ayx"),
            (std::vector<std::string>{"https://m.example.com", "https://a.example.com", "https://b.example.com"}));
  EXPECT_EQ(c.apply_server_urls(answer), 0);

  // The older form: a single address is the main address and the whole list.
  EXPECT_EQ(c.apply_server_urls(json{{"kaiyun", " https://k.example.com "}}), 1);
  EXPECT_EQ(c.server_urls("kaiyun"), (std::vector<std::string>{"https://k.example.com"}));

  std::string stake_before = c.url("stake");
  EXPECT_EQ(c.apply_server_urls(json{{"stake", {{"urls", {"https://s1.example.com", "https://s2.example.com"}}}}}), 1);
  // The list for stake is stored and counted as a change, but url keeps its address, and
  // server_urls does not add that address to the list.
  EXPECT_EQ(c.url("stake"), stake_before);
  EXPECT_EQ(c.server_urls("stake"), (std::vector<std::string>{"https://s1.example.com", "https://s2.example.com"}));

  // A main address already in the list stays where the service put it in the
  // stored list, and server_urls leads with it.
  EXPECT_EQ(c.apply_server_urls(json{{"ayx", {{"main", "https://b.example.com"}, {"urls", {"https://a.example.com", "https://b.example.com"}}}}}), 1);
  // The main address from the first answer is gone: a new answer replaces the stored list and does
  // not add to it.
  EXPECT_EQ(c.server_urls("ayx"), (std::vector<std::string>{"https://b.example.com", "https://a.example.com"}));
}

// Junk may sit in the answer itself, in a site's entry or inside its list. An address without a
// scheme is ignored here, although norm_addr adds https to typed text.
TEST(Sites, ServerUrlsIgnoreValuesThatAreNotAddresses) {
  Catalogue c = fresh();
  std::string long_addr = "https://" + std::string(292, 'a');  // 300 characters
  json junk[] = {
      json(5), json("text"), json::array({1, 2}), json(nullptr),
      json{{"ayx", 5}},
      json{{"ayx", "mirror.example.com"}},
      json{{"ayx", long_addr}},
      json{{"ayx", {{"main", 7}, {"urls", "https://x.example.com"}}}},
      json{{"ayx", {{"urls", {1, nullptr, "ftp://x"}}}}},
      json{{"ayx", json::object()}},
  };
  for (const auto& j : junk) {
    SCOPED_TRACE(j.dump());
    EXPECT_EQ(c.apply_server_urls(j), 0);
  }
  // Holds whether or not the built-in entry brings an address: the list is either empty or just
  // that one.
  EXPECT_TRUE(c.server_urls("ayx").empty() || c.server_urls("ayx") == std::vector<std::string>{c.url("ayx")});
}

TEST(Sites, CustomAddressLeadsTheListAndCanBeRemoved) {
  Hosts hosts;
  Catalogue c = fresh();
  c.apply_server_urls(json{{"ayx", {{"main", "https://m.example.com"}, {"urls", {"https://a.example.com"}}}}});
  // The typed text is cleaned before it is stored: https is added and the path dropped. It then
  // equals an address from the service, so urls moves that one to the front and does not list it
  // twice.
  EXPECT_EQ(c.set_custom("ayx", "a.example.com/login"), "https://a.example.com");
  EXPECT_EQ(c.urls("ayx"), (std::vector<std::string>{"https://a.example.com", "https://m.example.com"}));
  EXPECT_EQ(c.set_custom("ayx", ""), std::nullopt);
  EXPECT_EQ(c.custom("ayx"), std::nullopt);
  // The custom address is kept apart from the service's list, so removing it brings the old order
  // back, main address first.
  EXPECT_EQ(c.urls("ayx"), (std::vector<std::string>{"https://m.example.com", "https://a.example.com"}));
  // A refused text removes a stored address too.
  c.set_custom("ayx", "mirror.example.com");
  EXPECT_EQ(c.set_custom("ayx", "not an address"), std::nullopt);
  EXPECT_EQ(c.custom("ayx"), std::nullopt);

  // The text is a valid address, but neither stake nor an unknown site accepts a custom one.
  EXPECT_EQ(c.set_custom("stake", "mirror.example.com"), std::nullopt);
  EXPECT_EQ(c.custom("stake"), std::nullopt);
  EXPECT_EQ(c.set_custom("nope", "mirror.example.com"), std::nullopt);
  EXPECT_TRUE(c.urls("nope").empty());
}

TEST(Sites, EveryFunctionTakesJunkWithoutThrowing) {
  Catalogue c = fresh();
  // The fixed seed yields the same strings on each run, so a failure can be repeated.
  std::mt19937 gen(7);
  for (int i = 0; i < 2000; ++i) {
    std::string s(gen() % 40, '\0');
    for (auto& ch : s) ch = static_cast<char>(gen() % 256);
    // The random bytes are often invalid UTF-8, on which dump throws by default. The replace
    // handler prevents that, so an exception caught here does not come from building the input.
    EXPECT_NO_THROW({
      c.normalize(s, s);
      c.route(s, s);
      c.get(s, s);
      c.games_for(s);
      c.is_ready(s, s);
      c.urls(s);
      c.set_custom("ayx", s);
      c.set_custom(s, s);
      norm_addr(s);
      norm_addr("https://" + s);
      c.apply_server_urls(json{{"ayx", "https://" + json(s).dump(-1, ' ', false, json::error_handler_t::replace)}});
    });
  }
}

TEST(Sites, AddressFieldsTakeConcurrentWritersAndReaders) {
  Catalogue c = fresh();
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w)
    threads.emplace_back([&c, w] {
      for (int i = 0; i < 300; ++i) {
        // The three writers start at different hosts, as 0, 1000 and 2000 leave 0, 6 and 5 modulo
        // 7, and then cycle through all seven.
        std::string host = "https://m" + std::to_string((w * 1000 + i) % 7) + ".example.com";
        c.apply_server_urls(json{{"ayx", {{"main", host}, {"urls", {host, "https://z.example.com"}}}}});
        // Odd rounds set the custom address and even rounds remove it, so the head of the list
        // keeps changing for the other threads.
        c.set_custom("ayx", i % 2 ? std::optional<std::string>("c.example.com") : std::nullopt);
        auto list = c.urls("ayx");
        // Which host leads depends on the other threads, so that is not checked. This thread has
        // already applied an answer, and no writer clears the list, so it cannot be empty.
        EXPECT_FALSE(list.empty());
        EXPECT_FALSE(c.url("ayx").empty());
      }
    });
  // The threads use c by reference and must end before it does; destroying a thread that is still
  // joinable would also terminate the program.
  for (auto& t : threads) t.join();
}
