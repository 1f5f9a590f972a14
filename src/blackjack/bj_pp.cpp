// The Pragmatic play path of the blackjack engine: entering, the off-screen
// passes, the pre-steps, the idle rule and seats, moves and the bet. The
// provider ends a session after a few windows without a bet, so the engine
// never sits out: it moves as soon as it would.

#include <algorithm>
#include <cmath>

#include "blackjack/bj_engine.h"
#include "browser/devtools.h"
#include "core/best_effort.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"

namespace brisquel::blackjack {

namespace jx = core::jsonx;

void BJEngine::_pp_entered(const std::string& id) {
  if (id != table_id_) {
    bet_gid_.reset();
    last_bet_window_gid_.reset();
  }
  table_id_ = id;
  seat_.reset();
  behind_.reset();
  entered_at_ = clock_->now();
  idle_windows_ = 0;
  open_window_.reset();
  shoe_.reset();
  attempt_window_ = -1;
  last_phase_.clear();
  if (dry_) {
    bet_gid_.reset();
    stake_ = 0;
  }
  _reset_count();
}

bool BJEngine::_pp_offscreen() {
  ++miss_;
  if (miss_ % 4 == 1) {
    bool dead = false;
    core::best_effort([&] {
      dead = pA_ && pA_->page_dead().first;
    });  // unreadable counts as alive; the miss count still runs
    bool no_tab = false;
    if (!dead && miss_ > 8) {
      try {
        no_tab = !R_->game_tab();
      } catch (...) {
        no_tab = true;
      }
    }
    if (dead || no_tab) {
      _leave_stake(dead ? SESSION_ENDED : PAGE_CLOSED);  // recovery sends the tab elsewhere
      _say("recover");
      std::optional<std::string> id;
      core::best_effort([&] {
        id = A_->recover(table_id_, kind_).table_id;
      });  // no table: a fresh entry is tried below
      if (id) {
        _pp_entered(*id);
        miss_ = 0;
        return true;
      }
      if (++rec_fail_ >= 3) _halt("lost");
      return false;
    }
  }
  if (miss_ == 10 || miss_ == 40) _say("no_screen");
  // A stake that stands is at this table: no other one is entered while it stands.
  if (miss_ % 15 == 0 && !asked_.load() && !_stake_open()) {
    _say("room_reenter", {{"table", table_shown()}});
    std::optional<std::string> id;
    core::best_effort([&] {
      id = A_->resolve_and_enter(kind_, std::nullopt, {}, true);
    });  // no table: tried again on the next miss
    if (id) {
      _pp_entered(*id);
      rec_fail_ = 0;
      miss_ = 0;
      return true;
    }
    double step1 = 0;
    core::best_effort([&] { step1 = A_->pref().step1; });  // the step is told on the next read
    if (no_fit_told_ != step1) {
      no_fit_told_ = step1;
      _say("no_room_fit", {{"step1", step1}});
    }
    if (pR_ && pR_->has_show_bj_lobby()) {
      core::best_effort([&] { pR_->show_bj_lobby(); });  // the lobby is shown on the next miss
    }
  }
  if (miss_ > 300) _halt("lost");
  return false;
}

bool BJEngine::_pp_pre(const BJTableState& st, const std::string& phase) {
  if (phase == "Dead") {
    _leave_stake(SESSION_ENDED);  // recovery sends the tab elsewhere
    _say("recover");
    std::optional<std::string> id;
    bool ok = false;
    core::best_effort([&] {
      RecoverResult r = A_->recover(table_id_, kind_);
      id = r.table_id;
      ok = r.ok || id.has_value();
    });  // not recovered: handled as a failed recovery below
    if (ok) {
      if (id) _pp_entered(*id);
      rec_fail_ = 0;
    } else {
      if (++rec_fail_ >= 3) _halt("lost");
      _sleep(3);
    }
    return true;
  }
  const json* gid = jx::get(st, "gid");
  if (!gid || gid->is_null() || (gid->is_string() && gid->get<std::string>().empty())) {
    // A window that opens later with a game id is still a new window.
    if (phase != "BetsOpen") last_phase_ = phase;
    return true;
  }
  return false;
}

bool BJEngine::_pp_seat(const BJTableState& st, const std::string& phase, const std::optional<std::string>& gid) {
  // 1.
  if (auto sym = jx::as_text(st.value("symbol", json())); sym && !sym->empty() && *sym != table_id_) {
    table_id_ = *sym;
    bet_gid_.reset();
    last_bet_window_gid_.reset();
  }
  // 2. Betting windows that closed without a bet of ours.
  if (phase == "BetsOpen") {
    open_window_ = gid;
  } else if (open_window_) {
    if (last_bet_window_gid_ && *last_bet_window_gid_ == *open_window_) {
      idle_windows_ = 0;
    } else {
      ++idle_windows_;
      R_->_clog("배팅 없이 닫힌 창 " + std::to_string(idle_windows_) + "번째 (놀림 " +
                jx::as_text(st.value("inact", json())).value_or("None") + "/" +
                jx::as_text(st.value("idle_limit", json())).value_or("None") + ")");
    }
    open_window_.reset();
  }
  double limit = 0;
  const json* il = jx::get(st, "idle_limit");
  if (il && !il->is_null()) {
    auto n = core::_num(*il);
    limit = n ? *n : 2;
  }
  if (limit == 0) limit = kind_ == "inf" ? 10 : 2;
  const bool bet_here = gid && bet_gid_ == gid;
  if (idle_windows_ >= std::max(1.0, limit - 2) && !bet_here) {
    _pp_move(st, "idle");
    return true;
  }
  // 3.-6.
  if (kind_ == "inf") return false;
  if (R_->my_seat(st)) return false;
  if (bet_here && phase != "BetsOpen") return false;
  if (phase != "BetsOpen") return true;
  // 7.-10.
  const json* free = jx::get(st, "free");
  const bool has_free = free && free->is_array() && !free->empty();
  const json* co = jx::get(st, "can_occupy");
  if (has_free && co && co->is_boolean() && !co->get<bool>()) {
    if (min_high_told_ != table_id_) {
      min_high_told_ = table_id_;
      _say("room_min_high", {{"table", table_shown()}, {"bal", st.value("bal", json())}});
    }
    _pp_move(st, "min");
    return true;
  }
  if (has_free) return false;
  if (auto left = R_->time_left(st); left && *left > MIN_LEFT + 1) return true;
  if (!bet_here) _pp_move(st, "full");
  return true;
}

bool BJEngine::_pp_move(const BJTableState& st, const std::string& reason) {
  const double now = clock_->now();
  if (last_move_ && now - *last_move_ < 5) return false;
  last_move_ = now;
  _leave_stake(core::NO_RESULT_READ);  // the table is left
  if (reason == "min" || reason == "stall") avoid_.insert(table_id_);
  auto bal = core::_num(jx::get(st, "bal"));
  core::best_effort([&] { A_->set_pref(first_stake(), bal); });  // the old preference stands
  const std::string old_name = jx::text(st, "table").empty() ? table_id_ : jx::text(st, "table");
  R_->_clog("방 옮김 (" + reason + ") " + old_name + " → ?");
  std::optional<MoveResult> moved;
  core::best_effort([&] {
    auto exclude = avoid_;
    exclude.insert(table_id_);
    if (pA_) moved = pA_->move(exclude, bal, kind_);
  });  // not moved: wait for a seat below
  if (!moved) {
    _say("room_full_wait", {{"table", old_name}});
    return false;
  }
  _pp_entered(moved->table_id);
  _say("room_move", {{"frm", old_name}, {"to", moved->row.name.empty() ? moved->table_id : moved->row.name},
                     {"free", moved->row.free ? json(*moved->row.free) : json()}});
  return true;
}

void BJEngine::_pp_bet(const BJTableState& st, const std::string& gid, double stake, std::optional<double> balance) {
  if (attempt_window_ == windows_) return;
  if (!R_->armed() && !dry_) {
    _skip("not_armed", gid);
    bet_gid_ = gid;
    stake_ = 0;
    settled_gid_ = gid;
    return;
  }
  std::optional<std::string> seat;
  const auto shown = R_->my_seat(st);
  if (kind_ != "inf") {
    if (shown) {
      seat = shown;
    } else {
      std::vector<std::string> free;
      if (const json* f = jx::get(st, "free"); f && f->is_array())
        for (const auto& x : *f)
          if (auto t = jx::as_text(x)) free.push_back(*t);
      const std::string want = text_("seat", "-1");
      if (std::find(free.begin(), free.end(), want) != free.end()) seat = want;
      else if (!free.empty()) seat = free.front();
      else return;
    }
  }
  if (jx::flag(st, "popup_dom") && !jx::flag(st, "inactive_popup") && popup_told_ != gid) {
    // Once per game; the bet itself needs nothing of the fresh read.
    popup_told_ = gid;
    core::best_effort([&] { if (pR_) pR_->dismiss_popup(); });  // a popup left open is dismissed on the next hand
  }
  bal_before_ = dry_ ? std::nullopt : balance;
  if (!_mark_bet(gid, stake)) return;
  PlaceBetResult r;
  try {
    r = R_->place_bet(stake, seat, false, dry_ ? std::nullopt : window_bal_);
  } catch (const std::exception& e) {
    r = {false, 0, e.what(), {}};
  }
  attempt_window_ = windows_;
  _doubt_bet(r, gid, bal_before_);
  if (r.placed > 0) {
    _bet_stands(gid, r.placed);
    last_bet_window_gid_ = gid;
    behind_.reset();
    if (seat && !shown && seat != seat_) {
      seat_ = seat;
      _say("seated", {{"seat", *seat}});
    }
    if (r.message == BET_CARRIED) _say("bet_carry", {{"amount", r.placed}});
    else
      _say("bet", {{"amount", r.placed}, {"step", step_}, {"tc", core::round_to(counter_->true_(), 1)},
                   {"seat", json()}});
    _say_part(stake, r);
    return;
  }
  _say("bet_fail", core::reason_vals("why", core::utf8_cut(r.message, 60),
                                     r.rc.has_code() ? r.rc : core::browser_reason(r.message)));
  if (!doubt_) stake_mark_.clear();  // nothing stands unless a doubted press lands
  bet_gid_ = gid;
  stake_ = 0;
  settled_gid_ = gid;
  if (r.message.find("ARMED") != std::string::npos) _halt("not_armed");
}

}  // namespace brisquel::blackjack
