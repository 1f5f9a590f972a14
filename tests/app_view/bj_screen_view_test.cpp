/*
 * Checks the blackjack screen as plain values, without widgets: the texts, colours, lists and
 * decisions that the view functions compute from a settings block, an engine status and a live
 * snapshot. Two objects, the series behind the graph and the run log, keep state between calls and
 * are fed one status after another, so their tests depend on the order of the calls. The other
 * functions get all their input as arguments and are mostly checked from tables of cases. Edits
 * return the new value, or no value when the stored one has to stay.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "app/view/bj_view.h"
#include "app/view/run_view.h"

using namespace brisquel;
using namespace brisquel::view::bj;

namespace {

// A negative amount would come out as $-5.00 here. The texts expected below read -$5.00, so the
// view code has to print the sign itself and pass on the size alone.
std::string dollars(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "$%.2f", v);
  return buf;
}

// googletest builds a new fixture for each test, so a test may change block without touching the
// next one. The alias below gives the suite its lower-case name.
struct BjScreenView : ::testing::Test {
  i18n::I18n tr{"en"};
  Money money = dollars;
  Block block = Block::object();

  // Without vals the event carries an empty object, not null, so a lookup of a missing value still
  // meets an object.
  static json ev(const std::string& t, const std::string& code, json vals = json::object()) {
    return {{"t", t}, {"code", code}, {"vals", std::move(vals)}};
  }
};

using bj_screen_view = BjScreenView;

TEST_F(bj_screen_view, card_text) {
  // Suit letters are read in either case, so 5c shows as a club. When nothing but hidden cards is
  // left, the dash stands just as for an empty or null hand.
  struct Case {
    json cards;
    const char* want;
  } cases[] = {
      {json::array({"10H", "AS"}), "10♥ A♠"},
      {json::array({"KD", "?", "hidden", "5c"}), "K♦ 5♣"},  // hidden cards are skipped
      {json::array({"?"}), "-"},
      {json::array(), "-"},
      {nullptr, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards.dump());
    EXPECT_EQ(_bj_cards(c.cards), c.want);
  }
}

TEST_F(bj_screen_view, event_text) {
  // net carries a plus sign for a gain, while the running total shows only a minus. An action
  // without a text, such as peek, shows its raw word, and an event without a text shows its code.
  struct Case {
    json event;
    const char* want;
  } cases[] = {
      {ev("", "hand_done", {{"res", "win"}, {"net", 5}, {"pnl", 12.5}, {"n", 3}}), "Win +$5.00 · total $12.50 · hand 3"},
      {ev("", "hand_done", {{"res", "lose"}, {"net", -5}, {"pnl", -1}, {"n", 4}}), "Loss -$5.00 · total -$1.00 · hand 4"},
      {ev("", "stop_no_balance", {{"need", 10}, {"bal", 3.5}}),
       "Insufficient balance (need $10.00 · balance $3.50) · stopped"},
      {ev("", "decide", {{"act", "split"}, {"hand", "8,8"}, {"up", "6"}}), "Split: 8,8 vs 6"},
      {ev("", "decide", {{"act", "peek"}, {"hand", "20"}, {"up", "A"}}), "peek: 20 vs A"},
      // A value the template names is missing: the template shows unfilled.
      {ev("", "decide", {{"act", "hit"}, {"hand", "12"}}), "{act}: {hand} vs {up}"},
      // No blackjack text: the baccarat one, filled the baccarat way.
      {ev("", "tr_armed", {{"peak", 20}, {"back", 5}}), "Trailing stop armed (peak +20) — stops if it gives back 5"},
      {ev("", "mystery_code"), "mystery_code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.dump());
    EXPECT_EQ(_bj_ev_line(tr, c.event, money), c.want);
  }
}

TEST_F(bj_screen_view, graph_mapping_feeds_the_pnl_series) {
  // The graph knows a few codes, and the hands are mapped onto them: win and bj give win, lose
  // gives lose, and push gives lose_one. bet, bet_carry and bet_behind all give bet, and seated,
  // which is neither a bet nor a result, gives raw.
  json status = {{"events", json::array({ev("1", "bet"), ev("2", "hand_done", {{"res", "win"}, {"pnl", 5}}),
                                         ev("3", "bet_carry"), ev("4", "hand_done", {{"res", "push"}, {"pnl", 5}}),
                                         ev("5", "bet_behind"), ev("6", "hand_done", {{"res", "lose"}, {"pnl", -5}}),
                                         ev("7", "seated"), ev("8", "hand_done", {{"res", "bj"}, {"pnl", 2.5}})})}};
  auto in = _bj_pnl_status(status);
  std::vector<std::string> codes;
  for (const auto& e : in.events) codes.push_back(e.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"bet", "win", "bet", "lose_one", "bet", "lose", "raw", "win"}));
  EXPECT_EQ(in.total, 8);  // no event_total: the number of events

  view::PnlSeries series;
  // The series starts at 0 and takes pnl as it stands, because pnl is already a running total: 5,
  // 5, -5, 2.5. Adding the values up would count the hands twice.
  series.feed(in.events, in.total);
  // The push adds a flat point.
  EXPECT_EQ(series.series(), (std::vector<double>{0, 5, 5, -5, 2.5}));

  // The next status repeats the eight old events and adds two. The old points must not come back:
  // after the restart the series is 0 and the one hand that followed.
  status["events"].push_back(ev("9", "tp_restart"));
  status["events"].push_back(ev("10", "hand_done", {{"res", "win"}, {"pnl", 1}}));
  status["event_total"] = 10;
  in = _bj_pnl_status(status);
  series.feed(in.events, in.total);
  EXPECT_EQ(series.series(), (std::vector<double>{0, 1}));
}

TEST_F(bj_screen_view, run_log) {
  // The events run from first to last, while total counts all that were emitted. The two fit
  // together as first = total - size + 1, so with 100 emitted and 60 kept the list begins at 100 -
  // 60 + 1 = 41.
  auto status_of = [](int first, int last, std::int64_t total) {
    json events = json::array();
    for (int i = first; i <= last; ++i) events.push_back(ev("t" + std::to_string(i), "bet"));
    return json{{"events", events}, {"event_total", total}};
  };
  // The log itself puts the event's time and two spaces in front of this text, as in "t100  bet".
  auto line = [](const json& e) { return e["code"].get<std::string>(); };

  {
    SCOPED_TRACE("100 events emitted, the 60 newest kept: all 60, newest first");
    RunLog log;
    EXPECT_TRUE(log.append(status_of(41, 100, 100), line));
    ASSERT_EQ(log.lines().size(), 60u);
    EXPECT_EQ(log.lines().front().text, "t100  bet");
    EXPECT_EQ(log.lines().back().text, "t41  bet");
    EXPECT_EQ(log.shown(), 100);
    EXPECT_FALSE(log.append(status_of(41, 100, 100), line));  // nothing new
    // The total went from 100 to 102, so only the two newest of the 60 events go in: 60 + 2 = 62.
    // Events 43 to 100 are in both lists and must not show twice.
    EXPECT_TRUE(log.append(status_of(43, 102, 102), line));
    EXPECT_EQ(log.lines().size(), 62u);
    EXPECT_EQ(log.lines().front().text, "t102  bet");
  }
  {
    SCOPED_TRACE("a new engine counts from 0 again: the log is cleared first");
    RunLog log;
    log.append(status_of(41, 100, 100), line);
    // A total lower than the one already shown, 3 against 100, is the sign of a new count. Without
    // the clearing, lines of two engines would stand mixed.
    log.append(status_of(1, 3, 3), line);
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines().front().text, "t3  bet");
  }
  {
    SCOPED_TRACE("1500 lines are cut back to the newest 999");
    RunLog log;
    // The rounds follow without a gap, from 1 to 60 up to 1381 to 1440. The log is not cut at each
    // line: 1440 lines still stand, the next 60 make 1500, and then the newest 999 remain, t502 to
    // t1500.
    for (int round = 1; round <= 24; ++round) log.append(status_of(round * 60 - 59, round * 60, round * 60), line);
    EXPECT_EQ(log.lines().size(), 1440u);
    log.append(status_of(1441, 1500, 1500), line);
    ASSERT_EQ(log.lines().size(), 999u);
    EXPECT_EQ(log.lines().front().text, "t1500  bet");
    EXPECT_EQ(log.lines().back().text, "t502  bet");
  }
  {
    SCOPED_TRACE("a rebuilt tab shows the kept events again");
    RunLog log;
    log.append(status_of(1, 5, 5), line);
    // An unchanged total adds nothing, as the first block shows. After clear and rebuild the same
    // status has to add its five lines again, or a rebuilt tab would stay empty until the next
    // event.
    log.clear();
    log.rebuild();
    log.append(status_of(1, 5, 5), line);
    EXPECT_EQ(log.lines().size(), 5u);
  }
}

TEST_F(bj_screen_view, log_tags) {
  // A push is a finished hand but is tagged info like a plain event. stop_tp carries no result at
  // all and is still tagged lose.
  struct Case {
    json event;
    const char* tag;
  } cases[] = {
      {ev("", "hand_done", {{"res", "win"}}), "win"}, {ev("", "hand_done", {{"res", "bj"}}), "win"},
      {ev("", "hand_done", {{"res", "lose"}}), "lose"}, {ev("", "hand_done", {{"res", "push"}}), "info"},
      {ev("", "stop_tp"), "lose"},                      {ev("", "bet"), "info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.dump());
    EXPECT_EQ(log_tag(c.event), c.tag);
  }
}

TEST_F(bj_screen_view, sizing_summary) {
  // Ladder entries that are zero, negative or not numbers are left out, and the base is not shown
  // beside a ladder. A missing paroli_n reads as 1, and 3.7 is cut to 3. An unknown sizing reads
  // as flat, and a base that is no number reads as 0.
  struct Case {
    const char* block;
    const char* want;
  } cases[] = {
      {R"({"sizing":"flat","base":2})", "Flat · Base bet $2.00"},
      {R"({"sizing":"ladder","base":2,"ladder":[1,2.5,0,-1,"x",4]})", "Ladder · 1 → 2.5 → 4"},
      {R"({"sizing":"paroli","base":1})", "Paroli · Base bet $1.00 · Presses 1"},
      {R"({"sizing":"paroli","base":1,"paroli_n":3.7})", "Paroli · Base bet $1.00 · Presses 3"},
      {R"({"sizing":"count","base":5})", "Count · Base bet $5.00"},
      {R"({"sizing":"odd","base":"junk"})", "Flat · Base bet $0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(_bj_sizing_summary(tr, Block::parse(c.block), money), c.want);
  }
}

TEST_F(bj_screen_view, mode_line_and_colours) {
  block = Block::parse(R"({"sizing":"flat","base":1})");
  // count_plan holds the true count, the stake multiplier and the flag for step 1 only. The count
  // is shown with its sign and one decimal, 2.46 as +2.5. Without a plan the line falls back to
  // +0.0 and ×1 and takes no colour.
  struct Case {
    const char* name;
    bool cnt_on;
    json status;
    const char* want;
    const char* colour;
  } cases[] = {
      {"counting on, no status: no plan yet", true, nullptr, "Flat · Base bet $1.00 · count on (true +0.0 → ×1)", ""},
      {"status without a plan", false, json{{"count_on", true}}, "Flat · Base bet $1.00 · count on (true +0.0 → ×1)",
       ""},
      {"the count raises the stake", false, json{{"count_on", true}, {"count_plan", {2.46, 1.5, false}}},
       "Flat · Base bet $1.00 · count on (true +2.5 → ×1.5)", "green_lt"},
      {"unfavourable", false, json{{"count_on", true}, {"count_plan", {-1.2, 1, true}}},
       "Flat · Base bet $1.00 · count on (true -1.2 → ×1) · Step 1 only", "amber"},
      {"status says off, whatever the block", true, json{{"count_on", false}}, "Flat · Base bet $1.00 · count off",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The block's cnt_on decides only when there is no status; otherwise count_on from the status
    // wins, in both directions. It is written anew for each case, so the shared block carries
    // nothing over.
    block["cnt_on"] = c.cnt_on;
    EXPECT_EQ(mode_cell(tr, block, c.status, money), (Cell{c.want, c.colour}));
  }
}

TEST_F(bj_screen_view, step_and_ladder_lines) {
  // The step counts from 1 and is held to the length of the ladder: step 9 of 3 shows as 3 / 3.
  // Without a status step 1 is marked but gets no colour. A ladder without a usable step gives
  // dashes, and so does a flat sizing even with a ladder stored.
  struct Case {
    const char* block;
    json status;
    Cell step, line;
  } cases[] = {
      {R"({"sizing":"ladder","ladder":[1,2,4]})", json{{"step", 2}}, {"2 / 3", "amber"}, {"1  [2]  4", "amber"}},
      {R"({"sizing":"ladder","ladder":[1,2,4]})", json{{"step", 9}}, {"3 / 3", "amber"}, {"1  2  [4]", "amber"}},
      {R"({"sizing":"ladder","ladder":[1,2,4]})", nullptr, {"1 / 3", ""}, {"[1]  2  4", ""}},
      {R"({"sizing":"ladder","ladder":[0]})", json{{"step", 1}}, {"-", ""}, {"-", ""}},
      {R"({"sizing":"flat","ladder":[1,2]})", json{{"step", 2}}, {"-", ""}, {"-", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.block) + " " + c.status.dump());
    auto [step, line] = step_cells(Block::parse(c.block), c.status);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(line, c.line);
  }
}

TEST_F(bj_screen_view, status_card_from_status_or_snapshot) {
  block = Block::parse(R"({"sizing":"flat","base":3})");
  {
    SCOPED_TRACE("no engine yet: the live snapshot");
    json snap = {{"kind", "inf"}, {"phase", "BetsOpen"}, {"dealer", {"KD"}}, {"h1", {"10H", "AS"}}, {"s1", "BJ"},
                 {"pc", 7}, {"bal", 20}};
    // With a null status the card is filled from the snapshot: h1 and s1 give the hand and its
    // score, pc the players and bal the balance. The next bet then comes from the block's base of
    // 3, and a result of exactly 0 counts as a gain, with a plus sign and green_lt.
    auto fill = card_fill(tr, block, nullptr, snap, money);
    EXPECT_EQ(fill.table, "Infinite Blackjack");
    EXPECT_EQ(fill.rows.size(), 14u);
    EXPECT_EQ(fill.row("bj_phase")->text, "Place your bets");
    EXPECT_EQ(fill.row("bj_dealer")->text, "K♦");
    EXPECT_EQ(fill.row("bj_hand")->text, "10♥ A♠ (BJ)");
    EXPECT_EQ(fill.row("bj_players")->text, "7");
    EXPECT_EQ(fill.row("bj_balance")->text, "$20.00");
    EXPECT_EQ(fill.row("bj_hands_played")->text, "0");
    EXPECT_EQ(fill.row("bj_next_bet")->text, "$3.00");
    EXPECT_EQ(*fill.row("bj_pnl"), (Cell{"+$0.00", "green_lt"}));
  }
  {
    SCOPED_TRACE("a status");
    // hands is spelled out with json::array because nlohmann turns a braced list of pairs that
    // begin with a string into an object, here one with the keys 8S and 9C. scores has one entry
    // for two hands, so the second hand shows without a score.
    json status = {{"table", "Blackjack 8"}, {"phase", "Dancing"}, {"hands", json::array({json::array({"8S", "8H"}), json::array({"9C", "2D"})})},
                   {"scores", {"16"}}, {"decision", "double"}, {"played", 12}, {"pnl", -4.5},
                   {"count", {{"running", 3}, {"true", 0.75}, {"decks_left", 4}, {"cards_seen", 20}}},
                   {"next_bet", 2}, {"balance", nullptr}};
    // The null balance falls back to the snapshot's 9, while next_bet 2 from the status goes
    // before the block's base of 3. The players are in neither source and show as a dash.
    auto fill = card_fill(tr, block, status, json{{"bal", 9}}, money);
    EXPECT_EQ(fill.table, "Blackjack 8");
    EXPECT_EQ(fill.row("bj_phase")->text, "Dancing");  // a phase without a text shows raw
    EXPECT_EQ(fill.row("bj_hand")->text, "8♠ 8♥ (16)  |  9♣ 2♦");
    EXPECT_EQ(fill.row("bj_decision")->text, "Double");
    EXPECT_EQ(fill.row("bj_count")->text, "Running 3 · True 0.75 · Decks left 4 · 20 cards seen");
    EXPECT_EQ(fill.row("bj_count_cards")->text, "-");
    EXPECT_EQ(fill.row("bj_players")->text, "-");
    EXPECT_EQ(*fill.row("bj_pnl"), (Cell{"-$4.50", "neg"}));
    EXPECT_EQ(fill.row("bj_balance")->text, "$9.00");
    EXPECT_EQ(fill.row("bj_next_bet")->text, "$2.00");
  }
  // 125 seconds split into 2 minutes and 5 seconds. At 0 there is no text at all, so the caller
  // has to handle an empty result.
  EXPECT_EQ(resume_text(tr, json{{"resume_left", 125}}), "Resuming in 2m 5s");
  EXPECT_EQ(resume_text(tr, json{{"resume_left", 0}}), std::nullopt);
}

TEST_F(bj_screen_view, entry_face_per_step) {
  // The error can carry a detail after a colon. For BJ_TABLE_MISMATCH that is the name of the
  // table and goes into the title; the timeout keeps its whole text as the body. An empty step
  // reads like lobby_ready.
  struct Case {
    const char* step;
    const char* error;
    const char* kind;
    const char* title;
    const char* body;
    bool open;
  } cases[] = {
      {"start", "", "info", "Preparing", "", false},
      {"wait_lobby", "", "info", "Waiting for the game screen", "", false},
      {"wait_iframe", "", "info", "Waiting for the game screen", "", false},
      {"need_login", "", "warn",
       "Log in to Stake yourself in the opened Chrome window. It continues automatically once you are logged in", "",
       true},
      {"error", "BJ_TABLE_MISMATCH:Speed Blackjack 3", "bad",
       "A different table opened ('Speed Blackjack 3') · please pick the table again", "", true},
      {"error", "timeout: no frame", "bad", "Could not open the game screen", "timeout: no frame", true},
      {"lobby_ready", "", "info", "No blackjack screen yet · press [Start] to open the casino", "", true},
      {"", "", "info", "No blackjack screen yet · press [Start] to open the casino", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.error);
    auto f = entry_face(tr, c.step, c.error);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.title, c.title);
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(f.open, c.open);
  }
  // Open's start still armed: the table the entry opened is waited for, and
  // no second Start is offered beside the press already made.
  const auto waiting = entry_face(tr, "lobby_ready", "", true);
  EXPECT_EQ(waiting.title, tr.t("bj_st_wait_iframe"));
  EXPECT_FALSE(waiting.open);
  // An armed start does not hide an error: open stays true here, unlike at lobby_ready.
  EXPECT_TRUE(entry_face(tr, "error", "BJ_TABLE_FAILED", true).open);
}

TEST_F(bj_screen_view, autostart_and_tick_rules) {
  // A running engine is looked at before ready, and need_login and error cancel even when a table
  // is ready. ready alone does not start either: at open_lobby the press is kept until the step is
  // lobby_ready. Without an armed press the answer is keep, since there is nothing to cancel.
  struct Case {
    bool armed, ready, running;
    const char* step;
    int unready;  // ticks at "lobby_ready" without a readable table
    Auto want;
  } cases[] = {
      {true, true, false, "lobby_ready", 0, Auto::start},
      // an engine runs, whatever started it: the press is spent
      {true, true, true, "lobby_ready", 0, Auto::cancel},
      {true, false, true, "open_lobby", 0, Auto::cancel},
      {true, false, false, "lobby_ready", 0, Auto::keep},
      {true, false, false, "lobby_ready", AUTO_GRACE_TICKS - 1, Auto::keep},
      // the run tab offers Start again: a table that shows up later starts nothing
      {true, false, false, "lobby_ready", AUTO_GRACE_TICKS, Auto::cancel},
      {true, true, false, "open_lobby", 0, Auto::keep},
      {true, false, false, "need_login", 0, Auto::cancel},
      {true, true, false, "error", 0, Auto::cancel},
      {false, true, false, "lobby_ready", 0, Auto::keep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.armed ? " armed" : "") + (c.ready ? " ready" : "") +
                 (c.running ? " running" : "") + " " + std::to_string(c.unready));
    EXPECT_EQ(autostart(c.armed, c.ready, c.running, c.step, c.unready), c.want);
  }

  // tick_step compares the signature of this tick with the one before. Equal ones give idle, or
  // fill when the last argument is set, and a changed one gives rebuild unless the tick is forced.
  const Sig sig{"bet", true, false, false, "lobby_ready"};
  Sig moved = sig;
  moved.running = true;
  EXPECT_EQ(tick_step(sig, sig, false, false), TickStep::idle);
  EXPECT_EQ(tick_step(sig, sig, false, true), TickStep::fill);
  EXPECT_EQ(tick_step(moved, sig, false, false), TickStep::rebuild);
  EXPECT_EQ(tick_step(moved, sig, true, true), TickStep::fill);  // a forced tick never rebuilds
  // With no earlier signature there is nothing to compare with, so the first tick rebuilds even
  // though a fill was asked for.
  EXPECT_EQ(tick_step(sig, std::nullopt, false, true), TickStep::rebuild);
  // An unknown tab name falls back to run, so a bad stored name still opens a tab.
  EXPECT_EQ(tab_of("foo"), "run");
  EXPECT_EQ(tab_of("rules"), "rules");
}

TEST_F(bj_screen_view, ladder_operations) {
  using V = std::vector<double>;
  // A fill keeps the number of steps, or makes four when there are none. fill_recover doubles the
  // step before and adds the base: from 2 that is 4 + 2 = 6, then 12 + 2 = 14. step_add doubles
  // the last step, 5 to 10, and needs the base only when the ladder is empty.
  struct Case {
    const char* op;
    V ladder;
    double base;
    // No value means that the ladder stays as it is. An empty V is a real result, the cleared
    // ladder, and the two must not be confused. need_base sets the refusal for a missing base
    // apart from the others, a ladder already at 20 steps and a delete on an empty one.
    std::optional<V> want;
    bool need_base;
  } cases[] = {
      {"fill_recover", {9, 9, 9}, 2, V{2, 6, 14}, false},
      {"fill_recover", {}, 1, V{1, 3, 7, 15}, false},
      {"fill_mult", {}, 1, V{1, 2, 4, 8}, false},
      {"fill_mult", {5, 5}, 0.5, V{0.5, 1}, false},
      {"fill_same", {1, 2, 3}, 2.5, V{2.5, 2.5, 2.5}, false},
      {"fill_same", {1}, 0, std::nullopt, true},
      {"fill_clear", {1, 2}, 0, V{}, false},
      {"step_add", {5}, 0, V{5, 10}, false},
      {"step_add", V(20, 1.0), 1, std::nullopt, false},
      {"step_add", {}, 0, std::nullopt, true},
      {"step_add", {}, 3, V{3}, false},
      {"step_del", {1, 2}, 0, V{1}, false},
      {"step_del", {}, 1, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " over " + std::to_string(c.ladder.size()) + " steps, base " +
                 std::to_string(c.base));
    auto r = ladder_edit(c.op, c.ladder, c.base);
    EXPECT_EQ(r.ladder, c.want);
    EXPECT_EQ(r.need_base, c.need_base);
  }
  EXPECT_EQ(ladder_edit("fill_recover", {}, 0.01).ladder, (V{0.01, 0.03, 0.07, 0.15}));  // cents, no float dust
  // A number kept as a string still counts, so "3" is read as 3, while zero, negative and null
  // entries are left out.
  EXPECT_EQ(ladder_of(Block::parse(R"({"ladder":[1,0,-2,"3",null,2.5]})")), (V{1, 3, 2.5}));
  EXPECT_EQ(ladder_text(tr, "bj_ladder_cur", {1, 2.5}), "Saved bet table: 1 → 2.5  (2 steps)");
}

TEST_F(bj_screen_view, field_commits) {
  // shown is the text the field was filled with, and typed text that equals it after trimming
  // writes nothing. An emptied number field writes 0, but text that is no number writes nothing.
  // Whole fields cut toward zero, so -2.7 gives -2 and not -3.
  struct Case {
    FieldKind kind;
    const char* shown;
    const char* typed;
    Block want;  // null: nothing is written
  } cases[] = {
      // Untouched: the rounded form shown must never be written back.
      {FieldKind::real, "1.23457e+06", "1.23457e+06", nullptr},
      {FieldKind::real, "2", " 2 ", nullptr},
      {FieldKind::real, "2", "2.5", 2.5},
      {FieldKind::real, "2", "", 0.0},
      {FieldKind::real, "2", "-7", -7.0},
      {FieldKind::real, "2", "abc", nullptr},
      {FieldKind::whole, "1", "3.9", 3},
      {FieldKind::whole, "1", "-2", -2},
      {FieldKind::whole, "1", "-2.7", -2},
      {FieldKind::whole, "1", "", 0},
      {FieldKind::text, "a", " b,c ", "b,c"},
      {FieldKind::text, "a", "a", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + " -> " + c.typed);
    auto got = field_commit(c.kind, c.shown, c.typed);
    if (c.want.is_null()) {
      EXPECT_FALSE(got.has_value()) << got->dump();
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
      // nlohmann compares 3 and 3.0 as equal, so the type needs its own check: a whole field has
      // to store an integer and a real field a float.
      EXPECT_EQ(got->type(), c.want.type());
    }
  }
  // The field shows six significant digits. Written back, 1.23457e+06 would store 1234570 in place
  // of 1234567, which is why an untouched field writes nothing.
  const Block big = 1234567;
  EXPECT_EQ(field_text(FieldKind::real, &big), "1.23457e+06");
  EXPECT_EQ(field_text(FieldKind::whole, nullptr), "0");

  // A step has to be above 0, so zero, negative, empty and unreadable texts all give no value. The
  // comma separates thousands and is dropped.
  struct Step {
    const char* typed;
    std::optional<double> want;
  } steps[] = {{"1,000", 1000}, {"2.346", 2.35}, {"2.345", 2.34}, {"0", std::nullopt}, {"-3", std::nullopt},
               {"", std::nullopt}, {"x", std::nullopt}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.typed);
    EXPECT_EQ(ladder_step_of(s.typed), s.want);
  }
  EXPECT_EQ(ladder_from_fields({"", "x", "0"}), std::nullopt);  // save_table with every field emptied
  // Unusable fields are skipped and the rest keep their order. The comma is dropped here too, so
  // 1,5 reads as 15 and not as 1.5.
  EXPECT_EQ(ladder_from_fields({"1,5", "", "-1", "3"}), (std::vector<double>{15, 3}));
}

TEST_F(bj_screen_view, ramp_edits) {
  // ramp_commit is told the row by its values, not by its place, and returns the new ramp together
  // with the row the card has to hold from then on. When it refuses, the ramp has no value and
  // shown is the old row, so the card can go back to it. The comma is a decimal one here, 2,5 for
  // 2.5, unlike in the ladder fields.
  const std::vector<RampRow> ramp{{1, 1}, {2, 2}, {3, 4}};
  struct Case {
    const char* name;
    RampRow row;
    const char* tc;
    const char* mult;
    std::optional<std::vector<RampRow>> want;
    RampRow shown;
  } cases[] = {
      {"decimal comma", {2, 2}, "2", "2,5", std::vector<RampRow>{{1, 1}, {2, 2.5}, {3, 4}}, {2, 2.5}},
      {"multiplier 0 refused", {2, 2}, "2", "0", std::nullopt, {2, 2}},
      {"not a number", {2, 2}, "x", "3", std::nullopt, {2, 2}},
      {"re-sorted", {1, 1}, "5", "1", std::vector<RampRow>{{2, 2}, {3, 4}, {5, 1}}, {5, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ramp_commit(ramp, c.row, c.tc, c.mult);
    EXPECT_EQ(r.ramp, c.want);
    EXPECT_EQ(r.shown, c.shown);
  }

  // A card keeps its own row after the ramp was re-sorted: its next edit
  // changes that row, never the row now standing at its old place.
  auto first = ramp_commit(ramp, {1, 1}, "5", "1");
  // After the first edit the ramp is {2, 2}, {3, 4}, {5, 1}, and first.shown is {5, 1}. The old
  // {1, 1} would name a row that is no longer there.
  auto second = ramp_commit(*first.ramp, first.shown, "5", "3");
  EXPECT_EQ(second.ramp, (std::vector<RampRow>{{2, 2}, {3, 4}, {5, 3}}));

  EXPECT_EQ(ramp_add({}), (std::vector<RampRow>{{1, 1}}));
  // A new row lies one count above the last and doubles its multiplier, so {3, 4} is followed by
  // {4, 8}.
  EXPECT_EQ(ramp_add(ramp).back(), (RampRow{4, 8}));
  EXPECT_EQ(ramp_del({{1, 1}}), std::vector<RampRow>{});
  // Storing sorts the rows by count and drops the one with multiplier 0. Reading, on the next
  // line, skips entries that are no pairs and accepts numbers written as strings.
  EXPECT_EQ(ramp_json({{3, 2}, {1, 0}, {2, 1.5}}), Block::parse("[[2,1.5],[3,2]]"));
  EXPECT_EQ(ramp_of(Block::parse(R"({"ramp":[[1,1],"x",[2],["3","4"]]})")), (std::vector<RampRow>{{1, 1}, {3, 4}}));
}

TEST_F(bj_screen_view, table_lists_per_provider_kind_and_scan) {
  using blackjack::BJLobbyRow;
  auto row = [](std::string id, std::string name, json extra) {
    BJLobbyRow r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.extra = std::move(extra);
    return r;
  };
  // The rows are out of name order, so a list that merely kept the order of the scan would fail: 7
  // stands before 5 here, but Alpha BJ, 5, has to be listed first.
  const std::vector<BJLobbyRow> pp_scan{
      row("7", "Zeta BJ", {{"type", "BLACKJACK"}, {"subtype", "classicblackjack"}, {"open", true}}),
      row("5", "Alpha BJ", {{"type", "BLACKJACK"}, {"subtype", "classicblackjack"}, {"open", true}}),
      row("903", "ONE Blackjack 3", {{"type", "ONEBJ"}, {"open", true}}),
  };
  // The kind is marked differently for each provider: here app tells scalableblackjack from
  // blackjack, above it is type with ONEBJ or BLACKJACK.
  const std::vector<BJLobbyRow> evo_scan{
      row("s2", "Zed 7", {{"app", "blackjack"}}),
      row("s1", "Ace 7", {{"app", "blackjack"}}),
      row("i1", "Infinite Blackjack", {{"app", "scalableblackjack"}}),
  };
  auto ids = [](const TableList& l) {
    std::vector<std::string> out;
    for (const auto& i : l.items) out.push_back(i.id);
    return out;
  };
  using S = std::vector<std::string>;
  // The provider and the kind together choose both the rows and the key. A scan with matching rows
  // replaces the built-in list, and without a scan that list stands, which for pp seat is empty.
  struct Case {
    const char* name;
    bool pp;
    const char* kind;
    std::optional<std::vector<BJLobbyRow>> scan;
    const char* key;
    S want;
  } cases[] = {
      {"pp one, no scan: the two fixed tables", true, "inf", std::nullopt, "pp_one_table_id", S{"901", "902"}},
      {"pp one, a scan", true, "inf", pp_scan, "pp_one_table_id", S{"903"}},
      {"pp seat, no scan: none", true, "seat", std::nullopt, "pp_table_id", S{}},
      {"pp seat, by name", true, "seat", pp_scan, "pp_table_id", S{"5", "7"}},
      {"evo inf, no scan: the built-in list", false, "inf", std::nullopt, "inf_table_id", S{"mrfykemt5slanyi5"}},
      {"evo seat, a scan by name", false, "seat", evo_scan, "seat_table_id", S{"s1", "s2"}},
      {"evo inf, a scan", false, "inf", evo_scan, "inf_table_id", S{"i1"}},
      {"evo seat, an empty scan keeps the built-in list", false, "seat", std::vector<BJLobbyRow>{}, "seat_table_id",
       S{"ptap6zenp6tekovf", "ptaqex6invsulpjo", "p6l4vqinplnwhq7s", "ptaqja3invsulw55", "p6l46zxyplnwik25",
         "p6l5bgz3oizwjbst", "pv3a3md3hasuht3x", "o6svvm7iwlclls45"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = table_list(c.pp, c.kind, c.scan);
    EXPECT_EQ(l.key, c.key);
    EXPECT_EQ(ids(l), c.want);
  }
  auto one = table_list(true, "inf", std::nullopt);
  // With no stored id the first table of the list is shown. An id that is not in the list is shown
  // as it is, so the stored choice stays visible.
  EXPECT_EQ(table_shown(one, ""), "ONE Blackjack 1");
  EXPECT_EQ(table_shown(one, "902"), "ONE Blackjack 2");
  EXPECT_EQ(table_shown(one, "12140"), "12140");
}

TEST_F(bj_screen_view, open_and_confirmations) {
  // The first stake of a ladder is its first usable step, 2 here, and not the base. An empty
  // ladder falls back to the base. A missing base reads as 1, but one that is no number reads as
  // 0.
  struct Case {
    const char* block;
    double want;
  } cases[] = {
      {R"({"sizing":"ladder","ladder":[0,2,4],"base":1})", 2},
      {R"({"sizing":"ladder","ladder":[],"base":3})", 3},
      {R"({"sizing":"flat"})", 1},
      {R"({"sizing":"flat","base":"x"})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(first_stake(Block::parse(c.block)), c.want);
  }
  // The number in the middle is how many rows the ramp has. A cap of 0 shows as a dash and not as
  // $0.00.
  EXPECT_EQ(count_confirm(tr, Block::parse(R"({"ramp":[[1,1],[2,2]],"cnt_cap":0})"), money), "On · 2 · Max bet -");
  EXPECT_EQ(count_confirm(tr, Block::parse(R"({"ramp":[],"cnt_cap":25})"), money), "On · 0 · Max bet $25.00");
  EXPECT_EQ(watch_confirm(tr, Block::parse(R"({"watch_enter":2,"watch_exit":1})")),
            "Tables 2 · Enter at true 2 · Leave at true 1");
}

TEST_F(bj_screen_view, count_board_lines) {
  // The two rows lie on either side of this value, with true counts of 2.04 and -0.66, and so get
  // different colours.
  block["watch_enter"] = 2;
  std::vector<json> rows{
      {{"id", "a"}, {"name", "Room A"}, {"auto", true}, {"running", 5}, {"true", 2.04}, {"decks_left", 3.5},
       {"free", 2}, {"status", "seated"}},
      {{"id", "b"}, {"name", ""}, {"running", -3}, {"true", -0.66}, {"decks_left", 6}, {"free", "-"}},
  };
  // The true count and the decks are shown with one decimal, 2.04 as 2.0, -0.66 as -0.7 and 6 as
  // 6.0. Row b also covers the gaps: an empty name shows the id, a missing status shows as
  // watching, and a free value that is text goes through unchanged.
  auto lines = board_lines(tr, rows, block);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].name, "Room A  (auto)");
  // A part wraps whole: only the " · " between parts may break.
  const std::string nb = "\u00A0";
  EXPECT_EQ(lines[0].value, (Cell{"+5" + nb + "/" + nb + "2.0 · Decks" + nb + "3.5 · Free" + nb + "seats" + nb +
                                      "2 · Seated," + nb + "betting",
                                  "green_lt"}));
  EXPECT_EQ(lines[1].name, "b");
  EXPECT_EQ(lines[1].value, (Cell{"-3" + nb + "/" + nb + "-0.7 · Decks" + nb + "6.0 · Free" + nb + "seats" + nb + "- · Watching", "text2"}));
  EXPECT_EQ(board_ids(rows), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
