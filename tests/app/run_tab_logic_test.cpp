// The run tab's decisions without widgets: the run states and the tick on a
// fake clock, heartbeats and forced sign-out, stop reasons, event lines and
// technical messages in two languages, the log feed, the P&L series and the
// graph arithmetic, the side-order row and the entry list.

#include <gtest/gtest.h>

#include <deque>

#include "app/view/run_view.h"
#include "core/clock.h"
#include "core/reason.h"
#include "i18n/i18n.h"

namespace brisquel::view {
namespace {

using json = nlohmann::json;

EngineEvent ev(std::string code, json vals = json::object(), std::string text = "") {
  EngineEvent e;
  e.t = "12:00:00";
  e.code = std::move(code);
  e.text = std::move(text);
  e.vals = std::move(vals);
  return e;
}

// A window and backend answering from fields; records what the tick did.
struct FakeHost : RunHost {
  std::string scr = "MAIN";
  bool tab_shown = true, db = false, lobby = false, entering_ = false;
  std::string step;
  RunRead st;
  std::deque<std::string> hb;
  double ok_at = 0;
  int renders = 0, refreshes = 0, resets = 0, stops = 0, watchers = 0, per_sec = 0, team = 0;
  std::string token = "tok";
  std::string msg;
  bool upd = false;
  bool throw_team = false;

  void start_watchers() override {
    ++watchers;
    throw std::runtime_error("no browser");
  }
  bool lobby_ready() override { return lobby; }
  bool entering() override { return entering_; }
  std::string enter_step() override { return step; }
  void reset_enter() override { ++resets; }
  RunRead status() override { return st; }
  void apply_rules() override { throw std::runtime_error("guarded"); }
  bool needs_restart() override { return false; }
  void restart_bot() override {}
  void stop_bot() override { ++stops; }
  std::optional<std::string> heartbeat_state() override {
    if (hb.empty()) return std::nullopt;
    auto s = hb.front();
    hb.pop_front();
    return s;
  }
  double last_ok() override { return ok_at; }
  void clear_token() override { token.clear(); }
  std::string screen() override { return scr; }
  bool run_tab_shown() override { return tab_shown; }
  bool site_is_db() override { return db; }
  void render() override { ++renders; }
  void refresh_status() override { ++refreshes; }
  std::string ev_line(const EngineEvent& e) override { return "line:" + e.code; }
  void team_refresh() override {
    ++team;
    if (throw_team) throw std::runtime_error("team");
  }
  void to_login(bool update) override {
    scr = "LOGIN";
    upd = update;
  }
  void login_message(const std::string& key) override { msg = key; }
  void per_second() override { ++per_sec; }
};

struct Rig {
  FakeHost h;
  core::FakeClock clock;
  std::string run_state = "LOGGED_IN", hb_msg;
  RunMachine m{h, clock, run_state, hb_msg};
};

TEST(RunTabStates, PromotionAndDbLobbyLoss) {
  struct Case {
    const char* what;
    bool db;
    std::string from;
    bool lobby, entering;
    std::string want;
  } cases[] = {
      {"lobby open at sign-in", false, "LOGGED_IN", true, false, "READY"},
      {"entry ended", false, "WAIT_STAKE", true, false, "READY"},
      {"non-DB ignores the entry worker", false, "WAIT_STAKE", true, true, "READY"},
      {"DB entry still running", true, "WAIT_STAKE", true, true, "WAIT_STAKE"},
      {"DB entry ended", true, "WAIT_STAKE", true, false, "READY"},
      {"no lobby yet", false, "LOGGED_IN", false, false, "LOGGED_IN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.h.db = c.db;
    r.h.lobby = c.lobby;
    r.h.entering_ = c.entering;
    r.m.set_state(c.from);
    r.m.tick();
    EXPECT_EQ(r.m.run_state, c.want);
  }

  // READY on a DB site: 6 s without the lobby keeps it, more resets the entry.
  for (double gone : {6.0, 6.5}) {
    SCOPED_TRACE(gone);
    Rig r;
    r.h.db = true;
    r.m.set_state("READY");
    r.m.tick();  // first tick without the lobby: the moment is remembered
    r.clock.advance(core::Seconds(gone));
    r.m.tick();
    EXPECT_EQ(r.m.run_state, gone > 6 ? "LOGGED_IN" : "READY");
    EXPECT_EQ(r.h.resets, gone > 6 ? 1 : 0);
  }
  // The lobby coming back forgets the moment; other sites never fall back.
  Rig r;
  r.h.db = true;
  r.m.set_state("READY");
  r.m.tick();
  r.clock.advance(core::Seconds(5));
  r.h.lobby = true;
  r.m.tick();
  r.h.lobby = false;
  r.clock.advance(core::Seconds(5));
  r.m.tick();
  EXPECT_EQ(r.m.run_state, "READY");
  Rig evo;
  evo.m.set_state("READY");
  evo.m.tick();
  evo.clock.advance(core::Seconds(60));
  evo.m.tick();
  EXPECT_EQ(evo.m.run_state, "READY");
}

TEST(RunTabStates, TickGuardsAndWaitStakeRenders) {
  Rig r;
  r.h.throw_team = true;
  r.m.set_state("WAIT_STAKE");
  r.h.step = "start";
  r.m.tick();
  r.m.tick();  // same step: no second render
  r.h.step = "open_lobby";
  r.m.tick();
  EXPECT_EQ(r.h.renders, 2);
  EXPECT_EQ(r.h.watchers, 1);  // a failing start is not retried
  EXPECT_EQ(r.h.per_sec, 3);
  // Another tab showing: step changes do not render.
  r.h.tab_shown = false;
  r.h.step = "wait_lobby";
  r.m.tick();
  EXPECT_EQ(r.h.renders, 2);
}

TEST(RunTabStates, RunningToDoneWithStopReason) {
  struct Case {
    const char* what;
    std::vector<EngineEvent> events;
    std::string reason;
  } cases[] = {
      {"limit stop before engine_stop", {ev("win"), ev("limit_stop"), ev("engine_stop")}, "line:limit_stop"},
      {"only raw and engine_stop", {ev("raw", {}, "x"), ev("engine_stop")}, "line:engine_stop"},
      {"no events", {}, ""},
      {"coded event older than the last eight",
       {ev("limit_stop"), ev(""), ev("raw"), ev("raw"), ev("raw"), ev("raw"), ev("raw"), ev("raw"), ev("engine_stop")},
       "line:engine_stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.m.set_state("RUNNING");
    r.h.st = {false, c.events};
    r.m.tick();
    EXPECT_EQ(r.m.run_state, "DONE");
    EXPECT_EQ(r.m._stop_reason, c.reason);
  }
  // Still running: the refresh runs even though apply_rules fails.
  Rig r;
  r.m.set_state("RUNNING");
  r.h.st.running = true;
  r.m.tick();
  EXPECT_EQ(r.h.refreshes, 1);
}

TEST(RunTabStates, HeartbeatResults) {
  struct Case {
    const char* what;
    std::string state;
    double since_ok;  // seconds since last_ok; <0: never ok
    std::string screen, msg, hb;
  } cases[] = {
      {"offline within grace", "offline", 1199, "MAIN", "", "hb_offline"},
      {"offline beyond grace", "offline", 1201, "LOGIN", "hb_offline_stop", ""},
      {"offline, never ok", "offline", -1, "MAIN", "", "hb_offline"},
      {"kicked", "kicked", 0, "LOGIN", "hb_kicked", ""},
      {"update", "update", 0, "LOGIN", "hb_update_required", ""},
      {"ok clears the warning", "ok", 0, "MAIN", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.m.hb_msg = c.state == "ok" ? "hb_offline" : "";
    r.clock.advance(core::Seconds(2 * RunMachine::HB_GRACE));  // a steady clock long past its origin
    r.h.ok_at = c.since_ok < 0 ? 0 : r.clock.now() - c.since_ok;
    r.h.hb.push_back(c.state);
    r.m.set_state("RUNNING");
    r.h.st.running = true;
    r.m.tick();
    EXPECT_EQ(r.h.scr, c.screen);
    EXPECT_EQ(r.h.msg, c.msg);
    EXPECT_EQ(r.m.hb_msg, c.hb);
    if (c.screen == "LOGIN") {
      EXPECT_EQ(r.m.run_state, "LOGGED_IN");
      EXPECT_EQ(r.h.token, "");
      EXPECT_EQ(r.h.stops, 1);
      EXPECT_EQ(r.h.per_sec, 0);  // the signed-out tick ends after team mode
      EXPECT_EQ(r.h.upd, c.state == "update");
    }
  }
  // One result is acted on once.
  Rig r;
  r.h.hb.push_back("kicked");
  r.m.tick();
  r.h.scr = "MAIN";
  r.m.tick();
  EXPECT_EQ(r.h.stops, 1);
}

TEST(RunTabStates, SyncAfterStop) {
  Rig r;
  r.m.set_state("READY");
  r.h.st.running = true;
  r.m._sync_run_state();
  EXPECT_EQ(r.m.run_state, "RUNNING");
  r.h.st.running = false;
  r.h.st.events = {ev("engine_stop")};
  r.m.tick();
  EXPECT_EQ(r.m.run_state, "DONE");
  r.m._sync_run_state();  // DONE is left alone
  EXPECT_EQ(r.m.run_state, "DONE");
}

// ---- event lines ----

struct Texts {
  i18n::I18n tr;
  EventText et;
  explicit Texts(const char* lang)
      : tr(lang), et(tr, [](double v) { return "$" + std::to_string(int(v * 100) / 100); },
                     [](std::int64_t no) { return "pick" + std::to_string(no); }) {}
};

TEST(RunTabLines, TechTextByLanguage) {
  const std::string tab_fail = "브라우저 탭 연결 실패: 다시";
  struct Case {
    std::string in;
    const char* en_key;  // nullptr: unchanged
  } cases[] = {
      {tab_fail, "err_tab_connect"},
      {"NOT_LOGGED_IN", nullptr},
      {"NOT_LOGGED_IN 로그인", "err_not_logged_in"},
      {"알 수 없는 일", nullptr},  // nothing went to error.log: its own words
      {"배팅 완료", "rc_done"},
      {"chrome.exe 를 찾을 수 없습니다", "err_chrome_missing"},
      {"로비 테이블 정보를 받지 못했습니다. 잠시 후 다시 시도해 주세요.", "err_no_feed"},
      {"https가 아닌 실행 주소라 열지 않음: file", "err_launch_refused"},
  };
  Texts en("en"), ko("ko");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(en.et._tech_text(c.in), c.en_key ? en.tr.t(c.en_key) : c.in);
    EXPECT_EQ(ko.et._tech_text(c.in), c.in);
  }
  EXPECT_EQ(en.et._tech_text(json(5)), json(5));
  EXPECT_EQ(tech_map().size(), 21u);
}

TEST(RunTabLines, ABrowserThatEndedAtOnceKeepsItsOwnWords) {
  // The browser's reason is what the user can act on: translated head, words kept.
  const std::string reason = "Running as root without --no-sandbox is not supported.";
  const std::string failed = "크롬이 시작하자마자 닫혔습니다: " + reason;
  Texts en("en"), ko("ko");
  EXPECT_EQ(en.et._tech_text(failed), en.tr.t("err_chrome_exited") + ": " + reason);
  EXPECT_EQ(ko.et._tech_text(failed), failed);
  // Without a reason only the translated head remains.
  EXPECT_EQ(en.et._tech_text(std::string("크롬이 시작하자마자 닫혔습니다")), en.tr.t("err_chrome_exited"));
}

TEST(RunTabLines, EventLinesAndReasons) {
  for (const char* lang : {"en", "ko"}) {
    SCOPED_TRACE(lang);
    Texts x(lang);
    const auto& tr = x.tr;
    // raw shows as it came, in every language
    EXPECT_EQ(x.et._ev_line(ev("raw", {}, "엔진 시작")), "엔진 시작");
    EXPECT_EQ(x.et._ev_line(ev("", {}, "엔진 시작")), "엔진 시작");
    // limit_stop keys follow kind
    const std::string sl = x.et._ev_line(ev("limit_stop", {{"kind", "sl"}, {"amount", 5}}));
    EXPECT_EQ(sl, i18n::fill(tr.t("ev_limit_stop_sl"), {{"amount", "$5"}}));
    EXPECT_EQ(x.et._ev_line(ev("limit_stop", {{"kind", "tp"}, {"amount", 5}})),
              i18n::fill(tr.t("ev_limit_stop"), {{"amount", "$5"}}));
    // unknown code: its key
    EXPECT_EQ(x.et._ev_line(ev("no_such_thing")), "ev_no_such_thing");
    // reasons
    EXPECT_EQ(x.et._why_text("#vesk2"), "pick2");
    EXPECT_EQ(x.et._why_text("#vesk"), "pick1");
    EXPECT_EQ(x.et._why_text("#veskx"), "#veskx");
    EXPECT_EQ(x.et._why_text("#pj|o"), "#pj|o");
    EXPECT_EQ(x.et._why_text("#pj|s|B|3|6"),
              tr.t("why_pj", {{"kind", tr.t("why_pj_s")}, {"last", tr.t("side_b")}, {"pos", "3"}, {"total", "6"}}));
    EXPECT_EQ(x.et._why_text("#seat|2|6"), tr.t("why_seat", {{"pos", "2"}, {"total", "6"}}));
    EXPECT_EQ(x.et._why_text("#ai"), tr.t("why_ai"));
    EXPECT_EQ(x.et._why_text("whatever"), "whatever");
  }
  // A Korean technical value inside an error event is mapped in English only.
  Texts en("en");
  EXPECT_EQ(en.et._ev_line(ev("round_err", {{"why", "응답 시간 초과"}})),
            en.tr.t("ev_round_err", {{"why", en.tr.t("err_timeout")}}));
}

TEST(ReasonsLines, CodedReasonsNonErrorsAndUnmappedErrors) {
  Texts en("en"), ko("ko");
  const json minbet = brisquel::core::reason_vals("why", "이 방의 최소 배팅은 5 입니다 (요청 1).",
                                                  {"minbet", {{"min", 5}, {"req", 1}}});
  json entering = brisquel::core::reason_vals("why", "6매 23개", {"road_len", {{"n", 23}}});
  entering["room"] = "바카라 1";
  struct Case {
    const char* what;
    EngineEvent e;
    std::string en_line;  // the English line holds this
    std::string ko_line;  // the Korean line is this ("" : not checked)
  } cases[] = {
      {"a refusal with a code", ev("bet_fail", minbet), "Bet failed: This table's minimum bet is $5 (asked $1)",
       "배팅 실패: 이 방의 최소 배팅은 $5 입니다 (요청 $1)"},
      {"a room choice with a code", ev("enter", entering), "Entering: 바카라 1 (23 hands on the bead road)",
       "입장: 바카라 1 (6매 23개)"},
      // Not errors: a Korean reason and a page's table name are shown as they came.
      {"a room choice without a code", ev("waiting", {{"why", "조건에 맞는 방이 없습니다"}}),
       "Waiting — 조건에 맞는 방이 없습니다", "대기 — 조건에 맞는 방이 없습니다"},
      {"a table name holding an error's words", ev("no_table", {{"room", "연결 끊김 방"}}),
       "Table not found: 연결 끊김 방", ""},
      // An error nothing maps: its own words, never a pointer to a file that was not written.
      {"an unmapped error", ev("scan_fail", {{"why", "알 수 없는 일"}}), "(알 수 없는 일)", ""},
      {"a mapped error", ev("scan_fail", {{"why", "JS 오류: x"}}), "(" + en.tr.t("err_js") + ")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string en_line = en.et._ev_line(c.e);
    EXPECT_NE(en_line.find(c.en_line), std::string::npos) << en_line;
    EXPECT_EQ(en_line.find(en.tr.t("err_generic")), std::string::npos) << en_line;
    if (!c.ko_line.empty()) {
      EXPECT_EQ(ko.et._ev_line(c.e), c.ko_line);
    }
  }
}

// ---- the log feed ----

TEST(RunTabLog, Feed) {
  std::vector<EngineEvent> held;
  for (int i = 0; i < 60; ++i) held.push_back(ev("e" + std::to_string(i)));
  struct Case {
    const char* what;
    std::int64_t total, shown;
    bool reset;
    std::size_t fresh;
  } cases[] = {
      {"90 new, 60 held", 790, 700, false, 60},
      {"3 new", 703, 700, false, 3},
      {"nothing new", 700, 700, false, 0},
      {"a new engine", 5, 700, true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = log_feed(held, c.total, c.shown);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->reset, c.reset);
    ASSERT_EQ(f->fresh.size(), c.fresh);
    if (c.fresh) {
      EXPECT_EQ(f->fresh.back().code, "e59");
    }
    EXPECT_EQ(f->shown, c.total);
  }
  const std::vector<EngineEvent> none;
  EXPECT_FALSE(log_feed(none, 10, 3));
  EXPECT_EQ(log_tag("press_done"), "win");
  EXPECT_EQ(log_tag("lose_reset"), "lose");
  EXPECT_EQ(log_tag("bet"), "info");
}

// ---- status figures ----

TEST(RunTabStatus, Figures) {
  auto money = [](double v) { return std::to_string(v).substr(0, std::to_string(v).find('.') + 2); };
  EXPECT_EQ(net_text(0, money), std::make_pair(std::string("+0.0"), std::string("green_lt")));
  EXPECT_EQ(net_text(-12.5, money), std::make_pair(std::string("-12.5"), std::string("neg")));
  struct W {
    bool running, paused;
    json secs;
    std::optional<std::pair<std::int64_t, std::int64_t>> want;
  } waits[] = {{true, false, 2, std::nullopt},
               {true, false, 3, std::make_pair(0, 3)},
               {true, false, 125, std::make_pair(2, 5)},
               {true, true, 100, std::nullopt},
               {true, false, "x", std::nullopt},
               {false, false, 100, std::nullopt}};
  for (const auto& w : waits) EXPECT_EQ(wait_banner(w.running, w.paused, w.secs), w.want) << w.secs;
  // next: the status's next_bet when a number (paroli, recovery), else the planned step
  const std::vector<double> plan{10, 20, 40};
  EXPECT_EQ(next_bet({{"step", 2}, {"next_bet", 35}}, plan), 35);
  EXPECT_EQ(next_bet({{"step", 2}, {"next_bet", "x"}}, plan), 20);
  EXPECT_EQ(next_bet({{"step", 4}}, plan), 0);
  EXPECT_EQ(next_bet({{"step", 0}}, plan), 0);
  EXPECT_EQ(next_bet("odd", plan), 0);
  EXPECT_EQ(grouped(1234567), "1,234,567");
  EXPECT_EQ(grouped(12), "12");
}

TEST(RunTabStatus, Colours) {
  EXPECT_EQ(_mix_a("#ff0000", "#000000", 0.5), "#800000");  // 127.5 → 128
  EXPECT_EQ(_mix_a("#ff0000", "#000000", 0.3), "#4c0000");  // 76.5 → 76
  EXPECT_EQ(_mix_a("red", "#000000", 0.3), "red");
  EXPECT_EQ(_mix("#000000", "#ffffff", 0.5), "#7f7f7f");  // 127.5 truncated
  EXPECT_EQ(_mix("#ffffff", "#000000", 0.14), "#dbdbdb");
  EXPECT_EQ(lighter("#f0f0f0", 30), "#ffffff");
}

TEST(RunTabStatus, SideOrderRow) {
  auto px = [](double n) { return int(n); };
  // P B B P at 2
  const RndCell want[] = {RndCell::faded, RndCell::faded, RndCell::lit, RndCell::plain};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rnd_cell(i, 2), want[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rnd_cell(i, -1), RndCell::faded);
  EXPECT_EQ(rnd_pos_of("x"), -1);
  // 100 px with 12 cells: 2 px gaps, circles of at least 8 px
  auto g = rnd_place(12, 100, 30, px);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->gap, 2);
  EXPECT_EQ(g->d, 8);
  EXPECT_EQ(g->x[1] - g->x[0], 10);
  auto wide = rnd_place(4, 400, 30, px);
  EXPECT_EQ(wide->gap, 6);
  EXPECT_EQ(wide->d, 22);
  EXPECT_FALSE(rnd_place(4, 1, 30, px));
}

TEST(RunTabEntry, LitIndexAndReadyReasons) {
  EXPECT_EQ(entry_lit("wait_iframe", false), 5);  // lines 0..5 lit: six lines
  EXPECT_EQ(entry_lit("lobby_ready", false), -1);
  EXPECT_EQ(entry_lit("", false), -1);
  EXPECT_EQ(entry_lit("checking", false), 2);
  EXPECT_EQ(entry_lit("start", true), 0);
  EXPECT_EQ(entry_lit("checking", true), 0);
  EXPECT_EQ(ready_problem_key("no_shape"), "need_shape");
  EXPECT_EQ(ready_problem_key("odd"), "need_amounts");
  EXPECT_EQ(plan_min("db_min_bet", std::nullopt), 10);
  EXPECT_EQ(plan_min("pp_min_bet", 0.0), 0.2);
  EXPECT_EQ(plan_min("db_min_bet", 25.0), 25);
}

// ---- the P&L series and graph arithmetic ----

std::vector<EngineEvent> hands(const std::vector<double>& pnls, std::string code = "win") {
  std::vector<EngineEvent> out;
  for (double p : pnls) out.push_back(ev(code, {{"pnl", p}}));
  return out;
}

TEST(RunTabPnl, Series) {
  PnlSeries s;
  auto f = s.feed(hands({5, -3, 8}), 3);
  EXPECT_TRUE(f.changed);
  EXPECT_EQ(s.series(), (std::vector<double>{0, 5, -3, 8}));
  EXPECT_EQ(s.hands(), 3);
  // a bet alone: pending, no point
  auto evs = hands({5, -3, 8});
  evs.push_back(ev("bet"));
  f = s.feed(evs, 4);
  EXPECT_FALSE(f.changed);
  EXPECT_TRUE(f.bet);
  EXPECT_TRUE(s.pending());
  evs.push_back(ev("lose", {{"pnl", "x"}}));  // no number: no point
  evs.push_back(ev("lose", {{"pnl", 1}}));
  s.feed(evs, 6);
  EXPECT_EQ(s.hands(), 4);
  EXPECT_FALSE(s.pending());
  EXPECT_FALSE(s.last_won());
  // tp_restart starts anew
  evs.push_back(ev("tp_restart"));
  evs.push_back(ev("win", {{"pnl", 2}}));
  s.feed(evs, 8);
  EXPECT_EQ(s.series(), (std::vector<double>{0, 2}));
  EXPECT_EQ(s.hands(), 1);
  // a dropped event_total starts anew too
  s.feed(hands({7}), 1);
  EXPECT_EQ(s.series(), (std::vector<double>{0, 7}));
  // 3,001 points → 2,001
  PnlSeries big;
  std::vector<EngineEvent> many;
  for (int i = 0; i < 3000; ++i) many.push_back(ev("win", {{"pnl", double(i)}}));
  big.feed(many, 3000);
  EXPECT_EQ(big.series().size(), 2001u);
  EXPECT_EQ(big.series().front(), 0);
  EXPECT_EQ(big.series().back(), 2999);
  EXPECT_EQ(big.hands(), 3000);
}

// One hand is one hand where the noun has a number; the count stands as given
// and keeps its noun on its line.
TEST(RunTabPnl, SessionCaptionCountsOneHandInTheSingular) {
  struct Case {
    const char* lang;
    std::int64_t n;
    const char* want;
  } cases[] = {
      {"en", 0, "This session · 0\u00A0hands"}, {"en", 1, "This session · 1\u00A0hand"},
      {"en", 2, "This session · 2\u00A0hands"}, {"pt", 1, "Esta sessão · 1\u00A0mão"},
      {"pt", 11, "Esta sessão · 11\u00A0mãos"}, {"el", 1, "Αυτή η συνεδρία · 1\u00A0γύρος"},
      {"ko", 1, "이번 세션 · 1판"},           {"ko", 3, "이번 세션 · 3판"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.n));
    EXPECT_EQ(session_caption(i18n::I18n(c.lang), c.n), c.want);
  }
}

// A wrapped caption keeps a count with its noun, on whichever side the
// language puts it; a longer number holding the same digits is left alone.
TEST(RunTabPnl, CountKeptWithItsNoun) {
  const std::string nb = "\u00A0";
  struct Case {
    std::string text;
    std::int64_t n;
    std::string want;
  } cases[] = {
      {"Αυτή η συνεδρία · 3 γύροι", 3, "Αυτή η συνεδρία · 3" + nb + "γύροι"},
      {"12 min", 12, "12" + nb + "min"},
      {"Эта сессия · раздач: 7", 7, "Эта сессия · раздач:" + nb + "7"},
      {"이번 세션 · 3판", 3, "이번 세션 · 3판"},
      {"13 hands · 3 min", 3, "13 hands · 3" + nb + "min"},
      {"This session · 0 hands", 0, "This session · 0" + nb + "hands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(count_with_noun(c.text, c.n), c.want);
  }
}

TEST(RunTabPnl, GraphArithmetic) {
  EXPECT_EQ(_nice_step(27), 10);
  EXPECT_EQ(_nice_step(2.16), 1);
  EXPECT_EQ(_nice_step(0), 1);
  EXPECT_EQ(_nice_step(9), 2.5);
  EXPECT_EQ(pnl_marks(-6, 21), (std::vector<double>{0, 10, 20}));
  EXPECT_EQ(pnl_marks(-1.08, 1.08), (std::vector<double>{-1, 0, 1}));
  EXPECT_EQ(hand_ticks(30, 50), (std::vector<int>{40, 50, 60, 70, 80}));
  EXPECT_TRUE(hand_ticks(0, 1).empty());
  EXPECT_EQ(pnl_window_of(nullptr), 50);
  EXPECT_EQ(pnl_window_of("x"), 50);
  EXPECT_EQ(pnl_window_of(-3), 0);
  EXPECT_EQ(pnl_window_of(20.7), 20);
  EXPECT_EQ(pnl_window_of(1e20), 1'000'000'000);  // a hand-edited setting: no int overflow
  EXPECT_EQ(high_mark_index({0, 15, 5, 15}, 3), 3);
  EXPECT_FALSE(high_mark_index({0, -1, -2}, 2));
  EXPECT_FALSE(high_mark_index({0, 5}, 1));
  auto money = [](double v) { return std::to_string(int(v * 10)); };
  EXPECT_EQ(_pnl_num(0, money), "0");
  EXPECT_EQ(_pnl_num(-12.5, money), "-125");
  EXPECT_EQ(_pnl_num(3, money), "+30");
  EXPECT_DOUBLE_EQ(slide_value(0, 12, 12), 12);
  EXPECT_DOUBLE_EQ(slide_value(0, 12, 6), 9);
}

}  // namespace
}  // namespace brisquel::view
