// The engine thread's body: the run loop that keeps the browser and lobby
// alive, chooses and enters tables, and hands each pass to one hand (or to
// hunt mode), plus the table operations the other phases share.

#include <algorithm>
#include <cmath>

#include "core/best_effort.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "engine/engine.h"
#include "engine/sides.h"

namespace brisquel::engine {

namespace {

// A null text counts as empty, since e.what() is passed here unchecked.
std::string cut(const char* what, std::size_t n) { return core::utf8_cut(what ? what : "", n); }

}  // namespace

// Guards the thread: when _loop returns, the run is over; when it throws, the error is kept in
// last_error and the loop starts again after 15 seconds.
void Engine::_run() {
  try {
    game_currency.set(CH()->game_currency().value_or(""));
  } catch (...) {
    game_currency.set("");
  }
  while (true) {
    try {
      _loop();
      break;
    } catch (const std::exception& e) {
      last_error.set(cut(e.what(), 150));
    } catch (...) {
      last_error.set(std::string("unknown error"));
    }
    // Checked before the retry message, so an error raised while stopping does not announce a
    // retry.
    if (_stop.is_set()) break;
    say("err_retry", {{"why", last_error.get().value_or("")}});
    if (!_sleep(15)) break;
    // Forgetting the table makes the next _loop choose and enter one afresh instead of trusting
    // state from before the error.
    _drop_room();
  }
  stake_mark_.flush();  // the last row's mark crossed off
  phase.set(phases::STOPPED);
  say("engine_stop");
}

// Returns false on its normal way out; _run ignores the value and takes any return as the end of
// the run.
bool Engine::_loop() {
  phase.set(phases::SCAN);
  // Read only while no capital is set, so a restart of the loop after an error keeps the capital
  // the run began with.
  if (!start_balance.get()) {
    core::best_effort([&] {
      std::optional<double> amount;
      if (auto gb = CH()->read_game_balance()) amount = gb->amount;
      // A game balance that is missing or zero falls back to the wallet. If that gives nothing
      // usable either, the capital stays unset.
      if (!amount || *amount == 0) amount = CH()->read_wallet().amount;
      if (amount && *amount != 0 && std::isfinite(*amount)) {
        start_balance.set(*amount);
        say("start_cap", {{"amount", *amount}});
        _say_limits();
      }
    });  // taken at the first betting window instead
  }
  say("scan_start");
  // In "fixed" mode a seat already taken is kept; in other modes the room is left first, so that
  // the choice starts from the lobby.
  if (cfg_text("room_mode") != "fixed") {
    try {
      if (RC()->in_room()) {
        say("leaving");
        std::string st = CH()->goto_lobby();
        say("lobby_ready", {{"state", st}});
      }
    } catch (const DevToolsError& e) {
      say("lobby_stuck", {{"why", cut(e.what(), 40)}});
    }
  }
  while (!_stop.is_set()) {
    if (_pause.load()) {
      phase.set(phases::PAUSED);
      if (!_sleep(1.0)) break;
      continue;
    }
    // True means the schedule holds play back and has already slept, so looping at once does not
    // spin.
    if (_sched_tick()) continue;
    if (!_journal_ok()) break;
    // A pass function that was set replaces _pass altogether, under the same contract: false ends
    // the loop.
    auto pass = pass_.get();
    if (!(pass ? pass(*this) : _pass())) break;
  }
  phase.set(phases::STOPPED);
  return false;
}

// One turn of the loop: check health, hunt or make sure of a table, play one round, check the
// limits. True asks for another pass and false ends the run. Waits return the answer of _sleep
// itself, so an interrupted wait ends the run too.
bool Engine::_pass() {
  // Health: seated, or a lobby that is alive or could be revived.
  bool alive = false;
  try {
    // The lobby is not touched while seated, because the test stops at in_room().
    alive = RC()->in_room() || CH()->ensure_lobby() != "failed";
  } catch (const DevToolsError& e) {
    say("chrome_retry", {{"why", cut(e.what(), 40)}});
    return _sleep(5);
  }
  // A browser that is down is launched again and given 12 seconds; one that still runs with a
  // failed lobby just gets another try after 10.
  if (!alive) {
    bool up = false;
    try {
      up = CH()->is_running();
    } catch (...) {
      up = false;
    }
    if (!up) {
      say("chrome_reopen");
      try {
        CH()->launch();
      } catch (const std::exception& e) {
        say("chrome_fail", {{"why", cut(e.what(), 60)}});
      }
      return _sleep(12);
    }
    say("lobby_fail");
    return _sleep(10);
  }

  // Hunt mode takes the whole pass; the choice of a table and the round below are skipped.
  if (!_hunt_patterns().empty()) {
    if (!_hunt_once()) return false;
    if (auto hit = _limits_hit()) return _on_limit(*hit);
    return true;
  }

  bool need = false;
  try {
    std::string shown = RC()->table_name();
    auto r = room.get();
    // A table is needed when none is recorded, when the page shows another name, or when the name
    // is blank and the seat is gone. A blank name while seated keeps the recorded table.
    need = !r || (!shown.empty() && shown != *r) || (shown.empty() && !RC()->in_room());
  } catch (const DevToolsError&) {
    return _sleep(3);
  }

  if (need) {
    phase.set(phases::SCAN);
    RoomPick pick;
    try {
      pick = _pick_room();
    } catch (const DevToolsError& e) {
      say("scan_fail", {{"why", cut(e.what(), 40)}});
      return _sleep(5);
    }
    if (!pick.room) {
      // Returns before the waiting clock starts and without a message of its own.
      if (pick.why == "evo_lang") return _sleep(3);
      // Zero means not waiting, so the clock keeps the start of the wait through repeated failures
      // to find a table.
      if (_wait_since.load() == 0) _wait_since = clock().now();
      // With a streak rule the wait is announced once and polled every 2 seconds; otherwise it is
      // announced at each 8-second try.
      if (_streak_rule()) {
        if (!_streak_waiting) say("waiting", core::reason_vals("why", pick.why, pick.rc));
        _streak_waiting = true;
        return _sleep(2);
      }
      say("waiting", core::reason_vals("why", pick.why, pick.rc));
      return _sleep(8);
    }
    const std::string name = *pick.room;
    _streak_waiting = false;
    _wait_since = 0.0;
    phase.set(phases::ENTER);
    // The road length last seen in the lobby tells _wait_bead how much road to expect; 0 means the
    // table was not in that list.
    _expect = 0;
    for (const auto& row : _last_tables)
      if (row.name == name) {
        _expect = road_len(row.seq);
        break;
      }
    json entering = core::reason_vals("why", pick.why, pick.rc);
    entering["room"] = name;
    say("enter", entering);
    if (!CH()->open_table(name)) {
      // Counts failed openings in a row, as a success sets it back to 0; the fifth ends the run.
      ++_miss;
      say("no_table", {{"room", name}});
      if (_miss >= 5) {
        say("give_up", {{"room", name}});
        return false;
      }
      if (CH()->goto_lobby() == "failed") say("lobby_open_fail");
      return _sleep(6);
    }
    _miss = 0;
    bool shown = _wait_table_shown(name, 25, 1.0);
    // The room is not recorded yet, so the next pass decides again whether an entry is needed.
    if (!shown) {
      if (_stop.is_set()) return false;
      say("enter_retry");
      return true;
    }
    // State of the previous table is cleared before the new name is recorded, and the road is
    // awaited before "entered" is said.
    _reset_table_state();
    room.set(name);
    ++_room_entry;
    _we_left = false;
    _wait_bead();
    say("entered");
    core::best_effort([&] { CH()->ensure_fullscreen(); });  // a windowed page still plays
  }

  bool go = true;
  try {
    go = _one_round();
  } catch (const DevToolsError& e) {
    say("round_err", {{"why", cut(e.what(), 40)}});
    return _sleep(4);
  }
  if (!go) return false;
  if (auto hit = _limits_hit()) return _on_limit(*hit);
  return true;
}

// Waits for the table's road to load and returns its length. It settles for one cell less than the
// lobby showed (want 30, 29 is enough) or for the same non-zero length in three reads running,
// such as 12, 12, 12. On timeout or stop it returns the last length read, or 0.
std::size_t Engine::_wait_bead(double timeout) {
  const std::size_t want = _expect;
  long long last = -1;
  int still = 0;
  core::Clock& c = clock();
  const double end = c.now() + timeout;
  while (c.now() < end && !_stop.is_set()) {
    std::size_t n = 0;
    try {
      n = road_len(RC()->state().bead);
    } catch (const DevToolsError&) {
      // A failed read counts as an empty road, which also breaks a run of equal reads.
      n = 0;
    }
    if (want != 0 && n + 1 >= want) return n;
    if (static_cast<long long>(n) == last)
      ++still;
    else
      still = 0;
    last = static_cast<long long>(n);
    if (n > 0 && still >= 2) return n;
    c.sleep_for(core::Seconds(0.3), &_stop);
  }
  return last > 0 ? static_cast<std::size_t>(last) : 0;
}

// False, which only the "stop" mode gives, means play should end. Any mode other than "stop" and
// "move" stays at the table.
bool Engine::_on_shoe_end() {
  std::string mode = cfg_text("shoe_end", "continue");
  say("shoe_end", {{"n", shoes.load()}});
  if (mode == "stop") {
    say("shoe_stop");
    return false;
  }
  if (mode == "move") {
    say("shoe_move");
    _we_left = true;
    try {
      RC()->leave();
    } catch (const DevToolsError&) {
    }
    // Runs even when leaving failed, so the old table is forgotten and the stakes start again from
    // step 1 with no press.
    _drop_room();
    step = 1;
    _press_off();
  }
  return true;
}

// Spots a balance that jumped too far for play, as when the account's currency changes. With 100
// before, 600 or 15 counts as a flip, but exactly 500 does not. Missing, zero or negative balances
// are not compared.
bool Engine::_balance_flip(std::optional<double> b) {
  if (site_adapter::traits().one_currency) return false;
  auto last = balance.get();
  if (!b || !last || *last == 0) return false;
  if (!(*b > 0) || !(*last > 0)) return false;
  double r = *b / *last;
  return r > 5 || r < 0.2;
}

void Engine::_on_balance_flip() {
  say("cur_flip");
  // Cleared so that the next reading has no old value to be compared with and cannot report the
  // same flip again.
  balance.set(std::nullopt);
  _bal_before.reset();
  _leave_room(true);
}

bool Engine::_evo_lang_allow(double now) const {
  return _evo_lang.tries < EVO_LANG_MAX && now - _evo_lang.last >= EVO_LANG_GAP;
}

// Answers "" for nothing to do or not known, "fixed" after a switch to English, and "bad" while
// the lobby is in another language. In the shared state, seen means English was confirmed, pending
// that a switch was tried but could not be verified, and told that the user was already asked to
// do it by hand.
std::string Engine::_evo_lang_check(bool empty) {
  auto& L = _evo_lang;
  // Once English was seen the page is not asked again, unless the lobby came up empty or a switch
  // is still unverified.
  if (!empty && L.seen && !L.pending) return "";
  std::optional<bool> bad;
  try {
    bad = CH()->lobby_is_non_english(nullptr);
  } catch (...) {
    return "";
  }
  if (!bad) return "";
  if (!*bad) {
    L.seen = true;
    if (L.pending) {
      L.pending = false;
      L.told = false;
      say("evo_lang_fixed");
      return "fixed";
    }
    L.told = false;
    return "";
  }
  if (_stop.is_set()) return "bad";
  double now = clock().now();
  bool seated = false;
  try {
    seated = RC()->in_room();
  } catch (...) {
    seated = false;
  }
  // The switch restarts the feed, so it is tried only when no seat is reported, and within the
  // limits on tries and spacing.
  if (_evo_lang_allow(now) && !seated) {
    // Counted before the attempt, so a failing attempt uses up a try as well.
    ++L.tries;
    L.last = now;
    core::best_effort([&] { CH()->force_evo_english(); });  // the seat check below decides
    core::best_effort([&] { CH()->feed_restart(); });  // the seat check below decides
    std::optional<bool> after;
    // Polls until the language can be read, up to 30 times half a second apart, about 15 seconds.
    for (int i = 0; i < 30 && !_stop.is_set(); ++i) {
      try {
        after = CH()->lobby_is_non_english(nullptr);
      } catch (...) {
        after.reset();
      }
      if (after) break;
      clock().sleep_for(core::Seconds(0.5), &_stop);
    }
    if (!_stop.is_set()) {
      core::best_effort([&] {
        if (CH()->sync_game_currency({})) _sleep(5);
      });  // the currency is synced again on the next check
    }
    if (after && !*after) {
      L.pending = false;
      L.told = false;
      L.seen = true;
      say("evo_lang_fixed");
      return "fixed";
    }
    // Still unreadable: the next call looks again, and the user is not yet asked to step in.
    if (!after) {
      L.pending = true;
      return "bad";
    }
    L.pending = false;
  }
  if (!L.told) {
    L.told = true;
    say("evo_lang_manual");
  }
  return "bad";
}

// Asks up to `tries` times with a pause between; 25 tries at 1.0 take about 25 seconds plus the
// reads.
bool Engine::_wait_table_shown(const std::string& name, int tries, double every) {
  for (int i = 0; i < tries; ++i) {
    if (_stop.is_set()) return false;
    try {
      if (RC()->table_name() == name) {
        _board_off();
        return true;
      }
    } catch (const DevToolsError&) {
      // The page is still loading the table: ask again.
    }
    clock().sleep_for(core::Seconds(every), &_stop);
  }
  return false;
}

}  // namespace brisquel::engine
