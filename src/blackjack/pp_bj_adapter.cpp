/*
 * Gets the browser into a blackjack table of one of two kinds, "inf" or "seat", and replaces that
 * table when it is lost. An entry makes sure of a game session, reads the lobby rows, narrows them
 * by kind, stake and balance, and tries the resulting ids in order until one opens. First entry
 * and recovery share that path, while a move picks from its own scan and joins it at the
 * single-table step. The session, with the time it was last found dead, lives in pp_bj_room and
 * outlasts a call, so one step's failure can steer the next. The wiring at the end registers one
 * shared set of modules for the process.
 */
#include "blackjack/pp_bj_adapter.h"

#include <algorithm>

#include "browser/chrome.h"
#include "browser/tabs.h"
#include "core/best_effort.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/site_adapter.h"
#include "core/text.h"
#include "providers/table_kit.h"

namespace brisquel::blackjack {

namespace jx = core::jsonx;
using chrome::CDPError;
using table_kit::format;

namespace {

constexpr double DEAD_RECENT = 60.0;  // s within which a signed-out page met on entry renews the session
constexpr int TRIES_ENTER = 3;        // tables tried per entry
constexpr int TRIES_MOVE = 2;         // tables tried per move

std::string num_text(double v) { return core::float_repr(v); }

}  // namespace

PpBjAdapter::PpBjAdapter(std::shared_ptr<pp_bj_room::NavDriver> room, std::shared_ptr<PpBjLobby> lobby)
    : room_(std::move(room)), lobby_(std::move(lobby)) {
  BjModule::configure("stake", "pp_blackjack");
}

void PpBjAdapter::configure(const std::string& site, const std::string& game) { BjModule::configure(site, game); }

// The switch is stored twice, in the base class and in the room module. The return value is the
// room module's answer, and armed() asks the room driver, not the base class.
bool PpBjAdapter::set_armed(bool on) {
  BjModule::set_armed(on);
  return pp_bj_room::arm(on);
}

bool PpBjAdapter::armed() const { return room_->armed(); }

// Waits run on the navigation clock, the same one that dates a dead session in _goto, so a
// substituted clock moves both together.
void PpBjAdapter::nap(double seconds) { pp_bj_room::nav_clock().sleep_for(core::Seconds(seconds)); }

// ---- choice ----

std::vector<BJLobbyRow> PpBjAdapter::seat_candidates(const std::vector<BJLobbyRow>& rows,
                                                     const std::set<std::string>& exclude) {
  const BJPref p = pref();
  return PpBjLobby::pick(rows, 60, p.step1, p.bal, exclude);
}

std::vector<BJLobbyRow> PpBjAdapter::one_candidates(const std::vector<BJLobbyRow>& rows,
                                                    const std::set<std::string>& exclude) {
  const BJPref p = pref();
  return PpBjLobby::pick_one(rows, p.step1, p.bal, exclude);
}

std::vector<BJLobbyRow> PpBjAdapter::candidates(const std::string& kind, const std::vector<BJLobbyRow>& rows,
                                                const std::set<std::string>& exclude) {
  return kind == "inf" ? one_candidates(rows, exclude) : seat_candidates(rows, exclude);
}

// ---- entering ----

void PpBjAdapter::_after_enter() {
  // Clears at most three popups, with 0.6 s after each for the page to catch up. An unreadable
  // state, no popup, an inactivity popup or a failed dismissal ends the loop early. Nothing is
  // reported back: the entry already counts as done.
  for (int i = 0; i < 3; ++i) {
    auto st = room_->state();
    if (!st || !jx::flag(*st, "popup_dom") || jx::flag(*st, "inactive_popup")) return;
    if (!room_->dismiss_popup()) return;
    nap(0.6);
  }
}

bool PpBjAdapter::_goto(const std::string& id, const std::string& kind) {
  if (!pp_bj_room::session_ok() && !pp_bj_room::open_dedicated(45)) return false;
  if (pp_bj_room::goto_table(id, kind, 25)) {
    _after_enter();
    return true;
  }
  // The time of death is tested and cleared in one step, so one death pays for one recovery, and
  // the next table tried does not renew the session again unless a new death was noted. With death
  // at 100, a failure at 150 is 50 s old and recovers; at 161 it is 61 s old, the time stays set
  // and the entry just fails.
  const double now = pp_bj_room::nav_clock().now();
  const bool recent = pp_bj_room::_S.with([&](pp_bj_room::RoomS& s) {
    const bool r = s.dead_at && now - *s.dead_at <= DEAD_RECENT;
    if (r) s.dead_at.reset();
    return r;
  });
  // After a recovery the same table gets one more try; a second failure is left to the caller,
  // which goes on to its next candidate.
  if (recent && pp_bj_room::recover_session(45) && pp_bj_room::goto_table(id, kind, 25)) {
    _after_enter();
    return true;
  }
  return false;
}

std::optional<std::string> PpBjAdapter::resolve_and_enter(const std::string& kind_in,
                                                          const std::optional<std::string>& want_in,
                                                          const ProgressFn& say, bool fresh) {
  const std::string kind = kind_in == "inf" ? "inf" : "seat";
  const char* kind_name = kind == "inf" ? "ONE Blackjack" : "7자리 방";
  if (fresh || !lobby_->fresh(PP_ROWS_FRESH)) {
    if (say) core::best_effort([&] { say("wait_lobby"); });  // a broken progress display never stops the entry
    lobby_->scan(6.0);
  }
  auto rows = lobby_->last_rows();
  auto cands = candidates(kind, rows, {});
  // An empty choice may only mean the lobby was read too early, so it is read once more after a
  // pause before going on.
  if (cands.empty()) {
    const std::string err = lobby_->err();
    room_->_clog(format("%s 방 없음 (로비 %d개 · %s) — 다시 읽는다", kind == "inf" ? "ONE Blackjack" : "빈 자리",
                        static_cast<int>(rows.size()), err.empty() ? "-" : err.c_str()));
    nap(1.5);
    lobby_->scan(8.0);
    rows = lobby_->last_rows();
    cands = candidates(kind, rows, {});
  }
  std::optional<std::string> want;
  // An id that is not all digits counts as no choice at all, not as an error.
  if (want_in && core::all_digits(*want_in)) want = want_in;
  if (want) {
    // The checks need the table's row. A chosen table missing from the rows skips them and is
    // still tried first.
    if (auto row = PpBjLobby::row_of_in(*want, rows)) {
      const BJPref p = pref();
      const bool one = pp_type(*row) == "ONEBJ";
      const bool listed = std::any_of(cands.begin(), cands.end(), [&](const BJLobbyRow& c) { return c.id == *want; });
      if (one != (kind == "inf")) {
        room_->_clog(format("고른 방 %s 은 %s 이 아니다 — 무시", row->name.c_str(), kind_name));
        // The 1e-9 keeps rounding noise from refusing a table whose minimum equals the balance. An
        // unknown balance refuses nothing.
        want.reset();
      } else if (p.bal && row->min > *p.bal + 1e-9) {
        room_->_clog(format("고른 방 %s 최소 %s > 잔액 %s — 다른 방으로", row->name.c_str(), num_text(row->min).c_str(),
                            num_text(*p.bal).c_str()));
        // Only "inf" has to be among the candidates. A chosen seven-seat room that the picker left
        // out is still tried.
        want.reset();
      } else if (kind == "inf" && !listed) {
        room_->_clog(format("고른 방 %s 최소 %s > 1단계 %s — 다른 방으로", row->name.c_str(),
                            num_text(row->min).c_str(), num_text(p.step1).c_str()));
        want.reset();
      }
    }
  }
  // The chosen table goes first and is not repeated. With 7 chosen and candidates 3, 7, 9, 4 the
  // order is 7, 3, 9, 4, and the limit of three tries stops before 4.
  std::vector<std::string> ids;
  if (want) ids.push_back(*want);
  for (const auto& c : cands)
    if (!want || c.id != *want) ids.push_back(c.id);
  for (std::size_t i = 0; i < ids.size() && i < static_cast<std::size_t>(TRIES_ENTER); ++i)
    if (_goto(ids[i], kind)) return ids[i];
  return std::nullopt;
}

std::optional<MoveResult> PpBjAdapter::move(const std::set<std::string>& exclude, std::optional<double> bal,
                                            const std::string& kind_in) {
  const std::string kind = kind_in == "inf" ? "inf" : "seat";
  // The new balance replaces the stored one, so it also filters later entries; without one the
  // stored balance stays in force.
  if (bal) {
    std::lock_guard g(pref_m_);
    pref_.bal = bal;
  }
  lobby_->scan(6.0);
  const auto cands = candidates(kind, lobby_->last_rows(), exclude);
  for (std::size_t i = 0; i < cands.size() && i < static_cast<std::size_t>(TRIES_MOVE); ++i)
    if (_goto(cands[i].id, kind)) return MoveResult{cands[i].id, cands[i]};
  // Reached with no candidates as well as after failed tries: the current room is given up either
  // way, so an empty result means a new entry is needed.
  room_->leave();
  return std::nullopt;
}

RecoverResult PpBjAdapter::recover(const std::string& table_id, const std::string& kind, double timeout) {
  // The order matters: the site tab is settled first, then the session is renewed, and only then
  // is a table looked for. A failure at either of the first two ends the recovery without an id.
  if (!chrome::settle_stake_tab()) return {false, std::nullopt};
  if (!pp_bj_room::recover_session(timeout)) {
    room_->_clog("세션 복구 실패");
    return {false, std::nullopt};
  }
  // A seven-seat recovery takes any table with a free seat: the lost one is
  // likely taken by now.
  auto want = kind == "inf" ? std::optional<std::string>(table_id) : std::nullopt;
  // The lobby is read afresh, since older rows may predate the loss. The id that comes back can
  // differ from table_id, so the caller must go on with the returned one.
  auto id = resolve_and_enter(kind, want, {}, true);
  room_->_clog(std::string("세션 복구 ") + (id ? "됨 → " + *id : std::string("안 됨(방)")));
  return {id.has_value(), id};
}

bool PpBjAdapter::open_game(const std::string& kind_in, const std::optional<std::string>& table_id,
                            const ProgressFn& progress, double timeout) {
  const std::string kind = kind_in == "inf" ? "inf" : "seat";
  std::unique_lock<std::timed_mutex> lock(enter_, std::defer_lock);
  // The timeout bounds only the wait for another open_game call to finish, not the entry itself.
  // The lock is held until return or throw.
  if (!lock.try_lock_for(std::chrono::duration<double>(timeout))) throw CDPError("BJ_ENTER_BUSY");
  auto say = [&](const char* code) {
    if (progress) core::best_effort([&] { progress(code); });  // a broken progress display never stops the entry
  };
  std::optional<std::string> want;
  if (table_id && core::all_digits(*table_id)) want = table_id;
  if (!chrome::is_running()) {
    chrome::launch(config::stake_url());
    nap(3.0);
  }
  auto st = room_->state();
  // Already sitting at a live table of the right kind, and at the chosen one if there is a choice,
  // ends here, before the login check and without touching the session.
  if (st && room_->in_room(&*st) && room_->phase(*st) != "Dead" && jx::text(*st, "kind") == kind &&
      (!want || jx::text(*st, "symbol") == *want)) {
    say("lobby_ready");
    return true;
  }
  if (!chrome::is_logged_in(10)) throw CDPError("NOT_LOGGED_IN");
  say("open_lobby");
  // A session that reports itself good is still renewed when the table on screen is dead. Only
  // when the state could not be read is the page itself asked, just below.
  bool renew = !pp_bj_room::session_ok() || (st && room_->phase(*st) == "Dead");
  if (!renew && !st) {
    bool dead = false;
    core::best_effort([&] { dead = page_dead().first; });  // unreadable: the entry finds out
    // Without its tab the session cannot show a table: open one.
    renew = dead || !room_->game_tab();
  }
  if (renew && !pp_bj_room::open_dedicated(45)) throw CDPError(launch_failed(pp_bj_room::launch_why()));
  say("wait_iframe");
  if (!resolve_and_enter(kind, want, progress, true)) throw CDPError("BJ_TABLE_FAILED");
  say("lobby_ready");
  return true;
}

// ---- small reads ----

std::pair<bool, std::string> PpBjAdapter::page_dead() { return pp_bj_room::page_dead(); }

bool PpBjAdapter::in_lobby() {
  // No tab and a failed read both give false, so false does not prove that a room is open.
  try {
    auto tab = room_->game_tab();
    return tab && !pp_bj_room::is_room_url(jx::text(*tab, "url"));
  } catch (...) {
    return false;
  }
}

std::string PpBjAdapter::currency() { return room_->currency(); }

bool PpBjAdapter::screen_ready() { return room_->in_room(nullptr); }

std::optional<double> PpBjAdapter::read_balance() {
  auto st = room_->state();
  // An unreadable state gives no value instead of 0, so it cannot be mistaken for an empty
  // balance.
  return st ? core::_num(jx::get(*st, "bal")) : std::nullopt;
}

bool PpBjAdapter::close() { return pp_bj_room::close_dedicated(); }

// ---- wiring ----

BJModules pp_bj_modules() {
  // Built on the first call and kept for the life of the process. Later callers get the same room,
  // adapter and lobby, so the lobby rows the adapter scanned are the ones others see.
  static BJModules m = [] {
    auto room = pp_bj_room::driver();
    auto lobby = pp_bj_lobby();
    return BJModules{room, std::make_shared<PpBjAdapter>(room, lobby), lobby};
  }();
  return m;
}

void wire_pp_bj() {
  auto m = pp_bj_modules();
  // The modules registered under "evolution" are passed along in the same call, so they must be
  // available before this runs.
  site_adapter::set_bj_modules(site_adapter::bj_module("evolution"), m.A);
  site_adapter::set_bj_rooms(site_adapter::bj_room("evolution"), m.R);
}

}  // namespace brisquel::blackjack
