// The Pragmatic table control and table entry in one headless Chromium.
// Every page is served over HTTPS on hosts of its own (a certificate from a
// test authority, its key trusted by the test browser): the casino page
// holds the game iframe, the game loader holds the launcher on a second
// host (a target of its own), the launcher holds the room frame. The room
// counts only trusted clicks and reports each to a ledger with the money
// on the table; fault switches change what it does.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "browser/chrome.h"
#include "browser/frame_context.h"
#include "browser/tabs.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/jsonx.h"
#include "core/site_adapter.h"
#include "core/text.h"
#include "providers/pp_feed.h"
#include "providers/pp_room.h"
#include "support/browser/test_browser.h"
#include "support/scaled_clock.h"
#include "support/service/fake_service.h"
#include "support/service/test_ca.h"
#include "support/build_paths.h"

namespace brisquel::testing {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* PP_GAME_HOST = "ppgame.test";
constexpr const char* PP_LAUNCH_HOST = "pplaunch.test";
constexpr const char* PP_CASINO_HOST = "stake.test";

std::string query_value(const std::string& target, const std::string& key) {
  auto q = target.find('?');
  if (q == std::string::npos) return "";
  for (const auto& part : core::split(target.substr(q + 1), '&')) {
    auto eq = part.find('=');
    if (eq != std::string::npos && part.substr(0, eq) == key) return part.substr(eq + 1);
  }
  return "";
}

std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [k, v] : values)
    for (auto at = text.find(k); at != std::string::npos; at = text.find(k, at + v.size())) text.replace(at, k.size(), v);
  return text;
}

// Every Pragmatic page and the casino page, over HTTPS on one port.
class PpSite {
 public:
  PpSite() : site_(FakeService::Options{true}) {
    const fs::path dir = fs::path(brisquel::build_paths::fixtures_dir) / "casino" / "pp";
    auto page = [dir](const char* name) { return core::read_file(dir / name).value_or(""); };
    site_.on("/casino/pp", [this, page](const FakeRequest& r) {
      const std::string code = query_value(r.target, "code");
      const std::string game = origin(PP_GAME_HOST) + "/gs2c/game/load?ssid=sess-1&cid=77" +
                               (code.empty() ? "" : "&code=" + code);
      const std::string frames = query_value(r.target, "frames");
      std::string html;
      if (frames == "one")
        html = "<iframe src=\"" + game + "\" style=\"width:1000px;height:700px;border:0\"></iframe>";
      else if (frames == "two")
        html = "<iframe src=\"" + game + "\"></iframe><iframe src=\"" + game + "\"></iframe>";
      else
        html = "<iframe id=\"game\" src=\"" + game + "\" style=\"width:1000px;height:700px;border:0\"></iframe>";
      return FakeResponse::html(200, fill(page("stake.html"), {{"{{FRAMES}}", html}}));
    });
    auto game = [this, page](const std::string& code, int delay) {
      std::string launcher = origin(PP_LAUNCH_HOST) + "/desktop/launcher/?delay=" + std::to_string(delay) +
                             (code.empty() ? "" : "&code=" + code);
      return FakeResponse::html(200, fill(page("game.html"), {{"{{LAUNCHER}}", launcher}, {"{{LOBBY}}", "\"\""}}));
    };
    site_.on("/gs2c/game/load", [game](const FakeRequest& r) { return game(query_value(r.target, "code"), 0); });
    // A table's start address shows its room after a delay.
    site_.on("/gs2c/lobby/game/start",
             [game](const FakeRequest& r) { return game("c" + query_value(r.target, "symbol"), 400); });
    site_.on("/desktop/launcher/", [this, page](const FakeRequest& r) {
      const std::string code = query_value(r.target, "code");
      const std::string delay = query_value(r.target, "delay");
      return FakeResponse::html(200, fill(page("launcher.html"), {{"{{CODE}}", code.empty() ? "null" : json(code).dump()},
                                                                  {"{{DELAY}}", delay.empty() ? "0" : delay},
                                                                  {"{{NARROW}}", has("narrow") ? "true" : "false"}}));
    });
    site_.on("/desktop/baccarat/", [this, page](const FakeRequest&) {
      json faults = json::array();
      {
        std::lock_guard g(m_);
        for (const auto& f : faults_) faults.push_back(f);
      }
      return FakeResponse::html(200, fill(page("room.html"), {{"{{FAULTS}}", faults.dump()}}));
    });
    site_.on("/ledger", FakeResponse::json(json::object()));
  }

  std::string origin(const char* host) const {
    const std::string u = site_.url();  // https://127.0.0.1:<port>
    return std::string("https://") + host + u.substr(u.rfind(':'));
  }
  void faults(std::set<std::string> f) {
    std::lock_guard g(m_);
    faults_ = std::move(f);
  }
  bool has(const std::string& f) {
    std::lock_guard g(m_);
    return faults_.count(f) > 0;
  }
  // What the room's ledger got, in click order (the page numbers each
  // report; requests can overtake each other): "chip:5", "spot:B", ...
  std::vector<json> reports() const {
    return site_.in_page_order("/ledger", "t");
  }
  std::vector<std::string> ledger() const {
    std::vector<std::string> out;
    for (const auto& r : reports()) out.push_back(core::jsonx::text(r, "what"));
    return out;
  }
  // The ledger once it holds `n` entries (each click posts its entry on
  // its own, so the last ones can still be on their way when a bet ends),
  // or as it is after a deadline a loaded machine meets.
  std::vector<std::string> ledger_of(std::size_t n) const {
    TestBrowser::wait_until([&] { return site_.requests("/ledger").size() >= n; });
    return ledger();
  }
  json last_ledger() const {
    auto all = reports();
    return all.empty() ? json() : all.back();
  }
  FakeService& server() { return site_; }

 private:
  FakeService site_;
  std::mutex m_;
  std::set<std::string> faults_;
};

PpSite& site() {
  static PpSite* s = [] {
    auto* made = new PpSite();
    add_test_browser_switches({"--host-resolver-rules=MAP * 127.0.0.1",
                               "--ignore-certificate-errors-spki-list=" + spki_hash(made->server().cert_file().string())});
    return made;
  }();
  return *s;
}

class PpTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site();
    TestBrowser::get();
  }
  void SetUp() override {
    auto& tb = TestBrowser::get();
    tb.restore();
    tb.reset_tabs();
    config::set_casino_hosts(site().origin(PP_CASINO_HOST), "evo.test");
    site().faults({});
    site().server().clear_log();
    site_adapter::reset();
    pp_room::set_session({});
    // the lobby feed pairs public numbers with room codes
    for (int id : {402, 405, 406, 407})
      pp_feed::feed_apply({{"tableId", std::to_string(id)},
                           {"tableName", "Baccarat " + std::to_string(id)},
                           {"tableType", "BACCARAT"},
                           {"tableImage", "https://img.test/snaps/c" + std::to_string(id) + "/p.jpg"}});
  }
  void TearDown() override {
    site_adapter::reset();
    core::set_clock(nullptr);
  }
  // Opens the casino page (in a room when `code` is given) and waits for
  // the room frame to read.
  void open(const std::string& code, const std::string& frames = "") {
    std::string url = site().origin(PP_CASINO_HOST) + "/casino/pp?x=1";
    if (!code.empty()) url += "&code=" + code;
    if (!frames.empty()) url += "&frames=" + frames;
    TestBrowser::get().show(url);
    // the header and spots are parsed before the room's script draws chips
    // and state; a read in between sees a closed table
    if (!code.empty())
      ASSERT_TRUE(TestBrowser::wait_until(
          [] {
            const json st = pp_room::state();
            return pp_room::in_room(st) && !pp_room::chip_values(st).empty();
          },
          15));
    else ASSERT_TRUE(TestBrowser::wait_until([] { return pp_room::game_load_frame().has_value(); }, 15));
  }
  static void arm(bool on) { site_adapter::pp_adapter()->set_armed(on); }
  static std::string chips_log() { return core::read_file(config::data_path("chips.log")).value_or(""); }
};

TEST_F(PpTable, BetsChipByChipProvedByTheLedger) {
  open("c402");
  arm(true);
  auto r = pp_room::place_bet("banker", 6.4);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_DOUBLE_EQ(r.placed, 6.4);
  EXPECT_EQ(r.message, "완료");
  // the second 0.2 chip is already selected: no second chip click
  EXPECT_EQ(site().ledger_of(7),
            (std::vector<std::string>{"chip:5", "spot:B", "chip:1", "spot:B", "chip:0.2", "spot:B", "spot:B"}));
  EXPECT_DOUBLE_EQ(core::jsonx::num(site().last_ledger(), "total", 0), 6.4);
  const std::string log = chips_log();
  EXPECT_NE(log.find("[PP] ── B 6.4 시작 · 방 c402 · 잔액 100.00 · 총배팅 0.0 · 칩 [5.0, 1.0, 0.2, 0.2]"), std::string::npos)
      << log;
  EXPECT_NE(log.find("── 끝: 목표 6.4 · 확정 6.4 · 불확실 False"), std::string::npos);

  // an amount the chips cannot make: refused without a click
  site().server().clear_log();
  r = pp_room::place_bet("P", 0.3);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "칩([0.2, 1.0, 5.0])으로 0.3 를 만들 수 없습니다 (남는 0.1)");
  EXPECT_TRUE(site().ledger().empty());
}

TEST_F(PpTable, FaultsEndTheBetInDoubt) {
  struct {
    std::set<std::string> faults;
    double amount;
    bool ok;
    double placed;
    std::string message;
    std::string code;  // the same reason as a code, for the window
    std::vector<std::string> ledger;
  } cases[] = {
      // a layout button over chip 1's centre: clicked at a free point, the button never
      {{"cover"}, 1, true, 1, "완료", "done", {"chip:1", "spot:B"}},
      // chip 1 already selected: straight to the spot
      {{"ring"}, 1, true, 1, "완료", "done", {"spot:B"}},
      // the total rises by twice the chip: one undo, that chip not counted
      {{"double"}, 5, false, 0, "엉뚱한 금액이 걸려 물렸습니다 — 화면 확인 필요", "stray_amount_undone",
       {"chip:5", "spot:B", "undo"}},
      // chip 5's select is lost while chip 1 stays held: 1 goes down, one undo takes it off
      {{"ring", "lostsel"}, 5, false, 0, "엉뚱한 금액이 걸려 물렸습니다 — 화면 확인 필요",
       "stray_amount_undone", {"chip:5:lost", "spot:B", "undo"}},
      // the same when undo takes nothing off: the 1 on the table counts and is said
      {{"ring", "lostsel", "undodead"}, 5, false, 1,
       "엉뚱한 금액 1.0 이(가) 걸렸고 물리지 못해 배팅에 넣었습니다 — 화면 확인 필요",
       "stray_amount_kept", {"chip:5:lost", "spot:B", "undo:dead"}},
      // everything on the table but the balance stays
      {{"stuck_balance"}, 1.2, false, 1.2, "칸에는 놓였지만 서버 확인(잔액 변화)이 없습니다", "no_server_ack",
       {"chip:1", "spot:B", "chip:0.2", "spot:B"}},
      // each chip shows on the table 3 s after its press: read on for it, and no chip pressed twice
      {{"slowchip"}, 1.2, true, 1.2, "완료", "done", {"chip:1", "spot:B", "land:B", "chip:0.2", "spot:B", "land:B"}},
      // a confirm button: pressed once, then the balance falls
      {{"confirm"}, 1, true, 1, "완료", "done", {"chip:1", "spot:B", "confirm"}},
      // the expired-session screen while the spots still show
      {{"dead"}, 1, false, 0, "배팅 시간이 아닙니다 (dead)", "not_bet_time", {}},
      // the narrow layout: the mobile wallet, and the drawer's chips never pressed
      {{"narrow"}, 6.2, true, 6.2, "완료", "done", {"chip:5", "spot:B", "chip:1", "spot:B", "chip:0.2", "spot:B"}},
  };
  for (const auto& c : cases) {
    std::string faults;
    for (const auto& f : c.faults) faults += f + " ";
    SCOPED_TRACE(faults);
    site().faults(c.faults);
    TestBrowser::get().reset_tabs();
    open("c402");
    site().server().clear_log();
    arm(true);
    auto r = pp_room::place_bet("B", c.amount);
    EXPECT_EQ(r.ok, c.ok) << r.message;
    EXPECT_NEAR(r.placed, c.placed, 1e-9);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.rc.code, c.code);
    EXPECT_EQ(site().ledger_of(c.ledger.size()), c.ledger);
    // the table's own money equals what the bet reports
    EXPECT_NEAR(core::jsonx::num(site().last_ledger(), "total", 0), r.placed, 1e-9) << site().last_ledger().dump();
  }
}

TEST_F(PpTable, NothingPressedWhenDisarmedOrOutsideTheRoom) {
  open("c402");
  arm(false);
  auto r = pp_room::place_bet("B", 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "ARMED 가 꺼져 있습니다 (pp_room.ARMED = True 여야 배팅합니다)");
  EXPECT_FALSE(pp_room::cancel_last());
  {
    pp_room::_Sess s;
    EXPECT_EQ(pp_room::click(s, "chip", "5").why, "not_armed");
    // a context in a frame that is not the room: every script answers null
    json tree = s.page->send("Page.getFrameTree");
    chrome::FrameContext outer(*s.page, tree["frameTree"]["frame"]["id"].get<std::string>(), "bq_pp_outer");
    s.context = outer.id();
    EXPECT_TRUE(pp_room::snap(s).is_null());
    EXPECT_EQ(pp_room::locate(s, "chip", "5"), (json{{"ok", false}, {"why", "bad_reply"}}));
  }
  EXPECT_TRUE(site().ledger().empty());

  auto st = pp_room::state();
  EXPECT_EQ(pp_room::phase(st), "open");
  EXPECT_EQ(st["left"], 15);
  EXPECT_EQ(pp_room::table_id(st), std::optional<std::string>("402"));
  EXPECT_EQ(pp_room::table_name(st), "Baccarat 402");
  EXPECT_EQ(pp_room::chip_values(st), (std::vector<double>{0.2, 1, 5}));
}

TEST_F(PpTable, EntersByAddressAndLeaves) {
  // no session: nothing moves
  EXPECT_FALSE(pp_room::enter_table("405"));
  EXPECT_NE(chips_log().find("[PP] 입장 실패: 세션(ssid) 없음"), std::string::npos);
  EXPECT_FALSE(pp_room::leave());

  open("c402");
  auto frame = pp_room::game_load_frame();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(pp_room::set_session_from_url(frame->url));
  // the table that shows already: no navigation
  EXPECT_TRUE(pp_room::enter_table("402"));
  EXPECT_EQ(site().server().count("/gs2c/lobby/game/start"), 0u);

  const std::string stake_before = chrome::stake_tab()->url;
  EXPECT_TRUE(pp_room::enter_table("405"));
  EXPECT_EQ(pp_room::table_code(pp_room::state()), std::optional<std::string>("c405"));
  EXPECT_EQ(site().server().count("/gs2c/lobby/game/start"), 1u);
  EXPECT_EQ(chrome::stake_tab()->url, stake_before);  // only the iframe moved
  const std::string log = chips_log();
  EXPECT_NE(log.find("[PP] 입장: 405 → 코드 c405 ("), std::string::npos) << log;
  EXPECT_NE(log.find("잔액 100.0)"), std::string::npos) << log;
  EXPECT_EQ(log.find("sess-1"), std::string::npos);

  EXPECT_TRUE(pp_room::leave());
  EXPECT_TRUE(pp_room::state().is_null());
  EXPECT_EQ(site().server().count("/gs2c/game/load"), 2u);
  // without a room: true at once
  EXPECT_TRUE(pp_room::leave(0.1));
}

TEST_F(PpTable, DedicatedTabNavigatesItself) {
  // the game in a tab of its own: the tab itself goes to the start address
  const std::string game = site().origin(PP_GAME_HOST) + "/gs2c/game/load?ssid=sess-2&cid=77&code=c402";
  TestBrowser::get().open(game);
  ASSERT_TRUE(TestBrowser::wait_until([] { return pp_room::in_room(pp_room::state()); }, 15));
  auto tab = pp_room::host_tab();
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->type, "page");
  ASSERT_TRUE(pp_room::set_session_from_url(game));
  EXPECT_TRUE(pp_room::enter_table("405"));
  chrome::forget_targets_cache();
  auto moved = pp_room::host_tab();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->id, tab->id);
  EXPECT_NE(moved->url.find("/gs2c/lobby/game/start?cid=77&symbol=405&ssid=sess-2"), std::string::npos) << moved->url;
}

TEST_F(PpTable, GameFrameWithoutItsId) {
  struct {
    const char* frames;
    const char* answer;
  } cases[] = {{"one", "ok"}, {"two", "no_iframe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    TestBrowser::get().reset_tabs();
    open("", c.frames);
    site().server().clear_log();
    ASSERT_TRUE(pp_room::set_session_from_url(pp_room::game_load_frame()->url));
    EXPECT_EQ(pp_room::navigate(*pp_room::start_url("407")), c.answer);
    if (std::string(c.answer) == "ok") {
      EXPECT_TRUE(TestBrowser::wait_until([] { return pp_room::table_code(pp_room::state()) == "c407"; }, 10));
    }
  }
}

TEST_F(PpTable, EntryEndsOnAnExpiredScreenAndWaitsForTheBalance) {
  open("c402");
  ASSERT_TRUE(pp_room::set_session_from_url(pp_room::game_load_frame()->url));
  site().faults({"expired"});
  EXPECT_FALSE(pp_room::enter_table("405"));
  EXPECT_NE(chips_log().find("[PP] 입장: 세션 만료 화면 (405)"), std::string::npos);

  // a room whose balance never shows: entered after 30 s of waiting (clock time)
  site().faults({"nobal"});
  // Waits pass twenty times faster, yet the browser's own work keeps its
  // real time: a clock that jumps would end the entry before the page moved.
  core::set_clock(std::make_shared<testing::ScaledClock>(0.05));
  chrome::forget_targets_cache();  // its age was taken on the other clock
  EXPECT_TRUE(pp_room::enter_table("406", 120));
  core::set_clock(nullptr);
  chrome::forget_targets_cache();
  EXPECT_NE(chips_log().find("[PP] 입장: 406 → 코드 c406 ("), std::string::npos);
  EXPECT_NE(chips_log().find("잔액 None)"), std::string::npos);
}

}  // namespace
}  // namespace brisquel::testing
