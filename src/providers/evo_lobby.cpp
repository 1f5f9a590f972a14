/*
 * Brings the browser to the baccarat lobby, keeps it there and brings it back after a room, a
 * failed launch or an expired session. enter_evolution is the full entry and reports failure by
 * throwing CDPError; recover_session, goto_lobby, ensure_lobby and hard_lobby answer with a result
 * instead. They all judge success by lobby_ready, which looks for tiles on screen and caches its
 * answer under a mutex. Room checks go through hooks guarded by a second mutex, with the site
 * adapter as fallback.
 */
#include "providers/evo_lobby.h"
#include "providers/clock_text.h"
#include "providers/evo_table_choice.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "browser/chrome.h"
#include "providers/evo_lobby_feed.h"
#include "providers/evo_lobby_view.h"
#include "browser/frame_context.h"
#include "browser/tabs.h"
#include "browser/wallet.h"
#include "core/best_effort.h"
#include "core/call_budget.h"
#include "core/clock.h"
#include "core/jsonx.h"
#include "core/site_adapter.h"
#include "core/text.h"

namespace brisquel::chrome {

using providers::now;
using providers::sleep_s;
using providers::contains;

namespace {

const char* const NO_BROWSER = "브라우저가 응답하지 않습니다 — 잠시 뒤 다시 시도";
// The chosen game changed to blackjack while this entry ran.
const char* const GAME_NOT_BACCARAT = "GAME_IS_BLACKJACK";
const char* const NO_GAME = "게임 화면을 찾지 못했습니다. 스테이크 로그인 상태를 확인해 주세요.";
const char* const NO_LOBBY = "로비가 열리지 않았습니다. 잠시 후 다시 시도해 주세요.";

// `m` guards the other fields; `val` means something only while `has` is set.
struct ReadyCache {
  std::mutex m;
  double at = 0;
  bool has = false;
  bool val = false;
} ready_cache;

std::mutex hooks_lock;
RoomHooks room_hooks;

void report(const Progress& progress, const std::string& code) {
  if (!progress) return;
  try {
    progress(code);
  } catch (...) {
    // the caller's callback: whatever it throws never stops the entry
  }
}

// Errors pass to the caller: recover_session turns them into false, enter_evolution lets them out.
void reload_ignoring_cache(const DevToolsTarget& tab) {
  Page p(tab);
  p.send("Page.enable");
  p.send("Page.reload", {{"ignoreCache", true}});
}

}  // namespace

const std::vector<std::string>& dead_words() {
  static const std::vector<std::string> words{
      "authentication failed",       "session may be expired",           "session expired",
      "you are logged out",          "log in again",                     "please return to the site",
      "refresh the page to re-join", "re-join the game on this device", "table closed",
      "temporarily inactive",        "select a different table"};
  return words;
}

void set_room_hooks(RoomHooks hooks) {
  std::lock_guard g(hooks_lock);
  room_hooks = std::move(hooks);
}

// The hook is copied under the lock and called outside it, so a slow hook blocks nobody and may
// itself set hooks. Any exception reads as no open room.
bool room_open() {
  std::function<bool()> f;
  {
    std::lock_guard g(hooks_lock);
    f = room_hooks.in_room;
  }
  try {
    if (f) return f();
    auto room = site_adapter::evolution_room();
    return room && room->in_room();
  } catch (...) {
    return false;
  }
}

// Same lock pattern as room_open; a false answer covers no room adapter, a refused leave and an
// exception alike.
bool room_leave() {
  std::function<bool()> f;
  {
    std::lock_guard g(hooks_lock);
    f = room_hooks.leave;
  }
  try {
    if (f) return f();
    auto room = site_adapter::evolution_room();
    return room && room->leave();
  } catch (...) {
    return false;
  }
}

std::optional<DevToolsTarget> lobby_tab() {
  return own_tab([](const DevToolsTarget& t) { return contains(t.url, "evolution-baccarat-lobby"); });
}

void reset_ready_cache() {
  std::lock_guard g(ready_cache.m);
  ready_cache.at = 0;
  ready_cache.has = false;
  ready_cache.val = false;
}

// Both answers are cached, true and false. With max_age 2 an answer 1.5 s old is reused; with 0
// the age test fails and the tiles are read afresh.
bool lobby_ready(double max_age) {
  const double t0 = now();
  {
    std::lock_guard g(ready_cache.m);
    if (ready_cache.has && t0 - ready_cache.at < max_age) return ready_cache.val;
  }
  // Tiles on screen only: the feed stays alive while a room is open.
  bool val = !lobby_tables(2, true).empty();
  // The lock is not held while the page is read, so two callers may both read and the later store
  // wins. The age counts from t0, before the reading began.
  std::lock_guard g(ready_cache.m);
  ready_cache.at = t0;
  ready_cache.has = true;
  ready_cache.val = val;
  return val;
}

// Feed names come first and sorted; without them the tile names are returned in the order the page
// script gives. `dom_only` skips the feed, which proves nothing about what is on screen.
std::vector<std::string> lobby_tables(int tries, bool dom_only) {
  if (!dom_only) {
    try {
      if (feed_alive()) {
        std::vector<std::string> names;
        for (auto& r : feed_tables(true))
          if (!r.name.empty()) names.push_back(std::move(r.name));
        if (!names.empty()) {
          std::stable_sort(names.begin(), names.end(), name_less);
          return names;
        }
      }
    } catch (const std::exception&) {
      // no feed: the tiles are read below
    }
  }
  auto evo = evo_tab();
  if (!evo) return {};
  const std::string script = script_call("tile_names.js");
  // At least one try even for zero or less, with a pause only between tries: 2 tries sleep once,
  // 0.5 s.
  for (int i = 0, n = std::max(1, tries); i < n; ++i) {
    try {
      Page p(evo);
      auto v = eval_in_frames(p, script, [](const json& v) { return v.is_array() && !v.empty(); });
      if (v) {
        std::vector<std::string> names;
        for (const auto& x : *v)
          if (x.is_string()) names.push_back(x.get<std::string>());
        if (!names.empty()) return names;
      }
    } catch (const CDPError&) {
    } catch (const std::exception&) {
    }
    if (i + 1 < n) sleep_s(0.5);
  }
  return {};
}

// Without a game frame the casino page is asked for a launch failure; with one, each frame is
// searched for the dead words until one matches. A page that cannot be read counts as not failed.
bool evo_failed() {
  auto evo = evo_tab();
  if (!evo) return stake_launch_failed();
  try {
    Page p(evo);
    auto ids = frames(p);
    // The outer array is the argument list, so the script gets the words as one argument.
    const json words = json::array({dead_words()});
    for (const auto& fid : ids) {
      try {
        if (FrameContext(p, fid, "vk_dead", true).eval("dead.js", words, 8) == true) return true;
      } catch (const CDPError&) {  // no world or a script error in this frame: the next frame
      }
    }
  } catch (const std::exception&) {
  }
  return false;
}

// An object means the page shows a failed launch. Nothing is returned for no failure, no lobby tab
// and a failed evaluation alike.
std::optional<json> launch_fail_eval(bool click) {
  try {
    auto tab = lobby_tab();
    if (!tab) return std::nullopt;
    Page p(tab);
    json v = p.eval(script_call("launch_fail.js", json::array({click})), 6);
    if (v.is_object()) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

bool stake_launch_failed() { return launch_fail_eval(false).has_value(); }

// True only if the reply reports a button; a failure without one gives false.
bool retry_stake_launch() {
  auto v = launch_fail_eval(true);
  return v && v->value("btn", false) == true;
}

// Never returns false: it returns true with the lobby on screen or throws CDPError with a code or
// message. Leaving the room comes first because the tiles must be on screen for the readiness
// test.
bool enter_evolution(double timeout, const Progress& progress) {
  // 1. Out of a room first.
  core::best_effort([&] {
    if (is_running() && room_open()) {
      report(progress, "leave_room");
      goto_lobby(45);
    }
  });  // still in a room: the lobby wait below fails on its own
  // 2. Already there.
  if (lobby_ready(0)) {
    report(progress, "lobby_ready");
    return true;
  }
  // 3-4. Browser and sign-in.
  if (!is_running()) launch();
  if (!is_logged_in(10)) throw CDPError("NOT_LOGGED_IN");
  // The clock starts here, so leaving a room, starting the browser and the sign-in check do not
  // use up `timeout`. The frame wait and the tile wait share this one deadline.
  const double deadline = now() + timeout;

  // 6-7. The lobby page.
  report(progress, "open_lobby");
  close_extra_lobby_tabs();
  if (!lobby_tab()) {
    auto tab = settle_stake_tab(launch_hooks().settle_wait);
    if (tab) {
      if (!contains(tab->url, "evolution-baccarat-lobby") && !goto_baccarat_lobby(tab))
        throw CDPError(GAME_NOT_BACCARAT);
    } else if (json_ok()) {
      // With a browser that answers but no settled tab, a lobby is opened only if the browser
      // lists no targets at all.
      if (targets().empty() && !goto_baccarat_lobby(std::nullopt)) throw CDPError(GAME_NOT_BACCARAT);
    } else {
      throw CDPError(NO_BROWSER);
    }
  }

  // 8. The game frame, pressing Real Play on a failed launch.
  report(progress, "wait_iframe");
  int presses = 0;
  bool framed = false;
  while (now() < deadline) {
    if (evo_tab()) {
      framed = true;
      break;
    }
    if (presses < 4 && stake_launch_failed()) {
      ++presses;
      // The wait grows with each press: 3, 6, 9, then 12 s, and after four presses the loop only
      // watches for the frame.
      sleep_s(3.0 * presses);
      retry_stake_launch();
    }
    sleep_s(1.5);
  }
  if (!framed) throw CDPError(NO_GAME);

  // 9. Game currency; a switch reloads the game.
  core::best_effort([&] {
    if (sync_game_currency([&](const std::string&) { report(progress, "switch_currency"); })) {
      // Gives the reload time to begin, so the old frame is not taken for the new one.
      sleep_s(5);
      report(progress, "wait_iframe");
      while (now() < deadline && !evo_tab()) sleep_s(1.5);
    }
  });  // the currency is synced again on the next entry

  // 10. The tiles.
  report(progress, "wait_lobby");
  while (now() < deadline) {
    // Tiles are checked before the failure words, so a usable lobby is never reloaded for a stray
    // phrase.
    if (lobby_ready(0)) {
      core::best_effort([&] { setup_view(); });  // a missing style only looks worse
      report(progress, "lobby_ready");
      return true;
    }
    if (evo_failed()) {
      auto tab = lobby_tab();
      if (!tab) throw CDPError("TOKEN_EXPIRED");
      reload_ignoring_cache(*tab);
      sleep_s(6);
      continue;
    }
    sleep_s(2);
  }
  throw CDPError(NO_LOBBY);
}

// Picks one of three starts: navigate an own casino tab when the lobby tab is gone, press the
// button of a failed launch, or reload past the cache. Then it waits for tiles, pressing again if
// the launch keeps failing.
bool recover_session(double timeout) {
  auto tab = lobby_tab();
  if (!tab) {
    // Its lobby tab was closed or taken elsewhere: a casino tab of its own
    // goes to the lobby (a new one when it has none), never the user's.
    auto own = settle_stake_tab(launch_hooks().settle_wait);
    try {
      if (!own || (!contains(own->url, "evolution-baccarat-lobby") && !goto_baccarat_lobby(own))) return false;
    } catch (const std::exception&) {
      return false;
    }
  } else if (auto v = launch_fail_eval(false); v && v->value("btn", false) == true) {
    retry_stake_launch();
    sleep_s(4);
  } else {
    try {
      reload_ignoring_cache(*tab);
    } catch (const std::exception&) {
      return false;
    }
  }
  // The wait is at least 120 s, so a caller's 45 becomes 120; a spent call budget ends it sooner.
  const double deadline = now() + std::max(timeout, 120.0);
  int presses = 0;
  double next_press = now() + 8;
  while (now() < deadline && !core::budget_spent()) {
    sleep_s(2);
    if (!evo_tab() && now() >= next_press && stake_launch_failed()) {
      ++presses;
      if (presses <= 6) {
        retry_stake_launch();
        // The gaps widen after each press: 14 s after the first, 20 s after the second, up to 44 s
        // after the sixth.
        next_press = now() + 8 + 6.0 * presses;
      }
      continue;
    }
    if (lobby_ready(0)) {
      // The view is set up repeatedly for up to 30 s until fullscreen is on. The lobby already
      // stands, so the result is true either way.
      const double until = now() + 30;
      while (now() < until) {
        core::best_effort([&] { setup_view(); });  // the fullscreen check below decides
        sleep_s(3);
        if (stake_fullscreen_on()) break;
      }
      return true;
    }
  }
  return false;
}

// Cheapest check first: an answer up to 2 s old, then the failure signs, then a fresh look in case
// the cached "no" was outdated.
std::string ensure_lobby() {
  if (lobby_ready(2)) return "ok";
  if (evo_failed() || !evo_tab()) return recover_session() ? "recovered" : "failed";
  if (lobby_ready(0)) return "ok";
  return recover_session() ? "recovered" : "failed";
}

std::string goto_lobby(double timeout) {
  // Comes before the readiness test because hard_lobby accepts tiles only once multiplay is gone.
  if (in_multiplay()) exit_multiplay();
  if (lobby_ready(2)) return "ok";
  try {
    if (room_open()) {
      // The result is ignored: tiles appearing within `timeout` decide, and otherwise recovery
      // takes over.
      room_leave();
      const double until = now() + timeout;
      while (now() < until && !core::budget_spent()) {
        if (lobby_ready(0)) {
          core::best_effort([&] { setup_view(); });  // a missing style only looks worse
          return "ok";
        }
        sleep_s(1.5);
      }
    }
  } catch (const std::exception&) {
    // a failed leave falls to recovery below
  }
  return recover_session(timeout) ? "recovered" : "failed";
}

// Navigates the top page to the lobby even when it is already there, then waits for tiles with no
// multiplay target left.
bool hard_lobby(double timeout) {
  auto top = top_tab();
  if (!top) return false;
  auto& vs = view_state();
  // These describe the page about to be replaced, so they are cleared before navigating.
  vs.zoom_on = false;
  vs.warmed = false;
  vs.max_tiles = 0;
  try {
    if (!goto_baccarat_lobby(top)) return false;
  } catch (const std::exception&) {
    return false;
  }
  const double until = now() + timeout;
  bool synced = false;
  while (now() < until && !core::budget_spent()) {
    sleep_s(1);
    if (lobby_ready(0) && !in_multiplay()) {
      if (!synced) {
        // Set before the attempt, so the currency is synced at most once per call, even if it
        // throws; after a switch the loop waits for the reloaded tiles.
        synced = true;
        bool switched = false;
        core::best_effort([&] {
          switched = sync_game_currency();
        });  // unswitched: the room is left for the lobby as before
        if (switched) {
          sleep_s(5);
          continue;
        }
      }
      return true;
    }
  }
  return false;
}

bool in_multiplay() {
  for (const auto& t : all_targets())
    if (contains(core::lower_ascii(t.url), "multiplay")) return true;
  return false;
}

bool exit_multiplay(double timeout) { return hard_lobby(timeout); }

// Looks in the casino page first, then in the game frame. The target is returned with the point
// because the click must go to the same page the coordinates came from.
std::optional<PipPoint> find_pip() {
  const std::string script = script_call("pip.js");
  for (auto target : {top_tab(), evo_tab()}) {
    if (!target) continue;
    try {
      Page p(target);
      // The script answers in JSON text, so "null" is a string here and means nothing was found.
      auto v = eval_in_frames(p, script, [](const json& v) { return v.is_string() && v != "null"; });
      if (!v) continue;
      json pt = core::jsonx::parse(v->get<std::string>());
      // A missing key reads as null through this operator and fails the number test, so the next
      // target is tried.
      if (!pt.is_object() || !pt["x"].is_number() || !pt["y"].is_number()) continue;
      return PipPoint{pt["x"].get<int>(), pt["y"].get<int>(), *target};
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// Moves, presses and releases as real input events, 0.08 s after each, about 0.24 s in all. The
// left button is marked held only during the press.
void mouse_click(Page& page, double x, double y) {
  const char* kinds[] = {"mouseMoved", "mousePressed", "mouseReleased"};
  for (const char* k : kinds) {
    page.send("Input.dispatchMouseEvent", {{"type", k},
                                           {"x", x},
                                           {"y", y},
                                           {"button", "left"},
                                           {"clickCount", 1},
                                           {"buttons", std::string(k) == "mousePressed" ? 1 : 0}});
    sleep_s(0.08);
  }
}

// True means none is left, including when there was none. The point is located anew before each
// click, and a final look judges the last one.
bool close_pip(int tries) {
  for (int i = 0; i < tries; ++i) {
    auto pip = find_pip();
    if (!pip) return true;
    try {
      Page p(pip->target);
      mouse_click(p, pip->x, pip->y);
    } catch (const std::exception&) {
      return false;
    }
    sleep_s(1.2);
  }
  return !find_pip();
}

}  // namespace brisquel::chrome
