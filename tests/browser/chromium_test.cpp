// The browser layer against a real headless Chromium and fixture pages.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>

extern char** environ;

#include "browser/chrome.h"
#include "browser/devtools.h"
#include "browser/frame_context.h"
#include "browser/tabs.h"
#include "browser/wallet.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/jsonx.h"
#include "platform/process.h"
#include "support/browser/test_browser.h"
#include "support/env.h"
#include "support/scaled_clock.h"
#include "support/temp_dir.h"

namespace brisquel {
namespace {

using chrome::CDPError;
using chrome::DevToolsTarget;
using chrome::json;
using testing::TestBrowser;

std::string query_value(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::set<long> browser_main_pids() {
  std::set<long> out;
  auto list = platform::find_processes("chrome", "--user-data-dir=" + chrome::profile_dir().string());
  if (list)
    for (const auto& p : *list)
      if (p.command_line.find("--type=") == std::string::npos) out.insert(p.pid);
  return out;
}

// Real time that adds up how long its callers waited.
class WaitsCounted final : public core::Clock {
 public:
  double now() override { return real_.now(); }
  double wall_now() override { return real_.wall_now(); }
  bool sleep_for(core::Seconds d, const core::StopEvent* stop) override {
    waited.store(waited.load() + d.count());
    return real_.sleep_for(d, stop);
  }
  std::atomic<double> waited{0};

 private:
  core::SystemClock real_;
};

class Chromium : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestBrowser::get(); }
  void SetUp() override {
    b().restore();
    b().reset_tabs();
  }
  void TearDown() override {
    chrome::set_wanted_game_currency(std::nullopt);
    chrome::set_currency_pauses({});
    core::set_clock(nullptr);
  }
  static TestBrowser& b() { return TestBrowser::get(); }

  // Waits until the provider frame's inner document has loaded.
  static DevToolsTarget game_frame() {
    std::optional<DevToolsTarget> evo;
    bool ok = TestBrowser::wait_until([&] {
      evo = chrome::evo_tab();
      if (!evo) return false;
      try {
        chrome::Page p(evo);
        return chrome::eval_in_frames(p, "document.readyState === 'complete' && !!document.getElementById('marker')").has_value();
      } catch (const CDPError&) {
        return false;
      }
    });
    if (!ok) throw std::runtime_error("no game frame");
    return *evo;
  }
};

TEST_F(Chromium, EvalThrowsAwaitsAndDropsWhatCannotBeSerialised) {
  chrome::Page p(chrome::pick_tab());
  EXPECT_EQ(p.url(), "about:blank");
  EXPECT_EQ(p.eval("1+1"), 2);
  EXPECT_EQ(p.eval("new Promise(r => setTimeout(() => r({a: [1, 'x']}), 50))"), (json{{"a", {1, "x"}}}));
  EXPECT_FALSE(core::jsonx::truthy(p.eval("document.body")));  // a node has no value to copy
  EXPECT_TRUE(p.eval("(function () {})").is_null());
  EXPECT_TRUE(p.eval("undefined").is_null());
  try {
    p.eval("throw new Error('boom')");
    FAIL() << "no error";
  } catch (const CDPError& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
  try {
    p.eval("Promise.reject(new Error('later'))");
    FAIL() << "no error";
  } catch (const CDPError&) {
  }
  try {
    p.send("No.suchMethod");
    FAIL() << "no error";
  } catch (const CDPError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("No.suchMethod: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(p.eval("'still open'"), "still open");
  // Larger than a WebSocket client's usual message limit. Building,
  // sending and parsing 17 MB can outlast the usual reply time on a busy
  // machine; only its arrival is checked here.
  EXPECT_EQ(p.eval("'x'.repeat(17 * 1024 * 1024)", 120).get_ref<const std::string&>().size(), 17u * 1024 * 1024);
}

TEST_F(Chromium, RankingPicksThePageThatHoldsTheGameFrame) {
  auto plain = b().open(b().stake("tabs/plain.html"));
  auto lobby = b().open(chrome::lobby_url());
  EXPECT_EQ(chrome::stake_tab()->id, lobby.id);  // no frame anywhere: the lobby first

  auto holder = b().open(b().stake("tabs/holder.html"), 1);
  auto pages = chrome::stake_pages();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].id, holder.id);
  EXPECT_EQ(pages[1].id, lobby.id);
  EXPECT_EQ(pages[2].id, plain.id);
  auto evo = chrome::evo_tab();
  ASSERT_TRUE(evo);
  EXPECT_EQ(evo->type, "iframe");
  EXPECT_EQ(evo->parent_id, holder.id);

  EXPECT_EQ(chrome::close_extra_lobby_tabs(), 2);
  ASSERT_TRUE(TestBrowser::wait_until([&] { return chrome::stake_pages().size() == 1; }));
  EXPECT_EQ(chrome::stake_tab()->id, holder.id);
  EXPECT_EQ(chrome::close_extra_lobby_tabs(), 0);
}

TEST_F(Chromium, BlankTabIsReusedForTheLobby) {
  auto blank = chrome::pick_tab();
  ASSERT_TRUE(blank);
  auto got = chrome::settle_stake_tab(0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, blank->id);
  EXPECT_EQ(got->url, "about:blank");  // as listed before the navigation
  ASSERT_TRUE(TestBrowser::wait_until([&] {
    auto t = chrome::pick_tab([&](const DevToolsTarget& x) { return x.id == blank->id; });
    return t && t->url == chrome::lobby_url();
  }));
  auto log = core::read_file(config::data_path("chrome.log"));
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(" blank tab reused -> lobby\n"), std::string::npos);
  EXPECT_EQ(chrome::settle_stake_tab(0)->id, blank->id);  // now a Stake page

  // Neither a Stake page nor a blank one: nothing, after one look.
  b().open(b().evo("evo/frontend/inner.html"));
  chrome::close_tab(blank->id);
  ASSERT_TRUE(TestBrowser::wait_until([&] { return chrome::stake_pages().empty(); }));
  EXPECT_FALSE(chrome::settle_stake_tab(0));
}

TEST_F(Chromium, SignInProbes) {
  EXPECT_FALSE(chrome::is_logged_in(0));  // no Stake page at all
  b().open(b().stake("account/signed_out.html"));
  auto probes = chrome::probe_all();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].ready, "complete");
  EXPECT_EQ(probes[0].title, "signed out");
  EXPECT_TRUE(probes[0].has_sign_in);
  EXPECT_TRUE(probes[0].has_register);
  EXPECT_FALSE(probes[0].has_wallet || probes[0].has_balance || probes[0].has_avatar);
  // Settled on signed out: answers at once, without the second's wait
  // between looks that a page still loading gets.
  auto clock = std::make_shared<WaitsCounted>();
  core::set_clock(clock);
  EXPECT_FALSE(chrome::is_logged_in(5));
  EXPECT_LT(clock->waited.load(), 1.0);

  b().open(b().stake("account/signed_in.html"));
  EXPECT_TRUE(chrome::is_logged_in(0));  // a signed-in tab wins

  b().reset_tabs();
  b().open(b().stake("account/register_text.html"));
  EXPECT_FALSE(chrome::is_logged_in(0));
}

TEST_F(Chromium, EvalInFramesReachesANestedCrossSiteFrame) {
  auto top = b().open(b().stake("tabs/holder.html"), 1);
  auto evo = game_frame();
  const std::string marker = "(document.getElementById('marker') || {}).textContent";
  {
    chrome::Page p(top);
    EXPECT_EQ(p.eval("window.pageSecret"), "top-global");
    // The game frame is another process: not reachable from the top page.
    EXPECT_FALSE(chrome::eval_in_frames(p, marker));
    // A fresh isolated world sees the document, not the page's globals.
    EXPECT_EQ(chrome::eval_in_frames(p, "typeof window.pageSecret + ':' + document.title"),
              json("undefined:casino game"));
  }
  chrome::Page p(evo);
  EXPECT_EQ(chrome::frames(p).size(), 2u);
  EXPECT_EQ(chrome::eval_in_frames(p, marker), json("deep-value"));
  EXPECT_FALSE(chrome::eval_in_frames(p, "0"));
  EXPECT_EQ(chrome::eval_in_frames(p, "0", [](const json& v) { return v == 0; }), json(0));
  EXPECT_FALSE(chrome::eval_in_frames(p, "throw new Error('x')"));
  EXPECT_EQ(chrome::eval_in_frames(p, "new Promise(r => r(location.pathname))"), json("/evo/frontend/game.html"));
}

// Page scripts run by name in a frame's own world: the argument arrives as
// the JSON value it was (quotes, newlines, nesting and all), and a script
// error surfaces as its first line, as the room module has always shown it.
TEST_F(Chromium, FrameContextRunsScriptsByName) {
  b().open(b().stake("tabs/holder.html"), 1);
  chrome::Page p(game_frame());
  const auto frames = chrome::frames(p);
  ASSERT_EQ(frames.size(), 2u);
  chrome::FrameContext ctx(p, frames.back(), "velmora");
  const json values[] = {
      json("it's \"quoted\"</script>\n" "\xED\x95\x9C"),
      json({{"a", json::array({1, 2.5, nullptr, true})}, {"b", {{"c", "x"}}}}),
      json(nullptr),
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(ctx.eval("board_view.js", v), "ok");  // stores ARG in window.__vlFilter
    EXPECT_EQ(ctx.eval_js("window.__vlFilter"), v);
  }
  // The world belongs to us: the frame's own globals are not in it.
  EXPECT_EQ(ctx.eval_js("typeof window.pageSecret"), "undefined");
  EXPECT_EQ(ctx.eval_js("(document.getElementById('marker') || {}).textContent"), "deep-value");

  struct Case {
    const char* js;
    const char* error;  // the CDPError text
  } cases[] = {
      {"(() => { throw new TypeError('boom'); })()", "TypeError: boom"},
      {"(() => { throw new Error('two\\nlines'); })()", "Error: two"},
      {"(() => { throw 7; })()", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.js);
    try {
      ctx.eval_js(c.js);
      ADD_FAILURE() << "no error";
    } catch (const CDPError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  EXPECT_THROW(chrome::FrameContext(p, "no-such-frame", "velmora"), CDPError);
}

TEST_F(Chromium, GameBalanceReadings) {
  struct Case {
    std::string footer;
    std::optional<double> amount;
    std::string symbol;
    std::optional<std::string> currency;
    std::string raw;
  };
  const std::vector<Case> cases = {
      {"₩1,206,436", 1206436, "₩", "KRW", "₩1,206,436"},
      {"US$12.50", 12.5, "US$", "USD", "US$12.50"},
      {"12.50 €", 12.5, "", std::nullopt, "12.50 €"},
      {"\u200e₩\u20665,000\u2069 ", 5000, "₩", "KRW", "₩5,000"},
      {"£7", 7, "£", std::nullopt, "£7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.footer);
    b().reset_tabs();
    b().open(b().stake("tabs/holder.html?bal=" + query_value(c.footer)), 1);
    game_frame();
    auto g = chrome::read_game_balance();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->amount, c.amount);
    EXPECT_EQ(g->symbol, c.symbol);
    EXPECT_EQ(g->currency, c.currency);
    EXPECT_EQ(g->raw, c.raw);
    auto w = chrome::read_wallet();  // the game screen comes first
    EXPECT_EQ(w.amount, c.amount);
    EXPECT_EQ(w.currency, c.currency);
  }
  // A zero footer reads as nothing; the wallet falls back on the header.
  b().reset_tabs();
  b().open(b().stake("tabs/holder.html?bal=" + query_value("$0")), 1);
  game_frame();
  EXPECT_FALSE(chrome::read_game_balance());
  b().open(b().stake("account/wallet.html?w=" + query_value("USDT 25.10")));
  EXPECT_EQ(chrome::read_wallet(), (chrome::WalletReading{25.1, "USDT"}));
}

TEST_F(Chromium, WalletReadings) {
  struct Case {
    std::vector<std::string> headers;  // one Stake page each
    chrome::WalletReading want;
  };
  const std::vector<Case> cases = {
      {{"0.00000000 BTC"}, {std::nullopt, "BTC"}},
      {{"USDT 25.10"}, {25.1, "USDT"}},
      {{"1,500 ₩"}, {1500, "KRW"}},
      {{"\u200f12,000.50\u200f USD"}, {12000.5, "USD"}},
      {{"BTC", "12.5"}, {12.5, "BTC"}},  // currency and amount from different pages
      {{"no balance here"}, {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.front());
    b().reset_tabs();
    for (const auto& h : c.headers) b().open(b().stake("account/wallet.html?w=" + query_value(h)));
    EXPECT_EQ(chrome::read_wallet(), c.want);
  }
}

TEST_F(Chromium, CurrencySwitch) {
  chrome::set_currency_pauses({100, 100});  // the fixture's list opens and applies at once
  int said = 0;
  auto say = [&](const std::string& what) {
    EXPECT_EQ(what, "switch_currency");
    ++said;
  };
  EXPECT_EQ(chrome::set_game_currency("EUR"), "failed");  // no Stake page
  EXPECT_FALSE(chrome::game_currency());
  chrome::set_wanted_game_currency("krw");
  EXPECT_FALSE(chrome::sync_game_currency(say));
  EXPECT_EQ(said, 0);

  auto tab = b().open(b().stake("account/currency.html?cur=USD&list=USD,EUR,KRW"));
  chrome::Page page(tab);
  EXPECT_EQ(chrome::game_currency(), "USD");
  EXPECT_EQ(chrome::set_game_currency("USD"), "same");
  EXPECT_EQ(page.eval("window.__clicks"), 0);
  EXPECT_EQ(chrome::set_game_currency("JPY"), "no_option");
  EXPECT_EQ(page.eval("window.__clicks"), 2);  // opened and closed again
  EXPECT_EQ(page.eval("document.getElementById('list').style.display"), "none");
  EXPECT_EQ(chrome::set_game_currency("EUR"), "switched");
  EXPECT_EQ(chrome::game_currency(), "EUR");

  EXPECT_TRUE(chrome::sync_game_currency(say));
  EXPECT_EQ(said, 1);
  EXPECT_EQ(chrome::game_currency(), "KRW");
  EXPECT_FALSE(chrome::sync_game_currency(say));  // already there
  EXPECT_EQ(said, 1);
}

TEST_F(Chromium, WindowSizeAndTabCommands) {
  EXPECT_FALSE(chrome::set_window_size(800, 700));  // no Stake page
  auto tab = b().open(b().stake("tabs/plain.html"));
  EXPECT_TRUE(chrome::set_window_size(820, 700));
  EXPECT_TRUE(chrome::close_tab(tab.id));
  ASSERT_TRUE(TestBrowser::wait_until([&] { return chrome::stake_pages().empty(); }));
}

TEST_F(Chromium, LaunchReusesTheRunningBrowser) {
  // The launcher looks for a Stake page for its full settling time before it
  // gives up; here none comes, so that time passes at a tenth of its length.
  core::set_clock(std::make_shared<testing::ScaledClock>(0.1));
  const auto pids = browser_main_pids();
  ASSERT_EQ(pids.size(), 1u);

  // The saved port answers: kept, and the file is not rewritten.
  const std::string saved = std::to_string(b().port()) + " \n";
  ASSERT_TRUE(core::atomic_write(chrome::port_file(), saved));
  EXPECT_EQ(chrome::pick_port(), b().port());
  EXPECT_EQ(core::read_file(chrome::port_file()), saved);

  // Only a page of the user's: a casino page of the program's own is opened
  // beside it, and the user's is left as it is.
  const auto users = b().open_as_user(b().evo("evo/frontend/inner.html"));
  for (const auto& t : chrome::targets())
    if (t.url == "about:blank") chrome::close_tab(t.id);
  ASSERT_TRUE(TestBrowser::wait_until([&] { return chrome::targets().size() == 1; }));
  EXPECT_TRUE(chrome::launch(b().stake("tabs/plain.html")));
  EXPECT_TRUE(TestBrowser::wait_until([&] { return chrome::stake_pages().size() == 1; }));
  EXPECT_TRUE(chrome::pick_tab([&](const chrome::DevToolsTarget& t) { return t.id == users.id && t.url == users.url; }));

  // No page at all: the start page is opened in a new tab.
  for (const auto& t : chrome::targets()) chrome::http_get(b().port(), "/json/close/" + t.id, 4.0);
  ASSERT_TRUE(TestBrowser::wait_until([&] { return chrome::targets().empty() && chrome::json_ok(); }));
  EXPECT_TRUE(chrome::launch(b().stake("tabs/plain.html")));
  EXPECT_TRUE(TestBrowser::wait_until([&] { return chrome::stake_pages().size() == 1; }));
  EXPECT_EQ(browser_main_pids(), pids);  // still the same browser
}

TEST_F(Chromium, SecondInstallationOwnsOnlyItsBrowser) {
  const auto shared = browser_main_pids();
  config::set_base_dir(b().root() / "second", testing::source_resources());
  const int p2 = chrome::pick_port();
  EXPECT_NE(p2, b().port());
  EXPECT_EQ(core::read_file(chrome::port_file()), std::to_string(p2));
  EXPECT_FALSE(chrome::is_running());
  EXPECT_FALSE(chrome::profile_chrome_alive());

  // Nothing runs for this copy: launch starts a browser on the start page.
  ASSERT_TRUE(chrome::launch(b().stake("tabs/plain.html")));
  EXPECT_TRUE(chrome::is_running());
  EXPECT_TRUE(chrome::profile_chrome_alive());
  EXPECT_EQ(chrome::our_chrome_port(), p2);
  EXPECT_TRUE(TestBrowser::wait_until([&] { return chrome::stake_pages().size() == 1; }));
  // The process list gives the port back when the file is lost.
  std::filesystem::remove(chrome::port_file());
  EXPECT_EQ(chrome::pick_port(), p2);

  chrome::kill_our_chrome();
  EXPECT_TRUE(TestBrowser::wait_until([] { return !chrome::profile_chrome_alive(); }));
  EXPECT_FALSE(chrome::is_running());

  b().restore();
  EXPECT_TRUE(chrome::profile_chrome_alive());
  EXPECT_TRUE(chrome::is_running());
  EXPECT_EQ(browser_main_pids(), shared);
}


TEST_F(Chromium, FixturePagesReachRoutesAndSockets) {
  auto& fx = b().fixtures();
  fx.set_route("/api/echo", [](const testing::HttpRequest& r) {
    return testing::HttpReply{200, "application/json", json{{"method", r.method}, {"body", r.body}}.dump()};
  });
  fx.set_socket_handler([](const testing::HttpRequest& r, testing::WsPeer& peer) {
    if (auto first = peer.read()) peer.send(r.path + ":" + *first);
    peer.read();
  });
  auto tab = b().open(b().stake("tabs/socket.html"));
  chrome::Page p(tab);
  EXPECT_EQ(p.eval("window.post('ping')"), (json{{"method", "POST"}, {"body", "ping"}}));
  EXPECT_TRUE(TestBrowser::wait_until([&] { return p.eval("window.got.join()") == "/feed:hello"; }, 5));
  fx.clear_routes();
  fx.set_socket_handler({});
}

// Run only as the child of the test below: starts a rig of its own, says
// where it lives, and dies without any chance to clean up.
TEST(ChromiumRig, DiesHard) {
  const char* out = std::getenv("BRISQUEL_RIG_CRASH");
  if (!out) GTEST_SKIP() << "only as a child";
  auto& rig = TestBrowser::get();
  core::atomic_write(out, rig.root().string());
  ::kill(::getpid(), SIGKILL);
}

TEST_F(Chromium, BrowserDiesWithATestProgramThatIsKilled) {
  testing::TempDir d;
  const std::string out = (d.path() / "root.txt").string();
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=ChromiumRig.DiesHard";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  brisquel::testing::set_env("BRISQUEL_RIG_CRASH", out.c_str());
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &quiet, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&quiet);
  brisquel::testing::unset_env("BRISQUEL_RIG_CRASH");
  ASSERT_EQ(rc, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  auto root = core::read_file(out);
  ASSERT_TRUE(root && !root->empty());
  const std::string needle = "--user-data-dir=" + *root;
  EXPECT_TRUE(TestBrowser::wait_until(
      [&] {
        auto list = platform::find_processes("chrome", needle);
        return list && list->empty() && !std::filesystem::exists(*root);
      },
      15));
}

}  // namespace
}  // namespace brisquel
