/*
 * Obtains a provider session through a launch address and steers the dedicated browser tab with
 * it: to a table, back to the lobby, or closed. open_dedicated comes first, because start_url
 * yields nothing without a stored host and ssid and goto_table then gives up. Both send a
 * navigation and poll on nav_clock until the page proves the result or the time is up. They share
 * the session store, the tab id in _S and the text explaining the last failed launch.
 */
#include "blackjack/pp_bj_nav.h"

#include <mutex>


#include "blackjack/bj_room.h"
#include "blackjack/pp_bj_lobby.h"
#include "browser/chrome.h"
#include "browser/frame_context.h"
#include "browser/tabs.h"
#include "core/best_effort.h"
#include "core/guarded.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "providers/pp_adapter.h"
#include "providers/table_kit.h"

namespace brisquel::pp_bj_room {

namespace jx = core::jsonx;
using chrome::CDPError;
using table_kit::format;

namespace {

// The provider session, replaced whole; the language starts as "en".
core::Guarded<Session>& session_store() {
  static core::Guarded<Session> s([] {
    Session made;
    made.lang = "en";
    return made;
  }());
  return s;
}

// Does not wait for the page to load, which is why open_dedicated and goto_table poll afterwards.
// An error of the browser connection passes on to the caller.
void navigate(const DevToolsTarget& tab, const std::string& url) {
  chrome::Page p(tab);
  p.send("Page.navigate", {{"url", url}});
  p.close();
}

std::optional<DevToolsTarget> target_by_id(const std::string& id) {
  // The cached target list could still show the address from before a navigation, and the polling
  // in open_dedicated would go on reading it.
  chrome::forget_targets_cache();
  for (const auto& t : chrome::all_targets())
    if (t.id == id) return t;
  return std::nullopt;
}

std::string money_text(std::optional<double> v) { return v ? core::float_repr(*v) : "None"; }

}  // namespace

core::Clock& nav_clock() { return core::clock(); }

// ---- session ----

Session session() { return session_store().get(); }

// The host is also handed on through set_session_host, so a change of host has to come through
// here. open_dedicated writes to the store directly only because it leaves the host alone.
void set_session(const Session& s) {
  session_store().set(s);
  set_session_host(s.host);
}

bool session_ok() {
  const Session s = session();
  return !s.host.empty() && !s.ssid.empty();
}

bool set_session_from_url(const std::string& u) {
  auto r = pp_room::read_session(u, nav_clock().wall_now());
  if (!r) return false;
  Session s = r->s;
  // An address without a language keeps the one already in use. An address that holds no session
  // returns above and leaves the stored one untouched.
  s.lang = r->lang ? *r->lang : session().lang;
  pp_bj_room::set_session(s);
  return true;
}

std::optional<std::string> start_url(const std::string& id, const std::string& loader, const std::string& lang) {
  // One copy for the whole call, so host, ssid and language belong to the same session even if
  // another thread replaces it meanwhile.
  const Session s = session();
  if (s.host.empty() || s.ssid.empty()) return std::nullopt;
  std::string key = loader;
  if (key.empty()) {
    key = blackjack::PP_SEAT_LOADER;
    core::best_effort([&] { key = blackjack::pp_bj_lobby()->loader_of(id); });  // unknown: the seven-seat loader
  }
  const std::string l = !lang.empty() ? lang : !s.lang.empty() ? s.lang : "en";
  return pp_room::start_address(s, id, key, l);
}

// ---- the dedicated tab ----

std::pair<std::optional<std::string>, std::string> fetch_launch_url(const std::optional<DevToolsTarget>& tab) {
  // Checked before anything else, so no launch address is requested while the lobby is barred.
  if (chrome::lobby_barred("blackjack")) return {std::nullopt, blackjack::GAME_NOT_BLACKJACK};
  return chrome::fetch_launch_url(pp_adapter::LOBBY_SLUG, tab);
}

namespace {
std::mutex launch_why_m;
std::string launch_why_text;
}  // namespace

std::string launch_why() {
  std::lock_guard g(launch_why_m);
  return launch_why_text;
}

bool open_dedicated(double timeout) {
  auto stake = chrome::settle_stake_tab();
  if (!stake) return false;
  auto [url, why] = fetch_launch_url(stake);
  {
    std::lock_guard g(launch_why_m);
    launch_why_text = url ? "" : why;
  }
  if (!url) {
    _clog("실행 주소 못 받음: " + why);
    return false;
  }
  // Dropping the old ssid makes session_ok() false and start_url empty until the new page has
  // delivered its own. This comes after the launch address has arrived: when none is given, the
  // old session stays as it was.
  session_store().with([](Session& s) {
    s.ssid.clear();
    s.at = 0.0;
  });
  std::optional<std::string> id;
  if (auto tab = adopt_own_tab(*url)) {
    try {
      navigate(*tab, *url);
      id = tab->id;
    } catch (const CDPError&) {
      id.reset();  // an unreachable tab counts as none: a new one is opened
    }
  }
  if (!id) {
    // If no tab can be opened, id stays empty, the wait below is skipped and the result is false.
    id = chrome::open_url(*url);
    if (id) {
      set_active(*id);
      _clog("전용 탭 열음 (스테이크 탭은 그대로)");
    }
  }
  bool got = false;
  const double end = nav_clock().now() + timeout;
  while (id) {
    // A new tab is listed under the address it is still loading, session
    // id included: the session counts once the game page has loaded.
    if (auto t = target_by_id(*id)) {
      if (auto loaded = pp_room::loaded_game_url(*t); loaded && set_session_from_url(*loaded)) {
        got = true;
        break;
      }
    }
    // Tested after the look, so the tab is examined at least once even with a timeout of 0.
    if (nav_clock().now() >= end) break;
    nav_clock().sleep_for(core::Seconds(POLL_EVERY));
  }
  _clog(std::string("세션 ") + (got ? "받음" : "못 받음"));
  return got;
}

bool recover_session(double timeout) { return open_dedicated(timeout); }

bool goto_table(const std::string& id, const std::string& kind, double timeout) {
  (void)kind;  // the start address is the same for both kinds
  auto url = start_url(id);
  if (!url) {
    _clog("입장 실패: 세션(ssid) 없음");
    return false;
  }
  auto tab = game_target();
  if (!tab) {
    _clog("입장 실패: 전용 탭 없음");
    return false;
  }
  try {
    navigate(*tab, *url);
  } catch (const std::exception& e) {
    _clog("입장 실패: " + core::utf8_cut(e.what(), 60));
    return false;
  }
  // Reached only once the navigation was sent; the failures above leave both values as they were.
  SHADOW.set({});
  SHADOW_ONE.set({});
  const double t0 = nav_clock().now();
  for (int n = 1;; ++n) {
    nav_clock().sleep_for(core::Seconds(POLL_EVERY));
    auto st = state();
    if (st && phase(*st) == "Dead") {
      _clog(format("입장: 세션 죽음 (%s)", id.c_str()));
      return false;
    }
    // A page without readable state may just be loading, so the sign-in check runs on the third
    // and eighth look only, not on each poll.
    if (!st && (n == 3 || n == 8)) {
      auto [dead, path] = page_dead();
      if (dead) {
        _clog(format("입장: 로그인 안 됨 화면 (%s, %s) — 세션을 새로 받아야 한다", id.c_str(), path.c_str()));
        // Leaves the time of the signed-out page for the entry code, which renews the session on a
        // recent one; a plain timeout sets no such mark.
        _S.with([](RoomS& s) { s.dead_at = nav_clock().now(); });
        return false;
      }
    }
    // The symbol must match as well: the room being left may still answer with a store and a
    // status for a moment, and would otherwise pass for the new table.
    if (st && jx::flag(*st, "store") && !jx::text(*st, "status").empty() && jx::text(*st, "symbol") == id) {
      // The tab list read for this look may predate the room's address;
      // the next reader must not take the tab for the start page.
      chrome::forget_targets_cache();
      _clog(format("입장: %s (%s) %.1f초 · 잔액 %s", id.c_str(), jx::text(*st, "table").c_str(), nav_clock().now() - t0,
                   money_text(core::_num(jx::get(*st, "bal"))).c_str()));
      return true;
    }
    if (nav_clock().now() - t0 >= timeout) break;
  }
  _clog(format("입장: %s 화면이 안 떴다 (%.1f초)", id.c_str(), nav_clock().now() - t0));
  return false;
}

// With no tab or no session there is nothing to navigate and the answer is true. Otherwise true
// means that the navigation was sent, not that the lobby has loaded.
bool leave() {
  auto tab = game_target();
  if (!tab || !session_ok()) return true;
  try {
    navigate(*tab, session().lobby_url);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool show_bj_lobby() {
  auto tab = game_target();
  // A tab inside a room is refused, so this never disturbs a table; call leave() first and let the
  // lobby load.
  if (!tab || is_room_url(tab->url)) return false;
  std::string answer;
  try {
    chrome::Page p(tab);
    json tree = p.send("Page.getFrameTree");
    std::string frame_id;
    if (const json* ft = jx::get(tree, "frameTree"))
      if (const json* kids = jx::get(*ft, "childFrames"); kids && kids->is_array())
        for (const auto& k : *kids) {
          const json* f = jx::get(k, "frame");
          // Only direct children of the top frame are searched, and the first match is taken.
          // Without one, as when the lobby is still loading, the answer is false and the caller
          // may try again.
          if (f && jx::text(*f, "url").find("/apps/lobby/") != std::string::npos) {
            frame_id = jx::text(*f, "id");
            break;
          }
        }
    if (frame_id.empty()) {
      p.close();
      return false;
    }
    chrome::FrameContext ctx(p, frame_id, LOBBY_WORLD);
    json r = ctx.eval("ppbj/lobby_category.js");
    // Anything but a text from the script becomes "none" and so counts as a failure; "already"
    // counts as success because the list is then showing.
    answer = r.is_string() ? r.get<std::string>() : "none";
    p.close();
  } catch (const std::exception&) {
    return false;
  }
  _clog("로비를 블랙잭 목록으로: " + answer);
  return answer == "ok" || answer == "already";
}

bool close_dedicated() {
  auto tab = game_target();
  if (!tab) return false;
  const bool ok = chrome::close_tab(tab->id);
  // The tab id is forgotten even when closing failed; the result still reports that failure.
  _S.with([](RoomS& s) { s.tab_id.reset(); });
  return ok;
}

bool NavDriver::goto_table(const std::string& table_id, const std::string& kind, double timeout,
                           const std::optional<std::string>&) {
  return pp_bj_room::goto_table(table_id, kind, timeout);
}

std::shared_ptr<NavDriver> driver() {
  static auto d = std::make_shared<NavDriver>();
  return d;
}

}  // namespace brisquel::pp_bj_room
