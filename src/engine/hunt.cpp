// Hunt mode: watch every table's road in the lobby, enter the one that lacks
// only the last cell of a waiting shape, wait for the completing hand, bet
// once (again after a tie) and leave.

#include <algorithm>
#include <set>

#include "core/jsonx.h"
#include "core/num.h"
#include "engine/engine.h"
#include "engine/sides.h"

namespace brisquel::engine {

namespace jx = core::jsonx;

namespace {

// The shape's letters "P" and "B"; other characters are ignored.
std::string shape_letters(const json& p) {
  std::string s;
  for (char c : jx::text(p, "seq"))
    if (c == 'P' || c == 'B') s.push_back(c);
  return s;
}

// Ties are dropped before the cut, so n counts Player and Banker results, not cells: "PTBBP" with
// n = 3 gives "BBP". A road with n results or fewer comes back whole.
std::string results_tail(const std::string& road, std::size_t n) {
  std::string r;
  for (char c : road)
    if (c == 'P' || c == 'B') r.push_back(c);
  return r.size() > n ? r.substr(r.size() - n) : r;
}

// An empty shape is turned down before match_pattern is asked, so a pattern without letters cannot
// match here.
bool ends_with_shape(const std::string& road, const std::string& shape) {
  return !shape.empty() && match_pattern(to_bead(road), json(shape));
}

bool is_secret(const json& p) { return jx::truthy(p.value("secret", json())); }

}  // namespace

// A row without `since` counts as 99, which puts it behind the tables with a smaller value when
// _hunt_choose sorts.
double Engine::_slack(const LobbyRow& row) { return row.since.value_or(99.0); }

// Runs one pass of the hunt, with `h` carrying the findings from stage to stage. An empty StageEnd
// means go on to the next stage. One that holds a value ends the pass with that value, and a held
// false counts too, because the `if` tests whether a value is present, not what it is.
bool Engine::_hunt_once() {
  Hunt h;
  h.pats = _hunt_patterns();
  phase.set(phases::SCAN);
  for (auto stage : {&Engine::_hunt_scan, &Engine::_hunt_choose, &Engine::_hunt_enter, &Engine::_hunt_road,
                     &Engine::_hunt_watch, &Engine::_hunt_bets})
    if (StageEnd end = (this->*stage)(h)) return *end;
  // The limits, once out of the room.
  _leave_room(true);
  if (auto hit = _limits_hit()) return _on_limit(*hit);
  return _sleep(2);
}

// Stage 1: the lobby's tables.
Engine::StageEnd Engine::_hunt_scan(Hunt& h) {
  core::Clock& c = clock();
  try {
    auto ur = _user_room.get();
    if (ur && room.get() == ur && RC()->in_room()) return _sleep(3);
  } catch (const DevToolsError&) {
  }
  if (CH()->lobby_reload_due()) {
    say("lobby_reload");
    try {
      CH()->feed_restart();
    } catch (const DevToolsError&) {
    }
  }

  const bool fav = cfg_flag("fav_only");
  // Up to six reads with 1.2 s between them, so at most 6 s of pauses, and none after the last. A
  // failed read counts as an empty one. If all six come back empty the stage still goes on, and
  // _hunt_choose picks the wait from h.lang.
  for (int i = 0; i < 6; ++i) {
    if (_stop.is_set()) return false;
    try {
      auto rows = CH()->collect_roads(4, true, true, fav);
      h.tables = _fresh(CH()->pick_tables(rows, fav, true));
    } catch (const DevToolsError&) {
      h.tables.clear();
    }
    if (!h.tables.empty()) break;
    if (i < 5) c.sleep_for(core::Seconds(1.2), &_stop);
  }
  h.lang = _evo_lang_check(h.tables.empty());
  if (_stop.is_set()) return false;
  return std::nullopt;
}

// Stage 2: the table whose road lacks only the last cell of a shape.
Engine::StageEnd Engine::_hunt_choose(Hunt& h) {
  const auto& pats = h.pats;
  const auto& tables = h.tables;
  const double max_box = cfg_num("max_box", 55);
  bool found = false;
  auto choose = [&](const LobbyRow& t, const json& p, char want) {
    h.row = t;
    h.pat = p;
    h.want = want;
    found = true;
  };
  if (auto ur = _user_room.get(); ur && !pats.empty()) {
    std::string sh = shape_letters(pats.front());
    for (const auto& t : tables)
      if (t.name == *ur && sh.size() >= 2) {
        choose(t, pats.front(), sh.back());
        break;
      }
  }

  // The last room is skipped only when the list of recent rooms is empty. If skipping leaves no
  // table at all, the full list is used again, so a lobby with a single table can still be hunted.
  std::set<std::string> skip(_recent_rooms.begin(), _recent_rooms.end());
  if (skip.empty() && _last_room) skip.insert(*_last_room);
  std::vector<LobbyRow> order;
  for (const auto& t : tables)
    if (!skip.count(t.name)) order.push_back(t);
  if (order.empty()) order = tables;
  // Smallest slack first, then the lowest age, with an unknown age counted as 999. The sort is
  // stable, so full equals keep the order they came in.
  std::stable_sort(order.begin(), order.end(), [](const LobbyRow& a, const LobbyRow& b) {
    if (_slack(a) != _slack(b)) return _slack(a) < _slack(b);
    return a.age.value_or(999) < b.age.value_or(999);
  });
  // Drops tables whose minimum is above the needed bet: with a need of 5, minimums of 0 and 5 stay
  // and 10 goes. The 1e-9 absorbs rounding in the comparison. If no table fits, the unfiltered
  // order stands.
  if (double need = _min_bet_needed(); need > 0) {
    std::vector<LobbyRow> fit;
    for (const auto& t : order)
      if (t.min_bet <= 0 || t.min_bet <= need + 1e-9) fit.push_back(t);
    if (!fit.empty()) order = std::move(fit);
  }
  for (const auto& t : order) {
    if (static_cast<double>(road_len(t.seq)) > max_box) continue;
    for (const auto& p : pats) {
      std::string sh = shape_letters(p);
      // With a single letter the part to match would be empty. For "PPB" the road must end in "PP"
      // and the awaited result is 'B'.
      if (sh.size() < 2) continue;
      if (ends_with_shape(t.seq, sh.substr(0, sh.size() - 1))) {
        choose(t, p, sh.back());
        break;
      }
    }
    if (found) break;
  }

  // Counted after the recent rooms and the minimum bets are filtered out, but before max_box, so
  // the number shown can include tables whose road was too long to consider.
  h.n_tables = static_cast<long long>(order.size());
  if (found) return std::nullopt;
  phase.set(phases::WATCH);
  if (tables.empty()) {
    if (h.lang == "fixed") return _sleep(1);
    if (h.lang == "bad") return _sleep(3);
    say("lobby_empty");
    CH()->goto_lobby();
    return _sleep(3);
  }
  // One secret pattern in the list is enough to keep all the labels out of the message.
  if (std::any_of(pats.begin(), pats.end(), is_secret)) {
    say("hunting_secret", {{"n", h.n_tables}});
  } else {
    std::string labels;
    for (std::size_t i = 0; i < pats.size() && i < 3; ++i) labels += (i ? ", " : "") + _plabel(pats[i]);
    say("hunting", {{"pats", labels}, {"n", h.n_tables}});
  }
  return _sleep(4);
}

// Stage 3: entering the candidate.
Engine::StageEnd Engine::_hunt_enter(Hunt& h) {
  h.secret = is_secret(h.pat);
  const std::string name = h.row.name;
  phase.set(phases::ENTER);
  h.came_for = _plabel(h.pat);
  // Taken before the table is opened, so the seconds reported by tail_diff include the loading
  // time.
  h.t_entry = clock().now();
  if (h.secret)
    say("prewait_secret", {{"room", name}});
  else
    say("prewait", {{"pat", h.came_for}, {"room", name}, {"n", h.n_tables}, {"want", std::string(1, h.want)}});
  if (!CH()->open_table(name)) {
    CH()->goto_lobby();
    return _sleep(3);
  }
  bool shown = _wait_table_shown(name, 90, 0.3);
  if (!shown) {
    // A Stop can also end the wait, so it is checked before the failure is announced.
    if (_stop.is_set()) return false;
    say("enter_fail2");
    CH()->goto_lobby();
    return _sleep(3);
  }
  _reset_table_state();
  room.set(name);
  ++_room_entry;
  _we_left = false;
  // The road length seen in the lobby. _hunt_road measures the table's own road against it to tell
  // new hands from a new shoe.
  _expect = road_len(h.row.seq);
  _wait_bead();
  phase.set(phases::WATCH);
  return std::nullopt;
}

// Stage 4: the table's own road, against the shapes.
Engine::StageEnd Engine::_hunt_road(Hunt& h) {
  RoomState st;
  try {
    st = RC()->state();
  } catch (const DevToolsError&) {
    return _sleep(2);
  }
  std::string& base = h.base;
  base = road_cells(st.bead);
  std::optional<json> pick;
  // The pattern the table was entered for goes first, so it wins among equals. A complete shape
  // still beats an almost complete one found earlier: on a road ending in "PPB", "PBB" lacks one
  // result, but "PPB" is finished and is taken.
  std::vector<json> tries{h.pat};
  for (const auto& q : h.pats)
    if (q != h.pat) tries.push_back(q);
  for (const auto& q : tries) {
    std::string sh = shape_letters(q);
    if (sh.size() < 2) continue;
    if (ends_with_shape(base, sh)) {
      pick = q;
      h.complete = true;
      break;
    }
    if (!pick && ends_with_shape(base, sh.substr(0, sh.size() - 1))) pick = q;
  }
  // The awaited letter and the secrecy belong to the pattern, so they must change with it;
  // came_for keeps the old label for the message.
  if (pick && *pick != h.pat) {
    h.pat = *pick;
    h.want = shape_letters(h.pat).back();
    h.secret = is_secret(h.pat);
    if (!h.secret) say("pat_swap", {{"was", h.came_for}, {"pat", _plabel(h.pat)}});
  }
  if (h.complete) {
    if (h.secret)
      say("pat_ready_secret");
    else
      say("pat_ready", {{"pat", _plabel(h.pat)}});
  } else if (!pick) {
    const std::size_t len = base.size();
    // A road more than four cells shorter than the lobby's is taken as a new shoe: against 40
    // expected, 35 is a reset and 36 is not.
    if (len + 4 < _expect) {
      say("shoe_reset", {{"was", _expect}, {"now", len}});
      _leave_room(true);
      return _sleep(2);
    }
    // Both lengths are unsigned, so they are cast before subtracting; 38 against 40 must give -2
    // and not wrap round.
    long long grew = static_cast<long long>(len) - static_cast<long long>(_expect);
    long long secs = static_cast<long long>(clock().now() - h.t_entry);
    if (h.secret)
      say("tail_diff_secret", {{"grew", grew}, {"secs", secs}});
    else
      say("tail_diff", {{"tail", results_tail(base, 8)},
                        {"lobby", results_tail(h.row.seq, 8)},
                        {"pat", h.came_for},
                        {"grew", grew},
                        {"secs", secs}});
    if (_user_room.get() && _user_room.get() == room.get()) return _sleep(4);
    _leave_room(true);
    return _sleep(2);
  }
  return std::nullopt;
}

// Stage 5: watching for the completing hand.
Engine::StageEnd Engine::_hunt_watch(Hunt& h) {
  // A shape that was already complete on entry goes straight to the bet, with the road as stage 4
  // read it.
  h.cur = h.base;
  if (h.complete) return std::nullopt;
  core::Clock& c = clock();
  std::string& base = h.base;
  bool done = false;
  // The deadline is not moved by a pause, so paused time uses up the 240 s.
  const double end = c.now() + 240;
  while (c.now() < end) {
    if (_stop.is_set()) return false;
    if (_pause.load()) {
      if (!_sleep(1.0)) return false;
      continue;
    }
    try {
      if (!_we_left && CH()->lobby_ready(3.0) && !RC()->in_room() && RC()->table_name().empty()) {
        say("left_room_rescan");
        _leave_room(true);
        return _sleep(2);
      }
      std::string cells = road_cells(RC()->state().bead);
      if (cells.size() > base.size()) {
        char first = cells[base.size()];
        // A tie neither completes nor breaks the shape. Waiting for 'B' after "PP", the road "PPT"
        // becomes the new base, and a later "PPTB" completes it.
        if (first == 'T') {
          base = cells;
        } else if (first == h.want) {
          h.cur = cells;
          done = true;
          break;
        } else {
          if (h.secret)
            say("pat_broke_secret");
          else
            say("pat_broke", {{"want", std::string(1, h.want)}, {"got", std::string(1, first)}});
          break;
        }
      }
    } catch (const DevToolsError&) {
      break;
    }
    c.sleep_for(core::Seconds(1.0), &_stop);
  }
  // Reached alike after a broken shape, a failed read and the timeout.
  if (!done) {
    _leave_room(true);
    return _sleep(2);
  }
  return std::nullopt;
}

// Stage 6: the bet, once and again after a tie (at most four in all), each
// with its window and its result.
Engine::StageEnd Engine::_hunt_bets(Hunt& h) {
  const json& P = h.pat;
  if (h.secret)
    say("pat_done_secret");
  else
    say("pat_done", {{"pat", _plabel(P)}});
  auto side = _side_for(P, to_bead(h.cur));
  if (!side || side->empty()) {
    _leave_room(true);
    return _sleep(2);
  }
  // The road length the bet has to follow directly; a longer road means that hand has already been
  // played.
  std::size_t done_len = h.cur.size();
  for (int k = 0; k < 4; ++k) {
    RoomState ws;
    if (StageEnd end = _hunt_window(done_len, ws)) return end;
    if (_balance_flip(ws)) {
      _on_balance_flip();
      return _sleep(2);
    }
    if (!start_balance.get()) {
      start_balance.set(ws.balance);
      say("start_cap", {{"amount", ws.balance.value_or(0.0)}});
    }
    balance.set(ws.balance);
    _bal_before = ws.balance;
    const std::size_t before = road_len(ws.bead);
    if (before > done_len) {
      say("round_passed");
      _leave_room(true);
      return _sleep(2);
    }
    // From the placement to the result a Stop waits for the hand.
    if (!_hold_hand()) return false;
    HandHold hold{*this};
    _plan_hand_start();
    const double amount = _bet_amount();
    // The mark goes to disk before any chips are placed, so a stake left standing when the run
    // ends is on record. If it cannot be written, the hunt ends without betting.
    if (!_mark_stake(*side, amount, _tie_amount())) return false;
    PlaceBetResult r = RC()->place_bet(*side, amount, &ws, false, std::nullopt);
    if (_bet_doubt(r, *side, ws)) {
      stake_mark_.clear();  // nothing stands once the window shut
      _leave_room(true);
      return _sleep(2);
    }
    if (!r.ok) {
      stake_mark_.clear();
      say("bet_fail", core::reason_vals("why", r.message, r.rc));
      _leave_room(true);
      return _sleep(2);
    }
    double placed = std::isfinite(r.placed) ? r.placed : 0.0;
    // Chips that stand on the table are a bet, whatever the placement could prove.
    if (placed <= 0.005 && _tie_amount() <= 0)
      if (auto standing = _money_standing(*side, ws, placed)) placed = *standing;
    ++count;
    phase.set(phases::RESULT);
    _bet_side = *side;
    std::string why;
    long long pick_no = jx::whole(P, "pick", 0);
    // A numbered secret pick is recorded by its number alone: pick 3 is announced as "#vesk3", and
    // a nonzero _record_pick keeps the pattern's text out of the bet record.
    if (h.secret && pick_no) {
      why = "#vesk" + std::to_string(pick_no);
      _record_pick = pick_no;
      _record_pat.reset();
    } else {
      why = _plabel(P);
      _record_pick = 0;
      _record_pat = P;
    }
    say("bet", {{"step", step.load()}, {"side", *side}, {"amount", placed}, {"why", why}});
    if (r.rc.code == "stake_cut") say("bet_cut", {{"placed", placed}, {"meant", amount}});
    const double tie_placed = _place_tie();
    // Replaces the planned amounts in the mark with those that were really placed, the tie bet
    // included.
    _mark_landed(*side, placed, tie_placed);
    auto res = _wait_result(before);
    // The balance can only tell a win from a loss, so this fallback yields "P", "B" or nothing.
    // The "T" that leads to another bet therefore comes from _wait_result.
    if (!res) res = _res_from_balance(*side, placed);
    _settle(res, *side, placed, tie_placed);
    _apply_manual_step();
    if (res == "T" && k < 3) {
      if (!_journal_ok()) return false;  // the bet again would go unwritten
      say("tie_rebet");
      // The tie itself added a cell: after a bet made at 10 cells, the next window is valid at 11
      // and passed at 12.
      done_len = before + 1;
      continue;
    }
    break;
  }
  return std::nullopt;
}

// A bet's window: nothing once it opens (the room in `ws`), or how the hunt
// ends when the hand passes or no window opens.
Engine::StageEnd Engine::_hunt_window(std::size_t done_len, RoomState& ws) {
  core::Clock& c = clock();
  const double end = c.now() + 90;
  while (c.now() < end) {
    if (_stop.is_set()) return false;
    try {
      // Refreshed on every turn, so when the window opens the caller gets the balance and road of
      // that same reading.
      ws = RC()->state();
    } catch (const DevToolsError&) {
      break;
    }
    // Checked before the phase, so an open window that belongs to a later hand is not taken for
    // this one.
    if (road_len(ws.bead) > done_len) {
      say("round_passed");
      _leave_room(true);
      return _sleep(2);
    }
    if (RC()->phase(ws.status, &ws) == "open") return std::nullopt;
    c.sleep_for(core::Seconds(0.4), &_stop);
  }
  say("no_window");
  _leave_room(true);
  return _sleep(2);
}

}  // namespace brisquel::engine
