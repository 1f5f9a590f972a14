/*
 * Gets the browser seated at a wanted blackjack table, from whatever state it is in. open_game is
 * the full entry: under a lock that admits one caller at a time, it starts the browser if needed,
 * keeps the table already open when it fits, and otherwise opens the dedicated tab and hands over
 * to resolve_and_enter. That step orders the lobby's rows into candidates and has the room driver
 * try them in turn. recover is the shorter way back after a lost session: it loads a new launch
 * address and returns to the same table. The driver and the lobby reader are one shared set, built
 * once per process.
 */
#include "blackjack/bj_adapter.h"

#include <filesystem>

#include "browser/chrome.h"
#include "browser/tabs.h"
#include "core/best_effort.h"
#include "core/call_budget.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/site_adapter.h"
#include "core/text.h"

namespace brisquel::blackjack {

using chrome::CDPError;

BjAdapter::BjAdapter(std::shared_ptr<BjRoom> room, std::shared_ptr<BjLobby> lobby)
    : room_(std::move(room)), lobby_(std::move(lobby)) {
  BjModule::configure("stake", "evo_blackjack");
}

void BjAdapter::configure(const std::string& site, const std::string& game) { BjModule::configure(site, game); }

// The switch goes to BjModule as well as to the room driver. The driver's answer is what the
// caller gets, and armed() asks the driver alone.
bool BjAdapter::set_armed(bool on) {
  BjModule::set_armed(on);
  return room_->set_armed(on);
}

bool BjAdapter::armed() const { return room_->armed(); }

// The error_code form does not throw: a path that cannot be checked reads as absent.
bool BjAdapter::flag_present() const {
  std::error_code ec;
  return std::filesystem::exists(config::data_path("bj_armed.on"), ec);
}

// Rooms reporting zero free seats go behind the others, with the order from pick() kept inside
// both groups. An unknown seat count ranks as open: free counts of 0, 2 and unknown come out as 2,
// unknown, 0.
std::vector<BJLobbyRow> BjAdapter::seat_candidates(const std::vector<BJLobbyRow>& rows,
                                                   const std::set<std::string>& exclude) {
  const BJPref p = pref();
  auto picked = BjLobby::pick(rows, 60, p.step1, exclude);
  std::vector<BJLobbyRow> open, full;
  for (auto& r : picked) {
    // The 1e-9 keeps a room whose minimum equals the balance from being dropped by float rounding.
    // Without a known balance no room is dropped here.
    if (p.bal && r.min > *p.bal + 1e-9) continue;
    (r.free && *r.free == 0 ? full : open).push_back(std::move(r));
  }
  open.insert(open.end(), full.begin(), full.end());
  return open;
}

bool BjAdapter::open_game(const std::string& kind, const std::optional<std::string>& table_id,
                          const ProgressFn& progress, double timeout) {
  const std::string id = table_id && !table_id->empty() ? *table_id : (kind == "inf" ? INFINITE_TABLE : DEFAULT_SEAT_TABLE);
  std::unique_lock<std::timed_mutex> lock(enter_, std::defer_lock);
  // The timeout bounds just this wait for another entry to finish; the steps below have their own
  // limits.
  if (!lock.try_lock_for(std::chrono::duration<double>(timeout))) throw CDPError("BJ_ENTER_BUSY");
  auto say = [&](const char* code) {
    if (progress) core::best_effort([&] { progress(code); });  // a broken progress display never stops the entry
  };
  if (!chrome::is_running()) {
    chrome::launch(config::stake_url());
    room_->nap(3.0);
  }
  // One table tab: the one the program plays in stays, its other game tabs go.
  if (auto keep = room_->game_target()) {
    const int closed = chrome::close_pages_but(keep->id, [](const chrome::DevToolsTarget& t) { return is_bj_url(t.url); });
    if (closed) room_->_clog("남은 전용 탭 " + std::to_string(closed) + "개 닫음");
  }
  // A table of the right kind is kept if its remembered id matches, or if no id is remembered, in
  // which case the requested id is recorded for it. A different remembered id falls through to the
  // full entry.
  if (auto st = room_->state(); st && core::jsonx::text(*st, "kind") == kind) {
    auto remembered = room_->remembered_table();
    if (!remembered || *remembered == id) {
      room_->remember_table(id, kind);
      say("lobby_ready");
      return true;
    }
  }
  if (!chrome::is_logged_in(10)) throw CDPError("NOT_LOGGED_IN");
  say("open_lobby");
  if (!room_->open_dedicated(45)) throw CDPError(launch_failed(room_->launch_why()));
  say("wait_iframe");
  room_->nap(2.0);
  // Any candidate entered counts as success, so the table may differ from the requested one;
  // remember_table has recorded which it is.
  if (!resolve_and_enter(kind, id, progress, false)) {
    auto m = room_->last_mismatch();
    if (m && !m->got.empty()) throw CDPError("BJ_TABLE_MISMATCH:" + m->got);
    throw CDPError("BJ_TABLE_FAILED");
  }
  say("lobby_ready");
  return true;
}

std::optional<std::string> BjAdapter::resolve_and_enter(const std::string& kind, const std::optional<std::string>& want,
                                                        const ProgressFn& say, bool fresh) {
  std::optional<std::string> want_id = want;
  if (auto tab = room_->game_target(); tab && (fresh || !lobby_->fresh(600))) {
    if (say) core::best_effort([&] { say("wait_lobby"); });  // a broken progress display never stops the entry
    lobby_->scan_tab(tab, 20, true);
    room_->nap(2.0);
  }
  const auto rows = lobby_->last_rows();
  std::vector<BJLobbyRow> cands = kind == "inf" ? BjLobby::infinite_rooms(rows) : seat_candidates(rows, {});
  auto listed = [&](const std::string& id) {
    for (const auto& c : cands)
      if (c.id == id) return true;
    return false;
  };
  // A wanted room that the filters left out is looked up among all seat rooms. With a first step
  // of 10 and a room minimum of 25, the wish is dropped and logged, and the other candidates are
  // tried.
  if (kind != "inf" && want_id && !listed(*want_id)) {
    const BJPref p = pref();
    for (const auto& r : BjLobby::seat_rooms(rows)) {
      if (r.id != *want_id) continue;
      if (r.min > p.step1 + 1e-9 || (p.bal && r.min > *p.bal + 1e-9)) {
        char line[512];
        std::snprintf(line, sizeof line, "고른 방 %s 최소배팅 %s > 1단계 %s/잔액 %s — 다른 방으로", r.name.c_str(),
                      core::float_repr(r.min).c_str(), core::float_repr(p.step1).c_str(),
                      p.bal ? core::float_repr(*p.bal).c_str() : "None");
        room_->_clog(line);
        want_id.reset();
      }
      break;
    }
  }
  if (want_id && listed(*want_id)) {
    auto it = std::find_if(cands.begin(), cands.end(), [&](const BJLobbyRow& r) { return r.id == *want_id; });
    // Copied before the erase, which invalidates the iterator.
    BJLobbyRow front = *it;
    cands.erase(it);
    cands.insert(cands.begin(), std::move(front));
  }
  // With no usable rows, a wanted id is still tried unseen, and the infinite kind falls back to
  // its fixed table. A seat request without an id ends with no candidates and returns nothing.
  if (cands.empty()) {
    if (want_id) cands.push_back(BJLobbyRow{*want_id, room_->table_name_of(*want_id).value_or(""), 0, {}, {}, {}});
    else if (kind == "inf") cands.push_back(BJLobbyRow{INFINITE_TABLE, "Infinite Blackjack", 0, {}, {}, {}});
  }
  int tried = 0;
  for (const auto& c : cands) {
    if (tried++ >= 3) break;
    // A row without a name gives goto_table no name to expect.
    std::optional<std::string> expect = c.name.empty() ? std::nullopt : std::optional<std::string>(c.name);
    if (room_->goto_table(c.id, kind, 30, expect)) {
      room_->remember_table(c.id, kind);
      return c.id;
    }
  }
  return std::nullopt;
}

// Failure is reported through the result and the log; the id is filled in only when the table was
// reached.
RecoverResult BjAdapter::recover(const std::string& table_id, const std::string& kind, double timeout) {
  auto stake = chrome::settle_stake_tab();  // ours, or a new one of our own
  if (!stake) return {false, std::nullopt};
  auto [url, why] = room_->fetch_launch_url(stake);
  if (!url) {
    room_->_clog("복구 실패: 실행 주소 못 받음 (" + why + ")");
    return {false, std::nullopt};
  }
  try {
    if (auto tab = room_->game_target()) {
      chrome::Page p(tab);
      p.send("Page.navigate", {{"url", *url}});
      p.close();
    } else if (!room_->open_dedicated(timeout)) {
      return {false, std::nullopt};
    }
  } catch (const std::exception& e) {
    room_->_clog("복구 실패: " + core::utf8_cut(e.what(), 60));
    return {false, std::nullopt};
  }
  const double end = room_->clock().now() + timeout;
  // The target cache is dropped on each pass so that the tab's new address can be seen. If the
  // time or the call budget runs out first, the table is still tried below.
  while (room_->clock().now() < end && !core::budget_spent()) {
    chrome::forget_targets_cache();
    if (auto t = room_->game_target(); t && t->url.find("/frontend/") != std::string::npos) break;
    room_->nap(1.0);
  }
  room_->nap(2.0);
  const bool ok = room_->goto_table(table_id, kind, 30);
  room_->_clog(std::string("세션 복구 ") + (ok ? "됨" : "안 됨"));
  return {ok, ok ? std::optional<std::string>(table_id) : std::nullopt};
}

BJModules evo_bj_modules() {
  // A function-local static is built once even with concurrent first callers, so all callers share
  // the same driver, adapter and lobby.
  static BJModules m = [] {
    auto room = evo_bj_room();
    auto lobby = evo_bj_lobby();
    room->set_lobby(lobby);
    return BJModules{room, std::make_shared<BjAdapter>(room, lobby), lobby};
  }();
  return m;
}

void wire_evo_bj() {
  auto m = evo_bj_modules();
  site_adapter::set_bj_modules(m.A, site_adapter::bj_module("pragmatic"));
  site_adapter::set_bj_rooms(m.R, site_adapter::bj_room("pragmatic"));
}

}  // namespace brisquel::blackjack
