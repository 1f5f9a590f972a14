/*
 * Decides which lobby rows count as standard baccarat tables, orders table names naturally and
 * opens a table by name. Opening first tries an address hash built from the table's id, then falls
 * back to a mouse click on its tile, with the lobby hooks supplying configs and view switches. The
 * operator's exclusion list is the state kept here, and it is swapped whole under a mutex. The
 * hooks have to be installed before table ids can be found. The language functions look through
 * the game frames and ask for English titles.
 */
#include "providers/evo_table_choice.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "providers/evo_hooks.h"
#include "providers/evo_room.h"
#include "browser/frame_context.h"
#include "browser/tabs.h"
#include "core/best_effort.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/random.h"
#include "core/text.h"

namespace brisquel::chrome {

// Compared as plain substrings of the case-folded name, so entries must be lower case. "lightning"
// alone rejects "Lightning Baccarat".
const std::vector<std::string> EXCLUDE_WORDS = {
    "sic bo",  "dragon tiger",  "roulette", "blackjack",  "poker",        "craps",         "monopoly", "crazy time",
    "lightning", "dice",        "andar",    "teen patti", "no commission", "always 9",     "insurance", "peek",
    "fortune", "lucky",         "prosperity", "golden wealth", "xxxtreme", "first person",
};

namespace {

// Guards the pointer; a published list is never changed, just replaced.
std::mutex g_ex_m;
std::shared_ptr<const std::vector<std::string>> g_exclude = std::make_shared<const std::vector<std::string>>();

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Table names in every script compare and sort without regard to case.
std::string lower(const std::string& s) { return core::fold_case(s); }

void sleep(double s) { core::clock().sleep_for(core::Seconds(s)); }

// Looks the target up again by id so that each attempt connects with its current listing. A target
// no longer listed comes back as it was given.
std::optional<DevToolsTarget> same_target(const DevToolsTarget& t) {
  for (auto& x : all_targets())
    if (x.id == t.id) return x;
  return t;
}

}  // namespace

void set_exclude_rooms(const std::vector<std::string>& names) {
  // The new list is finished before the lock is taken, so a reader waits at most for a pointer
  // swap.
  auto next = std::make_shared<std::vector<std::string>>();
  for (const auto& n : names) {
    std::string v = lower(core::trim(n));
    if (!v.empty()) next->push_back(v);
  }
  std::lock_guard g(g_ex_m);
  g_exclude = std::move(next);
}

std::vector<std::string> exclude_rooms() {
  std::lock_guard g(g_ex_m);
  return *g_exclude;
}

// A name must contain a baccarat word and none of the exclusion fragments. A missing name reads as
// empty and is refused.
bool is_baccarat(const std::optional<std::string>& name) {
  const std::string n = lower(name.value_or(""));
  bool bacc = has(n, "baccarat") || has(n, "bacará");
  if (!bacc) {
    // "bacara" counts when the name ends there or a space or tab follows: "bacara 1" passes,
    // "bacarat" does not. The search goes on after a miss, so a later occurrence can still
    // qualify.
    for (size_t at = n.find("bacara"); at != std::string::npos; at = n.find("bacara", at + 1)) {
      size_t end = at + 6;
      if (end == n.size() || n[end] == ' ' || n[end] == '\t') {
        bacc = true;
        break;
      }
    }
  }
  if (!bacc) return false;
  for (const auto& frag : exclude_rooms())
    if (!frag.empty() && has(n, frag)) return false;
  for (const auto& w : EXCLUDE_WORDS)
    if (has(n, w)) return false;
  return true;
}

// Keeps the input order; with both switches on, a row must pass both tests.
std::vector<LobbyRow> pick_tables(const std::vector<LobbyRow>& tables, bool favorites_only, bool baccarat_only) {
  std::vector<LobbyRow> out;
  for (const auto& r : tables) {
    if (baccarat_only && !is_baccarat(r.name)) continue;
    if (favorites_only && !r.fav) continue;
    out.push_back(r);
  }
  return out;
}

// "A2" becomes the letter a and the number 2, "A10" the letter a and the number 10, so A2 sorts
// first although plain text order says otherwise. "A02" and "A2" give equal keys.
std::vector<NameItem> name_key(const std::optional<std::string>& name) {
  std::u32string u = core::utf8_decode(lower(name.value_or("")));
  std::vector<NameItem> key;
  for (size_t i = 0; i < u.size();) {
    if (u[i] >= U'0' && u[i] <= U'9') {
      // Summed as a double, so a very long digit run loses precision instead of overflowing an
      // integer.
      double v = 0;
      while (i < u.size() && u[i] >= U'0' && u[i] <= U'9') v = v * 10 + (u[i++] - U'0');
      key.emplace_back(1, v, U'\0');
    } else {
      key.emplace_back(0, 0, u[i++]);
    }
  }
  return key;
}

bool name_less(const std::string& a, const std::string& b) { return name_key(a) < name_key(b); }

// The title must match exactly, case included, and the first match wins. A hook that is unset,
// throws or returns something other than an object gives nothing, which sends open_table on to the
// tile search.
std::optional<std::string> table_id(const std::string& name) {
  auto hooks = lobby_hooks();
  if (!hooks.lobby_configs) return std::nullopt;
  json cfg;
  try {
    cfg = hooks.lobby_configs();
  } catch (...) {
    return std::nullopt;
  }
  if (!cfg.is_object()) return std::nullopt;
  for (auto it = cfg.begin(); it != cfg.end(); ++it) {
    const json& v = it.value();
    if (!v.is_object()) continue;
    auto t = v.find("title");
    if (t != v.end() && t->is_string() && t->get<std::string>() == name) return it.key();
  }
  return std::nullopt;
}

std::string table_open_hash(const std::string& id) {
  std::string launch = core::random().hex(32);
  launch[12] = '4';  // a version-4 UUID without its dashes
  // Position 16 holds the UUID's variant digit, which must be 8, 9, a or b.
  launch[16] = "89ab"[core::random().randint(0, 3)];
  return "#category=baccarat_sicbo&game=baccarat&table_id=" + id + "&lobby_launch_id=" + launch;
}

// True means the room was seen to carry this name outside multiplay. Every failure, exceptions
// included, becomes false so that open_table can try the tile instead.
bool open_table_direct(const std::string& name, double timeout) {
  try {
    auto evo = evo_tab();
    if (!evo) return false;
    auto hooks = lobby_hooks();
    // Both change tile positions and would shrink the room screen.
    core::best_effort([&] {
      if (hooks.stretch_lobby) hooks.stretch_lobby(false);
      if (hooks.lobby_zoom) hooks.lobby_zoom(false);
    });  // the view only looks worse
    // A hook that is unset or throws counts as not being in multiplay.
    auto multiplay = [&] {
      try {
        return hooks.in_multiplay ? hooks.in_multiplay() : false;
      } catch (...) {
        return false;
      }
    };
    // Already seated there (a run started again right after the last one's
    // hand): no id is needed, and a leave would reload the lobby for nothing.
    if (roomctl::table_name() == name && !multiplay()) return true;
    auto id = table_id(name);
    if (!id) return false;
    {
      // The block closes this connection before the polling below starts its own room reads.
      Page p(evo);
      auto v = eval_in_frames(p, script_call("goto_table.js", table_open_hash(*id), roomctl::ROOM_LIB),
                              [](const json& v) { return v.is_string(); });
      if (!v || *v != "ok") return false;
    }
    const double end = core::clock().now() + timeout;
    while (core::clock().now() < end) {
      sleep(0.3);
      try {
        if (roomctl::table_name() == name && !multiplay()) return true;
      } catch (const std::exception&) {
        // unreadable room: the table is sought again
      }
    }
    return false;
  } catch (...) {
    return false;
  }
}

// After a tile click, true means the mouse events were sent, not that the room has opened; the
// caller has to check that.
bool open_table(const std::string& name, int tries) {
  auto evo = evo_tab();
  if (!evo) return false;
  if (open_table_direct(name)) return true;
  auto hooks = lobby_hooks();
  bool left = false;
  core::best_effort([&] {
    if (roomctl::in_room()) {
      left = true;
      roomctl::leave();
      for (int i = 0; i < 20 && roomctl::in_room(); ++i) sleep(0.3);
    }
  });  // still in a room: the tile search below fails on its own
  // Leaving may load the lobby afresh, in a new game frame: the old one's
  // socket no longer opens.
  if (left && !(evo = evo_tab())) return false;
  // Must come before the tile is measured, because the click goes to the measured coordinates.
  core::best_effort([&] {
    if (hooks.lobby_zoom) hooks.lobby_zoom(false);
    if (hooks.stretch_lobby) hooks.stretch_lobby(false);
  });  // the view only looks worse
  const std::string find_js = script_call("tile_find.js", name, roomctl::ROOM_LIB);
  const std::string rect_js = script_call("tile_rect.js", name, roomctl::ROOM_LIB);
  auto is_obj = [](const json& v) { return v.is_object(); };
  for (int attempt = 1; attempt <= tries; ++attempt) {
    Page p(same_target(*evo));
    auto found = eval_in_frames(p, find_js, is_obj);
    // The first miss warms the lobby and searches again; a miss on a later attempt gives up, even
    // with tries left.
    if (!found || !core::jsonx::flag(*found, "found")) {
      if (attempt > 1) return false;
      core::best_effort([&] {
        if (hooks.warm_lobby) hooks.warm_lobby(true);
      });  // an unwarmed lobby is searched all the same
      continue;
    }
    // The page gets time to settle after a move, and the rectangle is read afterwards; an earlier
    // one would point at the old place.
    if (core::jsonx::flag(*found, "moved")) sleep(0.45);
    auto rect = eval_in_frames(p, rect_js, is_obj);
    if (!rect || !core::jsonx::flag(*rect, "ok")) {
      sleep(0.7);
      continue;
    }
    const auto x = core::jsonx::whole(*rect, "x", 0), y = core::jsonx::whole(*rect, "y", 0);
    // `buttons` is the mask of buttons held down, so it is 1 during the press and 0 for the move
    // and the release.
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
      p.send("Input.dispatchMouseEvent", {{"type", type},
                                          {"x", x},
                                          {"y", y},
                                          {"button", "left"},
                                          {"clickCount", 1},
                                          {"buttons", std::string(type) == "mousePressed" ? 1 : 0}});
      sleep(0.09);
    }
    return true;
  }
  return false;
}

// One title containing "baccarat" or "bacará" is enough to answer false, whatever the others say.
// Without a passed config the lobby hook's is used.
std::optional<bool> lobby_is_non_english(const json* cfg) {
  json copy;
  if (!cfg) {
    auto hooks = lobby_hooks();
    try {
      copy = hooks.lobby_configs ? hooks.lobby_configs() : json::object();
    } catch (...) {
      copy = json::object();
    }
    cfg = &copy;
  }
  if (!cfg->is_object()) return std::nullopt;
  std::vector<std::string> titles;
  for (const auto& v : *cfg) {
    if (!v.is_object() || core::jsonx::text(v, "gt", "") != "baccarat") continue;
    std::string t = core::jsonx::text(v, "title", "");
    if (!t.empty()) titles.push_back(lower(t));
  }
  if (titles.empty()) return std::nullopt;
  for (const auto& t : titles)
    if (has(t, "baccarat") || has(t, "bacará")) return false;
  return true;
}

std::vector<DevToolsTarget> evo_targets() {
  std::vector<DevToolsTarget> out;
  for (auto& t : own_targets())
    if (is_game_frame(t) && has(t.url, "/frontend") && !has(t.url, "service.worker")) out.push_back(std::move(t));
  auto hooks = lobby_hooks();
  std::string first;
  core::best_effort([&] {
    if (hooks.feed_target_id) first = hooks.feed_target_id();
  });  // no feed tab: the order stays as listed
  // The feed's frame goes first; the stable partition leaves the others in their listed order.
  if (!first.empty())
    std::stable_partition(out.begin(), out.end(), [&](const DevToolsTarget& t) { return t.id == first; });
  return out;
}

std::optional<int> force_evo_english() {
  try {
    const double end = core::clock().now() + 30;
    auto cands = evo_targets();
    // The first pass asks each candidate with lobby_only set, the second without it. The first
    // integer answer ends the search whatever its value, so the caller must judge the status. The
    // 30 s limit is checked between candidates, and an evaluation already begun may run past it.
    for (bool lobby_only : {true, false}) {
      const std::string js =
          script_call("evo_en.js", {{"host", config::evo_host()}, {"lobby_only", lobby_only}}, roomctl::ROOM_LIB);
      for (const auto& t : cands) {
        if (core::clock().now() >= end) return std::nullopt;
        try {
          Page p(t);
          auto v = eval_in_frames(p, js, [](const json& v) { return v.is_number_integer(); }, 10);
          if (v) {
            int status = v->get<int>();
            chrome_log("evo locale-override en-US -> " + std::to_string(status));
            return status;
          }
        } catch (const std::exception&) {
        }
      }
    }
  } catch (const std::exception&) {
    // the language stays as the site chose
  }
  return std::nullopt;
}

}  // namespace brisquel::chrome
