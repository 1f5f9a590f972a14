// The blackjack engine's run loop and play: one snapshot per pass, the
// tick's steps in order, seats and moves, betting, insurance, decisions and
// settlement.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "blackjack/bj_engine.h"
#include "blackjack/bj_strategy.h"
#include "browser/devtools.h"
#include "core/best_effort.h"
#include "core/call_budget.h"
#include "core/error_log.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/site_adapter.h"
#include "core/text.h"
#include "core/web_address.h"

namespace brisquel::blackjack {

namespace jx = core::jsonx;
using core::round2;

namespace {

std::optional<double> num_of(const json& st, const char* key) { return core::_num(jx::get(st, key)); }

std::vector<std::string> texts_of(const json* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& x : *v)
    if (auto t = jx::as_text(x)) out.push_back(*t);
  return out;
}

// The driver's round id, or nothing for a blank one, dashes or a clock's
// placeholder ("--:--:--").
std::optional<std::string> usable_id(const std::optional<std::string>& id) {
  if (!id || id->find("--") != std::string::npos) return std::nullopt;
  auto junk = [](char c) { return c == '-' || c == ':' || c == ' ' || c == '\t'; };
  if (std::all_of(id->begin(), id->end(), junk)) return std::nullopt;
  return id;
}

}  // namespace

// ---------------------------------------------------------------- building

BJEngine::BJEngine(BJEngineConfig cfg, BJModules evolution, BJModules pragmatic, std::shared_ptr<core::Clock> clock)
    : clock_(clock ? std::move(clock) : std::shared_ptr<core::Clock>(&core::clock(), [](core::Clock*) {})),
      cfg_(cfg.is_object() ? std::move(cfg) : json::object()) {
  const std::string provider = text_("provider");
  if (provider == "pragmatic") pp_ = true;
  else if (provider == "evolution") pp_ = false;
  else {
    try {
      pp_ = site_adapter::is_pp();
    } catch (...) {
      pp_ = false;
    }
  }
  BJModules m = pp_ ? pragmatic : evolution;
  R_ = m.R;
  A_ = m.A;
  L_ = m.L;
  if (pp_) {
    pR_ = dynamic_cast<PPRoomDriver*>(R_.get());
    pA_ = dynamic_cast<PPEntryAdapter*>(A_.get());
    kind_ = text_("table_kind") == "inf" ? "inf" : "seat";
    cfg_["table_kind"] = kind_;
    cfg_["watch_on"] = false;
    cfg_["bet_behind"] = false;
    // The id of the run's kind comes first; the seven-seat id stands in
    // only for a seven-seat run without one.
    std::string id = text_("table_id");
    if (!core::all_digits(id) && kind_ == "seat") id = text_("pp_table_id");
    table_id_ = core::all_digits(id) ? id : std::string();
  } else {
    kind_ = text_("table_kind") == "seat" ? "seat" : "inf";
    table_id_ = text_("table_id");
    if (table_id_.empty()) table_id_ = kind_ == "inf" ? INFINITE_TABLE_ID : SEAT_TABLE_ID;
  }
  counter_ = std::make_shared<Counter>(num_("decks", 8, true));
  modules_ok_ = R_ && A_ && L_;
  if (!modules_ok_) error_ = NO_MODULES;
  publish();
}

BJEngine::~BJEngine() {
  stop_now();
  browser_watch_.end();
  if (thread_.joinable()) thread_.join();
  browser_watch_.join();
}

bool BJEngine::start() {
  if (!modules_ok_) return false;  // nothing to play with; status() says why
  if (alive_.load()) return true;
  if (thread_.joinable()) thread_.join();
  stop_.clear();
  asked_.store(false);
  holding_.store(false);
  finishing_.store(false);
  finish_until_.reset();
  asked_at_.store(std::numeric_limits<double>::quiet_NaN());
  seen_now_.store(std::numeric_limits<double>::quiet_NaN());
  ask_noted_.store(false);
  ended_.clear();
  alive_.store(true);
  // Before the engine's thread, which ends the watch as it ends (a Stop
  // that finishes a hand keeps it watching until then).
  browser_watch_.start(*clock_, [this](const std::string& code) { _say(code); });
  failed_windows_.reset();
  thread_ = std::thread([this] {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "bj-engine");
#endif
    // Once Stop is asked no browser call outlasts the hand's bound.
    const core::CallBudgetScope budget([this] { return finish_left_at(clock_->now()); });
    try {
      run();
    } catch (...) {
      // the thread's outermost frame: anything left would end the program;
      // the last state is still published and the engine marked stopped
    }
    browser_watch_.end();
    publish();
    std::function<void(bool)> on_end;
    {
      std::lock_guard g(wire_m_);
      on_end = on_end_;
    }
    if (on_end) core::best_effort([&] { on_end(asked_.load()); });  // the engine has ended either way
    alive_.store(false);
    ended_.set();
  });
  return true;
}

void BJEngine::note_ask() {
  // The engine's own last look at its clock: a caller never waits on the
  // engine's clock (a test's may be held).
  if (!ask_noted_.exchange(true)) asked_at_.store(seen_now_.load());  // the first ask counts
}

std::optional<double> BJEngine::finish_left() const { return finish_left_at(seen_now_.load()); }

std::optional<double> BJEngine::finish_left_at(double now) const {
  const double at = asked_at_.load();
  if (std::isnan(at) || std::isnan(now)) return std::nullopt;
  return at + FINISH_SEC - now;
}

void BJEngine::stop() {
  note_ask();
  asked_.store(true);
  // Nothing stands and nothing is being placed: the loop may end at once
  // (a pass asleep wakes). Otherwise the engine thread ends it after the hand.
  if (!holding_.load()) stop_.set();
}

void BJEngine::stop_now() {
  note_ask();
  asked_.store(true);
  stop_.set();
}

bool BJEngine::join(double timeout_seconds) {
  if (alive_.load() && !ended_.wait_for(core::Seconds(timeout_seconds))) return false;
  if (thread_.joinable()) thread_.join();
  browser_watch_.join();
  return true;
}

void BJEngine::set_bet_sink(core::BetSink sink) {
  std::lock_guard g(wire_m_);
  sink_ = std::move(sink);
}

void BJEngine::set_bet_session(std::string sess) {
  std::lock_guard g(wire_m_);
  sess_ = std::move(sess);
}

void BJEngine::set_on_end(std::function<void(bool)> fn) {
  std::lock_guard g(wire_m_);
  on_end_ = std::move(fn);
}

void BJEngine::set_browser_probe(std::function<bool()> probe) { browser_watch_.set_probe(std::move(probe)); }

void BJEngine::set_watch(BJWatchSeam seam) {
  std::lock_guard g(wire_m_);
  watch_ = std::move(seam);
}

bool BJEngine::_sleep(double sec) { return clock_->sleep_for(core::Seconds(sec), &stop_); }

void BJEngine::_reset_count() { counter_->reset(); }

void BJEngine::use_counter(std::shared_ptr<Counter> c) {
  if (!c) return;
  std::lock_guard g(counter_m_);
  counter_ = std::move(c);
}

std::shared_ptr<Counter> BJEngine::counter_ref() const {
  std::lock_guard g(counter_m_);
  return counter_;
}

// ---------------------------------------------------------------- run loop

void BJEngine::run() {
  core::best_effort([&] { A_->set_pref(first_stake(), std::nullopt); });  // the old preference stands
  if (pp_) {
    dry_ = pR_ && pR_->dry();
    if (dry_) {
      std::lock_guard g(wire_m_);
      sink_ = nullptr;
    }
    if (dry_) R_->_clog("DRY 엔진 시작 — 누르지 않고 남의 자리를 빌려 흐름만 본다");
  }
  _say("engine_start", {{"kind", kind_}, {"table", table_shown()}, {"id", table_id_}});
  miss_ = 0;
  entered_at_ = clock_->now();
  BJWatchSeam watch;
  {
    std::lock_guard g(wire_m_);
    watch = watch_;
  }
  if (kind_ == "seat" && flag_("watch_on") && !pp_ && watch.start) {
    int n = 0;
    core::best_effort([&] { n = watch.start(); });  // no rooms watched: the lobby scan below decides
    if (n > 0) {
      watching_ = true;
      _say("watch_start", {{"n", n}});
    }
  }
  seen_now_.store(clock_->now());
  while (!stop_.is_set()) {
    seen_now_.store(clock_->now());
    if (asked_.load() && _finish_step(watch)) break;
    if (watching_) {
      _drain_side();
      if (stop_.is_set()) break;
      std::optional<std::string> room;
      core::best_effort([&] {
        room = watch.pick_room ? watch.pick_room() : std::nullopt;
      });  // no room yet: asked again next pass
      if (!room) {
        publish();
        _sleep(1);
        continue;
      }
      if (*room != table_id_) _entered_table(*room, Shoe::room_count);
      watch_room_ = room;
    }
    std::optional<BJTableState> st;
    try {
      st = R_->state();
    } catch (...) {
      st.reset();
    }
    if (!st || !st->is_object()) {
      // Its result shows nowhere else: another tab of the same table deals
      // its own hands.
      if (_stake_open() && _stake_page_gone()) _leave_stake(PAGE_CLOSED);
      bool entered = pp_ ? _pp_offscreen() : _missing_screen();
      publish();
      if (!entered && !stop_.is_set()) _sleep(MISS_PAUSE);
      continue;
    }
    miss_ = 0;
    st_p_ = std::make_shared<const json>(std::move(*st));
    const json& snap = *st_p_;
    phase_ = R_->phase(snap);
    if (auto bal = num_of(snap, "bal")) _take_balance(*bal);
    try {
      _tick(snap);
    } catch (const std::exception& e) {
      error_ = core::utf8_cut(e.what(), 120);
      _say("tick_error", {{"err", core::utf8_cut(e.what(), 60)}});
      publish();
      _sleep(1);
    }
    if (watching_ && watch.standing) {
      minimums_ = false;
      core::best_effort([&] { minimums_ = !watch.standing().empty(); });  // unknown: none
    }
    holding_.store(_stake_open() || minimums_);
    // A mark whose stake no longer stands, with no row waiting for the
    // journal: the placement left nothing (its row clears it otherwise).
    if (!_stake_open() && !doubt_ && journal_.waiting() == 0) stake_mark_.clear();
    if (!_stake_open()) _unpin_stake_page();
    publish();
    if (!stop_.is_set()) _sleep(TICK);
  }
  json minimums = json::array();
  if (watching_ && watch.standing) core::best_effort([&] { minimums = watch.standing(); });  // none known
  if (watching_ && watch.stop) {
    core::best_effort([&] { watch.stop(); });  // the watcher ends with the engine anyway
  }
  // Results the watcher settled while it ended are booked like any other.
  if (watching_) _drain_side();
  _write_unsettled(minimums);
  _unpin_stake_page();
  finishing_.store(false);
  _say("engine_stop");
  publish();
}

bool BJEngine::_stake_open() {
  // A press whose money the table had not shown may still land, until its
  // round is booked (the Pragmatic table shows no round between rounds, so
  // the doubt is not always cleared by a later look).
  if (doubt_ && settled_gid_ != doubt_->gid) return true;
  return bet_gid_ && settled_gid_ != bet_gid_ && stake_ > 0;
}

bool BJEngine::_finish_step(const BJWatchSeam& watch) {
  if (stop_.is_set()) return true;
  bool minimums = false;
  if (watching_ && watch.standing)
    core::best_effort([&] { minimums = !watch.standing().empty(); });  // unknown: the watcher's own limit ends them
  if (!_stake_open() && !minimums) {
    stop_.set();
    return true;
  }
  const double now = clock_->now();
  if (!finish_until_) {
    // From the Stop itself: a pass held up by the browser does not move it.
    const double at = asked_at_.load();
    finish_until_ = (std::isnan(at) ? now : at) + FINISH_SEC;
    finishing_.store(true);
    if (watching_ && watch.finish) core::best_effort([&] { watch.finish(); });  // it stops with the engine anyway
    _say("finish_hand", {{"table", table_shown()}, {"amount", round2(stake_)}});
    R_->_clog("정지 요청: 걸린 판을 끝까지 치고 정산한 뒤 멈춘다");
    publish();
    return false;
  }
  if (now < *finish_until_) return false;
  R_->_clog("정지 요청 후 " + std::to_string(static_cast<int>(FINISH_SEC)) + "초 안에 판이 끝나지 않음");
  stop_.set();
  return true;
}

void BJEngine::_leave_stake(std::string_view what) {
  // A press the table had not shown when its page is left (its mark still
  // standing) may have landed after: its mark's stake, the amount meant,
  // is written down. At the run's end the page is still there to show it.
  const bool pressed_unseen = doubt_ && stake_mark_.mark() && what != NO_RESULT_AT_THE_END;
  if (!_stake_open() && !pressed_unseen) return;
  double stake = stake_ > 0 ? stake_ : doubt_ ? doubt_->booked : 0;
  if (stake <= 0 && pressed_unseen) stake = stake_mark_.mark()->stake;
  const std::string round = bet_gid_.value_or(doubt_ ? doubt_->gid : std::string());
  if (stake > 0 && !dry_) {
    // The stake the placement counted on the table, else the press in doubt.
    const std::string note = core::unsettled_note(what, /*amount_seen=*/stake_ > 0);
    if (_unsettled_row(kind_, table_shown(), round, stake, stake_mark_.id(), note)) stake_mark_.clear();
    R_->_clog("정산 못 한 판 " + round + " (" + core::float_repr(stake) + ", " + std::string(what) +
              ") — bj_bets.csv 에 unsettled 로 적음");
  }
  settled_gid_ = bet_gid_ ? bet_gid_ : doubt_ ? std::optional<std::string>(doubt_->gid) : std::nullopt;
  stake_ = 0;
  doubt_.reset();
  _unpin_stake_page();
}

void BJEngine::_pin_stake_page() {
  if (!stake_page_.empty()) return;
  std::optional<json> tab;
  core::best_effort([&] { tab = R_->game_tab(); });  // no tab known: nothing to pin
  const std::string id = tab ? jx::text(*tab, "id") : std::string();
  if (id.empty()) return;
  stake_page_ = id;
  stake_page_host_ = core::web_host(jx::text(*tab, "url"), "https")
                         .value_or(core::web_host(jx::text(*tab, "url"), "http").value_or(""));
  R_->pin_tab(id);
}

void BJEngine::_unpin_stake_page() {
  if (stake_page_.empty()) return;
  stake_page_.clear();
  core::best_effort([&] { R_->pin_tab(std::nullopt); });  // a driver that cannot unpin keeps reading that tab
}

bool BJEngine::_stake_page_gone() {
  if (stake_page_.empty()) return false;
  std::optional<bool> listed;
  core::best_effort([&] { listed = R_->tab_on(stake_page_, stake_page_host_); });  // unknown: not gone
  return listed && !*listed;
}

void BJEngine::_write_unsettled(const json& minimums) {
  _leave_stake(NO_RESULT_AT_THE_END);
  if (dry_ || !minimums.is_array()) return;
  for (const auto& m : minimums) {
    const double stake = jx::num(m, "bet", 0.0);
    const std::string note = core::unsettled_note(NO_RESULT_AT_THE_END, jx::is_true(m, "seen"));
    if (stake > 0 && _unsettled_row("min", jx::text(m, "table"), jx::text(m, "round"), stake, jx::text(m, "mark"), note))
      core::clear_stake(jx::text(m, "mark"));
  }
}

bool BJEngine::_missing_screen() {
  ++miss_;
  // A stake that stands is at this table: no other one is entered while it stands.
  if ((miss_ == 8 || miss_ == 30) && !asked_.load() && !_stake_open()) {
    try {
      auto tab = R_->game_tab();
      std::string url = tab ? jx::text(*tab, "url") : "";
      if (url.find("category=blackjack") != std::string::npos && url.find("table_id=") == std::string::npos) {
        _say("room_reenter", {{"table", table_shown()}});
        if (kind_ == "seat") avoid_.insert(table_id_);
        if (auto id = A_->resolve_and_enter(kind_, std::nullopt, {}, true)) {
          _entered_table(*id, Shoe::new_shoe);
          miss_ = 0;
          return true;
        }
      }
    } catch (const std::exception&) {
      // a failed re-entry leaves the miss count running
    }
  }
  if (miss_ == 10 || miss_ == 40) _say("no_screen");
  if (miss_ > 90) {
    _leave_stake(core::NO_RESULT_READ);  // recovery sends the tab elsewhere
    if (!_recover()) {
      _halt("lost");
      return false;
    }
    miss_ = 0;
  }
  return false;
}

bool BJEngine::_recover() {
  _say("recover");
  try {
    RecoverResult r = A_->recover(table_id_, kind_);
    if (pp_ && r.table_id) _pp_entered(*r.table_id);
    return r.ok || r.table_id.has_value();
  } catch (...) {
    return false;
  }
}

void BJEngine::_entered_table(const std::string& id, Shoe shoe) {
  // Another table deals from another shoe: its count starts at nothing.
  const bool reset = shoe == Shoe::new_shoe || (shoe == Shoe::same_shoe && id != table_id_);
  table_id_ = id;
  seat_.reset();
  behind_.reset();
  entered_at_ = clock_->now();
  full_since_.reset();
  if (reset) {
    _reset_count();
    game_cards_.clear();
  }
}

// ---------------------------------------------------------------- the tick

json BJEngine::strategy_rules() const {
  json r = json::object();
  std::lock_guard g(cfg_m_);
  for (const char* k : {"double_soft", "double_after_split", "surrender", "insurance"})
    if (auto it = cfg_.find(k); it != cfg_.end() && !it->is_null()) r[k] = *it;
  return r;
}

std::optional<std::string> BJEngine::_round_id(const BJTableState& st, const std::string& phase) {
  if (phase == "BetsOpen" && last_phase_ != "BetsOpen") ++windows_;
  last_phase_ = phase;
  std::optional<std::string> id;
  core::best_effort([&] { id = R_->round_id(st); });  // no round id: this state is skipped
  if (auto usable = usable_id(id)) return usable;
  if (windows_ == 0) return std::nullopt;
  return "r" + std::to_string(windows_);
}

bool BJEngine::_stall_check(const BJTableState& st, const std::string& phase) {
  std::size_t hand_cards = 0;
  for (const char* k : {"h1", "h2"})
    if (const json* h = jx::get(st, k); h && h->is_array()) hand_cards += h->size();
  if (const json* seats = jx::get(st, "seats"); seats && seats->is_array())
    for (const auto& s : *seats)
      if (const json* hs = jx::get(s, "h"); hs && hs->is_array())
        for (const auto& h : *hs)
          if (const json* c = jx::get(h, "c"); c && c->is_array()) hand_cards += c->size();
  const json* dealer = jx::get(st, "dealer");
  std::vector<json> sig = {phase,
                           st.value("gid", json()),
                           st.value("gno", json()),
                           dealer && dealer->is_array() ? dealer->size() : 0,
                           hand_cards,
                           st.value("left", json())};
  const double now = clock_->now();
  if (!stall_sig_ || *stall_sig_ != sig) {
    stall_sig_ = sig;
    stall_at_ = now;
    return false;
  }
  if (now - stall_at_ < STALL_SEC || phase == "Paused" || phase == "Dead" || phase == "BetsOpen") return false;
  stall_at_ = now;
  _say("table_stall", {{"table", table_shown()}, {"sec", static_cast<int>(STALL_SEC)}});
  _leave_stake(core::NO_RESULT_READ);  // the table is left
  if (kind_ == "seat") {
    if (pp_) {
      _pp_move(st, "stall");
    } else {
      avoid_.insert(table_id_);
      full_since_ = now - (FULL_WAIT_SEC + 1);
      _move_if_full(st);
    }
  } else {
    core::best_effort([&] {
      if (auto id = A_->resolve_and_enter(kind_, std::nullopt, {}, true)) {
        if (pp_) _pp_entered(*id);
        else _entered_table(*id, Shoe::same_shoe);
      }
    });  // no table: the next pass enters again
  }
  _reset_count();
  return true;
}

bool BJEngine::_result_shown(const std::vector<PlayerHand>& hands) const {
  if (pp_) {
    if (hands.empty()) return false;
    return std::all_of(hands.begin(), hands.end(), [](const auto& h) { return h.result && !h.result->empty(); });
  }
  return std::any_of(hands.begin(), hands.end(), [](const auto& h) { return h.result && !h.result->empty(); });
}

void BJEngine::_settle_once(const BJTableState& st, const std::string& gid) {
  if (settled_gid_ == gid) return;
  settled_gid_ = gid;
  if (watching_ && stake_ > 0) _settle_text(st, false);
  else _settle(st, false);
}

void BJEngine::_tick(const BJTableState& st) {
  const std::string phase = phase_;
  // 1.
  if (pp_ && _pp_pre(st, phase)) return;
  // 2.
  if (_stall_check(st, phase)) return;
  // 3.
  std::optional<std::string> gid = _round_id(st, phase);
  // 4. The driver's id changed inside the window that holds the bet.
  if (bet_gid_ && gid && *gid != *bet_gid_ && phase != "BetsOpen" && bet_window_ == windows_ &&
      settled_gid_ != bet_gid_) {
    R_->_clog("판 번호 바뀜 " + *bet_gid_ + " → " + *gid + " (같은 창) — 건 판으로 이어 본다");
    if (cur_game_ == bet_gid_ || !cur_game_) cur_game_ = gid;
    bet_gid_ = gid;
    _mark_follow();
  }
  // 5.
  const std::string st_kind = jx::text(st, "kind");
  if (!st_kind.empty() && st_kind != kind_) {
    if (++mismatch_ >= 3) {
      mismatch_ = 0;
      _say("app_mismatch", {{"want", kind_}, {"got", st_kind}, {"table", jx::text(st, "table")}});
      _leave_stake(core::NO_RESULT_READ);  // the table is left
      std::optional<std::string> id;
      core::best_effort([&] {
        id = A_->resolve_and_enter(kind_, std::nullopt, {}, true);
      });  // no table: handled as not entered below
      if (id) {
        if (pp_) _pp_entered(*id);
        else _entered_table(*id, Shoe::same_shoe);
      } else {
        _halt("lost");
      }
    }
    return;
  }
  mismatch_ = 0;
  // 6.
  if (gid && gid != cur_game_) {
    if (!game_cards_.empty()) {
      std::vector<std::string> marked;
      int delta = 0;
      for (const auto& [c, v] : game_cards_) {
        marked.push_back(c + (v > 0 ? "⁺" : v < 0 ? "⁻" : "⁰"));
        delta += v;
      }
      char d[16], r[16], t[16];
      std::snprintf(d, sizeof d, "%+d", delta);
      std::snprintf(r, sizeof r, "%+d", counter_->running());
      std::snprintf(t, sizeof t, "%+.1f", counter_->true_());
      _say("count_round", {{"cards", join_texts(marked, " ")}, {"n", game_cards_.size()}, {"delta", d}, {"run", r},
                           {"true", t}, {"seen", counter_->cards_seen()}});
    }
    cur_game_ = gid;
    game_cards_.clear();
    finished_.clear();
    pressed_.clear();
    failed_.clear();
    insured_.reset();
  }
  // 7.
  bool shoe_changed = false;
  if (pp_ && pR_) {
    std::optional<std::string> shoe;
    core::best_effort([&] { shoe = pR_->shoe_id(st); });  // no shoe id: the count carries on
    if (shoe) {
      if (shoe_ && *shoe_ != *shoe && counter_->cards_seen() > 0) shoe_changed = true;
      shoe_ = shoe;
    }
  }
  // 8.
  if (phase == "Shuffling" || jx::flag(st, "shuffle") || shoe_changed) {
    if (counter_->cards_seen() > 0) {
      _reset_count();
      game_cards_.clear();
      _say("shuffle");
    }
  } else if (counter_->cards_seen() > counter_->decks() * 52 * 0.9) {
    _reset_count();
    game_cards_.clear();
    _say("shuffle_guess");
  } else if (gid) {
    const auto slots = R_->all_cards(st);
    // A betting window on a bare table opens a new round: nothing of the
    // last one is carried over to this id.
    if (phase == "BetsOpen" && std::all_of(slots.begin(), slots.end(), [](const auto& s) { return s.cards.empty(); }))
      counter_->new_round(*gid);
    std::vector<std::string> added;
    counter_->observe_table(*gid, slots, &added);
    for (const auto& c : added) game_cards_.emplace_back(c, Counter::value_of(c).value_or(0));
  }
  const auto hands = R_->my_hands(st);
  // 9.
  if (const json* ad = jx::get(st, "auto_dec"); ad && ad->is_string() && !ad->get<std::string>().empty()) {
    const std::string key = gid ? "g:" + *gid : "t:" + ad->get<std::string>();
    if (auto_told_ != key) {
      auto_told_ = key;
      _say("auto_decision", {{"text", core::utf8_cut(ad->get<std::string>(), 40)},
                             {"hand", hands.empty() ? std::string() : join_texts(hands[0].cards, " ")}});
    }
  }
  // 10.
  if (std::any_of(hands.begin(), hands.end(), [](const auto& h) { return h.result && !h.result->empty(); }))
    last_res_hands_ = hands;
  // 11.
  if (phase == "Dead") {
    if (!_recover()) _halt("lost");
    return;
  }
  // 12.
  if (phase == "Paused" && jx::flag(st, "inactive")) {
    if (R_->press_play(false)) _say("resume");
    return;
  }
  // 13.
  _doubt_check(st, phase, gid);
  if (pp_ && _pp_seat(st, phase, gid)) return;
  std::optional<std::string> shown_seat;
  if (kind_ == "seat") shown_seat = R_->my_seat(st);
  // 14.
  if (!pp_ && kind_ == "seat" && !shown_seat && phase != "Dead" && phase != "Paused") {
    // A bet behind that is not settled keeps the engine at this table.
    const bool behind_open = behind_ && bet_gid_ && settled_gid_ != bet_gid_;
    std::vector<std::string> free = texts_of(jx::get(st, "free"));
    const json* co = jx::get(st, "can_occupy");
    const bool can_occupy_false = co && co->is_boolean() && !co->get<bool>();
    if (free.empty() && !can_occupy_false) free = texts_of(jx::get(st, "unocc_ids"));
    if (!free.empty() && !behind_open) {
      full_since_.reset();
      _try_sit(st, free);
      return;
    }
    if (!behind_open) {
      if (!st.contains("nseats") || st["nseats"].is_null()) return;
      if (clock_->now() - entered_at_ < NEW_TABLE_GRACE) return;
      if (can_occupy_false && num_of(st, "unocc").value_or(0) > 0) {
        if (min_high_told_ != table_id_) {
          min_high_told_ = table_id_;
          avoid_.insert(table_id_);
          _say("room_min_high", {{"table", table_shown()}, {"bal", balance_ ? json(*balance_) : json()}});
        }
        full_since_ = clock_->now() - (FULL_WAIT_SEC + 1);
        _move_if_full(st);
        return;
      }
      if (!flag_("bet_behind")) {
        _move_if_full(st);
        return;
      }
      if (phase != "BetsOpen") {
        // Outside the window with bet-behind on: no bet stands, so a move
        // leaves nothing unsettled behind.
        if (!bet_gid_ || settled_gid_ == bet_gid_) {
          _move_if_full(st);
          return;
        }
      }
    }
  }
  // 15.
  if (kind_ == "seat" && !pp_) {
    if (shown_seat && shown_seat != seat_) {
      seat_ = shown_seat;
      behind_.reset();
      _say("seated", {{"seat", *seat_}});
    } else if (!shown_seat && seat_ && !behind_ && (phase == "BetsOpen" || phase == "BetweenGames")) {
      seat_.reset();
    } else if (seat_ && shown_seat && behind_) {
      behind_.reset();
    }
  }
  // 16.
  if (phase == "BetsOpen") {
    if (gid && window_id_ != gid) {
      window_id_ = gid;
      window_bal_ = num_of(st, "bal");
      if (!watching_) _settle_fix(num_of(st, "bal"));
    }
    if (bet_gid_ && bet_gid_ != gid && settled_gid_ != bet_gid_) {
      settled_gid_ = bet_gid_;
      late_reread_ = false;
      if (watching_ && stake_ > 0) _settle_text(st, true);
      else _settle(st, true);
      // This snapshot's balance is older than the settlement's: the bet
      // takes its balance before from a fresh read.
      if (late_reread_) return;
    }
    _maybe_bet(st, gid);
    return;
  }
  // 17.
  if (!gid || bet_gid_ != gid) return;
  // 18.
  if (jx::flag(st, "insure_q") && !insured_) {
    const bool take = take_insurance(strategy_rules());
    insured_ = take;
    core::best_effort([&] { R_->answer_insurance(take); });  // an unanswered offer lapses at the table
    _say("insurance", {{"take", take ? 1 : 0}});
    return;
  }
  // 19.
  if (behind_) {
    bool shown = phase == "Result" || _result_shown(hands);
    if (!shown)
      if (const json* seats = jx::get(st, "seats"); seats && seats->is_array())
        for (const auto& s : *seats)
          if (jx::as_text(s.value("id", json())) == behind_)
            if (const json* hs = jx::get(s, "h"); hs && hs->is_array())
              for (const auto& h : *hs)
                if (auto r = jx::as_text(h.value("res", json())); r && !r->empty()) shown = true;
    if (shown) _settle_once(st, *gid);
    return;
  }
  // 20.
  bool my_turn = false;
  if (kind_ == "seat")
    if (const json* seats = jx::get(st, "seats"); seats && seats->is_array())
      for (const auto& s : *seats)
        if (jx::flag(s, "mine") && (jx::flag(s, "wd") || jx::flag(s, "dealing"))) my_turn = true;
  if (phase == "InitialDecision" || phase == "PlayerDealing" || my_turn) {
    _maybe_decide(st, *gid);
    return;
  }
  // 21.
  if (phase == "Result" || _result_shown(hands)) _settle_once(st, *gid);
}

// ---------------------------------------------------------------- seats

bool BJEngine::_try_sit(const BJTableState& st, const std::vector<std::string>& free) {
  if (free.empty()) return false;
  std::string want = text_("seat", "-1");
  std::string seat = std::find(free.begin(), free.end(), want) != free.end() ? want : free.front();
  ActionResult r;
  try {
    r = R_->sit(seat);
  } catch (const std::exception& e) {
    r = {false, e.what()};
  }
  if (r.ok) {
    seat_ = seat;
    behind_.reset();
    if (watching_) {
      std::lock_guard g(wire_m_);
      if (watch_.mark_room) watch_.mark_room(false);
    }
    _say("seated", {{"seat", seat}});
    return true;
  }
  _say("sit_fail", core::reason_vals("why", r.reason, action_reason(r.reason, {{"seat", seat}})));
  R_->_clog("자리 " + seat + " 앉기 실패: " + r.reason + " (free=" + join_texts(free, ",") + ")");
  _sleep(3);
  return false;
}

void BJEngine::_move_if_full(const BJTableState& st) {
  const double now = clock_->now();
  if (!full_since_) {
    full_since_ = now;
    return;
  }
  if (now - *full_since_ < FULL_WAIT_SEC) return;
  full_since_ = now;
  if (watching_) {
    // The watcher's room goes back to watching; the next pass picks a room.
    std::function<void()> give_back;
    {
      std::lock_guard g(wire_m_);
      give_back = watch_.release_room;
    }
    if (give_back) core::best_effort([&] { give_back(); });  // the room is asked for again next pass
    seat_.reset();
    behind_.reset();
    full_since_.reset();
    watch_room_.reset();
    return;
  }
  std::vector<BJLobbyRow> rows;
  core::best_effort([&] {
    rows = L_->last_rows();
    if (!L_->fresh(LOBBY_MAX_AGE) && R_->game_tab()) {
      auto scanned = L_->scan(20, false);
      if (!scanned.empty()) rows = scanned;
    }
  });  // the last rows stand
  core::best_effort([&] { A_->set_pref(first_stake(), num_of(st, "bal")); });  // the old preference stands
  _leave_stake(core::NO_RESULT_READ);  // the table is left
  auto exclude = avoid_;
  exclude.insert(table_id_);
  auto candidates = [&](bool allow_unknown) {
    std::vector<BJLobbyRow> out;
    for (const auto& r : A_->seat_candidates(rows, exclude))
      if ((r.free && *r.free > 0) || (allow_unknown && !r.free)) out.push_back(r);
    return out;
  };
  std::vector<BJLobbyRow> cands;
  core::best_effort([&] { cands = candidates(false); });  // no candidates: a rescan below
  if (cands.empty() && R_->game_tab()) {
    _say("room_rescan", {{"table", table_shown()}});
    core::best_effort([&] {
      R_->leave();
      _sleep(1.5);
      auto scanned = L_->scan(20, true);
      if (!scanned.empty()) rows = scanned;
      cands = candidates(false);
      if (cands.empty()) cands = candidates(true);
    });  // no candidates: handled below
  }
  if (cands.empty()) {
    _say("room_full_wait", {{"table", table_shown()}});
    full_since_ = now + ROOM_FULL_RETRY - FULL_WAIT_SEC;
    return;
  }
  const BJLobbyRow& to = cands.front();
  _say("room_move", {{"frm", table_shown()}, {"to", to.name.empty() ? to.id : to.name},
                     {"free", to.free ? json(*to.free) : json()}});
  bool ok = false;
  core::best_effort([&] { ok = R_->goto_table(to.id, "seat", 30, to.name); });  // not moved: handled below
  if (ok) {
    bet_gid_.reset();
    bet_window_ = -1;
    _entered_table(to.id, Shoe::same_shoe);
  } else {
    _say("room_move_fail", {{"to", to.name.empty() ? to.id : to.name}});
  }
}

std::optional<std::string> BJEngine::_behind_seat(const BJTableState& st) {
  const json* seats = jx::get(st, "seats");
  if (!seats || !seats->is_array()) return std::nullopt;
  const bool by_wins = text_("bet_behind_seat", "wins") == "wins";
  std::optional<std::string> best;
  int best_wins = -1;
  for (const auto& s : *seats) {
    if (!jx::flag(s, "occ") || jx::flag(s, "mine")) continue;
    auto id = jx::as_text(s.value("id", json()));
    if (!id) continue;
    if (!by_wins) return id;
    int wins = 0;
    if (const json* hs = jx::get(s, "h"); hs && hs->is_array())
      for (const auto& h : *hs) {
        std::string r = core::lower_ascii(jx::as_text(h.value("res", json())).value_or(""));
        if (core::starts_with(r, "win") || core::starts_with(r, "black")) ++wins;
      }
    if (wins > best_wins) {
      best_wins = wins;
      best = id;
    }
  }
  return best;
}

// ---------------------------------------------------------------- betting

void BJEngine::_skip(const std::string& why, const std::optional<std::string>& gid, json extra) {
  std::pair<std::string, std::string> key{gid.value_or(""), why};
  if (last_skip_ == key) return;
  last_skip_ = key;
  json vals = json::object();
  if (const json* left = jx::get(extra, "left"); left && left->is_number()) {
    char secs[16];
    std::snprintf(secs, sizeof secs, "%.1f", left->get<double>());
    vals["secs"] = secs;
  }
  core::put_reason(extra, "why", why, action_reason(why, vals));
  _say("bet_skip", extra);
}

void BJEngine::_maybe_bet(const BJTableState& st, const std::optional<std::string>& gid) {
  // A hand settled late, in this very window, may have ended the run (a
  // limit, the hand count, a bust stop), or Stop was asked: no stake goes
  // down after that.
  if (stop_.is_set() || asked_.load()) return;
  if (!gid) {
    _skip("no_round", gid);
    return;
  }
  if (bet_gid_ == gid) return;
  // A press of this window may still land: another could stake twice.
  if (doubt_ && doubt_->window == windows_) return;
  auto left = R_->time_left(st);
  if (left && *left < MIN_LEFT + 0.5) {
    _skip("short_time", gid, {{"left", *left}});
    return;
  }
  const double stake = next_bet();
  double minimum = 0;
  core::best_effort([&] { minimum = L_->min_of(table_id_); });  // the table's known minimum stands
  if (pp_) minimum = std::max(minimum, num_of(st, "min_bet").value_or(0));
  if (minimum > stake + 1e-9) {
    if (min_told_ != table_id_) {
      min_told_ = table_id_;
      _say("room_min_over", {{"table", table_shown()}, {"min", minimum}, {"amount", stake}});
    }
    bet_gid_ = gid;
    stake_ = 0;
    settled_gid_ = gid;
    if (pp_) {
      _pp_move(st, "min");
    } else if (kind_ == "seat") {
      avoid_.insert(table_id_);
      full_since_ = clock_->now() - (FULL_WAIT_SEC + 1);
      _move_if_full(st);
    } else {
      _halt("min_over", {{"min", minimum}, {"amount", stake}});
    }
    return;
  }
  const auto bal = num_of(st, "bal");
  if (bal && stake > *bal + 0.001) {
    _halt("no_balance", {{"need", stake}, {"bal", *bal}});
    return;
  }
  // No money goes on the table that could not be written down, nor while a
  // hand's record lives in memory only (error.log was told when it came).
  // Both files are named while either waits: a row waits for its record.
  const bool record_unkept = record_unkept_.load();
  if (const bool rows_ok = journal_.writable(); record_unkept || !rows_ok) {
    if (!rows_ok) core::log_journal_stopped(journal_);
    if (record_unkept && !rows_ok) _say("stop_journal", {{"file", core::OUTBOX_FILE}});
    _halt("journal", {{"file", rows_ok ? core::OUTBOX_FILE : journal_.name()}});
    return;
  }
  // Marked before the ask is read: a stop() that comes later sees a
  // placement under way and lets it play out; one that came first is seen.
  holding_.store(true);
  if (asked_.load()) {
    holding_.store(_stake_open() || minimums_);
    return;
  }
  if (pp_) {
    _pp_bet(st, *gid, stake, bal);
    return;
  }
  if (!R_->armed()) {
    _skip("not_armed", gid);
    bet_gid_ = gid;
    stake_ = 0;
    settled_gid_ = gid;
    return;
  }
  bal_before_ = bal;
  std::optional<std::string> behind;
  if (kind_ == "seat" && !R_->my_seat(st)) {
    behind = _behind_seat(st);
    if (!behind) return;
  }
  std::optional<std::string> seat = behind ? behind : R_->my_seat(st);
  if (!seat) seat = seat_;
  if (!_mark_bet(*gid, stake)) return;
  PlaceBetResult r;
  try {
    r = R_->place_bet(stake, seat, behind.has_value(), watching_ ? std::nullopt : window_bal_);
  } catch (const std::exception& e) {
    r = {false, 0, e.what(), {}};
  }
  _doubt_bet(r, *gid, bal);
  if (r.placed > 0) {
    const std::string round = _stake_round(*gid, r.placed);
    if (round != *gid) doubt_.reset();  // the stake plays the next round, whose window reads afresh
    _bet_stands(round, r.placed);
    behind_ = behind;
    if (r.message == BET_CARRIED) {
      _say("bet_carry", {{"amount", r.placed}});
      return;
    }
    if (watching_) {
      std::lock_guard g(wire_m_);
      if (watch_.mark_room) watch_.mark_room(behind.has_value());
    }
    _say(behind ? "bet_behind" : "bet", {{"amount", r.placed}, {"step", step_},
                                         {"tc", core::round_to(counter_->true_(), 1)},
                                         {"seat", behind ? json(*behind) : json()}});
    _say_part(stake, r);
    return;
  }
  _say("bet_fail", core::reason_vals("why", core::utf8_cut(r.message, 60),
                                     r.rc.has_code() ? r.rc : core::browser_reason(r.message)));
  if (!doubt_) stake_mark_.clear();  // nothing stands unless a doubted press lands
  if (r.message.find("ARMED") != std::string::npos || r.message.find("not_armed") != std::string::npos) {
    _halt("not_armed");
    return;
  }
  bet_gid_ = gid;
  stake_ = 0;
  settled_gid_ = gid;
}

void BJEngine::_say_part(double meant, const PlaceBetResult& r) {
  // The hand plays, and is booked, on what went on the table; the stake
  // meant is only said beside it.
  if (r.placed >= meant - 0.005) return;
  json vals = core::reason_vals("why", core::utf8_cut(r.message, 60),
                                r.rc.has_code() ? r.rc : core::browser_reason(r.message));
  vals["amount"] = r.placed;
  vals["need"] = meant;
  _say("bet_part", std::move(vals));
}

std::string BJEngine::_stake_round(const std::string& gid, double placed) {
  // A click answered late can land after the window closed, in the next
  // round's window: the stake then plays that round, and settling it as
  // this one would book a loss before its cards are dealt.
  std::optional<BJTableState> now;
  core::best_effort([&] { now = R_->state(); });  // unreadable: the bet stays with its window
  if (!now || R_->phase(*now) != "BetsOpen") return gid;
  std::optional<std::string> id;
  core::best_effort([&] { id = usable_id(R_->round_id(*now)); });  // no id: the bet stays with its window
  if (!id || *id == gid) return gid;
  if (num_of(*now, "total").value_or(0) < placed - 0.005) return gid;
  R_->_clog("배팅이 다음 판 " + *id + " 에 들어감 (" + gid + " 창에서 누름)");
  // The balance of that window already holds this stake: it corrects nothing.
  window_id_ = *id;
  if (last_settle_) last_settle_->fixed = true;
  return *id;
}

void BJEngine::_doubt_bet(const PlaceBetResult& r, const std::string& gid, std::optional<double> bal) {
  // A chip pressed and not seen, an undo not checked, a spot press that
  // broke off: the table may hold more than the answer says.
  static const std::set<std::string> doubtful = {"chip_unseen", "stray_amount_undone", "spot_click_fail"};
  if (!doubtful.count(r.rc.code)) return;
  doubt_ = Doubt{gid, windows_, bal, r.placed};
}

void BJEngine::_doubt_check(const BJTableState& st, const std::string& phase, const std::optional<std::string>& gid) {
  if (!doubt_ || phase == "BetsOpen" || phase == "Unknown" || phase == "Paused" || phase == "Dead") return;
  const Doubt d = *doubt_;
  doubt_.reset();
  // Until the dealer's draw the stake lies on the table unpaid; later reads
  // (or a later window) no longer show it.
  static const std::set<std::string> unpaid = {"BetsClosed", "InitialDealing", "InitialDecision", "PlayerDealing",
                                               "DealerDealing", "BurnCard"};
  if (windows_ != d.window || !unpaid.count(phase)) {
    R_->_clog("확인 못 한 배팅 (" + d.gid + "): 창이 닫힌 뒤 판을 못 읽음 — 걸린 것 " + core::float_repr(d.booked) +
              " 로 둔다");
    return;
  }
  std::optional<double> held = num_of(st, "total");
  if (!held && d.bal_before)
    if (auto b = num_of(st, "bal")) held = round2(*d.bal_before - *b);
  if (!held || *held <= d.booked + 0.005) return;
  R_->_clog("창이 닫힌 뒤 판에 " + core::float_repr(*held) + " 걸려 있음 (확인된 것 " + core::float_repr(d.booked) +
            ") — 그대로 센다");
  if (d.booked > 0 && bet_gid_ && stake_ > 0) {
    stake_ = round2(stake_ + (*held - d.booked));
    hand_stake_ = *held;
    last_bet_ = *held;
    _mark_follow();
  } else {
    bal_before_ = d.bal_before;
    _bet_stands(gid.value_or(d.gid), *held);
    settled_gid_.reset();
    if (pp_) last_bet_window_gid_ = bet_gid_;
  }
  _say("bet_carry", {{"amount", *held}});
}

void BJEngine::_bet_stands(const std::string& gid, double placed) {
  bet_gid_ = gid;
  bet_window_ = windows_;
  bet_step_ = step_;
  stake_ = placed;
  hand_stake_ = placed;
  last_bet_ = placed;
  doubled_.clear();
  split_ = false;
  last_res_hands_.clear();
  last_decision_.clear();  // a new hand has pressed nothing yet
  _mark_follow();
}

// ---------------------------------------------------------------- decisions

void BJEngine::_maybe_decide(const BJTableState& st, const std::string& gid) {
  const auto hands = R_->my_hands(st);
  if (hands.empty()) return;
  if (pp_) {
    std::optional<json> offer;
    core::best_effort([&] { offer = pR_ ? pR_->my_offer(st) : std::nullopt; });  // no offer read: no action taken
    if (!offer) return;
  }
  if (const json* dp = jx::get(st, "dpanel"); dp && jx::truthy(*dp) && dpanel_told_ != gid) {
    dpanel_told_ = gid;
    R_->_clog("결정 패널 역할: " + dp->dump() + " · 버튼 " + st.value("btns", json::array()).dump());
  }
  if (kind_ == "inf" && hands.size() < 2 && jx::flag(st, "decided")) return;
  std::optional<std::string> up;
  if (const json* d = jx::get(st, "dealer"); d && d->is_array())
    for (const auto& c : *d)
      if (c.is_string() && c.get<std::string>() != "back-of-card") {
        up = c.get<std::string>();
        break;
      }
  const std::string btns = core::lower_ascii(join_texts(texts_of(jx::get(st, "btns")), " "));
  bool my_turn = false;
  if (kind_ == "seat")
    if (const json* seats = jx::get(st, "seats"); seats && seats->is_array())
      for (const auto& s : *seats)
        if (jx::flag(s, "mine") && (jx::flag(s, "wd") || jx::flag(s, "dealing"))) my_turn = true;
  if (btns.find("hit") == std::string::npos && !(kind_ == "seat" && my_turn)) return;
  std::vector<int> order;
  std::optional<int> active;
  if (auto a = core::_num(jx::get(st, "hactive")); a && *a >= 0 && *a < double(hands.size())) active = int(*a);
  if (active) order.push_back(*active);
  for (int i = 0; i < int(hands.size()); ++i)
    if (i != active) order.push_back(i);
  const double hold = kind_ == "inf" ? 30 : 5;
  const Rules eff = rules_from(strategy_rules());
  for (int i : order) {
    const auto& h = hands[static_cast<std::size_t>(i)];
    if ((h.result && !h.result->empty()) || finished_.count(i) || h.cards.size() < 2) continue;
    if (i > 0 && !active) {
      const auto& prev = hands[static_cast<std::size_t>(i - 1)];
      if (!finished_.count(i - 1) && !(prev.result && !prev.result->empty()) && hand_value(prev.cards).total < 21)
        continue;
    }
    if (hand_value(h.cards).total >= 21) continue;
    const std::string state = gid + "|" + std::to_string(i) + "|" + join_texts(h.cards, " ");
    const double now = clock_->now();
    if (auto it = pressed_.find(state); it != pressed_.end())
      if (now - it->second.at < hold || it->second.n >= 3) return;
    const auto& fails = failed_[state];
    const bool two = h.cards.size() == 2;
    bool can_double = btns.find("double") != std::string::npos && two && !fails.count("double");
    bool can_split = btns.find("split") != std::string::npos && hands.size() < 2 && two && !fails.count("split");
    if (hands.size() > 1 && !eff.double_after_split) can_double = false;
    bool can_sur = btns.find("surrender") != std::string::npos && two;
    std::string word = decide(h.cards, up, can_double, can_split, can_sur, eff, hands.size() > 1);
    const auto bal = num_of(st, "bal");
    if ((word == "double" || word == "split") && bal && hand_stake_ > *bal + 0.001)
      word = decide(h.cards, up, false, false, false, eff, hands.size() > 1);
    auto& p = pressed_[state];
    ++p.n;
    p.at = now;
    ActionResult r;
    try {
      r = R_->decide(word, R_->decide_timeout());
    } catch (const std::exception& e) {
      r = {false, e.what()};
    }
    if (r.ok) {
      last_decision_ = word;  // the hand's decision is what the table took, never a refused press
      _say("decide", {{"act", word}, {"hand", join_texts(h.cards, " ")}, {"up", up.value_or("")}, {"i", i + 1}});
      if (dry_) p.n = 3;
      if (word == "stand" || word == "double" || word == "surrender") finished_.insert(i);
      if (word == "double") {
        stake_ += hand_stake_;
        doubled_.insert(i);
      }
      if (word == "split") {
        // The second hand takes a stake of its own from the balance.
        stake_ += hand_stake_;
        split_ = true;
      }
      if (word == "double" || word == "split") _mark_follow();
      return;
    }
    failed_[state].insert(word);
    if (word == "double" || word == "split") pressed_.erase(state);
    json vals = core::reason_vals("why", r.reason, action_reason(r.reason));
    vals["act"] = word;
    _say("decide_fail", std::move(vals));
    _sleep(0.5);
    return;
  }
}

// ---------------------------------------------------------------- settlement

namespace {

// The net of a round's hands by their result texts: `stake` a hand's stake,
// twice that when doubled. `all_read` says whether every hand showed a text
// that tells its money.
double hands_net(const std::vector<PlayerHand>& hands, double stake, const std::set<int>& doubled,
                 bool* all_read = nullptr) {
  double net = 0;
  bool read = !hands.empty();
  for (std::size_t i = 0; i < hands.size(); ++i) {
    const double s = doubled.count(int(i)) ? 2 * stake : stake;
    const std::string text = hands[i].result.value_or("");
    auto r = result_from_text(text);
    if (core::lower_ascii(text).find("surrender") != std::string::npos) net -= s / 2;
    else if (r == "bj" && hands.size() == 1) net += 1.5 * s;
    else if (r == "win" || r == "bj") net += s;
    else if (r == "lose") net -= s;
    else if (r != "push") read = false;
  }
  if (all_read) *all_read = read;
  return round2(net);
}

}  // namespace

void BJEngine::_note_split(const std::vector<PlayerHand>& hands) {
  // Two hands on the table are two stakes, whether or not the press was seen.
  if (split_ || hands.size() < 2) return;
  stake_ += hand_stake_;
  split_ = true;
  _mark_follow();
}

void BJEngine::_settle(const BJTableState& st_in, bool late) {
  if (watching_ && stake_ > 0) {
    _settle_text(st_in, late);
    return;
  }
  BJTableState st = st_in;
  auto first_result = [&](const BJTableState& s) -> std::optional<std::string> {
    for (const auto& h : R_->my_hands(s))
      if (h.result && !h.result->empty())
        if (auto r = result_from_text(*h.result)) return r;
    return std::nullopt;
  };
  // After a split the first hand's text says nothing of the round: the
  // texts of all hands together give what the balance should show.
  auto texts_net = [&](const BJTableState& s) -> std::optional<double> {
    bool read = false;
    const double n = hands_net(R_->my_hands(s), hand_stake_, doubled_, &read);
    return read ? std::optional(n) : std::nullopt;
  };
  if (stake_ > 0) _note_split(R_->my_hands(st));
  std::optional<std::string> res = first_result(st);
  // What the texts say the table pays; the balance must agree before it is
  // taken for the hand's money.
  std::optional<double> expect = texts_net(st);
  // An Evolution infinite table shows one result text for both hands of a
  // split: only the balance tells that round's money.
  const bool own_texts = pp_ || jx::text(st_in, "kind") != "inf";
  by_text_ = false;
  std::optional<double> bal = num_of(st, "bal");
  if (stake_ <= 0) {
    bal_before_.reset();
    return;
  }
  double net = 0;
  if (bal_before_ && bal) {
    const double before = *bal_before_;
    // Without a result text, wait for the balance to move away from where
    // the stake alone put it; the deduction by itself proves nothing.
    const double after_stake = before - stake_;
    auto direction = [&](double b) {
      if (!res) return std::fabs(b - after_stake) > 0.004;
      if (*res == "win" || *res == "bj") return b > before + 0.004;
      if (*res == "push") return b > before - 0.004;
      return b < before - 0.004;
    };
    auto shown = [&](double b) {
      if (split_) return expect ? std::fabs(b - (before + *expect)) < 0.005 : std::fabs(b - after_stake) > 0.004;
      if (!expect) return direction(b);
      // The texts' figure, or money paid back in the texts' direction (a
      // blackjack's pay, an insured hand's money are not the texts' figure).
      return std::fabs(b - (before + *expect)) < 0.005 || (direction(b) && std::fabs(b - after_stake) > 0.004);
    };
    if (late) {
      // The next window may open before a payout reaches the balance: the
      // stake taken and nothing back looks like a loss until it does.
      if (!res) res = first_result(st);
      if (!res && !split_)
        for (const auto& h : last_res_hands_)
          if (h.result && !h.result->empty())
            if (auto r = result_from_text(*h.result)) {
              res = r;
              break;
            }
      for (int i = 0; i < LATE_TRIES && std::fabs(*bal - after_stake) < 0.005 && !(res && *res == "lose"); ++i) {
        if (_sleep(0.5)) break;
        std::optional<BJTableState> again;
        core::best_effort([&] { again = R_->state(); });  // unreadable: the wait goes on
        if (!again) continue;
        late_reread_ = true;
        if (auto b = num_of(*again, "bal")) bal = b;
      }
      if (!expect) {
        bool read = false;
        const double n = hands_net(last_res_hands_, hand_stake_, doubled_, &read);
        if (read) expect = n;
      }
      by_text_ = expect && !shown(*bal) && (!split_ || own_texts);
    } else {
      const int tries = pp_ ? 6 : 16;
      for (int i = 0; i < tries && !shown(*bal); ++i) {
        if (_sleep(0.5)) break;
        std::optional<BJTableState> again;
        core::best_effort([&] { again = R_->state(); });  // unreadable: the wait goes on
        if (!again) continue;
        st = *again;
        if (auto b = num_of(st, "bal")) bal = b;
        if (!res) res = first_result(st);
        if (!expect) expect = texts_net(st);
      }
      // The payout is later than the wait allows: the texts and the stake
      // tell the hand's money, not a balance that does not hold it yet.
      by_text_ = expect && !shown(*bal) && (!split_ || own_texts);
    }
    net = by_text_ ? *expect : round2(*bal - before);
    balance_ = bal;
    if (by_text_) {
      if (!(res && *res == "bj" && !split_)) res = net > 0.004 ? "win" : net < -0.004 ? "lose" : "push";
      R_->_clog("잔액이 결과를 아직 안 보여줌 (잔액 " + core::float_repr(*bal) + ", 배팅 전 " + core::float_repr(before) +
                ") — 결과 글자로 " + core::float_repr(net) + " 기록");
    } else if (!res || split_) {
      // A split round is won or lost by its net, as the table paid it.
      res = net > 0.004 ? "win" : net < -0.004 ? "lose" : "push";
    } else if ((*res == "win" || *res == "bj") && net < -0.004) {
      res = "lose";  // the balance's word over the text's
    } else if (*res == "lose" && net > 0.004) {
      res = "win";
    }
    // A late settlement read the balance of a window already; the next
    // window's balance holds the next hand too, so it corrects nothing.
    last_settle_ = LastSettle{bet_gid_.value_or(""), before, net, stake_, late};
  } else if (split_) {
    net = expect.value_or(hands_net(last_res_hands_, hand_stake_, doubled_));
    res = net > 0.004 ? "win" : net < -0.004 ? "lose" : "push";
  } else {
    const std::string r = res.value_or("");
    net = r == "win" ? stake_ : r == "bj" ? round2(1.5 * stake_) : r == "lose" ? -stake_ : 0.0;
  }
  last_result_ = res.value_or("");
  bal_before_.reset();
  _after_result(res.value_or("push"), net);
}

void BJEngine::_settle_text(const BJTableState& st_in, bool late) {
  by_text_ = false;
  auto hands = R_->my_hands(st_in);
  auto all_shown = [](const std::vector<PlayerHand>& hs) {
    return !hs.empty() && std::all_of(hs.begin(), hs.end(), [](const auto& h) { return h.result && !h.result->empty(); });
  };
  if (!late)
    for (int i = 0; i < 16 && !all_shown(hands); ++i) {
      if (_sleep(0.5)) break;
      std::optional<BJTableState> again;
      core::best_effort([&] { again = R_->state(); });  // unreadable: the state stays as last read
      if (again) {
        auto h = R_->my_hands(*again);
        if (!h.empty()) hands = h;
      }
    }
  if (!all_shown(hands) && !last_res_hands_.empty()) hands = last_res_hands_;
  _note_split(hands);
  const double net = hands_net(hands, hand_stake_ > 0 ? hand_stake_ : stake_, doubled_);
  std::optional<std::string> first;
  if (!hands.empty()) first = result_from_text(hands[0].result.value_or(""));
  std::string res;
  if (hands.size() == 1 && first == "bj") res = "bj";
  else res = net > 0.004 ? "win" : net < -0.004 ? "lose" : "push";
  if (hands.empty()) R_->_clog("관찰 모드 정산: 결과 글자를 못 봄 — 무승부로 둔다");
  last_result_ = res;
  bal_before_.reset();
  _after_result(res, net);
}

void BJEngine::_settle_fix(std::optional<double> balance) {
  if (!last_settle_ || last_settle_->fixed || !balance) return;
  last_settle_->fixed = true;
  const double true_net = round2(*balance - last_settle_->bal_before);
  const double diff = round2(true_net - last_settle_->net);
  const double bound = std::max(4 * (last_settle_->stake == 0 ? 1 : last_settle_->stake), 1.0) + 1;
  if (std::fabs(diff) < 0.005 || std::fabs(diff) > bound) return;
  // The P&L follows the table's money, so the limits act on what is really
  // won or lost; the booked row and record stay as they were sent. No limit
  // is tested here: the next settled hand tests them on the corrected P&L.
  pnl_ = round2(pnl_ + diff);
  if (!dry_) pnl_life_ = round2(pnl_life_ + diff);
  _say("settle_fix", {{"old", last_settle_->net}, {"new", true_net}, {"pnl", pnl_}});
  R_->_clog("정산 보정 " + core::float_repr(last_settle_->net) + " → " + core::float_repr(true_net) + " (잔액 " +
            core::float_repr(*balance) + ", 배팅 전 " + core::float_repr(last_settle_->bal_before) + ")");
  publish();
}

}  // namespace brisquel::blackjack
